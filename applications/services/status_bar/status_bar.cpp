// The status bar: builds its column on the back display's System layer, then follows the power
// and audio hubs. The hub callbacks only set event bits; the service thread asks the services
// for what changed before it takes the GUI lock, so the lock is never held while waiting.
#include "status_bar.h"

#include "status_bar_indicators.h"

#include "audio.h"
#include "flex_layout.h"
#include "gui.h"
#include "power.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>

// Keeps a column of icons in step with the power and audio services. status_bar_srv builds the bar
// once, then runs the event loop. From then on a hub message becomes an event bit, the bit wakes
// the loop, and the loop's callback fetches the current value and writes it to the indicator.
// Messages are used only as a sign that something changed, so repeated messages of one kind can
// merge without losing the latest state. The hub callbacks and the loop share one StatusBar, which
// is never freed.
#define TAG "StatusBar"

// One bit for each kind of change, so one callback can handle several: charging state and volume
// together are 1 | 4 = 5.
#define STATUS_BAR_EVENT_CHARGING_STATE (1U << 0)
#define STATUS_BAR_EVENT_CHARGE_AMOUNT (1U << 1)
#define STATUS_BAR_EVENT_VOLUME (1U << 2)
#define STATUS_BAR_EVENT_USB_CONNECTION (1U << 3)

#define STATUS_BAR_WIDTH 12

// Filled in by status_bar_alloc before the callbacks are registered. The records stay open while
// the service runs, so the callbacks use these pointers without checks.
struct StatusBar {
    TovuEventLoop* event_loop;
    Gui* gui;
    Power* power;
    Audio* audio;
    BleStatusIndicator* ble_status_indicator;
    WifiStatusIndicator* wifi_status_indicator;
    AudioStatusIndicator* audio_status_indicator;
    UsbStatusIndicator* usb_status_indicator;
    BatteryStatusIndicator* battery_status_indicator;
};

