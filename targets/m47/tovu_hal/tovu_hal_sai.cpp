// The audio output: SAI1 block A fed by a GPDMA1 channel from a circular sample buffer.

#include "tovu_hal_sai.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_dma.h"
#include "tovu_hal_gpio.h"
#include "tovu_hal_interrupt.h"
#include "tovu_hal_resources.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"

#include <stm32u5xx.h>
#include <stm32u5xx_ll_dma.h>

#define TAG "TovuHalSAI"

namespace {

TovuHalSai tovu_hal_sai;
bool sai_dma_allocated = false; // the channel in tovu_hal_sai.dma_channel is ours

SAI_Block_TypeDef* const sai_block = SAI1_Block_A;

constexpr uint32_t kSampleRateHz = 44100U;
constexpr uint32_t kClocksPerSample = 256U; // master clock cycles a frame (NODIV 0)
constexpr uint32_t kMckDivMax = 63U;
constexpr uint32_t kFrameBits = 32U;       // two 16-bit slots
constexpr uint32_t kSyncActiveBits = 16U;  // the frame sync marks the first slot
constexpr uint32_t kSourceBurst = 8U;      // half-words read from memory a burst

constexpr uint32_t kAllDmaFlags = DMA_CFCR_TCF | DMA_CFCR_HTF | DMA_CFCR_DTEF | DMA_CFCR_ULEF |
                                  DMA_CFCR_USEF | DMA_CFCR_SUSPF | DMA_CFCR_TOF;

const GpioPin* const sai_pins[] = {&gpio_i2s_sd, &gpio_i2s_fs, &gpio_i2s_sck};

// The bound of the enable, disable and suspend waits, in polls.
uint32_t poll_limit(void) {
    return (SystemCoreClock / 7000U) * 4U;
}

bool wait_enabled(bool enabled) {
    const uint32_t polls = poll_limit();
    for (uint32_t i = 0; i < polls; i++) {
        if (((sai_block->CR1 & SAI_xCR1_SAIEN) != 0U) == enabled) {
            return true;
        }
    }
    return false;
}

void tovu_hal_sai_isr(void* context) {
    (void)context;
    const uint32_t ch = tovu_hal_sai.dma_channel;
    if (LL_DMA_IsActiveFlag_TC(GPDMA1, ch)) {
        LL_DMA_ClearFlag_TC(GPDMA1, ch);
        if (tovu_hal_sai.callback != NULL) {
            tovu_hal_sai.callback(TovuHalSaiEventTransferComplete, tovu_hal_sai.callback_context);
        }
    }
    if (LL_DMA_IsActiveFlag_HT(GPDMA1, ch)) {
        LL_DMA_ClearFlag_HT(GPDMA1, ch);
        if (tovu_hal_sai.callback != NULL) {
            tovu_hal_sai.callback(TovuHalSaiEventHalfTransfer, tovu_hal_sai.callback_context);
        }
    }
    if (LL_DMA_IsActiveFlag_TO(GPDMA1, ch)) {
        LL_DMA_ClearFlag_TO(GPDMA1, ch);
        tovu_crash("SAI DMA trigger overrun");
    } else if (LL_DMA_IsActiveFlag_ULE(GPDMA1, ch)) {
        LL_DMA_ClearFlag_ULE(GPDMA1, ch);
        tovu_crash("SAI DMA user setting error Hi");
    } else if (LL_DMA_IsActiveFlag_USE(GPDMA1, ch)) {
        LL_DMA_ClearFlag_USE(GPDMA1, ch);
        tovu_crash("SAI DMA user setting error Lo");
    } else if (LL_DMA_IsActiveFlag_DTE(GPDMA1, ch)) {
        LL_DMA_ClearFlag_DTE(GPDMA1, ch);
        tovu_crash("SAI DMA data transfer error");
    }
}

void tovu_hal_sai_init_dma(void) {
    tovu_check(tovu_hal_dma_allocate_gpdma_channel(&tovu_hal_sai.dma_channel));
    sai_dma_allocated = true;
    const uint32_t ch = tovu_hal_sai.dma_channel;
    LL_DMA_EnableIT_TC(GPDMA1, ch);
    LL_DMA_EnableIT_HT(GPDMA1, ch);
    LL_DMA_EnableIT_TO(GPDMA1, ch);
    LL_DMA_EnableIT_ULE(GPDMA1, ch);
    LL_DMA_EnableIT_USE(GPDMA1, ch);
    LL_DMA_EnableIT_DTE(GPDMA1, ch);
    tovu_hal_interrupt_set_isr(tovu_hal_dma_get_gpdma_interrupt_id(ch), tovu_hal_sai_isr, NULL);
}

// Memory to the block's data register, half-words, the whole buffer a block; the one-word item
// at dma_data_ptr reloads only the source address at the end of every block, so the buffer
// plays in a circle.
void tovu_hal_sai_start_dma(void) {
    tovu_check(sai_dma_allocated);
    tovu_check(tovu_hal_sai.dma_data_ptr != 0U);
    tovu_check(tovu_hal_sai.dma_data_size != 0U);
    const uint32_t ch = tovu_hal_sai.dma_channel;
    tovu_check(!LL_DMA_IsEnabledChannel(GPDMA1, ch));

    const uint32_t item = uint32_t(uintptr_t(&tovu_hal_sai.dma_data_ptr));
    LL_DMA_InitTypeDef init;
    LL_DMA_StructInit(&init);
    init.SrcAddress = tovu_hal_sai.dma_data_ptr;
    init.DestAddress = uint32_t(uintptr_t(&sai_block->DR));
    init.Direction = LL_DMA_DIRECTION_MEMORY_TO_PERIPH;
    init.SrcIncMode = LL_DMA_SRC_INCREMENT;
    init.DestIncMode = LL_DMA_DEST_FIXED;
    init.SrcDataWidth = LL_DMA_SRC_DATAWIDTH_HALFWORD;
    init.DestDataWidth = LL_DMA_DEST_DATAWIDTH_HALFWORD;
    init.SrcBurstLength = kSourceBurst;
    init.DestBurstLength = 1U;
    init.Priority = LL_DMA_HIGH_PRIORITY;
    init.BlkDataLength = tovu_hal_sai.dma_data_size;
    init.Request = LL_GPDMA1_REQUEST_SAI1_A;
    init.SrcAllocatedPort = LL_DMA_SRC_ALLOCATED_PORT1;
    init.DestAllocatedPort = LL_DMA_DEST_ALLOCATED_PORT0;
    init.LinkedListBaseAddr = item;
    init.LinkedListAddrOffset = item;
    tovu_check(LL_DMA_Init(GPDMA1, ch, &init) == SUCCESS);
    LL_DMA_ConfigLinkUpdate(GPDMA1, ch, LL_DMA_UPDATE_CSAR, item);
    tovu_hal_dma_start_gpdma_channel(ch);
}

} // namespace

