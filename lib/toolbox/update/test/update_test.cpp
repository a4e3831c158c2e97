// The update manifest: parsing from memory (the key table, numbers out of range, paths that would
// leave the package), and the load on the card model over manifests and stages that mtools put on
// a FAT32 volume, with each result code and its log line; the pointer file read back with mtools.
#include "card_util.h"

#include "update_manifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using namespace storage_test;
using namespace toolbox_test;

namespace {

// Checks the manifest code at two levels: return values and getters inside the body that runs on
// the core, and log lines afterwards by searching the captured output. The card tests first build
// a FAT32 volume from a list of folders and files, then run the body on a board that uses it,
// where a card path such as /update appears under /ext. Reference checksums come from Python, so
// the firmware's CRC is never compared with itself. The last test also reads the volume back after
// the run, to see what really reached the card.
bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

// ---- Parsing

TEST(UpdateManifest, ParsesTheKeyTableAndJudgesNothingElse) {
    CoreResult r = dolv::test::run_firmware([] {
        UpdateManifest* m = updater_manifest_alloc();
        const std::string full =
            R"({"version": 1, "target": 263, "updater_stage_crc32": 4294967295,
                "updater_stage": "stage.bin", "updater_resources": "res.ths",
                "updater_sil_fw": "sil.bin", "updater_sil_radio_fw": "radio.bin",
                "updater_dfu": "dfu/image.dfu", "update_name": "../Name \\ of it"})";
        // The length is passed without the terminator, so the parser has to stop at the given
        // size.
        ASSERT_TRUE(updater_manifest_init_from_memory(m, reinterpret_cast<const uint8_t*>(full.data()),
                                                      uint32_t(full.size())));
        EXPECT_EQ(updater_manifest_get_version(m), 1u);
        EXPECT_EQ(updater_manifest_get_target(m), 7u); // the low byte of 263
        EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m), 0xFFFFFFFFu);
        EXPECT_STREQ(updater_manifest_get_path(m, UpdateManifestPathStage), "stage.bin");
        EXPECT_STREQ(updater_manifest_get_path(m, UpdateManifestPathResources), "res.ths");
        EXPECT_STREQ(updater_manifest_get_path(m, UpdateManifestPath917), "sil.bin");
        EXPECT_STREQ(updater_manifest_get_path(m, UpdateManifestPath917Radio), "radio.bin");
        EXPECT_STREQ(updater_manifest_get_path(m, UpdateManifestPathDfu), "dfu/image.dfu");
        // 5 is none of the path kinds read above; the getter answers null for it and does not fall
        // back to some other path.
        EXPECT_EQ(updater_manifest_get_path(m, UpdateManifestPath(5)), nullptr);
        EXPECT_STREQ(tovu_string_get_cstr(m->update_name), "../Name \\ of it"); // not a path

        // The prefix goes in front of the stored paths, nested ones included, while the update
        // name stays as it was because it is not used as a path.
        updater_manifest_prefix_paths(m, "/ext/update/firmware/");
        EXPECT_STREQ(updater_manifest_get_path(m, UpdateManifestPathStage), "/ext/update/firmware/stage.bin");
        EXPECT_STREQ(updater_manifest_get_path(m, UpdateManifestPathDfu), "/ext/update/firmware/dfu/image.dfu");
        EXPECT_STREQ(tovu_string_get_cstr(m->update_name), "../Name \\ of it");

        struct Case {
            const char* text;
            bool parsed;
            uint32_t version, crc;
            uint8_t target;
            const char* stage;
        };
        // A value of the wrong type or out of range does not fail the parse; the field just reads
        // as 0 or empty. The target keeps its low byte, so -1 becomes 255, while a version of -3
        // or 4294967296 becomes 0, and 1.9 is cut to 1. Paths are judged by whole components:
        // "..b" and "c.." pass, but "." and ".." fail anywhere in the path, with a backslash
        // counting as a separator too. The top level must be an object, so an array, a bare
        // number, a cut-off text and an empty text all fail.
        const Case cases[] = {
            {R"({})", true, 0, 0, 0, ""},
            {R"({"version": -3, "target": -1})", true, 0, 0, 255, ""},
            {R"({"version": "1", "target": [47], "updater_stage": 5})", true, 0, 0, 0, ""},
            {R"({"version": 4294967296, "updater_stage_crc32": -1})", true, 0, 0, 0, ""},
            {R"({"version": 1e400, "target": 1e300})", true, 0, 0, 0, ""},
            {R"({"version": 1.9, "updater_stage": "/stage.bin/"})", true, 1, 0, 0, "/stage.bin/"},
            {R"({"updater_stage": "a/..b/c..", "updater_dfu": "...x"})", true, 0, 0, 0, "a/..b/c.."},
            {R"({"updater_stage": "../stage.bin"})", false, 0, 0, 0, ""},
            {R"({"updater_stage": "a/../../b"})", false, 0, 0, 0, ""},
            {R"({"updater_resources": "./res"})", false, 0, 0, 0, ""},
            {R"({"updater_sil_fw": "a\\..\\b"})", false, 0, 0, 0, ""},
            {R"({"updater_dfu": "x/.."})", false, 0, 0, 0, ""},
            {R"([1, 2])", false, 0, 0, 0, ""},
            {R"(7)", false, 0, 0, 0, ""},
            {R"({"version": 1)", false, 0, 0, 0, ""},
            {"", false, 0, 0, 0, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            // A new manifest for each row, so that no value from an earlier row can pass for a
            // parsed one.
            UpdateManifest* n = updater_manifest_alloc();
            EXPECT_EQ(updater_manifest_init_from_memory(n, reinterpret_cast<const uint8_t*>(c.text),
                                                        uint32_t(std::strlen(c.text))),
                      c.parsed);
            // After a failed parse the fields are not looked at; the test promises nothing about
            // what they hold.
            if (c.parsed) {
                EXPECT_EQ(updater_manifest_get_version(n), c.version);
                EXPECT_EQ(updater_manifest_get_target(n), c.target);
                EXPECT_EQ(updater_manifest_get_updater_stage_crc32(n), c.crc);
                EXPECT_STREQ(updater_manifest_get_path(n, UpdateManifestPathStage), c.stage);
            }
            updater_manifest_free(n);
        }
        // Null data is refused even with a length given and with a manifest that was already
        // filled.
        EXPECT_FALSE(updater_manifest_init_from_memory(m, nullptr, 4));
        updater_manifest_free(m);
        // Freeing null must be allowed and do nothing.
        updater_manifest_free(nullptr);

        EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationOK), "OK");
        EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationUnspecifiedError),
                     "Unspecified error");
        // Codes without a text of their own, just past the known ones or at the end of a byte,
        // must give the fallback text.
        EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidation(11)), "Unknown error code");
        EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidation(255)), "Unknown error code");
    });
    EXPECT_CORE_PASSED(r);
}

