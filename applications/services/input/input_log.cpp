// The debug log of input events: in debug mode, every event published on "input_events" is
// logged by a thread of its own, below the services' priority, so that the log's output never
// holds up the input service.

#include "input_i.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/thread.h"

#include <stdlib.h>

#define TAG "InputLog"

namespace {

constexpr uint32_t kQueueEvents = 32U;
constexpr uint32_t kStackSize = 2048U;

struct LoggedEvent {
    InputEvent event;
    uint32_t tick; // when it was published
};

struct InputLog {
    TovuMessageQueue* queue;
    Input* input;
    volatile uint32_t dropped;
};

// In the service's thread, under the hub's lock: only a copy into the queue, never a wait.
void input_log_event(const void* message, void* context) {
    InputLog* log = static_cast<InputLog*>(context);
    LoggedEvent e = {*static_cast<const InputEvent*>(message), tovu_get_tick()};
    if (tovu_message_queue_put(log->queue, &e, 0) != TovuStatusOk) {
        log->dropped = log->dropped + 1U;
    }
}

int32_t input_log_thread(void* context) {
    InputLog* log = static_cast<InputLog*>(context);
    uint32_t reported = 0;
    for (;;) {
        LoggedEvent e;
        tovu_check(tovu_message_queue_get(log->queue, &e, TovuWaitForever) == TovuStatusOk);
        TOVU_LOG_D(TAG, "key: %s type: %s sequence: %lu tick: %lu", input_get_key_name(e.event.key),
                   input_get_type_name(e.event.type), (unsigned long)e.event.sequence_number,
                   (unsigned long)e.tick);
        // A move of the mode switch: what the service's absolute state says once it has ended.
        if (e.event.key >= InputKeyDolv && e.event.key <= InputKeySettings &&
            e.event.type == InputTypeRelease) {
            InputAbsoluteState state = input_get_absolute_state(log->input);
            TOVU_LOG_D(TAG, "absolute state: buttons %u switch %u", (unsigned)state.buttons,
                       (unsigned)state.switch_position);
        }
        uint32_t dropped = log->dropped;
        if (dropped != reported) {
            TOVU_LOG_W(TAG, "%lu events not logged (the queue was full)",
                       (unsigned long)(dropped - reported));
            reported = dropped;
        }
    }
    return 0;
}

} // namespace

void input_log_start(Input* input) {
    tovu_check(input != NULL);
    if (tovu_log_get_level() < TovuLogLevelDebug) {
        return;
    }
    InputLog* log = static_cast<InputLog*>(calloc(1, sizeof(InputLog)));
    tovu_check(log != NULL);
    log->queue = tovu_message_queue_alloc(kQueueEvents, sizeof(LoggedEvent));
    log->input = input;
    tovu_pubsub_subscribe(input->event_pubsub, input_log_event, log);
    TovuThread* thread = tovu_thread_alloc_ex("InputLog", kStackSize, input_log_thread, log);
    tovu_thread_set_priority(thread, TovuThreadPriorityLow);
    tovu_thread_start(thread);
}
