// The supervisor: the power and link hubs and the OK key post events to its queue; its thread
// keeps the set of active warnings, shows the most important one, counts the critical battery
// down to the power-off and repairs the card on OK. Its timers run in its own thread and act at
// their expiry there, so nothing of its own ever waits for room in its queue.
#include "supervisor.h"

#include "supervisor_i.h"

#include "tovu_hal_nvm.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"

#include <stdlib.h>

// Turns battery, link and OK-key events into full-screen warnings and, for the card, into repairs.
// Hub callbacks only queue an entry from the publisher's thread; the service thread takes the
// entries one at a time, changes the warning bits through the GUI half and drives the two timers.
// As the bits change in that thread alone, it reads them without the GUI lock. An OK action runs
// inside the event loop and ends in a reboot, so nothing queued behind it is handled. Start-up has
// to create the queue and open the texts before it subscribes, because callbacks may come from
// then on.
#define TAG "Supervisor"

// The low-battery message leaves the screen after this time even if no stop event has come.
#define SUPERVISOR_BATTERY_LOW_MS 5000U
// One tick takes one second off the countdown, so 30 ticks of 1000 ms make 30 s, provided the
// critical warning stays on screen.
#define SUPERVISOR_BATTERY_CRITICAL_TICK_MS 1000U
#define SUPERVISOR_BATTERY_CRITICAL_S 30U
#define SUPERVISOR_REBOOT_DELAY_MS 100U