bool tovu_hal_sai_init(void) {
    MODIFY_REG(RCC->CCIPR2, RCC_CCIPR2_SAI1SEL, RCC_CCIPR2_SAI1SEL_1); // PLL1 P
    tovu_hal_bus_enable(TovuHalBusSAI1);
    for (const GpioPin* pin : sai_pins) {
        tovu_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow,
                              GpioAltFn13SAI1);
    }

    tovu_hal_sai.ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(tovu_hal_sai.ns4168);

    if (!tovu_hal_sai_disable()) {
        TOVU_LOG_E(TAG, "tovu_hal_sai_disable failed");
        return false;
    }
    SAI1->GCR = 0U;

    // The master clock divider for 44.1 kHz at 256 clocks a sample, rounded up only from .9
    const uint32_t kernel = tovu_hal_clock_get_freq(TovuHalClockHwSAI1);
    const uint64_t tenths = uint64_t(kernel) * 10U / (uint64_t(kSampleRateHz) * kClocksPerSample);
    uint32_t mckdiv = uint32_t(tenths / 10U);
    if (tenths % 10U > 8U) {
        mckdiv++;
    }
    tovu_check(mckdiv != 0U && mckdiv <= kMckDivMax);
    const uint32_t real_freq = kernel / (mckdiv * kClocksPerSample);
    TOVU_LOG_I(TAG, "mckdiv: %lu, real_freq: %lu", (unsigned long)mckdiv,
               (unsigned long)real_freq);
    TOVU_LOG_I(TAG, "error: %.2f%%",
               (double(real_freq) - double(kSampleRateHz)) / double(kSampleRateHz) * 100.0);

    // Master transmitter, free protocol, 16-bit mono data changing on the bit clock's falling
    // edge; FIFO request when empty, no companding; a 32-bit frame whose active-low frame sync
    // marks the first of two 16-bit slots, one bit before its first bit
    sai_block->CR1 = SAI_xCR1_DS_2 | SAI_xCR1_CKSTR | SAI_xCR1_MONO |
                     (mckdiv << SAI_xCR1_MCKDIV_Pos);
    sai_block->CR2 = 0U;
    sai_block->FRCR = ((kFrameBits - 1U) << SAI_xFRCR_FRL_Pos) |
                      ((kSyncActiveBits - 1U) << SAI_xFRCR_FSALL_Pos) | SAI_xFRCR_FSDEF |
                      SAI_xFRCR_FSOFF;
    sai_block->SLOTR = SAI_xSLOTR_SLOTSZ_0 | (1U << SAI_xSLOTR_NBSLOT_Pos) | SAI_xSLOTR_SLOTEN;
    SAI1->PDMCR = 0U;

    tovu_hal_sai_init_dma();
    sai_block->CR1 |= SAI_xCR1_DMAEN;
    TOVU_LOG_I(TAG, "tovu_hal_sai_init done");
    return true;
}

