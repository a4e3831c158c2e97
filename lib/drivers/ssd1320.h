/**
 * @file ssd1320.h
 * The SSD1320 grey-scale OLED controller of the 160 x 80 back display, on SPI bus 1 through the
 * back display's handle. Every function takes and releases the bus itself.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tovu_hal_spi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_WIDTH 160
#define SSD1320_HEIGHT 80
#define SSD1320_FRAME_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT / 2)

/** The controller's set-up: entries of a length byte n (0 to 15) and n + 1 command bytes, 0xFE
 * and a delay in milliseconds, 0xFF at the end. */
extern const uint8_t display_init_table_ssd1320[66];

/* Every function returns whether its SPI writes went out: a failed write (a stalled bus) ends
 * it at once, so that nothing waits out the timeout of every write that would follow. */

/** Panel supply and data/command pins, the init table, a cleared memory, supply on, display on
 *  (a failure before the supply leaves it off). */
bool ssd1320_init(TovuHalSpiBusHandle* handle);
/** Sends `len` command bytes (data/command low). */
bool ssd1320_send_command(TovuHalSpiBusHandle* handle, const uint8_t* command, size_t len);
/** Walks an init table; a length byte above 15, or no end marker within `length`, halts. */
bool ssd1320_send_init_sequence(const uint8_t* table, size_t length);
/** Fills the whole window with zeros. */
bool ssd1320_clear(void);
/** Sends one frame of SSD1320_FRAME_SIZE bytes (two pixels a byte, the even pixel low). */
bool ssd1320_draw(const uint8_t* frame);
/** Display off (sleep) or on. */
bool ssd1320_sleep_mode(bool sleep);
bool ssd1320_set_contrast(uint8_t contrast);

#ifdef __cplusplus
}
#endif
