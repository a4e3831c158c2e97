// The flash controller on the simulated board: the option-byte fix of a new chip and its one
// reset, OTP programming at the end of the area, refusals, the bounds as contract checks (a
// length that would wrap the address space among them), OTP contents across a restart, and the
// device-information items in order.

#include "board_test_util.h"

#include "tovu_hal_flash.h"
#include "tovu_hal_info.h"
#include "tovu_hal_version.h"

#include "dolv/sim/flash.h"
#include "dolv/sim/state_folder.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

constexpr uint32_t kOtp = TOVU_HAL_FLASH_OTP_START_ADDRESS;
// The last 16 bytes of the area, at offset 0x1F0 for 512 bytes. One byte more from here already
// leaves the area.
constexpr uint32_t kLastQuadWord = kOtp + TOVU_HAL_FLASH_OTP_SIZE - 16;

// Reads the area as ordinary mapped memory, without the driver, so the tests compare what the
// flash really holds. The whole range must be readable.
std::vector<uint8_t> otp_bytes(uint32_t address, size_t n) {
    std::vector<uint8_t> v(n);
    std::memcpy(v.data(), reinterpret_cast<const void*>(uintptr_t(address)), n);
    return v;
}

// Counts up from the first value, wrapping after 0xFF, so that a shifted or swapped byte shows up:
// 21 bytes from 0x40 end with 0x54.
std::vector<uint8_t> pattern(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(first + i);
    }
    return v;
}

// A board whose option bytes were fixed at an earlier start.
dolv::test::FirmwareOptions fixed_board(const std::string& state_dir = {}) {
    dolv::test::FirmwareOptions o = board_test::board(false, state_dir);
    // The original hook is copied out before the field is overwritten; otherwise the step that
    // attaches the models would be lost.
    auto attach = o.before_boot;
    o.before_boot = [attach] {
        attach();
        // Set after the models are attached, because this changes the state of the attached flash
        // model. Only the PA15 bit differs from the factory value.
        dolv::sim::flash_set_option_bytes(dolv::sim::kFlashOptrFactory & ~FLASH_OPTR_PA15_PUPEN);
    };
    return o;
}

} // namespace

TEST(FlashOptionBytes, ANewChipClearsThePa15PullUpOnceWithAResetAndNeverAgain) {
    std::string dir = board_test::fresh_state_dir();
    // The first run starts with an empty folder, which stands for a new chip. All runs of this
    // test use the same folder, so the later ones see the option bytes that this one stored.
    CoreResult first = run_firmware(
        [] {
            EXPECT_NE(FLASH->OPTR & FLASH_OPTR_PA15_PUPEN, 0u) << "a new chip";
            tovu_hal_flash_init();
            // Reached only if the call returns, which would mean that no reset took place.
            ADD_FAILURE() << "the option-byte reload resets the chip";
        },
        board_test::board(false, dir));
    EXPECT_EQ(first.exit_code, dolv::cpu::kExitReset) << first.output;

    // Two further starts show that the fix lasts and that a normal start does not disturb it.
    for (int start = 0; start < 2; ++start) {
        CoreResult later = run_firmware(
            [] {
                // The whole word is compared, so the fix must also have kept all the other option
                // bits at their factory values.
                EXPECT_EQ(FLASH->OPTR, dolv::sim::kFlashOptrFactory & ~FLASH_OPTR_PA15_PUPEN);
                tovu_hal_flash_init(); // nothing to do: returns
                EXPECT_NE(FLASH->NSCR & FLASH_NSCR_LOCK, 0u) << "the flash stays locked";
                EXPECT_NE(FLASH->NSCR & FLASH_NSCR_OPTLOCK, 0u);
            },
            board_test::board(false, dir));
        EXPECT_CORE_PASSED(later);
    }
}

