// The card interface on the SDMMC1 model: bring-up of each kind of device with its log lines,
// block addressing, the bounce buffer, the range check, injected faults and slow programming.

#include "board_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/sdmmc.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_sdmmc.h"

#include "tovu/core/log.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>
#include <stm32u5xx_ll_sdmmc.h>

#include <cstring>
#include <functional>
#include <string>

using dolv::sim::CardConfig;
using dolv::sim::CardFault;
using dolv::sim::CardKind;
using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Runs body on a board whose SDMMC1 carries the given card (none: no card model at all).
CoreResult on_card(const CardConfig* config, std::function<void()> body) {
    dolv::test::FirmwareOptions o = board_test::board(false);
    // Assigning before_boot replaces the board's own hook, so the old one is kept here and called
    // first from the new one; dropping that call would lose the board's set-up.
    auto before = o.before_boot;
    // The configuration is copied by value, so the hook does not depend on the caller's pointer. A
    // null pointer gives a default configuration, which is needed only to attach the model.
    CardConfig c = config ? *config : CardConfig{};
    bool present = config != nullptr;
    o.before_boot = [before, c, present] {
        before();
        auto& s = dolv::sim::attach_sdmmc(c);
        // Even without a card the controller model is attached and the card then taken out, so the
        // driver's commands run against an empty slot and end in time-outs.
        if (!present) s.remove_card();
    };
    return run_firmware(
        [body] {
            // The clocks come up before the card interface that runs from them, and the log level
            // is raised before any card code runs, because the tests look for the driver's log
            // lines in the output.
            board_test::init_early();
            tovu_hal_clock_init();
            tovu_log_set_level(TovuLogLevelDebug);
            tovu_hal_sdmmc_init(false);
            body();
        },
        o);
}

// The default of 64 MiB is 131,072 blocks of 512 bytes, so the low block numbers used in these
// tests lie well inside the card. The v1 flag selects the card that leaves CMD8 unanswered.
CardConfig kind(CardKind k, uint64_t bytes = 64ull << 20, bool v1 = false) {
    CardConfig c;
    c.kind = k;
    c.bytes = bytes;
    c.sd_version1 = v1;
    return c;
}

// A plain substring search over the whole output: it checks neither the order of the lines nor how
// often one appears.
bool has(const std::string& out, const char* line) { return out.find(line) != std::string::npos; }

// One row of the bring-up table: the card to attach, what the driver must report about it, and up
// to three log lines that must appear. Null entries in lines are skipped.
struct BringUp {
    const char* name;
    CardConfig config;
    TovuHalSdType type;
    // High-capacity devices are addressed by block, so the argument stays 1000; low-capacity ones
    // are addressed by byte, so it is 1000 * 512 = 512000.
    uint32_t block_1000_argument; // what CMD17 carries for block 1000
    const char* lines[3];
};

class Bring : public ::testing::TestWithParam<BringUp> {};

