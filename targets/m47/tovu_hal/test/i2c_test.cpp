// The I2C bus on the I2C1 model: chunked transfers, refusals, a stuck bus, the handle life cycle
// and two threads sharing the bus.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/i2c.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_i2c.h"
#include "tovu_hal_spi.h"

#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;
namespace cpu = dolv::cpu;

namespace {

// Drives the bus functions as firmware against a simulated I2C1 with a small register device on
// it, then checks the model's event log, the bytes the device took and the simulated time spent.
// The board set-up creates the device and turns on recording before the firmware starts; the
// firmware then calls start_bus, acquires the handle, transfers and releases. The globals memory
// and handle are shared by the tests, because their firmware lambdas capture nothing. Stuck buses
// and refusals are switched on in the model or the device, some through events timed to land in
// the middle of a transfer.
constexpr uint8_t kMemory7 = 0x50; // a register-pointer device of the test
// The bus functions take the address shifted left by one, 0xA0 here, while the model's
// attach_device takes the 7-bit form.
constexpr uint8_t kMemory = kMemory7 << 1;
// An address that no device acknowledges, used for the refused address case.
constexpr uint8_t kNobody = 0x33 << 1;

// The first byte of a write sets the register pointer and is not stored; the bytes after it arrive
// here one register at a time.
class Memory final : public sim::I2cRegisterDevice {
public:
    // Indexed by an 8-bit register number, so 256 entries cover every possible index.
    uint8_t mem[256] = {};
    // Keeps the stored bytes in order of arrival. A write longer than 256 bytes wraps around and
    // overwrites mem, so only this list can show all of it.
    std::vector<uint8_t> written;
    // An int, so that -1 equals no 8-bit register number and means that nothing is refused.
    int refused = -1; // a register whose writes are not acknowledged

protected:
    uint8_t read_register(uint8_t reg) override { return mem[reg]; }
    bool write_register(uint8_t reg, uint8_t value) override {
        // A refused byte changes neither mem nor the list of written bytes.
        if (reg == refused) {
            return false;
        }
        mem[reg] = value;
        written.push_back(value);
        return true;
    }
};

// Set by the board set-up of each run, so it is valid only inside firmware started on such a
// board.
Memory* memory;

FirmwareOptions bus_board() {
    return board_test::board_with_chips({}, [] {
        memory = new Memory();
        sim::i2c1()->attach_device(kMemory7, memory);
        // Without this the model keeps no events, and count and chunks would find nothing.
        sim::i2c1()->record_events(true);
    });
}

// The board as the full initialisation leaves the buses: core at 160 MHz, bus lock created.
void start_bus() {
    board_test::init_early();
    tovu_hal_clock_init();
    // Has to come before the first acquire, which takes the lock made here.
    tovu_hal_i2c_init_early();
}

sim::I2c& model() {
    return *sim::i2c1();
}

// Counts over the whole log since recording began, not since the last call, so a test with several
// transfers sees their sum.
unsigned count(sim::I2cEvent::Kind kind) {
    unsigned n = 0;
    for (const sim::I2cEvent& e : model().events()) {
        n += e.kind == kind;
    }
    return n;
}

// The value of a chunk event is its length in bytes, so the list shows how one transfer was split.
std::vector<unsigned> chunks() {
    std::vector<unsigned> out;
    for (const sim::I2cEvent& e : model().events()) {
        if (e.kind == sim::I2cEvent::Kind::Chunk) {
            out.push_back(e.value);
        }
    }
    return out;
}

TovuHalI2cBusHandle* const handle = &tovu_hal_i2c_handle_1;

} // namespace

