// The LED driver chain on OCTOSPI1: frame encoding, configuration registers and frame transfers.

#include "front_display_driver.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_dma.h"
#include "tovu_hal_gpio.h"
#include "tovu_hal_interrupt.h"
#include "tovu_hal_resources.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <math.h>
#include <stm32u5xx.h>
#include <stm32u5xx_ll_dma.h>
#include <string.h>

// Turns 72 x 16 frames into the LED driver chips' serial stream and sends it through OCTOSPI1 by
// DMA. Initialisation builds the pixel-order and gamma tables, sets up the peripheral and channel,
// and writes the chips' registers. A frame is then encoded into the one shared buffer and armed;
// the scan side's line timer interrupt starts the transfer, and the DMA interrupt reports its end.
// That interrupt first counts the blank start frames, then turns the scan output on, and calls the
// service's callback only after that. The buffer must not be rewritten before the running transfer
// has ended.
FrontDisplayDriver led_driver;

// Bits 3, 2, 1, 0 of the index land on bits 6, 4, 2, 0, leaving the LE bits clear: 7 (0111) gives
// 0x15.
const uint8_t interleave_lut[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                    0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

namespace {

// One clock carries one data bit and a byte holds four clocks, so a 16-bit word takes four bytes.
constexpr size_t kWordBytes = 4;
constexpr size_t kPixelBytes = 3 * kWordBytes;
// One pre-active word and nine value words, 40 bytes.
constexpr size_t kRegisterWriteBytes = 10 * kWordBytes;
constexpr uint8_t kVsyncByte = 0xA8; // LE high during the first three clocks
constexpr uint32_t kDmaBurstBytes = 64;
constexpr uint32_t kRegisterWriteTimeoutUs = 10000;
constexpr uint32_t kStartFrameDelayMs = 5;

// The configuration written at initialisation, field by field.
LedDriverCfg1 cfg1() {
    LedDriverCfg1 c{};
    c.data_mapping_en = 3;
    // The register holds the line count less one: 24 lines give 23, and the whole word is 0x1730.
    c.scan_line = FRONT_DISPLAY_SCAN_LINES - 1;
    return c;
}
// Blanking is masked to its five-bit field. With 31 the word is 0x7FFF, with 28 it is 0x73FF and
// with 23 it is 0x5FFF.
LedDriverCfg2 cfg2(uint16_t blanking) {
    LedDriverCfg2 c{};
    c.text_ghost_opt_dis = 1;
    c.igain = 255;
    c.i_div4n = 1;
    c.blanking = blanking & 0x1Fu;
    return c;
}
LedDriverCfg3 cfg3() {
    LedDriverCfg3 c{};
    c.test_cfg = 3;
    c.up_sel = 1;
    c.pwm_add = 15;
    c.reg_en = 1;
    c.test_12_14 = 4;
    return c;
}
LedDriverCfg4 cfg4() {
    LedDriverCfg4 c{};
    c.mapping_en = 1;
    c.pwm_add_en = 1;
    return c;
}
static_assert(sizeof(LedDriverCfg1) == 2 && sizeof(LedDriverCfg4) == 2);

// Sets the LE bits of the last `clocks` clocks of the `words` words that end at `end`.
void set_le_tail(uint8_t* end, unsigned clocks) {
    // Works backwards from the last clock, bit 1 of the last byte. Six clocks give 0xAA in the
    // last byte and 0x0A in the one before; the OR keeps the data bits already there.
    for (unsigned i = 0; i < clocks; ++i) {
        uint8_t* byte = end - 1 - i / 4;
        *byte = uint8_t(*byte | (0x02u << (2 * (i % 4))));
    }
}

// Stores whole bytes and so clears their LE bits: LE marks must be added after the word is
// written. 0x1730 becomes 0x01, 0x15, 0x05, 0x00.
void put_word(uint8_t* out, uint16_t word) {
    out[0] = interleave_lut[(word >> 12) & 0xFu];
    out[1] = interleave_lut[(word >> 8) & 0xFu];
    out[2] = interleave_lut[(word >> 4) & 0xFu];
    out[3] = interleave_lut[word & 0xFu];
}

// Loads the channel with `size` bytes of spi_buf; it is not started.
void load_transfer(uint32_t size) {
    // The channel advances its source address and counts its length down as it runs, so both are
    // set again before each transfer.
    LL_DMA_SetSrcAddress(GPDMA1, led_driver.dma_channel, uint32_t(uintptr_t(led_driver.spi_buf)));
    LL_DMA_SetBlkDataLength(GPDMA1, led_driver.dma_channel, size);
}

// One configuration write: pre-active, then the three values of each group of three chips (the
// third first, so that the first reaches the chip nearest the microcontroller), the command's
// LE clocks at the end of the last word. Sent by DMA; spins until the channel is idle.
void led_driver_write_reg(LedDriverCommand command, uint16_t first, uint16_t second,
                          uint16_t third) {
    // Borrows the start of the frame buffer, which is harmless only while no encoded frame is
    // waiting or being sent; here it runs during initialisation alone.
    uint8_t* buf = led_driver.spi_buf;
    memset(buf, 0, kRegisterWriteBytes);
    set_le_tail(buf + kWordBytes, LedDriverCmdPreactive);
    uint8_t* at = buf + kWordBytes;
    for (unsigned group = 0; group < 3; ++group) {
        put_word(at, third);
        put_word(at + kWordBytes, second);
        put_word(at + 2 * kWordBytes, first);
        at += 3 * kWordBytes;
    }
    set_le_tail(buf + kRegisterWriteBytes, unsigned(command));
    load_transfer(kRegisterWriteBytes);
    tovu_hal_dma_start_gpdma_channel(led_driver.dma_channel);
    // The completion interrupt is enabled only when a frame is armed, so the end is polled here. A
    // channel still busy after 10 ms is a crash.
    tovu_hal_cortex_wait([] { return LL_DMA_IsActiveFlag_IDLE(GPDMA1, led_driver.dma_channel); },
                         kRegisterWriteTimeoutUs,
                         tovu_hal_wait_crash("Front display register write timeout"));
}

void front_display_driver_send_init() {
    led_driver_write_reg(LedDriverCmdWriteCfg1, cfg1().raw, cfg1().raw, cfg1().raw);
    // The three chips of a group differ only in blanking. Their places in the stream match those
    // of a pixel's colours in the frame encoding: 31 goes with red, 28 with green and 23 with
    // blue.
    led_driver_write_reg(LedDriverCmdWriteCfg2, cfg2(31).raw, cfg2(28).raw, cfg2(23).raw);
    led_driver_write_reg(LedDriverCmdWriteCfg3, cfg3().raw, cfg3().raw, cfg3().raw);
    led_driver_write_reg(LedDriverCmdWriteCfg4, cfg4().raw, cfg4().raw, cfg4().raw);
    led_driver_write_reg(LedDriverCmdEnOp, 0, 0, 0);
}

// The OCTOSPI DMA channel's completion (its interrupt, at the highest priority).
void front_display_driver_dma_isr(void* context) {
    (void)context;
    uint32_t ch = led_driver.dma_channel;
    if (!LL_DMA_IsActiveFlag_TC(GPDMA1, ch)) {
        return;
    }
    // Switched off until the next arming, so each armed frame is reported once.
    LL_DMA_DisableIT_TC(GPDMA1, ch);
    LL_DMA_ClearFlag_TC(GPDMA1, ch);
    uint32_t count = led_driver.refresh_count;
    if (count < FRONT_DISPLAY_START_FRAMES) {
        led_driver.refresh_count = count + 1;
    } else if (count == FRONT_DISPLAY_START_FRAMES) {
        // Completions 1 to 10 only count. The next one finds 10, switches the scan output on and
        // leaves the count at 11, so the callback runs from the following completion onwards.
        front_display_scan_output_enable(true);
        led_driver.refresh_count = count + 1;
    } else if (led_driver.load_done_callback != NULL) {
        led_driver.load_done_callback(led_driver.callback_context);
    }
}

void octospi_init() {
    tovu_hal_bus_enable(TovuHalBusOCTOSPI1);
    tovu_hal_bus_enable(TovuHalBusOCTOSPIM);
    // No instruction, address or alternate bytes: every byte written is four clocks of data on
    // IO0 and latch enable on IO1, for ever (the data length is open-ended).
    OCTOSPI1->DCR1 =
        (31UL << OCTOSPI_DCR1_DEVSIZE_Pos) | (OCTOSPI_MTYP_STANDARD << OCTOSPI_DCR1_MTYP_Pos);
    // The prescaler divides by its value plus one, here by 8.
    OCTOSPI1->DCR2 = 7UL << OCTOSPI_DCR2_PRESCALER_Pos;
    OCTOSPI1->DCR4 = 0;
    OCTOSPI1->DLR = 0xFFFFFFFFUL;
    OCTOSPI1->CCR = OCTOSPI_PHASE_2_LINES << OCTOSPI_CCR_DMODE_Pos;
    OCTOSPI1->WCCR = OCTOSPI_PHASE_2_LINES << OCTOSPI_WCCR_DMODE_Pos;
    OCTOSPI1->CR = (OCTOSPI_FMODE_INDIRECT_WRITE << OCTOSPI_CR_FMODE_Pos) | OCTOSPI_CR_DMAEN;
    // Enabled only after the mode and the data phase are set.
    OCTOSPI1->CR |= OCTOSPI_CR_EN;
    OCTOSPIM->PCR[0] |= OCTOSPIM_PCR_CLKEN | OCTOSPIM_PCR_DQSEN;
    const GpioPin* pins[] = {&gpio_front_display_dclk_ospi_clk, &gpio_front_display_le_ospi_d1,
                             &gpio_front_display_sdi_ospi_d0};
    for (const GpioPin* pin : pins) {
        tovu_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                              GpioAltFn10OCTOSPI1);
    }
}

void dma_init() {
    tovu_check(tovu_hal_dma_allocate_gpdma_channel(&led_driver.dma_channel));
    LL_DMA_InitTypeDef init;
    LL_DMA_StructInit(&init);
    init.SrcAddress = uint32_t(uintptr_t(led_driver.spi_buf));
    init.DestAddress = uint32_t(uintptr_t(&OCTOSPI1->DR));
    init.Direction = LL_DMA_DIRECTION_MEMORY_TO_PERIPH;
    init.BlkHWRequest = LL_DMA_HWREQUEST_SINGLEBURST;
    init.SrcBurstLength = kDmaBurstBytes;
    // Bytes go to one fixed data register, and the 13824-byte frame is exactly 216 bursts of 64.
    init.DestBurstLength = kDmaBurstBytes;
    init.SrcDataWidth = LL_DMA_SRC_DATAWIDTH_BYTE;
    init.DestDataWidth = LL_DMA_DEST_DATAWIDTH_BYTE;
    init.SrcIncMode = LL_DMA_SRC_INCREMENT;
    init.DestIncMode = LL_DMA_DEST_FIXED;
    init.Priority = LL_DMA_HIGH_PRIORITY;
    init.Request = LL_GPDMA1_REQUEST_OCTOSPI1;
    init.TransferEventMode = LL_DMA_TCEM_BLK_TRANSFER;
    init.BlkDataLength = FRONT_DISPLAY_SPI_BUF_SIZE;
    tovu_check(LL_DMA_Init(GPDMA1, led_driver.dma_channel, &init) == 0U);
    tovu_hal_interrupt_set_isr_ex(tovu_hal_dma_get_gpdma_interrupt_id(led_driver.dma_channel),
                                  TovuHalInterruptPriorityHighest, front_display_driver_dma_isr,
                                  NULL);
}

// Loads the encoded frame for the next scan-cycle end.
void front_display_driver_arm() {
    uint32_t ch = led_driver.dma_channel;
    // An earlier transfer may have left this flag set; enabling the interrupt first would report a
    // completion before the frame was sent.
    LL_DMA_ClearFlag_TC(GPDMA1, ch);
    LL_DMA_EnableIT_TC(GPDMA1, ch);
    load_transfer(FRONT_DISPLAY_SPI_BUF_SIZE);
    // Comes last: from here on the line timer interrupt may start the channel, so buffer, address
    // and length must be ready.
    front_display_scan_arm_cycle_end();
}

} // namespace

