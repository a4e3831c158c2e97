// The GPDMA1 model driven through the vendor-style channel set-up, against a small peripheral
// model that raises its request lines as a serial port would.

#include "dolv/chip.h"
#include "dolv/core_test.h"
#include "dolv/cpu.h"
#include "dolv/sim/dma_request.h"
#include "dolv/sim/gpdma.h"
#include "stm32u5xx.h"
#include "stm32u5xx_ll_dma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace dolv;
using dolv::test::run_on_core;

namespace {

// Drives the DMA model as firmware would, through register accesses and LL driver calls on the
// simulated core, and checks the bytes moved, the flags and the interrupts taken. A test calls
// setup first, because writes to the controller are lost until its clock is on; it then programs a
// channel, enables it and lets simulated time pass in within(). FakePort provides the request
// lines that pace the serial tests, and the handler installed by setup records each interrupt in
// irqs. The port can be created before the model because a request line is a level, which the
// channel reads when it is enabled.
constexpr unsigned kTxRequest = LL_GPDMA1_REQUEST_UART5_TX;
constexpr unsigned kRxRequest = LL_GPDMA1_REQUEST_UART5_RX;
constexpr uint64_t kByteNs = 1000;

// A transmitter that takes a byte at offset 0 and needs 1 us to send it (its request drops
// meanwhile), and a receiver that offers queued bytes at offset 4.
struct FakePort final : chip::Peripheral {
    // The transmitter starts out empty, so its request is high and an enabled channel begins
    // without waiting for an edge.
    FakePort() : Peripheral("fake port", UART5_BASE, 0x400) {
        sim::set_dma_request(kTxRequest, true);
    }
    std::string sent;
    // Runs parallel to sent: entry i is the simulated time at which byte i arrived.
    std::vector<uint64_t> sent_at;
    std::string rx;

