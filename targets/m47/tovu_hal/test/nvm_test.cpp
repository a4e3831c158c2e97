// The persistent record in the simulated backup SRAM: a fresh board, a restart on the same state
// folder, and a corrupted record.

#include "board_test_util.h"

#include "tovu_hal_nvm.h"

#include "tovu/core/log.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// True only if both bits are set, so the debug unit stays clocked in Stop as well as in Standby.
// The tests use it as a visible effect of the stored debug flag.
bool debug_unit_kept_alive() {
    return (DBGMCU->CR & (DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY)) ==
           (DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
}

} // namespace

TEST(Nvm, AFreshBoardGetsAResetRecordAndTheDefaultLogLevel) {
    CoreResult r = run_firmware(
        [] {
            // The early start checks the record and builds a new one if needed. With an empty
            // state folder there is nothing to accept, so each value below comes from that reset.
            board_test::init_early();
            NvmData* d = TOVU_HAL_NVM_DATA;
            EXPECT_EQ(d->header.magic, 0xB00B0005u);
            EXPECT_EQ(d->header.version, 1u);
            EXPECT_EQ(d->flags, 0u);
            EXPECT_EQ(tovu_hal_nvm_get_boot_mode(), TovuHalNvmBootModeNormal);
            EXPECT_EQ(tovu_hal_nvm_get_locale(), 0u);
            // The OR is zero only if both fields are zero.
            EXPECT_EQ(d->fault_data | d->switch_pos, 0u);
            EXPECT_EQ(tovu_log_get_level(), TovuLogLevelInfo);
            EXPECT_FALSE(debug_unit_kept_alive());
        },
        board_test::board(false, board_test::fresh_state_dir()));
    EXPECT_CORE_PASSED(r);
}

TEST(Nvm, TheRecordSurvivesARestartAndItsDebugFlagSetsTheLogLevel) {
    // The three runs share this folder, and it alone carries the record from one to the next.
    std::string dir = board_test::fresh_state_dir();
    CoreResult first = run_firmware(
        [] {
            board_test::init_early();
            tovu_hal_nvm_set_boot_mode(TovuHalNvmBootModeUpdate);
            // The flag's effect on the log level is checked in the next run, because the early
            // start is what applies it.
            tovu_hal_nvm_set_flag(TovuHalNvmFlagDebug);
            tovu_hal_nvm_set_locale(5);
            EXPECT_TRUE(tovu_hal_nvm_is_flag_set(TovuHalNvmFlagDebug));
            EXPECT_FALSE(tovu_hal_nvm_is_flag_set(TovuHalNvmFlagDetailedFilename));
        },
        board_test::board(false, dir));
    // The later runs read what this one stored, so there is no point in going on after a failure.
    ASSERT_EQ(first.exit_code, 0) << first.output;
    CoreResult second = run_firmware(
        [] {
            board_test::init_early();
            EXPECT_EQ(tovu_hal_nvm_get_boot_mode(), TovuHalNvmBootModeUpdate);
            EXPECT_EQ(tovu_hal_nvm_get_locale(), 5u);
            EXPECT_EQ(tovu_log_get_level(), TovuLogLevelDebug);
            EXPECT_TRUE(debug_unit_kept_alive());
            // The boot mode is a one-shot request; clearing the flag keeps the others.
            tovu_hal_nvm_set_boot_mode(TovuHalNvmBootModeNormal);
            tovu_hal_nvm_reset_flag(TovuHalNvmFlagDebug);
            // The whole word is zero because the debug flag was the only one ever set. The locale
            // is kept outside this word and stays 5.
            EXPECT_EQ(TOVU_HAL_NVM_DATA->flags, 0u);
            EXPECT_EQ(tovu_hal_nvm_get_locale(), 5u);
        },
        board_test::board(false, dir));
    EXPECT_CORE_PASSED(second);
    CoreResult third = run_firmware(
        [] {
            board_test::init_early();
            EXPECT_EQ(tovu_hal_nvm_get_boot_mode(), TovuHalNvmBootModeNormal);
            // The debug level is not stored by itself: with the flag gone, this start falls back
            // to Info.
            EXPECT_EQ(tovu_log_get_level(), TovuLogLevelInfo);
        },
        board_test::board(false, dir));
    EXPECT_CORE_PASSED(third);
}

TEST(Nvm, ARecordWithAWrongHeaderIsRebuiltAtTheNextStart) {
    struct Case {
        const char* what;
        uint32_t magic, version;
    };
    // Each case breaks one header field and leaves the other right: a magic number one too low
    // with version 1, or the right magic number with version 2. Either mismatch alone must be
    // enough to reject the record.
    for (Case c : {Case{"wrong magic", 0xB00B0004u, 1}, Case{"version 2", 0xB00B0005u, 2}}) {
        std::string dir = board_test::fresh_state_dir();
        CoreResult first = run_firmware(
            [c] {
                board_test::init_early();
                // The fields get values other than their defaults first. Otherwise the zeros after
                // the restart could not tell a rebuilt record from one that was kept.
                tovu_hal_nvm_set_flag(TovuHalNvmFlagDebug);
                tovu_hal_nvm_set_boot_mode(TovuHalNvmBootModeUpdate);
                tovu_hal_nvm_set_locale(3);
                // The header is spoiled last, so the setters above still work on a valid record
                // and the next start is the first to see the damage.
                TOVU_HAL_NVM_DATA->header.magic = c.magic;
                TOVU_HAL_NVM_DATA->header.version = c.version;
            },
            board_test::board(false, dir));
        ASSERT_EQ(first.exit_code, 0) << first.output;
        CoreResult second = run_firmware(
            [] {
                board_test::init_early();
                NvmData* d = TOVU_HAL_NVM_DATA;
                EXPECT_EQ(d->header.magic, 0xB00B0005u);
                EXPECT_EQ(d->header.version, 1u);
                EXPECT_EQ(d->flags, 0u);
                EXPECT_EQ(tovu_hal_nvm_get_boot_mode(), TovuHalNvmBootModeNormal);
                EXPECT_EQ(tovu_hal_nvm_get_locale(), 0u);
                // The old record had its debug flag set, so Info shows that the record is rebuilt
                // before its flags decide the log level.
                EXPECT_EQ(tovu_log_get_level(), TovuLogLevelInfo);
            },
            board_test::board(false, dir));
        EXPECT_CORE_PASSED(second) << c.what;
    }
}
