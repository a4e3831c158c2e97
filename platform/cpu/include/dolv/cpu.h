// The emulated Cortex-M33 core of the simulated board.
//
// Every firmware context (the tasks and the main context) runs on the one host thread that called
// run(), each on a host stack of its own: a switch of tasks is a switch of stacks in user space.
// Everything the firmware can observe of the processor lives here: the exception model
// (interrupt controller lines with enable, pending, active and priority; PRIMASK and BASEPRI; the
// exception number of the running handler), time (cycle counter and a timeline of model events, in real or virtual
// time), and the host stacks of the contexts with their guard pages.
//
// Interrupts are taken only at interruptible points: `point()` (called by the kernel stand-in on
// every kernel call, by every register access of the simulated chip, on leaving a critical
// section or lowering a mask) and while the core waits for an interrupt. A handler runs on the
// host stack of whatever context was interrupted, in handler mode, so "in an interrupt" and
// "interrupts masked" queries see it.
//
// Peripheral models run in core context only (inside points, on the running context's stack), so
// they need no locks. Host threads outside the firmware (sockets, the bench, the console) reach
// the board only through `post()`, which runs a function in core context at the next point (and
// wakes the core if it sleeps); they never run firmware code.
//
// This is host code: it lives below the firmware and is never compiled for the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace dolv::cpu {

// How the firmware process ends. The simulator's supervisor restarts the firmware on a reset.
enum ExitCode : int {
    kExitStopped = 0, // stopped from outside (or a test finished)
    kExitHalted = 70, // the firmware halted the core (crash report, or an unrecoverable fault)
    kExitReset = 71,  // the firmware requested a system reset
    kExitJump = 72,   // the firmware handed the core to another image
    kExitPoweredOff = 73, // the board lost its supply for good (switched off, ship mode)
    kExitPowerCycle = 74, // the board's supply was cut and restored (a power-on start follows)
    kExitPowerOn = 75,    // the board was off and its supply came back (a power-on start follows)
};

enum class TimeMode {
    Real,    // cycle counter and timeline follow the host's monotonic clock (see now_ps)
    Virtual, // time advances by the cost of what runs, and jumps ahead when the core is idle
};

struct Config {
    TimeMode mode = TimeMode::Real;
    uint32_t reset_core_clock_hz = 4'000'000; // the chip's clock out of reset (MSI 4 MHz)
};

// ---------------------------------------------------------------------------------------------
// Life cycle

// Brings up a fresh core and runs `reset` as the reset path: thread mode, privileged, on the
// main stack (the "main" context, a host stack of its own), interrupts enabled and nothing
// pending. Must be called once per process, from the host's main thread (or the only thread of
// a test child); that host thread then only waits.
// Never returns: the process ends through `exit()` (directly, or by a halt, reset or jump).
[[noreturn]] void run(const Config& config, void (*reset)());

// True once run() has brought up the core in this process.
bool is_running();

// Ends the firmware process with `code`, after the exit hooks ran (models flush what they hold,
// the console writes out what was transmitted). Callable from any context or host thread.
[[noreturn]] void exit(int code);

// Registers a hook run by exit() before the process ends (newest first).
void on_exit(std::function<void(int code)> hook);

// ---------------------------------------------------------------------------------------------
// Time

TimeMode time_mode();

// Core time since reset, in picoseconds. In real time it follows the host's clock in thread
// mode, but never passes an event that has not run yet; events run at their own times (the
// events that came due while the host was late are caught up on in order, with the handlers of
// the interrupts they raise taken in between, before the time moves on with the host again and
// before posts run); and a handler's time moves only by the cycles it spends at its points. So
// what the models and interrupts do follows from the timeline whatever the host's delays: a late
// host changes when the board's work is done, not what it does.
uint64_t now_ps();
inline uint64_t now_ns() {
    return now_ps() / 1000;
}

// Real time on a host slower than real time: once the core falls behind the host's clock by more
// than a bound (a tenth of a second) while it catches up, the board's clock slips back to that
// bound instead of piling up ever more events to catch up on (reported once on the standard
// error). The firmware's timing is unchanged; to the outside world the board runs slower. The
// total slip so far, in nanoseconds (0 in virtual time).
uint64_t slipped_ns();

// Processor cycles since reset, at the core clock in force at each moment (the DWT cycle counter
// shows the low 32 bits while it is enabled).
uint64_t cycles();

// The core clock; the clock-controller model sets it when the firmware switches clocks.
void set_core_clock(uint32_t hz);
uint32_t core_clock();

// In virtual time, advances the core by `n` cycles at the current core clock (real time ignores
// it). Every interruptible point costs a few cycles, so polling loops always move time forward.
void spend(uint32_t n);

// Timeline of model events, run in core context at the first point at or after their time.
// Events at the same time run in the order they were scheduled. Core context only.
using EventId = uint64_t; // 0 is never a valid event
EventId at(uint64_t time_ps, std::function<void()> fn);
// An event the firmware cannot observe when it comes while `observed` returns false (an empty
// function: never): it raises no interrupt and changes nothing the firmware can read other than
// through a register access (which runs it first, at its own time). The idle core does not wake
// the host for it; it runs with whatever comes due next.
EventId at_unobserved(uint64_t time_ps, std::function<void()> fn,
                      std::function<bool()> observed = {});
