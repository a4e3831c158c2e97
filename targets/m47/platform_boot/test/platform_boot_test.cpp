// The update boot path on the card of the simulated board, without the kernel: the pointer
// file's bounds and drive forms, the manifest's bounds, the stage's checks (size, CRC-32, its
// vector table), and a card that is missing or not formatted.

#include "../../tovu_hal/test/board_test_util.h"

#include "dolv/sim/sdmmc.h"
#include "platform_boot.h"
#include "tovu_hal_sdmmc.h"

#include "toolbox/crc32_calc.h"
#include "ff.h"
#include "tovu/core/memmgr_heap_i.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using dolv::test::CoreResult;

namespace {

constexpr uint32_t kRam = 0x20000000u;
// The stack cases sit around this upper end, 0x202F0000. It is itself a valid initial stack
// pointer, because a Cortex-M stack grows down and the first push lands below it; four bytes
// higher is refused.
constexpr uint32_t kRamTop = kRam + 0x2F0000u;

// Runs the body on a simulated board without the kernel, with a 320 MiB card in the slot. The card
// is attached after the board's own models and before the firmware starts.
CoreResult on_card(std::function<void()> body) {
    dolv::test::FirmwareOptions o = board_test::board(false);
    // Kept aside because the next assignment replaces the member; reading o.before_boot from
    // inside the new function would make it call itself.
    auto before = o.before_boot;
    o.before_boot = [before] {
        before();
        dolv::sim::CardConfig c;
        c.kind = dolv::sim::CardKind::SdHigh;
        c.bytes = 320ull << 20;
        dolv::sim::attach_sdmmc(c);
    };
    return dolv::test::run_firmware(
        [body] {
            board_test::init_early();
            body();
        },
        o);
}

// Both volumes formatted FAT32 and mounted by the boot path.
void formatted_card() {
    // The order matters: f_mkfs writes through the disk layer, so the card must be initialised
    // before it, and mounting comes last because a blank card has no volume to mount.
    platform_boot_update_sys_init();
    ASSERT_TRUE(tovu_hal_sdmmc_init_card());
    // a work area of many sectors: the tables go out in multi-block writes, not one by one
    static uint8_t work[64 * 1024];
    // The zeros leave the number of FATs, the alignment, the root entries and the cluster size to
    // FatFs's defaults.
    MKFS_PARM fat{FM_FAT32, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &fat, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &fat, work, sizeof work), FR_OK);
    ASSERT_TRUE(platform_boot_update_mount_fs());
}

// The text is the test's, in the host's memory, which the card's DMA cannot reach (a whole
// sector handed to f_write goes to the card straight from the caller's buffer): it goes out in
// pieces smaller than a sector, through the file object's own buffer in the firmware's memory.
void write_file(const char* path, const std::string& data) {
    FIL f;
    ASSERT_EQ(f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << path;
    // 257 bytes go out as 256 and then 1. Empty data skips the loop and leaves a file of 0 bytes,
    // which the empty cases need.
    for (size_t done = 0; done < data.size();) {
        UINT piece = UINT(std::min<size_t>(data.size() - done, 256)), n = 0;
        ASSERT_EQ(f_write(&f, data.data() + done, piece, &n), FR_OK);
        // On a full volume f_write still returns FR_OK and reports fewer bytes written, so the
        // count is checked as well.
        ASSERT_EQ(n, piece);
        done += piece;
    }
    // Closing writes out the last partial sector and the file's size; without it the boot path
    // would not find the whole content.
    ASSERT_EQ(f_close(&f), FR_OK);
}

// Builds an image that begins like a Cortex-M vector table: the initial stack pointer, then the
// entry address. The other bytes follow i * 13 + 5 cut to eight bits (byte 8 is 109), so
// neighbouring bytes differ.
std::string stage(size_t size, uint32_t stack, uint32_t entry) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char(i * 13 + 5);
    // An image too short for both words keeps the plain pattern, and the stack and entry arguments
    // have no effect.
    if (size >= 8) {
        std::memcpy(&s[0], &stack, 4);
        std::memcpy(&s[4], &entry, 4);
    }
    return s;
}

