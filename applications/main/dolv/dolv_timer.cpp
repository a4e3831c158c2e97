/*
 * Counts work and rest intervals down on a thread of its own and reports its progress to a
 * callback. Apart from alloc and free, a public call packs a message, often with a pointer to the
 * caller's variable, queues it and blocks until the timer's thread has run the matching handler.
 * Handlers and ticks share that thread, so the state they change needs no lock. A tick lowers the
 * remaining time; once it is zero, the next tick moves to the following state. Set the callback
 * before starting, since events without one are dropped.
 */
#include "dolv_timer.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"

#include <stdlib.h>

#define TAG "DolvTimer"

#define DOLV_TIMER_STACK_SIZE 1024
// One slot is enough, because a caller waits for its answer before it can send again. A second
// caller waits for the slot.
#define DOLV_TIMER_QUEUE_SIZE 1
// One tick stands for one second of the interval, outside demo mode.
#define DOLV_TIMER_TICK_MS 1000

// An added time keeps the interval between five minutes and a day.
#define DOLV_TIMER_ADD_TIME_MIN_S 300
#define DOLV_TIMER_ADD_TIME_MAX_S 86400
// An Infinite interval given more time becomes a countdown of this length.
#define DOLV_TIMER_INFINITE_COUNTDOWN_S 300

static_assert(sizeof(void*) != 4 || sizeof(DolvTimerMessage) == 12,
              "a message is 12 bytes in the queue on the device");

// Indexed by DolvTimerMode. The first mode is logged as "Off", though the settings file calls it
// "infinite".
const char* const dolv_timer_mode_names[DolvTimerModeMax] = {"Off", "Simple", "Interval"};
const char* const dolv_timer_state_names[DolvTimerStateMax] = {"Idle", "Work", "Rest"};

// Three work intervals of 20 minutes with two rests of 5 between them make 70 minutes of counting.
// With autostart off, each interval after the first waits for a Start.
const DolvTimerConfig dolv_timer_config_default = {
    .mode = DolvTimerModeInterval,
    .time_mn = 20,
    .work_time_mn = 20,
    .rest_time_mn = 5,
    .cycle_count = 3,
    .enable_intervals = true,
    .enable_autostart = false,
    .enable_demo_mode = false,
};

static const char* dolv_timer_mode_name(DolvTimerMode mode) {
    tovu_check(mode < DolvTimerModeMax);
    return dolv_timer_mode_names[mode];
}

static const char* dolv_timer_state_name(DolvTimerState state) {
    tovu_check(state < DolvTimerStateMax);
    return dolv_timer_state_names[state];
}

/* ---- Events ------------------------------------------------------------------------------ */

static void dolv_timer_send_event(DolvTimer* timer, const DolvTimerEvent* event) {
    // The callback runs on the timer's own thread. It must not call the public functions of the
    // timer: they would wait for an answer that only this thread can give. It should also be
    // brief, as ticks and messages wait meanwhile.
    if (timer->callback != NULL) {
        timer->callback(event, timer->callback_context);
    }
}

static void dolv_timer_send_tick(DolvTimer* timer) {
    DolvTimerEvent event = {};
    event.type = DolvTimerEventTypeTick;
    event.time = timer->time;
    dolv_timer_send_event(timer, &event);
}

static void dolv_timer_send_mode_changed(DolvTimer* timer) {
    TOVU_LOG_D(TAG, "Mode changed: %s", dolv_timer_mode_name(timer->mode));
    DolvTimerEvent event = {};
    event.type = DolvTimerEventTypeModeChanged;
    event.mode = timer->mode;
    dolv_timer_send_event(timer, &event);
}

static void dolv_timer_send_state_changed(DolvTimer* timer) {
    TOVU_LOG_D(TAG, "State changed: %s", dolv_timer_state_name(timer->state));
    DolvTimerEvent event = {};
    event.type = DolvTimerEventTypeStateChanged;
    event.state = timer->state;
    dolv_timer_send_event(timer, &event);
}

