// Contexts of the emulated core: host stacks that one host thread switches between in user space,
// their guard pages, and the translation of host faults into the core's fault exceptions.
//
// Every context runs on the host thread that called run(). A switch saves the callee-saved
// registers on the running stack, stores the stack pointer and loads the next context's (a few
// instructions, no system call); AddressSanitizer is told about every switch, so that it checks
// each context against its own stack.

#include "core_state.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#if !defined(__x86_64__)
#error "the emulated core translates host faults for x86-64 hosts only"
#endif

// The register switch below is written for x86-64; the portable switch (the C library's
// ucontext, a system call per switch) can be chosen instead to compare or to port the core.
#include <ucontext.h> // fault translation reads the interrupted registers

#if defined(__SANITIZE_ADDRESS__)
#define DOLV_CPU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOLV_CPU_ASAN 1
#endif
#endif
#ifndef DOLV_CPU_ASAN
#define DOLV_CPU_ASAN 0
#endif

#if DOLV_CPU_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if !defined(DOLV_CPU_PORTABLE_SWITCH)
// void dolv_cpu_switch_stack(void** save_sp, void* load_sp)
// Pushes the callee-saved registers and the floating-point control words (MXCSR and the x87
// control word, which the calling convention also preserves), stores the stack pointer into
// *save_sp, loads load_sp and pops the same frame from the other stack.
extern "C" void dolv_cpu_switch_stack(void** save_sp, void* load_sp);
asm(R"(
    .text
    .globl dolv_cpu_switch_stack
    .type dolv_cpu_switch_stack, @function
    .p2align 4
dolv_cpu_switch_stack:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size dolv_cpu_switch_stack, .-dolv_cpu_switch_stack
)");
#endif

namespace dolv::cpu {

struct Context {
    std::string name;
    void (*entry)(void*) = nullptr;
    void* arg = nullptr;
    bool is_main = false;
    bool started = false;
    void* map = nullptr;
    size_t map_size = 0;
    uintptr_t stack_low = 0; // usable host stack [stack_low, stack_high)
    uintptr_t stack_high = 0;
    uintptr_t guard_low = 0; // inaccessible page(s) right below the stack
    uintptr_t guard_high = 0;
    void* sp = nullptr; // saved stack pointer while parked (register switch)
#if defined(DOLV_CPU_PORTABLE_SWITCH)
    ucontext_t uc{};
#endif
#if DOLV_CPU_ASAN
    void* fake_stack = nullptr; // the sanitizer's fake stack of a parked context
#endif
};

namespace {

constexpr uint32_t kStackPattern = 0xA5A5A5A5u;
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kDefaultHostStack = 1024 * 1024;
#else
constexpr size_t kDefaultHostStack = 256 * 1024;
#endif
constexpr size_t kAltStackSize = 64 * 1024;
constexpr size_t kLandingBytes = 64 * 1024;
constexpr size_t kMainStack = 1024 * 1024;

Context* holder = nullptr; // the context that owns the core
Context main_context;
Context host_context; // the host thread's own stack, left for good when the core starts
// The host thread that runs every context; host faults elsewhere are not the firmware's.
thread_local bool on_core_thread = false;

// Where fault handlers run: the device takes them on the main stack; here a separate stack, so
// that a fault caused by running out of stack can still be reported.
alignas(64) unsigned char exception_stack[512 * 1024];
// Where the host's fault signal is delivered (one for the core's host thread).
alignas(64) unsigned char signal_stack[kAltStackSize];

struct FaultRequest {
    int exception;
    uint32_t cfsr_bits;
    uint32_t address;
    uintptr_t fetch_address; // non-zero for an instruction fetch fault
};
FaultRequest fault_request;
volatile sig_atomic_t in_fault = 0;

size_t page_size() {
    return size_t(sysconf(_SC_PAGESIZE));
}

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "\r\n[emulated core] %s\r\n", what);
    exit(kExitHalted);
}

void paint(uintptr_t low, uintptr_t high) {
    for (uintptr_t p = low; p + 4 <= high; p += 4) {
        *reinterpret_cast<volatile uint32_t*>(p) = kStackPattern;
    }
}