TEST(FlashOtp, ProgramsTheLastQuadWordPadsPartialOnesAndRefusesProgrammedOnes) {
    CoreResult r = run_firmware(
        [] {
            std::vector<uint8_t> last = pattern(16, 0x10);
            ASSERT_TRUE(tovu_hal_flash_program_otp(kLastQuadWord, last.data(), 16));
            EXPECT_EQ(otp_bytes(kLastQuadWord, 16), last);

            // 21 bytes at the start: two quad-words, the second padded with 0xFF.
            std::vector<uint8_t> data = pattern(21, 0x40);
            // 21 bytes are 16 plus 5, so the second quad-word receives 5 data bytes and 11 bytes
            // of padding.
            ASSERT_TRUE(tovu_hal_flash_program_otp(kOtp, data.data(), data.size()));
            std::vector<uint8_t> want = data;
            want.resize(32, 0xFF);
            EXPECT_EQ(otp_bytes(kOtp, 32), want);
            // One quad-word from the first call and two from the second. The count is checked
            // again after the refusals to show that nothing more was programmed.
            EXPECT_EQ(dolv::sim::flash_quad_words_programmed(), 3u);

            // Over programmed words: false, nothing changes (also when only the padded tail of
            // the request's quad-word was written).
            std::vector<uint8_t> other(16, 0x00);
            // The new data is all zeros, which would only clear bits. It is refused all the same,
            // because a quad-word can be programmed just once.
            EXPECT_FALSE(tovu_hal_flash_program_otp(kLastQuadWord, other.data(), 16));
            // This quad-word holds the last five bytes of the 21-byte request and its padding, so
            // even a 4-byte request into it must fail.
            EXPECT_FALSE(tovu_hal_flash_program_otp(kOtp + 16, other.data(), 4));
            // The range runs from 0x100 to 0x1FF, and only its last quad-word, at 0x1F0, is
            // already programmed. The 0xF0 bytes before it must stay erased, so the driver has to
            // check the entire range before it writes the first word.
            EXPECT_FALSE(tovu_hal_flash_program_otp(kOtp + 0x100, other.data(), 0x100));
            EXPECT_EQ(otp_bytes(kLastQuadWord, 16), last);
            EXPECT_EQ(otp_bytes(kOtp, 32), want);
            EXPECT_EQ(otp_bytes(kOtp + 0x100, 0xF0), std::vector<uint8_t>(0xF0, 0xFF));
            EXPECT_EQ(dolv::sim::flash_quad_words_programmed(), 3u);

            // The controller is left locked, with no flag set.
            EXPECT_NE(FLASH->NSCR & FLASH_NSCR_LOCK, 0u);
            EXPECT_EQ(FLASH->NSCR & (FLASH_NSCR_PG | FLASH_NSCR_BWR), 0u);
            EXPECT_EQ(FLASH->NSSR & 0xFFFFu, 0u);
        },
        fixed_board());
    EXPECT_CORE_PASSED(r);
}

TEST(FlashOtp, ContentsSurviveARestart) {
    std::string dir = board_test::fresh_state_dir();
    CoreResult first = run_firmware(
        [] {
            std::vector<uint8_t> data = pattern(16, 0xA0);
            ASSERT_TRUE(tovu_hal_flash_program_otp(kOtp + 0x80, data.data(), 16));
        },
        fixed_board(dir));
    // Stops here if the first run failed, as the second would then look for data that was never
    // stored.
    ASSERT_EQ(first.exit_code, 0) << first.output;
    CoreResult second = run_firmware(
        [] {
            EXPECT_EQ(otp_bytes(kOtp + 0x80, 16), pattern(16, 0xA0));
            // The neighbour below must still read as erased, so the restored contents sit at the
            // right address and did not spread.
            EXPECT_EQ(otp_bytes(kOtp + 0x70, 16), std::vector<uint8_t>(16, 0xFF));
            std::vector<uint8_t> again(16, 0x55);
            EXPECT_FALSE(tovu_hal_flash_program_otp(kOtp + 0x80, again.data(), 16))
                << "still programmed after the restart";
            // The next quad-word was never used, so it must still accept data: the record of
            // programmed words is restored for each quad-word.
            EXPECT_TRUE(tovu_hal_flash_program_otp(kOtp + 0x90, again.data(), 16));
        },
        fixed_board(dir));
    EXPECT_CORE_PASSED(second);
}

