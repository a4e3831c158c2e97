// DMA controllers' clocks and the GPDMA1 channel allocator.

#include "tovu_hal_dma.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_cortex.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <stm32u5xx.h>
#include <stm32u5xx_ll_dma.h>

namespace {

// Channels 12 to 15 (the 2D ones) are never handed out.
constexpr uint32_t kAllocatable = 12U;

// Indexed by channel number. Allocation and release change it inside a critical section, and an
// interrupt id counts only while its entry is allocated.
TovuHalGpdmaChannel tovu_hal_gpdma_channel[TOVU_HAL_GPDMA_CHANNELS];

// Bound of the waits for a channel's suspension and reset: far beyond what they take.
constexpr uint32_t kChannelTimeoutUs = 10000U;

// These flags clear when written as one, so a plain write of the mask clears them all.
constexpr uint32_t kAllFlags = DMA_CFCR_TCF | DMA_CFCR_HTF | DMA_CFCR_DTEF | DMA_CFCR_ULEF |
                               DMA_CFCR_USEF | DMA_CFCR_SUSPF | DMA_CFCR_TOF;

DMA_Channel_TypeDef* gpdma_channel(uint32_t channel) {
    if (channel >= TOVU_HAL_GPDMA_CHANNELS) {
        tovu_crash("Invalid GPDMA channel");
    }
    return __LL_DMA_GET_CHANNEL_INSTANCE(GPDMA1, channel);
}

TovuHalInterruptId interrupt_id_of(uint32_t channel) {
    // Relies on the channel ids being consecutive: channel 5 is the id of channel 0 plus 5.
    return (TovuHalInterruptId)(TovuHalInterruptIdGPDMA1Channel0 + channel);
}

} // namespace

void tovu_hal_dma_init_early(void) {
    tovu_hal_bus_enable(TovuHalBusGPDMA1);
    tovu_hal_bus_enable(TovuHalBusLPDMA1);
}

// Reset and clocks off, not held in reset (the next program enables them as out of reset).
void tovu_hal_dma_deinit_early(void) {
    tovu_hal_bus_hand_over(TovuHalBusGPDMA1);
    tovu_hal_bus_hand_over(TovuHalBusLPDMA1);
}

// Searches and claims in one critical section, so two callers cannot get the same channel. When
// none is free, the caller's variable stays unchanged.
bool tovu_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    tovu_check(channel != NULL);
    bool found = false;
    TOVU_CRITICAL_ENTER();
    // The test sees the value before the decrement: c starts at 12, the body runs with 11 down to
    // 0, and the unsigned counter never indexes the table after wrapping.
    for (uint32_t c = kAllocatable; c-- > 0U;) {
        if (!tovu_hal_gpdma_channel[c].allocated) {
            tovu_hal_gpdma_channel[c].allocated = true;
            tovu_hal_gpdma_channel[c].interrupt_id = interrupt_id_of(c);
            tovu_hal_interrupt_set_isr(interrupt_id_of(c), NULL, NULL);
            LL_DMA_DeInit(GPDMA1, c);
            *channel = c;
            found = true;
            break;
        }
    }
    TOVU_CRITICAL_EXIT();
    return found;
}

void tovu_hal_dma_free_gpdma_channel(uint32_t channel) {
    if (channel >= TOVU_HAL_GPDMA_CHANNELS) {
        tovu_crash("Invalid GPDMA channel");
    }
    TOVU_CRITICAL_ENTER();
    // Catches a double release, which could otherwise take the channel from its next owner.
    if (!tovu_hal_gpdma_channel[channel].allocated) {
        tovu_crash("GPDMA channel is not allocated");
    }
    LL_DMA_DeInit(GPDMA1, channel);
    tovu_hal_interrupt_set_isr(interrupt_id_of(channel), NULL, NULL);
    // Marked free last, once its registers and handler slot are clean for the next owner.
    tovu_hal_gpdma_channel[channel].allocated = false;
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_dma_stop_gpdma_channel(uint32_t channel) {
    DMA_Channel_TypeDef* ch = gpdma_channel(channel);
    // An idle channel skips the suspension and goes straight to the reset.
    if (LL_DMA_IsEnabledChannel(GPDMA1, channel)) {
        LL_DMA_SuspendChannel(GPDMA1, channel);
        tovu_hal_cortex_wait(
            [channel] {
                // Idle counts too, because the transfer may end by itself before the suspension
                // takes hold. Each of the two waits may last 10 ms before it halts.
                return LL_DMA_IsActiveFlag_SUSP(GPDMA1, channel) ||
                       LL_DMA_IsActiveFlag_IDLE(GPDMA1, channel);
            },
            kChannelTimeoutUs, tovu_hal_wait_crash("GPDMA channel not suspended"));
    }
    LL_DMA_ResetChannel(GPDMA1, channel);
    tovu_hal_cortex_wait([channel] { return !LL_DMA_IsEnabledChannel(GPDMA1, channel); },
                         kChannelTimeoutUs, tovu_hal_wait_crash("GPDMA channel not reset"));
    // Cleared after the reset, when the old transfer can raise no more flags.
    ch->CFCR = kAllFlags;
}

void tovu_hal_dma_start_gpdma_channel(uint32_t channel) {
    DMA_Channel_TypeDef* ch = gpdma_channel(channel);
    // Clearing must come before the enable, or it could erase flags of the transfer just started.
    ch->CFCR = kAllFlags;
    LL_DMA_EnableChannel(GPDMA1, channel);
}

TovuHalInterruptId tovu_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    if (channel >= TOVU_HAL_GPDMA_CHANNELS) {
        tovu_crash("Invalid GPDMA channel");
    }
    // The stored id of a released channel is stale, so it is refused rather than returned.
    if (!tovu_hal_gpdma_channel[channel].allocated) {
        tovu_crash("GPDMA channel is not allocated");
    }
    return (TovuHalInterruptId)tovu_hal_gpdma_channel[channel].interrupt_id;
}
