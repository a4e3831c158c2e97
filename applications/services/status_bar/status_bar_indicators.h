/**
 * @file status_bar_indicators.h
 * The status bar's indicators, one widget class each; each constructor creates its images from
 * "/ext/apps_assets/status_bar/images/". Every operation is called under the GUI lock; a null
 * indicator halts.
 */
#pragma once

#include "widget.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BleStatusIndicator BleStatusIndicator;
typedef struct WifiStatusIndicator WifiStatusIndicator;
typedef struct AudioStatusIndicator AudioStatusIndicator;
typedef struct UsbStatusIndicator UsbStatusIndicator;
typedef struct BatteryStatusIndicator BatteryStatusIndicator;

extern const lv_obj_class_t ble_status_indicator_lvgl_class;
extern const lv_obj_class_t wifi_status_indicator_lvgl_class;
extern const lv_obj_class_t audio_status_indicator_lvgl_class;
extern const lv_obj_class_t usb_status_indicator_lvgl_class;
extern const lv_obj_class_t battery_status_indicator_lvgl_class;

BleStatusIndicator* ble_status_indicator_alloc(Widget* parent);
Widget* ble_status_indicator_get_base(BleStatusIndicator* indicator);

WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent);
Widget* wifi_status_indicator_get_base(WifiStatusIndicator* indicator);

AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent);
Widget* audio_status_indicator_get_base(AudioStatusIndicator* indicator);
/** The sound-on image above 0, the sound-off image otherwise (exactly one shows). */
void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume);

UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent);
Widget* usb_status_indicator_get_base(UsbStatusIndicator* indicator);
/** The whole indicator is visible exactly while connected. */
void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool connected);

BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent);
Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator);
/** The charging mark shows while charging. */
void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool charging);
/** 0 to 100 (more halts): the bar's value and the label's decimal text. */
void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint8_t amount);
/** True hides the bar and shows the error mark; false the reverse. */
void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool error);

#ifdef __cplusplus
}
#endif
