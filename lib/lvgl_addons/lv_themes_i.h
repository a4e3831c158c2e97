// What the two themes share: the theme record followed by its styles, and the apply table, an
// ordered list of rows (the object they match, an action, the styles they add with their
// selectors). For every new object the first matching row is applied; no match adds nothing.
#pragma once

#include "lvgl.h"
#include "widget.h"

#include <stddef.h>
#include <stdint.h>

namespace lvgl_addons {

// Selectors of the tables: a part with a state.
constexpr lv_style_selector_t selector(uint32_t part, uint32_t state) {
    return part | state;
}
constexpr lv_style_selector_t kMain = selector(LV_PART_MAIN, LV_STATE_DEFAULT);
constexpr lv_style_selector_t kScrollbar = selector(LV_PART_SCROLLBAR, LV_STATE_DEFAULT);
constexpr lv_style_selector_t kIndicator = selector(LV_PART_INDICATOR, LV_STATE_DEFAULT);
constexpr lv_style_selector_t kFocused = selector(LV_PART_MAIN, LV_STATE_FOCUSED);
constexpr lv_style_selector_t kEdited = selector(LV_PART_MAIN, LV_STATE_EDITED);
constexpr lv_style_selector_t kDisabled = selector(LV_PART_MAIN, LV_STATE_DISABLED);

template <typename Styles>
struct ThemeRecord {
    lv_theme_t theme;
    Styles styles;
};

template <typename Styles>
struct ThemeStyleRef {
    lv_style_t Styles::*style;
    lv_style_selector_t selector;
};

enum class ThemeAction : uint8_t {
    None,
    ScrollSnapYCenter, // vertical scroll snapping to the centre
};

constexpr size_t kThemeRowStylesMax = 4;

template <typename Styles>
struct ThemeRow {
    const lv_obj_class_t* object_class; // exact class; null: a screen (an object without parent)
    ThemeAction action;
    size_t style_cnt;
    ThemeStyleRef<Styles> styles[kThemeRowStylesMax];
};

template <typename Styles, size_t N>
void theme_apply_table(lv_theme_t* theme, lv_obj_t* obj, const ThemeRow<Styles> (&rows)[N]) {
    Styles* styles = &reinterpret_cast<ThemeRecord<Styles>*>(theme)->styles;
    bool screen = lv_obj_get_parent(obj) == nullptr;
    const lv_obj_class_t* object_class = lv_obj_get_class(obj);
    for (const ThemeRow<Styles>& row : rows) {
        if (row.object_class == nullptr ? !screen : row.object_class != object_class) {
            continue;
        }
        if (row.action == ThemeAction::ScrollSnapYCenter) {
            lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        }
        for (size_t i = 0; i < row.style_cnt; i++) {
            lv_obj_add_style(obj, &(styles->*row.styles[i].style), row.styles[i].selector);
        }
        return;
    }
}

// A new theme for the display on the runtime heap: the record with its fonts and apply callback,
// then its styles made by `style_init` (which may read the fonts).
template <typename Styles>
lv_theme_t* theme_record_alloc(lv_display_t* display, lv_theme_apply_cb_t apply_cb,
                               void (*style_init)(lv_theme_t* theme, Styles* styles),
                               const lv_font_t* font_small, const lv_font_t* font_normal,
                               const lv_font_t* font_large) {
    auto* record = static_cast<ThemeRecord<Styles>*>(lv_malloc_zeroed(sizeof(ThemeRecord<Styles>)));
    record->theme.disp = display;
    record->theme.font_small = font_small;
    record->theme.font_normal = font_normal;
    record->theme.font_large = font_large;
    record->theme.apply_cb = apply_cb;
    style_init(&record->theme, &record->styles);
    return &record->theme;
}

// The styles both themes build alike; each starts the style and sets only what is named.

// The screen: opaque black background.
inline void style_init_screen(lv_style_t* style) {
    lv_style_init(style);
    lv_style_set_bg_opa(style, LV_OPA_COVER);
    lv_style_set_bg_color(style, lv_color_black());
}

// Opaque text of the colour, in the font unless it is null.
inline void style_init_text(lv_style_t* style, lv_color_t color, const lv_font_t* font = nullptr) {
    lv_style_init(style);
    lv_style_set_text_opa(style, LV_OPA_COVER);
    lv_style_set_text_color(style, color);
    if (font != nullptr) {
        lv_style_set_text_font(style, font);
    }
}

// Background and text fully transparent.
inline void style_init_transparent(lv_style_t* style) {
    lv_style_init(style);
    lv_style_set_bg_opa(style, LV_OPA_TRANSP);
    lv_style_set_text_opa(style, LV_OPA_TRANSP);
}

// An opaque white scrollbar of the width.
inline void style_init_scrollbar(lv_style_t* style, int32_t width) {
    lv_style_init(style);
    lv_style_set_bg_opa(style, LV_OPA_COVER);
    lv_style_set_bg_color(style, lv_color_white());
    lv_style_set_width(style, width);
}

} // namespace lvgl_addons