    void write(uint32_t offset, unsigned, uint32_t value) override {
        if (offset == 0) {
            sent.push_back(char(value));
            sent_at.push_back(cpu::now_ns());
            // The low line stops the channel from scheduling another burst; the rise 1000 ns later
            // wakes it. With the model's 100 ns of bus time, single bytes arrive about 1100 ns
            // apart.
            sim::set_dma_request(kTxRequest, false);
            cpu::after_ns(kByteNs, [] { sim::set_dma_request(kTxRequest, true); });
        }
    }
    uint32_t read(uint32_t offset, unsigned) override {
        // An empty queue reads as 0, like the other offsets, and leaves the request line alone.
        if (offset != 4 || rx.empty()) {
            return 0;
        }
        uint8_t b = uint8_t(rx[0]);
        rx.erase(0, 1);
        // The line stays high while bytes are queued and drops with the last one, so the channel
        // does not read from an empty queue.
        sim::set_dma_request(kRxRequest, !rx.empty());
        return b;
    }
    void receive(const std::string& bytes) {
        // Queued before the request rises, so the data is there however soon the channel reads.
        rx += bytes;
        sim::set_dma_request(kRxRequest, true);
    }
};

chip::VectorHandler vectors[cpu::kExceptions];
// One entry for each interrupt taken by setup's handler, with the line number and the TC flag as
// found on entry.
std::vector<std::string> irqs;

// Prepares the core and the controller for one channel. Only that channel's vector is filled in
// and enabled.
void setup(unsigned channel) {
    sim::attach_gpdma();
    // Must come before any channel register is written, or the write has no effect.
    RCC->AHB1ENR |= RCC_AHB1ENR_GPDMA1EN;
    chip::register_vector_table(SRAM1_BASE, vectors, cpu::kExceptions);
    SCB->VTOR = SRAM1_BASE;
    int irq = sim::gpdma_channel_irq(channel);
    // The handler captures nothing, so it works out its channel from the active exception number.
    // IRQ 83 is 80 + 3, hence channel 11; IRQ 31 is 29 + 2, hence channel 2.
    vectors[cpu::kExcIrq0 + irq] = [] {
        unsigned line = __get_IPSR() - 16;
        unsigned ch = line >= 80 ? line - 80 + 8 : line - 29;
        // TC is read into the log before it is cleared below, so an entry for half-transfer alone
        // shows "tc 0".
        irqs.push_back("irq " + std::to_string(line) + " tc " +
                       std::to_string(LL_DMA_IsActiveFlag_TC(GPDMA1, ch)));
        // The line is a level: every flag the handler leaves set enters it again.
        LL_DMA_ClearFlag_TC(GPDMA1, ch);
        LL_DMA_ClearFlag_HT(GPDMA1, ch);
        LL_DMA_ClearFlag_DTE(GPDMA1, ch);
    };
    NVIC_EnableIRQ(IRQn_Type(irq));
}

// Runs the core until done() holds or ns of simulated time have passed. The condition is tested
// first, so one that already holds costs no time; a condition that is always false makes this a
// plain delay.
bool within(uint64_t ns, const std::function<bool()>& done) {
    uint64_t end = cpu::now_ns() + ns;
    while (!done()) {
        if (cpu::now_ns() > end) {
            return false;
        }
        cpu::point(); // costs core time, so the loop always ends
    }
    return true;
}

// The serial ports' channel set-up: single byte bursts, one side incrementing, the port's
// request, low priority with medium weight, memory on the second port, completion interrupt.
void serial_channel(unsigned ch, bool tx, const void* memory, uint32_t size) {
    LL_DMA_InitTypeDef init;
    // Fields that are not set below, such as data widths and burst lengths, keep the driver's
    // defaults.
    LL_DMA_StructInit(&init);
    uint32_t mem = uint32_t(uintptr_t(memory));
    init.Direction = tx ? LL_DMA_DIRECTION_MEMORY_TO_PERIPH : LL_DMA_DIRECTION_PERIPH_TO_MEMORY;
    // The port's receive register is at offset 4 and its transmit register at offset 0, which is
    // why only the source has an offset added.
    init.SrcAddress = tx ? mem : UART5_BASE + 4;
    init.DestAddress = tx ? UART5_BASE : mem;
    init.SrcIncMode = tx ? LL_DMA_SRC_INCREMENT : LL_DMA_SRC_FIXED;
    init.DestIncMode = tx ? LL_DMA_DEST_FIXED : LL_DMA_DEST_INCREMENT;
    init.Request = tx ? kTxRequest : kRxRequest;
    init.Priority = LL_DMA_LOW_PRIORITY_MID_WEIGHT;
    init.SrcAllocatedPort = tx ? LL_DMA_SRC_ALLOCATED_PORT1 : LL_DMA_SRC_ALLOCATED_PORT0;
    init.DestAllocatedPort = tx ? LL_DMA_DEST_ALLOCATED_PORT0 : LL_DMA_DEST_ALLOCATED_PORT1;
    init.BlkDataLength = size;
    // A fatal assertion leaves only this helper: the calling test goes on and has the failure
    // recorded.
    ASSERT_EQ(LL_DMA_Init(GPDMA1, ch, &init), uint32_t(SUCCESS));
    LL_DMA_EnableIT_TC(GPDMA1, ch);
}

} // namespace

