// Row scanning of the front matrix: TIM5 paces the scan lines and latches the 74HC595, TIM8 gives
// each line its grey-scale clock burst, and a circular DMA shifts the scan table through SPI2,
// one byte per line. The processor only passes a new frame along at the end of a scan cycle.

#include "front_display_driver.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_dma.h"
#include "tovu_hal_gpio.h"
#include "tovu_hal_interrupt.h"
#include "tovu_hal_resources.h"

#include "tovu/core/check.h"

#include <stm32u5xx.h>
#include <stm32u5xx_ll_dma.h>
#include <stm32u5xx_ll_spi.h>
#include <string.h>

FrontDisplayScan led_scan;

const uint8_t display_scan_table[FRONT_DISPLAY_SCAN_LINES] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

namespace {

constexpr uint8_t kBlankLine = 0x20;
// GPDMA1 trigger input of TIM5's trigger output.
constexpr uint32_t kScanDmaTrigger = 46;

// 160 MHz / 16 = 10 MHz, 180 counts: 18 us a line.
constexpr uint32_t kLinePrescaler = 16;
constexpr uint32_t kLinePeriod = 180;
constexpr uint32_t kLineFrameCompare = 170;
constexpr uint32_t kLineLatchCompare = 176;
// 160 MHz / 10 / 2 = 8 MHz, 138 pulses a line.
constexpr uint32_t kGclkPrescaler = 10;
constexpr uint32_t kGclkPeriod = 2;
constexpr uint32_t kGclkPulses = 138;

void scan_tim_init() {
    tovu_hal_bus_enable(TovuHalBusTIM5);
    TIM5->PSC = kLinePrescaler - 1;
    TIM5->ARR = kLinePeriod - 1;
    TIM5->CR1 = TIM_CR1_ARPE;
    TIM5->CR2 = TIM_TRGO_UPDATE << TIM_CR2_MMS_Pos;
    TIM5->CCMR1 = (TIM_OCMODE_TOGGLE << TIM_CCMR1_OC1M_Pos) |
                  (TIM_OCMODE_PWM1 << TIM_CCMR1_OC2M_Pos) | TIM_CCMR1_OC2PE;
    TIM5->CCR1 = kLineFrameCompare;
    TIM5->CCR2 = kLineLatchCompare;
    TIM5->CCER = TIM_CCER_CC2E | TIM_CCER_CC2P;
    TIM5->EGR = TIM_EGR_UG; // the prescaler and period take effect now
    TIM5->SR = 0;
    tovu_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedMedium, GpioAltFn2TIM5);
    NVIC_SetPriority(TIM5_IRQn, 0);
    NVIC_EnableIRQ(TIM5_IRQn);
}

void gclk_tim_init() {
    tovu_hal_bus_enable(TovuHalBusTIM8);
    TIM8->PSC = kGclkPrescaler - 1;
    TIM8->ARR = kGclkPeriod - 1;
    TIM8->RCR = kGclkPulses - 1;
    TIM8->CR1 = TIM_CR1_OPM;
    // Trigger mode on internal trigger 8 (TS 01100).
    TIM8->SMCR = (TIM_SLAVEMODE_TRIGGER << TIM_SMCR_SMS_Pos) | (0x4UL << TIM_SMCR_TS_Pos) |
                 (0x1UL << TIM_SMCR_TS_3_4_Pos);
    TIM8->CCMR2 = (TIM_OCMODE_PWM1 << TIM_CCMR2_OC4M_Pos) | TIM_CCMR2_OC4PE;
    TIM8->CCR4 = 1;
    TIM8->CCER = TIM_CCER_CC4NE | TIM_CCER_CC4NP;
    TIM8->EGR = TIM_EGR_UG;
    TIM8->SR = 0;
    TIM8->BDTR = TIM_BDTR_MOE;
    tovu_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedMedium, GpioAltFn3TIM8);
}

void spi_595_init() {
    MODIFY_REG(RCC->CCIPR1, RCC_CCIPR1_SPI2SEL, 1UL << RCC_CCIPR1_SPI2SEL_Pos); // system clock
    tovu_hal_bus_enable(TovuHalBusSPI2);
    SPI2->CFG1 = (7UL << SPI_CFG1_DSIZE_Pos) | (2UL << SPI_CFG1_MBR_Pos) | SPI_CFG1_TXDMAEN;
    SPI2->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_SSM | (1UL << SPI_CFG2_COMM_Pos);
    SPI2->CR1 = SPI_CR1_SSI;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
    tovu_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedMedium, GpioAltFn5SPI2);
    tovu_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedMedium, GpioAltFn3SPI2);
}

// The end of a scan cycle (the scan DMA's block complete, at the kernel-exempt priority):
// the frame goes out at the next line's frame compare.
void front_display_scan_dma_isr(void* context) {
    (void)context;
    uint32_t ch = led_scan.dma_channel;
    if (!LL_DMA_IsActiveFlag_TC(GPDMA1, ch)) {
        return;
    }
    LL_DMA_DisableIT_TC(GPDMA1, ch);
    LL_DMA_ClearFlag_TC(GPDMA1, ch);
    TIM5->SR = ~TIM_SR_CC1IF;
    TIM5->DIER |= TIM_DIER_CC1IE;
}