void front_display_driver_build_index_lut(uint16_t* lut) {
    for (unsigned t = 0; t < FRONT_DISPLAY_PIXELS; ++t) {
        unsigned q = t / 3, r = t % 3;
        // Consecutive outputs come from three 24-column sections, rightmost first, each section
        // running through 16 rows per column. Outputs 0, 1 and 2 are x = 48, 24 and 0 on row 15
        // (entry 0 is 72 x 15 + 48 = 1128); output 24 is the first on row 0, and output 48 moves
        // on to x = 49.
        unsigned x = 24 * (2 - r) + q / 16;
        unsigned row = q % 16;
        unsigned y = row < 8 ? 15 - row : row - 8;
        lut[t] = uint16_t(FRONT_DISPLAY_WIDTH * y + x);
    }
}

void front_display_driver_build_gamma_lut(uint16_t* lut, uint8_t brightness) {
    uint32_t b = brightness > 100 ? 100U : brightness;
    // Brightness scales the top of the curve: 50 gives 32767 for input 255. The product is at most
    // 6553500, well within 32 bits.
    float scale = float(b * 65535U / 100U);
    for (unsigned i = 0; i < 256; ++i) {
        // The exponent is about 2.86, so at full brightness input 128 gives only about 9150 of
        // 65535. Input 0 always gives 0.
        lut[i] = uint16_t(scale * powf(float(i) / 255.0f, 1.0f / 0.35f));
    }
}

