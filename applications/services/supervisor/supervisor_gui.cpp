// What the supervisor shows: the most important active warning as one label on each display's
// System layer that covers the whole display, and the key handling that goes with it.
#include "supervisor_i.h"

#include "tovu/core/check.h"

#include "toolbox/color.h"

namespace {

// Keeps a set of warning bits and draws the one with the lowest number as a label on both
// displays. Every change goes through one path: the bits are altered under the GUI lock, the shown
// warning is worked out again, and its key lock, OK action and texts are replaced together. The
// key callback reads that same state to decide which keys to swallow, and turns an OK press into a
// queue entry for the service thread. Progress texts reuse the labels but leave the warning state
// alone.
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr int32_t kBackWidth = 160;
constexpr int32_t kBackHeight = 80;
constexpr int32_t kBackLineSpacing = 4;

// A label centred on the display with a near-opaque black box reaching past every edge.
Label* supervisor_label_alloc(Gui* gui, GuiDisplayId display, int32_t width, int32_t height) {
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display);
    Label* label = label_alloc(root);
    Widget* base = label_get_base(label);
    widget_set_align(base, AlignCenter);
    widget_set_background_color(base, color_hex_to_rgb(0x000000), 0.9f);
    // Half the display on each side makes the box at least display-sized even with an empty text:
    // 36 + 36 = 72 by 8 + 8 = 16 on the front, 80 + 80 = 160 by 40 + 40 = 80 on the back.
    widget_set_padding(base, width / 2, width / 2, height / 2, height / 2);
    label_set_text_align(label, TextAlignCenter);
    return label;
}

// Needs the GUI lock. The pointers go back to null, so a repeated call does nothing and the next
// text creates new labels.
void supervisor_labels_free(SupervisorGui* gui) {
    if (gui->front_label != nullptr) {
        label_free(gui->front_label);
        gui->front_label = nullptr;
    }
    if (gui->back_label != nullptr) {
        label_free(gui->back_label);
        gui->back_label = nullptr;
    }
}

// Needs the GUI lock. Labels are made on first use and then kept, so a countdown tick only changes
// their text.
void supervisor_labels_set(SupervisorGui* gui, const char* front, const char* back) {
    if (gui->front_label == nullptr) {
        gui->front_label = supervisor_label_alloc(gui->gui, GuiDisplayIdFront, kFrontWidth,
                                                  kFrontHeight);
    }
    if (gui->back_label == nullptr) {
        gui->back_label = supervisor_label_alloc(gui->gui, GuiDisplayIdBack, kBackWidth, kBackHeight);
        label_set_line_spacing(gui->back_label, kBackLineSpacing);
    }
    label_set_text(gui->front_label, front);
    label_set_text(gui->back_label, back);
    // Over everything else of the System layer, made before or since
    lv_obj_move_foreground(&label_get_base(gui->front_label)->base);
    lv_obj_move_foreground(&label_get_base(gui->back_label)->base);
}

// Shows the shown warning (the lowest active bit), or nothing; GUI lock held.
void supervisor_show(SupervisorGui* gui) {
    SupervisorWarningType shown = supervisor_shown_warning(gui);
    // Must come before the table lookup, since Max is one past the last row. Clearing the lock and
    // the action gives the keys back to whatever lies below.
    if (shown == SupervisorWarningTypeMax) {
        supervisor_labels_free(gui);
        gui->input_locked = false;
        gui->ok_callback = nullptr;
        return;
    }
    const SupervisorWarning* warning = &supervisor_warnings[shown];
    gui->input_locked = warning->input_locked;
    gui->ok_callback = warning->ok_callback;
    TovuString* front = tovu_string_alloc();
    TovuString* back = tovu_string_alloc();
    // The type tells which member of the union is valid: two fixed keys, or a callback that writes
    // both strings.
    if (warning->message.type == SupervisorWarningDisplayFixed) {
        l10n_get_tovu_str(gui->l10n, front, warning->message.fixed.front);
        l10n_get_tovu_str(gui->l10n, back, warning->message.fixed.back);
    } else {
        warning->message.callback(gui, front, back);
    }
    supervisor_labels_set(gui, tovu_string_get_cstr(front), tovu_string_get_cstr(back));
    tovu_string_free(front);
    tovu_string_free(back);
}

} // namespace

