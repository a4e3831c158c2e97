/*
 * Runs at most one application at a time in a slot, `loader->app`, that only the loader thread
 * reads or writes, so the slot needs no mutex. A public request builds a LoaderMessage on the
 * caller's stack, queues it and blocks until loader_queue_callback has passed it to its entry in
 * the handler table and released the caller. The end of an application takes the same queue: its
 * state callback posts AppClosed, and that handler joins and frees the thread and empties the
 * slot. At start-up the order is record, start hooks, autorun application, event loop, so early
 * requests are held back until the first three are done.
 */
#include "loader_i.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/record.h"

#include <tovu_hal_memory.h>
#include <tovu_hal_power.h>

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#define TAG "Loader"

#define LOADER_HOOK_STACK_SIZE 2048

// A message is five words on the device's 32-bit core.
static_assert(sizeof(void*) != 4 || sizeof(LoaderMessage) == 24, "one queue entry is 24 bytes");

// The lock marker: a pointer into the loader's own data, so never a thread.
static const uint8_t loader_lock_marker_byte = 0;
// Compare this pointer, never pass it to a thread function: it has the type of a thread but points
// to a single byte.
#define LOADER_LOCK_MARKER ((TovuThread*)(uintptr_t)&loader_lock_marker_byte)

// The slot has three states: null is free, the marker is locked, anything else is a running
// application. Handlers that pass the slot to a thread function test it here first, which keeps
// both null and the marker away from those calls.
static bool loader_runs_application(const Loader* loader) {
    return loader->app.thread != NULL && loader->app.thread != LOADER_LOCK_MARKER;
}

/* Requests: one message on the queue, answered by the loader thread. */

static void loader_send_and_wait(Loader* loader, LoaderMessage* message) {
    // The lock is created locked and goes into the message before it is queued. If the loader
    // answers before the caller reaches the wait, the lock is simply open by then and the answer
    // is not lost.
    message->api_lock = api_lock_alloc_locked();
    // The queue holds one entry, so with several callers the later ones block here until the
    // loader has taken the earlier message.
    tovu_check(tovu_message_queue_put(loader->queue, message, TovuWaitForever) == TovuStatusOk);
    // Returning before the handler is done would leave it writing through result pointers into a
    // frame that no longer exists.
    api_lock_wait_unlock_and_free(message->api_lock);
}

// The strings are passed on as bare pointers, which is enough because the caller stays blocked
// while they are read. Only `args` must outlive the call, and loader_start_internal duplicates it
// for that reason.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args,
                          TovuString* error_message) {
    tovu_check(loader);
    tovu_check(name);
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStart;
    message.start.name = name;
    message.start.args = args;
    message.start.error_message = error_message;
    message.status_value = &status;
    loader_send_and_wait(loader, &message);
    return status;
}

// LoaderStatusOk does not mean that the slot is free. A start sent right after it is still refused
// with LoaderStatusErrorAppStarted until the AppClosed message has been handled.
LoaderStatus loader_stop(Loader* loader) {
    tovu_check(loader);
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStop;
    message.status_value = &status;
    loader_send_and_wait(loader, &message);
    return status;
}

// The answer can be out of date on return, since another caller's start may be handled next. Use
// the status of loader_start to decide whether a start succeeded.
bool loader_is_locked(Loader* loader) {
    tovu_check(loader);
    bool result = false;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeIsLocked;
    message.bool_value = &result;
    loader_send_and_wait(loader, &message);
    return result;
}

bool loader_get_application_name(Loader* loader, TovuString* name) {
    tovu_check(loader);
    tovu_check(name);
    bool result = false;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeGetApplicationName;
    message.application_name = name;
    message.bool_value = &result;
    loader_send_and_wait(loader, &message);
    return result;
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    tovu_check(loader);
    bool result = false;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeSendCustomSignal;
    message.custom_signal.signal = signal;
    message.custom_signal.arg = arg;
    message.bool_value = &result;
    loader_send_and_wait(loader, &message);
    return result;
}

// No message is needed here: the hub is set in loader_alloc before the record is created and is
// not replaced afterwards.
TovuPubSub* loader_get_pubsub(Loader* loader) {
    tovu_check(loader);
    return loader->pubsub;
}

/* Lookup */

