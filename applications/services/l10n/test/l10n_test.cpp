// The localisation service on the emulated core: the built-in tables, contexts and their
// fallback, formatting and cutting, table files and their checks (hostile ones included), and
// the locale across the settings file, the persistent record and a chip reset. The card is the
// in-memory one of l10n_test_storage.h.

#include "board_test_util.h"
#include "l10n_test_storage.h"

#include "l10n_i.h"

#include "tovu/core/memmgr.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_nvm.h"
#include "tovu_hal_power.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
using l10n_test::card;
using l10n_test::put_file;

namespace {

// Contexts need only the service's locale: these tests give them a service of their own.
CoreResult on_core(std::function<void()> body) {
    FirmwareOptions options;
    options.start_kernel = false;
    return run_firmware(std::move(body), options);
}

L10nSrv service_with(L10nLocale locale) {
    L10nSrv service = {};
    service.locale = locale;
    return service;
}

std::string bytes(const char* data, size_t size) {
    return std::string(data, size);
}

// A table file's bytes: each text followed by one 0 byte.
std::string table_file(std::initializer_list<std::string> texts) {
    std::string out;
    for (const std::string& t : texts) {
        out += t;
        out += '\0';
    }
    return out;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

// The real service in a thread of the running kernel, on a board with its backup domain.
FirmwareOptions service_board(const std::string& state_dir = {}) {
    return board_test::board(true, state_dir);
}

void init_board() {
    board_test::init_early();
    tovu_hal_clock_init();
}

L10nSrv* start_service() {
    TovuThread* thread = tovu_thread_alloc_service("L10nSrv", 2048, l10n_srv, nullptr);
    tovu_thread_set_appid(thread, "l10n");
    tovu_thread_start(thread);
    return static_cast<L10nSrv*>(tovu_record_open(RECORD_L10N));
}

} // namespace

// ---- Built-in tables ----------------------------------------------------------------------

TEST(L10nBuiltIn, TheListAndTheTablesHoldTheTextsOfBothLocales) {
    CoreResult r = on_core([] {
        ASSERT_EQ(L10N_APP_LIST_COUNT, 4u);
        const struct {
            const char* app_id;
            L10nLocale locale;
            const L10nTable* table;
        } rows[] = {{"supervisor", L10nLocaleEnUs, &L10N_SUPERVISOR_EN_US_TABLE},
                    {"supervisor", L10nLocaleRuRu, &L10N_SUPERVISOR_RU_RU_TABLE},
                    {"gui", L10nLocaleEnUs, &L10N_GUI_EN_US_TABLE},
                    {"gui", L10nLocaleRuRu, &L10N_GUI_RU_RU_TABLE}};
        for (size_t i = 0; i < 4; i++) {
            EXPECT_STREQ(L10N_APP_LIST[i].app_id, rows[i].app_id);
            EXPECT_EQ(L10N_APP_LIST[i].locale, rows[i].locale);
            EXPECT_EQ(L10N_APP_LIST[i].table, rows[i].table);
            EXPECT_FALSE(rows[i].table->is_owned);
        }
        EXPECT_EQ(L10N_SUPERVISOR_EN_US_TABLE.entry_cnt, 23u);
        EXPECT_EQ(L10N_SUPERVISOR_RU_RU_TABLE.entry_cnt, 23u);
        EXPECT_EQ(L10N_GUI_EN_US_TABLE.entry_cnt, 5u);
        EXPECT_EQ(L10N_GUI_RU_RU_TABLE.entry_cnt, 5u);
        for (const L10nTable* t : {&L10N_SUPERVISOR_EN_US_TABLE, &L10N_SUPERVISOR_RU_RU_TABLE,
                                   &L10N_GUI_EN_US_TABLE, &L10N_GUI_RU_RU_TABLE}) {
            for (size_t k = 0; k < t->entry_cnt; k++) {
                EXPECT_NE(t->entries[k][0], '\0') << "key " << k;
            }
        }

        L10nSrv english = service_with(L10nLocaleEnUs);
        L10nSrv russian = service_with(L10nLocaleRuRu);
        L10nContext* gui_en = l10n_context_open(&english, "gui", L10nSourceFlash);
        L10nContext* gui_ru = l10n_context_open(&russian, "gui", L10nSourceFlash);
        L10nContext* sup_en = l10n_context_open(&english, "supervisor", L10nSourceFlash);
        L10nContext* sup_ru = l10n_context_open(&russian, "supervisor", L10nSourceFlash);
        EXPECT_STREQ(l10n_get(gui_en, 2, 5, 7), "5:07");
        EXPECT_STREQ(l10n_get(gui_ru, 2, 5, 7), "5:07");
        EXPECT_STREQ(l10n_get(gui_en, 0, 25), "25 m");
        EXPECT_STREQ(l10n_get(gui_ru, 0, 25), "25 м");
        EXPECT_STREQ(l10n_get(gui_ru, 1, 2), "2 ч");
        EXPECT_STREQ(l10n_get(gui_ru, 4), "Выкл");
        EXPECT_STREQ(l10n_get(gui_en, 3), "On");
        EXPECT_STREQ(l10n_get(sup_en, 1), "Incorrect partitions\nPress OK to format\nDevice will reboot");
        EXPECT_STREQ(l10n_get(sup_en, 9, size_t(30)),
                     "Battery critical\nPlease connect charger\nPower off in 30 sec.");
        EXPECT_STREQ(l10n_get(sup_ru, 8, size_t(0)), "Подключите зарядку\nОтключение через 0 сек.");
        EXPECT_STREQ(l10n_get(sup_ru, 7), "Нет аккумулятора\nПожалуйста, подключите аккумулятор\n&_&");
        // The link error's back text with the name of a framing error filled in.
        TovuString* text = tovu_string_alloc();
        l10n_get_tovu_str(sup_en, text, 13, l10n_get(sup_en, 15));
        EXPECT_STREQ(tovu_string_get_cstr(text),
                     "Intercom error\nPlease update firmware\n'Corrupted frame received'");
        l10n_get_tovu_str(sup_ru, text, 22);
        EXPECT_STREQ(tovu_string_get_cstr(text),
                     "Форматирование внешнего раздела...\nПожалуйста, подождите");
        tovu_string_free(text);
        for (L10nContext* c : {gui_en, gui_ru, sup_en, sup_ru}) {
            l10n_context_close(c);
        }
    });
    EXPECT_CORE_PASSED(r);
}

TEST(L10nBuiltIn, LocaleNamesAndTheirBound) {
    CoreResult r = on_core([] {
        EXPECT_STREQ(l10n_locale_info(L10nLocaleEnUs)->self_name, "English (US)");
        EXPECT_STREQ(l10n_locale_info(L10nLocaleEnUs)->iso_name, "en-US");
        EXPECT_STREQ(l10n_locale_info(L10nLocaleRuRu)->self_name, "Русский");
        EXPECT_STREQ(l10n_locale_info(L10nLocaleRuRu)->iso_name, "ru-RU");
    });
    EXPECT_CORE_PASSED(r);
    FirmwareOptions options;
    options.start_kernel = false;
    static const dolv::test::HaltCase halts[] = {
        {"locale 2", [] { l10n_locale_info(L10nLocaleCOUNT); }, "tovu_check failed"},
    };
    dolv::test::expect_halts(halts, options);
}

// ---- Lookup, formatting and cutting --------------------------------------------------------

TEST(L10nContext, UnknownKeysAndContextsWithoutTablesGiveEmptyTexts) {
    CoreResult r = on_core([] {
        L10nSrv russian = service_with(L10nLocaleRuRu);
        size_t heap = memmgr_get_free_heap();
        L10nContext* none = l10n_context_open(&russian, "nobody", L10nSourceFlash);
        L10nContext* files = l10n_context_open(&russian, "/ext/apps_assets/none/l10n",
                                               L10nSourceStorage);
        L10nContext* gui = l10n_context_open(&russian, "gui", L10nSourceFlash);
        TovuString* text = tovu_string_alloc_set_str("old");
        for (L10nContext* c : {none, files}) {
            EXPECT_EQ(c->tables[0], nullptr);
            EXPECT_EQ(c->tables[1], nullptr);
            EXPECT_STREQ(l10n_get(c, 0, 1, 2), "");
            l10n_get_tovu_str(c, text, 3);
            EXPECT_STREQ(tovu_string_get_cstr(text), "");
        }
        EXPECT_STREQ(l10n_get(gui, 5), "");
        EXPECT_STREQ(l10n_get(gui, 0xFFFFFFFFu), "");
        tovu_string_set_str(text, "old");
        l10n_get_tovu_str(gui, text, 1000);
        EXPECT_STREQ(tovu_string_get_cstr(text), "");
        tovu_string_free(text);
        for (L10nContext* c : {none, files, gui}) {
            l10n_context_close(c);
        }
        EXPECT_EQ(memmgr_get_free_heap(), heap);
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("No table for nobody: its texts are empty"), std::string::npos)
        << r.output;
}

// A result longer than 127 bytes ends with the last whole character that fits, whatever the
// width of the character that crosses the boundary.
TEST(L10nContext, LongResultsAreCutAtTheLastWholeUtf8Character) {
    CoreResult r = on_core([] {
        L10nSrv english = service_with(L10nLocaleEnUs);
        const char* wide[] = {"a", "ж", "€", "😀"};
        for (size_t prefix = 120; prefix <= 127; prefix++) {
            for (const char* c : wide) {
                size_t width = strlen(c);
                std::string full(prefix, 'x');
                while (full.size() < 140) {
                    full += c;
                }
                SCOPED_TRACE(std::to_string(prefix) + " then " + std::to_string(width) + "-byte");
                // The long text through "%s", and as the template itself.
                put_file("/ext/test/format/en-US", std::string("%s", 3));
                put_file("/t2/en-US", full + std::string(1, '\0'));
                L10nContext* by_arg =
                    l10n_context_open(&english, "/ext/test/format", L10nSourceStorage);
                L10nContext* by_template = l10n_context_open(&english, "/t2", L10nSourceStorage);
                for (const char* got : {l10n_get(by_arg, 0, full.c_str()), l10n_get(by_template, 0)}) {
                    size_t n = strlen(got);
                    size_t whole = prefix + (127 - prefix) / width * width;
                    EXPECT_EQ(n, whole);
                    EXPECT_EQ(std::string(got), full.substr(0, n));
                }
                l10n_context_close(by_arg);
                l10n_context_close(by_template);
            }
        }
        // Exactly 127 bytes stay whole; 128 lose the last.
        L10nSrv service = service_with(L10nLocaleEnUs);
        put_file("/ext/test/format/en-US", std::string("%s", 3));
        L10nContext* c = l10n_context_open(&service, "/ext/test/format", L10nSourceStorage);
        std::string s127(125, 'y');
        s127 += "ж";
        EXPECT_EQ(std::string(l10n_get(c, 0, s127.c_str())), s127);
        std::string s128 = s127 + "z";
        s128.insert(0, "q");
        EXPECT_EQ(std::string(l10n_get(c, 0, s128.c_str())), s128.substr(0, 126));
        // The string form is never cut.
        TovuString* text = tovu_string_alloc();
        std::string long_text(600, 'w');
        l10n_get_tovu_str(c, text, 0, long_text.c_str());
        EXPECT_EQ(tovu_string_size(text), 600u);
        tovu_string_free(text);
        l10n_context_close(c);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Table files -------------------------------------------------------------------------

TEST(L10nTableFile, KeysAreTheTextsBetweenZeroBytes) {
    CoreResult r = on_core([] {
        const char seven[] = {'a', 0, 'b', 0, 0, 'c', 0};
        L10nTable* t = l10n_table_alloc_from_buffer(seven, sizeof(seven));
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->is_owned);
        ASSERT_EQ(t->entry_cnt, 4u);
        EXPECT_STREQ(t->entries[0], "a");
        EXPECT_STREQ(t->entries[1], "b");
        EXPECT_STREQ(t->entries[2], "");
        EXPECT_STREQ(t->entries[3], "c");
        l10n_table_free(t);

        // The same file as a context: key 2 is missing and comes from the fallback; without
        // one, it is empty.
        L10nSrv russian = service_with(L10nLocaleRuRu);
        put_file("/seven/ru-RU", bytes(seven, sizeof(seven)));
        put_file("/seven/en-US", table_file({"A", "B", "C", "D"}));
        put_file("/alone/ru-RU", bytes(seven, sizeof(seven)));
        L10nContext* c = l10n_context_open(&russian, "/seven", L10nSourceStorage);
        EXPECT_STREQ(l10n_get(c, 0), "a");
        EXPECT_STREQ(l10n_get(c, 2), "C");
        EXPECT_STREQ(l10n_get(c, 3), "c");
        EXPECT_STREQ(l10n_get(c, 4), "");
        l10n_context_close(c);
        c = l10n_context_open(&russian, "/alone", L10nSourceStorage);
        EXPECT_STREQ(l10n_get(c, 1), "b");
        EXPECT_STREQ(l10n_get(c, 2), "");
        l10n_context_close(c);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(L10nTableFile, TheRussianFileFallsBackToTheEnglishFileKeyByKey) {
    CoreResult r = on_core([] {
        L10nSrv russian = service_with(L10nLocaleRuRu);
        // Key 5 of the Russian file is empty; key 7 exists only in English.
        put_file("/ext/test/fallback/ru-RU",
                 table_file({"Ноль", "Один", "%d мин", "Три", "Четыре", "", "Шесть"}));
        put_file("/ext/test/fallback/en-US",
                 table_file({"Zero", "One", "%d min", "Three", "Four", "Five", "Six", "Seven"}));
        L10nContext* c = l10n_context_open(&russian, "/ext/test/fallback", L10nSourceStorage);
        EXPECT_STREQ(l10n_get(c, 0), "Ноль");
        EXPECT_STREQ(l10n_get(c, 2, 15), "15 мин");
        EXPECT_STREQ(l10n_get(c, 5), "Five");
        EXPECT_STREQ(l10n_get(c, 6), "Шесть");
        EXPECT_STREQ(l10n_get(c, 7), "Seven");
        EXPECT_STREQ(l10n_get(c, 8), "");
        l10n_context_close(c);

        // Without the Russian file the context takes every text from the English one; without
        // the English file only from the Russian one.
        put_file("/only_en/en-US", table_file({"Zero"}));
        put_file("/only_ru/ru-RU", table_file({"Ноль"}));
        c = l10n_context_open(&russian, "/only_en", L10nSourceStorage);
        EXPECT_EQ(c->tables[0], nullptr);
        EXPECT_STREQ(l10n_get(c, 0), "Zero");
        l10n_context_close(c);
        c = l10n_context_open(&russian, "/only_ru", L10nSourceStorage);
        EXPECT_EQ(c->tables[1], nullptr);
        EXPECT_STREQ(l10n_get(c, 0), "Ноль");
        l10n_context_close(c);
    });
    EXPECT_CORE_PASSED(r);
}

// Damaged and hostile files are refused whole, with nothing allocated and nothing read or
// written outside the buffer (the AddressSanitizer build runs these too).
TEST(L10nTableFile, DamagedFilesAreRefusedWithoutHarm) {
    CoreResult r = on_core([] {
        struct Case {
            const char* name;
            std::string data;
            bool accepted;
        } cases[] = {
            {"empty", "", false},
            {"no terminator", "abc", false},
            {"texts then no terminator", bytes("a\0b\0c", 5), false},
            {"one zero byte", bytes("\0", 1), true},
            {"only zero bytes", std::string(4096, '\0'), true},
            {"at the size limit", std::string(L10N_TABLE_FILE_SIZE_MAX - 1, 'x') + '\0', true},
            {"one byte over the limit", std::string(L10N_TABLE_FILE_SIZE_MAX, 'x') + '\0', false},
            {"huge", std::string(8u << 20, 'x') + '\0', false},
            {"huge, all keys", std::string(8u << 20, '\0'), false},
        };
        size_t heap = memmgr_get_free_heap();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            L10nTable* t = l10n_table_alloc_from_buffer(c.data.data(), c.data.size());
            EXPECT_EQ(t != nullptr, c.accepted);
            if (t != nullptr) {
                size_t zeros = 0;
                for (char b : c.data) {
                    zeros += b == '\0';
                }
                EXPECT_EQ(t->entry_cnt, zeros);
                EXPECT_EQ(std::string(t->entries[t->entry_cnt - 1]),
                          std::string(c.data.c_str() + c.data.rfind('\0', c.data.size() - 2) + 1));
            }
            l10n_table_free(t);
            EXPECT_EQ(memmgr_get_free_heap(), heap);
        }

        // A file that cannot be read whole on the second pass, or that changed between the
        // passes, is refused as if it were missing.
        L10nSrv english = service_with(L10nLocaleEnUs);
        put_file("/read/en-US", table_file({"one", "two", "three"}));
        card().short_read_at = 9;
        L10nContext* c = l10n_context_open(&english, "/read", L10nSourceStorage);
        EXPECT_EQ(c->tables[0], nullptr);
        EXPECT_EQ(c->tables[1], nullptr);
        EXPECT_STREQ(l10n_get(c, 0), "");
        l10n_context_close(c);
        card().short_read_at.reset();
        card().grow_between_passes = true;
        c = l10n_context_open(&english, "/read", L10nSourceStorage);
        EXPECT_EQ(c->tables[1], nullptr);
        l10n_context_close(c);
        card().grow_between_passes = false;
        c = l10n_context_open(&english, "/read", L10nSourceStorage);
        EXPECT_STREQ(l10n_get(c, 2), "three");
        l10n_context_close(c);
        EXPECT_EQ(memmgr_get_free_heap(), heap);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Conversions of templates from files ------------------------------------------------

TEST(L10nTemplates, ATemplateMatchesOnlyTheArgumentsOfItsSignature) {
    CoreResult r = on_core([] {
        std::string seventeen;
        for (int i = 0; i < 17; i++) {
            seventeen += "%d";
        }
        struct Case {
            const char* candidate;
            const char* signature;
            bool matches;
        } cases[] = {
            {"%d м", "i", true},
            {"%d:%02d", "ii", true},
            {"%x %i %u", "iii", true},       // the same arguments, other forms
            {"%-5.2f%% %g", "ff", true},
            {"%*d", "ii", true},             // a '*' width takes an int
            {"%hhd %c", "ii", true},         // promoted to int
            {"%zu сек.", "z", true},
            {"%ld %lld %jd %td %Lf %p", "lqjtFp", true},
            {"'%s'", "s", true},
            {"100%%", nullptr, true},        // no conversions need no signature
            {"Вкл", "", true},
            {"%s%n", "s", false},            // writes through an argument
            {"%n", "i", false},
            {"%s", "i", false},              // another kind
            {"%d", "z", false},
            {"%ld", "q", false},
            {"%Lf", "f", false},
            {"%d %d", "i", false},           // more arguments than the signature
            {"%d", "ii", false},             // fewer
            {"%d %s", "si", false},          // another order
            {"%1$d", "i", false},            // positional
            {"%ls", "s", false},
            {"%q", "i", false},
            {"ends with %", "", false},
            {"%d", nullptr, false},          // conversions without a signature
            {"%d", "", false},
            {seventeen.c_str(), "iiiiiiiiiiiiiiiii", false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.candidate) + " against " +
                         (c.signature ? c.signature : "none"));
            EXPECT_EQ(l10n_template_has_signature(c.candidate, c.signature), c.matches);
        }
        // The generator's signatures of the card tables are the ones the service reads from
        // their English texts.
        ASSERT_GT(L10N_CARD_LIST_COUNT, 0u);
        for (size_t i = 0; i < L10N_CARD_LIST_COUNT; i++) {
            const L10nCardTable& t = L10N_CARD_LIST[i];
            EXPECT_EQ(l10n_card_table_find(t.directory), &t);
            for (size_t k = 0; k < t.en_us->entry_cnt; k++) {
                EXPECT_TRUE(l10n_template_has_signature(t.en_us->entries[k], t.signatures[k]))
                    << t.directory << " key " << k;
            }
        }
        EXPECT_STREQ(l10n_card_table_find("/ext/test/hostile")->signatures[1], "s");
        EXPECT_EQ(l10n_card_table_find("/ext/test/hostile/"), nullptr);
    });
    EXPECT_CORE_PASSED(r);
}

// A hostile or damaged file's templates never reach the formatter: each one whose conversions
// differ from the firmware's own record of its key is replaced, in English by the built-in text,
// in Russian by a missing text that falls back to English.
TEST(L10nTemplates, HostileTemplatesInFilesAreReplaced) {
    CoreResult r = on_core([] {
        L10nSrv russian = service_with(L10nLocaleRuRu);
        put_file("/ext/test/hostile/en-US",
                 table_file({"%d min", "Name %s", "Plain %s", "%n", "%s", "No args", "%s"}));
        put_file("/ext/test/hostile/ru-RU", table_file({"%s%n", "Имя %s %s %s", "Просто %s", "%d",
                                                        "%d", "Без", "%s", "Лишний"}));
        L10nContext* c = l10n_context_open(&russian, "/ext/test/hostile", L10nSourceStorage);
        EXPECT_STREQ(l10n_get(c, 0, 5), "5 min");           // "%s%n" dropped
        EXPECT_STREQ(l10n_get(c, 1, "Bob"), "Name Bob");    // too many conversions
        EXPECT_STREQ(l10n_get(c, 2), "Plain");              // both: the built-in English text
        EXPECT_STREQ(l10n_get(c, 3, 4), "4");               // "%n" in English only
        EXPECT_STREQ(l10n_get(c, 4, "x"), "x");             // "%d" for "%s"
        EXPECT_STREQ(l10n_get(c, 5), "Без");
        EXPECT_STREQ(l10n_get(c, 6, "x"), "");              // a key the firmware does not know
        EXPECT_STREQ(l10n_get(c, 7), "Лишний");             // unknown, but without conversions
        l10n_context_close(c);
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_EQ(count_of(r.output, "of ru-RU: conversions differ from the built-in table, ignored"), 5u)
        << r.output;
    EXPECT_EQ(count_of(r.output, "of en-US: conversions differ from the built-in table, the built-in"
                                 " text is used"), 2u)
        << r.output;
    EXPECT_EQ(count_of(r.output, "Key 6 of en-US: conversions differ from the built-in table, ignored"),
              1u)
        << r.output;
}

// The English file is checked as the others are: its "%s min" where the firmware passes an
// integer would read the integer as a pointer. The built-in text is used in its place; a table
// the firmware has no record of keeps only the texts without conversions.
TEST(L10nTemplates, TheEnglishFileIsCheckedAgainstTheBuiltInTable) {
    CoreResult r = on_core([] {
        L10nSrv english = service_with(L10nLocaleEnUs);
        put_file("/ext/test/hostile/en-US", table_file({"%s min", "Name %d", "Plain"}));
        L10nContext* c = l10n_context_open(&english, "/ext/test/hostile", L10nSourceStorage);
        EXPECT_STREQ(l10n_get(c, 0, 5), "5 min");
        EXPECT_STREQ(l10n_get(c, 1, "Bob"), "Name Bob");
        EXPECT_STREQ(l10n_get(c, 2), "Plain");
        l10n_context_close(c);

        put_file("/ext/unknown/en-US", table_file({"%s min", "Plain", "100%%"}));
        c = l10n_context_open(&english, "/ext/unknown", L10nSourceStorage);
        EXPECT_STREQ(l10n_get(c, 0, 5), "");
        EXPECT_STREQ(l10n_get(c, 1), "Plain");
        EXPECT_STREQ(l10n_get(c, 2), "100%");
        l10n_context_close(c);
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_EQ(count_of(r.output, "No built-in table for /ext/unknown: texts with conversions are"
                                 " ignored"), 1u)
        << r.output;
}

// A plain table's files are taken as they stand: a '%' in them is an ordinary character, however
// the text is asked for, and nothing in them is replaced.
TEST(L10nTemplates, APlainTablesTextsAreNeverFormatted) {
    CoreResult r = on_core([] {
        L10nSrv russian = service_with(L10nLocaleRuRu);
        put_file("/ext/test/plain/en-US", table_file({"100% %s", "One %d", "%n"}));
        put_file("/ext/test/plain/ru-RU", table_file({"", "Один %s%n"}));
        L10nContext* c = l10n_context_open(&russian, "/ext/test/plain", L10nSourceStorage);
        EXPECT_STREQ(l10n_get_text(c, 0), "100% %s"); // empty in Russian: the English file's
        EXPECT_STREQ(l10n_get(c, 0), "100% %s");
        EXPECT_STREQ(l10n_get_text(c, 1), "Один %s%n");
        EXPECT_STREQ(l10n_get(c, 1, 5), "Один %s%n");
        TovuString* string = tovu_string_alloc();
        l10n_get_tovu_str(c, string, 2);
        EXPECT_STREQ(tovu_string_get_cstr(string), "%n");
        tovu_string_free(string);
        EXPECT_STREQ(l10n_get_text(c, 3), "");
        l10n_context_close(c);
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_EQ(count_of(r.output, "conversions differ"), 0u) << r.output;
}

// ---- The service and the locale -----------------------------------------------------------

TEST(L10nService, TheLocaleComesFromTheSettingsFileThenTheRecordThenTheDefault) {
    struct Case {
        const char* name;
        bool card;
        std::optional<int32_t> file;
        uint32_t record;
        L10nLocale expected;
        bool file_warning, record_warning;
    } cases[] = {
        {"settings file", true, 1, 0, L10nLocaleRuRu, false, false},
        {"settings file over the record", true, 0, 1, L10nLocaleEnUs, false, false},
        {"locale 7 in the file", true, 7, 1, L10nLocaleRuRu, true, false},
        {"negative in the file", true, -1, 1, L10nLocaleRuRu, true, false},
        {"no key in the file", true, std::nullopt, 1, L10nLocaleRuRu, true, false},
        {"no card", false, std::nullopt, 1, L10nLocaleRuRu, true, false},
        {"both out of range", true, 2, 5, L10nLocaleEnUs, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static const Case* current;
        current = &c;
        CoreResult r = run_firmware(
            [] {
                card().present = current->card;
                card().locale = current->file;
                init_board();
                tovu_hal_nvm_set_locale(current->record);
                L10nSrv* service = start_service();
                EXPECT_EQ(service->locale, current->expected);
                // Either copy restores the other.
                EXPECT_EQ(tovu_hal_nvm_get_locale(), uint32_t(current->expected));
                if (current->card) {
                    EXPECT_EQ(card().locale, std::optional<int32_t>(current->expected));
                    EXPECT_EQ(card().locale_writes, 1u);
                }
                L10nContext* gui = l10n_context_open(service, "gui", L10nSourceFlash);
                EXPECT_STREQ(l10n_get(gui, 3), current->expected == L10nLocaleRuRu ? "Вкл" : "On");
                l10n_context_close(gui);
            },
            service_board());
        EXPECT_CORE_PASSED(r);
        EXPECT_EQ(count_of(r.output, "Failed to read locale from storage, using backup RAM"),
                  c.file_warning ? 1u : 0u) << r.output;
        EXPECT_EQ(count_of(r.output, "Failed to read locale backup RAM, using default"),
                  c.record_warning ? 1u : 0u) << r.output;
        // Without a card the locale cannot be written to the file: the service still comes up.
        EXPECT_EQ(count_of(r.output, "Failed to write locale to storage"), c.card ? 0u : 1u)
            << r.output;
    }
}

TEST(L10nService, ANewLocaleIsStoredAtOnceAndTakesEffectAtTheNextStart) {
    std::string dir = board_test::fresh_state_dir();
    CoreResult first = run_firmware(
        [] {
            init_board();
            L10nSrv* service = start_service();
            ASSERT_EQ(service->locale, L10nLocaleEnUs);
            L10nContext* before = l10n_context_open(service, "gui", L10nSourceFlash);
            l10n_set_global_locale(service, L10nLocaleRuRu);
            EXPECT_EQ(card().locale, std::optional<int32_t>(1));
            EXPECT_EQ(tovu_hal_nvm_get_locale(), 1u);
            // Contexts, old and new, keep the locale in force since start.
            L10nContext* after = l10n_context_open(service, "gui", L10nSourceFlash);
            EXPECT_EQ(service->locale, L10nLocaleEnUs);
            EXPECT_STREQ(l10n_get(before, 4), "Off");
            EXPECT_STREQ(l10n_get(after, 4), "Off");
            l10n_context_close(before);
            l10n_context_close(after);
            // A chip reset; the card is not kept across it here, so the locale must come back
            // from the persistent record in backup memory.
            tovu_hal_power_reset();
        },
        service_board(dir));
    ASSERT_EQ(first.exit_code, dolv::cpu::kExitReset) << first.output;

    CoreResult second = run_firmware(
        [] {
            card().present = false;
            init_board();
            L10nSrv* service = start_service();
            EXPECT_EQ(service->locale, L10nLocaleRuRu);
            L10nContext* gui = l10n_context_open(service, "gui", L10nSourceFlash);
            L10nContext* sup = l10n_context_open(service, "supervisor", L10nSourceFlash);
            EXPECT_STREQ(l10n_get(gui, 4), "Выкл");
            EXPECT_STREQ(l10n_get(sup, 10), "Низкий уровень заряда");
            l10n_context_close(gui);
            l10n_context_close(sup);
        },
        service_board(dir));
    EXPECT_CORE_PASSED(second);
    EXPECT_NE(second.output.find("Failed to read locale from storage, using backup RAM"),
              std::string::npos) << second.output;
    EXPECT_NE(second.output.find("Locale ru-RU"), std::string::npos) << second.output;
}