TEST(I2c, LongWriteGoesOutInChunksOf255WithOneStartAndOneStop) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            std::vector<uint8_t> data(600);
            for (size_t i = 0; i < data.size(); ++i) {
                // The pattern repeats every 256 bytes, not every 255, so a chunk sent twice or out
                // of order shows up as wrong data. Byte 0 is 3 and byte 255 is 252.
                data[i] = uint8_t(i * 7 + 3);
            }
            tovu_hal_i2c_acquire(handle);
            EXPECT_TRUE(tovu_hal_i2c_tx(handle, kMemory, data.data(), data.size(), 100));
            tovu_hal_i2c_release(handle);

            EXPECT_EQ(count(sim::I2cEvent::Kind::Start), 1u);
            EXPECT_EQ(count(sim::I2cEvent::Kind::Stop), 1u);
            // The length field of the peripheral has 8 bits, so 600 bytes go as 255 + 255 + 90.
            // The single start and stop above show that the chunks are joined without giving up
            // the bus.
            EXPECT_EQ(chunks(), (std::vector<unsigned>{255, 255, 90}));
            // The first byte set the device's pointer; the other 599 reached its registers.
            EXPECT_EQ(memory->written, std::vector<uint8_t>(data.begin() + 1, data.end()));
        },
        bus_board());
    EXPECT_CORE_PASSED(r);
}

TEST(I2c, RegisterHelpersWriteAndReadBack) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            tovu_hal_i2c_acquire(handle);
            EXPECT_TRUE(tovu_hal_i2c_write_reg_16(handle, kMemory, 0x10, 0xA1B2, 50));
            EXPECT_EQ(memory->mem[0x10], 0xA1) << "high byte first";
            EXPECT_EQ(memory->mem[0x11], 0xB2);
            EXPECT_TRUE(tovu_hal_i2c_write_reg_8(handle, kMemory, 0x12, 0xC3, 50));
            uint8_t one = 0;
            EXPECT_TRUE(tovu_hal_i2c_read_reg_8(handle, kMemory, 0x11, &one, 50));
            EXPECT_EQ(one, 0xB2);
            uint8_t three[3] = {};
            // Spans both earlier writes, registers 0x10 to 0x12, so it also shows that the
            // device's pointer moves on by itself.
            EXPECT_TRUE(tovu_hal_i2c_read_mem(handle, kMemory, 0x10, three, 3, 50));
            EXPECT_EQ(three[0], 0xA1);
            EXPECT_EQ(three[2], 0xC3);
            tovu_hal_i2c_release(handle);

            // A read of three bytes: the controller acknowledges all but the last.
            std::vector<bool> acks;
            for (const sim::I2cEvent& e : model().events()) {
                if (e.kind == sim::I2cEvent::Kind::Byte && e.read) {
                    acks.push_back(e.ack);
                }
            }
            // One byte from the single register read and three from the block read. The lone byte
            // is also the last of its transfer, so it is not acknowledged: false, then true, true,
            // false.
            ASSERT_EQ(acks.size(), 4u);
            EXPECT_EQ(acks, (std::vector<bool>{false, true, true, false}));
        },
        bus_board());
    EXPECT_CORE_PASSED(r);
}

// A device that refuses its address or a data byte: false well within the timeout, the stop
// flag cleared and the bus free, so the next transfer works.
TEST(I2c, RefusalReturnsFalseAndLeavesTheBusIdle) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            tovu_hal_i2c_acquire(handle);
            const uint8_t bytes[4] = {1, 2, 3, 4};
            for (int variant = 0; variant < 3; ++variant) {
                SCOPED_TRACE(variant == 0   ? "address refused"
                             : variant == 1 ? "data refused"
                                            : "the last byte refused");
                memory->set_nack_data(variant == 1);
                // The first byte, 1, is the pointer, so refusing register 3 hits the value 4, the
                // last byte. Nothing follows it that could fail, so the refusal must be noticed
                // after all data is sent.
                memory->refused = variant == 2 ? 3 : -1; // bytes 2, 3, 4 go to 1, 2, 3
                uint64_t t0 = cpu::now_ns();
                EXPECT_FALSE(tovu_hal_i2c_tx(handle, variant == 0 ? kNobody : kMemory, bytes,
                                             sizeof(bytes), 50));
                // The address and four bytes are 45 clocks, about 113 microseconds at 400 kHz, so
                // 1 ms leaves room for a full transfer but not for the 50 ms timeout.
                EXPECT_LT(cpu::now_ns() - t0, 1'000'000u) << "ends at the refusal";
                // Read while the handle is still held, since the release shuts the peripheral down
                // and would hide flags left behind.
                EXPECT_EQ(I2C1->ISR & (I2C_ISR_BUSY | I2C_ISR_STOPF | I2C_ISR_NACKF), 0u);
                memory->set_nack_data(false);
                memory->refused = -1;
                // Runs under the same acquire, so the transfer itself must have cleaned up after
                // the refusal, with no reconfiguration to help it.
                EXPECT_TRUE(tovu_hal_i2c_tx(handle, kMemory, bytes, sizeof(bytes), 50));
            }
            tovu_hal_i2c_release(handle);
        },
        bus_board());
    EXPECT_CORE_PASSED(r);
}

