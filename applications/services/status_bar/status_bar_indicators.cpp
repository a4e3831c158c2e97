// The status bar's indicators: each a widget as wide as the bar's column, with its images
// centred in it; the battery gauge also carries a bar, marks and a percentage label.
#include "status_bar_indicators.h"

#include "image.h"
#include "label.h"
#include "widget_i.h"

#include "tovu/core/check.h"

// Defines five LVGL widget classes and the functions that create and change them. Each alloc
// function passes its class to widget_alloc_of_class; the class's constructor builds the child
// images, and the setters later change only visibility, the bar's value or the label's text. Each
// indicator struct starts with its Widget, which in turn starts with its lv_obj_t, so one address
// serves as all three types and the casts here depend on that layout. The children belong to the
// LVGL object tree and are deleted with their parent, so no struct frees its pointers.
#define STATUS_BAR_IMAGES "/ext/apps_assets/status_bar/images/"

// base must stay the first member, here and in the other indicators, or the casts from lv_obj_t
// would point at the wrong fields.
struct BleStatusIndicator {
    Widget base;
    Image* image;
};

struct WifiStatusIndicator {
    Widget base;
    Image* image;
};

// Both images sit centred in the same place, so exactly one may be visible at a time.
struct AudioStatusIndicator {
    Widget base;
    Image* sound_on;
    Image* sound_off;
};

struct UsbStatusIndicator {
    Widget base;
    Image* image;
};

// The nesting decides what hides together: background holds bar and error, and bar holds charging.
// Hiding the bar therefore hides the charging mark too, while the error mark stays free to show.
// The label sits beside the background, not inside it.
struct BatteryStatusIndicator {
    Widget base;
    Image* background;
    lv_obj_t* bar;
    Image* charging;
    Image* error;
    Label* label;
};

namespace {

// An LVGL selector joins a part and a state: kMain styles an object's own area, kIndicator the
// filled part of a bar.
constexpr lv_style_selector_t kMain = static_cast<lv_style_selector_t>(LV_PART_MAIN) | LV_STATE_DEFAULT;
constexpr lv_style_selector_t kIndicator =
    static_cast<lv_style_selector_t>(LV_PART_INDICATOR) | LV_STATE_DEFAULT;

// The battery outline's size, which the bar inside it takes.
constexpr int32_t kBatteryWidth = 8;
constexpr int32_t kBatteryHeight = 18;

Widget* widget_of(lv_obj_t* obj) { return reinterpret_cast<Widget*>(obj); }

// An image of the file, centred in its parent.
Image* centred_image(Widget* parent, const char* path) {
    // The new image is a child of parent, so it is deleted with it.
    Image* image = image_alloc(parent);
    image_set_source(image, path);
    widget_set_align(image_get_base(image), AlignCenter);
    return image;
}

// Runs while the object is being created, so the image pointer is set before the alloc function
// returns. The path is two adjacent literals joined by the compiler, which is why the folder macro
// ends in a slash.
void ble_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<BleStatusIndicator*>(obj)->image =
        centred_image(widget_of(obj), STATUS_BAR_IMAGES "ble_6x8.bin");
}

void wifi_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<WifiStatusIndicator*>(obj)->image =
        centred_image(widget_of(obj), STATUS_BAR_IMAGES "wifi_8x8.bin");
}

void audio_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AudioStatusIndicator* indicator = reinterpret_cast<AudioStatusIndicator*>(obj);
    indicator->sound_on = centred_image(widget_of(obj), STATUS_BAR_IMAGES "sound_on_8x8.bin");
    indicator->sound_off = centred_image(widget_of(obj), STATUS_BAR_IMAGES "sound_off_8x8.bin");
    // Starts as sound off, the same picture that volume 0 gives.
    widget_set_visible(image_get_base(indicator->sound_on), false);
}

// The image itself is never hidden; the connection setter shows or hides the whole indicator
// around it.
void usb_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<UsbStatusIndicator*>(obj)->image =
        centred_image(widget_of(obj), STATUS_BAR_IMAGES "usb_8x12.bin");
}

// Stacks the battery outline above the percentage label in a flex column, then fills the outline
// with a bar and two marks that start hidden.
void battery_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    BatteryStatusIndicator* indicator = reinterpret_cast<BatteryStatusIndicator*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    indicator->background = image_alloc(widget_of(obj));
    image_set_source(indicator->background, STATUS_BAR_IMAGES "battery_8x18.bin");
    Widget* background = image_get_base(indicator->background);

    // A child of the outline image, so it is drawn over the picture and moves with it.
    lv_obj_t* bar = lv_bar_create(&background->base);
    // With this range a percentage goes to the bar unscaled.
    lv_bar_set_range(bar, 0, 100);
    lv_obj_set_size(bar, kBatteryWidth, kBatteryHeight);
    // The bar's own background is transparent so that the outline shows around the fill.
    lv_obj_set_style_bg_opa(bar, LV_OPA_TRANSP, kMain);
    // The padding keeps the fill inside the outline: 18 - 3 - 2 = 13 pixels high and 8 - 2 - 2 = 4
    // wide. As the bar is taller than it is wide, LVGL fills it vertically, so 50 percent covers
    // about half of the 13 rows.
    lv_obj_set_style_pad_top(bar, 3, kMain);
    lv_obj_set_style_pad_bottom(bar, 2, kMain);
    lv_obj_set_style_pad_left(bar, 2, kMain);
    lv_obj_set_style_pad_right(bar, 2, kMain);
    // Square corners on both parts override any rounding from the theme.
    lv_obj_set_style_radius(bar, 0, kMain);
    lv_obj_set_style_radius(bar, 0, kIndicator);
    lv_obj_set_style_bg_color(bar, lv_color_white(), kIndicator);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, kIndicator);
    lv_obj_align(bar, LV_ALIGN_CENTER, 0, 0);
    indicator->bar = bar;

    indicator->charging =
        centred_image(widget_of(bar), STATUS_BAR_IMAGES "battery_charging_4x7.bin");
    widget_set_visible(image_get_base(indicator->charging), false);
    // Placed on the outline, not on the bar, because it must show while the bar is hidden.
    indicator->error = centred_image(background, STATUS_BAR_IMAGES "battery_error_2x9.bin");
    widget_set_visible(image_get_base(indicator->error), false);

    indicator->label = label_alloc(widget_of(obj));
    lv_obj_t* label = &label_get_base(indicator->label)->base;
    lv_obj_set_style_text_font(label, lv_theme_get_font_small(label), kMain);
    lv_obj_set_style_text_color(label, lv_color_white(), kMain);
    lv_obj_set_style_margin_top(label, 1, kMain);
    lv_obj_set_style_pad_left(label, 1, kMain);
    // Matches the bar's initial value until the first charge amount is set.
    label_set_text(indicator->label, "0");
}

