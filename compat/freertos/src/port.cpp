// The Cortex-M33 port on the emulated core: BASEPRI masking and critical sections, yields
// through PendSV, the switch handler, the tick, the scheduler start and the contexts of tasks.
//
// Every task runs on a context of the core (a host stack with a guard page below it); the stack
// buffer the task was created with is kept for reports and for the MPU stack guard only.
// Contexts change only in the PendSV handler, as on the device.

#include "FreeRTOS.h"
#include "task.h"

#include "port.hpp"

#include <dolv/cpu.h>

#include <vector>

namespace cpu = dolv::cpu;

namespace {

// As on the device, the nesting count starts non-zero so that a critical section entered by an
// object creation before the scheduler starts leaves the kernel's interrupts masked until the
// first task runs.
UBaseType_t critical_depth = 0xaaaaaaaaUL;
bool scheduler_started = false;

std::vector<cpu::Context*> retired;

constexpr uint32_t kSysTickEnable = 1u << 0;
constexpr uint32_t kSysTickInt = 1u << 1;
constexpr uint32_t kSysTickCoreClock = 1u << 2;

} // namespace

// ---------------------------------------------------------------------------------------------
// Masks and critical sections

extern "C" uint32_t ulSetInterruptMask(void) {
    uint32_t previous = cpu::basepri();
    cpu::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return previous;
}

extern "C" void vClearInterruptMask(uint32_t ulMask) {
    cpu::set_basepri(ulMask);
}

extern "C" void vPortEnterCritical(void) {
    portDISABLE_INTERRUPTS();
    critical_depth = critical_depth + 1;
    // Only the interrupt-safe forms (..._FROM_ISR) may be used in a handler.
    if (critical_depth == 1) {
        configASSERT(cpu::ipsr() == 0);
    }
}

extern "C" void vPortExitCritical(void) {
    configASSERT(critical_depth != 0);
    critical_depth = critical_depth - 1;
    if (critical_depth == 0) {
        portENABLE_INTERRUPTS();
    }
}

extern "C" void vPortYield(void) {
    cpu::set_pending(cpu::kExcPendSv);
    // Taken here unless a mask or a running handler holds it back; then it is taken as soon as
    // the mask drops or the handler returns.
    cpu::point();
}

extern "C" BaseType_t xPortIsInsideInterrupt(void) {
    return cpu::ipsr() != 0 ? pdTRUE : pdFALSE;
}

extern "C" void vPortValidateInterruptPriority(void) {
    uint32_t exception = cpu::ipsr();
    if (exception >= uint32_t(cpu::kExcIrq0)) {
        // An interrupt above the kernel's mask may not call the kernel: the kernel's critical
        // sections could not keep it out.
        configASSERT(cpu::priority(int(exception)) >= configMAX_SYSCALL_INTERRUPT_PRIORITY);
    }
}

extern "C" uint32_t ulPortGetCycleCount(void) {
    return uint32_t(cpu::cycles());
}

// ---------------------------------------------------------------------------------------------
// Exception handlers

extern "C" void xPortPendSVHandler(void) {
    if (!scheduler_started) {
        return; // a yield before the scheduler runs has nothing to switch to
    }
    cpu::set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    vTaskSwitchContext();
    cpu::Context* next = freertos_current_context();
    cpu::set_basepri(0);
    cpu::context_switch(next);
}

extern "C" void vPortSVCHandler(void) {
    // The first task is started directly by xPortStartScheduler(); no service calls are used.
}

extern "C" void xPortSysTickHandler(void) {
    uint32_t mask = ulSetInterruptMask();
    if (xTaskIncrementTick() != pdFALSE) {
        cpu::set_pending(cpu::kExcPendSv);
    }
    vClearInterruptMask(mask);
}

extern "C" void vPortSetupTimerInterrupt(void) {
    cpu::systick_write_ctrl(0);
    cpu::systick_write_val(0);
    cpu::systick_write_load(cpu::core_clock() / configTICK_RATE_HZ - 1);
    cpu::systick_write_ctrl(kSysTickCoreClock | kSysTickInt | kSysTickEnable);
}

extern "C" BaseType_t xPortStartScheduler(void) {
    cpu::set_priority(cpu::kExcPendSv, configKERNEL_INTERRUPT_PRIORITY);
    cpu::set_priority(cpu::kExcSysTick, configKERNEL_INTERRUPT_PRIORITY);
    vPortSetupTimerInterrupt();
    critical_depth = 0;
    // A yield requested before the start has nothing left to do.
    cpu::clear_pending(cpu::kExcPendSv);
    scheduler_started = true;
    cpu::context_start_first(freertos_current_context());
    // Back here only when the scheduler was ended.
    scheduler_started = false;
    return pdFALSE;
}

extern "C" void vPortEndScheduler(void) {
    // The core goes back to the context that started the scheduler: vTaskStartScheduler returns
    // there (the firmware treats that as a dead kernel).
    dolv::cpu::context_resume_main();
}

// ---------------------------------------------------------------------------------------------
// Contexts

namespace freertos::port {

UBaseType_t critical_nesting() {
    return critical_depth;
}

cpu::Context* create_context(const char* name, void (*entry)(void*), void* arg,
                            size_t nominal_stack_bytes) {
    // Host code needs more stack than the device's for the same work (wider pointers and
    // frames, and the sanitizers' red zones), so a task whose nominal stack would not fit the
    // core's default host stack that many times over gets a larger one.
#if defined(__SANITIZE_ADDRESS__)
    constexpr size_t kDefaultHostStack = 1024 * 1024;
    constexpr size_t kHostPerNominal = 8;
#else
    constexpr size_t kDefaultHostStack = 256 * 1024;
    constexpr size_t kHostPerNominal = 2;
#endif
    size_t wanted = nominal_stack_bytes * kHostPerNominal + 64 * 1024;
    return cpu::context_create(name, entry, arg, wanted > kDefaultHostStack ? wanted : 0);
}

void retire_context(cpu::Context* context) {
    retired.push_back(context);
}

void release_retired_contexts() {
    cpu::Context* running = cpu::context_current();
    for (size_t i = 0; i < retired.size();) {
        if (retired[i] != running) {
            cpu::context_destroy(retired[i]);
            retired[i] = retired.back();
            retired.pop_back();
        } else {
            ++i;
        }
    }
}

size_t stack_free_min(cpu::Context* context) {
    return cpu::context_stack_free_min(context);
}

void task_entry_prologue() {
    // A task starts as after the switch handler's exception return: thread mode, no mask (the
    // first task leaves the mask the scheduler start raised).
    cpu::set_primask(0);
    cpu::set_basepri(0);
}

void idle_wait(TickType_t (*quiet_ticks)()) {
    static_assert(sizeof(TickType_t) == sizeof(uint32_t) && portMAX_DELAY - 1 == cpu::kIdleForever,
                  "the core counts quiet ticks as the kernel does");
    cpu::idle(quiet_ticks);
}

void task_exit_error() {
    // A task function must never return; on the device this is an endless loop with the
    // interrupts masked.
    configASSERT(critical_depth == ~0UL);
    cpu::set_primask(1);
    for (;;) {
        cpu::wait_for_interrupt();
    }
}

} // namespace freertos::port
