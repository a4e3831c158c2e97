/**
 * @file dolv_timer.h
 * The interval timer's model: work and rest intervals counted in a thread of their own,
 * "DolvTimer", driven through a synchronous API.
 *
 * Every call becomes a message in the model's queue and returns once the model's thread has
 * handled it. What changes (a tick every second, the running mode, the state, the end of an
 * interval) reaches one callback, which runs in the model's thread, also while a call of the
 * owner is being served: it must neither call the model nor wait for the owner's thread.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    DolvTimerModeInfinite = 0,
    DolvTimerModeSimple = 1,
    DolvTimerModeInterval = 2,
    DolvTimerModeMax = 3,
} DolvTimerMode;

typedef enum __attribute__((packed)) {
    DolvTimerStateIdle = 0,
    DolvTimerStateWork = 1,
    DolvTimerStateRest = 2,
    DolvTimerStateMax = 3,
} DolvTimerState;

typedef enum __attribute__((packed)) {
    DolvTimerEventTypeTick = 0,
    DolvTimerEventTypeModeChanged = 1,
    DolvTimerEventTypeStateChanged = 2,
    DolvTimerEventTypeIntervalEnded = 3,
    DolvTimerEventTypeMax = 4,
} DolvTimerEventType;

typedef enum __attribute__((packed)) {
    DolvTimerMessageTypeStart = 0,
    DolvTimerMessageTypeStop = 1,
    DolvTimerMessageTypeGetConfig = 2,
    DolvTimerMessageTypeSetConfig = 3,
    DolvTimerMessageTypeGetState = 4,
    DolvTimerMessageTypeGetTime = 5,
    DolvTimerMessageTypeGetCycles = 6,
    DolvTimerMessageTypeSetCallback = 7,
    DolvTimerMessageTypeAddTime = 8,
    DolvTimerMessageTypeToggle = 9,
    DolvTimerMessageTypeSkip = 10,
    DolvTimerMessageTypeMax = 11,
} DolvTimerMessageType;

/** Names for the log, indexed by the enumerations. */
extern const char* const dolv_timer_mode_names[DolvTimerModeMax];
extern const char* const dolv_timer_state_names[DolvTimerStateMax];

/** The configuration, copied whole between the model, the application and its settings file. */
typedef struct {
    DolvTimerMode mode;    /**< mode that the next start takes */
    uint32_t time_mn;      /**< the one interval of the Simple and Infinite modes */
    uint32_t work_time_mn; /**< a work interval in Interval mode */
    uint32_t rest_time_mn; /**< a rest interval */
    uint32_t cycle_count;  /**< work intervals of an Interval sequence */
    bool enable_intervals; /**< carried along; nothing reads it */
    bool enable_autostart; /**< a new interval starts counting by itself */
    bool enable_demo_mode; /**< time runs fast */
} DolvTimerConfig;

extern const DolvTimerConfig dolv_timer_config_default;

typedef struct {
    uint32_t elapsed_s;
    uint32_t remain_s;
} DolvTimerTime;

typedef struct {
    uint32_t done_count;
    uint32_t total_count;
} DolvTimerCycles;

typedef struct {
    DolvTimerEventType type;
    union {
        DolvTimerTime time;   /**< Tick */
        DolvTimerMode mode;   /**< ModeChanged */
        DolvTimerState state; /**< StateChanged */
        bool is_force_ended;  /**< IntervalEnded */
    };
} DolvTimerEvent;

typedef void (*DolvTimerCallback)(const DolvTimerEvent* event, void* context);

typedef struct {
    DolvTimerCallback callback;
    void* context;
} DolvTimerCallbackInfo;

typedef union {
    DolvTimerState* state;
    DolvTimerTime* time;
    DolvTimerCycles* cycles;
    DolvTimerConfig* config;
    const DolvTimerConfig* config_c;
    const DolvTimerCallbackInfo* callback_info;
    int32_t add_time_mn;
} DolvTimerMessageData;

typedef struct {
    DolvTimerMessageType type;
    DolvTimerMessageData data;
    TovuApiLock lock;
} DolvTimerMessage;

typedef struct DolvTimer DolvTimer;

typedef void (*DolvTimerMessageHandler)(DolvTimer* timer, DolvTimerMessageData* data);

struct DolvTimer {
    TovuThread* thread;
    TovuEventLoop* event_loop;
    TovuEventLoopTimer* timer;
    TovuMessageQueue* message_queue;
    DolvTimerCallback callback;
    void* callback_context;
    uint32_t cycles_done;
    DolvTimerConfig config;
    DolvTimerTime time;
    DolvTimerMode mode;
    DolvTimerState state;
    bool timer_running;
    bool next_state_forced;
};

/** A new model with its thread started; its queue exists when this returns. */
DolvTimer* dolv_timer_alloc(void);

/** Stops the model's loop, joins and frees its thread, frees the model. */
void dolv_timer_free(DolvTimer* timer);

/** Sets the receiver of the events; a null callback removes it. */
void dolv_timer_set_callback(DolvTimer* timer, DolvTimerCallback callback, void* context);

DolvTimerState dolv_timer_get_state(DolvTimer* timer);
void dolv_timer_get_time(DolvTimer* timer, DolvTimerTime* time);
void dolv_timer_get_cycles(DolvTimer* timer, DolvTimerCycles* cycles);
void dolv_timer_get_config(DolvTimer* timer, DolvTimerConfig* config);

/** Replaces the whole configuration; the values count from the next start, interval, tick or
 * cycle check that reads them. No event is sent. */
void dolv_timer_set_config(DolvTimer* timer, const DolvTimerConfig* config);

void dolv_timer_start(DolvTimer* timer);
void dolv_timer_stop(DolvTimer* timer);
/** Pauses or resumes. */
void dolv_timer_toggle(DolvTimer* timer);
void dolv_timer_skip(DolvTimer* timer);
/** Adds signed minutes to the interval being counted. */
void dolv_timer_add_time(DolvTimer* timer, int32_t time_mn);

#ifdef __cplusplus
}
#endif
