// The debug application "Power": a menu ("Off", "Reboot", "Info") on both displays, of which
// only the front one acts; the info scene shows the charger's and the battery's data on both
// displays, read again every 500 ms; Ok there lights the whole front matrix white at brightness
// 100 for current measurements, and Back returns to automatic brightness.
//
// The GUI thread (input callback, the submenu's items) and the event-loop tick post to the
// application's queue without waiting: the GUI thread holds the GUI lock, which the application
// needs for every change it makes, so a wait for room there would stop both. An event that finds
// the queue full is dropped and logged.

#include "canvas.h"
#include "debug_app_common.h"
#include "front_display.h"
#include "gui.h"
#include "label.h"
#include "power.h"
#include "submenu.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/record.h"

#include <stdlib.h>

// Runs a small state machine of three scenes on the application's thread. Input, submenu items and
// the timer do nothing but post an event; the event loop takes it from the queue and
// power_test_handle decides by the current scene what it means. The scene also tells which widgets
// exist: the submenus in the menu, the labels in the info scene, and the labels plus the canvas in
// the canvas scene. Each enter or leave function therefore changes widgets and scene together, and
// the exit path frees by scene. Widget changes are made under the GUI lock.
#define TAG "PowerTest"

namespace {

constexpr uint32_t kQueueSize = 8;
constexpr uint32_t kTickMs = 500;
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr uint8_t kFullBrightness = 100;

enum PowerTestEvent : uint32_t {
    PowerTestBack = 0,
    PowerTestOK = 1,
    PowerTestInfo = 2,
    PowerTestOff = 3,
    PowerTestReboot = 4,
    PowerTestTick = 5,
};

enum PowerTestScene : uint8_t {
    // The value 0 matches the zeroed allocation of PowerTest.
    PowerTestSceneMenu = 0,
    PowerTestSceneInfo = 1,
    PowerTestSceneCanvas = 2,
};

struct PowerTest {
    DebugAppLoop loop; // the event loop, its queue (a PowerTestEvent a message) and the tick
    Gui* gui;
    Submenu* submenu_front;
    Submenu* submenu_back;
    Canvas* canvas_front;
    Label* label_front;
    Label* label_back;
    // Decides which of the widget pointers above are valid, so it has to change along with them.
    PowerTestScene scene;
    Power* power;
    FrontDisplaySrv* front_display;
};

// Any thread: never waits (see the top of the file).
void power_test_post(PowerTest* app, PowerTestEvent event) {
    if (tovu_message_queue_put(app->loop.event_queue, &event, 0) != TovuStatusOk) {
        TOVU_LOG_W(TAG, "Event queue full: event %lu dropped", static_cast<unsigned long>(event));
    }
}

// GUI thread, lock held.
bool power_test_input_callback(const InputEvent* event, void* context) {
    PowerTest* app = static_cast<PowerTest*>(context);
    tovu_check(event != nullptr && app != nullptr);
    // Only short presses are used; other input types pass on untouched.
    if (event->type != InputTypeShort) {
        return false;
    }
    if (event->key == InputKeyBack) {
        power_test_post(app, PowerTestBack);
        return true;
    }
    if (event->key == InputKeyOk) {
        // Posted before the submenus get the key. When Ok picks "Info", this event is thus queued
        // ahead of PowerTestInfo and handled while the scene is still the menu, where it does
        // nothing; the other way round it would open the canvas at once.
        power_test_post(app, PowerTestOK);
    }
    return false; // Ok goes on to the submenus as well
}

// GUI thread: a front submenu item's index is its event.
void power_test_submenu_callback(uint32_t index, void* context) {
    // The cast is the reverse of power_test_menu_alloc, which passes the event's value as the
    // item's index. Only posting here also means that the submenu is not freed from inside its own
    // callback.
    power_test_post(static_cast<PowerTest*>(context), PowerTestEvent(index));
}

void power_test_tick_callback(void* context) {
    power_test_post(static_cast<PowerTest*>(context), PowerTestTick);
}

Widget* power_test_root(PowerTest* app, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), display);
}

