// The timer's settings file on a card whose volumes the system's FAT tools made: fixtures are put
// on with mcopy into application data folders, the firmware reads each in a thread of that
// application, the defaults are written back as the application does on a failed load, and the
// files are read out of the image with mtype and parsed by Python's json module.

#include "storage_test_util.h"

#include "dolv_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace storage_test;

namespace {

// One settings file of a case, in the data folder of its own application id ("dolv0",
// "dolv1", ...), so that every case of a table runs on one card in one boot.
struct Fixture {
    // Written byte for byte without a terminator; an empty string gives an empty file. It is used
    // only when zeros is 0 and missing is false.
    std::string text;
    uint64_t zeros = 0;   // a file of this many zero bytes instead
    bool missing = false; // no file at all
};

// The same id names the folder on the card and the thread that loads from it, which is how each
// case gets its own settings file: index 3 gives "dolv3" in both places.
std::string appid(size_t index) {
    return "dolv" + std::to_string(index);
}

// The path starts at the root of the "/ext" volume. Callers put "::" in front of it, the mtools
// notation for a path inside the image given with -i.
std::string settings_path(size_t index) {
    return "/apps_data/" + appid(index) + "/settings.json";
}

struct Card {
    std::string dir;
    std::string ext; // the "/ext" volume's file, for the tools
};

// A card with two FAT32 volumes; "/ext" holds the fixtures' folders and files.
Card card_with_settings(const std::vector<Fixture>& fixtures) {
    // Counted in sectors of 512 bytes: the first volume starts at 63 and takes 0x80000 sectors
    // (256 MiB), so the second starts right behind it at 524351 and gets all that is left of the
    // card.
    uint32_t second = 63 + 0x80000, rest = uint32_t(kCardBytes / 512) - second;
    Card card;
    card.dir = board_with_partitions(kCardBytes, {{63, 0x80000}, {second, rest}});
    // The last part of the board's directory goes into the host file names, so that cards in
    // differently named directories don't share volume files.
    std::string tag = card.dir.substr(card.dir.rfind('/') + 1);
    std::string bkp = new_volume_file("bkp_" + tag, 0x80000ull * 512);
    // Each volume file has exactly the size of its partition, because mkfs.fat lays out the file
    // system for the size of the file it is given. The sector count is widened first, since 4 GiB
    // or more would not fit in 32 bits.
    card.ext = new_volume_file("ext_" + tag, uint64_t(rest) * 512);
    for (const std::string& v : {bkp, card.ext}) {
        ToolResult t = run_tool({"mkfs.fat", "-F", "32", v});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    // The parent folder comes first in the argument list, as mmd makes the folders in order. A
    // fixture marked missing gets its folder too; only its file is left out.
    std::vector<std::string> mmd = {"mmd", "-i", card.ext, "::/apps_data"};
    for (size_t i = 0; i < fixtures.size(); ++i) {
        mmd.push_back("::/apps_data/" + appid(i));
    }
    ToolResult made = run_tool(mmd);
    EXPECT_EQ(made.status, 0) << made.output;
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const Fixture& f = fixtures[i];
        if (f.missing) {
            continue;
        }
        // For a fixture of zeros the new file is already complete. Otherwise it is created with
        // size 0 and filled with the text below.
        std::string host = new_volume_file("settings_" + tag + "_" + std::to_string(i), f.zeros);
        if (f.zeros == 0) {
            FILE* out = std::fopen(host.c_str(), "wb");
            std::fwrite(f.text.data(), 1, f.text.size(), out);
            std::fclose(out);
        }
        ToolResult t = run_tool({"mcopy", "-o", "-i", card.ext, host, "::" + settings_path(i)});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    // The volumes go into the card image only after the last mcopy, because the tools work on the
    // separate volume files and not on the image.
    put_partition(card_image(card.dir), 0, bkp);
    put_partition(card_image(card.dir), 1, card.ext);
    return card;
}

// The settings files' bytes as they are in the card image ("" for a missing one).
std::vector<std::string> raw_files(const Card& card, size_t count) {
    // The volume is taken out of the card image again, since card.ext still holds the state from
    // before the firmware ran.
    std::string volume = extract_partition(card_image(card.dir), 1);
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        ToolResult text = run_tool({"mtype", "-i", volume, "::" + settings_path(i)});
        // A failed mtype and an empty file both give "", so callers can't tell a missing file from
        // an empty one here.
        out.push_back(text.status == 0 ? text.output : "");
    }
    return out;
}

// Files the firmware wrote, as Python reads them, each printed back compactly in file order
// (one Python for them all: its start is the slow part).
std::vector<std::string> files_by_python(const Card& card, size_t count) {
    std::vector<std::string> raw = raw_files(card, count);
    // The script prints one line for each path, also for a bad file, so that line i belongs to
    // file i. A trailing zero byte and a print without line breaks are reported before parsing.
    // Keys keep their order and numbers their kind: a stored 20.0 would come out as 20.0 and not
    // match 20.
    std::vector<std::string> argv = {
        "python3", "-c",
        "import json,sys\n"
        "for p in sys.argv[1:]:\n"
        "    t=open(p,'rb').read()\n"
        "    if t.endswith(b'\\0'): print('a terminating zero byte'); continue\n"
        "    if b'\\n' not in t: print('not the formatted print'); continue\n"
        "    try: print(json.dumps(json.loads(t), separators=(',', ':')))\n"
        "    except ValueError as e: print('not JSON:', e)\n"};
    for (size_t i = 0; i < count; ++i) {
        std::string host = new_volume_file("read_back_" + std::to_string(i), 0);
        FILE* f = std::fopen(host.c_str(), "wb");
        std::fwrite(raw[i].data(), 1, raw[i].size(), f);
        std::fclose(f);
        argv.push_back(host);
    }
    ToolResult py = run_tool(argv);
    EXPECT_EQ(py.status, 0) << py.output;
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        // Each piece keeps its newline, which is why the expected documents end in one. From
        // "a\nb\n" the first round takes "a\n" and moves on to position 2. If lines run out, the
        // remaining entries are "", which matches no expected document.
        size_t end = py.output.find('\n', at);
        out.push_back(end == std::string::npos ? "" : py.output.substr(at, end + 1 - at));
        at = end == std::string::npos ? py.output.size() : end + 1;
    }
    return out;
}