static void dolv_timer_send_interval_ended(DolvTimer* timer, bool is_force_ended) {
    // dolv_timer_next_state has already moved on, so timer->state is the state that follows the
    // ended interval: Rest after a work interval that has a rest to come, Idle at the end.
    TOVU_LOG_D(TAG, "Interval ended: %s", dolv_timer_state_name(timer->state));
    DolvTimerEvent event = {};
    event.type = DolvTimerEventTypeIntervalEnded;
    event.is_force_ended = is_force_ended;
    dolv_timer_send_event(timer, &event);
}

/* ---- Counting ---------------------------------------------------------------------------- */

static void dolv_timer_start_timer(DolvTimer* timer) {
    // An Infinite interval starts no loop timer, so its time stands still. It is still marked as
    // running, which lets toggle, skip and add_time act on it.
    if (timer->mode != DolvTimerModeInfinite) {
        // Starting again restarts the period: the next tick is a full second away.
        tovu_event_loop_timer_start(timer->timer, DOLV_TIMER_TICK_MS);
    }
    timer->timer_running = true;
}

static void dolv_timer_stop_timer(DolvTimer* timer) {
    tovu_event_loop_timer_stop(timer->timer);
    timer->timer_running = false;
}

static uint32_t dolv_timer_calc_delta(const DolvTimer* timer) {
    // Demo mode takes large steps and slows down near the end. From 1200 seconds it goes by 60
    // down to 60, then to 30, 15, 10 and 5, and on by single seconds: 28 ticks in all.
    if (!timer->config.enable_demo_mode) {
        return 1;
    }
    uint32_t remain = timer->time.remain_s;
    if (remain > 60) {
        return 60;
    }
    if (remain > 30) {
        return 30;
    }
    if (remain > 15) {
        return 15;
    }
    if (remain > 5) {
        return 5;
    }
    return 1;
}

static uint32_t dolv_timer_calc_cycles_done(const DolvTimer* timer) {
    // Called with the state that is about to end. Leaving Idle gives 0, which starts a new
    // sequence; leaving Work counts one more cycle; leaving Rest keeps the count. Outside Interval
    // mode the count stays 0.
    if (timer->state == DolvTimerStateIdle || timer->mode != DolvTimerModeInterval) {
        return 0;
    }
    if (timer->state == DolvTimerStateWork) {
        return timer->cycles_done + 1;
    }
    return timer->cycles_done;
}

static DolvTimerState dolv_timer_calc_state(const DolvTimer* timer) {
    switch (timer->state) {
        case DolvTimerStateIdle:
            return DolvTimerStateWork;
        case DolvTimerStateWork:
            // Expects cycles_done to include the work interval that just ended. With cycle_count
            // 3, the first and second work intervals lead to a rest; after the third, 3 < 3 is
            // false and the sequence ends without one.
            if (timer->mode == DolvTimerModeInterval &&
                timer->cycles_done < timer->config.cycle_count) {
                return DolvTimerStateRest;
            }
            return DolvTimerStateIdle;
        case DolvTimerStateRest:
            return DolvTimerStateWork;
        case DolvTimerStateMax:
            break;
    }
    tovu_crash("Invalid timer state");
}

static uint32_t dolv_timer_minutes_to_seconds(uint32_t minutes) {
    // Multiplied in 64 bits and held at the maximum instead of wrapping: 71582788 minutes still
    // fit in 32 bits, one more does not.
    uint64_t seconds = uint64_t(minutes) * 60u;
    return seconds > UINT32_MAX ? UINT32_MAX : uint32_t(seconds);
}

static uint32_t dolv_timer_calc_remaining_time(const DolvTimer* timer) {
    tovu_check(timer->mode < DolvTimerModeMax);
    switch (timer->state) {
        case DolvTimerStateWork:
            // Simple and Infinite both take time_mn here, although an Infinite interval does not
            // count it down.
            return dolv_timer_minutes_to_seconds(timer->mode == DolvTimerModeInterval
                                                     ? timer->config.work_time_mn
                                                     : timer->config.time_mn);
        case DolvTimerStateRest:
            return dolv_timer_minutes_to_seconds(timer->config.rest_time_mn);
        case DolvTimerStateIdle:
        case DolvTimerStateMax:
            break;
    }
    tovu_crash("Invalid timer state");
}