// Lock held.
void power_test_menu_alloc(PowerTest* app) {
    app->submenu_front = submenu_alloc(power_test_root(app, GuiDisplayIdFront));
    app->submenu_back = submenu_alloc(power_test_root(app, GuiDisplayIdBack));
    static const struct {
        const char* label;
        PowerTestEvent event;
    } kItems[] = {{"Off", PowerTestOff}, {"Reboot", PowerTestReboot}, {"Info", PowerTestInfo}};
    for (const auto& item : kItems) {
        submenu_add_item(app->submenu_front, item.label, item.event, power_test_submenu_callback,
                         app);
        // The back submenu shows the same entries but has no callback, so choosing there starts
        // nothing.
        submenu_add_item(app->submenu_back, item.label, item.event, nullptr, nullptr);
    }
    app->scene = PowerTestSceneMenu;
}

// Lock held.
void power_test_menu_free(PowerTest* app) {
    submenu_free(app->submenu_front);
    submenu_free(app->submenu_back);
    app->submenu_front = nullptr;
    app->submenu_back = nullptr;
}

const char* power_test_state_text(const PowerInfo& info) {
    // Checked first: the charger's state is looked at only while the battery is charging.
    if (!info.is_charging) {
        return "Idle";
    }
    switch (info.debug.charger_status.chg_stat) {
    case Bq25798ChargerStatusChargeStatTrickle:
        return "Tr chrg";
    case Bq25798ChargerStatusChargeStatPre:
        return "Prechrg";
    case Bq25798ChargerStatusChargeStatFast:
        return "Fast chrg";
    case Bq25798ChargerStatusChargeStatTaper:
        return "Tap chrg";
    case Bq25798ChargerStatusChargeStatTopOff:
        return "TopOff chrg";
    default:
        // Reached for a charger state not listed above while is_charging is set; the full flag
        // then picks the text.
        return info.is_full_charged ? "Chrgd" : "Chrg";
    }
}

// The temperature range the charger reports; a later bit in this order wins.
const char* power_test_temperature_flag(const Bq25798ChargerStatus& status) {
    // The tests are separate and not an else chain, so with both the warm and the cool bit set the
    // result is "C". With no bit set it stays empty and adds nothing to the label.
    const char* flag = "";
    if (status.ts_hot_stat) {
        flag = "H";
    }
    if (status.ts_warm_stat) {
        flag = "W";
    }
    if (status.ts_cool_stat) {
        flag = "C";
    }
    if (status.ts_cold_stat) {
        flag = "-";
    }
    return flag;
}