EventId after_ns(uint64_t delay_ns, std::function<void()> fn);
EventId after_cycles(uint64_t cycles, std::function<void()> fn);
void cancel(EventId id);

// From any host thread: run `fn` in core context at the next interruptible point (or wake the
// core if it waits for an interrupt). Thread-safe; functions run in the order posted.
void post(std::function<void()> fn);

// ---------------------------------------------------------------------------------------------
// Exceptions and interrupts
//
// Exception numbers are those of the architecture: 2 NMI, 3 HardFault, 4 MemManage, 5 BusFault,
// 6 UsageFault, 11 SVCall, 12 DebugMonitor, 14 PendSV, 15 SysTick, 16 + n interrupt line n.
// Priorities are the 8-bit values of the priority registers; the chip implements the top four
// bits, so values are multiples of 16 and lower numbers win. A pending exception is taken when
// it is enabled and its priority is numerically below the current execution priority (the
// lowest value among the active exceptions, BASEPRI when non-zero, and 0 while PRIMASK is set).

constexpr int kExcNmi = 2;
constexpr int kExcHardFault = 3;
constexpr int kExcMemManage = 4;
constexpr int kExcBusFault = 5;
constexpr int kExcUsageFault = 6;
constexpr int kExcSvc = 11;
constexpr int kExcDebugMon = 12;
constexpr int kExcPendSv = 14;
constexpr int kExcSysTick = 15;
constexpr int kExcIrq0 = 16;
constexpr int kIrqLines = 160; // five interrupt-controller register words
constexpr int kExceptions = kExcIrq0 + kIrqLines;
constexpr uint8_t kPriorityBits = 4;

using Handler = void (*)();

// The vector table in force (what VTOR points at): handler per exception number. Entries may be
// null (taking such an exception halts the core, as a jump to address 0 would fault).
void set_vector_table(const Handler* table, size_t count);

// Interrupt lines (n = 0 .. kIrqLines-1): enable as in the NVIC enable registers.
void irq_enable(int irq);
void irq_disable(int irq);
bool irq_is_enabled(int irq);

// Any exception number: pending state and priority. System exceptions (NMI, PendSV, SysTick,
// SVC) are always enabled; MemManage, BusFault and UsageFault follow their enable bits (while
// off, such a fault escalates to HardFault).
void set_pending(int exception);
void clear_pending(int exception);
bool is_pending(int exception);
bool is_active(int exception);
void set_priority(int exception, uint8_t priority);
uint8_t priority(int exception);
void set_fault_enabled(int exception, bool enabled);
bool fault_enabled(int exception);

// Current exception number (IPSR): 0 in thread mode.
uint32_t ipsr();

// Core masks. Lowering a mask (or clearing PRIMASK) is an interruptible point.
uint32_t primask();
void set_primask(uint32_t value);
uint32_t basepri();
void set_basepri(uint32_t value);     // 0 disables the mask
void set_basepri_max(uint32_t value); // only raises the mask

// An interruptible point: runs posted functions and due timeline events, then takes every
// pending exception that may pre-empt what runs now. Costs a few cycles in virtual time.
void point();

// WFI: waits until an exception is pending (running timeline events and posts meanwhile; in
// virtual time the core jumps ahead to the next event), then takes it if the masks allow. A WFI
// executed while PRIMASK is set can never be ended by a handler: the core treats it as the
// firmware halting itself and ends the process with kExitHalted.
void wait_for_interrupt();

// The kernel's idle loop: as WFI, but never a halt. `quiet_ticks`, when given, tells how many
// SysTick periods from now the kernel has nothing to do but count ticks (only the idle task can
// run before the tick it returns; 0 or 1: no such time; kIdleForever or more: no tick ever
// matters). Then the core need not wake the host at every tick: in real time it sleeps until
// that tick or the first other event the firmware could observe (at rest, with no outside
// input for a second, up to 50 ms later, so that what comes in that span shares the wake-up:
// the board's own output may then come that much late), or until outside input, and then delivers the
// ticks it slept through one after another, each taken as if it had come on time, before it
// runs what was posted meanwhile; in virtual time, when nothing but such ticks and unobserved
// events is ever due, it waits for outside input without running the clock ahead. The firmware
// sees the same ticks, handlers and order of events as with a wake-up at every tick.
constexpr uint32_t kIdleForever = 0xFFFFFFFEu;
void idle(uint32_t (*quiet_ticks)() = nullptr);

// BKPT: with no debugger attached the core stops; the process ends with kExitHalted.
[[noreturn]] void breakpoint();

// A system reset requested by the firmware (AIRCR.SYSRESETREQ): ends with kExitReset.
[[noreturn]] void system_reset();