namespace {

// ---- OK actions ------------------------------------------------------------------------------

// Every repair ends here, whatever its outcome: the card is looked at again from the start.
[[noreturn]] void supervisor_reset(Supervisor* supervisor) {
    tovu_hal_nvm_reset();
    TOVU_LOG_I(TAG, "Rebooting...");
    tovu_delay_ms(SUPERVISOR_REBOOT_DELAY_MS);
    power_reboot(supervisor->power, PowerRebootNormal);
    tovu_crash("Supervisor: reboot returned");
}

// Chosen when neither /bkp nor /ext reports FSE_OK, hence the path "/" instead of one partition.
// An error is only logged: the reboot follows either way, and the storage check at the next start
// raises a warning again if the card still fails.
void supervisor_make_filesystem(Supervisor* supervisor) {
    // The progress text goes up first because the storage call keeps this thread busy until it
    // returns, and the event loop handles nothing meanwhile.
    supervisor_show_progress(supervisor->gui, 17, 18);
    TOVU_LOG_I(TAG, "Creating filesystem...");
    FS_Error error = storage_sd_make_filesystem(supervisor->storage, "/");
    if (error == FSE_OK) {
        TOVU_LOG_I(TAG, "Filesystem was successfully created");
    } else {
        TOVU_LOG_E(TAG, "Failed to make filesystem: %s", storage_error_get_desc(error));
    }
    supervisor_reset(supervisor);
}

// Chosen when /bkp alone fails; only that path is handed to the storage service.
void supervisor_format_backup(Supervisor* supervisor) {
    supervisor_show_progress(supervisor->gui, 19, 20);
    TOVU_LOG_I(TAG, "Formatting backup partition...");
    FS_Error error = storage_sd_format(supervisor->storage, "/bkp");
    if (error == FSE_OK) {
        TOVU_LOG_I(TAG, "Backup partition formatted successfully");
    } else {
        TOVU_LOG_E(TAG, "Failed to format backup partition: %s", storage_error_get_desc(error));
    }
    supervisor_reset(supervisor);
}

// The counterpart for a card whose /bkp is fine and whose /ext is not.
void supervisor_format_external(Supervisor* supervisor) {
    supervisor_show_progress(supervisor->gui, 21, 22);
    TOVU_LOG_I(TAG, "Formatting external partition...");
    FS_Error error = storage_sd_format(supervisor->storage, "/ext");
    if (error == FSE_OK) {
        TOVU_LOG_I(TAG, "External partition formatted successfully");
    } else {
        TOVU_LOG_E(TAG, "Failed to format external partition: %s", storage_error_get_desc(error));
    }
    supervisor_reset(supervisor);
}

// ---- Hubs ------------------------------------------------------------------------------------

void supervisor_post(Supervisor* supervisor, SupervisorEventType type, TovuString* message) {
    SupervisorEvent event = {type, message};
    // Waits without limit, so a full queue holds up the publisher instead of losing a start or
    // stop, which could leave a warning stuck. The service thread must not call this: it is the
    // queue's only reader and would wait for itself. Once queued, `message` belongs to the entry.
    tovu_check(tovu_message_queue_put(supervisor->message_queue, &event, TovuWaitForever) ==
               TovuStatusOk);
}

// Only translates and queues, so that warnings and timers are touched by the service thread alone.
// Power events of other types are dropped in the default branch.
void supervisor_power_callback(const void* message, void* context) {
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    switch (static_cast<const PowerEvent*>(message)->type) {
        case PowerEventBatteryLowStart:
            supervisor_post(supervisor, SupervisorEventTypeBatteryLowStart, nullptr);
            break;
        case PowerEventBatteryLowStop:
            supervisor_post(supervisor, SupervisorEventTypeBatteryLowStop, nullptr);
            break;
        case PowerEventBatteryCriticalStart:
            supervisor_post(supervisor, SupervisorEventTypeBatteryCriticalStart, nullptr);
            break;
        case PowerEventBatteryCriticalStop:
            supervisor_post(supervisor, SupervisorEventTypeBatteryCriticalStop, nullptr);
            break;
        case PowerEventBatteryNotPresent:
            supervisor_post(supervisor, SupervisorEventTypeBatteryNotPresent, nullptr);
            break;
        case PowerEventBatteryPresent:
            supervisor_post(supervisor, SupervisorEventTypeBatteryPresent, nullptr);
            break;
        default:
            break;
    }
}

// In the thread that raised the error: the text goes into a string of its own (the context's
// buffer belongs to the supervisor's thread).
void supervisor_intercom_callback(const void* message, void* context) {
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    const IntercomEvent* event = static_cast<const IntercomEvent*>(message);
    if (event->type != IntercomEventTypeError) return;
    // The bound has to hold before the value indexes `error_keys`; error value 1, for example,
    // picks key 15.
    tovu_check(event->error < IntercomErrorMax);
    TovuString* text = tovu_string_alloc();
    l10n_get_tovu_str(supervisor->gui->l10n, text, error_keys[event->error]);
    // Hands the string over with the entry, so it is not freed here.
    supervisor_post(supervisor, SupervisorEventTypeIntercomError, text);
}

// ---- Battery ---------------------------------------------------------------------------------

void supervisor_battery_low_stop(Supervisor* supervisor) {
    TOVU_LOG_I(TAG, "Clearing battery low warning");
    // Reached from the stop event and from the timer's own expiry, whichever comes first. Without
    // the stop, the timer would still expire for a warning that is already gone.
    tovu_event_loop_timer_stop(supervisor->battery_low_timer);
    supervisor_update_warning(supervisor->gui, SupervisorWarningTypeBatteryLow, false);
}

// Runs in the service thread, so it clears the warning directly instead of queueing an event.
void supervisor_battery_low_timer_callback(void* context) {
    supervisor_battery_low_stop(static_cast<Supervisor*>(context));
}

// One step of the countdown. After a fresh start the first tick sets the counter to 1 and shows
// 29; the thirtieth sets it to 30, shows 0 and asks for the power-off.
void supervisor_tick_to_die(Supervisor* supervisor) {
    SupervisorGui* gui = supervisor->gui;
    // BatteryNotReady is the one type that ranks higher: while it covers the message the ticks go
    // on but count nothing, and the countdown later resumes from the same value.
    if (supervisor_shown_warning(gui) != SupervisorWarningTypeBatteryCritical) return;
    // The cap matters when the power-off fails: the periodic timer keeps ticking and the request
    // is repeated, while the counter stays at 30. Counting on to 31 would make the unsigned
    // subtraction below wrap to a huge number.
    if (supervisor->battery_critical_counter < SUPERVISOR_BATTERY_CRITICAL_S) {
        supervisor->battery_critical_counter++;
    }
    gui->battery_remaining_s = SUPERVISOR_BATTERY_CRITICAL_S - supervisor->battery_critical_counter;
    TOVU_LOG_D(TAG, "Power off in %zu s", gui->battery_remaining_s);
    // Drawn before the power-off is requested, so that the display gets to 0.
    supervisor_redraw_warning(gui);
    if (supervisor->battery_critical_counter >= SUPERVISOR_BATTERY_CRITICAL_S) {
        TOVU_LOG_I(TAG, "Battery critical timeout reached");
        if (!power_off(supervisor->power)) {
            TOVU_LOG_E(TAG, "Power off failed");
        }
    }
}

void supervisor_battery_critical_timer_callback(void* context) {
    supervisor_tick_to_die(static_cast<Supervisor*>(context));
}

// ---- Events ----------------------------------------------------------------------------------

void supervisor_handle_event(Supervisor* supervisor, SupervisorEvent* event) {
    SupervisorGui* gui = supervisor->gui;
    switch (event->type) {
        case SupervisorEventTypeBatteryLowStart:
            TOVU_LOG_I(TAG, "Battery low warning received");
            // The message is raised first and the one-shot timer then limits it to 5 s.
            supervisor_update_warning(gui, SupervisorWarningTypeBatteryLow, true);
            tovu_event_loop_timer_start(supervisor->battery_low_timer,
                                        tovu_ms_to_ticks(SUPERVISOR_BATTERY_LOW_MS));
            break;
        case SupervisorEventTypeBatteryLowStop:
            supervisor_battery_low_stop(supervisor);
            break;
        case SupervisorEventTypeBatteryCriticalStart:
            TOVU_LOG_I(TAG, "Battery critical warning received");
            // Counter and remaining time are set before the warning is raised, because drawing it
            // reads `battery_remaining_s`: the first picture says 30. A new start event always
            // begins a full countdown again.
            supervisor->battery_critical_counter = 0;
            gui->battery_remaining_s = SUPERVISOR_BATTERY_CRITICAL_S;
            supervisor_update_warning(gui, SupervisorWarningTypeBatteryCritical, true);
            tovu_event_loop_timer_start(supervisor->battery_critical_timer,
                                        tovu_ms_to_ticks(SUPERVISOR_BATTERY_CRITICAL_TICK_MS));
            break;
        case SupervisorEventTypeBatteryCriticalStop:
            TOVU_LOG_I(TAG, "Clearing battery critical warning");
            // Ends the ticks together with the message; whatever was left of the countdown is
            // discarded by the next start event.
            tovu_event_loop_timer_stop(supervisor->battery_critical_timer);
            supervisor_update_warning(gui, SupervisorWarningTypeBatteryCritical, false);
            break;
        case SupervisorEventTypeBatteryNotPresent:
            TOVU_LOG_I(TAG, "Battery not present warning received");
            supervisor_update_warning(gui, SupervisorWarningTypeBatteryNotReady, true);
            break;
        case SupervisorEventTypeBatteryPresent:
            TOVU_LOG_I(TAG, "Battery present event received");
            supervisor_update_warning(gui, SupervisorWarningTypeBatteryNotReady, false);
            break;
        case SupervisorEventTypeTickToDie:
            supervisor_tick_to_die(supervisor);
            break;
        case SupervisorEventTypeIntercomError:
            TOVU_LOG_E(TAG, "Intercom error received: %s",
                       event->message != nullptr ? tovu_string_get_cstr(event->message) : "");
            // The link repeats its error: the newest text replaces the kept one
            if (gui->intercom_error != nullptr) tovu_string_free(gui->intercom_error);
            gui->intercom_error = event->message;
            // The text now belongs to `gui`, which needs it for every later redraw. Clearing the
            // pointer keeps the free at the end of this function from releasing it.
            event->message = nullptr;
            supervisor_update_warning(gui, SupervisorWarningTypeIntercomError, true);
            TOVU_LOG_D(TAG, "Free heap %zu bytes", memmgr_get_free_heap());
            break;
        case SupervisorEventTypeOKPressed: {
            TOVU_LOG_I(TAG, "OK pressed event received");
            gui_lock(gui->gui);
            SupervisorOkCallback action = gui->ok_callback;
            // The warning may have changed between the press and this point, leaving no action to
            // run. The flag is then dropped so that the next press can ask again. With an action
            // it stays set, since the action ends in a reboot.
            if (action == nullptr) gui->action_running = false;
            gui_unlock(gui->gui);
            // Called after the lock is released: the action takes the lock itself for its progress
            // text, and holding it here would block the GUI for the whole repair.
            if (action != nullptr) action(supervisor);
            break;
        }
        default:
            tovu_crash("Supervisor: unknown event");
    }
    // Releases a text that no branch has taken over; a branch that keeps it must set the pointer
    // to null.
    if (event->message != nullptr) tovu_string_free(event->message);
}

void supervisor_queue_callback(TovuEventLoopObject object, void* context) {
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    SupervisorEvent event;
    // The timeout of 0 keeps the event loop from blocking here; if the queue turns out empty,
    // nothing happens.
    if (tovu_message_queue_get(static_cast<TovuMessageQueue*>(object), &event, 0) == TovuStatusOk) {
        supervisor_handle_event(supervisor, &event);
    }
}

// ---- Start -----------------------------------------------------------------------------------

void supervisor_check_storage(Supervisor* supervisor) {
    // Any status other than FSE_OK counts as a missing partition. At most one card warning is
    // raised: with both failing it is NoPartitions alone, so OK leads to one repair of "/" and not
    // to a format of a single partition.
    bool backup_ok = storage_sd_status(supervisor->storage, "/bkp") == FSE_OK;
    bool external_ok = storage_sd_status(supervisor->storage, "/ext") == FSE_OK;
    if (!backup_ok && !external_ok) {
        TOVU_LOG_E(TAG, "No partitions found");
        supervisor_update_warning(supervisor->gui, SupervisorWarningTypeStorageNoPartitions, true);
    } else if (!backup_ok) {
        TOVU_LOG_E(TAG, "Backup partition not found");
        supervisor_update_warning(supervisor->gui, SupervisorWarningTypeStorageNoBackup, true);
    } else if (!external_ok) {
        TOVU_LOG_E(TAG, "External partition not found");
        supervisor_update_warning(supervisor->gui, SupervisorWarningTypeStorageNoExternal, true);
    } else {
        TOVU_LOG_I(TAG, "All partitions are OK");
    }
}

// The zeroed memory is the valid starting state: no warning bits, no labels, no stored link error
// and no action running.
Supervisor* supervisor_start() {
    Supervisor* supervisor = static_cast<Supervisor*>(calloc(1, sizeof(Supervisor)));
    SupervisorGui* gui = static_cast<SupervisorGui*>(calloc(1, sizeof(SupervisorGui)));
    tovu_check(supervisor != nullptr && gui != nullptr);
    supervisor->gui = gui;
    supervisor->event_loop = tovu_event_loop_alloc();
    supervisor->message_queue = tovu_message_queue_alloc(SUPERVISOR_QUEUE_SIZE, sizeof(SupervisorEvent));
    supervisor->battery_low_timer =
        tovu_event_loop_timer_alloc(supervisor->event_loop, supervisor_battery_low_timer_callback,
                                    TovuEventLoopTimerTypeOnce, supervisor);
    supervisor->battery_critical_timer = tovu_event_loop_timer_alloc(
        supervisor->event_loop, supervisor_battery_critical_timer_callback,
        TovuEventLoopTimerTypePeriodic, supervisor);
    tovu_event_loop_subscribe_message_queue(supervisor->event_loop, supervisor->message_queue,
                                            TovuEventLoopEventIn, supervisor_queue_callback,
                                            supervisor);
    // The key callback is given only `gui`, so it needs its own way to the queue.
    gui->queue = supervisor->message_queue;

    supervisor->power = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    gui->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    gui->l10n_service = static_cast<L10nSrv*>(tovu_record_open(RECORD_L10N));
    gui->l10n = l10n_context_open(gui->l10n_service, "supervisor", L10nSourceFlash);
    supervisor->storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    supervisor->intercom = static_cast<Intercom*>(tovu_record_open(RECORD_INTERCOM));

    // From here on other threads may call in. The link callback uses the l10n context, which is
    // why that is opened earlier. Entries that arrive before the loop runs stay in the queue; once
    // 8 are waiting, a hub's publisher waits too.
    tovu_pubsub_subscribe(power_get_pubsub(supervisor->power), supervisor_power_callback,
                          supervisor);
    tovu_pubsub_subscribe(intercom_get_pubsub(supervisor->intercom), supervisor_intercom_callback,
                          supervisor);
    gui_lock(gui->gui);
    gui_layer_add_input_callback(gui_get_layer(gui->gui, GuiLayerIdSystem),
                                 supervisor_input_callback, gui);
    gui_unlock(gui->gui);

    // Read after subscribing: a change that comes later arrives as an event and corrects the
    // warning, while reading first could miss a change in between.
    if (!power_is_battery_ready(supervisor->power)) {
        supervisor_update_warning(gui, SupervisorWarningTypeBatteryNotReady, true);
    }
    supervisor_check_storage(supervisor);
    return supervisor;
}

} // namespace