void install_altstack() {
    stack_t ss{};
    ss.ss_sp = signal_stack;
    ss.ss_size = sizeof signal_stack;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) != 0) {
        fatal("cannot install the signal stack of the fault handlers");
    }
}

#if DOLV_CPU_ASAN
void* fault_fake_stack = nullptr; // the faulting context's, kept (it never runs again)
#endif

[[noreturn]] void fault_entry() {
#if DOLV_CPU_ASAN
    // Now on the exception stack, which the signal handler announced to the sanitizer.
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    FaultRequest f = fault_request;
    if (f.fetch_address != 0 && core().instruction_fault_hook != nullptr) {
        core().instruction_fault_hook(f.fetch_address);
    }
    raise_fault(f.exception, f.cfsr_bits, f.address);
    __builtin_unreachable();
}

void on_host_fault(int sig, siginfo_t* info, void* ucv) {
    Context* self = holder;
    if (!on_core_thread || self == nullptr || in_fault) {
        // Not firmware code, or a fault while reporting a fault: let the host handle it.
        if (in_fault) {
            static const char msg[] = "\r\n[emulated core] fault while handling a fault\r\n";
            (void)!write(2, msg, sizeof msg - 1);
            _exit(kExitHalted);
        }
        signal(sig, SIG_DFL);
        return;
    }
    in_fault = 1;
    auto* uc = static_cast<ucontext_t*>(ucv);
    uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
    uintptr_t pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
    uint64_t err = uint64_t(uc->uc_mcontext.gregs[REG_ERR]);
    bool write_access = (err & 2) != 0;
    bool exec = (err & 16) != 0 || addr == pc;

    FaultRequest f{kExcHardFault, 0, 0, 0};
    switch (sig) {
        case SIGSEGV: {
            bool guard = addr >= self->guard_low && addr < self->guard_high;
            MpuCheck mpu = core().mpu_check;
            bool denied = mpu ? mpu(addr, write_access, exec) : addr < 0x100000;
            if (guard || denied) {
                f.exception = kExcMemManage;
                f.cfsr_bits = exec ? kCfsrIaccViol : (kCfsrDaccViol | kCfsrMmarValid);
            } else {
                f.exception = kExcBusFault;
                f.cfsr_bits = exec ? (1u << 8) /* IBUSERR */ : (kCfsrPreciseErr | kCfsrBfarValid);
            }
            f.address = uint32_t(addr);
            if (exec) {
                f.fetch_address = addr;
            }
            break;
        }
        case SIGBUS:
            f.exception = kExcBusFault;
            f.cfsr_bits = kCfsrPreciseErr | kCfsrBfarValid;
            f.address = uint32_t(addr);
            break;
        case SIGILL:
            f.exception = kExcUsageFault;
            f.cfsr_bits = kCfsrUndefInstr;
            break;
        case SIGFPE:
            f.exception = kExcUsageFault;
            f.cfsr_bits = kCfsrDivByZero;
            break;
        default:
            break;
    }
    fault_request = f;
    // Resume in fault_entry on the exception stack, as if it had been called there.
    uintptr_t top = (reinterpret_cast<uintptr_t>(exception_stack) + sizeof exception_stack) & ~15ul;
    top -= 8;
    *reinterpret_cast<uintptr_t*>(top) = 0;
    uc->uc_mcontext.gregs[REG_RSP] = greg_t(top);
    uc->uc_mcontext.gregs[REG_RIP] = greg_t(reinterpret_cast<uintptr_t>(&fault_entry));
#if DOLV_CPU_ASAN
    // The handler runs on the exception stack: the sanitizer checks it against that stack.
    __sanitizer_start_switch_fiber(&fault_fake_stack, exception_stack, sizeof exception_stack);
#endif
}

void install_fault_handlers() {
    struct sigaction sa {};
    sa.sa_sigaction = on_host_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        sigaction(sig, &sa, nullptr);
    }
}