// The firmware hands the core to another image whose vector table is at `vtor`: the exit hooks
// see kExitJump and read the target from last_jump_target(); then the process ends.
[[noreturn]] void jump(uint32_t vtor);
uint32_t last_jump_target();

// Debug state: whether a debugger is attached (DHCSR.C_DEBUGEN). Never on the simulated board.
bool debugger_attached();

// ---------------------------------------------------------------------------------------------
// SysTick, the core's 24-bit system timer (registers as in the architecture: CTRL with ENABLE
// bit 0, TICKINT bit 1, CLKSOURCE bit 2 (1 = core clock, 0 = core clock / 8) and COUNTFLAG
// bit 16, cleared by reading CTRL; LOAD; VAL, cleared by any write). While enabled it counts
// down and, on reaching zero, reloads and sets COUNTFLAG; with TICKINT it pends SysTick.

uint32_t systick_read_ctrl();
void systick_write_ctrl(uint32_t value);
uint32_t systick_read_load();
void systick_write_load(uint32_t value);
uint32_t systick_read_val();
void systick_write_val(uint32_t value);

// ---------------------------------------------------------------------------------------------
// Faults
//
// Host faults of firmware code become the core's fault exceptions: an access to the first
// megabyte (the null-pointer guard), or into the guard page below a context's host stack, is a
// MemManage fault (data or instruction access violation, with the faulting address); any other
// invalid access a precise BusFault with its address; an illegal instruction a UsageFault
// (undefined instruction); an integer division by zero a UsageFault (division by zero). The
// handler runs on a separate exception stack, in handler mode; a fault handler that returns
// halts the core.

struct FaultStatus {
    uint32_t cfsr = 0;  // configurable fault status (MMFSR | BFSR << 8 | UFSR << 16)
    uint32_t hfsr = 0;  // hard fault status
    uint32_t mmfar = 0; // memory-management fault address
    uint32_t bfar = 0;  // bus fault address
};
FaultStatus& fault_status(); // the SCB model reads and clears these

// MemManage status bits (CFSR bits 0-7), BusFault (8-15) and UsageFault (16-31).
constexpr uint32_t kCfsrIaccViol = 1u << 0;
constexpr uint32_t kCfsrDaccViol = 1u << 1;
constexpr uint32_t kCfsrMmarValid = 1u << 7;
constexpr uint32_t kCfsrPreciseErr = 1u << 9;
constexpr uint32_t kCfsrBfarValid = 1u << 15;
constexpr uint32_t kCfsrUndefInstr = 1u << 16;
constexpr uint32_t kCfsrDivByZero = 1u << 25;
constexpr uint32_t kHfsrForced = 1u << 30;

// The MPU model answers whether an access to `address` is denied by its regions (null when no
// MPU model is attached: then the first megabyte counts as guarded).
using MpuCheck = bool (*)(uintptr_t address, bool write, bool execute);
void set_mpu_check(MpuCheck check);

// Called (in core context, on the exception stack) before an instruction fetch fault is raised,
// with the address the core tried to execute: the chip uses it to recognise a branch into
// another image's code, which ends the run through jump().
using InstructionFaultHook = void (*)(uintptr_t address);
void set_instruction_fault_hook(InstructionFaultHook hook);

// Raises a synchronous fault from core context (used by models, e.g. the MPU for a write into a
// read-only region): sets the status bits and takes the fault handler at once.
void raise_fault(int exception, uint32_t cfsr_bits, uint32_t address);

// ---------------------------------------------------------------------------------------------
// Contexts: the execution contexts of the kernel's tasks.
//
// A context is a host stack of its own (large enough for the C library, with an inaccessible
// guard page below it) on the core's one host thread. A context runs only while it holds the
// core.

struct Context;

// Creates a parked context that will run `entry(arg)` in thread mode when first switched to.
// `host_stack_bytes` of 0 picks the default size. Core context only.
Context* context_create(const char* name, void (*entry)(void* arg), void* arg,
                        size_t host_stack_bytes = 0);

// The context that holds the core (the main context before the scheduler starts).
Context* context_current();
Context* context_main();

// Starts the first task from the main context in thread mode: the main context is parked (its
// stack keeps what it had, as the main stack does on the device) until a task hands the core
// back with context_resume_main(), which is when this returns.
void context_start_first(Context* first);

// From a task in thread mode: the scheduler has ended; the core goes back to the main context,
// whose context_start_first() returns. The calling task never runs again.
[[noreturn]] void context_resume_main();

// Switches from the running context to `next` (no-op when equal). Called by the kernel's PendSV
// handler: the caller stays parked inside this call until some later switch selects it again,
// then it returns and the handler finishes on its own stack.
void context_switch(Context* next);

// Releases a parked context that will never run again (a deleted task). Not the current one.
void context_destroy(Context* context);

// Host stack bounds [low, high) of a context and its lowest free space ever (high-water mark),
// measured by the untouched fill pattern of the host stack.
uintptr_t context_stack_low(const Context* context);
uintptr_t context_stack_high(const Context* context);
size_t context_stack_free_min(const Context* context);
const char* context_name(const Context* context);

} // namespace dolv::cpu
