// The front display's theme: grey 0x666666 text that turns white on the selected item, parts of
// an item shown only while it is selected, lists that snap the selected item to the centre, no
// visible scrollbars.
#include "lv_themes.h"

#include "label.h"
#include "lvgl_addons/fonts.h"
#include "title_card.h"
#include "anim_title_card.h"
#include "lv_themes_i.h"
#include "menu.h"
#include "slider_view.h"
#include "submenu.h"
#include "timer_label.h"
#include "var_item_list.h"

using namespace lvgl_addons;

namespace {

// Keeps the styles of one front-display theme, filled by style_init and attached to objects by
// kApplyTable. Parts of an item are hidden through opacity rather than removed, so they keep their
// room in the layout and nothing shifts when the selection moves. Hidden text returns through
// `focused`, and a hidden icon through `menu_icon`. As objects point at these styles, the set must
// outlive them.
struct my_theme_styles_t {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_cursor;
    lv_style_t var_item_editor;
    lv_style_t timer_label;
    lv_style_t margin_right;
    lv_style_t title_card;
    lv_style_t slider_view;
    lv_style_t slider_view_image;
    lv_style_t slider_view_text_container;
};

using S = my_theme_styles_t;
using Row = ThemeRow<S>;

// In the order of matching; the first matching row ends the application.
const Row kApplyTable[] = {
    {nullptr, ThemeAction::None, 2, {{&S::screen, kMain}, {&S::scrollbar, kScrollbar}}},
    {&lv_obj_class, ThemeAction::None, 2, {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {&lv_bar_class, ThemeAction::None, 2, {{&S::normal, kMain}, {&S::focused, kIndicator}}},
    {&widget_lvgl_class, ThemeAction::None, 1, {{&S::normal, kMain}}},
    {&label_lvgl_class, ThemeAction::None, 1, {{&S::focused, kMain}}},
    {&menu_lvgl_class, ThemeAction::ScrollSnapYCenter, 0, {}},
    {&menu_item_lvgl_class, ThemeAction::None, 3,
     {{&S::normal, kMain}, {&S::menu_item, kMain}, {&S::focused, kFocused}}},
    {&menu_icon_lvgl_class, ThemeAction::None, 4,
     {{&S::menu_icon, kFocused}, {&S::transparent, kMain}, {&S::margin_right, kMain},
      {&S::margin_right, kFocused}}},
    {&menu_sublabel_lvgl_class, ThemeAction::None, 3,
     {{&S::menu_sublabel, kMain}, {&S::transparent, kMain}, {&S::focused, kFocused}}},
    {&menu_arrow_lvgl_class, ThemeAction::None, 3,
     {{&S::menu_arrow, kMain}, {&S::transparent, kMain}, {&S::focused, kFocused}}},
    {&submenu_lvgl_class, ThemeAction::ScrollSnapYCenter, 3,
     {{&S::normal, kMain}, {&S::submenu, kMain}, {&S::scrollbar, kScrollbar}}},
    {&submenu_item_lvgl_class, ThemeAction::None, 1, {{&S::focused, kFocused}}},
    {&submenu_cursor_lvgl_class, ThemeAction::None, 3,
     {{&S::transparent, kMain}, {&S::focused, kFocused}, {&S::submenu_cursor, kMain}}},
    {&var_item_list_lvgl_class, ThemeAction::ScrollSnapYCenter, 2,
     {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {&var_item_lvgl_class, ThemeAction::None, 2, {{&S::normal, kMain}, {&S::focused, kFocused}}},
    {&var_item_editor_lvgl_class, ThemeAction::None, 3,
     {{&S::normal, kMain}, {&S::focused, kEdited}, {&S::var_item_editor, kMain}}},
    {&var_item_cursor_lvgl_class, ThemeAction::None, 4,
     {{&S::transparent, kMain}, {&S::normal, kEdited}, {&S::focused, kFocused},
      {&S::submenu_cursor, kMain}}},
    {&var_item_arrow_lvgl_class, ThemeAction::None, 1, {{&S::normal, kDisabled}}},
    {&timer_label_lvgl_class, ThemeAction::None, 1, {{&S::timer_label, kMain}}},
    {&title_card_lvgl_class, ThemeAction::None, 1, {{&S::title_card, kMain}}},
    {&anim_title_card_lvgl_class, ThemeAction::None, 1, {{&S::title_card, kMain}}},
    {&slider_view_lvgl_class, ThemeAction::None, 1, {{&S::slider_view, kMain}}},
    {&slider_view_image_lvgl_class, ThemeAction::None, 1, {{&S::slider_view_image, kMain}}},
    {&slider_view_text_container_lvgl_class, ThemeAction::None, 1,
     {{&S::slider_view_text_container, kMain}}},
    {&slider_view_arrow_label_lvgl_class, ThemeAction::None, 1, {{&S::disabled, kDisabled}}},
};

// The table can also ask for an action besides styles: menu, submenu and var_item_list rows carry
// ScrollSnapYCenter, and the menu row has no styles at all, only that action.
void theme_apply_callback(lv_theme_t* theme, lv_obj_t* obj) {
    theme_apply_table(theme, obj, kApplyTable);
}

// Reads theme->font_normal, so the theme's fonts must be in place first. Within each block the
// initialising call has to precede the setters, since it clears the style.
void style_init(lv_theme_t* theme, S* s) {
    style_init_screen(&s->screen);
    style_init_text(&s->normal, lv_color_hex(0x666666), theme->font_normal);
    style_init_text(&s->focused, lv_color_white());

    // Dims by opacity instead of colour, so text and images fade alike whatever colour they have.
    // Only the slider view's arrow labels use it; a disabled var_item arrow gets the grey of
    // `normal`.
    lv_style_init(&s->disabled);
    lv_style_set_text_opa(&s->disabled, LV_OPA_50);
    lv_style_set_image_opa(&s->disabled, LV_OPA_50);

    style_init_transparent(&s->transparent);
    lv_style_set_image_opa(&s->transparent, LV_OPA_TRANSP); // the icons too
    // Zero width hides the bar only; the lists still scroll.
    style_init_scrollbar(&s->scrollbar, 0);

    lv_style_init(&s->menu_item);
    lv_style_set_pad_hor(&s->menu_item, 0);
    lv_style_set_pad_ver(&s->menu_item, 0);

    // Applied for the focused state only, where it outranks the zero image opacity of
    // `transparent`: an icon goes from 0 to fully opaque when its item is selected.
    lv_style_init(&s->menu_icon);
    lv_style_set_image_opa(&s->menu_icon, LV_OPA_COVER);

    lv_style_init(&s->menu_sublabel);
    // A limit, not a fixed width: a shorter sublabel keeps its own size, a longer one stops at 26
    // pixels.
    lv_style_set_max_width(&s->menu_sublabel, 26);

    lv_style_init(&s->menu_arrow);
    lv_style_set_pad_left(&s->menu_arrow, 1);

    lv_style_init(&s->submenu);
    lv_style_set_pad_row(&s->submenu, 1);

    // Adds 2 + 1 = 3 pixels around the cursor, which are taken even while it is hidden, so text
    // beside it stays put. The var_item cursor shares this style. LVGL ranks the edited state
    // above the focused one, so during editing that cursor turns to the grey of `normal` while the
    // editor takes the white of `focused`.
    lv_style_init(&s->submenu_cursor);
    lv_style_set_pad_left(&s->submenu_cursor, 2);
    lv_style_set_pad_right(&s->submenu_cursor, 1);

    lv_style_init(&s->var_item_editor);
    lv_style_set_pad_column(&s->var_item_editor, 2);

    lv_style_init(&s->timer_label);
    lv_style_set_pad_row(&s->timer_label, 1);
    // Text colour is inherited in LVGL, so children that set none of their own are white too.
    lv_style_set_text_color(&s->timer_label, lv_color_white());

    // Given to the menu icon for both the plain and the focused state with the same 2 pixels, so
    // the gap after the icon does not change on selection.
    lv_style_init(&s->margin_right);
    lv_style_set_margin_right(&s->margin_right, 2);

    lv_style_init(&s->title_card);
    lv_style_set_pad_column(&s->title_card, 2);
    // Shared by title_card and anim_title_card, so an edit here changes both. The font is named
    // directly because it is not one of the theme's three.
    lv_style_set_text_font(&s->title_card, &lv_font_ark_regular_10);

    lv_style_init(&s->slider_view);
    // Unlike the back theme, this one sets no flex layout; the image and the text container are
    // placed by their own alignment inside this 1-pixel padding.
    lv_style_set_pad_all(&s->slider_view, 1);

    lv_style_init(&s->slider_view_image);
    lv_style_set_align(&s->slider_view_image, LV_ALIGN_LEFT_MID);
    // Alignment starts from the parent's content area, so in a slider_view the image begins 1 + 1
    // = 2 pixels from the left edge. The vertical shift lifts it one pixel above the middle.
    lv_style_set_translate_x(&s->slider_view_image, 1);
    lv_style_set_translate_y(&s->slider_view_image, -1);

    lv_style_init(&s->slider_view_text_container);
    lv_style_set_pad_column(&s->slider_view_text_container, 3);
    lv_style_set_align(&s->slider_view_text_container, LV_ALIGN_RIGHT_MID);
    // Mirrors the image's offset: 1 pixel of padding and 1 of translation leave 2 pixels free at
    // the right edge.
    lv_style_set_translate_x(&s->slider_view_text_container, -1);
    lv_style_set_text_font(&s->slider_view_text_container, &lv_font_ark_regular_10);
}

} // namespace

// Has C linkage so that C code can call it, although the record behind it is built by a C++
// template.
extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    return theme_record_alloc<S>(display, theme_apply_callback, style_init, &lv_font_tiny_6,
                                 &lv_font_tiny5_8, &lv_font_ark_numerals_regular_10);
}