TEST(FlashOtp, RequestsOutsideTheAreaAndMisuseHalt) {
    // Static so that the lambdas in the table can name it without a capture.
    static const uint8_t data[32] = {};
    // Each row breaks one rule. The zero-length request fails on its start alone. In the wrapping
    // row the length is 0xFFFFFF00, so start plus length comes to the start of the area in 32
    // bits, and a check of the end alone would accept it. The buffer has only 32 bytes, so the
    // bounds must be refused before any data is read.
    static const dolv::test::HaltCase cases[] = {
        {"17 bytes at the last quad-word",
         [] { tovu_hal_flash_program_otp(kLastQuadWord, data, 17); }, "tovu_check failed"},
        {"a start past the end", [] { tovu_hal_flash_program_otp(kOtp + 0x210, data, 0); },
         "tovu_check failed"},
        {"a start below the area", [] { tovu_hal_flash_program_otp(kOtp - 16, data, 16); },
         "tovu_check failed"},
        {"a length whose end wraps past 4 GiB to inside the area",
         [] { tovu_hal_flash_program_otp(kOtp + 0x100, data, size_t(0x100000000ull - 0x100)); },
         "tovu_check failed"},
        {"an address not on a quad-word", [] { tovu_hal_flash_program_otp(kOtp + 4, data, 4); },
         "tovu_check failed"},
        {"no data", [] { tovu_hal_flash_program_otp(kOtp, nullptr, 4); }, "tovu_check failed"},
        {"unlocking an unlocked flash",
         [] {
             // The first call is legal and opens the flash, so the halt has to come from the
             // second.
             tovu_hal_flash_unlock();
             tovu_hal_flash_unlock();
         },
         "tovu_check failed"},
        {"option bytes unlocked while the flash is locked", [] { tovu_hal_flash_ob_unlock(); },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases, fixed_board());
}

TEST(FlashModel, StoresOutsideProgrammingAndWrongKeysFailAsOnTheChip) {
    // A store into the OTP area without programming mode faults (a bus fault, escalated while
    // bus faults are not enabled).
    CoreResult store = run_firmware(
        [] { *reinterpret_cast<volatile uint32_t*>(uintptr_t(kOtp)) = 0; }, fixed_board());
    EXPECT_CRASH(store, "HardFault");

    CoreResult key = run_firmware(
        [] {
            // The unlock sequence is the first key and then the second. Starting with the second
            // is an error, and the model stops the board instead of letting the firmware continue.
            FLASH->NSKEYR = FLASH_KEY2;
            ADD_FAILURE() << "a wrong key goes through";
        },
        fixed_board());
    // The stop comes from the model rather than from a check in the firmware, so the test looks
    // for the exit code and the model's own message.
    EXPECT_EQ(key.exit_code, dolv::cpu::kExitHalted);
    EXPECT_NE(key.output.find("wrong key sequence on NSKEYR"), std::string::npos) << key.output;

    // An error flag left set makes the next programming a sequence error, and nothing is
    // programmed.
    CoreResult stale = run_firmware(
        [] {
            tovu_hal_flash_unlock();
            FLASH->NSCR |= FLASH_NSCR_PG;
            *reinterpret_cast<volatile uint32_t*>(uintptr_t(kOtp)) = 1; // no wait: error
            *reinterpret_cast<volatile uint32_t*>(uintptr_t(kOtp + 16)) = 2;
            // A quad-word takes four word stores. The first store began one at the start of the
            // area, so a store 16 bytes further on breaks the sequence before the first is
            // complete.
            EXPECT_NE(FLASH->NSSR & FLASH_NSSR_PGSERR, 0u) << "two quad-words at once";
            *reinterpret_cast<volatile uint32_t*>(uintptr_t(kOtp + 32)) = 3;
            // Nobody has cleared the flag, so the third store is rejected as well, although it
            // would begin a new quad-word.
            EXPECT_NE(FLASH->NSSR & FLASH_NSSR_PGSERR, 0u);
            FLASH->NSCR &= ~FLASH_NSCR_PG;
            EXPECT_EQ(otp_bytes(kOtp, 48), std::vector<uint8_t>(48, 0xFF));
            EXPECT_EQ(dolv::sim::flash_quad_words_programmed(), 0u);
        },
        fixed_board());
    EXPECT_CORE_PASSED(stale);
}

// ---- Device information

namespace {

// Keeps copies of the texts, so the collected items do not depend on how long the pointers given
// to the callback stay valid.
struct Item {
    std::string key, value;
    bool last;
};

// The context pointer must be the vector that receives the items. Appending keeps the order in
// which they were reported.
void collect(const char* key, const char* value, bool last, void* context) {
    static_cast<std::vector<Item>*>(context)->push_back({key, value, last});
}

} // namespace

TEST(DeviceInfo, KeysAndValuesInOrder) {
    CoreResult r = run_firmware(
        [] {
            // The expected version texts are read from the same record that the items come from,
            // so the test holds for any build. The identifiers are fixed: the uid item lists the
            // words from 2 down to 0, and the last three MAC bytes 47, 21 and 35 also occur in
            // words 0 and 1.
            const Version* v = version_get();
            ASSERT_NE(v, nullptr);
            // The default unique id of a board without a state folder: 00470021 31355113
            // 20373658 (words 0 to 2).
            const std::vector<std::pair<std::string, std::string>> want = {
                {"u5_firmware_commit", version_get_githash(v)},
                {"u5_firmware_commit_dirty", version_get_dirty_flag(v) ? "true" : "false"},
                {"u5_firmware_branch", version_get_gitbranch(v)},
                {"u5_firmware_version", version_get_version(v)},
                {"u5_firmware_builddate", version_get_builddate(v)},
                {"u5_firmware_target", std::to_string(version_get_target(v))},
                {"u5_firmware_api_major", "0"},
                {"u5_firmware_api_minor", "0"},
                {"u5_firmware_origin_fork", version_get_firmware_origin(v)},
                {"u5_firmware_origin_git", version_get_git_origin(v)},
                {"u5_usb_mac", "02:80:e1:47:21:35"},
                {"u5_hardware_uid", "203736583135511300470021"},
            };
            std::vector<Item> got;
            tovu_hal_info_get(collect, '_', &got);
            // Must stop the body on a mismatch, since the loop below indexes both lists by the
            // expected size.
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].key, want[i].first) << i;
                EXPECT_EQ(got[i].value, want[i].second) << got[i].key;
                // No item is marked as the last, not even the final one.
                EXPECT_FALSE(got[i].last) << got[i].key;
            }

            // With '.', the hash and the branch name go one level down; the rest follows the
            // separator.
            std::vector<Item> dotted;
            tovu_hal_info_get(collect, '.', &dotted);
            ASSERT_EQ(dotted.size(), want.size());
            EXPECT_EQ(dotted[0].key, "u5.firmware.commit.hash");
            EXPECT_EQ(dotted[1].key, "u5.firmware.commit.dirty");
            EXPECT_EQ(dotted[2].key, "u5.firmware.branch.name");
            EXPECT_EQ(dotted[11].key, "u5.hardware.uid");
            // The separator may change only the keys, so the values are compared with the same
            // list.
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(dotted[i].value, want[i].second) << dotted[i].key;
            }

            // Both start at 9, so the call has to write them. They are unsigned, so a sum of 0
            // means that each of them is 0.
            uint16_t major = 9, minor = 9;
            tovu_hal_info_get_api_version(&major, &minor);
            EXPECT_EQ(major + minor, 0);
            const uint8_t* mac = tovu_hal_version_get_ble_mac();
            // The last three bytes are the same as in the USB address above.
            EXPECT_EQ(mac[3], 0x47);
            EXPECT_EQ(mac[4], 0x21);
            EXPECT_EQ(mac[5], 0x35);
        },
        fixed_board());
    EXPECT_CORE_PASSED(r);
}