TEST(I2c, StuckBusTimesOut) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            const uint8_t bytes[2] = {0, 9};
            tovu_hal_i2c_acquire(handle);
            // The bus is held before the transfer begins, so the wait for a free bus is what runs
            // out.
            model().set_stuck(true);
            uint64_t t0 = cpu::now_ns();
            EXPECT_FALSE(tovu_hal_i2c_tx(handle, kMemory, bytes, sizeof(bytes), 20));
            uint64_t waited = cpu::now_ns() - t0;
            EXPECT_GE(waited, 20'000'000u);
            // At least the 20 ms asked for and less than 1 ms more: the timeout covers the whole
            // transfer and is not started again by a later step.
            EXPECT_LT(waited, 21'000'000u);
            model().set_stuck(false);
            tovu_hal_i2c_release(handle);

            // Stuck in the middle of a transfer (SDA held after the start): the same.
            tovu_hal_i2c_acquire(handle);
            std::vector<uint8_t> long_write(100, 0x5A);
            // At about 400 kHz, 50 microseconds are some 20 clocks, past the address and the first
            // byte, while the whole write needs over 2 ms. The bus therefore sticks with the
            // transfer under way.
            cpu::after_ns(50'000, [] { model().set_stuck(true); });
            t0 = cpu::now_ns();
            EXPECT_FALSE(tovu_hal_i2c_tx(handle, kMemory, long_write.data(), long_write.size(), 20));
            EXPECT_GE(cpu::now_ns() - t0, 20'000'000u);
            model().set_stuck(false);
            tovu_hal_i2c_release(handle);

            // The next user of the bus starts from a freshly configured peripheral.
            tovu_hal_i2c_acquire(handle);
            EXPECT_TRUE(tovu_hal_i2c_tx(handle, kMemory, bytes, sizeof(bytes), 20));
            tovu_hal_i2c_release(handle);
        },
        bus_board());
    EXPECT_CORE_PASSED(r);
}

// A timeout is counted whole for every 32-bit number of milliseconds (no limit at 26.8 s, no
// wrap above 4,294,967 ms): a bus stuck for 100 ms and then let go ends in a transfer.
TEST(I2c, EveryTimeoutIsCountedWhole) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            const uint8_t bytes[2] = {0, 9};
            tovu_hal_i2c_acquire(handle);
            // Each value overflows a 32-bit count of something. 26,845 ms at 160 MHz is
            // 4,295,200,000 cycles, which would wrap to about 1.5 ms; 4,294,968 ms is
            // 4,294,968,000 microseconds, which would wrap to 704. Both would end long before the
            // bus is let go at 100 ms.
            for (uint32_t timeout : {26'845u, 4'294'968u, 0xFFFFFFFFu}) {
                SCOPED_TRACE(timeout);
                model().set_stuck(true);
                cpu::after_ns(100'000'000, [] { model().set_stuck(false); });
                uint64_t t0 = cpu::now_ns();
                EXPECT_TRUE(tovu_hal_i2c_tx(handle, kMemory, bytes, sizeof(bytes), timeout));
                EXPECT_GE(cpu::now_ns() - t0, 100'000'000u);
            }
            tovu_hal_i2c_release(handle);
        },
        bus_board());
    EXPECT_CORE_PASSED(r);
}