// Compared as a whole string, so the order of the keys and the absence of further keys are checked
// along with the values.
const std::string kDefaultDocument =
    "{\"version\":0,\"timer\":{\"mode\":\"interval\",\"time\":20,\"work_time\":20,"
    "\"rest_time\":5,\"cycle_count\":3,\"enable_autostart\":false,"
    "\"enable_demo_mode\":false}}\n";

// The version is inserted as raw JSON: 0 gives a number, while a value with its own quotes gives a
// string, as one of the rejected cases needs.
std::string timer_document(const std::string& fields, const std::string& version = "0") {
    return "{\"version\": " + version + ", \"timer\": {" + fields + "}}";
}

// valid_with relies on this layout: a colon and one space after each key, and no comma inside a
// value.
const std::string kValid =
    "\"mode\": \"simple\", \"time\": 45, \"work_time\": 25, \"rest_time\": 10, "
    "\"cycle_count\": 4, \"enable_autostart\": true, \"enable_demo_mode\": false";

// Replaces one value of kValid.
std::string valid_with(const std::string& key, const std::string& value) {
    std::string s = kValid;
    // The opening quote is part of the search, so "time" doesn't match inside "work_time". The key
    // must occur in kValid.
    size_t at = s.find("\"" + key + "\": ");
    // The 4 covers two quotes, the colon and the space. For "time", at is 18, from is 26 and to is
    // 28, so exactly "45" is replaced. The last key has no comma after it, and nothing is appended
    // then.
    size_t from = at + key.size() + 4, to = s.find(',', from);
    return s.substr(0, from) + value + (to == std::string::npos ? "" : s.substr(to));
}

// What the application does at start, for each fixture in a thread of its application id:
// load, or write the defaults. Each result is printed as a line "LOADED <index> ..." for the
// test process, which cannot see the board's memory.
dolv::test::CoreResult load_on_board(const Card& card, size_t count) {
    return on_board(card.dir, [count](Storage*) {
        for (size_t i = 0; i < count; ++i) {
            std::string id = appid(i);
            // One thread runs at a time and is joined before the next starts, so id outlives its
            // use and the printed lines don't mix.
            TovuThread* t = start_thread("Dolv", id.c_str(), [i] {
                DolvSettings settings = {};
                bool loaded = dolv_settings_load(&settings);
                if (!loaded) {
                    settings.timer_config = dolv_timer_config_default;
                    EXPECT_TRUE(dolv_settings_save(&settings));
                }
                const DolvTimerConfig& c = settings.timer_config;
                // The first number after the colon is the result of the load. After a failed load
                // the values printed are the defaults just assigned.
                std::printf("LOADED %zu: %d mode %d time %u work %u rest %u cycles %u auto %d "
                            "demo %d\n",
                            i, loaded, int(c.mode), unsigned(c.time_mn), unsigned(c.work_time_mn),
                            unsigned(c.rest_time_mn), unsigned(c.cycle_count),
                            c.enable_autostart, c.enable_demo_mode);
            });
            join_thread(t);
        }
    });
}