// Follows one block of 10 bytes from enable to completion, looking at the registers half-way and
// at the end.
TEST(GpdmaModel, TransmitMovesOneBytePerRequestAndRaisesTheChannelInterruptAtTheEnd) {
    auto r = run_on_core([] {
        static FakePort* port = new FakePort();
        static const char message[] = "0123456789";
        setup(11);
        serial_channel(11, true, message, 10);
        DMA_Channel_TypeDef* ch = GPDMA1_Channel11;
        // Memory to peripheral has to select the destination's request, because it is the port
        // that sets the pace.
        EXPECT_EQ(ch->CTR2 & (DMA_CTR2_REQSEL | DMA_CTR2_DREQ), kTxRequest | DMA_CTR2_DREQ);
        EXPECT_TRUE(LL_DMA_IsActiveFlag_IDLE(GPDMA1, 11));
        LL_DMA_EnableChannel(GPDMA1, 11);
        EXPECT_FALSE(LL_DMA_IsActiveFlag_IDLE(GPDMA1, 11));

        ASSERT_TRUE(within(50 * kByteNs, [&] { return port->sent.size() >= 5; }));
        // Five of ten bytes are gone. The next one is about a microsecond away, so the count holds
        // still while it is checked, and 5 left is exactly the half-way point that sets HT.
        EXPECT_EQ(LL_DMA_GetBlkDataLength(GPDMA1, 11), 5u);
        EXPECT_TRUE(LL_DMA_IsActiveFlag_HT(GPDMA1, 11));
        EXPECT_TRUE(irqs.empty()) << "no interrupt before the block ends (HTIE is off)";
        ASSERT_TRUE(within(20 * kByteNs, [] { return !irqs.empty(); }));

        EXPECT_EQ(port->sent, "0123456789");
        // Starts at 1 because each gap is measured from the byte before.
        for (size_t i = 1; i < port->sent_at.size(); ++i) {
            EXPECT_GE(port->sent_at[i] - port->sent_at[i - 1], kByteNs) << "one byte per request";
        }
        // Channel 11 is the fourth of the second interrupt group: 80 + 3 = 83. One entry shows
        // that clearing the flags released the line.
        EXPECT_EQ(irqs, std::vector<std::string>{"irq 83 tc 1"});
        EXPECT_FALSE(LL_DMA_IsEnabledChannel(GPDMA1, 11)) << "the channel stops at the block end";
        EXPECT_TRUE(LL_DMA_IsActiveFlag_IDLE(GPDMA1, 11));
        // The source address has moved past the last byte, one step for each of the 10 read.
        EXPECT_EQ(LL_DMA_GetSrcAddress(GPDMA1, 11), uint32_t(uintptr_t(message)) + 10);
        // The handler cleared the flags, so no channel has an active interrupt left.
        EXPECT_EQ(GPDMA1->MISR, 0u);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(GpdmaModel, ABlockRequestMovesTheWholeBlockAtOnce) {
    auto r = run_on_core([] {
        static FakePort* port = new FakePort();
        static const char message[] = "0123456789";
        setup(9);
        serial_channel(9, true, message, 10);
        // Has to be set while the channel is still disabled, since CTR2 is locked once it runs.
        GPDMA1_Channel9->CTR2 = GPDMA1_Channel9->CTR2 | LL_DMA_HWREQUEST_BLK;
        LL_DMA_EnableChannel(GPDMA1, 9);
        ASSERT_TRUE(within(20 * kByteNs, [] { return !irqs.empty(); }));
        EXPECT_EQ(port->sent, "0123456789");
        // The port drops its request at the first byte, yet the rest follow without time passing:
        // the line is not asked again within the block.
        EXPECT_EQ(port->sent_at.front(), port->sent_at.back()) << "one request, one block";
    });
    EXPECT_CORE_PASSED(r);
}

// Offers six bytes to a block of four. The request line is still high when the block ends, so only
// the channel's own count can stop the transfer.
TEST(GpdmaModel, ReceiveFillsExactlyTheBlockAndLeavesTheRestInThePeripheral) {
    auto r = run_on_core([] {
        static FakePort* port = new FakePort();
        static char buffer[8];
        setup(10);
        serial_channel(10, false, buffer, 4);
        // Enabled before there is any data, so the channel waits and the rising request starts it.
        LL_DMA_EnableChannel(GPDMA1, 10);
        port->receive("abcdef");
        ASSERT_TRUE(within(10 * kByteNs, [] { return !irqs.empty(); }));
        EXPECT_EQ(std::string(buffer, 4), "abcd");
        // The buffer is static and starts as zeros, so a write past the block would show here.
        EXPECT_EQ(buffer[4], 0);
        EXPECT_EQ(port->rx, "ef");
        EXPECT_EQ(irqs, std::vector<std::string>{"irq 82 tc 1"});
    });
    EXPECT_CORE_PASSED(r);
}

TEST(GpdmaModel, MemoryToMemoryOnEveryInterruptLineGroup) {
    // The first and last channel of each interrupt group, which are the edges of the number
    // mapping. Channels 12 to 15 also use the second register bank, which channel 15 covers.
    for (unsigned channel : {0u, 7u, 8u, 15u}) {
        auto r = run_on_core([channel] {
            static uint32_t src[16], dst[16];
            for (unsigned i = 0; i < 16; ++i) {
                // Each word has its own value, so a lost, repeated or misplaced word makes the
                // comparison fail.
                src[i] = 0x01010101u * i;
            }
            setup(channel);
            LL_DMA_InitTypeDef init;
            LL_DMA_StructInit(&init);
            init.Direction = LL_DMA_DIRECTION_MEMORY_TO_MEMORY;
            init.SrcAddress = uint32_t(uintptr_t(src));
            init.DestAddress = uint32_t(uintptr_t(dst));
            init.SrcIncMode = LL_DMA_SRC_INCREMENT;
            init.DestIncMode = LL_DMA_DEST_INCREMENT;
            // Word reads and halfword writes make the FIFO split each word. A burst of 4 beats
            // reads 16 bytes and writes 8 halfwords, so the 64 bytes take 4 bursts.
            init.SrcDataWidth = LL_DMA_SRC_DATAWIDTH_WORD;
            init.DestDataWidth = LL_DMA_DEST_DATAWIDTH_HALFWORD;
            init.SrcBurstLength = 4;
            init.BlkDataLength = sizeof src;
            ASSERT_EQ(LL_DMA_Init(GPDMA1, channel, &init), uint32_t(SUCCESS));
            LL_DMA_EnableIT_TC(GPDMA1, channel);
            LL_DMA_EnableChannel(GPDMA1, channel);
            ASSERT_TRUE(within(100'000, [] { return !irqs.empty(); }));
            EXPECT_EQ(std::memcmp(src, dst, sizeof src), 0);
            // The expected numbers are written out here instead of being taken from
            // gpdma_channel_irq, so the mapping itself is checked: 0 gives 29, 7 gives 36, 8 gives
            // 80 and 15 gives 87.
            int line = channel < 8 ? 29 + int(channel) : 80 + int(channel) - 8;
            EXPECT_EQ(irqs, std::vector<std::string>{"irq " + std::to_string(line) + " tc 1"});
        });
        EXPECT_CORE_PASSED(r) << "channel " << channel;
    }
}

TEST(GpdmaModel, SuspendHoldsTheTransferResetStopsItAndDeInitRestoresTheChannel) {
    auto r = run_on_core([] {
        // Static, so the conditions below can use it without capturing it.
        static FakePort* port = new FakePort();
        static const char message[] = "abcdefghij";
        setup(3);
        serial_channel(3, true, message, 10);
        LL_DMA_EnableChannel(GPDMA1, 3);
        ASSERT_TRUE(within(10 * kByteNs, [] { return port->sent.size() >= 3; }));
        LL_DMA_SuspendChannel(GPDMA1, 3);
        EXPECT_TRUE(LL_DMA_IsActiveFlag_SUSP(GPDMA1, 3));
        EXPECT_TRUE(LL_DMA_IsActiveFlag_IDLE(GPDMA1, 3));
        size_t held = port->sent.size();
        // The condition never holds, so this just lets 5 microseconds pass, enough for several
        // bytes had the channel gone on.
        within(5 * kByteNs, [] { return false; });
        EXPECT_EQ(port->sent.size(), held) << "nothing moves while suspended";

        LL_DMA_ResumeChannel(GPDMA1, 3);
        // Resuming has to look at the request line again, because it rose while the channel was
        // suspended and will not rise a second time.
        ASSERT_TRUE(within(3 * kByteNs, [held] { return port->sent.size() > held; }));
        // A running channel ignores a reset, so it is suspended first.
        LL_DMA_SuspendChannel(GPDMA1, 3);
        LL_DMA_ResetChannel(GPDMA1, 3);
        EXPECT_FALSE(LL_DMA_IsEnabledChannel(GPDMA1, 3));
        EXPECT_FALSE(LL_DMA_IsSuspendedChannel(GPDMA1, 3));
        size_t stopped = port->sent.size();
        within(5 * kByteNs, [] { return false; });
        EXPECT_EQ(port->sent.size(), stopped);
        // What was sent is an unbroken start of the message: suspending and resuming neither lost
        // nor repeated a byte.
        EXPECT_EQ(port->sent, std::string(message, stopped));

        // Writing 0 to the enable bit does not stop a running channel.
        serial_channel(3, true, message, 10);
        LL_DMA_EnableChannel(GPDMA1, 3);
        GPDMA1_Channel3->CCR = GPDMA1_Channel3->CCR & ~DMA_CCR_EN;
        EXPECT_TRUE(LL_DMA_IsEnabledChannel(GPDMA1, 3));

        EXPECT_EQ(LL_DMA_DeInit(GPDMA1, 3), uint32_t(SUCCESS));
        DMA_Channel_TypeDef* ch = GPDMA1_Channel3;
        // The values are combined with OR, so a single bit left in one of these registers fails
        // the check.
        EXPECT_EQ(ch->CCR | ch->CTR1 | ch->CTR2 | ch->CBR1 | ch->CSAR | ch->CDAR | ch->CLLR, 0u);
        // Compared as a whole: idle must be set and no event flag may remain.
        EXPECT_EQ(ch->CSR, DMA_CSR_IDLEF);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(GpdmaModel, SettingAndTransferErrorsStopTheChannel) {
    auto r = run_on_core([] {
        setup(5);
        LL_DMA_InitTypeDef init;
        LL_DMA_StructInit(&init);
        init.Direction = LL_DMA_DIRECTION_MEMORY_TO_MEMORY;
        init.BlkDataLength = 0; // no data and no list
        LL_DMA_Init(GPDMA1, 5, &init);
        LL_DMA_EnableChannel(GPDMA1, 5);
        // The check runs inside the write that sets EN, so the flag can be read at once without
        // waiting.
        EXPECT_TRUE(LL_DMA_IsActiveFlag_USE(GPDMA1, 5));
        EXPECT_FALSE(LL_DMA_IsEnabledChannel(GPDMA1, 5));

        static uint8_t dst[4];
        init.SrcAddress = 0; // nothing answers there
        init.DestAddress = uint32_t(uintptr_t(dst));
        init.BlkDataLength = 4;
        LL_DMA_Init(GPDMA1, 5, &init);
        // The settings-error interrupt is not enabled, so only the failed read can raise the line
        // in this part.
        LL_DMA_EnableIT_DTE(GPDMA1, 5);
        LL_DMA_EnableChannel(GPDMA1, 5);
        ASSERT_TRUE(within(10'000, [] { return !irqs.empty(); })) << "the error interrupt";
        EXPECT_FALSE(LL_DMA_IsEnabledChannel(GPDMA1, 5));
        EXPECT_EQ(irqs.size(), 1u) << "taken once: the handler cleared the error flag";
    });
    EXPECT_CORE_PASSED(r);
}

// Copies two strings with one linked item. Channel 12 is the first of the 2D channels, so this
// also covers linked loading in the second register bank.
TEST(GpdmaModel, LinkedListItemsLoadTheNextBlock) {
    auto r = run_on_core([] {
        static const char a[] = "first-", b[] = "second";
        static char out[16];
        // One item in memory: new source, destination and size, and a link of 0 (the last).
        static uint32_t item[4];
        // The words must follow the order in which the model loads registers, with one word for
        // each update bit selected below.
        item[0] = 6;                            // CBR1
        item[1] = uint32_t(uintptr_t(b));       // CSAR
        item[2] = uint32_t(uintptr_t(out + 6)); // CDAR
        item[3] = 0;                            // CLLR
        setup(12);
        LL_DMA_InitTypeDef init;
        LL_DMA_StructInit(&init);
        init.Direction = LL_DMA_DIRECTION_MEMORY_TO_MEMORY;
        init.SrcAddress = uint32_t(uintptr_t(a));
        init.DestAddress = uint32_t(uintptr_t(out));
        init.SrcIncMode = LL_DMA_SRC_INCREMENT;
        init.DestIncMode = LL_DMA_DEST_INCREMENT;
        init.BlkDataLength = 6;
        // In this mode the end of the first block sets no completion flag, which is what the
        // single interrupt checked below depends on.
        init.TransferEventMode = LL_DMA_TCEM_LAST_LLITEM_TRANSFER;
        // The item's address is split: the upper 16 bits go to the base register and the lower
        // ones to the link. An item at 0x20001230 gives 0x20000000 and 0x1230.
        init.LinkedListBaseAddr = uint32_t(uintptr_t(item)) & 0xFFFF0000u;
        LL_DMA_Init(GPDMA1, 12, &init);
        LL_DMA_ConfigLinkUpdate(GPDMA1, 12,
                                LL_DMA_UPDATE_CBR1 | LL_DMA_UPDATE_CSAR | LL_DMA_UPDATE_CDAR |
                                    LL_DMA_UPDATE_CLLR,
                                uint32_t(uintptr_t(item)) & 0xFFFCu);
        LL_DMA_EnableIT_TC(GPDMA1, 12);
        LL_DMA_EnableChannel(GPDMA1, 12);
        ASSERT_TRUE(within(100'000, [] { return !irqs.empty(); }));
        // The first block fills positions 0 to 5 and the second 6 to 11; the zeros after them end
        // the string.
        EXPECT_EQ(std::string(out), "first-second");
        EXPECT_EQ(irqs.size(), 1u) << "completion only after the last item";
        // The item's last word replaced the link with 0, and that is what ended the list.
        EXPECT_EQ(GPDMA1_Channel12->CLLR, 0u);
    });
    EXPECT_CORE_PASSED(r);
}

// A one-word item that updates only the source address: the link is not reloaded, so the same
// item follows every block, and the block size is restored to its programmed value each time.
// The transfer repeats the buffer for ever, with a half-transfer and a completion every block.
// (Blocks of 32 bytes, one a microsecond: the handler at the reset clock keeps up with them.)
TEST(GpdmaModel, AnItemWithoutItsOwnLinkRepeatsTheBlockForEver) {
    auto r = run_on_core([] {
        static FakePort* port = new FakePort();
        static const char buffer[] = "abcdefghijklmnopqrstuvwxyz012345";
        static uint32_t item;
        // The item is a single word, the buffer's address, because the source is the only update
        // selected.
        item = uint32_t(uintptr_t(buffer));
        setup(11);
        serial_channel(11, true, buffer, 32);
        LL_DMA_EnableIT_HT(GPDMA1, 11);
        LL_DMA_SetLinkedListBaseAddr(GPDMA1, 11, uint32_t(uintptr_t(&item)) & 0xFFFF0000u);
        LL_DMA_ConfigLinkUpdate(GPDMA1, 11, LL_DMA_UPDATE_CSAR,
                                uint32_t(uintptr_t(&item)) & 0xFFFCu);
        irqs.clear();
        LL_DMA_EnableChannel(GPDMA1, 11);
        // 80 bytes are two blocks of 32 and half of a third. At about 1.1 microseconds each they
        // take some 88, well inside the limit of 1000.
        bool sent = within(1'000'000, [] { return port->sent.size() >= 80; });
        // Read while the channel still runs, because stopping it clears the enable bit.
        bool enabled = LL_DMA_IsEnabledChannel(GPDMA1, 11);
        uint32_t cllr = GPDMA1_Channel11->CLLR;
        // The channel never ends on its own: it is stopped before anything is checked
        LL_DMA_SuspendChannel(GPDMA1, 11);
        LL_DMA_ResetChannel(GPDMA1, 11);
        EXPECT_FALSE(LL_DMA_IsEnabledChannel(GPDMA1, 11));
        ASSERT_TRUE(sent) << port->sent;
        const std::string block(buffer);
        // The second and third copies are right only if the source address and the block size were
        // both restored at each block end.
        EXPECT_EQ(port->sent.substr(0, 80), block + block + block.substr(0, 16));
        EXPECT_TRUE(enabled);
        // Without its own update bit the link keeps the value programmed at the start.
        EXPECT_EQ(cllr, LL_DMA_UPDATE_CSAR | (uint32_t(uintptr_t(&item)) & 0xFFFCu));
        // Half-transfer and completion interrupts of the first two blocks and a half
        EXPECT_GE(irqs.size(), 5u);
        dolv::test::finish();
    });
    EXPECT_CORE_PASSED(r);
}

TEST(GpdmaModel, TheChannelInterruptIsALevelAndTheTransferRegistersAreLockedWhileEnabled) {
    auto r = run_on_core([] {
        static int entries = 0;
        static bool clear = false;
        setup(3);
        // Replaces the handler that setup installed, so it has to come after setup. It leaves the
        // flag set on the first two entries.
        vectors[cpu::kExcIrq0 + sim::gpdma_channel_irq(3)] = [] {
            ++entries;
            if (clear || entries == 3) {
                LL_DMA_ClearFlag_TC(GPDMA1, 3);
            }
        };
        static uint8_t src[4] = {1, 2, 3, 4}, dst[4];
        LL_DMA_InitTypeDef init;
        LL_DMA_StructInit(&init);
        init.Direction = LL_DMA_DIRECTION_MEMORY_TO_MEMORY;
        init.SrcAddress = uint32_t(uintptr_t(src));
        init.DestAddress = uint32_t(uintptr_t(dst));
        init.SrcIncMode = LL_DMA_SRC_INCREMENT;
        init.DestIncMode = LL_DMA_DEST_INCREMENT;
        init.BlkDataLength = 4;
        LL_DMA_Init(GPDMA1, 3, &init);

        // Completion while the interrupt is masked: taken once unmasked; a handler that leaves
        // the flag set is entered again until it clears it.
        __disable_irq();
        LL_DMA_EnableChannel(GPDMA1, 3);
        // No completion interrupt is enabled yet; the flag is set regardless, so it can be polled.
        ASSERT_TRUE(within(10'000, [] { return LL_DMA_IsActiveFlag_TC(GPDMA1, 3) != 0; }));
        EXPECT_EQ(entries, 0);
        LL_DMA_EnableIT_TC(GPDMA1, 3); // enabling the source while the flag is set asserts it
        __enable_irq();
        // Two entries leave the flag set and the third clears it, all before the code after the
        // unmasking goes on.
        EXPECT_EQ(entries, 3);
        EXPECT_FALSE(NVIC_GetPendingIRQ(IRQn_Type(sim::gpdma_channel_irq(3))));

        // Clearing the flag while pending withdraws the request.
        clear = true;
        __disable_irq();
        // The first run moved both addresses on and counted the size down to 0, so they are
        // programmed again.
        LL_DMA_ConfigAddresses(GPDMA1, 3, uint32_t(uintptr_t(src)), uint32_t(uintptr_t(dst)));
        LL_DMA_SetBlkDataLength(GPDMA1, 3, 4);
        LL_DMA_EnableChannel(GPDMA1, 3);
        ASSERT_TRUE(within(10'000, [] { return LL_DMA_IsActiveFlag_TC(GPDMA1, 3) != 0; }));
        EXPECT_TRUE(NVIC_GetPendingIRQ(IRQn_Type(sim::gpdma_channel_irq(3))));
        LL_DMA_ClearFlag_TC(GPDMA1, 3);
        EXPECT_FALSE(NVIC_GetPendingIRQ(IRQn_Type(sim::gpdma_channel_irq(3))));
        __enable_irq();
        EXPECT_EQ(entries, 3);

        // While enabled (suspended here), the transfer registers keep their values.
        sim::set_dma_request(kRxRequest, false);
        init.Direction = LL_DMA_DIRECTION_PERIPH_TO_MEMORY;
        init.Request = kRxRequest;
        LL_DMA_Init(GPDMA1, 3, &init);
        LL_DMA_EnableChannel(GPDMA1, 3);
        ASSERT_TRUE(LL_DMA_IsEnabledChannel(GPDMA1, 3));
        uint32_t ctr2 = GPDMA1_Channel3->CTR2, cbr1 = GPDMA1_Channel3->CBR1;
        uint32_t prio = GPDMA1_Channel3->CCR & DMA_CCR_PRIO;
        GPDMA1_Channel3->CTR2 = 0;
        GPDMA1_Channel3->CBR1 = 1;
        GPDMA1_Channel3->CSAR = 0x20000000u;
        // Priority is locked with the transfer registers although CCR itself still takes writes,
        // such as the suspend below.
        GPDMA1_Channel3->CCR |= DMA_CCR_PRIO;
        EXPECT_EQ(GPDMA1_Channel3->CTR2, ctr2);
        EXPECT_EQ(GPDMA1_Channel3->CBR1, cbr1);
        EXPECT_EQ(GPDMA1_Channel3->CSAR, uint32_t(uintptr_t(src)));
        EXPECT_EQ(GPDMA1_Channel3->CCR & DMA_CCR_PRIO, prio);
        // Suspend and then reset, since an enabled channel accepts a reset only once it is
        // suspended.
        GPDMA1_Channel3->CCR |= DMA_CCR_SUSP;
        GPDMA1_Channel3->CCR |= DMA_CCR_RESET;
        ASSERT_FALSE(LL_DMA_IsEnabledChannel(GPDMA1, 3));
        GPDMA1_Channel3->CBR1 = 1;
        EXPECT_EQ(GPDMA1_Channel3->CBR1, 1u) << "disabled: writable again";
        EXPECT_EQ(GPDMA1_Channel3->CTR3, 0u) << "no 2D registers on channels 0 to 11";
    });
    EXPECT_CORE_PASSED(r);
}