TEST(DeviceInfo, TheUniqueIdOfABoardWithAStateFolderIsItsOwnAndKept) {
    std::string dir = board_test::fresh_state_dir();
    auto uid_text = [] {
        std::vector<Item> got;
        tovu_hal_info_get(collect, '_', &got);
        // Each run has its own board, so the text is printed to let the host side compare the two
        // runs.
        std::printf("uid=%s\n", got.back().value.c_str());
        std::array<uint32_t, 3> w = dolv::sim::flash_unique_id();
        char want[32];
        // Highest word first, each padded to eight digits: 24 characters and the terminator fit in
        // the buffer.
        std::snprintf(want, sizeof want, "%08x%08x%08x", w[2], w[1], w[0]);
        EXPECT_EQ(got.back().value, want);
        // With a state folder the board must have an identifier that differs from the default.
        EXPECT_NE(w, dolv::sim::kFlashUidDefault);
    };
    CoreResult first = run_firmware(uid_text, fixed_board(dir));
    CoreResult second = run_firmware(uid_text, fixed_board(dir));
    EXPECT_CORE_PASSED(first);
    EXPECT_CORE_PASSED(second);
    // 29 characters are "uid=", the 24 digits and the line end. Both runs must have passed the
    // checks above to have printed this line.
    auto uid_line = [](const std::string& out) { return out.substr(out.find("uid="), 29); };
    EXPECT_EQ(uid_line(first.output), uid_line(second.output));
}