void tovu_hal_sai_set_buffer(int16_t* buffer, uint32_t buffer_depth) {
    tovu_check(buffer != NULL);
    tovu_check(buffer_depth != 0U);
    tovu_hal_sai.dma_data_ptr = uint32_t(uintptr_t(buffer));
    tovu_hal_sai.dma_data_size = buffer_depth * 2U;
}

void tovu_hal_sai_set_callback(TovuHalSaiCallback callback, void* context) {
    tovu_hal_sai.callback = callback;
    tovu_hal_sai.callback_context = context;
}

bool tovu_hal_sai_enable(void) {
    sai_block->CR1 |= SAI_xCR1_SAIEN;
    return wait_enabled(true);
}

bool tovu_hal_sai_disable(void) {
    sai_block->CR1 &= ~SAI_xCR1_SAIEN;
    return wait_enabled(false);
}

bool tovu_hal_sai_stop_dma(void) {
    const uint32_t ch = tovu_hal_sai.dma_channel;
    if (!sai_dma_allocated || !LL_DMA_IsEnabledChannel(GPDMA1, ch)) {
        return true;
    }
    LL_DMA_SuspendChannel(GPDMA1, ch);
    const uint32_t polls = poll_limit();
    bool suspended = false;
    for (uint32_t i = 0; i < polls && !suspended; i++) {
        suspended = LL_DMA_IsActiveFlag_SUSP(GPDMA1, ch) != 0U;
    }
    if (!suspended) {
        return false;
    }
    LL_DMA_ResetChannel(GPDMA1, ch);
    // A half or a completion of the stopped transfer must not reach the next one
    __LL_DMA_GET_CHANNEL_INSTANCE(GPDMA1, ch)->CFCR = kAllDmaFlags;
    return true;
}

void tovu_hal_sai_start(void) {
    NS4168* amplifier = tovu_hal_sai.ns4168;
    tovu_check(amplifier != NULL);
    // The amplifier's control pin is also the co-processor's boot pin, which the co-processor
    // reset leaves analog: it is made an output again before the pulses.
    ns4168_init(amplifier);
    ns4168_power_on(amplifier, Ns4168Hpf_65Hz);
    TOVU_CRITICAL_ENTER();
    tovu_hal_sai_start_dma();
    tovu_check(tovu_hal_sai_enable());
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_sai_stop(void) {
    TOVU_CRITICAL_ENTER();
    tovu_check(tovu_hal_sai_disable());
    tovu_check(tovu_hal_sai_stop_dma());
    // What the FIFO still holds belongs to the stopped sound
    sai_block->CR2 |= SAI_xCR2_FFLUSH;
    TOVU_CRITICAL_EXIT();
    if (tovu_hal_sai.ns4168 != NULL) {
        ns4168_power_off(tovu_hal_sai.ns4168);
    }
}
