/**
 * @file loader.h
 * The loader: starts and stops applications of the generated application tables by name, one at
 * a time, each in its own thread, and announces their life cycle on its hub. Every request waits
 * until the loader thread has handled it, so none may be made from the loader thread itself
 * (nor from a callback of its hub, which runs there).
 */
#pragma once

#include "tovu/core/pubsub.h"
#include "tovu/core/tovu_string.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The record under which the loader publishes itself. */
#define RECORD_LOADER "loader"

typedef struct Loader Loader;

/** Result of a start or stop request. */
typedef enum : uint8_t {
    LoaderStatusOk = 0,              /**< started; or the exit signal was accepted */
    LoaderStatusErrorAppStarted = 1, /**< an application already runs (or the loader is locked) */
    LoaderStatusErrorAppNotRunning = 2, /**< stop with nothing running */
    LoaderStatusErrorUnknownApp = 3,    /**< no table row matches the name */
    LoaderStatusErrorInternal = 4,      /**< the application refused the exit signal */
} LoaderStatus;

typedef enum : uint8_t {
    /** Just before the application's thread is created. */
    LoaderEventTypeApplicationBeforeLoad = 0,
    LoaderEventTypeApplicationLoadFailed = 1, /**< reserved */
    LoaderEventTypeApplicationStopped = 2,    /**< the application's thread ended and was freed */
} LoaderEventType;

/** What the loader's hub carries. */
typedef struct {
    LoaderEventType type;
} LoaderEvent;

/**
 * Starts the application whose display name or application id is `name` (exact, case-sensitive).
 * `args` (may be null or empty) reaches the application's entry as its context; `error_message`,
 * when given, receives "App started" or the reason of the refusal.
 */
LoaderStatus loader_start(Loader* loader, const char* name, const char* args,
                          TovuString* error_message);

/**
 * Asks the running application to exit (signal 0). It ends later; its end is announced with
 * LoaderEventTypeApplicationStopped.
 */
LoaderStatus loader_stop(Loader* loader);

/** True while an application runs or the loader is locked. */
bool loader_is_locked(Loader* loader);

/** Copies the running application's name (its thread's name) into `name`; false if none runs. */
bool loader_get_application_name(Loader* loader, TovuString* name);

/**
 * Delivers `signal` and `arg` to the running application's signal callback (in the loader
 * thread); its result, false if nothing runs. Signal 0 asks it to exit, 1 announces that the
 * desktop is about to switch to another application.
 */
bool loader_send_signal(Loader* loader, uint32_t signal, void* arg);

/** The hub of LoaderEvent. */
TovuPubSub* loader_get_pubsub(Loader* loader);

#ifdef __cplusplus
}
#endif

/** The service's entry (C++ linkage, as the generated tables name it). */
int32_t loader_srv(void* context);