TEST_P(Bring, UpWithItsLogLinesAndAddressesBlock1000AsItsKindDoes) {
    const BringUp p = GetParam();
    CoreResult r = on_card(&p.config, [p] {
        // A failed ASSERT leaves only this lambda. The checks on the exit code and the log after
        // on_card still run.
        ASSERT_TRUE(tovu_hal_sdmmc_init_card());
        EXPECT_TRUE(tovu_hal_sd_alive());
        TovuHalSdInfo info;
        ASSERT_TRUE(tovu_hal_sdmmc_get_card_info(&info));
        EXPECT_EQ(info.type, p.type);
        EXPECT_EQ(info.logical_block_size, 512u);
        // The count is widened before the multiplication so that the size in bytes cannot wrap at
        // 32 bits: 131,072 * 512 = 67,108,864.
        EXPECT_EQ(uint64_t(info.logical_block_count) * 512, p.config.bytes);
        EXPECT_EQ(info.manufacturing_year, 2024);
        EXPECT_EQ(info.manufacturing_month, 2);
        // This relies on the enum's order, with the MMC types placed after the SD types; a new
        // type put in the wrong place would change which identity is expected below.
        bool mmc = p.type >= TovuHalSdTypeMMCLowCapacity;
        EXPECT_STREQ(info.product_name, mmc ? "DOLVM" : "DOLVC");
        EXPECT_EQ(info.manufacturer_id, mmc ? 0x15 : 0x1B);
        EXPECT_EQ(info.product_serial_number, mmc ? 0xCAFE0042u : 0x1234ABCDu);

        // Block 1000: written, read back, and addressed by the card's kind
        static uint32_t out[256], in[256];
        for (uint32_t i = 0; i < 256; ++i) out[i] = 0xA5000000u + i;
        // Taking the commands empties the model's record, so the bring-up's commands are not mixed
        // with those of the write and the read below.
        dolv::sim::sdmmc()->take_commands();
        ASSERT_TRUE(tovu_hal_sdmmc_write_blocks(out, 1000, 1, 10000));
        ASSERT_TRUE(tovu_hal_sdmmc_read_blocks(in, 1000, 1, 10000));
        EXPECT_EQ(0, std::memcmp(in, out, 512));
        bool seen = false;
        for (const auto& c : dolv::sim::sdmmc()->take_commands()) {
            // CMD17 reads and CMD24 writes a single block. Other commands are skipped because
            // their arguments are not block addresses, and seen keeps the loop from passing when
            // neither command was recorded.
            if (c.index == 17 || c.index == 24) {
                EXPECT_EQ(c.arg, p.block_1000_argument) << int(c.index);
                seen = true;
            }
        }
        EXPECT_TRUE(seen);
        uint8_t raw[512];
        // The block is fetched from the model's storage, past the driver. If the driver used the
        // same wrong address for writing and reading, the read-back above would still match, but
        // this check would not.
        dolv::sim::sdmmc()->read_block(1000, raw);
        EXPECT_EQ(0, std::memcmp(raw, out, 512));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (const char* line : p.lines) {
        if (line) {
            EXPECT_TRUE(has(r.output, line)) << line << "\n" << r.output;
        }
    }
    EXPECT_TRUE(has(r.output, "Init OK")) << r.output;
    EXPECT_FALSE(has(r.output, "SD card init failed")) << r.output;
}

// The driver tries MMC first, so both SD rows expect its failure line before the SD sequence. The
// row names become part of the test names and must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Bring,
    ::testing::Values(
        BringUp{"Emmc", kind(CardKind::EmmcHigh), TovuHalSdTypeMMCHighCapacity, 1000, {"Found high capacity MMC", nullptr, nullptr}},
        BringUp{"EmmcLow", kind(CardKind::EmmcLow), TovuHalSdTypeMMCLowCapacity, 512000, {"Found low capacity MMC", nullptr, nullptr}},
        BringUp{"SdHighCapacity", kind(CardKind::SdHigh), TovuHalSdTypeHCXC, 1000,
                {"MMC init failed, trying SD card", "Response to CMD8, assume SD card v2.x", nullptr}},
        BringUp{"SdStandardCapacity", kind(CardKind::SdStandard, 64ull << 20, true), TovuHalSdTypeSC, 512000,
                {"MMC init failed, trying SD card", "No response to CMD8, assume SD card v1.x", nullptr}}),
    [](const ::testing::TestParamInfo<BringUp>& i) { return std::string(i.param.name); });

TEST(Sdmmc, NoDeviceFailsBothSequences) {
    CoreResult r = on_card(nullptr, [] {
        EXPECT_FALSE(tovu_hal_sdmmc_init_card());
        EXPECT_FALSE(tovu_hal_sd_alive());
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Each sequence must report its own failure. The 0x00000004 of the SD sequence is the same
    // code that the injected command time-out produces in the fault table.
    EXPECT_TRUE(has(r.output, "sdmmc_mmc_power_on failed with error 0x10000000")) << r.output;
    EXPECT_TRUE(has(r.output, "MMC init failed, trying SD card")) << r.output;
    EXPECT_TRUE(has(r.output, "sdmmc_power_on failed with error 0x00000004")) << r.output;
    EXPECT_TRUE(has(r.output, "SD card init failed")) << r.output;
}

TEST(Sdmmc, OddBuffersGoThroughTheBounceBufferAndRangesAreChecked) {
    CardConfig c = kind(CardKind::SdHigh);
    CoreResult r = on_card(&c, [] {
        ASSERT_TRUE(tovu_hal_sdmmc_init_card());
        // 512 words are 2048 bytes, exactly four blocks. The multiplier gives the words differing
        // values, so swapped or repeated blocks would show in the comparison.
        static uint32_t data[512];
        for (uint32_t i = 0; i < 512; ++i) data[i] = i * 2654435761u;
        ASSERT_TRUE(tovu_hal_sdmmc_write_blocks(data, 50, 4, 10000));
        static uint32_t aligned[512];
        static uint8_t odd_store[2048 + 8];
        // The start moves by one byte to break the alignment; the 8 spare bytes keep the 2048
        // bytes from offset 1 inside the array.
        uint8_t* odd = odd_store + 1;
        dolv::sim::sdmmc()->take_commands();
        ASSERT_TRUE(tovu_hal_sdmmc_read_blocks(aligned, 50, 4, 10000));
        unsigned multi = 0;
        // CMD18 is the multiple-block read. Each comparison adds 0 or 1, so the sum is the number
        // of such commands.
        for (const auto& cmd : dolv::sim::sdmmc()->take_commands()) multi += cmd.index == 18;
        EXPECT_EQ(multi, 1u); // one multiple-block command for an aligned buffer
        ASSERT_TRUE(tovu_hal_sdmmc_read_blocks(odd, 50, 4, 10000));
        unsigned singles = 0;
        for (const auto& cmd : dolv::sim::sdmmc()->take_commands()) singles += cmd.index == 17;
        EXPECT_EQ(singles, 4u); // one command per block through the bounce buffer
        EXPECT_EQ(0, std::memcmp(aligned, data, 2048));
        EXPECT_EQ(0, std::memcmp(odd, data, 2048));
        // An odd source buffer is written block by block too
        std::memcpy(odd, data, 2048);
        // Blocks 60 to 63 have not been written before, so the data stored at 50 to 53 cannot
        // stand in for a lost write.
        ASSERT_TRUE(tovu_hal_sdmmc_write_blocks(odd, 60, 4, 10000));
        ASSERT_TRUE(tovu_hal_sdmmc_read_blocks(aligned, 60, 4, 10000));
        EXPECT_EQ(0, std::memcmp(aligned, data, 2048));

        TovuHalSdInfo info;
        tovu_hal_sdmmc_get_card_info(&info);
        dolv::sim::sdmmc()->take_commands();
        // With 131,072 blocks the valid numbers end at 131,071. Start 131,072 with length 0 is
        // accepted, 131,071 with length 1 just fits, 131,071 with length 2 runs one past the end,
        // and 131,072 with length 1 starts outside.
        EXPECT_TRUE(tovu_hal_sdmmc_read_blocks(aligned, info.logical_block_count, 0, 10000));
        EXPECT_TRUE(dolv::sim::sdmmc()->take_commands().empty()); // 0 blocks: the card is not touched
        EXPECT_TRUE(tovu_hal_sdmmc_read_blocks(aligned, info.logical_block_count - 1, 1, 10000));
        EXPECT_FALSE(tovu_hal_sdmmc_read_blocks(aligned, info.logical_block_count - 1, 2, 10000));
        EXPECT_FALSE(tovu_hal_sdmmc_write_blocks(aligned, info.logical_block_count, 1, 10000));
        EXPECT_TRUE(tovu_hal_sd_alive()); // refused before the card was asked
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Address out of range")) << r.output;
}

// One injected fault: the direction of the transfer, the log line it must cause and the time limit
// given to the call.
struct FaultCase {
    const char* name;
    CardFault fault;
    bool write;
    const char* line;
    uint32_t timeout_ms = 1000; // longer than the data timeout (5,000,000 clocks: 125 ms at 40 MHz)
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, AreReportedAndLeaveTheCardNotAlive) {
    const FaultCase f = GetParam();
    CardConfig c = kind(CardKind::EmmcHigh);
    CoreResult r = on_card(&c, [f] {
        ASSERT_TRUE(tovu_hal_sdmmc_init_card());
        static uint32_t buf[512];
        // The fault is armed only after the bring-up has succeeded, so it hits the transfer below
        // and not the initialisation.
        dolv::sim::sdmmc()->inject(f.fault);
        bool ok = f.write ? tovu_hal_sdmmc_write_blocks(buf, 10, 4, f.timeout_ms)
                          : tovu_hal_sdmmc_read_blocks(buf, 10, 4, f.timeout_ms);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(tovu_hal_sd_alive());
        // The other faults here are used up by the failed transfer, so a new bring-up must restore
        // the card. A removed card stays out, and its bring-up must fail.
        if (f.fault != CardFault::RemovedMidTransfer) {
            // Brought up again, the card works
            ASSERT_TRUE(tovu_hal_sdmmc_init_card());
            EXPECT_TRUE(tovu_hal_sdmmc_read_blocks(buf, 10, 4, 1000));
        } else {
            EXPECT_FALSE(tovu_hal_sdmmc_init_card());
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, f.line)) << r.output;
}

// The transfer is 4 blocks from block 10, hence 0x0000000a in the lines. Error codes combine as
// bits: 0x8 for the data time-out and 0x4 for the unanswered command give 0xc. CallTimeout passes
// 50 ms, below the controller's 125 ms.
INSTANTIATE_TEST_SUITE_P(
    Injected, Faults,
    ::testing::Values(
        FaultCase{"ReadCrc", CardFault::DataCrc, false, "DMA operation error 0x00000002 for 4 blocks at 0x0000000a"},
        FaultCase{"WriteCrc", CardFault::DataCrc, true, "DMA operation error 0x00000002 for 4 blocks at 0x0000000a"},
        FaultCase{"DataTimeout", CardFault::DataTimeout, false, "DMA operation error 0x00000008 for 4 blocks at 0x0000000a"},
        FaultCase{"CommandTimeout", CardFault::CommandTimeout, false,
                  "SDMMC_CmdReadMultiBlock failed with error 0x00000004"},
        // The call's own limit ends the wait before the controller gives up: the transfer is
        // stopped, and the card comes up again
        FaultCase{"CallTimeout", CardFault::DataTimeout, false, "DMA operation timeout for 4 blocks at 0x0000000a", 50},
        // data timeout, and no answer to the stop command
        FaultCase{"Removed", CardFault::RemovedMidTransfer, false, "DMA operation error 0x0000000c"}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST(Sdmmc, TheWriteProtectTabDoesNotStopWrites) {
    // A card ignores its own tab (only a host pin reads it, and the board has none)
    CardConfig c = kind(CardKind::SdHigh);
    CoreResult r = on_card(&c, [] {
        ASSERT_TRUE(tovu_hal_sdmmc_init_card());
        dolv::sim::sdmmc()->set_write_protected(true);
        static uint32_t buf[128];
        for (uint32_t i = 0; i < 128; ++i) buf[i] = 0x5A5A0000u + i;
        EXPECT_TRUE(tovu_hal_sdmmc_write_blocks(buf, 10, 1, 1000));
        uint8_t raw[512];
        // Success of the call alone would not show that the data was stored, so the model's
        // storage is compared directly.
        dolv::sim::sdmmc()->read_block(10, raw);
        EXPECT_EQ(0, std::memcmp(raw, buf, 512));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Every 32-bit time limit of a transfer holds: past 26,843 ms the microseconds of the cycle
// counter's timer no longer fit, past 4,294,967 ms the milliseconds times 1000 wrap.
TEST(Sdmmc, EveryTimeLimitOfATransferHolds) {
    CardConfig c = kind(CardKind::SdHigh);
    // Programming takes 5 ms a block so that a limit which wrapped would be noticed: 4,294,968 ms
    // * 1000 wraps at 32 bits to 704 us, which would run out during the first block.
    c.program_us = 5000;
    CoreResult r = on_card(&c, [] {
        ASSERT_TRUE(tovu_hal_sdmmc_init_card());
        static uint32_t buf[512];
        for (uint32_t timeout : {1000u, 30000u, 4294968u, 0xFFFFFFFFu}) {
            EXPECT_TRUE(tovu_hal_sdmmc_write_blocks(buf, 10, 4, timeout)) << timeout;
            EXPECT_TRUE(tovu_hal_sdmmc_read_blocks(buf, 10, 4, timeout)) << timeout;
        }
        // The limit still ends a wait: nothing is raised, 0xFFFFFFFE after it
        uint64_t start = dolv::cpu::now_ns();
        EXPECT_EQ(tovu_hal_sdmmc_event_wait(1, 1100), 0xFFFFFFFEu);
        // The lower bound catches a wait that ends early, the upper one allows 10 ms of overrun.
        // Both use the simulated clock, so the host's speed does not matter.
        EXPECT_GE(dolv::cpu::now_ns() - start, 1100'000'000u);
        EXPECT_LE(dolv::cpu::now_ns() - start, 1110'000'000u);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A card that stops answering while it programs, or reports an error after programming, fails
// the write; so does a sync afterwards, and the card is given up.
struct ProgrammingCase {
    const char* name;
    uint32_t blocks;
    bool removed; // else: an error status after programming
    const char* line;
};

class Programming : public ::testing::TestWithParam<ProgrammingCase> {};

// Old contents are stored first, then a write of new contents is made to fail, and the storage
// must still hold the old ones.
TEST_P(Programming, FailsTheWriteAndLeavesTheBlocksAsTheyWere) {
    const ProgrammingCase p = GetParam();
    CardConfig c = kind(CardKind::SdHigh);
    c.program_us = 20000;
    CoreResult r = on_card(&c, [p] {
        ASSERT_TRUE(tovu_hal_sdmmc_init_card());
        static uint32_t old_data[512], new_data[512];
        for (uint32_t i = 0; i < 512; ++i) {
            old_data[i] = 0x11110000u + i;
            new_data[i] = 0x22220000u + i;
        }
        ASSERT_TRUE(tovu_hal_sdmmc_write_blocks(old_data, 10, 4, 10000));
        // The sync makes sure the old data has been programmed before the fault is armed;
        // otherwise the fault could strike that write instead of the new one.
        ASSERT_TRUE(tovu_hal_sdmmc_sync(10000));
        if (p.removed) {
            dolv::sim::sdmmc()->remove_while_programming(5000);
        } else {
            dolv::sim::sdmmc()->inject(CardFault::WriteError);
        }
        EXPECT_FALSE(tovu_hal_sdmmc_write_blocks(new_data, 10, p.blocks, 10000));
        EXPECT_FALSE(tovu_hal_sd_alive());
        // The failed write has already marked the card as not alive, so the sync must fail too
        // instead of reporting the data as stored.
        EXPECT_FALSE(tovu_hal_sdmmc_sync(10000));
        uint8_t raw[2048];
        // All four blocks are compared even when only one was written, so damage to the neighbours
        // would show. The model's storage stays readable after the card is removed.
        for (uint32_t b = 0; b < 4; ++b) dolv::sim::sdmmc()->read_block(10 + b, raw + 512 * b);
        EXPECT_EQ(0, std::memcmp(raw, old_data, 2048)); // nothing was programmed
        if (!p.removed) {
            // The card itself still works: brought up again, it takes the write
            ASSERT_TRUE(tovu_hal_sdmmc_init_card());
            EXPECT_TRUE(tovu_hal_sdmmc_write_blocks(new_data, 10, p.blocks, 10000));
            EXPECT_TRUE(tovu_hal_sdmmc_sync(10000));
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, p.line)) << r.output;
}

// With one block the data transfer itself completes, and the failure appears in the wait for the
// card's transfer state. With four, the card is busy between blocks, so the failure ends the DMA
// operation itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, Programming,
    ::testing::Values(
        ProgrammingCase{"RemovedSingle", 1, true, "sdmmc_wait_for_transfer_state failed after DMA for 1 blocks at 0x0000000a"},
        ProgrammingCase{"RemovedMultiple", 4, true, "DMA operation error 0x0000000c for 4 blocks at 0x0000000a"},
        ProgrammingCase{"ErrorSingle", 1, false, "sdmmc_wait_for_transfer_state failed after DMA for 1 blocks at 0x0000000a"},
        ProgrammingCase{"ErrorMultiple", 4, false, "DMA operation error 0x00010000 for 4 blocks at 0x0000000a"}),
    [](const ::testing::TestParamInfo<ProgrammingCase>& i) { return std::string(i.param.name); });

TEST(Sdmmc, TheDataTimerCoversTheBusyOfAWrite) {
    // 5,000,000 clocks at the SD card's 20 MHz: 250 ms of programming per block at most
    for (uint32_t program_us : {200000u, 300000u}) {
        CardConfig c = kind(CardKind::SdHigh);
        c.program_us = program_us;
        CoreResult r = on_card(&c, [program_us] {
            ASSERT_TRUE(tovu_hal_sdmmc_init_card());
            static uint32_t buf[128];
            EXPECT_EQ(tovu_hal_sdmmc_write_blocks(buf, 10, 1, 10000), program_us < 250000u);
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
        if (program_us > 250000u) {
            EXPECT_TRUE(has(r.output, "DMA operation error 0x0000000c for 1 blocks at 0x0000000a")) << r.output;
        }
    }
}

TEST(Sdmmc, AStopCommandOutsideATransferGetsNoAnswer) {
    CardConfig c = kind(CardKind::SdHigh);
    CoreResult r = on_card(&c, [] {
        ASSERT_TRUE(tovu_hal_sdmmc_init_card());
        static uint32_t buf[128];
        // A single-block read ends without a stop command and leaves the card in state Transfer,
        // which is the state this test needs.
        ASSERT_TRUE(tovu_hal_sdmmc_read_blocks(buf, 10, 1, 1000));
        // In state Transfer the card stays silent, and its next status says why
        EXPECT_EQ(SDMMC_CmdStopTransfer(SDMMC1), SDMMC_ERROR_CMD_RSP_TIMEOUT);
        // The flags of the unanswered command are cleared so that they are not taken for the
        // result of the status command that follows.
        SDMMC1->ICR = SDMMC_STATIC_FLAGS;
        // The upper half of the argument is the card's relative address. The illegal-command bit
        // is reported once and cleared by that report, so the second request returns no error.
        EXPECT_EQ(SDMMC_CmdSendStatus(SDMMC1, 0x59B4u << 16), SDMMC_ERROR_ILLEGAL_CMD);
        EXPECT_EQ(SDMMC_CmdSendStatus(SDMMC1, 0x59B4u << 16), SDMMC_ERROR_NONE);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(Sdmmc, ASlowWriteIsWaitedForWithTheCallsTimeout) {
    CardConfig c = kind(CardKind::SdHigh);
    c.program_us = 15000; // 15 ms per block: longer than 10 ms, well inside 10 s
    CoreResult r = on_card(&c, [] {
        ASSERT_TRUE(tovu_hal_sdmmc_init_card());
        static uint32_t buf[128];
        // The read follows at once: if the write returned while the card was still programming,
        // the read would meet a busy card.
        EXPECT_TRUE(tovu_hal_sdmmc_write_blocks(buf, 10, 1, 10000));
        // The next command finds the card back in Transfer
        EXPECT_TRUE(tovu_hal_sdmmc_read_blocks(buf, 10, 1, 10000));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r.output, "sdmmc_wait_for_transfer_state failed")) << r.output;
}

TEST(Sdmmc, TheSdCardRunsWithinItsDefaultSpeed) {
    CardConfig c = kind(CardKind::SdHigh);
    CoreResult r = on_card(&c, [] {
        ASSERT_TRUE(tovu_hal_sdmmc_init_card());
        // The upper bound is the SD default-speed limit of 25 MHz; the lower one makes sure the
        // clock was raised from the slow rate used for identification. The WIDBUS value 1 selects
        // the 4-bit bus.
        EXPECT_LE(dolv::sim::sdmmc()->card_clock_hz(), 25000000u);
        EXPECT_GE(dolv::sim::sdmmc()->card_clock_hz(), 20000000u);
        EXPECT_EQ(SDMMC1->CLKCR & SDMMC_CLKCR_WIDBUS, 1u << SDMMC_CLKCR_WIDBUS_Pos);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

} // namespace
