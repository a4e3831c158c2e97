// Kernel benchmark on the emulated core. Each part runs on a fresh core in a child process:
//   - context switches per second of a two-task semaphore ping-pong (real time), against two
//     host references measured in the same run: a ucontext (swapcontext) ping-pong on one host
//     thread, and a mutex and condition-variable hand-off between two host threads;
//   - a ring of 2, 8, 32 and 128 tasks of equal priority passing a semaphore round;
//   - the cost of an uncontended queue send and receive, and of an interruptible point with
//     nothing pending (real and virtual time);
//   - the host CPU share and wake-ups per second of an idle kernel (real and virtual time).
// It only reports; nothing is checked.
#include "support.h"

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <ctime>
#include <sys/resource.h>
#include <ucontext.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace cpu = dolv::cpu;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

dolv::test::CoreOptions real_time() {
    dolv::test::CoreOptions o;
    o.mode = cpu::TimeMode::Real;
    o.reset_core_clock_hz = 160'000'000;
    o.timeout_seconds = 120;
    return o;
}

dolv::test::CoreOptions virtual_time() {
    dolv::test::CoreOptions o = real_time();
    o.mode = cpu::TimeMode::Virtual;
    return o;
}

// Runs a scenario, prints what it printed, and returns the first number after `key`.
double run_part(const char* key, std::function<void()> setup, dolv::test::CoreOptions options) {
    dolv::test::CoreResult r = ktest::run_kernel(std::move(setup), options);
    std::fputs(r.output.c_str(), stdout);
    if (r.exit_code != 0) {
        std::printf("(the part ended with exit code %d)\n", r.exit_code);
    }
    size_t at = r.output.find(key);
    return at == std::string::npos ? 0.0 : std::atof(r.output.c_str() + at + std::strlen(key));
}

// ---- the kernel's semaphore ping-pong and queue --------------------------------------------

SemaphoreHandle_t binary_semaphore() {
    return xSemaphoreCreateBinaryStatic(new StaticSemaphore_t);
}

constexpr int kRounds = 500'000;
constexpr int kQueueOps = 1'000'000;

void ping_pong() {
    static SemaphoreHandle_t ping = binary_semaphore();
    static SemaphoreHandle_t pong = binary_semaphore();
    ktest::spawn("pong", 4, [] {
        for (;;) {
            xSemaphoreTake(ping, portMAX_DELAY);
            xSemaphoreGive(pong);
        }
    });
    ktest::spawn("ping", 3, [] {
        auto t0 = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            xSemaphoreGive(ping); // switches to pong, which gives back and blocks again
            xSemaphoreTake(pong, portMAX_DELAY);
        }
        double s = seconds_since(t0);
        std::printf("kernel semaphore ping-pong: %d round trips in %.3f s, switches/s= %.0f\n",
                    kRounds, s, 2.0 * kRounds / s);

        static StaticQueue_t queue_block;
        static uint32_t queue_storage[8];
        QueueHandle_t q = xQueueCreateStatic(
            8, sizeof(uint32_t), reinterpret_cast<uint8_t*>(queue_storage), &queue_block);
        uint32_t v = 0;
        t0 = Clock::now();
        for (int i = 0; i < kQueueOps; ++i) {
            xQueueSend(q, &v, 0);
            xQueueReceive(q, &v, 0);
        }
        s = seconds_since(t0);
        std::printf("uncontended queue: send + receive %.0f ns\n", s * 1e9 / kQueueOps);
        dolv::test::finish();
    });
}

// ---- host references -------------------------------------------------------------------------

ucontext_t uc_main, uc_other;
int uc_left = 0;

double swapcontext_switches_per_s() {
    constexpr int kSwitches = 1'000'000;
    static std::vector<char> stack(256 * 1024);
    getcontext(&uc_other);
    uc_other.uc_stack.ss_sp = stack.data();
    uc_other.uc_stack.ss_size = stack.size();
    uc_other.uc_link = &uc_main;
    makecontext(
        &uc_other,
        [] {
            while (uc_left > 0) {
                swapcontext(&uc_other, &uc_main);
            }
        },
        0);
    uc_left = kSwitches / 2;
    auto t0 = Clock::now();
    while (uc_left > 0) {
        --uc_left;
        swapcontext(&uc_main, &uc_other);
    }
    // The last switch found the count at zero: the other side returned through uc_link.
    return kSwitches / seconds_since(t0);
}

double condvar_handoffs_per_s() {
    constexpr int kHandoffs = 200'000;
    std::mutex m;
    std::condition_variable cv;
    int turn = 0; // even: main's turn, odd: the other thread's
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(m);
        for (int i = 1; i < kHandoffs; i += 2) {
            cv.wait(lock, [&] { return turn == i; });
            ++turn;
            cv.notify_one();
        }
    });
    auto t0 = Clock::now();
    {
        std::unique_lock<std::mutex> lock(m);
        for (int i = 0; i < kHandoffs; i += 2) {
            cv.wait(lock, [&] { return turn == i; });
            ++turn;
            cv.notify_one();
        }
    }
    other.join();
    return kHandoffs / seconds_since(t0);
}

