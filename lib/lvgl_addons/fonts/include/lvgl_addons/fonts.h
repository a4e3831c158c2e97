// The firmware's bitmap fonts (one bit a pixel, generated at build time). Line height and base
// line (pixels from the line's bottom up to the base line) of each, and its characters:
//   lv_font_tiny_6                     5   1   U+0020 to U+007F
//   lv_font_tiny5_8                    9   3   Latin, Cyrillic, U+221E, U+25B6, U+25B9, U+25C3
//   lv_font_cubic_12                  14   4   Latin, Cyrillic, U+221E; with kerning
//   lv_font_ark_regular_10            12   2   Latin, Cyrillic, U+25B6, U+25B9, U+25C3
//   lv_font_ark_regular_20            24   4   as lv_font_ark_regular_10
//   lv_font_ark_numerals_regular_10    7   0   0 to 9, ':', 'h', 'm'
//   lv_font_ark_numerals_condensed_10  7   0   0 to 9, ':'
//   lv_font_ark_numerals_small_10      5  -2   0 to 9, ':'
//   lv_font_somybmp_7                  5  -1   '/', 0 to 9
// Latin is U+0020 to U+007E; Cyrillic U+0410 to U+044F with U+0401 and U+0451 (Ё, ё).
// lv_font_tiny5_8 is also the graphics library's default font.
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

LV_FONT_DECLARE(lv_font_tiny_6)
LV_FONT_DECLARE(lv_font_tiny5_8)
LV_FONT_DECLARE(lv_font_cubic_12)
LV_FONT_DECLARE(lv_font_ark_regular_10)
LV_FONT_DECLARE(lv_font_ark_regular_20)
LV_FONT_DECLARE(lv_font_ark_numerals_regular_10)
LV_FONT_DECLARE(lv_font_ark_numerals_condensed_10)
LV_FONT_DECLARE(lv_font_ark_numerals_small_10)
LV_FONT_DECLARE(lv_font_somybmp_7)

#ifdef __cplusplus
}
#endif