void front_display_driver_encode(uint8_t* out, const uint8_t* frame, const uint16_t* gamma,
                                 const uint16_t* index) {
    for (unsigned t = 0; t < FRONT_DISPLAY_PIXELS; ++t) {
        const uint8_t* px = frame + 3U * index[t];
        uint8_t* o = out + size_t(t) * kPixelBytes;
        // Black skips the lookups. The bytes are the same as long as the gamma table's entry 0 is
        // 0, as the builder makes it.
        if ((px[0] | px[1] | px[2]) == 0) {
            memset(o, 0, kPixelBytes);
        } else {
            put_word(o, gamma[px[0]]);
            put_word(o + kWordBytes, gamma[px[1]]);
            put_word(o + 2 * kWordBytes, gamma[px[2]]);
        }
        if (t % 3 == 2) {
            // Every third pixel completes nine words, one for each chip, and the latch is one LE
            // clock on the last bit. It follows the word writes, which would clear it.
            o[kPixelBytes - 1] = uint8_t(o[kPixelBytes - 1] | 0x02u); // DataLatch
        }
    }
}

void front_display_driver_init(uint8_t brightness) {
    // Also clears the counters and the callback, so the callback must be set after this call, and
    // every restart goes through the blank frames again.
    memset(&led_driver, 0, sizeof(led_driver));
    front_display_driver_build_index_lut(led_driver.index_lut);
    front_display_driver_build_gamma_lut(led_driver.gamma_lut, brightness);
    octospi_init();
    dma_init();
    front_display_driver_send_init();
}