// First code of every context, on its own stack: the switch that selected it returns here.
[[noreturn]] void context_start() {
    Context* self = holder;
#if DOLV_CPU_ASAN
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    Core& c = core();
    // The context was switched to from the kernel's switch handler: that handler's exception
    // return happens here, as it would on the new task's stack frame.
    if (!c.active_stack.empty()) {
        int e = c.active_stack.back();
        c.active_stack.pop_back();
        c.active[e] = false;
    }
    self->entry(self->arg);
    fatal("a task's entry function returned to the core");
}

#if defined(DOLV_CPU_PORTABLE_SWITCH)
void prepare_stack(Context* c) {
    if (getcontext(&c->uc) != 0) {
        fatal("cannot prepare the context of a host stack");
    }
    c->uc.uc_stack.ss_sp = reinterpret_cast<void*>(c->stack_low);
    c->uc.uc_stack.ss_size = c->stack_high - c->stack_low;
    c->uc.uc_link = nullptr;
    makecontext(&c->uc, context_start, 0);
}
#else
// Builds the frame that dolv_cpu_switch_stack pops: the control words of the switching context
// (a new context inherits them, as a new host thread did), zeroed registers, and a return into
// context_start with the stack aligned as after a call.
void prepare_stack(Context* c) {
    // Stack tops all lie at the same offset in a page; the first frames of many contexts would
    // then compete for the same few cache sets. Each context starts a different number of cache
    // lines below its top.
    static unsigned colour = 0;
    colour = (colour + 7) % 64;
    uintptr_t top = (c->stack_high - colour * 64) & ~uintptr_t(15);
    auto* slot = reinterpret_cast<uint64_t*>(top);
    *--slot = 0;                                             // context_start's return address
    *--slot = reinterpret_cast<uint64_t>(&context_start);    // where the switch returns
    for (int i = 0; i < 6; ++i) {
        *--slot = 0;                                         // rbp, rbx, r12 to r15
    }
    uint32_t mxcsr = 0;
    uint16_t fpcw = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fpcw));
    *--slot = uint64_t(mxcsr) | (uint64_t(fpcw) << 32);
    c->sp = slot;
}
#endif

// Hands the host thread from `from` to `to`. `from` resumes inside this call when a later switch
// selects it; a context that will never run again passes `leaving` so that the sanitizer drops
// what it kept of its stack.
void switch_stacks(Context* from, Context* to, bool leaving) {
    if (!to->started) {
        to->started = true;
        prepare_stack(to);
    }
#if DOLV_CPU_ASAN
    __sanitizer_start_switch_fiber(leaving ? nullptr : &from->fake_stack,
                                   reinterpret_cast<const void*>(to->stack_low),
                                   to->stack_high - to->stack_low);
#else
    (void)leaving;
#endif
#if defined(DOLV_CPU_PORTABLE_SWITCH)
    if (swapcontext(&from->uc, &to->uc) != 0) {
        fatal("cannot switch host stacks");
    }
#else
    dolv_cpu_switch_stack(&from->sp, to->sp);
#endif
#if DOLV_CPU_ASAN
    __sanitizer_finish_switch_fiber(from->fake_stack, nullptr, nullptr);
#endif
}

// Maps [landing][guard][stack] in the low 4 GB, where the firmware's static data also lies (the
// host build links without position independence), so that every firmware address fits the
// chip's 32-bit address registers; the guard page stays clear of the first megabyte, so that a
// stack overflow is never mistaken for a null pointer. A frame larger than a page whose first
// store lands beyond the guard finds writable memory there (the landing area, never used
// otherwise), so that its next stores reach the guard and the overflow is still seen as one.
bool map_stack(Context* c, size_t stack_bytes) {
    size_t page = page_size();
    stack_bytes = (stack_bytes + page - 1) & ~(page - 1);
    size_t landing = (kLandingBytes + page - 1) & ~(page - 1);
    size_t total = landing + page + stack_bytes;
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
        if (m == MAP_FAILED) {
            return false;
        }
        uintptr_t base = reinterpret_cast<uintptr_t>(m);
        uintptr_t guard = base + landing;
        if ((guard & 0xFFFFFFFFu) < 0x200000u) {
            munmap(m, total);
            continue;
        }
        if (mprotect(reinterpret_cast<void*>(guard), page, PROT_NONE) != 0) {
            munmap(m, total);
            return false;
        }
        c->map = m;
        c->map_size = total;
        c->guard_low = guard;
        c->guard_high = guard + page;
        c->stack_low = guard + page;
        c->stack_high = base + total;
        return true;
    }
    return false;
}

} // namespace