namespace {

// Reads only the message's type and keeps no pointer to the message; the loop asks the power
// service for the value later.
void status_bar_power_callback(const void* message, void* context) {
    StatusBar* status_bar = static_cast<StatusBar*>(context);
    switch (static_cast<const PowerEvent*>(message)->type) {
        case PowerEventChargingStateUpdate:
            tovu_event_loop_set_custom_event(status_bar->event_loop, STATUS_BAR_EVENT_CHARGING_STATE);
            break;
        case PowerEventChargeAmountUpdate:
            tovu_event_loop_set_custom_event(status_bar->event_loop, STATUS_BAR_EVENT_CHARGE_AMOUNT);
            break;
        case PowerEventUsbConnectionStateUpdate:
            tovu_event_loop_set_custom_event(status_bar->event_loop, STATUS_BAR_EVENT_USB_CONNECTION);
            break;
        default:
            break;
    }
}

void status_bar_audio_callback(const void* message, void* context) {
    StatusBar* status_bar = static_cast<StatusBar*>(context);
    if (static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) {
        tovu_event_loop_set_custom_event(status_bar->event_loop, STATUS_BAR_EVENT_VOLUME);
    }
}

// Goes over the same bits twice: first to read from the services, then to write to the widgets.
// The zero defaults never reach the screen, because each value is used only under a bit that also
// filled it.
void status_bar_custom_event_callback(uint32_t events, void* context) {
    StatusBar* status_bar = static_cast<StatusBar*>(context);
    PowerInfo info = {};
    float volume = 0.0f;
    bool usb_connected = false;
    // Charging state and charge come from the same PowerInfo, so one request serves both bits.
    if (events & (STATUS_BAR_EVENT_CHARGING_STATE | STATUS_BAR_EVENT_CHARGE_AMOUNT)) {
        power_get_info(status_bar->power, &info);
    }
    if (events & STATUS_BAR_EVENT_VOLUME) volume = audio_get_volume(status_bar->audio);
    if (events & STATUS_BAR_EVENT_USB_CONNECTION) {
        usb_connected = power_is_usb_connected(status_bar->power);
    }

    // One lock spans all the widget writes, which the indicators require.
    gui_lock(status_bar->gui);
    if (events & STATUS_BAR_EVENT_CHARGING_STATE) {
        battery_status_indicator_set_charging_state(status_bar->battery_status_indicator,
                                                    info.is_charging);
    }
    // With is_full_charged set, a charge of 97 is shown as 100; without it, as 97. The indicator
    // halts above 100, so the charge must not exceed that.
    if (events & STATUS_BAR_EVENT_CHARGE_AMOUNT) {
        // A terminated charge is full, whatever the voltage tables make of it
        uint8_t shown = info.is_full_charged ? 100 : info.charge;
        TOVU_LOG_D(TAG, "Charge %u %% shown as %u %%", unsigned(info.charge), unsigned(shown));
        battery_status_indicator_set_charge_amount(status_bar->battery_status_indicator, shown);
    }
    if (events & STATUS_BAR_EVENT_USB_CONNECTION) {
        usb_status_indicator_set_connection_state(status_bar->usb_status_indicator, usb_connected);
    }
    if (events & STATUS_BAR_EVENT_VOLUME) {
        audio_status_indicator_set_volume(status_bar->audio_status_indicator, volume);
    }
    gui_unlock(status_bar->gui);
}

// The order matters: loop and records, current values, widgets under the lock, then subscriptions
// and the bar's own record.
StatusBar* status_bar_alloc() {
    StatusBar* status_bar = static_cast<StatusBar*>(calloc(1, sizeof(StatusBar)));
    tovu_check(status_bar != nullptr);
    status_bar->event_loop = tovu_event_loop_alloc();
    status_bar->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    status_bar->power = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    status_bar->audio = static_cast<Audio*>(tovu_record_open(RECORD_AUDIO));

    // The starting values are read before the lock, as in the loop's callback, and replace the
    // constructors' defaults (sound off, "0" percent).
    PowerInfo info = {};
    power_get_info(status_bar->power, &info);
    bool usb_connected = power_is_usb_connected(status_bar->power);
    float volume = audio_get_volume(status_bar->audio);

    gui_lock(status_bar->gui);
    Widget* root =
        gui_layer_get_root_widget(gui_get_layer(status_bar->gui, GuiLayerIdSystem), GuiDisplayIdBack);
    FlexLayout* column = flex_layout_alloc(root, FlexLayoutTypeColumn);
    // The flex container's own widget is the bar; bar_obj is the same object for direct LVGL
    // calls.
    Widget* bar = flex_layout_get_base(column);
    lv_obj_t* bar_obj = &bar->base;
    // Below whatever else the System layer shows (the supervisor's warnings cover it)
    lv_obj_move_background(bar_obj);
    widget_set_align(bar, AlignRightMid);
    widget_set_size(bar, STATUS_BAR_WIDTH, LV_PCT(100));
    widget_set_padding(bar, 0, 0, 2, 1);
    // With 3 pixels between neighbours, the Wi-Fi icon starts 8 + 3 = 11 pixels below the top of
    // the 8-pixel Bluetooth icon.
    flex_layout_set_spacing(column, 3);
    lv_obj_set_flex_align(bar_obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    // The column places its children in order of creation, so these calls set the order from the
    // top.
    status_bar->ble_status_indicator = ble_status_indicator_alloc(bar);
    status_bar->wifi_status_indicator = wifi_status_indicator_alloc(bar);
    status_bar->audio_status_indicator = audio_status_indicator_alloc(bar);
    status_bar->usb_status_indicator = usb_status_indicator_alloc(bar);
    status_bar->battery_status_indicator = battery_status_indicator_alloc(bar);
    audio_status_indicator_set_volume(status_bar->audio_status_indicator, volume);
    usb_status_indicator_set_connection_state(status_bar->usb_status_indicator, usb_connected);
    Widget* battery = battery_status_indicator_get_base(status_bar->battery_status_indicator);
    // Takes the battery out of the column so that it can be pinned to the bottom; otherwise the
    // layout would place it right after the USB icon.
    widget_set_ignore_layout(battery, true);
    widget_set_align(battery, AlignBottomMid);
    battery_status_indicator_set_error_state(status_bar->battery_status_indicator, false);
    battery_status_indicator_set_charging_state(status_bar->battery_status_indicator,
                                                info.is_charging);
    battery_status_indicator_set_charge_amount(status_bar->battery_status_indicator, info.charge);
    gui_unlock(status_bar->gui);

    // The handler is set before the subscriptions, so a bit raised by the first message already
    // has one.
    tovu_event_loop_set_custom_event_callback(status_bar->event_loop,
                                              status_bar_custom_event_callback, status_bar);
    tovu_pubsub_subscribe(power_get_pubsub(status_bar->power), status_bar_power_callback,
                          status_bar);
    tovu_pubsub_subscribe(audio_get_pubsub(status_bar->audio), status_bar_audio_callback,
                          status_bar);
    // Created last, so whoever opens the record gets a finished bar.
    tovu_record_create(RECORD_STATUS_BAR, status_bar);
    TOVU_LOG_I(TAG, "Started");
    return status_bar;
}

} // namespace

int32_t status_bar_srv(void* context) {
    (void)context;
    StatusBar* status_bar = status_bar_alloc();
    tovu_event_loop_run(status_bar->event_loop);
    return 0;
}