// The application's thread: one reading into both labels.
void power_test_info_update(PowerTest* app) {
    PowerInfo info;
    power_get_info(app->power, &info);
    const Bq25798ChargerStatus& status = info.debug.charger_status;
    const char* state = power_test_state_text(info);

    // Room for the four possible letters and the terminator. With treg_stat and chg_timer_stat set
    // the text is "rc"; with none set nothing is logged.
    char letters[5];
    size_t count = 0;
    if (status.treg_stat) letters[count++] = 'r';
    if (status.prechg_timer_stat) letters[count++] = 'p';
    if (status.trichg_timer_stat) letters[count++] = 't';
    if (status.chg_timer_stat) letters[count++] = 'c';
    letters[count] = '\0';
    if (count > 0) {
        TOVU_LOG_I(TAG, "%s", letters);
    }

    const char* flag = power_test_temperature_flag(status);
    // Thousandths become whole units for the "%.2f" fields: 3712 gives 3.712 and is shown as 3.71.
    const double battery_v = double(info.voltage_battery) / 1000.0;
    const double usb_v = double(info.voltage_usb) / 1000.0;
    const double battery_c =
        double(power_get_temperature_battery_celsius(info.temperature_battery));
    const double battery_a = double(info.current_battery) / 1000.0;
    const double usb_a = double(info.current_usb) / 1000.0;
    const unsigned charge = info.charge;

    // The reading and the conversions are done before the lock is taken, so the GUI thread is held
    // up only while the two texts are set.
    gui_lock(app->gui);
    label_set_text_fmt(app->label_front, "%s %u%% %s%s\nB%.2fV U%.2fV %.2fC", state, charge,
                       flag, "", battery_v, usb_v, battery_c);
    label_set_text_fmt(app->label_back, "%s %u%% %s%s\n\nBAT: %.2fV %.2fA %.2fC\n\nUSB: %.2fV %.2fA",
                       state, charge, flag, "", battery_v, battery_a, battery_c, usb_v, usb_a);
    gui_unlock(app->gui);
    TOVU_LOG_D(TAG, "%s %u%% %s | BAT: %.2fV %.2fA %.2fC | USB: %.2fV %.2fA", state, charge, flag,
               battery_v, battery_a, battery_c, usb_v, usb_a);
}

void power_test_info_enter(PowerTest* app) {
    gui_lock(app->gui);
    // The submenus go and the labels come under one hold of the lock, so the GUI does not run with
    // a half-changed screen.
    power_test_menu_free(app);
    app->label_front = label_alloc(power_test_root(app, GuiDisplayIdFront));
    widget_set_align(label_get_base(app->label_front), AlignLeftMid);
    app->label_back = label_alloc(power_test_root(app, GuiDisplayIdBack));
    gui_unlock(app->gui);
    app->scene = PowerTestSceneInfo;
    // Called after the unlock because it takes the lock itself. It fills the labels at once
    // instead of leaving them without data until the first tick.
    power_test_info_update(app);
    // The timer runs from here until power_test_info_leave, through the canvas scene as well.
    tovu_event_loop_timer_start(app->loop.timer, tovu_ms_to_ticks(kTickMs));
}

// Lock held.
void power_test_labels_free(PowerTest* app) {
    label_free(app->label_front);
    label_free(app->label_back);
    app->label_front = nullptr;
    app->label_back = nullptr;
}

void power_test_info_leave(PowerTest* app) {
    // A tick posted before the stop may still be in the queue. It is handled after the scene has
    // become the menu, where power_test_handle ignores it, so the freed labels are not touched.
    tovu_event_loop_timer_stop(app->loop.timer);
    gui_lock(app->gui);
    power_test_labels_free(app);
    // Also sets the scene back to the menu.
    power_test_menu_alloc(app);
    gui_unlock(app->gui);
}

void power_test_canvas_enter(PowerTest* app) {
    gui_lock(app->gui);
    // The labels are kept: the canvas is added to the same root, and power_test_canvas_leave has
    // only the canvas to remove.
    app->canvas_front = canvas_alloc(power_test_root(app, GuiDisplayIdFront), kFrontWidth,
                                     kFrontHeight);
    canvas_draw_begin(app->canvas_front);
    canvas_set_fill_color(app->canvas_front, color_hex_to_rgb(0xFFFFFF));
    canvas_fill(app->canvas_front);
    canvas_draw_end(app->canvas_front);
    gui_unlock(app->gui);
    front_display_set_brightness(app->front_display, kFullBrightness);
    app->scene = PowerTestSceneCanvas;
}

void power_test_canvas_leave(PowerTest* app) {
    gui_lock(app->gui);
    canvas_free(app->canvas_front);
    app->canvas_front = nullptr;
    gui_unlock(app->gui);
    front_display_set_brightness(app->front_display, FRONT_DISPLAY_BRIGHTNESS_AUTO);
    // No labels to build and no timer to start, since both went on during the canvas.
    app->scene = PowerTestSceneInfo;
}