// The bus model keeps only its latest events: an hour of a register write every 2 s (9,000
// events, twice what it keeps) leaves the log at its bound, the newest last.
TEST(I2c, BusLogStaysBoundedOverAnHour) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            tovu_hal_i2c_acquire(handle);
            uint64_t t0 = cpu::now_ns();
            unsigned writes = 0;
            // The 64-bit constants are needed: an hour is 3.6 million million nanoseconds. The
            // hour passes in simulated time.
            while (cpu::now_ns() - t0 < 3600ull * 1'000'000'000ull) {
                ASSERT_TRUE(tovu_hal_i2c_write_reg_8(handle, kMemory, 0x20, uint8_t(writes), 10));
                ++writes;
                tovu_delay_ms(2000);
            }
            tovu_hal_i2c_release(handle);
            const auto& log = model().events();
            EXPECT_EQ(log.size(), sim::I2c::kI2cEventLog);
            // Kept and dropped events together must account for every write. The number of writes
            // is counted in the loop because the transfers themselves add to the 2 s steps.
            EXPECT_EQ(log.size() + model().events_dropped(), 5ull * writes)
                << "start, chunk, two bytes and the stop of each write";
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ(log.back().kind, sim::I2cEvent::Kind::Stop);
            // The stop is the newest entry, so the data byte is the one before it. The value is
            // cut to 8 bits as it was when written: after 1,800 writes the last byte would be 1799
            // modulo 256, which is 7.
            EXPECT_EQ(log[log.size() - 2].value, uint8_t(writes - 1)) << "the last byte written";
        },
        bus_board());
    EXPECT_CORE_PASSED(r);
}

TEST(I2c, AcquireConfiguresAndReleaseUnpowers) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            tovu_hal_i2c_acquire(handle);
            EXPECT_EQ(tovu_hal_i2c_bus_1.current_handle, handle);
            // Bit 21 is the clock enable of I2C1; the release must clear it again.
            EXPECT_TRUE(RCC->APB1ENR1 & (1u << 21));
            EXPECT_EQ(I2C1->TIMINGR, 0x10F02A89u);
            // Of the masked bits only the enable may be set: analog filter on, digital filter off,
            // clock stretching allowed, general call ignored.
            EXPECT_EQ(I2C1->CR1 & (I2C_CR1_PE | I2C_CR1_ANFOFF | I2C_CR1_DNF | I2C_CR1_NOSTRETCH |
                                   I2C_CR1_GCEN),
                      I2C_CR1_PE);
            // With automatic end the peripheral sends the stop itself after the last byte.
            EXPECT_TRUE(I2C1->CR2 & I2C_CR2_AUTOEND);
            for (unsigned n : {8u, 9u}) {
                sim::PinConfig p = sim::pin_config(sim::pin('B', n));
                // Mode 2 is alternate function. The pins must be open drain because both sides of
                // the bus pull the lines low and neither may drive them high.
                EXPECT_EQ(p.mode, 2u);
                EXPECT_EQ(p.alternate, 4u);
                EXPECT_TRUE(p.open_drain);
            }
            // About 400 kHz from the 160 MHz APB1 clock.
            EXPECT_NEAR(1e12 / double(model().scl_period_ps()), 400e3, 20e3);
            tovu_hal_i2c_release(handle);
            EXPECT_EQ(tovu_hal_i2c_bus_1.current_handle, nullptr);
            EXPECT_FALSE(RCC->APB1ENR1 & (1u << 21));
            for (unsigned n : {8u, 9u}) {
                EXPECT_EQ(sim::pin_config(sim::pin('B', n)).mode, 3u) << "analog";
                // With the latch high, a later switch to an open-drain output lets the line go
                // instead of pulling it low.
                EXPECT_TRUE(GPIOB->ODR & (1u << n)) << "latch high";
            }
        },
        bus_board());
    EXPECT_CORE_PASSED(r);
}

namespace {
// Written by the second thread and read by the first, so the compiler must load it afresh at each
// check.
volatile bool second_has_bus;
int32_t second_user(void*) {
    tovu_hal_i2c_acquire(handle);
    // Set straight after the acquire, before the transfer, so it marks ownership of the lock and
    // not the end of the write.
    second_has_bus = true;
    const uint8_t b[2] = {0x20, 0x77};
    bool ok = tovu_hal_i2c_tx(handle, kMemory, b, 2, 50);
    tovu_hal_i2c_release(handle);
    // The result travels through the thread's return code, which the first thread reads after the
    // join.
    return ok ? 0 : 1;
}
} // namespace