void spi_dma_init() {
    tovu_check(tovu_hal_dma_allocate_gpdma_channel(&led_scan.dma_channel));
    uint32_t node = uint32_t(uintptr_t(&led_scan.dma_link_node));
    uint32_t table = uint32_t(uintptr_t(led_scan.scan_order_table));
    const uint32_t updates = LL_DMA_UPDATE_CBR1 | LL_DMA_UPDATE_CSAR | LL_DMA_UPDATE_CLLR;
    // One node that loads the table again and links to itself: the channel runs for ever.
    led_scan.dma_link_node.cbr1 = FRONT_DISPLAY_SCAN_LINES;
    led_scan.dma_link_node.csar = table;
    led_scan.dma_link_node.cllr = updates | (node & DMA_CLLR_LA);

    LL_DMA_InitTypeDef init;
    LL_DMA_StructInit(&init);
    init.SrcAddress = table;
    init.DestAddress = uint32_t(uintptr_t(&SPI2->TXDR));
    init.Direction = LL_DMA_DIRECTION_MEMORY_TO_PERIPH;
    init.BlkHWRequest = LL_DMA_HWREQUEST_SINGLEBURST;
    init.SrcBurstLength = 1;
    init.DestBurstLength = 1;
    init.SrcDataWidth = LL_DMA_SRC_DATAWIDTH_BYTE;
    init.DestDataWidth = LL_DMA_DEST_DATAWIDTH_BYTE;
    init.SrcIncMode = LL_DMA_SRC_INCREMENT;
    init.DestIncMode = LL_DMA_DEST_FIXED;
    init.Priority = LL_DMA_HIGH_PRIORITY;
    init.Request = LL_GPDMA1_REQUEST_SPI2_TX;
    init.TriggerMode = LL_DMA_TRIGM_SINGLBURST_TRANSFER;
    init.TriggerPolarity = LL_DMA_TRIG_POLARITY_RISING;
    init.TriggerSelection = kScanDmaTrigger;
    init.TransferEventMode = LL_DMA_TCEM_BLK_TRANSFER;
    init.BlkDataLength = FRONT_DISPLAY_SCAN_LINES;
    init.LinkedListBaseAddr = node & DMA_CLBAR_LBA;
    init.LinkedListAddrOffset = node & DMA_CLLR_LA;
    tovu_check(LL_DMA_Init(GPDMA1, led_scan.dma_channel, &init) == 0U);
    LL_DMA_ConfigLinkUpdate(GPDMA1, led_scan.dma_channel, updates, node);
    tovu_hal_interrupt_set_isr_ex(tovu_hal_dma_get_gpdma_interrupt_id(led_scan.dma_channel),
                                  TovuHalInterruptPriorityKamiSama, front_display_scan_dma_isr,
                                  NULL);
    tovu_hal_dma_start_gpdma_channel(led_scan.dma_channel);
    // The first byte, then the transfer runs.
    LL_SPI_TransmitData8(SPI2, kBlankLine);
    SPI2->CR1 |= SPI_CR1_CSTART;
}

// Whether the line running now is the first of a scan cycle: the scan DMA has reloaded its block
// and waits for the line's end to shift the table's first byte.
bool front_display_scan_in_first_line() {
    return LL_DMA_GetBlkDataLength(GPDMA1, led_scan.dma_channel) == FRONT_DISPLAY_SCAN_LINES;
}

} // namespace

// The frame compare of the line after a scan cycle's end: the Vsync and the frame go out here,
// so that the chips count their scan lines from the line the shift register selects next. A
// cycle-end interrupt that came in the middle of a cycle (its flag set by a cycle that ended
// while the service was between clearing the flag and enabling the interrupt) finds another line
// running: the frame then waits for the next cycle end, as a Vsync there would shift every later
// picture by the lines in between.
extern "C" void TIM5_IRQHandler(void) {
    if ((TIM5->SR & TIM_SR_CC1IF) != 0 && (TIM5->DIER & TIM_DIER_CC1IE) != 0) {
        TIM5->SR = ~TIM_SR_CC1IF;
        TIM5->DIER &= ~TIM_DIER_CC1IE;
        if (!front_display_scan_in_first_line()) {
            front_display_scan_arm_cycle_end();
            return;
        }
        front_display_driver_vsync_trig();
        front_display_driver_send_buf_start();
    }
}

void front_display_scan_init(void) {
    memset(&led_scan, 0, sizeof(led_scan));
    memset(led_scan.scan_order_table, kBlankLine, sizeof(led_scan.scan_order_table));
    scan_tim_init();
    gclk_tim_init();
    spi_595_init();
    spi_dma_init();
}

void front_display_scan_start(void) {
    TIM5->CR1 |= TIM_CR1_CEN;
}

void front_display_scan_output_enable(bool on) {
    if (on) {
        memcpy(led_scan.scan_order_table, display_scan_table, sizeof(led_scan.scan_order_table));
    } else {
        memset(led_scan.scan_order_table, kBlankLine, sizeof(led_scan.scan_order_table));
    }
}

void front_display_scan_arm_cycle_end(void) {
    // A block that ended while nobody waited left its flag set: cleared first, so that the
    // interrupt comes at the end of the cycle that runs now.
    LL_DMA_ClearFlag_TC(GPDMA1, led_scan.dma_channel);
    LL_DMA_EnableIT_TC(GPDMA1, led_scan.dma_channel);
}

void front_display_scan_deinit(void) {
    tovu_hal_dma_stop_gpdma_channel(led_scan.dma_channel);
    tovu_hal_dma_free_gpdma_channel(led_scan.dma_channel);
    NVIC_DisableIRQ(TIM5_IRQn);
    tovu_hal_bus_disable(TovuHalBusSPI2);
    tovu_hal_bus_disable(TovuHalBusTIM8);
    tovu_hal_bus_disable(TovuHalBusTIM5);
    const GpioPin* pins[] = {&gpio_front_display_scan_clk, &gpio_front_display_scan_sdi,
                             &gpio_front_display_gclk, &gpio_front_display_scan_latch};
    for (const GpioPin* pin : pins) {
        tovu_hal_gpio_init_simple(pin, GpioModeInput);
    }
}
