/*
 * Unpacks one byte per channel with shifts and masks, so 0xFF8000 gives red 255, green 128, blue
 * 0.
 */
#include "color.h"

#include "tovu/core/check.h"

Color color_hex_to_rgb(uint32_t hex) {
    tovu_check(hex <= 0xFFFFFFu);
    Color c;
    c.blue = uint8_t(hex & 0xFFu);
    c.green = uint8_t((hex >> 8) & 0xFFu);
    c.red = uint8_t((hex >> 16) & 0xFFu);
    return c;
}
