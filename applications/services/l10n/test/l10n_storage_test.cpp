// The localisation service's settings and table files through the real storage service: files
// put on a tool-made FAT32 card with mtools, read by the firmware on the emulated core.

#include "storage_test_util.h"

#include "l10n_i.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace storage_test;

namespace {

// Builds two FAT32 partitions on the host, fills them with table files, writes them into the card
// image and then lets the firmware load them. The helper goes through a temporary host file
// because mcopy copies files, and it overwrites an existing target. Files must be put into a
// partition's image before that image is written to the card. On the board, the same service
// object serves first the table loads and then the settings, which run in a thread carrying the
// service's application id.
void put(const std::string& volume, const std::string& name, const std::string& bytes) {
    std::string host = new_volume_file("l10n_fixture", 0);
    FILE* f = std::fopen(host.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ToolResult t = run_tool({"mcopy", "-o", "-i", volume, host, "::/" + name});
    ASSERT_EQ(t.status, 0) << t.output;
}

} // namespace

TEST(L10nStorage, TableFilesAndTheLocaleComeFromTheCard) {
    // In 512-byte sectors: the first partition takes 0x80000 sectors from 63, and the second
    // starts right after it and takes the rest.
    uint32_t second = 63 + 0x80000, rest = uint32_t(kCardBytes / 512) - second;
    std::string dir = board_with_partitions(kCardBytes, {{63, 0x80000}, {second, rest}});
    std::string bkp = new_volume_file("l10n_bkp.img", 0x80000ull * 512);
    std::string ext = new_volume_file("l10n_ext.img", uint64_t(rest) * 512);
    for (const std::string& v : {bkp, ext}) {
        ToolResult t = run_tool({"mkfs.fat", "-F", "32", v});
        ASSERT_EQ(t.status, 0) << t.output;
    }
    ASSERT_EQ(run_tool({"mmd", "-i", ext, "::/texts"}).status, 0);
    // Longer than one 512-byte block of the reader, so both passes read several blocks
    std::string long_text(700, 'x');
    // The lengths are explicit because a string built from a plain literal stops at its first 0
    // byte. The file holds 6 + 700 + 9 = 715 bytes with three 0 bytes, hence three keys.
    put(ext, "texts/en-US", std::string("Hello\0", 6) + long_text + std::string("\0%d left\0", 9));
    // Built without a length, so the literal's own terminator is not written and the loader must
    // refuse the file.
    put(ext, "texts/ru-RU", "no final zero byte");
    put_partition(card_image(dir), 0, bkp);
    put_partition(card_image(dir), 1, ext);

    dolv::test::CoreResult r = on_board(dir, [&](Storage*) {
        L10nSrv service = {};
        service.storage = l10n_storage_open();
        L10nTable* table = l10n_table_alloc_from_storage(&service, "/ext/texts/en-US");
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->entry_cnt, 3u);
        EXPECT_STREQ(table->entries[0], "Hello");
        EXPECT_EQ(std::string(table->entries[1]), long_text);
        EXPECT_STREQ(table->entries[2], "%d left");
        l10n_table_free(table);
        EXPECT_EQ(l10n_table_alloc_from_storage(&service, "/ext/texts/ru-RU"), nullptr);
        EXPECT_EQ(l10n_table_alloc_from_storage(&service, "/ext/texts/missing"), nullptr);

        // The settings file of the service's own data folder
        storage_test::join_thread(storage_test::start_thread("L10nSrv", "l10n", [&] {
            // A value no locale has, to show that a failed read leaves the variable untouched.
            int32_t locale = -1;
            EXPECT_FALSE(l10n_settings_read_locale(&service, &locale));
            EXPECT_EQ(locale, -1);
            EXPECT_TRUE(l10n_settings_write_locale(&service, 1));
            EXPECT_TRUE(l10n_settings_read_locale(&service, &locale));
            EXPECT_EQ(locale, 1);
        }));
        // The write above went to a path under "/data"; here the file is found in the folder of
        // the thread's application id.
        EXPECT_TRUE(storage_file_exists(service.storage, "/ext/apps_data/l10n/config.json"));
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}