void contexts_run_main(void (*reset)()) {
    on_core_thread = true;
    install_altstack();
    install_fault_handlers();
    // The reset path runs on a context of its own, with a mapped stack in the low 4 GB like
    // every other context (so that addresses of its buffers fit the chip's 32-bit registers).
    Context* m = &main_context;
    m->name = "main";
    m->is_main = true;
    m->entry = [](void* arg) {
        reinterpret_cast<void (*)()>(arg)();
        // The vendor's start-up spins for ever when main returns; nothing else can happen.
        exit(kExitStopped);
    };
    m->arg = reinterpret_cast<void*>(reset);
    if (!map_stack(m, kMainStack)) {
        fatal("cannot map the main stack");
    }
    paint(m->stack_low, m->stack_high);
    host_context.name = "host";
    host_context.started = true;
    holder = m;
    // The host thread's own stack is left for good; the process ends through exit(). Its
    // frames stay alive (what the caller of run() passed by reference lives there).
    switch_stacks(&host_context, m, false);
    fatal("the host stack was resumed");
}

Context* context_create(const char* name, void (*entry)(void*), void* arg,
                        size_t host_stack_bytes) {
    auto* c = new Context;
    c->name = name ? name : "";
    c->entry = entry;
    c->arg = arg;
    if (!map_stack(c, host_stack_bytes ? host_stack_bytes : kDefaultHostStack)) {
        fatal("cannot map the host stack of a context");
    }
    paint(c->stack_low, c->stack_high);
    return c;
}

Context* context_current() {
    return holder;
}
Context* context_main() {
    return &main_context;
}

void context_start_first(Context* first) {
    Context* self = holder;
    if (self != &main_context || !core().active_stack.empty()) {
        fatal("the first task must be started from the main context in thread mode");
    }
    if (first == nullptr || first == self) {
        fatal("the first task needs a context of its own");
    }
    holder = first;
    switch_stacks(self, first, false);
}

void context_resume_main() {
    Context* self = holder;
    if (self == &main_context || !core().active_stack.empty()) {
        fatal("the core goes back to the main context only from a task in thread mode");
    }
    holder = &main_context;
    switch_stacks(self, &main_context, true);
    fatal("a task that handed the core back to the main context was resumed");
}

void context_switch(Context* next) {
    Context* self = holder;
    if (next == nullptr) {
        fatal("switch to a null context");
    }
    if (next == self) {
        return;
    }
    if (next == &host_context || next->map == nullptr) {
        fatal("switch to a destroyed context");
    }
    if (core().active_stack.size() != 1) {
        fatal("contexts are switched only from the kernel's switch handler");
    }
    holder = next;
    switch_stacks(self, next, false);
}

void context_destroy(Context* c) {
    if (c == nullptr || c == holder || c->is_main) {
        fatal("cannot destroy the running or the main context");
    }
#if DOLV_CPU_ASAN
    // What the parked context left poisoned must not show through in a later mapping.
    __asan_unpoison_memory_region(reinterpret_cast<void*>(c->stack_low),
                                  c->stack_high - c->stack_low);
#endif
    munmap(c->map, c->map_size);
    c->map = nullptr;
    delete c;
}

uintptr_t context_stack_low(const Context* c) {
    return c->stack_low;
}
uintptr_t context_stack_high(const Context* c) {
    return c->stack_high;
}
const char* context_name(const Context* c) {
    return c->name.c_str();
}

size_t context_stack_free_min(const Context* c) {
    uintptr_t p = c->stack_low;
    while (p + 4 <= c->stack_high &&
           *reinterpret_cast<const volatile uint32_t*>(p) == kStackPattern) {
        p += 4;
    }
    return p - c->stack_low;
}

} // namespace dolv::cpu
