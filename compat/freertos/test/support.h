// Test support for the kernel: the hooks the firmware supplies (crash entry, idle and timer task
// memory, tick-less idle hook, MPU stack guard), a vector table with the kernel's handlers, and
// helpers that start the scheduler on a fresh emulated core with tasks given as lambdas.
#pragma once

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

#include <dolv/core_test.h>
#include <dolv/cpu.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

namespace ktest {

// The vector table in force in every scenario: SysTick, PendSV and SVC go to the kernel; tests
// add interrupt handlers at kExcIrq0 + n.
extern dolv::cpu::Handler vectors[dolv::cpu::kExceptions];

// What the hooks saw.
extern uint32_t* last_stack_guard;  // argument of the last stack-guard call
extern unsigned stack_guard_calls;
extern unsigned suppress_ticks_calls;
extern bool sleep_in_idle_hook; // the tick-less hook executes one WFI instead of returning

// Runs `setup` as the reset path of a fresh core (virtual time), then starts the scheduler.
// The scenario ends through dolv::test::finish() from a task.
dolv::test::CoreResult run_kernel(std::function<void()> setup,
                                  dolv::test::CoreOptions options = {});

// Creates a task whose body is `body` (it may return: the task then deletes itself).
TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body,
                   uint32_t stack_words = 256);

// Installs `handler` for interrupt line `irq` at NVIC priority `nvic_priority` (0..15) and
// enables the line.
void install_irq(int irq, int nvic_priority, dolv::cpu::Handler handler);
inline void pend_irq(int irq) {
    dolv::cpu::set_pending(dolv::cpu::kExcIrq0 + irq);
}

// An event trace shared by the tasks of a scenario.
extern std::vector<std::string> trace;
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string joined();

} // namespace ktest