// "1 mode ..." or "0 mode ..." of fixture `index`.
std::string loaded_line(const dolv::test::CoreResult& r, size_t index) {
    // The colon belongs to the key, so index 1 doesn't find the line of index 10. If the line is
    // absent, the result is "", which fails the caller's comparison.
    std::string key = "LOADED " + std::to_string(index) + ": ";
    size_t at = r.output.find(key);
    if (at == std::string::npos) {
        return "";
    }
    at += key.size();
    return r.output.substr(at, r.output.find('\n', at) - at);
}

} // namespace

TEST(DolvSettings, AcceptedDocuments) {
    struct Case {
        const char* name;
        std::string text;
        const char* loaded;
    };
    // The modes print as 0 for infinite, 1 for simple and 2 for interval, and their case doesn't
    // matter. The extra "Work_time" of 30 must not replace the 25 of "work_time". The last text is
    // padded with spaces to exactly 4096 bytes, the largest size accepted; the rejected cases
    // include one byte more.
    const std::vector<Case> kCases = {
        {"all keys", timer_document(kValid),
         "1 mode 1 time 45 work 25 rest 10 cycles 4 auto 1 demo 0"},
        {"mode in capitals, a capital W, extra keys, another layout",
         "{\"extra\":[1,2],\"timer\":{" + valid_with("mode", "\"INTERVAL\"") +
             ",\"Work_time\":30,\"x\":null},\"version\":0}",
         "1 mode 2 time 45 work 25 rest 10 cycles 4 auto 1 demo 0"},
        {"3.7 cycles stored as 3", timer_document(valid_with("cycle_count", "3.7")),
         "1 mode 1 time 45 work 25 rest 10 cycles 3 auto 1 demo 0"},
        {"the ends of the ranges",
         timer_document("\"mode\": \"infinite\", \"time\": 1440, \"work_time\": 480, "
                        "\"rest_time\": 5, \"cycle_count\": 35, \"enable_autostart\": false, "
                        "\"enable_demo_mode\": true"),
         "1 mode 0 time 1440 work 480 rest 5 cycles 35 auto 0 demo 1"},
        {"the other ends",
         timer_document("\"mode\": \"Simple\", \"time\": 5, \"work_time\": 5, "
                        "\"rest_time\": 480, \"cycle_count\": 2, \"enable_autostart\": true, "
                        "\"enable_demo_mode\": true"),
         "1 mode 1 time 5 work 5 rest 480 cycles 2 auto 1 demo 1"},
        {"4096 bytes", timer_document(kValid) + std::string(4096 - timer_document(kValid).size(), ' '),
         "1 mode 1 time 45 work 25 rest 10 cycles 4 auto 1 demo 0"},
    };
    std::vector<Fixture> fixtures;
    for (const Case& c : kCases) {
        fixtures.push_back({c.text});
    }
    Card card = card_with_settings(fixtures);
    dolv::test::CoreResult r = load_on_board(card, kCases.size());
    EXPECT_CORE_PASSED(r);
    // Read raw and not through Python, because a successful load must leave even the spacing of
    // the file as it was.
    std::vector<std::string> files = raw_files(card, kCases.size());
    for (size_t i = 0; i < kCases.size(); ++i) {
        EXPECT_EQ(loaded_line(r, i), kCases[i].loaded) << kCases[i].name;
        EXPECT_EQ(files[i], kCases[i].text) << kCases[i].name << ": left as it was";
    }
}

