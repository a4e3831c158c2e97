// Deferred calls over one-shot loop timers. A timer whose release is queued never fires again,
// so the RunLater can go at once; freed from inside its own callback, nothing touches it after.

#include "run_later.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <stdlib.h>

static void run_later_timer_callback(void* context) {
    RunLater* run_later = static_cast<RunLater*>(context);
    if (run_later->callback != NULL) {
        run_later->callback(run_later->callback_context);
    }
}

RunLater* run_later(TovuEventLoop* loop, RunLaterCallback callback, void* context,
                    uint32_t delay_ms) {
    tovu_check(loop != NULL);
    tovu_check(callback != NULL);
    RunLater* run_later = static_cast<RunLater*>(malloc(sizeof(RunLater)));
    tovu_check(run_later != NULL);
    run_later->callback = callback;
    run_later->callback_context = context;
    run_later->timer = tovu_event_loop_timer_alloc(loop, run_later_timer_callback,
                                                   TovuEventLoopTimerTypeOnce, run_later);
    tovu_event_loop_timer_start(run_later->timer, tovu_ms_to_ticks(delay_ms));
    return run_later;
}

void run_later_cancel(RunLater* run_later) {
    tovu_check(run_later != NULL);
    tovu_event_loop_timer_free(run_later->timer);
    free(run_later);
}
