// This project's own implementation of LVGL 9's public API, written from the library's public
// documentation; none of the library's own source is copied.
// Colour operations: mixing, darkening, lightening, brightness, short hex colours.
#ifndef LV_COLOR_OP_H
#define LV_COLOR_OP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* x / 255 rounded down, for x up to 255 x 255 + 255. */
#define LV_UDIV255(x) (((x) * 0x8081U) >> 0x17)

/* mix 255 gives c1, 0 gives c2; each channel (c1 x mix + c2 x (255 - mix)) / 255, rounded down. */
static inline lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    lv_color_t r;
    uint32_t m = mix, n = 255u - mix;
    r.red = (uint8_t)LV_UDIV255(c1.red * m + c2.red * n);
    r.green = (uint8_t)LV_UDIV255(c1.green * m + c2.green * n);
    r.blue = (uint8_t)LV_UDIV255(c1.blue * m + c2.blue * n);
    return r;
}

/* Towards black (lvl 255: black): each channel x (255 - lvl) / 255. */
static inline lv_color_t lv_color_darken(lv_color_t c, uint8_t lvl) { return lv_color_mix(lv_color_black(), c, lvl); }

/* Towards white (lvl 255: white). */
static inline lv_color_t lv_color_lighten(lv_color_t c, uint8_t lvl) { return lv_color_mix(lv_color_white(), c, lvl); }

/* (3 red + green + 4 blue) / 8. */
static inline uint8_t lv_color_brightness(lv_color_t c) {
    return (uint8_t)((3u * c.red + c.green + 4u * c.blue) >> 3);
}

/* 0xRGB: each digit doubled (0xF80 is 0xFF8800). */
static inline lv_color_t lv_color_hex3(uint32_t c) {
    return lv_color_make((uint8_t)(((c >> 8) & 0xF) * 0x11), (uint8_t)(((c >> 4) & 0xF) * 0x11),
                         (uint8_t)((c & 0xF) * 0x11));
}

#ifdef __cplusplus
}
#endif

#endif