static const GlimmetInternalApplication* loader_find_in(const GlimmetInternalApplication* table,
                                                        size_t count, const char* name) {
    for (size_t i = 0; i < count; i++) {
        // Both fields of a row are compared before the next row, so an id in row 0 wins over an
        // equal display name in row 1.
        if (strcmp(name, table[i].name) == 0 || strcmp(name, table[i].appid) == 0) {
            return &table[i];
        }
    }
    return NULL;
}

const GlimmetInternalApplication* loader_find_application_by_name(const char* name) {
    // The order of this array decides between rows of the same name. If a settings row and a
    // GLIMMET_APPS row are both called "Twin", that name finds the settings row, and the other is
    // reached by its id.
    const struct {
        const GlimmetInternalApplication* table;
        size_t count;
    } tables[] = {
        {GLIMMET_SETTINGS_APPS, GLIMMET_SETTINGS_APPS_COUNT},
        {GLIMMET_SYSTEM_APPS, GLIMMET_SYSTEM_APPS_COUNT},
        {GLIMMET_DEBUG_APPS, GLIMMET_DEBUG_APPS_COUNT},
        {GLIMMET_APPS, GLIMMET_APPS_COUNT},
    };
    for (size_t i = 0; i < sizeof(tables) / sizeof(tables[0]); i++) {
        const GlimmetInternalApplication* row =
            loader_find_in(tables[i].table, tables[i].count, name);
        if (row != NULL) {
            return row;
        }
    }
    return NULL;
}

/* The loader thread */

static void loader_publish(Loader* loader, LoaderEventType type) {
    LoaderEvent event = {.type = type};
    tovu_pubsub_publish(loader->pubsub, &event);
}

// Runs in the thread whose state changes; Stopped comes in "Init", once the thread is reaped.
static void loader_thread_state_callback(TovuThread* thread, TovuThreadState state, void* context) {
    (void)thread;
    Loader* loader = (Loader*)context;
    if (state == TovuThreadStateStopped) {
        // The lock stays null because nobody waits for this message. It names no thread either:
        // with one slot, it can only mean the application in it.
        LoaderMessage message = {};
        message.type = LoaderMessageTypeAppClosed;
        tovu_check(tovu_message_queue_put(loader->queue, &message, TovuWaitForever) ==
                   TovuStatusOk);
    }
}

// Hands back the status it was given, so a refusal is a single return statement. Without an error
// string the text is not formatted, and the log shows the number alone, such as "Status [3]".
__attribute__((format(printf, 3, 4))) static LoaderStatus
loader_status_error(LoaderStatus status, TovuString* error_message, const char* format, ...) {
    if (error_message != NULL) {
        va_list args;
        va_start(args, format);
        tovu_string_vprintf(error_message, format, args);
        va_end(args);
        TOVU_LOG_E(TAG, "Status [%d]: %s", (int)status, tovu_string_get_cstr(error_message));
    } else {
        TOVU_LOG_E(TAG, "Status [%d]", (int)status);
    }
    return status;
}

static LoaderStatus loader_start_internal(Loader* loader, const char* name, const char* args,
                                          TovuString* error_message) {
    // The marker has to be ruled out before the next test, whose branch asks the slot's thread for
    // its name.
    if (loader->app.thread == LOADER_LOCK_MARKER) {
        return loader_status_error(LoaderStatusErrorAppStarted, error_message, "Loader is locked");
    }
    if (loader->app.thread != NULL) {
        return loader_status_error(LoaderStatusErrorAppStarted, error_message,
                                   "Loader is locked, please close the \"%s\" first",
                                   tovu_thread_get_name(tovu_thread_get_id(loader->app.thread)));
    }

    // The lookup comes before the first side effect, so an unknown name leaves the slot, the
    // arguments and the sleep inhibitor untouched and publishes no event.
    const GlimmetInternalApplication* app = loader_find_application_by_name(name);
    if (app == NULL) {
        return loader_status_error(LoaderStatusErrorUnknownApp, error_message,
                                   "Application \"%s\" not found", name);
    }

    TOVU_LOG_I(TAG, "Starting %s", app->name);
    loader_publish(loader, LoaderEventTypeApplicationBeforeLoad);

    // An empty string counts as no arguments: the copy stays null and the application's entry gets
    // a null context.
    if (args != NULL && args[0] != '\0') {
        tovu_check(loader->app.args == NULL);
        // The caller's string is only certain to exist until the request is answered, while the
        // application may read its context for as long as it runs.
        loader->app.args = strdup(args);
    }

    TovuThread* thread =
        tovu_thread_alloc_ex(app->name, (uint32_t)app->stack_size, app->app, loader->app.args);
    tovu_thread_set_appid(thread, app->appid);

    if (tovu_hal_memory_get_heap_track_mode() != TovuHalMemoryHeapTrackModeNone) {
        tovu_thread_enable_heap_trace(thread);
    } else {
        tovu_thread_disable_heap_trace(thread);
    }

    // The inhibitor is taken unless the row says the application can do without it. The flag
    // records that it was taken, so that loader_app_closed_handler gives it back exactly once.
    if (!(app->flags & GlimmetInternalApplicationFlagInsomniaSafe)) {
        tovu_hal_power_insomnia_enter();
        loader->app.insomniac = true;
    }

    loader->app.thread = thread;
    // The callback and its context must be in place before the thread starts. A short application
    // could otherwise end without posting AppClosed, and the slot would stay occupied.
    tovu_thread_set_state_callback(thread, loader_thread_state_callback);
    tovu_thread_set_state_context(thread, loader);
    // If the application ends at once, its AppClosed waits in the queue until this function has
    // returned to the loop, so the start still reports LoaderStatusOk.
    tovu_thread_start(thread);

    if (error_message != NULL) {
        tovu_string_set_str(error_message, "App started");
    }
    return LoaderStatusOk;
}