// The cast holds only if object_class was declared with sizeof(T) as its instance size, so each
// caller must pair a type with its own class.
template <class T>
T* indicator_alloc(const lv_obj_class_t* object_class, Widget* parent) {
    return reinterpret_cast<T*>(widget_alloc_of_class(object_class, parent));
}

// The null check shared by the get_base functions and the USB setter.
template <class T>
Widget* indicator_base(T* indicator) {
    tovu_check(indicator != nullptr);
    return &indicator->base;
}

} // namespace

extern "C" {

// instance_size must be that of the whole struct, since LVGL allocates this many bytes and the
// constructor writes past the Widget part. The default height matches the 8-pixel image.
constinit const lv_obj_class_t ble_status_indicator_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = ble_constructor,
    .name = "widget-ble-status-indicator",
    .width_def = LV_PCT(100),
    .height_def = 8,
    .instance_size = sizeof(BleStatusIndicator),
});

constinit const lv_obj_class_t wifi_status_indicator_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = wifi_constructor,
    .name = "widget-wifi-status-indicator",
    .width_def = LV_PCT(100),
    .height_def = 8,
    .instance_size = sizeof(WifiStatusIndicator),
});

constinit const lv_obj_class_t audio_status_indicator_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = audio_constructor,
    .name = "widget-audio-status-indicator",
    .width_def = LV_PCT(100),
    .height_def = 8,
    .instance_size = sizeof(AudioStatusIndicator),
});

// 12 pixels high, to fit the taller USB image.
constinit const lv_obj_class_t usb_status_indicator_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = usb_constructor,
    .name = "widget-usb-status-indicator",
    .width_def = LV_PCT(100),
    .height_def = 12,
    .instance_size = sizeof(UsbStatusIndicator),
});

// The height follows the content: the outline, the label's 1-pixel margin and the label.
constinit const lv_obj_class_t battery_status_indicator_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = battery_constructor,
    .name = "widget-battery-status-indicator",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(BatteryStatusIndicator),
});

BleStatusIndicator* ble_status_indicator_alloc(Widget* parent) {
    return indicator_alloc<BleStatusIndicator>(&ble_status_indicator_lvgl_class, parent);
}

Widget* ble_status_indicator_get_base(BleStatusIndicator* indicator) {
    return indicator_base(indicator);
}

WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent) {
    return indicator_alloc<WifiStatusIndicator>(&wifi_status_indicator_lvgl_class, parent);
}

Widget* wifi_status_indicator_get_base(WifiStatusIndicator* indicator) {
    return indicator_base(indicator);
}

AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent) {
    return indicator_alloc<AudioStatusIndicator>(&audio_status_indicator_lvgl_class, parent);
}

Widget* audio_status_indicator_get_base(AudioStatusIndicator* indicator) {
    return indicator_base(indicator);
}

void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume) {
    tovu_check(indicator != nullptr);
    // Any volume above 0, even 0.01, counts as on; zero and negative values count as off.
    bool on = volume > 0.0f;
    widget_set_visible(image_get_base(indicator->sound_on), on);
    widget_set_visible(image_get_base(indicator->sound_off), !on);
}

UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent) {
    return indicator_alloc<UsbStatusIndicator>(&usb_status_indicator_lvgl_class, parent);
}

Widget* usb_status_indicator_get_base(UsbStatusIndicator* indicator) {
    return indicator_base(indicator);
}

void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool connected) {
    widget_set_visible(indicator_base(indicator), connected);
}

BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent) {
    return indicator_alloc<BatteryStatusIndicator>(&battery_status_indicator_lvgl_class, parent);
}

Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator) {
    return indicator_base(indicator);
}

// In the error state the mark stays out of sight with its hidden parent bar, but the setting is
// kept and takes effect once the error clears.
void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool charging) {
    tovu_check(indicator != nullptr);
    widget_set_visible(image_get_base(indicator->charging), charging);
}

void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint8_t amount) {
    tovu_check(indicator != nullptr);
    // A uint8_t can hold up to 255, so 101 and above halt here before the bar or the label
    // changes.
    tovu_check(amount <= 100);
    lv_bar_set_value(indicator->bar, amount, LV_ANIM_OFF);
    label_set_text_fmt(indicator->label, "%u", unsigned(amount));
}

void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool error) {
    tovu_check(indicator != nullptr);
    // The hidden flag follows error directly: true sets it, false clears it. The percentage label
    // is not touched and stays visible.
    lv_obj_update_flag(indicator->bar, LV_OBJ_FLAG_HIDDEN, error);
    widget_set_visible(image_get_base(indicator->error), error);
}

} // extern "C"
