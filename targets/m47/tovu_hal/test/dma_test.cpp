// The GPDMA1 channel allocator, with the channels' registers and interrupts on the simulated
// DMA controller.

#include "board_test_util.h"

#include "tovu_hal_dma.h"
#include "tovu_hal_interrupt.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>
#include <stm32u5xx_ll_dma.h>

#include <cstring>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

TEST(Dma, ChannelsAreHandedOutFromElevenDownToZeroClearedAndWithoutHandler) {
    CoreResult r = run_firmware(
        [] {
            board_test::init_early();
            // A channel left programmed, with a routine installed on its interrupt.
            GPDMA1_Channel11->CTR1 = 0x1234u;
            // The routine records a failure if it is ever called, so a stale interrupt that gets
            // through would fail the test.
            tovu_hal_interrupt_set_isr(
                TovuHalInterruptIdGPDMA1Channel11, [](void*) { ADD_FAILURE(); }, nullptr);

            std::vector<uint32_t> got;
            // A number that no channel has, replaced by the first successful allocation.
            uint32_t ch = 99;
            // Takes channels until the allocator refuses, so the loop also proves that it reports
            // exhaustion instead of halting or repeating a channel.
            while (tovu_hal_dma_allocate_gpdma_channel(&ch)) {
                got.push_back(ch);
                // The interrupt identifiers of the channels are consecutive, so channel 11 must
                // give the identifier of channel 0 plus 11.
                EXPECT_EQ(tovu_hal_dma_get_gpdma_interrupt_id(ch),
                          TovuHalInterruptId(TovuHalInterruptIdGPDMA1Channel0 + ch));
            }
            EXPECT_EQ(got, (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
            // The last success stored 0, and the failed call that ended the loop must not have
            // changed it.
            EXPECT_EQ(ch, 0u) << "a failed allocation leaves the output alone";
            EXPECT_EQ(GPDMA1_Channel11->CTR1, 0u) << "registers reset on allocation";
            // The old routine is gone: the slot takes a new one (an occupied slot would halt).
            tovu_hal_interrupt_set_isr(
                TovuHalInterruptIdGPDMA1Channel11, [](void*) {}, nullptr);

            // All channels are taken at this point, so the one just freed is the only one the next
            // allocation can return.
            tovu_hal_dma_free_gpdma_channel(11);
            ASSERT_TRUE(tovu_hal_dma_allocate_gpdma_channel(&ch));
            EXPECT_EQ(ch, 11u);
            tovu_hal_dma_free_gpdma_channel(4);
            tovu_hal_dma_free_gpdma_channel(7);
            ASSERT_TRUE(tovu_hal_dma_allocate_gpdma_channel(&ch));
            EXPECT_EQ(ch, 7u) << "the highest free channel first";
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
}

TEST(Dma, AnAllocatedChannelMovesDataAndItsInterruptReachesTheInstalledRoutine) {
    CoreResult r = run_firmware(
        [] {
            board_test::init_early();
            static uint32_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dst[8];
            // The interrupt routine and the polled condition are lambdas without captures, so they
            // can share these results only through static variables.
            static uint32_t ipsr = 0;
            static bool in_irq = false;
            uint32_t ch = 0;
            // Four allocations yield 11, 10, 9 and 8, and the variable keeps the last. The
            // assertion after them guards the later lines, which name channel 8 directly.
            ASSERT_TRUE(tovu_hal_dma_allocate_gpdma_channel(&ch));
            ASSERT_TRUE(tovu_hal_dma_allocate_gpdma_channel(&ch));
            ASSERT_TRUE(tovu_hal_dma_allocate_gpdma_channel(&ch));
            ASSERT_TRUE(tovu_hal_dma_allocate_gpdma_channel(&ch)); // 8: interrupt line 80
            ASSERT_EQ(ch, 8u);

            LL_DMA_InitTypeDef init;
            LL_DMA_StructInit(&init);
            init.Direction = LL_DMA_DIRECTION_MEMORY_TO_MEMORY;
            // The controller's address registers are 32 bits wide, so both buffers must lie at
            // addresses that fit.
            init.SrcAddress = uint32_t(uintptr_t(src));
            init.DestAddress = uint32_t(uintptr_t(dst));
            init.SrcIncMode = LL_DMA_SRC_INCREMENT;
            init.DestIncMode = LL_DMA_DEST_INCREMENT;
            init.SrcDataWidth = LL_DMA_SRC_DATAWIDTH_WORD;
            init.DestDataWidth = LL_DMA_DEST_DATAWIDTH_WORD;
            // The block length counts bytes, not transfers: eight words make 32.
            init.BlkDataLength = sizeof src;
            ASSERT_EQ(LL_DMA_Init(GPDMA1, ch, &init), uint32_t(SUCCESS));
            // The completion interrupt and its routine are both set up before the channel is
            // enabled, because the short transfer could otherwise finish unnoticed.
            LL_DMA_EnableIT_TC(GPDMA1, ch);
            tovu_hal_interrupt_set_isr(
                tovu_hal_dma_get_gpdma_interrupt_id(ch),
                [](void* context) {
                    uint32_t c = *static_cast<uint32_t*>(context);
                    ipsr = __get_IPSR();
                    in_irq = tovu_kernel_is_irq_or_masked();
                    // The flag holds the interrupt line active, so without this the routine would
                    // be entered again as soon as it returned.
                    LL_DMA_ClearFlag_TC(GPDMA1, c);
                },
                &ch);
            // The routine reads the channel number through the pointer it was given, so the
            // variable must keep its value until the interrupt has been served.
            LL_DMA_EnableChannel(GPDMA1, ch);
            ASSERT_TRUE(board_test::within_us(1000, [] { return ipsr != 0; }));
            EXPECT_EQ(ipsr, 16u + GPDMA1_Channel8_IRQn);
            EXPECT_TRUE(in_irq);
            EXPECT_EQ(std::memcmp(src, dst, sizeof src), 0);

            // Freeing resets the channel and removes the routine.
            tovu_hal_dma_free_gpdma_channel(ch);
            EXPECT_EQ(GPDMA1_Channel8->CTR1 | GPDMA1_Channel8->CCR, 0u);
            EXPECT_FALSE(NVIC_GetEnableIRQ(GPDMA1_Channel8_IRQn));
        },
        board_test::board());
    EXPECT_CORE_PASSED(r);
}

TEST(Dma, ChannelQueriesOnFreedOrUnknownChannelsHaltWithTheirMessage) {
    struct Case {
        void (*steps)();
        const char* message;
    };
    // The messages separate two kinds of misuse: 16 lies outside the channel range, while 3 is a
    // valid channel that nobody has allocated. In the first case the variable still holds the
    // number after the free, and the query must refuse it.
    const Case cases[] = {
        {[] {
             uint32_t ch;
             tovu_hal_dma_allocate_gpdma_channel(&ch);
             tovu_hal_dma_free_gpdma_channel(ch);
             tovu_hal_dma_get_gpdma_interrupt_id(ch);
         },
         "GPDMA channel is not allocated"},
        {[] { tovu_hal_dma_get_gpdma_interrupt_id(16); }, "Invalid GPDMA channel"},
        {[] { tovu_hal_dma_free_gpdma_channel(3); }, "GPDMA channel is not allocated"},
    };
    for (const Case& c : cases) {
        // A halt ends the run, so each case starts a new board with all channels free.
        CoreResult r = run_firmware(
            [&c] {
                board_test::init_early();
                c.steps();
            },
            board_test::board());
        EXPECT_CRASH(r, c.message);
    }
}