// Indexed by error value. The declaration in supervisor_i.h gives this and the next table external
// linkage; a namespace-scope const would otherwise be private to its file.
const L10nKey error_keys[IntercomErrorMax] = {14, 15, 16};

// Rows are found by SupervisorWarningType, so their order must follow the enum. Each gives the
// texts, whether the other keys are locked, and the OK action or null. The table sits here because
// the repair functions are local to this file.
const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax] = {
    // BatteryNotReady
    {{SupervisorWarningDisplayFixed, {.fixed = {6, 7}}}, true, nullptr},
    // BatteryCritical
    {{SupervisorWarningDisplayDynamic, {.callback = supervisor_battery_critical_message}}, false,
     nullptr},
    // StorageNoPartitions
    {{SupervisorWarningDisplayFixed, {.fixed = {0, 1}}}, true, supervisor_make_filesystem},
    // StorageNoBackup
    {{SupervisorWarningDisplayFixed, {.fixed = {2, 3}}}, true, supervisor_format_backup},
    // StorageNoExternal
    {{SupervisorWarningDisplayFixed, {.fixed = {4, 5}}}, true, supervisor_format_external},
    // BatteryLow
    {{SupervisorWarningDisplayFixed, {.fixed = {10, 11}}}, false, nullptr},
    // IntercomError
    {{SupervisorWarningDisplayDynamic, {.callback = supervisor_intercom_error_message}}, true,
     nullptr},
};

// Set-up and event loop share this thread, so warnings raised during start-up follow the same
// one-thread rule as later ones.
int32_t supervisor_srv(void* context) {
    (void)context;
    Supervisor* supervisor = supervisor_start();
    tovu_event_loop_run(supervisor->event_loop);
    return 0;
}