static void dolv_timer_next_state(DolvTimer* timer, bool force) {
    TOVU_LOG_I(TAG, "Current state: %s", dolv_timer_state_name(timer->state));
    // The count must be brought up to date before the new state is chosen, and both before the
    // time, since each step reads what the one before it stored.
    timer->cycles_done = dolv_timer_calc_cycles_done(timer);
    timer->state = dolv_timer_calc_state(timer);
    timer->next_state_forced = force;

    if (timer->state != DolvTimerStateIdle) {
        timer->time.elapsed_s = 0;
        timer->time.remain_s = dolv_timer_calc_remaining_time(timer);
        // A Start or a skip forces the new interval to run even with autostart off. Listeners then
        // get StateChanged and a first Tick with the full time, and no IntervalEnded.
        if (timer->config.enable_autostart || force) {
            dolv_timer_start_timer(timer);
            dolv_timer_send_state_changed(timer);
            dolv_timer_send_tick(timer);
            return;
        }
    }
    // The sequence is over, or a new interval waits with its full time for a Start.
    dolv_timer_stop_timer(timer);
    // Sent when counting has stopped. The state tells the cases apart: Idle means that the
    // sequence is over, another state that an interval is ready, and dolv_timer_handle_start will
    // resume it.
    dolv_timer_send_interval_ended(timer, force);
}

static void dolv_timer_callback(void* context) {
    DolvTimer* timer = static_cast<DolvTimer*>(context);
    // Zero is reported by a tick of its own and the state changes one tick later. A 300-second
    // interval reaches zero at tick 300 and ends at tick 301.
    if (timer->time.remain_s != 0) {
        uint32_t delta = dolv_timer_calc_delta(timer);
        // Keeps the unsigned subtraction below from wrapping, whatever step was chosen.
        if (delta > timer->time.remain_s) {
            delta = timer->time.remain_s;
        }
        timer->time.remain_s -= delta;
        timer->time.elapsed_s += delta;
        dolv_timer_send_tick(timer);
    } else {
        dolv_timer_next_state(timer, false);
    }
}

/* ---- Message handlers -------------------------------------------------------------------- */

static void dolv_timer_handle_start(DolvTimer* timer, DolvTimerMessageData* data) {
    (void)data;
    TOVU_LOG_I(TAG, "Starting");
    tovu_check(timer->config.mode < DolvTimerModeMax);
    // The configured mode takes effect here, on a resume as well as on a fresh start. It is set
    // before the other steps because they depend on it.
    timer->mode = timer->config.mode;
    dolv_timer_send_mode_changed(timer);
    if (timer->state != DolvTimerStateIdle) {
        // A paused or pending interval goes on where it stood.
        dolv_timer_start_timer(timer);
        dolv_timer_send_state_changed(timer);
        dolv_timer_send_tick(timer);
        TOVU_LOG_I(TAG, "Resumed");
    } else {
        // Forced, so the first interval runs at once whatever enable_autostart says.
        dolv_timer_next_state(timer, true);
        TOVU_LOG_I(TAG, "Started");
    }
}

static void dolv_timer_handle_stop(DolvTimer* timer, DolvTimerMessageData* data) {
    (void)data;
    dolv_timer_stop_timer(timer);
    // No event is sent for a stop. The time and the cycle count keep their last values; the next
    // start from Idle sets both anew.
    timer->state = DolvTimerStateIdle;
    TOVU_LOG_I(TAG, "Stopped");
}

static void dolv_timer_handle_get_config(DolvTimer* timer, DolvTimerMessageData* data) {
    *data->config = timer->config;
}

static void dolv_timer_handle_set_config(DolvTimer* timer, DolvTimerMessageData* data) {
    // Takes effect piece by piece: the demo setting at the next tick, interval lengths and cycle
    // count when the next state is chosen, the mode at the next Start. The time of the current
    // interval is left as it is.
    timer->config = *data->config_c;
}

static void dolv_timer_handle_get_state(DolvTimer* timer, DolvTimerMessageData* data) {
    *data->state = timer->state;
}

static void dolv_timer_handle_get_time(DolvTimer* timer, DolvTimerMessageData* data) {
    *data->time = timer->time;
}

