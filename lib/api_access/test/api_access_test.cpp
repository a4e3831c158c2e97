// The access setting read from and written to its file on a card with two FAT32 volumes made by
// the system's tools; the files are read back out of the image.

#include "storage_test_util.h"

#include "api_access.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace storage_test;

namespace {

// A card whose "/ext" volume holds the files given (name, text).
std::string card_with(const std::vector<std::pair<std::string, std::string>>& files) {
    uint32_t second = 63 + 0x80000, rest = uint32_t(kCardBytes / 512) - second;
    std::string dir = board_with_partitions(kCardBytes, {{63, 0x80000}, {second, rest}});
    std::string tag = dir.substr(dir.rfind('/') + 1);
    std::string bkp = new_volume_file("bkp_" + tag, 0x80000ull * 512);
    std::string ext = new_volume_file("ext_" + tag, uint64_t(rest) * 512);
    for (const std::string& v : {bkp, ext}) {
        EXPECT_EQ(run_tool({"mkfs.fat", "-F", "32", v}).status, 0);
    }
    for (const auto& [name, text] : files) {
        std::string host = new_volume_file("fixture_" + name, 0);
        FILE* f = std::fopen(host.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        ToolResult t = run_tool({"mcopy", "-o", "-i", ext, host, "::/" + name});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    put_partition(card_image(dir), 0, bkp);
    put_partition(card_image(dir), 1, ext);
    return dir;
}

std::string parsed(const std::string& dir, const std::string& name) {
    std::string volume = extract_partition(card_image(dir), 1);
    ToolResult text = run_tool({"mtype", "-i", volume, "::/" + name});
    EXPECT_EQ(text.status, 0) << text.output;
    std::string host = new_volume_file("out_" + name, 0);
    FILE* f = std::fopen(host.c_str(), "wb");
    std::fwrite(text.output.data(), 1, text.output.size(), f);
    std::fclose(f);
    return run_tool({"python3", "-c",
                     "import json,sys\n"
                     "print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True))",
                     host})
        .output;
}

} // namespace

TEST(ApiAccess, LoadingSettingAndKeyCheck) {
    std::string dir = card_with({
        {"key.json", "{\"access_mode\": 2, \"access_key\": \"abcdefghij\"}"},
        {"seven.json", "{\"access_mode\": 7, \"access_key\": \"abcd\"}"},
        {"short.json", "{\"access_mode\": 2, \"access_key\": \"abc\"}"},
        {"nokey.json", "{\"access_mode\": 1}"},
        {"low.json", "{\"access_mode\": 258, \"access_key\": \"abcd\"}"},
        {"set.json", "{}"},
    });
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {
        struct {
            const char* path;
            ApiAccessMode mode;
            bool key_valid;
        } loads[] = {
            {"/ext/key.json", ApiAccessKeyRequired, true},
            {"/ext/seven.json", ApiAccessDisabled, true}, // another number acts as disabled
            {"/ext/short.json", ApiAccessDisabled, false},
            {"/ext/nokey.json", ApiAccessDisabled, false},
            {"/ext/low.json", ApiAccessKeyRequired, true}, // the number's low byte
            {"/ext/missing.json", ApiAccessDisabled, false},
            {"/nowhere/access.json", ApiAccessDisabled, false}, // cannot be opened
        };
        for (const auto& load : loads) {
            ApiAccess* access = api_access_alloc(load.path);
            EXPECT_EQ(api_access_get_mode(access), load.mode) << load.path;
            EXPECT_EQ(api_access_is_key_valid(access), load.key_valid) << load.path;
            api_access_free(access);
        }

        ApiAccess* access = api_access_alloc("/ext/key.json");
        EXPECT_TRUE(api_access_key_matches(access, "abcdefghij", 10));
        EXPECT_FALSE(api_access_key_matches(access, "abcdefghi", 9));   // a prefix
        EXPECT_FALSE(api_access_key_matches(access, "abcdefghijk", 11)); // longer
        EXPECT_FALSE(api_access_key_matches(access, "abcdefghiJ", 10));
        EXPECT_FALSE(api_access_key_matches(access, "", 0));
        api_access_free(access);
        access = api_access_alloc("/ext/short.json");
        EXPECT_FALSE(api_access_key_matches(access, "abc", 3)); // a stored key too short
        api_access_free(access);

        // Changes as requests give them
        access = api_access_alloc("/ext/set.json");
        EXPECT_FALSE(api_access_set(access, "key", NULL));
        EXPECT_FALSE(api_access_set(access, "key", "abc"));
        EXPECT_FALSE(api_access_set(access, "key", "abcdefghijk"));
        EXPECT_FALSE(api_access_set(access, "", NULL));
        EXPECT_FALSE(api_access_set(access, "open", NULL));
        EXPECT_EQ(api_access_get_mode(access), ApiAccessDisabled);
        EXPECT_TRUE(api_access_set(access, "enabled", "abcd"));
        EXPECT_EQ(api_access_get_mode(access), ApiAccessEnabled);
        EXPECT_TRUE(api_access_key_matches(access, "abcd", 4));
        EXPECT_TRUE(api_access_set(access, "key", "0123456789"));
        EXPECT_FALSE(api_access_set(access, "key", NULL)); // even with a key stored
        EXPECT_EQ(api_access_get_mode(access), ApiAccessKeyRequired);
        EXPECT_FALSE(api_access_key_matches(access, "abcd", 4));
        api_access_free(access);
        // The next start reads what was written
        access = api_access_alloc("/ext/set.json");
        EXPECT_EQ(api_access_get_mode(access), ApiAccessKeyRequired);
        EXPECT_TRUE(api_access_key_matches(access, "0123456789", 10));
        EXPECT_TRUE(api_access_set(access, "disabled", NULL));
        api_access_free(access);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(parsed(dir, "set.json"), "{\"access_key\": \"0123456789\", \"access_mode\": 0}\n");
    // A missing mode is written back as 0; nothing else is changed by reading
    EXPECT_EQ(parsed(dir, "missing.json"), "{\"access_mode\": 0}\n");
    EXPECT_EQ(parsed(dir, "short.json"), "{\"access_key\": \"abc\", \"access_mode\": 2}\n");
}