static void loader_start_handler(Loader* loader, LoaderMessage* message) {
    *message->status_value = loader_start_internal(loader, message->start.name, message->start.args,
                                                   message->start.error_message);
}

static void loader_stop_handler(Loader* loader, LoaderMessage* message) {
    // This default covers the free slot and the locked one. A refused signal gives
    // LoaderStatusErrorInternal instead and leaves the application in its slot, so the stop can be
    // tried again.
    LoaderStatus status = LoaderStatusErrorAppNotRunning;
    if (loader_runs_application(loader)) {
        status = tovu_thread_signal(loader->app.thread, TovuSignalExit, NULL)
                     ? LoaderStatusOk
                     : LoaderStatusErrorInternal;
    }
    *message->status_value = status;
}

static void loader_app_closed_handler(Loader* loader, LoaderMessage* message) {
    (void)message;
    tovu_check(loader_runs_application(loader));
    TovuThread* thread = loader->app.thread;

    // The arguments and the thread may be freed only after the join, and the return code has to be
    // read before the thread is freed.
    tovu_thread_join(thread);
    TOVU_LOG_I(TAG, "App returned: %li", (long)tovu_thread_get_return_code(thread));

    free(loader->app.args);
    loader->app.args = NULL;
    if (loader->app.insomniac) {
        tovu_hal_power_insomnia_exit();
        loader->app.insomniac = false;
    }

    tovu_thread_free(thread);
    loader->app.thread = NULL;
    TOVU_LOG_I(TAG, "Application stopped. Free heap: %zu", memmgr_get_free_heap());
    // The event goes out with the slot already empty, so a thread that it wakes can request the
    // next start without being refused on account of this application.
    loader_publish(loader, LoaderEventTypeApplicationStopped);
}

// Takes the slot only when it is free and does not wait for it. The lock does not nest: a second
// attempt gets false, just as one made while an application runs.
static void loader_lock_handler(Loader* loader, LoaderMessage* message) {
    bool locked = false;
    if (loader->app.thread == NULL) {
        loader->app.thread = LOADER_LOCK_MARKER;
        locked = true;
    }
    *message->bool_value = locked;
}

static void loader_unlock_handler(Loader* loader, LoaderMessage* message) {
    (void)message;
    // Without this check, an unlock during a run would overwrite the only pointer to the
    // application's thread.
    tovu_check(loader->app.thread == LOADER_LOCK_MARKER);
    loader->app.thread = NULL;
}

static void loader_is_locked_handler(Loader* loader, LoaderMessage* message) {
    *message->bool_value = loader->app.thread != NULL;
}

static void loader_get_application_name_handler(Loader* loader, LoaderMessage* message) {
    bool found = false;
    if (loader_runs_application(loader)) {
        tovu_string_set_str(message->application_name,
                            tovu_thread_get_name(tovu_thread_get_id(loader->app.thread)));
        found = true;
    }
    *message->bool_value = found;
}