static void dolv_timer_handle_get_cycles(DolvTimer* timer, DolvTimerMessageData* data) {
    // Counts ended work intervals, skipped ones included. During the first rest of three cycles
    // the answer is 1 of 3.
    data->cycles->done_count = timer->cycles_done;
    data->cycles->total_count = timer->config.cycle_count;
}

static void dolv_timer_handle_set_callback(DolvTimer* timer, DolvTimerMessageData* data) {
    // Both values are copied, because callback_info points at the caller's stack and is gone once
    // the caller is released.
    timer->callback = data->callback_info->callback;
    timer->callback_context = data->callback_info->context;
}

static void dolv_timer_handle_add_time(DolvTimer* timer, DolvTimerMessageData* data) {
    int32_t add_time_mn = data->add_time_mn;
    // A paused or waiting interval is not changed. Refusing zero here also keeps the remainder
    // below from dividing by zero.
    if (!timer->timer_running || add_time_mn == 0) {
        return;
    }
    if (timer->mode == DolvTimerModeInfinite) {
        // There is no remaining time to shorten, so a negative step does nothing. A positive one,
        // whatever its size, gives the same five-minute countdown.
        if (add_time_mn > 0) {
            // The mode must change before the timer is started, because dolv_timer_start_timer
            // starts no loop timer for Infinite.
            timer->mode = DolvTimerModeSimple;
            timer->time.remain_s = DOLV_TIMER_INFINITE_COUNTDOWN_S;
            timer->time.elapsed_s = 0;
            dolv_timer_start_timer(timer);
            dolv_timer_send_mode_changed(timer);
            dolv_timer_send_state_changed(timer);
            dolv_timer_send_tick(timer);
        }
        return;
    }

    // Signed 64-bit arithmetic throughout: the remainder is unsigned, the step may be negative.
    const int64_t remain = timer->time.remain_s;
    const int64_t step = int64_t(add_time_mn) * 60;
    // Without this, taking time from an interval with 200 seconds left would end in the lower
    // limit of 300 and lengthen it.
    if (step < 0 && remain < DOLV_TIMER_ADD_TIME_MIN_S) {
        return;
    }
    const int64_t r = remain % step; // the sign of remain: 0 or positive
    int64_t result;
    // The result lands on whole multiples of the step. With 1190 seconds left and a step of 5
    // minutes, the remainder is 290: adding gives 1190 + 300 - 290 = 1200, taking away gives 1190
    // - 290 = 900. From exactly 1200 the results are 1500 and 900.
    if (r == 0) {
        result = remain + step;
    } else if (step > 0) {
        result = remain + step - r; // up to the next multiple of the step
    } else {
        result = remain - r; // down to the multiple below
    }
    // At exactly 300 seconds a step of minus 5 minutes gives 0 and is brought back to 300; at
    // 86400 a further step up changes nothing.
    if (result < DOLV_TIMER_ADD_TIME_MIN_S) {
        result = DOLV_TIMER_ADD_TIME_MIN_S;
    } else if (result > DOLV_TIMER_ADD_TIME_MAX_S) {
        result = DOLV_TIMER_ADD_TIME_MAX_S;
    }
    // Only the remaining time changes. elapsed_s keeps its count, so the sum of the two is no
    // longer the configured length.
    timer->time.remain_s = uint32_t(result);
    dolv_timer_start_timer(timer);
    dolv_timer_send_tick(timer);
    TOVU_LOG_I(TAG, "Interval override");
}

static void dolv_timer_handle_toggle(DolvTimer* timer, DolvTimerMessageData* data) {
    (void)data;
    // Neither branch sends an event. Pausing keeps the state and the time, so the count goes on
    // from the same second.
    if (timer->timer_running) {
        dolv_timer_stop_timer(timer);
        TOVU_LOG_I(TAG, "Paused");
    } else {
        dolv_timer_start_timer(timer);
        TOVU_LOG_I(TAG, "Resumed");
    }
}

static void dolv_timer_handle_skip(DolvTimer* timer, DolvTimerMessageData* data) {
    (void)data;
    // A paused interval cannot be skipped. For a running one the move is forced, so the next
    // interval starts without waiting; in Simple and Infinite mode it leads to Idle.
    if (timer->timer_running) {
        dolv_timer_next_state(timer, true);
    }
}