// Makes a manifest by sending JSON text through the real parser, with the CRC-32 as a decimal
// number. The path goes in unescaped, so it must hold no quote or backslash. The caller frees the
// result with updater_manifest_free().
UpdateManifest* manifest_for(const char* path, uint32_t crc) {
    std::string text = std::string("{\"updater_stage\":\"") + path +
                       "\",\"updater_stage_crc32\":" + std::to_string(crc) + "}";
    UpdateManifest* m = updater_manifest_alloc();
    EXPECT_TRUE(updater_manifest_init_from_memory(m, reinterpret_cast<const uint8_t*>(text.data()),
                                                  uint32_t(text.size())));
    return m;
}

} // namespace

TEST(PlatformBoot, PointerFileBoundsAndDriveForms) {
    CoreResult r = on_card([] {
        formatted_card();
        std::string long_path = "/ext/" + std::string(250, 'a'); // 255 bytes
        struct Case {
            const char* name;
            bool exists;
            std::string content;
            std::string expected; // empty: refused
        };
        const Case cases[] = {
            {"255 bytes", true, long_path, "1://" + std::string(250, 'a')},
            {"256 bytes", true, long_path + "b", ""},
            {"main volume", true, "/ext/update/pkg/update.json", "1://update/pkg/update.json"},
            {"backup volume", true, "/bkp/pkg/update.json", "0://pkg/update.json"},
            {"drive form", true, "1:/pkg/update.json", "1:/pkg/update.json"},
            {"empty", true, "", ""},
            {"missing", false, "", ""},
        };
        for (const Case& c : cases) {
            // Removes the previous case's file, so that the missing case really finds none. The
            // result is ignored because the file may not be there.
            f_unlink("1:/.sys_update.txt");
            if (c.exists) write_file("1:/.sys_update.txt", c.content);
            TovuString* path = platform_boot_read_manifest_path(PLATFORM_BOOT_POINTER_FILE);
            // A refusal is a null pointer; it is turned into an empty string to compare with the
            // table.
            EXPECT_EQ(path ? std::string(tovu_string_get_cstr(path)) : std::string(), c.expected)
                << c.name;
            if (path != nullptr) tovu_string_free(path);
        }
        // The doubled separator that the drive form leaves is one for the file system.
        write_file("1:/x.txt", "x");
        FIL f;
        ASSERT_EQ(f_open(&f, "1://x.txt", FA_READ), FR_OK);
        f_close(&f);
        platform_boot_update_sys_deinit();
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(PlatformBoot, ManifestOf1To2047Bytes) {
    CoreResult r = on_card([] {
        formatted_card();
        // Fills up with spaces before the closing brace, where JSON allows them, so the text stays
        // valid and only its length decides. The fixed part has 48 bytes: 2047 gives 1998 spaces.
        // A size below 49 would wrap the unsigned subtraction.
        auto padded = [](size_t size) {
            std::string text = "{\"updater_stage\":\"s.bin\",\"updater_stage_crc32\":7";
            return text + std::string(size - text.size() - 1, ' ') + "}";
        };
        struct Case {
            const char* name;
            std::string text;
            bool parsed;
        };
        const Case cases[] = {
            {"2047 bytes", padded(2047), true},
            {"2048 bytes", padded(2048), false},
            {"empty", "", false},
            {"not JSON", "update", false},
        };
        for (const Case& c : cases) {
            // FA_CREATE_ALWAYS truncates the old file, so nothing of a longer earlier case remains
            // behind a shorter one.
            write_file("1:/update.json", c.text);
            UpdateManifest* m = platform_boot_load_update_config("1:/update.json");
            EXPECT_EQ(m != nullptr, c.parsed) << c.name;
            if (m != nullptr) {
                EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m), 7u);
                updater_manifest_free(m);
            }
        }
        EXPECT_EQ(platform_boot_load_update_config("1:/none.json"), nullptr);
        platform_boot_update_sys_deinit();
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(PlatformBoot, StageIsStartedOnlyWithItsCrcAndAVectorTable) {
    CoreResult r = on_card([] {
        formatted_card();
        struct Case {
            const char* name;
            size_t size;
            uint32_t stack;
            uint32_t entry;
            uint32_t crc_flip; // bits flipped in the manifest's CRC-32
            bool started;
        };
        // Each refused case differs from the first in one field, which ties the refusal to that
        // field. Entries are odd because bit 0 marks Thumb code: kRam + 1023 means the instruction
        // at offset 1022, still inside 1024 bytes, while kRam + 1025 means offset 1024, just
        // behind them.
        static const Case cases[] = {
            {"a 1 KiB stage", 1024, kRam + 0x4000, kRam + 0x101, 0, true},
            {"the stack at the top of RAM, the entry at the image's last byte", 1024, kRamTop,
             kRam + 1023, 0, true},
            {"a CRC-32 one bit off", 1024, kRam + 0x4000, kRam + 0x101, 1u << 31, false},
            {"a stack pointer of 0", 1024, 0, kRam + 0x101, 0, false},
            {"a stack pointer at the start of RAM", 1024, kRam, kRam + 0x101, 0, false},
            {"a stack pointer above RAM", 1024, kRamTop + 4, kRam + 0x101, 0, false},
            {"an even entry", 1024, kRam + 0x4000, kRam + 0x100, 0, false},
            {"an entry past the image", 1024, kRam + 0x4000, kRam + 1025, 0, false},
            {"an entry in flash", 1024, kRam + 0x4000, 0x08000201u, 0, false},
            {"no room for a vector table", 7, kRam + 0x4000, kRam + 0x101, 0, false},
            {"an empty stage", 0, kRam + 0x4000, kRam + 0x101, 0, false},
        };
        for (const Case& c : cases) {
            std::string image = stage(c.size, c.stack, c.entry);
            write_file("1:/s.bin", image);
            // The checksum matches the image unless crc_flip is set, so the other refusals cannot
            // come from the CRC-32.
            UpdateManifest* m =
                manifest_for("1:/s.bin", crc32_calc_buffer(0, image.data(), image.size()) ^ c.crc_flip);
            // Both outputs start with values that are not their empty ones, so a refused stage
            // shows that the call clears them.
            uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
            size_t size = 1;
            EXPECT_EQ(platform_boot_load_and_verify_stage(m, &buffer, &size), c.started) << c.name;
            if (c.started) {
                // Stops here on a wrong size, because the comparison below would otherwise read
                // past one of the two buffers.
                ASSERT_EQ(size, image.size()) << c.name;
                EXPECT_EQ(0, std::memcmp(buffer, image.data(), size)) << c.name;
                memmgr_heap_free(buffer); // the firmware's heap
            } else {
                EXPECT_EQ(buffer, nullptr) << c.name;
                EXPECT_EQ(size, 0u) << c.name;
            }
            updater_manifest_free(m);
        }
        UpdateManifest* m = manifest_for("1:/missing.bin", 0);
        uint8_t* buffer = nullptr;
        size_t size = 0;
        EXPECT_FALSE(platform_boot_load_and_verify_stage(m, &buffer, &size));
        updater_manifest_free(m);
        platform_boot_update_sys_deinit();
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(PlatformBoot, ACardThatIsNotFormattedOrMissingEndsTheAttempt) {
    CoreResult r = on_card([] {
        // No formatting here, unlike the other tests: the card has to stay blank for the first
        // attempt.
        platform_boot_update_sys_init();
        TovuString* path = nullptr;
        // Starts as true, so that the check below proves the call wrote it.
        bool mounted = true;
        platform_boot_exec_update(&path, &mounted); // a blank card: no volume mounts
        EXPECT_FALSE(mounted);
        EXPECT_EQ(path, nullptr);
        dolv::sim::sdmmc()->remove_card();
        platform_boot_exec_update(&path, &mounted);
        EXPECT_FALSE(mounted);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}