TEST(FlashModel, ADamagedStateFileStopsTheBoardWithItsNameAndIsLeftAlone) {
    // Two digits per byte, so this is an erased area of 512 bytes.
    const std::string otp(1024, 'f');
    // Apart from the first row, each text damages a single line and keeps the others valid, so the
    // reported reason must name that line. The last row has the right length but uses capital
    // letters, which the format refuses.
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"another file", "hello\n", "not a flash state file"},
        {"optr not a number", "dolv-flash 1\noptr 0x10\nuid 1 2 3\notp " + otp + "\n",
         "\"optr\" and a 32-bit number"},
        {"a short uid", "dolv-flash 1\noptr 1\nuid 1 2\notp " + otp + "\n", "\"uid\" and three"},
        {"OTP cut short", "dolv-flash 1\noptr 1\nuid 1 2 3\notp ffff\n", "1024 hexadecimal"},
        {"OTP not hex", "dolv-flash 1\noptr 1\nuid 1 2 3\notp " + std::string(1024, 'F') + "\n",
         "not a lowercase hex digit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = board_test::fresh_state_dir();
        std::string path = dir + "/" + dolv::sim::kFlashStateFile;
        {
            FILE* marker = std::fopen((dir + "/" + dolv::sim::kStateMarkerFile).c_str(), "w");
            ASSERT_NE(marker, nullptr);
            std::fclose(marker);
            FILE* f = std::fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(c.text.c_str(), f);
            std::fclose(f);
        }
        // The body must not run at all, because the damage has to be found before the firmware
        // starts. The plain board is used here, as the fixed one would also set the option bytes.
        CoreResult r = run_firmware([] { ADD_FAILURE() << "the board started"; },
                                    board_test::board(false, dir));
        EXPECT_EQ(r.exit_code, 1) << r.output;
        // The message must give the full path, so that the user knows which file to look at.
        EXPECT_NE(r.output.find(path + " is damaged: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
        FILE* f = std::fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[2048] = {};
        // The buffer is larger than the longest text of about 1060 characters, so extra bytes
        // added to the file would show up in the comparison as well.
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(buf, n), c.text) << "left as it was";
    }
}