void power_test_handle(PowerTest* app, PowerTestEvent event) {
    switch (event) {
    // Back goes up one level at a time: canvas to info, info to menu, and from the menu out of the
    // application.
    case PowerTestBack:
        if (app->scene == PowerTestSceneMenu) {
            tovu_event_loop_stop(app->loop.event_loop);
        } else if (app->scene == PowerTestSceneInfo) {
            power_test_info_leave(app);
        } else {
            power_test_canvas_leave(app);
        }
        break;
    case PowerTestOK:
        // In the canvas scene a further Ok is ignored; a second canvas would overwrite the pointer
        // to the first and leak it.
        if (app->scene == PowerTestSceneInfo) {
            power_test_canvas_enter(app);
        }
        break;
    case PowerTestInfo:
        // Two quick choices of "Info" can both be queued. The second one finds the info scene and
        // is dropped, otherwise it would replace the labels without freeing them.
        if (app->scene == PowerTestSceneMenu) {
            power_test_info_enter(app);
        }
        break;
    case PowerTestOff:
        if (!power_off(app->power)) {
            TOVU_LOG_W(TAG, "Power off refused: USB power is present");
        }
        break;
    case PowerTestReboot:
        power_reboot(app->power, PowerRebootNormal);
        break;
    case PowerTestTick:
        // Ticks count in the canvas scene too, so the labels are up to date when the canvas goes.
        if (app->scene != PowerTestSceneMenu) {
            power_test_info_update(app);
        }
        break;
    default:
        TOVU_LOG_E(TAG, "Unknown event %lu", static_cast<unsigned long>(event));
        break;
    }
}

void power_test_queue_callback(TovuEventLoopObject object, void* context) {
    (void)object;
    PowerTest* app = static_cast<PowerTest*>(context);
    PowerTestEvent event;
    if (tovu_message_queue_get(app->loop.event_queue, &event, 0) == TovuStatusOk) {
        power_test_handle(app, event);
    }
}

} // namespace

int32_t power_test_app(void* args) {
    (void)args;
    PowerTest* app = static_cast<PowerTest*>(calloc(1, sizeof(PowerTest)));
    tovu_check(app != nullptr);
    // Comes before the input callback and the submenus are set up, because their callbacks post to
    // this queue.
    app->loop = debug_app_loop_alloc(kQueueSize, sizeof(PowerTestEvent), power_test_queue_callback,
                                     power_test_tick_callback, app);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    app->power = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    app->front_display = static_cast<FrontDisplaySrv*>(tovu_record_open(RECORD_FRONT_DISPLAY));

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, power_test_input_callback, app);
    power_test_menu_alloc(app);
    gui_unlock(app->gui);

    tovu_event_loop_run(app->loop.event_loop);

    gui_lock(app->gui);
    // Removed under the lock and before anything is freed, so that no further key reaches the
    // application's memory.
    gui_layer_remove_input_callback(layer, power_test_input_callback);
    switch (app->scene) {
    case PowerTestSceneMenu:
        power_test_menu_free(app);
        break;
    // This scene owns the canvas and the labels of the info scene beneath it.
    case PowerTestSceneCanvas:
        canvas_free(app->canvas_front);
        power_test_labels_free(app);
        break;
    default:
        power_test_labels_free(app);
        break;
    }
    gui_unlock(app->gui);
    if (app->scene == PowerTestSceneCanvas) {
        // The loader's stop during the white canvas: the front goes back to automatic brightness
        front_display_set_brightness(app->front_display, FRONT_DISPLAY_BRIGHTNESS_AUTO);
    }
    tovu_record_close(RECORD_FRONT_DISPLAY);
    tovu_record_close(RECORD_POWER);
    tovu_record_close(RECORD_GUI);
    // The queue goes only after the input callback and the submenus, which post to it, are gone.
    debug_app_loop_free(&app->loop);
    free(app);
    return 0;
}
