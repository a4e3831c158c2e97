/*
 * Sends commands and pixels to the display controller over SPI, with the data/command pin low for
 * commands and high for pixels. Initialisation walks the table, clears the display memory and only
 * then raises the panel supply and turns the display on. Drawing and clearing first send the same
 * window command, then the pixel bytes, under one hold of the bus. A failed transfer comes back as
 * false and the transfers after it are skipped.
 */
#include "ssd1320.h"

#include "tovu_hal_resources.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

// clang-format off
const uint8_t display_init_table_ssd1320[66] = {
    0, 0xAE,                   /* display off */
    1, 0xD5, 0x22,             /* clock divider and oscillator */
    1, 0xA8, 0x4F,             /* multiplex ratio: 80 rows */
    1, 0xD3, 0x78,             /* display offset */
    1, 0xA2, 0x00,             /* start line */
    0, 0xA1,                   /* segment remap */
    0, 0xC0,                   /* COM scan direction */
    1, 0xDA, 0x32,             /* COM pins */
    1, 0x81, 0x27,             /* contrast */
    1, 0xBC, 0x10,             /* pre-charge voltage */
    1, 0xD9, 0x42,             /* pre-charge period */
    1, 0xDB, 0x30,             /* VCOMH */
    1, 0xAD, 0x10,             /* IREF */
    3, 0xD8, 0xD5, 0xF0, 0x21,
    15, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31,
    0x38, 0x3F,                /* grey-scale table */
    1, 0x20, 0x00,             /* horizontal addressing */
    0, 0xA4,                   /* display follows memory */
    0, 0xA6,                   /* normal (not inverse) */
    0xFF,
};
// clang-format on

namespace {

constexpr uint32_t kTimeoutMs = 100; // a frame takes well under a millisecond
constexpr uint8_t kEntryMax = 15;
constexpr uint8_t kDelay = 0xFE;
constexpr uint8_t kEnd = 0xFF;
constexpr size_t kClearChunk = 32;
const uint8_t kWindow[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

TovuHalSpiBusHandle* const display = &tovu_hal_spi_bus_handle_back_display;

void pin_high(const GpioPin* pin) {
    // BSRR and BRR change just the bits written as 1, so no read-modify-write can undo another
    // pin's change on the same port.
    pin->port->BSRR = pin->pin;
}

void pin_low(const GpioPin* pin) {
    pin->port->BRR = pin->pin;
}

} // namespace

bool ssd1320_send_command(TovuHalSpiBusHandle* handle, const uint8_t* command, size_t len) {
    pin_low(&gpio_back_display_dc);
    tovu_hal_spi_acquire(handle);
    bool ok = tovu_hal_spi_bus_tx(handle, command, len, kTimeoutMs);
    tovu_hal_spi_release(handle);
    return ok;
}

bool ssd1320_send_init_sequence(const uint8_t* table, size_t length) {
    tovu_assert(table != NULL);
    size_t i = 0;
    for (;;) {
        tovu_assert(i < length);
        uint8_t n = table[i];
        if (n == kEnd) {
            return true;
        }
        if (n == kDelay) {
            tovu_assert(i + 1 < length);
            tovu_delay_ms(table[i + 1]);
            i += 2;
            continue;
        }
        // Tested after the two markers, as 0xFE and 0xFF would fail it too.
        tovu_assert(n <= kEntryMax);
        // The entry's last byte sits at i + 1 + n and must lie inside the table.
        tovu_assert(i + 1 + n < length);
        // n leaves out the command byte itself: the entry 1, 0xA8, 0x4F sends two bytes and moves
        // i on by 3.
        if (!ssd1320_send_command(display, &table[i + 1], (size_t)n + 1)) {
            return false; // the bus is stuck: the rest would wait as long for nothing
        }
        i += (size_t)n + 2;
    }
}

bool ssd1320_clear(void) {
    static const uint8_t zeros[kClearChunk] = {0};
    // Held over both transfers, so no other user of the bus gets between the window command and
    // its data.
    tovu_hal_spi_acquire(display);
    pin_low(&gpio_back_display_dc);
    bool ok = tovu_hal_spi_bus_tx(display, kWindow, sizeof(kWindow), kTimeoutMs);
    pin_high(&gpio_back_display_dc);
    // 6400 bytes make exactly 200 chunks of 32, so the last one doesn't overrun the frame. A frame
    // size that isn't a multiple of 32 would.
    for (size_t sent = 0; ok && sent < SSD1320_FRAME_SIZE; sent += kClearChunk) {
        ok = tovu_hal_spi_bus_tx(display, zeros, kClearChunk, kTimeoutMs);
    }
    tovu_hal_spi_release(display);
    return ok;
}

bool ssd1320_draw(const uint8_t* frame) {
    tovu_check(frame != NULL);
    tovu_hal_spi_acquire(display);
    pin_low(&gpio_back_display_dc);
    bool ok = tovu_hal_spi_bus_tx(display, kWindow, sizeof(kWindow), kTimeoutMs);
    pin_high(&gpio_back_display_dc);
    // The frame is skipped when the window command failed, so a stuck bus costs one timeout, not
    // two.
    ok = ok && tovu_hal_spi_bus_tx(display, frame, SSD1320_FRAME_SIZE, kTimeoutMs);
    tovu_hal_spi_release(display);
    return ok;
}

bool ssd1320_sleep_mode(bool sleep) {
    uint8_t command = sleep ? 0xAE : 0xAF;
    return ssd1320_send_command(display, &command, 1);
}

bool ssd1320_set_contrast(uint8_t contrast) {
    uint8_t command[2] = {0x81, contrast};
    return ssd1320_send_command(display, command, sizeof(command));
}

bool ssd1320_init(TovuHalSpiBusHandle* handle) {
    tovu_check(handle != NULL);
    // Written before the pin becomes an output, so the panel supply doesn't switch on briefly.
    pin_low(&gpio_back_display_vcc_en);
    tovu_hal_gpio_init(&gpio_back_display_vcc_en, GpioModeOutputPushPull, GpioPullNo,
                       GpioSpeedMedium);
    pin_high(&gpio_back_display_dc);
    tovu_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp,
                       GpioSpeedMedium);
    tovu_delay_ms(1);
    // A controller that takes nothing is left with its panel supply off.
    if (!ssd1320_send_init_sequence(display_init_table_ssd1320,
                                    sizeof(display_init_table_ssd1320)) ||
        !ssd1320_clear()) {
        return false;
    }
    // The memory is already zero here, so the panel doesn't light up with leftover contents.
    pin_high(&gpio_back_display_vcc_en);
    tovu_delay_ms(5);
    bool ok = ssd1320_sleep_mode(false);
    tovu_delay_ms(10);
    return ok;
}