// Tests the bits from 0 upwards. With BatteryCritical (bit 1) and BatteryLow (bit 5) active the
// set is 0x22, and the result is BatteryCritical.
SupervisorWarningType supervisor_shown_warning(const SupervisorGui* gui) {
    for (unsigned i = 0; i < SupervisorWarningTypeMax; ++i) {
        if (gui->current_warnings & (1U << i)) return SupervisorWarningType(i);
    }
    return SupervisorWarningTypeMax;
}

// Setting a set bit or clearing a clear one leaves the set as it was, but the texts are still
// drawn again. Clearing BatteryCritical from 0x22 leaves 0x20, so BatteryLow appears at once.
void supervisor_update_warning(SupervisorGui* gui, SupervisorWarningType type, bool active) {
    tovu_check(type < SupervisorWarningTypeMax);
    gui_lock(gui->gui);
    if (active) {
        gui->current_warnings |= 1U << type;
    } else {
        gui->current_warnings &= ~(1U << type);
    }
    supervisor_show(gui);
    gui_unlock(gui->gui);
}

void supervisor_redraw_warning(SupervisorGui* gui) {
    gui_lock(gui->gui);
    supervisor_show(gui);
    gui_unlock(gui->gui);
}

// Leaves `ok_callback` as it is, so OK presses are still swallowed during a repair. The texts are
// fetched before the lock is taken, to hold it only for the labels.
void supervisor_show_progress(SupervisorGui* gui, L10nKey front, L10nKey back) {
    TovuString* front_text = tovu_string_alloc();
    TovuString* back_text = tovu_string_alloc();
    l10n_get_tovu_str(gui->l10n, front_text, front);
    l10n_get_tovu_str(gui->l10n, back_text, back);
    gui_lock(gui->gui);
    supervisor_labels_set(gui, tovu_string_get_cstr(front_text), tovu_string_get_cstr(back_text));
    gui_unlock(gui->gui);
    tovu_string_free(front_text);
    tovu_string_free(back_text);
}

void supervisor_battery_critical_message(SupervisorGui* gui, TovuString* front, TovuString* back) {
    l10n_get_tovu_str(gui->l10n, front, 8, gui->battery_remaining_s);
    l10n_get_tovu_str(gui->l10n, back, 9, gui->battery_remaining_s);
}

// Only the back text carries the error's own wording; a null error becomes an empty string.
void supervisor_intercom_error_message(SupervisorGui* gui, TovuString* front, TovuString* back) {
    l10n_get_tovu_str(gui->l10n, front, 12);
    l10n_get_tovu_str(gui->l10n, back, 13,
                      gui->intercom_error != nullptr ? tovu_string_get_cstr(gui->intercom_error)
                                                     : "");
}

bool supervisor_input_callback(const InputEvent* event, void* context) {
    SupervisorGui* gui = static_cast<SupervisorGui*>(context);
    // With an action set, every OK event is swallowed, releases and repeats included. Without one,
    // OK is treated like the other keys.
    if (event->key == InputKeyOk && gui->ok_callback != nullptr) {
        // One request per press, and none while an action runs: the press is answered at once
        // (a full queue drops it) so that the GUI thread never waits for the supervisor.
        if (event->type == InputTypePress && !gui->action_running) {
            SupervisorEvent ok = {SupervisorEventTypeOKPressed, nullptr};
            // The flag is set only if the entry got in, so a dropped press can be repeated. The
            // service clears it under the GUI lock, which is held here, and so cannot do that
            // before it is set.
            if (tovu_message_queue_put(gui->queue, &ok, 0) == TovuStatusOk) {
                gui->action_running = true;
            }
        }
        return true;
    }
    return gui->input_locked;
}