TEST(DolvSettings, RejectedFilesAreReplacedByTheDefaults) {
    struct Case {
        const char* name;
        Fixture file;
    };
    // Many cases change a single value of a valid document, so that only one rule can reject it.
    // 1445 and 485 are multiples of 5 and fail by range alone, while 22 and 7 are in range and
    // fail by step alone. 1 and 36 cycles lie just outside the accepted 2 to 35.
    const std::vector<Case> kCases = {
        {"missing", {"", 0, true}},
        {"empty", {""}},
        {"not JSON", {"{\"version\": 0, \"timer\": {"}},
        {"version 1", {timer_document(kValid, "1")}},
        {"version as a string", {timer_document(kValid, "\"0\"")}},
        {"no timer", {"{\"version\": 0}"}},
        {"another mode word", {timer_document(valid_with("mode", "\"intervals\""))}},
        {"autostart as a number", {timer_document(valid_with("enable_autostart", "1"))}},
        {"time as a string", {timer_document(valid_with("time", "\"20\""))}},
        {"-1 minutes", {timer_document(valid_with("time", "-1"))}},
        {"1441 minutes", {timer_document(valid_with("time", "1441"))}},
        {"1445 minutes", {timer_document(valid_with("time", "1445"))}},
        {"0 minutes", {timer_document(valid_with("time", "0"))}},
        {"a time off its steps", {timer_document(valid_with("time", "22"))}},
        {"a work time above 480", {timer_document(valid_with("work_time", "485"))}},
        {"a rest time off its steps", {timer_document(valid_with("rest_time", "7"))}},
        {"1 cycle", {timer_document(valid_with("cycle_count", "1"))}},
        {"36 cycles", {timer_document(valid_with("cycle_count", "36"))}},
        {"huge minutes", {timer_document(valid_with("work_time", "1e300"))}},
        {"4097 bytes",
         {timer_document(kValid) + std::string(4097 - timer_document(kValid).size(), ' ')}},
        {"10 MB", {"", 10'000'000}},
    };
    std::vector<Fixture> fixtures;
    for (const Case& c : kCases) {
        fixtures.push_back(c.file);
    }
    Card card = card_with_settings(fixtures);
    dolv::test::CoreResult r = load_on_board(card, kCases.size());
    EXPECT_CORE_PASSED(r);
    std::vector<std::string> files = files_by_python(card, kCases.size());
    for (size_t i = 0; i < kCases.size(); ++i) {
        // Only the failed load is checked on this line; the default values are checked through the
        // file written back.
        EXPECT_EQ(loaded_line(r, i).substr(0, 2), "0 ") << kCases[i].name;
        EXPECT_EQ(files[i], kDefaultDocument) << kCases[i].name;
    }
}

TEST(DolvSettings, SavedDocumentReadsBack) {
    // The single missing fixture provides the empty folder of "dolv0", the id under which the
    // thread below runs.
    Card card = card_with_settings({Fixture{"", 0, true}});
    dolv::test::CoreResult r = on_board(card.dir, [](Storage*) {
        TovuThread* t = start_thread("Dolv", "dolv0", [] {
            DolvSettings settings = {};
            settings.timer_config = dolv_timer_config_default;
            settings.timer_config.mode = DolvTimerModeInfinite;
            settings.timer_config.time_mn = 1440;
            settings.timer_config.work_time_mn = 480;
            settings.timer_config.rest_time_mn = 5;
            settings.timer_config.cycle_count = 35;
            settings.timer_config.enable_demo_mode = true;
            settings.timer_config.enable_intervals = false;
            EXPECT_TRUE(dolv_settings_save(&settings));
            // Starts zeroed, so the values expected below that aren't zero must come from the
            // file.
            DolvSettings back = {};
            EXPECT_TRUE(dolv_settings_load(&back));
            EXPECT_EQ(back.timer_config.mode, DolvTimerModeInfinite);
            EXPECT_EQ(back.timer_config.time_mn, 1440u);
            EXPECT_EQ(back.timer_config.cycle_count, 35u);
            EXPECT_TRUE(back.timer_config.enable_demo_mode);
            EXPECT_FALSE(back.timer_config.enable_intervals); // not in the file: untouched
        });
        join_thread(t);
    });
    EXPECT_CORE_PASSED(r);
    // Also covers the work time, rest time and autostart, which the checks after the load leave
    // out.
    EXPECT_EQ(files_by_python(card, 1)[0],
              "{\"version\":0,\"timer\":{\"mode\":\"infinite\",\"time\":1440,\"work_time\":480,"
              "\"rest_time\":5,\"cycle_count\":35,\"enable_autostart\":false,"
              "\"enable_demo_mode\":true}}\n");
}
