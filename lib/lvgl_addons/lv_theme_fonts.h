// The fonts the themes use. The library carries only lv_font_tiny5_8 and lv_font_cubic_12 for
// now; the themes' other fonts stand in with those until the firmware's own fonts join.
#pragma once

#include "lvgl.h"

namespace lvgl_addons {

inline const lv_font_t* const kFontTiny6 = &lv_font_tiny5_8;                 // lv_font_tiny_6
inline const lv_font_t* const kFontTiny5_8 = &lv_font_tiny5_8;
inline const lv_font_t* const kFontCubic12 = &lv_font_cubic_12;
inline const lv_font_t* const kFontArkRegular10 = &lv_font_tiny5_8;          // lv_font_ark_regular_10
inline const lv_font_t* const kFontArkRegular20 = &lv_font_cubic_12;         // lv_font_ark_regular_20
inline const lv_font_t* const kFontArkNumeralsRegular10 = &lv_font_tiny5_8;  // lv_font_ark_numerals_regular_10

} // namespace lvgl_addons
