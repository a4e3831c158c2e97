/**
 * @file loader_i.h
 * The loader's object, its application slot and the messages of its queue.
 */
#pragma once

#include "loader.h"

#include "glimmet_tables.h"

#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The application slot. */
typedef struct {
    char* args;         /**< the loader's own copy of the argument string, or null */
    TovuThread* thread; /**< the running application, the lock marker, or null */
    bool insomniac;     /**< the loader holds the sleep inhibitor for this application */
} LoaderAppData;

struct Loader {
    TovuEventLoop* event_loop;
    TovuMessageQueue* queue; /**< one LoaderMessage */
    TovuPubSub* pubsub;      /**< LoaderEvent */
    LoaderAppData app;
};

// A fixed underlying type: a value past the last one is still a value, which the loop checks.
typedef enum : uint32_t {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeSendCustomSignal = 7,
} LoaderMessageType;

typedef struct {
    const char* name;
    const char* args;          /**< may be null */
    TovuString* error_message; /**< may be null */
} LoaderMessageStartByName;

typedef struct {
    uint32_t signal;
    void* arg;
} LoaderMessageLoaderSendCustomSignal;

/** One queue entry. The result pointers point into the waiting caller's frame. */
typedef struct {
    TovuApiLock api_lock; /**< null for messages nobody waits for */
    LoaderMessageType type;
    union {
        LoaderMessageStartByName start;
        LoaderMessageLoaderSendCustomSignal custom_signal;
        TovuString* application_name;
    };
    union {
        LoaderStatus* status_value;
        bool* bool_value;
    };
} LoaderMessage;

/** The first row, in the search order of the tables, whose display name or id is `name`. */
const GlimmetInternalApplication* loader_find_application_by_name(const char* name);

#ifdef __cplusplus
}
#endif
