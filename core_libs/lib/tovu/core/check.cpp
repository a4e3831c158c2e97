// The crash report: every failed check ends here. It prints one report on the log's raw output
// and halts; nothing is persisted and nothing resets the chip.

#include "tovu/core/check.h"

#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"

#include <FreeRTOS.h>
#include <task.h>

#include <stm32u5xx.h>
#include <tovu_hal_debug.h>
#include <tovu_hal_interrupt.h>
#include <tovu_hal_memory.h>

extern "C" {

/** The message of the crash being reported. */
const char* __tovu_check_message = NULL;
/** r0 to r11 as they were at the call, then the return address; restored before halting. */
uint32_t __tovu_check_registers[13];

/** The rest of the report, after the entry has saved the registers. */
__attribute__((noreturn, used)) void __tovu_crash_report(const char* message);

/** A replaceable hook called during the report. */
__attribute__((weak)) void tovu_crash_handler(void) {
    tovu_log_puts("No additional crash handler defined.\r\n");
}

#if defined(__arm__)
// The entry saves the registers untouched: message and arguments as they were at the call.
__attribute__((naked, noreturn)) void __tovu_crash_implementation(const char* message) {
    (void)message;
    __asm volatile("cpsid i\n"
                   "push {r12}\n"
                   "ldr r12, =__tovu_check_registers\n"
                   "stmia r12!, {r0-r11}\n"
                   "str lr, [r12]\n"
                   "pop {r12}\n"
                   "b __tovu_crash_report\n"
                   ".ltorg\n");
}
#endif
}

namespace {

bool crashing = false;

[[noreturn]] void halt(bool debugger) {
#if defined(__arm__)
    __asm volatile("ldr r12, =__tovu_check_registers\n"
                   "ldmia r12, {r0-r11}\n" ::
                       : "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11",
                         "r12");
#endif
    if (debugger) {
        __BKPT(0);
    }
    for (;;) {
        __WFI();
    }
}

} // namespace

extern "C" void __tovu_crash_report(const char* message) {
    __disable_irq();
    bool isr = __get_IPSR() != 0U;
    if (crashing) {
        // A check failed while reporting a crash: no second report.
        halt(false);
    }
    crashing = true;

    if (message == TOVU_CHECK_MESSAGE_FATAL) {
        message = "Fatal Error";
    } else if (message == TOVU_CHECK_MESSAGE_ASSERT) {
        message = "tovu_assert failed";
    } else if (message == TOVU_CHECK_MESSAGE_CHECK) {
        message = "tovu_check failed";
    }
    __tovu_check_message = message;

    tovu_log_puts("\r\n\033[0;31m[CRASH]");
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if (isr) {
        uint32_t exception = __get_IPSR();
        const char* name = tovu_hal_interrupt_get_name((uint8_t)exception);
        tovu_log_puts("[ISR ");
        if (name != NULL) {
            tovu_log_puts(name);
        } else {
            tovu_log_putu32(exception);
        }
        tovu_log_puts("] ");
    } else {
        const char* name = task != NULL ? pcTaskGetName(task) : NULL;
        if (name != NULL) {
            tovu_log_puts("[");
            tovu_log_puts(name);
            tovu_log_puts("] ");
        } else {
            tovu_log_puts("[main] ");
        }
    }
    tovu_log_puts(message);

    for (uint32_t n = 0; n < 12U; ++n) {
        tovu_log_puts("\r\n\tr");
        tovu_log_putu32(n);
        tovu_log_puts(" : ");
        tovu_log_puthex32(__tovu_check_registers[n]);
    }
    tovu_log_puts("\r\n\tlr : ");
    tovu_log_puthex32(__tovu_check_registers[12]);

    if (!isr) {
        tovu_log_puts("\r\n\tstack watermark: ");
        tovu_log_putu32(task != NULL ? (uint32_t)uxTaskGetStackHighWaterMark(task) * 4U : 0U);
    }

    // The region's size needs no heap: a crash before the first allocation still reports.
    tovu_log_puts("\r\n\t     heap total: ");
    tovu_log_putu32((uint32_t)tovu_hal_memory_get_region(0)->size_bytes);
    tovu_log_puts("\r\n\t      heap free: ");
    tovu_log_putu32((uint32_t)memmgr_get_free_heap());
    tovu_log_puts("\r\n\t heap watermark: ");
    tovu_log_putu32((uint32_t)memmgr_get_minimum_free_heap());
    tovu_log_puts("\r\n\n");

    tovu_crash_handler();

    bool debugger = (CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk) != 0U;
    tovu_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    tovu_log_puts("\033[0m\r\n");

    tovu_hal_debug_enable();
    halt(debugger);
}
