/*
 * Starts the core runtime in a fixed order and hands control to the kernel: tovu_init and tovu_run
 * both insist that the scheduler has not started, while tovu_background loops over the reaper for
 * ever.
 */
#include "tovu/core/tovu.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <FreeRTOS.h>
#include <task.h>

static void check_before_scheduler(void) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    tovu_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

void tovu_init(void) {
    check_before_scheduler();
    tovu_thread_init();
    tovu_log_init();
    tovu_record_init();
}

void tovu_run(void) {
    check_before_scheduler();
    vTaskStartScheduler();
}

void tovu_background(void) {
    for (;;) {
        tovu_thread_scrub();
    }
}
