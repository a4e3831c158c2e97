// Settings files on a card whose volumes the system's FAT tools made: fixtures are put on with
// mcopy, the firmware reads and rewrites them, and the files are read back out of the image with
// mtype and parsed by Python's json module.

#include "storage_test_util.h"

#include "json_config/json_config.h"

#include "tovu/core/memmgr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

using namespace storage_test;

namespace {

struct Card {
    std::string dir;
    std::string bkp;
    std::string ext;
};

void put_text(const std::string& volume, const std::string& name, const std::string& text) {
    std::string host = new_volume_file("fixture_" + name, 0);
    FILE* f = std::fopen(host.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ToolResult t = run_tool({"mcopy", "-o", "-i", volume, host, "::/" + name});
    ASSERT_EQ(t.status, 0) << t.output;
}

// A card with two FAT32 volumes holding these files ("/bkp" first, then "/ext").
Card card_with(const std::map<std::string, std::string>& bkp_files,
               const std::map<std::string, std::string>& ext_files) {
    uint32_t second = 63 + 0x80000, rest = uint32_t(kCardBytes / 512) - second;
    Card card;
    card.dir = board_with_partitions(kCardBytes, {{63, 0x80000}, {second, rest}});
    card.bkp = new_volume_file("bkp_" + card.dir.substr(card.dir.rfind('/') + 1), 0x80000ull * 512);
    card.ext =
        new_volume_file("ext_" + card.dir.substr(card.dir.rfind('/') + 1), uint64_t(rest) * 512);
    for (const std::string& v : {card.bkp, card.ext}) {
        ToolResult t = run_tool({"mkfs.fat", "-F", "32", v});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    for (const auto& [name, text] : bkp_files)
        put_text(card.bkp, name, text);
    for (const auto& [name, text] : ext_files)
        put_text(card.ext, name, text);
    put_partition(card_image(card.dir), 0, card.bkp);
    put_partition(card_image(card.dir), 1, card.ext);
    return card;
}

// The file's bytes as they are in the card image now.
ToolResult file_in_image(const Card& card, int partition_index, const std::string& name) {
    std::string volume = extract_partition(card_image(card.dir), partition_index);
    return run_tool({"mtype", "-i", volume, "::/" + name});
}

// The file parsed by Python, printed back compactly with its keys in file order.
std::string parsed_by_python(const Card& card, int partition_index, const std::string& name) {
    ToolResult text = file_in_image(card, partition_index, name);
    EXPECT_EQ(text.status, 0) << text.output;
    std::string host = new_volume_file("out_" + name, 0);
    FILE* f = std::fopen(host.c_str(), "wb");
    std::fwrite(text.output.data(), 1, text.output.size(), f);
    std::fclose(f);
    ToolResult py =
        run_tool({"python3", "-c",
                  "import json,sys\n"
                  "print(json.dumps(json.load(open(sys.argv[1])), separators=(',', ':')))",
                  host});
    EXPECT_EQ(py.status, 0) << py.output;
    return py.output;
}

const std::string kBig = "{\"pad\": \"" + std::string(JSON_CONFIG_FILE_SIZE_MAX, 'x') + "\"}";

} // namespace

TEST(JsonConfig, EdgeCasesOnTheCardImage) {
    Card card =
        card_with({{"backup.json", "{\n\t\"brightness\":\t7\n}"}},
                  {{"garbage.json", "garbage"},
                   {"kinds.json", "{\"brightness\": \"high\", \"name\": 3, \"level\": [1]}"},
                   {"order.json", "{\"a\": 1, \"b\": \"two\", \"c\": 3.5}"},
                   {"big.json", kBig}});
    dolv::test::CoreResult r = on_board(card.dir, [](Storage* storage) {
        // A missing file is created and the default written back
        int32_t brightness = -1;
        const int32_t fifty = 50;
        EXPECT_EQ(
            json_config_read_single_int("/ext/missing.json", "brightness", &brightness, &fifty),
            JsonConfigStatusMissing);
        EXPECT_EQ(brightness, 50);
        EXPECT_EQ(
            json_config_read_single_int("/ext/missing.json", "brightness", &brightness, nullptr),
            JsonConfigStatusOk);
        EXPECT_EQ(brightness, 50);

        // Garbage reads as an empty object; without a default nothing is taken
        JsonConfig* config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/garbage.json"), JsonConfigStatusMissing);
        int32_t untouched = 9;
        EXPECT_EQ(json_config_read_int(config, "brightness", &untouched, nullptr),
                  JsonConfigStatusMissing);
        EXPECT_EQ(untouched, 9);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);

        // Values of the wrong kind give way to the defaults
        config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/kinds.json"), JsonConfigStatusOk);
        EXPECT_EQ(json_config_read_int(config, "brightness", &brightness, &fifty),
                  JsonConfigStatusMissing);
        EXPECT_EQ(brightness, 50);
        TovuString* name = tovu_string_alloc();
        EXPECT_EQ(json_config_read_str(config, "name", name, "desk"), JsonConfigStatusMissing);
        EXPECT_STREQ(tovu_string_get_cstr(name), "desk");
        float level = 0;
        const float half = 0.5f;
        EXPECT_EQ(json_config_read_number(config, "level", &level, &half), JsonConfigStatusMissing);
        EXPECT_EQ(level, 0.5f);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);

        // Values of the right kind, and a rewritten key moving to the end
        config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/order.json"), JsonConfigStatusOk);
        int32_t a = 0;
        EXPECT_EQ(json_config_read_int(config, "a", &a, &fifty), JsonConfigStatusOk);
        EXPECT_EQ(a, 1);
        EXPECT_EQ(json_config_read_str(config, "b", name, "x"), JsonConfigStatusOk);
        EXPECT_STREQ(tovu_string_get_cstr(name), "two");
        EXPECT_EQ(json_config_read_number(config, "c", &level, &half), JsonConfigStatusOk);
        EXPECT_EQ(level, 3.5f);
        EXPECT_EQ(json_config_write_int(config, "a", 10), JsonConfigStatusOk);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        tovu_string_free(name);
        EXPECT_EQ(json_config_write_single_str("/ext/order.json", "b", "again"),
                  JsonConfigStatusOk);

        // Numbers are written as the shortest decimals of their floats, defaults too
        EXPECT_EQ(json_config_write_single_number("/ext/decimal.json", "volume", 0.3f),
                  JsonConfigStatusOk);
        const float tenth = 0.1f;
        EXPECT_EQ(json_config_read_single_number("/ext/decimal.json", "step", &level, &tenth),
                  JsonConfigStatusMissing);
        EXPECT_EQ(json_config_read_single_number("/ext/decimal.json", "volume", &level, &tenth),
                  JsonConfigStatusOk);
        EXPECT_EQ(level, 0.3f);

        // A file too large for a settings file is refused and left alone
        config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/big.json"), JsonConfigStatusError);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        EXPECT_EQ(json_config_read_single_int("/ext/big.json", "pad", &brightness, &fifty),
                  JsonConfigStatusError);
        EXPECT_EQ(brightness, 50);
        EXPECT_EQ(json_config_write_single_int("/ext/big.json", "pad", 1), JsonConfigStatusError);

        // The read-only backup volume: reading still gives the default, writing fails
        storage_backup_set_readonly(storage, true);
        EXPECT_EQ(json_config_write_single_int("/bkp/backup.json", "brightness", 1),
                  JsonConfigStatusError);
        EXPECT_EQ(json_config_write_single_number("/bkp/new.json", "volume", 1.0f),
                  JsonConfigStatusError);
        EXPECT_EQ(
            json_config_read_single_int("/bkp/backup.json", "brightness", &brightness, &fifty),
            JsonConfigStatusError);
        EXPECT_EQ(brightness, 50);
        EXPECT_FALSE(storage_file_exists(storage, "/bkp/new.json"));
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;

    EXPECT_EQ(parsed_by_python(card, 1, "missing.json"), "{\"brightness\":50}\n");
    EXPECT_EQ(parsed_by_python(card, 1, "garbage.json"), "{}\n");
    EXPECT_EQ(parsed_by_python(card, 1, "kinds.json"),
              "{\"brightness\":50,\"name\":\"desk\",\"level\":0.5}\n");
    EXPECT_EQ(parsed_by_python(card, 1, "order.json"), "{\"c\":3.5,\"a\":10,\"b\":\"again\"}\n");
    EXPECT_EQ(parsed_by_python(card, 1, "decimal.json"), "{\"volume\":0.3,\"step\":0.1}\n");
    // The library's formatted print: tab-indented, one key per line
    EXPECT_EQ(file_in_image(card, 1, "missing.json").output, "{\n\t\"brightness\":\t50\n}");
    EXPECT_EQ(file_in_image(card, 1, "big.json").output, kBig);
    EXPECT_EQ(file_in_image(card, 0, "backup.json").output, "{\n\t\"brightness\":\t7\n}");
}

TEST(JsonConfig, TheParsedObjectLivesOnTheRuntimeHeap) {
    std::string keys = "{";
    for (int i = 0; i < 40; ++i)
        keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    keys += "}";
    Card card = card_with({}, {{"keys.json", keys}});
    dolv::test::CoreResult r = on_board(card.dir, [](Storage*) {
        size_t before = memmgr_get_free_heap();
        JsonConfig* config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/keys.json"), JsonConfigStatusOk);
        // Forty items of the library, each larger than 40 bytes, besides the config and its path
        EXPECT_GT(before - memmgr_get_free_heap(), 40u * 40u);
        EXPECT_EQ(json_config_write_int(config, "k0", 1), JsonConfigStatusOk);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}