// Indexed by the message's type, so the order must match DolvTimerMessageType, with one handler
// for each.
static const DolvTimerMessageHandler dolv_timer_message_handlers[DolvTimerMessageTypeMax] = {
    dolv_timer_handle_start,        dolv_timer_handle_stop,       dolv_timer_handle_get_config,
    dolv_timer_handle_set_config,   dolv_timer_handle_get_state,  dolv_timer_handle_get_time,
    dolv_timer_handle_get_cycles,   dolv_timer_handle_set_callback, dolv_timer_handle_add_time,
    dolv_timer_handle_toggle,       dolv_timer_handle_skip,
};

/* ---- Thread ------------------------------------------------------------------------------ */

static void dolv_timer_message_queue_callback(TovuEventLoopObject object, void* context) {
    tovu_check(context != NULL);
    DolvTimer* timer = static_cast<DolvTimer*>(context);
    tovu_check(object == timer->message_queue);
    DolvTimerMessage message;
    // Empties the queue without waiting. Taking a message frees the single slot, so a caller
    // blocked in the put may add another while the loop runs.
    while (tovu_message_queue_get(timer->message_queue, &message, 0) == TovuStatusOk) {
        tovu_check(message.type < DolvTimerMessageTypeMax);
        dolv_timer_message_handlers[message.type](timer, &message.data);
        // Releases the caller only after the handler has finished. From here on the pointers in
        // the message and the lock itself belong to the caller and may be gone.
        api_lock_unlock(message.lock);
    }
}

static int32_t dolv_timer_thread(void* context) {
    tovu_check(context != NULL);
    DolvTimer* timer = static_cast<DolvTimer*>(context);

    TovuEventLoop* event_loop = tovu_event_loop_alloc();
    timer->timer = tovu_event_loop_timer_alloc(event_loop, dolv_timer_callback,
                                               TovuEventLoopTimerTypePeriodic, timer);
    // Set before the loop runs, because dolv_timer_alloc may have returned already and a SetConfig
    // may be in the queue. Written later, the defaults would overwrite it.
    timer->config = dolv_timer_config_default;
    tovu_event_loop_subscribe_message_queue(event_loop, timer->message_queue,
                                            TovuEventLoopEventIn,
                                            dolv_timer_message_queue_callback, timer);
    // Published last: the owner stops the loop through this pointer.
    __atomic_store_n(&timer->event_loop, event_loop, __ATOMIC_RELEASE);

    tovu_event_loop_run(event_loop);

    // The queue's subscription and the timer both belong to the loop, so they are undone before it
    // is freed. The queue itself is left to dolv_timer_free.
    tovu_event_loop_unsubscribe(event_loop, timer->message_queue);
    tovu_event_loop_timer_free(timer->timer);
    timer->timer = NULL;
    tovu_event_loop_free(event_loop);
    return 0;
}

DolvTimer* dolv_timer_alloc(void) {
    // The zeroed memory matters: a null event_loop tells dolv_timer_free that the thread is not
    // ready, and a null callback means that no events are sent.
    DolvTimer* timer = static_cast<DolvTimer*>(calloc(1, sizeof(DolvTimer)));
    // The queue exists before the first call can reach it: it is made here, not by the thread.
    timer->message_queue = tovu_message_queue_alloc(DOLV_TIMER_QUEUE_SIZE, sizeof(DolvTimerMessage));
    timer->thread =
        tovu_thread_alloc_ex("DolvTimer", DOLV_TIMER_STACK_SIZE, dolv_timer_thread, timer);
    tovu_thread_start(timer->thread);
    return timer;
}

void dolv_timer_free(DolvTimer* timer) {
    tovu_check(timer != NULL);
    // A model freed at once after its alloc: its thread has not made its loop yet.
    TovuEventLoop* event_loop;
    // The acquire load pairs with the thread's release store, so the loop is fully set up once its
    // pointer is seen. The wait gives up the processor for a tick at a time.
    while ((event_loop = __atomic_load_n(&timer->event_loop, __ATOMIC_ACQUIRE)) == NULL) {
        tovu_delay_tick(1);
    }
    // No other thread may be inside a call by now: a message left in the queue after the loop
    // stops is not answered, and its sender would wait forever.
    tovu_event_loop_stop(event_loop);
    // The thread uses the queue and the object until it returns, so both are freed after the join.
    // It must not be called from the timer's callback, where the thread would wait for itself.
    tovu_thread_join(timer->thread);
    tovu_thread_free(timer->thread);
    tovu_message_queue_free(timer->message_queue);
    free(timer);
}

