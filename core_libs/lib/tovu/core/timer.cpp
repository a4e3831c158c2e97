#include "tovu/core/timer.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <FreeRTOS.h>
#include <event_groups.h>
#include <task.h>
#include <timers.h>

#include <stdlib.h>

struct TovuTimer {
    StaticTimer_t container;
    TovuTimerCallback cb_func;
    void* cb_context;
};

static TimerHandle_t handle(TovuTimer* t) {
    return (TimerHandle_t)&t->container;
}

// Every kernel timer of the runtime calls this; the timer's identifier is the object.
static void timer_trampoline(TimerHandle_t h) {
    TovuTimer* t = (TovuTimer*)pvTimerGetTimerID(h);
    tovu_check(t);
    t->cb_func(t->cb_context);
}

TovuTimer* tovu_timer_alloc(TovuTimerCallback func, TovuTimerType type, void* context) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_check(func);
    TovuTimer* t = (TovuTimer*)malloc(sizeof(TovuTimer));
    t->cb_func = func;
    t->cb_context = context;
    // Dormant until started; the period is set by the start.
    TimerHandle_t h = xTimerCreateStatic(NULL, 1, type == TovuTimerTypeOnce ? pdFALSE : pdTRUE, t,
                                         timer_trampoline, &t->container);
    tovu_check(h == handle(t));
    return t;
}

TovuStatus tovu_timer_start(TovuTimer* t, uint32_t ticks) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_check(t);
    tovu_check(ticks != portMAX_DELAY);
    if (xTimerChangePeriod(handle(t), ticks, portMAX_DELAY) != pdPASS) {
        return TovuStatusErrorResource;
    }
    return TovuStatusOk;
}

TovuStatus tovu_timer_stop(TovuTimer* t) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_check(t);
    tovu_check(xTimerStop(handle(t), portMAX_DELAY) == pdPASS);
    return TovuStatusOk;
}

// Runs in the timer thread after every command queued before it.
static void timer_flush_callback(void* context, uint32_t arg) {
    (void)arg;
    EventGroupHandle_t group = (EventGroupHandle_t)context;
    vTaskSuspendAll();
    xEventGroupSetBits(group, 1U);
    (void)xTaskResumeAll();
}

static void timer_flush(void) {
    StaticEventGroup_t container;
    EventGroupHandle_t group = xEventGroupCreateStatic(&container);
    tovu_check(xTimerPendFunctionCall(timer_flush_callback, group, 0, portMAX_DELAY) == pdPASS);
    tovu_check(xEventGroupWaitBits(group, 1U, pdTRUE, pdTRUE, portMAX_DELAY) == 1U);
    vEventGroupDelete(group);
}

void tovu_timer_free(TovuTimer* t) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_check(t);
    tovu_check(xTimerDelete(handle(t), portMAX_DELAY) == pdPASS);
    // The delete and any callback that was running have finished once the timer thread has
    // processed everything queued before the flush.
    timer_flush();
    free(t);
}
