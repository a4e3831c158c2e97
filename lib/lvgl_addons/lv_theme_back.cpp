// The back display's theme: grey 0xAAAAAA text, the selected item drawn inverted (white rounded
// box, black text), icons recoloured grey, cursors that take no room, a 3-pixel white scrollbar.
#include "lv_themes.h"

#include "label.h"
#include "lvgl_addons/fonts.h"
#include "title_card.h"
#include "lv_themes_i.h"
#include "menu.h"
#include "slider_view.h"
#include "submenu.h"
#include "timer_card.h"
#include "var_item_list.h"

using namespace lvgl_addons;

namespace {

// Keeps one display's styles, which style_init fills and the rows of kApplyTable name through
// member pointers such as &S::menu, so the constant table holds no style addresses of its own.
// LVGL objects store a pointer to a style, not a copy, so the set must stay in place for as long
// as an object uses it. Some members serve several classes: `menu` also goes to submenu and
// var_item_list, so changing it changes all three.
struct my_theme_styles_t {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t inverted;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_arrow;
    lv_style_t submenu_item;
    lv_style_t submenu_cursor;
    lv_style_t var_item;
    lv_style_t var_item_editor;
    lv_style_t timer_card;
    lv_style_t title_card;
    lv_style_t title_card_label;
    lv_style_t slider_view;
    lv_style_t slider_view_bar;
    lv_style_t slider_view_text_container;
};

using S = my_theme_styles_t;
using Row = ThemeRow<S>;

// In the order of matching; the first matching row ends the application.
const Row kApplyTable[] = {
    {nullptr, ThemeAction::None, 2, {{&S::screen, kMain}, {&S::scrollbar, kScrollbar}}},
    {&lv_obj_class, ThemeAction::None, 2, {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {&lv_bar_class, ThemeAction::None, 2, {{&S::normal, kMain}, {&S::focused, kIndicator}}},
    {&widget_lvgl_class, ThemeAction::None, 2, {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {&label_lvgl_class, ThemeAction::None, 2, {{&S::focused, kMain}, {&S::scrollbar, kScrollbar}}},
    {&menu_lvgl_class, ThemeAction::None, 2, {{&S::menu, kMain}, {&S::scrollbar, kScrollbar}}},
    {&menu_item_lvgl_class, ThemeAction::None, 3,
     {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::menu_item, kMain}}},
    {&menu_icon_lvgl_class, ThemeAction::None, 2, {{&S::menu_icon, kMain}, {&S::inverted, kFocused}}},
    {&menu_sublabel_lvgl_class, ThemeAction::None, 2,
     {{&S::transparent, kMain}, {&S::inverted, kFocused}}},
    {&menu_arrow_lvgl_class, ThemeAction::None, 3,
     {{&S::menu_arrow, kMain}, {&S::transparent, kMain}, {&S::inverted, kFocused}}},
    {&submenu_lvgl_class, ThemeAction::None, 2, {{&S::menu, kMain}, {&S::scrollbar, kScrollbar}}},
    {&submenu_item_lvgl_class, ThemeAction::None, 3,
     {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::submenu_item, kMain}}},
    {&submenu_cursor_lvgl_class, ThemeAction::None, 1, {{&S::submenu_cursor, kMain}}},
    {&var_item_list_lvgl_class, ThemeAction::None, 2, {{&S::menu, kMain}, {&S::scrollbar, kScrollbar}}},
    {&var_item_lvgl_class, ThemeAction::None, 3,
     {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::var_item, kMain}}},
    {&var_item_editor_lvgl_class, ThemeAction::None, 3,
     {{&S::var_item, kMain}, {&S::var_item_editor, kMain}, {&S::inverted, kEdited}}},
    {&var_item_cursor_lvgl_class, ThemeAction::None, 1, {{&S::submenu_cursor, kMain}}},
    {&var_item_arrow_lvgl_class, ThemeAction::None, 3,
     {{&S::normal, kDisabled}, {&S::menu_arrow, kMain}, {&S::menu_arrow, kDisabled}}},
    {&timer_card_lvgl_class, ThemeAction::None, 1, {{&S::timer_card, kMain}}},
    {&title_card_lvgl_class, ThemeAction::None, 1, {{&S::title_card, kMain}}},
    {&title_card_label_lvgl_class, ThemeAction::None, 1, {{&S::title_card_label, kMain}}},
    {&slider_view_lvgl_class, ThemeAction::None, 1, {{&S::slider_view, kMain}}},
    {&slider_view_bar_lvgl_class, ThemeAction::None, 1, {{&S::slider_view_bar, kMain}}},
    {&slider_view_text_container_lvgl_class, ThemeAction::None, 1,
     {{&S::slider_view_text_container, kMain}}},
    {&slider_view_arrow_label_lvgl_class, ThemeAction::None, 1, {{&S::disabled, kDisabled}}},
};

// LVGL calls this when an object is created, so the row chosen depends on the class the object has
// then. Only the theme is passed on, so the styles must be reachable from it.
void theme_apply_callback(lv_theme_t* theme, lv_obj_t* obj) {
    theme_apply_table(theme, obj, kApplyTable);
}

// The rounded box of a selectable item, which the inverted style fills.
void style_init_item_box(lv_style_t* style) {
    // lv_style_init empties the style, so callers add their own properties, such as the column
    // gap, after this call. No background is set here, so the box takes up room but stays unseen
    // until `inverted` fills it. It adds 4 + 3 = 7 pixels to the height of the content and 8 to
    // its width.
    lv_style_init(style);
    lv_style_set_pad_hor(style, 4);
    lv_style_set_pad_top(style, 4);
    lv_style_set_pad_bottom(style, 3);
    lv_style_set_radius(style, 4);
}

// Needs a theme whose font_normal and font_small are already set, because both are read here. It
// is meant for fresh styles: lv_style_init clears a style without freeing the properties it held.
void style_init(lv_theme_t* theme, S* s) {
    style_init_screen(&s->screen);
    style_init_text(&s->normal, lv_color_hex(0xAAAAAA), theme->font_normal);
    // Not tied to focus in this theme: the table gives it to labels in their plain state and to
    // the bar's indicator, while selected items use `inverted`.
    style_init_text(&s->focused, lv_color_white());
    style_init_text(&s->disabled, lv_color_hex(0x444444));

    // LVGL resolves each property separately, and a style for an active state outranks a plain
    // one. The opaque text therefore brings back sublabels and arrows that `transparent` hides,
    // and the opaque background is needed because LVGL's default is none. The corners come from
    // the item's own style.
    lv_style_init(&s->inverted);
    lv_style_set_bg_opa(&s->inverted, LV_OPA_COVER);
    lv_style_set_text_opa(&s->inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&s->inverted, lv_color_white());
    lv_style_set_text_color(&s->inverted, lv_color_black());
    lv_style_set_image_recolor(&s->inverted, lv_color_black());

    style_init_transparent(&s->transparent);
    style_init_scrollbar(&s->scrollbar, 3);

    // The right padding of 8, against 2 on the left, leaves room for the 3-pixel scrollbar beside
    // the items.
    lv_style_init(&s->menu);
    lv_style_set_pad_left(&s->menu, 2);
    lv_style_set_pad_top(&s->menu, 2);
    lv_style_set_pad_row(&s->menu, 2);
    lv_style_set_pad_right(&s->menu, 8);

    style_init_item_box(&s->menu_item);

    lv_style_init(&s->menu_icon);
    lv_style_set_margin_right(&s->menu_icon, 6);
    lv_style_set_image_recolor(&s->menu_icon, lv_color_hex(0xAAAAAA));
    // LVGL's default recolour opacity is zero, so without this line neither the grey nor the black
    // of `inverted` would show. `inverted` sets only the colour and relies on this value.
    lv_style_set_image_recolor_opa(&s->menu_icon, LV_OPA_COVER);

    // Also given to var_item arrows for the disabled state, where `normal`, set up with
    // font_normal, applies too; this style supplies the small font at that same level.
    lv_style_init(&s->menu_arrow);
    lv_style_set_pad_top(&s->menu_arrow, 2);
    lv_style_set_pad_left(&s->menu_arrow, 2);
    lv_style_set_text_font(&s->menu_arrow, theme->font_small);

    style_init_item_box(&s->submenu_item);
    lv_style_set_pad_column(&s->submenu_item, 3);

    // The negative margin cancels the column gap of submenu_item and var_item: 0 width + 3 gap - 3
    // margin = 0, so the text starts where it would without a cursor. Change the gap in either
    // style and this margin has to follow.
    lv_style_init(&s->submenu_cursor);
    lv_style_set_width(&s->submenu_cursor, 0);
    lv_style_set_margin_right(&s->submenu_cursor, -3);

    style_init_item_box(&s->var_item);
    lv_style_set_pad_column(&s->var_item, 3);

    // The margins mirror the padding of style_init_item_box, which the editor also gets through
    // var_item: -4 + 4 at the sides and top, -3 + 3 at the bottom. Its filled box thus reaches
    // outwards while its content keeps its position.
    lv_style_init(&s->var_item_editor);
    lv_style_set_pad_column(&s->var_item_editor, 4);
    lv_style_set_margin_hor(&s->var_item_editor, -4);
    lv_style_set_margin_top(&s->var_item_editor, -4);
    lv_style_set_margin_bottom(&s->var_item_editor, -3);

    lv_style_init(&s->timer_card);
    lv_style_set_bg_opa(&s->timer_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s->timer_card, lv_color_white());
    lv_style_set_pad_row(&s->timer_card, 8);
    lv_style_set_pad_ver(&s->timer_card, 4);
    // A translation is applied after layout, so the card moves down 2 pixels without pushing its
    // siblings.
    lv_style_set_translate_y(&s->timer_card, 2);
    lv_style_set_radius(&s->timer_card, 4);

    lv_style_init(&s->title_card);
    lv_style_set_pad_column(&s->title_card, 6);
    // Set directly because this font is not among the three the theme is allocated with. Text
    // fonts are inherited in LVGL, so children without a font of their own use it.
    lv_style_set_text_font(&s->title_card, &lv_font_ark_regular_20);

    lv_style_init(&s->title_card_label);
    lv_style_set_translate_y(&s->title_card_label, 2);

    lv_style_init(&s->slider_view);
    lv_style_set_margin_right(&s->slider_view, 4);
    lv_style_set_pad_row(&s->slider_view, 6);
    // The layout comes from the style, so a slider view is arranged by the theme alone. In the
    // reversed column the first child is at the bottom and the last on top.
    lv_style_set_layout(&s->slider_view, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->slider_view, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_style_set_flex_main_place(&s->slider_view, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s->slider_view, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&s->slider_view_bar);
    lv_style_set_margin_hor(&s->slider_view_bar, 4);
    // Within slider_view's column this narrows the gap to whatever sits above the bar: 6 - 2 = 4
    // pixels.
    lv_style_set_margin_top(&s->slider_view_bar, -2);
    lv_style_set_radius(&s->slider_view_bar, 4);
    lv_style_set_height(&s->slider_view_bar, 12);
    lv_style_set_bg_opa(&s->slider_view_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->slider_view_bar, lv_color_hex(0x444444));

    lv_style_init(&s->slider_view_text_container);
    lv_style_set_pad_column(&s->slider_view_text_container, 3);
    lv_style_set_text_font(&s->slider_view_text_container, theme->font_normal);
}

} // namespace

extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    // Both themes use the same names for their styles and functions; the unnamed namespaces keep
    // them apart, and S selects this file's set.
    return theme_record_alloc<S>(display, theme_apply_callback, style_init, &lv_font_tiny5_8,
                                 &lv_font_cubic_12, &lv_font_cubic_12);
}
