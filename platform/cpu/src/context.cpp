// Contexts of the emulated core: host threads that run one at a time, their host stacks with
// guard pages, and the translation of host faults into the core's fault exceptions.

#include "core_state.h"

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if !defined(__x86_64__)
#error "the emulated core translates host faults for x86-64 hosts only"
#endif

namespace dolv::cpu {

struct Context {
    std::string name;
    void (*entry)(void*) = nullptr;
    void* arg = nullptr;
    bool is_main = false;
    bool started = false;
    bool destroyed = false;
    pthread_t thread{};
    std::condition_variable cv;
    void* map = nullptr;
    size_t map_size = 0;
    uintptr_t stack_low = 0; // usable host stack [stack_low, stack_high)
    uintptr_t stack_high = 0;
    uintptr_t guard_low = 0; // inaccessible page(s) right below the stack
    uintptr_t guard_high = 0;
    void* altstack = nullptr; // where the host fault signal is handled
    size_t altstack_size = 0;
    sigjmp_buf exit_jump;
};

namespace {

constexpr uint32_t kStackPattern = 0xA5A5A5A5u;
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kDefaultHostStack = 1024 * 1024;
#else
constexpr size_t kDefaultHostStack = 256 * 1024;
#endif
constexpr size_t kAltStackSize = 64 * 1024;
constexpr size_t kMainStack = 1024 * 1024;

std::mutex baton;
Context* holder = nullptr; // the context that owns the core
Context main_context;
thread_local Context* self_context = nullptr;

// Where fault handlers run: the device takes them on the main stack; here a separate stack, so
// that a fault caused by running out of stack can still be reported.
alignas(64) unsigned char exception_stack[512 * 1024];

struct FaultRequest {
    int exception;
    uint32_t cfsr_bits;
    uint32_t address;
    uintptr_t fetch_address; // non-zero for an instruction fetch fault
};
thread_local FaultRequest fault_request;
thread_local bool in_fault = false;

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

void install_altstack(Context* c) {
    stack_t ss{};
    ss.ss_sp = c->altstack;
    ss.ss_size = c->altstack_size;
    ss.ss_flags = 0;
    sigaltstack(&ss, nullptr);
}

[[noreturn]] void fault_entry() {
    FaultRequest f = fault_request;
    if (f.fetch_address != 0 && core().instruction_fault_hook != nullptr) {
        core().instruction_fault_hook(f.fetch_address);
    }
    raise_fault(f.exception, f.cfsr_bits, f.address);
    __builtin_unreachable();
}

void on_host_fault(int sig, siginfo_t* info, void* ucv) {
    Context* self = self_context;
    if (self == nullptr || in_fault) {
        // Not firmware code, or a fault while reporting a fault: let the host handle it.
        if (in_fault) {
            static const char msg[] = "\r\n[emulated core] fault while handling a fault\r\n";
            (void)!write(2, msg, sizeof msg - 1);
            _exit(kExitHalted);
        }
        signal(sig, SIG_DFL);
        return;
    }
    in_fault = true;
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

void* trampoline(void* p) {
    Context* self = static_cast<Context*>(p);
    self_context = self;
    install_altstack(self);
    {
        std::unique_lock<std::mutex> lock(baton);
        self->cv.wait(lock, [&] { return holder == self || self->destroyed; });
        if (self->destroyed) {
            return nullptr;
        }
    }
    if (sigsetjmp(self->exit_jump, 0) == 0) {
        Core& c = core();
        // The context was switched to from the kernel's switch handler: that handler's
        // exception return happens here, as it would on the new task's stack frame.
        if (!c.active_stack.empty()) {
            int e = c.active_stack.back();
            c.active_stack.pop_back();
            c.active[e] = false;
        }
        self->entry(self->arg);
        fatal("a task's entry function returned to the core");
    }
    return nullptr;
}

void launch(Context* c) {
    c->started = true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, reinterpret_cast<void*>(c->stack_low),
                          c->stack_high - c->stack_low);
    int rc = pthread_create(&c->thread, &attr, trampoline, c);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        fatal("cannot create the host thread of a context");
    }
}

// Maps [altstack][guard][stack] in the low 4 GB, where the firmware's static data also lies (the
// host build links without position independence), so that every firmware address fits the
// chip's 32-bit address registers; the guard page stays clear of the first megabyte, so that a
// stack overflow is never mistaken for a null pointer.
bool map_stack(Context* c, size_t stack_bytes) {
    size_t page = page_size();
    stack_bytes = (stack_bytes + page - 1) & ~(page - 1);
    size_t alt = (kAltStackSize + page - 1) & ~(page - 1);
    size_t total = alt + page + stack_bytes;
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
        if (m == MAP_FAILED) {
            return false;
        }
        uintptr_t base = reinterpret_cast<uintptr_t>(m);
        uintptr_t guard = base + alt;
        if ((guard & 0xFFFFFFFFu) < 0x200000u) {
            munmap(m, total);
            continue;
        }
        mprotect(reinterpret_cast<void*>(guard), page, PROT_NONE);
        c->map = m;
        c->map_size = total;
        c->altstack = m;
        c->altstack_size = alt;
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
    {
        std::lock_guard<std::mutex> lock(baton);
        holder = m;
        launch(m);
    }
    // The host's own thread only waits; the process ends through exit().
    for (;;) {
        pause();
    }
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
    std::unique_lock<std::mutex> lock(baton);
    holder = first;
    if (!first->started) {
        launch(first);
    } else {
        first->cv.notify_one();
    }
    self->cv.wait(lock, [&] { return holder == self; });
}

void context_resume_main() {
    Context* self = holder;
    if (self == &main_context || !core().active_stack.empty()) {
        fatal("the core goes back to the main context only from a task in thread mode");
    }
    std::unique_lock<std::mutex> lock(baton);
    holder = &main_context;
    main_context.cv.notify_one();
    self->cv.wait(lock, [&] { return self->destroyed; });
    lock.unlock();
    siglongjmp(self->exit_jump, 1);
}

void context_switch(Context* next) {
    Context* self = holder;
    if (next == nullptr) {
        fatal("switch to a null context");
    }
    if (next == self) {
        return;
    }
    if (next->destroyed) {
        fatal("switch to a destroyed context");
    }
    if (core().active_stack.size() != 1) {
        fatal("contexts are switched only from the kernel's switch handler");
    }
    std::unique_lock<std::mutex> lock(baton);
    holder = next;
    if (!next->started) {
        launch(next);
    } else {
        next->cv.notify_one();
    }
    self->cv.wait(lock, [&] { return holder == self || self->destroyed; });
    if (self->destroyed) {
        lock.unlock();
        siglongjmp(self->exit_jump, 1);
    }
}

void context_destroy(Context* c) {
    if (c == nullptr || c == holder || c->is_main) {
        fatal("cannot destroy the running or the main context");
    }
    if (c->started) {
        {
            std::lock_guard<std::mutex> lock(baton);
            c->destroyed = true;
        }
        c->cv.notify_one();
        pthread_join(c->thread, nullptr);
    }
    munmap(c->map, c->map_size);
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
