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

#ifdef __cplusplus
}
#endif