/* ---- API --------------------------------------------------------------------------------- */

static void dolv_timer_send_message(DolvTimer* timer, DolvTimerMessage* message) {
    // The lock starts out locked, so the wait below blocks until the timer's thread unlocks it,
    // even if the handler finishes first.
    message->lock = api_lock_alloc_locked();
    tovu_check(tovu_message_queue_put(timer->message_queue, message, TovuWaitForever) ==
               TovuStatusOk);
    // Waiting here is what makes pointers to the caller's local variables valid in a message.
    api_lock_wait_unlock_and_free(message->lock);
}

static void dolv_timer_call(DolvTimer* timer, DolvTimerMessageType type,
                            DolvTimerMessageData data) {
    tovu_check(timer != NULL);
    DolvTimerMessage message = {};
    message.type = type;
    message.data = data;
    dolv_timer_send_message(timer, &message);
}

void dolv_timer_set_callback(DolvTimer* timer, DolvTimerCallback callback, void* context) {
    // Lives on this stack until the handler has copied it. As events come from the same thread as
    // the handler, the previous callback is no longer in use when this returns, and its context
    // may be freed.
    DolvTimerCallbackInfo info = {callback, context};
    DolvTimerMessageData data = {};
    data.callback_info = &info;
    dolv_timer_call(timer, DolvTimerMessageTypeSetCallback, data);
}

DolvTimerState dolv_timer_get_state(DolvTimer* timer) {
    DolvTimerState state = DolvTimerStateIdle;
    DolvTimerMessageData data = {};
    data.state = &state;
    dolv_timer_call(timer, DolvTimerMessageTypeGetState, data);
    return state;
}

void dolv_timer_get_time(DolvTimer* timer, DolvTimerTime* time) {
    // Checked in the caller's thread, so a null pointer halts at its source and not later in the
    // timer's handler.
    tovu_check(time != NULL);
    DolvTimerMessageData data = {};
    data.time = time;
    dolv_timer_call(timer, DolvTimerMessageTypeGetTime, data);
}

void dolv_timer_get_cycles(DolvTimer* timer, DolvTimerCycles* cycles) {
    tovu_check(cycles != NULL);
    DolvTimerMessageData data = {};
    data.cycles = cycles;
    dolv_timer_call(timer, DolvTimerMessageTypeGetCycles, data);
}

void dolv_timer_get_config(DolvTimer* timer, DolvTimerConfig* config) {
    tovu_check(config != NULL);
    DolvTimerMessageData data = {};
    data.config = config;
    dolv_timer_call(timer, DolvTimerMessageTypeGetConfig, data);
}

void dolv_timer_set_config(DolvTimer* timer, const DolvTimerConfig* config) {
    tovu_check(config != NULL);
    DolvTimerMessageData data = {};
    data.config_c = config;
    dolv_timer_call(timer, DolvTimerMessageTypeSetConfig, data);
}

void dolv_timer_start(DolvTimer* timer) {
    dolv_timer_call(timer, DolvTimerMessageTypeStart, DolvTimerMessageData{});
}

void dolv_timer_stop(DolvTimer* timer) {
    dolv_timer_call(timer, DolvTimerMessageTypeStop, DolvTimerMessageData{});
}

void dolv_timer_toggle(DolvTimer* timer) {
    dolv_timer_call(timer, DolvTimerMessageTypeToggle, DolvTimerMessageData{});
}

void dolv_timer_skip(DolvTimer* timer) {
    dolv_timer_call(timer, DolvTimerMessageTypeSkip, DolvTimerMessageData{});
}

void dolv_timer_add_time(DolvTimer* timer, int32_t time_mn) {
    DolvTimerMessageData data = {};
    // In minutes, and negative to shorten. The call returns normally even when the handler ignores
    // it, as it does while paused.
    data.add_time_mn = time_mn;
    dolv_timer_call(timer, DolvTimerMessageTypeAddTime, data);
}