// ---- a ring of tasks -------------------------------------------------------------------------

constexpr int kRingHops = 1'000'000;
constexpr int kRingWarmUp = 50'000; // hops before the clock starts (first touch of the stacks)
int ring_size = 0;
std::vector<SemaphoreHandle_t> ring;
int hops = 0;
Clock::time_point ring_t0;

void ring_part() {
    ring.clear();
    for (int i = 0; i < ring_size; ++i) {
        ring.push_back(binary_semaphore());
    }
    for (int i = 0; i < ring_size; ++i) {
        ktest::spawn(
            "ring", 2,
            [i] {
                SemaphoreHandle_t mine = ring[size_t(i)];
                SemaphoreHandle_t next = ring[size_t((i + 1) % ring_size)];
                for (;;) {
                    xSemaphoreTake(mine, portMAX_DELAY);
                    ++hops;
                    if (hops == kRingWarmUp) {
                        ring_t0 = Clock::now();
                    }
                    if (hops == kRingWarmUp + kRingHops) {
                        double s = seconds_since(ring_t0);
                        std::printf("ring of %3d tasks: %d hops in %.3f s, switches/s= %.0f\n",
                                    ring_size, kRingHops, s, kRingHops / s);
                        dolv::test::finish();
                    }
                    xSemaphoreGive(next); // readies the next task; this one blocks on its own
                }
            },
            128);
    }
    ktest::spawn("start", 3, [] {
        xSemaphoreGive(ring[0]);
        vTaskDelete(nullptr);
    });
}

// ---- interruptible points --------------------------------------------------------------------

void point_part() {
    ktest::spawn("points", 3, [] {
        constexpr int kPoints = 10'000'000;
        auto t0 = Clock::now();
        for (int i = 0; i < kPoints; ++i) {
            cpu::point();
        }
        double s = seconds_since(t0);
        std::printf("interruptible point with nothing pending (%s time): ns= %.1f\n",
                    cpu::time_mode() == cpu::TimeMode::Real ? "real" : "virtual",
                    s * 1e9 / kPoints);
        dolv::test::finish();
    });
}

// ---- idle ------------------------------------------------------------------------------------

// The process's CPU time, to the nanosecond (the counts of getrusage advance by scheduler ticks).
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A host thread samples the process's CPU time and voluntary sleeps over a second while the
// kernel idles, then ends the run.
TickType_t idle_period = portMAX_DELAY;

void idle_part() {
    ktest::spawn("periodic", 3, [] {
        for (;;) {
            vTaskDelay(idle_period);
        }
    });
    std::thread([] {
        constexpr double kSeconds = 1.0;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        double cpu0 = cpu_seconds();
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        double share = (cpu_seconds() - cpu0) / seconds_since(t0) * 100.0;
        getrusage(RUSAGE_SELF, &after);
        // The sampling thread's own sleep counts once.
        double wakeups = double(after.ru_nvcsw - before.ru_nvcsw - 1) / kSeconds;
        char period[32];
        if (idle_period == portMAX_DELAY) {
            std::snprintf(period, sizeof period, "no timeouts");
        } else {
            std::snprintf(period, sizeof period, "a task every %u ms", unsigned(idle_period));
        }
        std::printf("idle kernel (%s time, %s): host CPU %.3f %% of a core, %.1f wake-ups/s\n",
                    cpu::time_mode() == cpu::TimeMode::Real ? "real" : "virtual", period, share,
                    wakeups);
        std::fflush(stdout);
        cpu::exit(cpu::kExitStopped);
    }).detach();
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    double kernel = run_part("switches/s=", ping_pong, real_time());
    double uc = swapcontext_switches_per_s();
    double cv = condvar_handoffs_per_s();
    std::printf("host swapcontext ping-pong: switches/s= %.0f\n", uc);
    std::printf("host mutex + condition variable ping-pong: hand-offs/s= %.0f\n", cv);
    if (uc > 0 && cv > 0) {
        std::printf("kernel switch rate: %.2f x the swapcontext ping-pong, %.1f x the condition "
                    "variable ping-pong\n",
                    kernel / uc, kernel / cv);
    }

    double lowest = 0, highest = 0;
    // Best of three runs per size: the machine is shared, and a run that lost the host core to
    // another process says nothing about the ring.
    for (int n : {2, 8, 32, 128}) {
        ring_size = n;
        double rate = 0;
        for (int run = 0; run < 3; ++run) {
            rate = std::max(rate, run_part("switches/s=", ring_part, real_time()));
        }
        lowest = lowest == 0 ? rate : std::min(lowest, rate);
        highest = std::max(highest, rate);
    }
    if (lowest > 0) {
        std::printf("ring (best of three per size): fastest / slowest = %.2f\n", highest / lowest);
    }

    run_part("ns=", point_part, real_time());
    run_part("ns=", point_part, virtual_time());

    for (TickType_t period : {TickType_t(portMAX_DELAY), TickType_t(100)}) {
        idle_period = period;
        run_part("CPU", idle_part, real_time());
        run_part("CPU", idle_part, virtual_time());
    }
    return 0;
}