TEST(I2c, SecondThreadWaitsForTheBusLock) {
    CoreResult r = run_firmware(
        [] {
            start_bus();
            tovu_hal_i2c_acquire(handle);
            TovuThread* t = tovu_thread_alloc_ex("Second", 2048, second_user, nullptr);
            // Set before the start, and above the test thread, so that the release further down
            // hands over at once.
            tovu_thread_set_priority(t, TovuThreadPriorityHigh);
            tovu_thread_start(t);
            // Gives the second thread time to reach the lock; without it the flag could be false
            // merely because the thread had not run yet.
            tovu_delay_ms(20);
            EXPECT_FALSE(second_has_bus) << "blocked on the lock while the bus is held";
            const uint8_t b[2] = {0x20, 0x11};
            EXPECT_TRUE(tovu_hal_i2c_tx(handle, kMemory, b, 2, 50));
            tovu_hal_i2c_release(handle); // the waiting thread (higher priority) runs at once
            EXPECT_TRUE(second_has_bus);
            EXPECT_TRUE(tovu_thread_join(t));
            EXPECT_EQ(tovu_thread_get_return_code(t), 0);
            // Both threads write register 0x20, one 0x11 and the other 0x77, so the value left
            // shows which came last.
            EXPECT_EQ(memory->mem[0x20], 0x77) << "the second write came after the first";
        },
        bus_board());
    EXPECT_CORE_PASSED(r);
}

// The bus log is the tests' own: a board that polls its bus for an hour keeps none, and a test
// that records sees what happened from then on.
TEST(I2c, TheBusLogIsKeptOnlyWhileATestRecords) {
    // The same board as bus_board but without recording, since this test switches it on and off
    // itself.
    FirmwareOptions quiet = board_test::board_with_chips({}, [] {
        memory = new Memory();
        sim::i2c1()->attach_device(kMemory7, memory);
    });
    CoreResult r = run_firmware(
        [] {
            start_bus();
            tovu_hal_i2c_acquire(handle);
            uint8_t v = 0;
            for (int second = 0; second < 3600; ++second) {
                ASSERT_TRUE(tovu_hal_i2c_read_reg_8(handle, kMemory, 0x20, &v, 50));
                tovu_delay_ms(1000);
            }
            EXPECT_TRUE(model().events().empty());
            model().record_events(true);
            ASSERT_TRUE(tovu_hal_i2c_read_reg_8(handle, kMemory, 0x20, &v, 50));
            // The hour of reads before left nothing in the log, so these two starts belong to the
            // single read above.
            EXPECT_EQ(count(sim::I2cEvent::Kind::Start), 2u) << "the write of the pointer, the read";
            model().record_events(false);
            // Turning recording off also empties the log, so the events have to be read before
            // that.
            EXPECT_TRUE(model().events().empty());
            tovu_hal_i2c_release(handle);
        },
        quiet);
    EXPECT_CORE_PASSED(r);
}

TEST(I2c, ContractViolationsHalt) {
    static const dolv::test::HaltCase cases[] = {
        {"timeout 0",
         [] {
             start_bus();
             tovu_hal_i2c_acquire(handle);
             const uint8_t b = 0;
             // The bus is free and the handle held, so the zero timeout alone causes the halt.
             tovu_hal_i2c_tx(handle, kMemory, &b, 1, 0);
         },
         "tovu_check failed"},
        {"transfer without the handle",
         [] {
             start_bus();
             uint8_t b = 0;
             // The bus is initialised and only the acquire is left out, so the check that fails is
             // the one on who holds the bus.
             tovu_hal_i2c_read_reg_8(handle, kMemory, 0, &b, 10);
         },
         "tovu_check failed"},
        {"release without acquire",
         [] {
             start_bus();
             // The bus has no current handle yet, so there is nothing this call could give back.
             tovu_hal_i2c_release(handle);
         },
         "tovu_check failed"},
        {"null handle",
         [] {
             start_bus();
             tovu_hal_i2c_write_reg_8(nullptr, kMemory, 0, 0, 10);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases, bus_board());
}