static void loader_send_custom_signal_handler(Loader* loader, LoaderMessage* message) {
    bool result = false;
    if (loader_runs_application(loader)) {
        result = tovu_thread_signal(loader->app.thread, message->custom_signal.signal,
                                    message->custom_signal.arg);
    }
    *message->bool_value = result;
}

// A new message type needs its handler at the position equal to its value: LoaderMessageTypeLock
// is 3, so its handler is the fourth entry.
typedef void (*LoaderMessageHandler)(Loader* loader, LoaderMessage* message);

// Indexed by LoaderMessageType.
static const LoaderMessageHandler loader_handlers[] = {
    loader_start_handler,
    loader_stop_handler,
    loader_app_closed_handler,
    loader_lock_handler,
    loader_unlock_handler,
    loader_is_locked_handler,
    loader_get_application_name_handler,
    loader_send_custom_signal_handler,
};

static void loader_queue_callback(TovuEventLoopObject object, void* context) {
    Loader* loader = (Loader*)context;
    tovu_check(object == loader->queue);
    LoaderMessage message;
    // The zero timeout fits because this callback is the queue's only reader and is called for
    // incoming entries; finding none halts.
    tovu_check(tovu_message_queue_get(loader->queue, &message, 0) == TovuStatusOk);
    tovu_check((size_t)message.type < sizeof(loader_handlers) / sizeof(loader_handlers[0]));
    loader_handlers[message.type](loader, &message);
    // Unlocking comes last. From then on the caller may free the lock and leave its frame, so
    // nothing may follow the message's pointers.
    if (message.api_lock != NULL) {
        api_lock_unlock(message.api_lock);
    }
}

/* Start hooks */

static int32_t loader_hook_thread(void* context) {
    // The context is the address of the table entry, not the hook itself, which avoids converting
    // a function pointer to void*.
    const GlimmetInternalOnStartHook* hook = (const GlimmetInternalOnStartHook*)context;
    (*hook)();
    return 0;
}

// All hooks run at once, each in its own thread; a join completes only once "Init" has reaped
// the thread, that is after the start-up has finished.
static void loader_run_start_hooks(void) {
    TOVU_LOG_I(TAG, "Executing system start hooks");
    size_t count = GLIMMET_ON_SYSTEM_START_COUNT;
    TovuThread** threads = count ? (TovuThread**)malloc(count * sizeof(TovuThread*)) : NULL;
    // All threads are started before the first join, because a hook may wait for a later one.
    // Joining inside this loop would block forever in that case.
    for (size_t i = 0; i < count; i++) {
        threads[i] = tovu_thread_alloc_ex("Hook thread", LOADER_HOOK_STACK_SIZE, loader_hook_thread,
                                          (void*)&GLIMMET_ON_SYSTEM_START[i]);
        tovu_thread_start(threads[i]);
    }
    for (size_t i = 0; i < count; i++) {
        tovu_thread_join(threads[i]);
        tovu_thread_free(threads[i]);
    }
    free(threads);
    TOVU_LOG_I(TAG, "All start hooks returned");
}

/* Service */

static Loader* loader_alloc(void) {
    // The zeroed memory is what makes the slot start out free, with no arguments and no inhibitor
    // held.
    Loader* loader = (Loader*)calloc(1, sizeof(Loader));
    loader->event_loop = tovu_event_loop_alloc();
    loader->queue = tovu_message_queue_alloc(1, sizeof(LoaderMessage));
    loader->pubsub = tovu_pubsub_alloc();
    tovu_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, TovuEventLoopEventIn,
                                            loader_queue_callback, loader);
    return loader;
}

int32_t loader_srv(void* context) {
    (void)context;
    Loader* loader = loader_alloc();
    // Requests made from now on wait in the queue until the loop runs.
    tovu_record_create(RECORD_LOADER, loader);

    loader_run_start_hooks();

    if (GLIMMET_AUTORUN_APP_NAME != NULL && GLIMMET_AUTORUN_APP_NAME[0] != '\0') {
        TOVU_LOG_I(TAG, "Starting autorun app: %s", GLIMMET_AUTORUN_APP_NAME);
        // Called directly because loader_start would make the loader thread wait for itself. The
        // status is dropped: a refusal shows only in the log, and the service goes on.
        loader_start_internal(loader, GLIMMET_AUTORUN_APP_NAME, NULL, NULL);
    }

    tovu_event_loop_run(loader->event_loop);
    return 0;
}
