/*
 * Supplies the hooks the kernel expects from its firmware and drives test scenarios on an emulated
 * core. A run installs the vector table, executes the caller's setup and starts the scheduler;
 * from then on control passes between the spawned tasks and the installed interrupt handlers.
 * Tasks append to a shared trace, which is joined into one string for comparison. The hooks leave
 * their counts and last argument in globals that a scenario can read.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>

// ---- hooks the firmware supplies ----------------------------------------------------------

extern "C" {

uint32_t SystemCoreClock = 4'000'000;

void __tovu_crash_implementation(const char* message) {
    // The markers are compared as pointers, not as text, and replaced by words before %s reads the
    // message. Any other message is printed as it came.
    if (message == TOVU_CHECK_MESSAGE_FATAL) {
        message = "Fatal Error";
    } else if (message == TOVU_CHECK_MESSAGE_ASSERT) {
        message = "tovu_assert failed";
    } else if (message == TOVU_CHECK_MESSAGE_CHECK) {
        message = "tovu_check failed";
    }
    std::printf("CRASH: %s\n", message);
    std::fflush(stdout);
    dolv::cpu::exit(dolv::cpu::kExitHalted);
}

static StaticTask_t idle_tcb;
static StackType_t idle_stack[configMINIMAL_STACK_SIZE];
static StaticTask_t timer_tcb;
static StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = configMINIMAL_STACK_SIZE;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = configTIMER_TASK_STACK_DEPTH;
}

void vPortSuppressTicksAndSleep(TickType_t) {
    ++ktest::suppress_ticks_calls;
    if (ktest::sleep_in_idle_hook) {
        dolv::cpu::wait_for_interrupt();
    }
}

void tovu_hal_mpu_set_stack_protection(uint32_t* stack) {
    ktest::last_stack_guard = stack;
    ++ktest::stack_guard_calls;
}

} // extern "C"

namespace ktest {

dolv::cpu::Handler vectors[dolv::cpu::kExceptions];
uint32_t* last_stack_guard = nullptr;
unsigned stack_guard_calls = 0;
unsigned suppress_ticks_calls = 0;
bool sleep_in_idle_hook = false;
std::vector<std::string> trace;

namespace {

void systick_handler() {
    // A tick taken while the setup still runs is dropped, because the kernel's tick handler may
    // work only once the scheduler has started.
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        xPortSysTickHandler();
    }
}

// Holds everything a task needs for its whole life in one heap block. The kernel goes on using the
// control block and stack after spawn returns, so nothing here frees it.
struct Spawned {
    std::function<void()> body;
    StaticTask_t tcb;
    std::vector<StackType_t> stack;
};

void spawned_entry(void* arg) {
    static_cast<Spawned*>(arg)->body();
    // A task function must not return to the kernel, so a body that ends deletes its own task.
    vTaskDelete(nullptr);
}

} // namespace

dolv::test::CoreResult run_kernel(std::function<void()> setup, dolv::test::CoreOptions options) {
    return dolv::test::run_on_core(
        [setup] {
            // The table is filled before the setup runs, so the setup can add or replace entries.
            vectors[dolv::cpu::kExcSysTick] = systick_handler;
            vectors[dolv::cpu::kExcPendSv] = PendSV_Handler;
            vectors[dolv::cpu::kExcSvc] = SVC_Handler;
            dolv::cpu::set_vector_table(vectors, dolv::cpu::kExceptions);
            setup();
            vTaskStartScheduler();
            ADD_FAILURE() << "the scheduler returned";
        },
        options);
}

TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body,
                   uint32_t stack_words) {
    auto* s = new Spawned{std::move(body), {}, std::vector<StackType_t>(stack_words)};
    return xTaskCreateStatic(spawned_entry, name, stack_words, s, priority, s->stack.data(),
                             &s->tcb);
}

void install_irq(int irq, int nvic_priority, dolv::cpu::Handler handler) {
    vectors[dolv::cpu::kExcIrq0 + irq] = handler;
    // The priority sits in the upper four bits of the byte: 6 becomes 0x60. The handler is already
    // in the table when the line is enabled.
    dolv::cpu::set_priority(dolv::cpu::kExcIrq0 + irq, uint8_t(nvic_priority << 4));
    dolv::cpu::irq_enable(irq);
}

void note(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    trace.emplace_back(buf);
}

std::string joined() {
    std::string s;
    for (const auto& t : trace) {
        if (!s.empty()) {
            s += ' ';
        }
        s += t;
    }
    return s;
}

} // namespace ktest