// ---- The load on the card

std::string crc32_of(const std::string& bytes) {
    std::string path = new_volume_file("crc_input.bin", 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the bytes to disk; the tool started next would otherwise see a short or
    // empty file.
    std::fclose(f);
    // The path travels as an argument and not inside the script text, so it needs no quoting. The
    // result is printed in decimal, as the manifest's JSON needs it.
    ToolResult t = run_tool({"python3", "-c",
                             "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))", path});
    EXPECT_EQ(t.status, 0) << t.output;
    return t.output.substr(0, t.output.find('\n'));
}

// Version, target and checksum are pasted in without quotes, so they must be texts that JSON
// accepts as numbers, "-1" among them. An empty stage leaves the key out altogether.
std::string manifest(const std::string& version, const std::string& target, const std::string& stage,
                     const std::string& crc) {
    std::string m = "{\"version\": " + version + ", \"target\": " + target + ", \"updater_stage_crc32\": " + crc;
    if (!stage.empty()) {
        m += ", \"updater_stage\": \"" + stage + "\"";
    }
    return m + "}";
}

TEST(UpdateConfig, TheLoadGivesEachResultWithItsLine) {
    const std::string stage = "the updater stage's code";
    const std::string crc = crc32_of(stage), target = std::to_string(DOLV_TEST_TARGET);
    // The next target number, kept within one byte: 255 would wrap to 0. It is therefore always a
    // valid target that differs from the device's own.
    const std::string other_target = std::to_string((DOLV_TEST_TARGET + 1) % 256);
    const std::string big(3u << 20, 's');
    std::string padded = manifest("1", target, "stage.bin", crc);
    // Built before the padded text grows, because both start from the same short manifest.
    // Trailing spaces are legal JSON, so only the size can decide: 2047 bytes must load and 2048
    // must be refused.
    std::string too_big = padded + std::string(2048 - padded.size(), ' ');
    padded += std::string(2047 - padded.size(), ' ');
    // Most of the bad manifests have one fault each, so the expected code points to a single
    // check. Adding 256 to the target in slashes.json leaves its low byte unchanged, so that file
    // must still load. The checksum in crc.json, 305419896, is 12345678 in hex, which the log line
    // below relies on. zero.json and big.json carry the correct checksums of an empty stage and a
    // 3 MiB one; both must be refused all the same.
    CardTree tree = {
        card_folder("/update"),
        card_folder("/update/firmware"),
        card_file("/update/firmware/update.json", manifest("1", target, "stage.bin", crc)),
        card_file("/update/firmware/stage.bin", stage),
        card_file("/update/firmware/slashes.json", manifest("1", std::to_string(DOLV_TEST_TARGET + 256), "/stage.bin/", crc)),
        card_file("/update/firmware/padded.json", padded),
        card_file("/update/firmware/too_big.json", too_big),
        card_file("/update/firmware/empty.json", ""),
        card_file("/update/firmware/garbage.json", "{\"version\": 1, "),
        card_file("/update/firmware/outside.json", manifest("1", target, "../stage.bin", crc)),
        card_file("/update/firmware/v2.json", manifest("2", other_target, "stage.bin", crc)),
        card_file("/update/firmware/negative.json", manifest("-1", target, "stage.bin", crc)),
        card_file("/update/firmware/target.json", manifest("1", other_target, "stage.bin", crc)),
        card_file("/update/firmware/no_stage.json", manifest("1", target, "", crc)),
        card_file("/update/firmware/gone.json", manifest("1", target, "gone.bin", crc)),
        card_file("/update/firmware/crc.json", manifest("1", target, "stage.bin", "305419896")),
        card_file("/update/firmware/zero.bin", ""),
        card_file("/update/firmware/zero.json", manifest("1", target, "zero.bin", "0")),
        card_file("/update/firmware/big.bin", big),
        card_file("/update/firmware/big.json", manifest("1", target, "big.bin", crc32_of(big))),
    };
    std::string dir = fat32_board(tree);
    CoreResult r = on_board(dir, [](Storage*) {
        struct Case {
            std::string path;
            UpdateConfigValidation result;
        };
        const std::string f = "/ext/update/firmware/";
        // The long path is 5 + 251 = 256 characters. In v2.json both version and target are wrong,
        // so its result shows which check comes first. negative.json fails on the version because
        // -1 is stored as 0, which is why a log line says "got 0".
        const std::vector<Case> cases = {
            {f + "update.json", UpdateConfigValidationOK},
            {f + "slashes.json", UpdateConfigValidationOK},
            {f + "padded.json", UpdateConfigValidationOK},
            {"", UpdateConfigValidationManifestPathInvalid},
            {"/ext/" + std::string(251, 'p'), UpdateConfigValidationManifestPathInvalid},
            {f + "missing.json", UpdateConfigValidationManifestPathInvalid},
            {f + "too_big.json", UpdateConfigValidationManifestInvalid},
            {f + "empty.json", UpdateConfigValidationManifestInvalid},
            {f + "garbage.json", UpdateConfigValidationManifestInvalid},
            {f + "outside.json", UpdateConfigValidationManifestInvalid},
            {f + "v2.json", UpdateConfigValidationOutdatedManifestVersion}, // before the target
            {f + "negative.json", UpdateConfigValidationOutdatedManifestVersion},
            {f + "target.json", UpdateConfigValidationTargetMismatch},
            {f + "no_stage.json", UpdateConfigValidationStageMissing},
            {f + "gone.json", UpdateConfigValidationStageMissing},
            {f + "crc.json", UpdateConfigValidationStageIntegrityError},
            {f + "zero.json", UpdateConfigValidationStageIntegrityError},
            {f + "big.json", UpdateConfigValidationStageIntegrityError},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            // Each case loads into a new config, so a stage path left by an earlier success cannot
            // hide a failure.
            UpdateConfig* config = update_config_alloc();
            EXPECT_EQ(update_config_load(config, c.path.c_str()), c.result);
            // A good load leaves the full path of the stage, made from the manifest's own folder.
            // "/stage.bin/" must come out the same as "stage.bin".
            if (c.result == UpdateConfigValidationOK) {
                EXPECT_STREQ(updater_manifest_get_path(config->config, UpdateManifestPathStage),
                             "/ext/update/firmware/stage.bin");
            }
            update_config_free(config);
        }
    });
    EXPECT_CORE_PASSED(r);
    char expected_crc[64];
    // Turns Python's decimal checksum into eight upper-case hex digits with leading zeros, the
    // form used in the log.
    std::snprintf(expected_crc, sizeof expected_crc, "expected 12345678, got %08lX",
                  std::stoul(crc));
    // The output of all cases is searched as one text, so a line proves that some case logged it,
    // not which one. The order of the lines is not checked.
    for (const std::string& line :
         {std::string("Updater stage from manifest: /ext/update/firmware/stage.bin"),
          std::string("Failed to open manifest '/ext/update/firmware/missing.json'"),
          std::string("Failed to read manifest '/ext/update/firmware/too_big.json'"),
          std::string("Manifest version mismatch: expected 1, got 2"),
          std::string("Manifest version mismatch: expected 1, got 0"),
          "Target mismatch: manifest for '" + other_target + "', device is '" + target + "'",
          std::string("Stage path is empty in manifest"),
          std::string("Failed to open stage file /ext/update/firmware/gone.bin"),
          "Stage /ext/update/firmware/stage.bin CRC mismatch: " + std::string(expected_crc)}) {
        EXPECT_TRUE(has(r.output, line)) << line << "\n" << r.output;
    }
}

TEST(UpdateConfig, ThePointerFileHoldsThePathAlone) {
    // The card starts with an older pointer file, so the test can tell a refused write that leaves
    // it alone from one that empties it.
    std::string dir = fat32_board({card_folder("/update"), card_file("/update/update.json", "{}"),
                                   card_file("/.sys_update.txt", "/ext/old/update.json")});
    CoreResult r = on_board(dir, [](Storage* storage) {
        // The named manifest does not exist, so the call must fail before it touches the pointer
        // file; the read below confirms that.
        EXPECT_FALSE(update_config_write_pointer_file(storage, "/ext/nothing/update.json"));
        std::string kept;
        File* f = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(f, UPDATE_MANIFEST_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING));
        // Zero-filled and larger than the file, so the 20 bytes read are followed by a terminator
        // and can be compared as a string. The count of 20 also shows that nothing follows the
        // path.
        char buffer[64] = {};
        EXPECT_EQ(storage_file_read(f, buffer, sizeof buffer), 20u);
        EXPECT_STREQ(buffer, "/ext/old/update.json");
        // The reader is closed and freed before the next call writes to the same file.
        storage_file_close(f);
        storage_file_free(f);
        // The manifest on the card is just "{}", which names no stage. The call still succeeds, so
        // it depends on the file being there and not on its contents.
        EXPECT_TRUE(update_config_write_pointer_file(storage, "/ext/update/update.json"));
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_TRUE(has(r.output, "Manifest path '/ext/nothing/update.json' does not exist")) << r.output;
    std::string pointer;
    // Read from the volume after the board has finished, independently of the firmware's own file
    // code.
    ASSERT_TRUE(read_ext_file(dir, "/.sys_update.txt", &pointer));
    EXPECT_EQ(pointer, "/ext/update/update.json"); // no terminator, no line end
}

} // namespace
