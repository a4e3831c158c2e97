/**
 * @file supervisor_i.h
 * The supervisor's own types: its warnings by priority, its queue's events, the state of what it
 * shows and the service.
 */
#pragma once

#include "gui.h"
#include "intercom.h"
#include "l10n.h"
#include "label.h"
#include "power.h"
#include "storage.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/tovu_string.h"

#include <stdbool.h>
#include <stdint.h>

/** In priority order: the lowest active value is shown. */
typedef enum __attribute__((packed)) {
    SupervisorWarningTypeBatteryNotReady = 0,
    SupervisorWarningTypeBatteryCritical = 1,
    SupervisorWarningTypeStorageNoPartitions = 2,
    SupervisorWarningTypeStorageNoBackup = 3,
    SupervisorWarningTypeStorageNoExternal = 4,
    SupervisorWarningTypeBatteryLow = 5,
    SupervisorWarningTypeIntercomError = 6,
    SupervisorWarningTypeMax = 7,
} SupervisorWarningType;

typedef enum __attribute__((packed)) {
    SupervisorEventTypeBatteryCriticalStart = 0,
    SupervisorEventTypeBatteryCriticalStop = 1,
    SupervisorEventTypeBatteryLowStart = 2,
    SupervisorEventTypeBatteryLowStop = 3,
    SupervisorEventTypeBatteryNotPresent = 4,
    SupervisorEventTypeBatteryPresent = 5,
    SupervisorEventTypeTickToDie = 6,
    SupervisorEventTypeIntercomError = 7,
    SupervisorEventTypeOKPressed = 8,
} SupervisorEventType;

/** One entry of the service's queue; `message` is the link error's text (IntercomError only),
 *  owned by the entry until the service takes it. */
typedef struct {
    SupervisorEventType type;
    TovuString* message;
} SupervisorEvent;

#define SUPERVISOR_QUEUE_SIZE 8U

typedef struct Supervisor Supervisor;
typedef struct SupervisorGui SupervisorGui;

typedef enum __attribute__((packed)) {
    SupervisorWarningDisplayFixed = 0,
    SupervisorWarningDisplayDynamic = 1,
} SupervisorWarningDisplayType;

/** Writes the front and back texts of a dynamic warning. */
typedef void (*SupervisorWarningMessageCallback)(SupervisorGui* gui, TovuString* front,
                                                 TovuString* back);

typedef struct {
    SupervisorWarningDisplayType type;
    union {
        struct {
            L10nKey front;
            L10nKey back;
        } fixed;
        SupervisorWarningMessageCallback callback;
    };
} SupervisorWarningMessage;

/** What OK does while the warning shows (service thread). */
typedef void (*SupervisorOkCallback)(Supervisor* supervisor);

typedef struct {
    SupervisorWarningMessage message;
    bool input_locked;
    SupervisorOkCallback ok_callback;
} SupervisorWarning;

extern const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax];

/** The texts of the link errors, by IntercomError. */
extern const L10nKey error_keys[IntercomErrorMax];

struct SupervisorGui {
    Gui* gui;
    Label* front_label; /**< present only while a warning shows */
    Label* back_label;
    bool input_locked;               /**< of the shown warning */
    SupervisorOkCallback ok_callback; /**< of the shown warning */
    uint32_t current_warnings;       /**< bit set of SupervisorWarningType */
    L10nSrv* l10n_service;
    L10nContext* l10n; /**< "supervisor", for the service thread only */
    TovuString* intercom_error;
    size_t battery_remaining_s;
    /** An OK press was queued and its action waits or runs: further presses are not queued. */
    bool action_running;
    TovuMessageQueue* queue; /**< where the key callback posts OKPressed */
};

struct Supervisor {
    TovuEventLoop* event_loop;
    TovuMessageQueue* message_queue;
    TovuEventLoopTimer* battery_low_timer;      /**< one-shot */
    TovuEventLoopTimer* battery_critical_timer; /**< periodic */
    uint32_t battery_critical_counter;
    Power* power;
    Storage* storage;
    Intercom* intercom;
    SupervisorGui* gui;
};

/** Under the GUI lock (taken here): raises (`active`) or clears the warning and shows the most
 *  important active one, or nothing. */
void supervisor_update_warning(SupervisorGui* gui, SupervisorWarningType type, bool active);

/** Shows the shown warning's texts again (its dynamic parts changed). */
void supervisor_redraw_warning(SupervisorGui* gui);

/** The shown warning: SupervisorWarningTypeMax when none. */
SupervisorWarningType supervisor_shown_warning(const SupervisorGui* gui);

/** Replaces both texts with the progress texts `front` and `back`. */
void supervisor_show_progress(SupervisorGui* gui, L10nKey front, L10nKey back);

/** The dynamic texts: the countdown and the link error. */
void supervisor_battery_critical_message(SupervisorGui* gui, TovuString* front, TovuString* back);
void supervisor_intercom_error_message(SupervisorGui* gui, TovuString* front, TovuString* back);

/** The System layer's key callback (GUI thread, lock held). */
bool supervisor_input_callback(const InputEvent* event, void* context);
