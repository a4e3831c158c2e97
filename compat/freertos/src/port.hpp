// The port's side of the simulated board, as the kernel sees it.
#pragma once

#include "FreeRTOS.h"

#include <cstddef>

namespace dolv::cpu {
struct Context;
}

namespace freertos::port {

// Nesting depth of the task-level critical section.
UBaseType_t critical_nesting();

// A parked context for a new task that runs `entry(arg)` when first switched to; its host stack
// is the core's default, or larger for tasks whose nominal stack is large.
dolv::cpu::Context* create_context(const char* name, void (*entry)(void*), void* arg,
                                   size_t nominal_stack_bytes);
// Hands the context of a deleted task over for release; the idle task releases it once it is
// no longer the running one.
void retire_context(dolv::cpu::Context* context);
void release_retired_contexts();
// The lowest free space ever on the context's host stack, in bytes.
size_t stack_free_min(dolv::cpu::Context* context);

// First instructions of every task: thread mode with the masks open.
void task_entry_prologue();
// Waits for the next interrupt or model event (the idle task's sleep). `quiet_ticks` gives the
// ticks from now until a task can unblock (0 when another task can run): the core may sleep
// through the ticks before that one and deliver them afterwards.
void idle_wait(TickType_t (*quiet_ticks)());
// A task's entry function returned: an error.
[[noreturn]] void task_exit_error();

} // namespace freertos::port

// The context of the task the scheduler has selected (for the switch handler).
dolv::cpu::Context* freertos_current_context();
