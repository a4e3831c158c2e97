/**
 * @file input_i.h
 * The input service's object, its key states and its requests.
 */
#pragma once

#include "input.h"

#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Ticks of the press timer: Long at the second, Repeat at every one after it. */
#define INPUT_PRESS_TICK_MS 150U
#define INPUT_LONG_PRESS_COUNTS 2U

/** Custom-event bits of the service loop: bit k presses key k, bit k + 12 releases it. */
#define INPUT_EVENT_PRESS(key) (1UL << (unsigned)(key))
#define INPUT_EVENT_RELEASE(key) (1UL << ((unsigned)(key) + (unsigned)InputKeyMAX))

#define INPUT_ABSOLUTE_STATE_DELAY_MS 700U
#define INPUT_REQUEST_QUEUE_SIZE 4U

typedef struct Input Input;

typedef struct {
    TovuEventLoopTimer* press_timer; /**< periodic, 150 ms, while the key is held */
    uint32_t sequence;               /**< the key's current press */
    InputKey key;
    uint8_t press_counter; /**< timer ticks since the press, held at 2 once long */
    Input* input;
    bool held; /**< between a press and its release */
} InputPinState;

typedef enum : uint32_t {
    InputRequestTypeGetAbsState = 0,
} InputRequestType;

typedef struct {
    InputRequestType type;
    TovuApiLock lock;
    union {
        InputAbsoluteState abs_state;
    };
} InputRequest;

struct Input {
    TovuPubSub* event_pubsub; /**< InputEvent; also the record "input_events" */
    TovuEventLoop* event_loop;
    TovuMessageQueue* request_queue; /**< pointers to InputRequest */
    InputPinState pin_states[InputKeyMAX];
    uint32_t sequence; /**< the last press number handed out */
    InputAbsoluteState absolute_state;
};

/** In debug mode (log level Debug or above), starts the thread "InputLog", which logs every
 *  event of the hub with its press number and the tick it was published at, and after each move
 *  of the mode switch the absolute state the service gives. Its subscriber only queues the event
 *  (dropped, and counted, when the queue is full) and the thread runs below the service, so the
 *  service's timing is what it is without the log. Called by the service once its records
 *  exist; does nothing otherwise. */
void input_log_start(Input* input);

#ifdef __cplusplus
}
#endif