void front_display_driver_start(void) {
    static const uint8_t blank[FRONT_DISPLAY_FRAME_SIZE] = {};
    front_display_driver_encode(led_driver.spi_buf, blank, led_driver.gamma_lut,
                                led_driver.index_lut);
    // The scanning must already run: its interrupt starts the transfers, and without it the count
    // never moves and this loop never ends.
    while (led_driver.refresh_count < FRONT_DISPLAY_START_FRAMES) {
        tovu_delay_ms(kStartFrameDelayMs);
        front_display_driver_arm();
    }
}

// Encodes in place over the previous frame, so the caller must first have seen that transfer
// complete; the service waits for its DrawEnd message.
void front_display_driver_send_frame(const uint8_t* frame) {
    tovu_check(frame != NULL);
    front_display_driver_encode(led_driver.spi_buf, frame, led_driver.gamma_lut,
                                led_driver.index_lut);
    front_display_driver_arm();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    // Leaves the encoded buffer alone, so a frame already encoded keeps its old brightness. The
    // service sends its last frame again to make the change visible.
    front_display_driver_build_gamma_lut(led_driver.gamma_lut, brightness);
}

void front_display_driver_set_update_callback(FrontDisplayDriverCallback callback, void* context) {
    // Keeps the DMA interrupt from pairing a new callback with the old context.
    TOVU_CRITICAL_ENTER();
    led_driver.load_done_callback = callback;
    led_driver.callback_context = context;
    TOVU_CRITICAL_EXIT();
}

void front_display_driver_vsync_trig(void) {
    if (led_driver.vsync_count < FRONT_DISPLAY_VSYNC_MAX) {
        // Written straight to the data register as a single byte, without DMA, so exactly four
        // clocks go out.
        OCTOSPI_WriteData8(OCTOSPI1, kVsyncByte);
        led_driver.vsync_count = led_driver.vsync_count + 1;
    }
}

void front_display_driver_send_buf_start(void) {
    tovu_hal_dma_start_gpdma_channel(led_driver.dma_channel); // stale flags cleared first
}

void front_display_driver_deinit(void) {
    // The channel is stopped before it is given back and before the peripheral it writes to is
    // switched off.
    tovu_hal_dma_stop_gpdma_channel(led_driver.dma_channel);
    tovu_hal_dma_free_gpdma_channel(led_driver.dma_channel);
    tovu_hal_bus_disable(TovuHalBusOCTOSPI1);
    tovu_hal_bus_disable(TovuHalBusOCTOSPIM);
    const GpioPin* pins[] = {&gpio_front_display_dclk_ospi_clk, &gpio_front_display_le_ospi_d1,
                             &gpio_front_display_sdi_ospi_d0};
    for (const GpioPin* pin : pins) {
        tovu_hal_gpio_init_simple(pin, GpioModeInput);
    }
}
