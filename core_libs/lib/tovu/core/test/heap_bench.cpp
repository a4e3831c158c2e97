// Heap benchmark on the emulated core in real time: the runtime heap against the C library's
// allocator on one workload of mixed sizes (mostly small blocks, some medium, a few large, and
// one block in 500 kept for good, as long-lived service objects are), in time per allocation
// and free, and in how fragmented the runtime heap becomes as the workload runs on. It only
// reports; nothing is checked.
#include "firmware_test.h"

#include "tovu/core/memmgr.h"
#include "tovu/core/thread.h"

#include <FreeRTOS.h>
#include <task.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
void* dolv_fw_malloc(size_t size);
void dolv_fw_free(void* p);
}

namespace {

constexpr size_t kSlots = 1024;      // blocks alive at once (besides the kept ones)
constexpr uint32_t kSteps = 200'000; // each frees one block and allocates another
constexpr uint32_t kKeepEvery = 500; // every 500th allocation is never freed
constexpr uint32_t kCheckpoints[] = {0, 10'000, 50'000, 100'000, 200'000};

// One reproducible sequence of sizes and slots for both allocators.
struct Workload {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 16);
    }
    size_t size() {
        uint32_t r = next() % 100;
        if (r < 60) {
            return 8 + next() % 57; // 8-64 bytes: strings, list nodes, small records
        }
        if (r < 90) {
            return 65 + next() % 448; // up to 512: messages, kernel objects
        }
        if (r < 99) {
            return 513 + next() % 3584; // up to 4 KiB: buffers, stacks
        }
        return 4097 + next() % 12288; // up to 16 KiB: frames, decoders
    }
};

struct Allocator {
    const char* name;
    void* (*alloc)(size_t);
    void (*release)(void*);
};

void* libc_alloc(size_t size) {
    return std::malloc(size);
}
void libc_release(void* p) {
    std::free(p);
}

// Free blocks of the runtime heap, counted from its own listing.
size_t free_block_count() {
    static size_t lines;
    lines = 0;
    tovu_thread_set_stdout_callback(
        [](const char* data, size_t size, void*) {
            for (size_t i = 0; i < size; ++i) {
                lines += data[i] == '\n';
            }
        },
        nullptr);
    memmgr_heap_printf_free_blocks();
    tovu_thread_set_stdout_callback(nullptr, nullptr);
    return lines;
}

void report_runtime_heap(uint32_t step, size_t live_bytes) {
    size_t free_bytes = memmgr_get_free_heap();
    size_t largest = memmgr_heap_get_max_free_block();
    size_t used = memmgr_get_total_heap() - free_bytes;
    std::printf("  %7u steps: %5zu free blocks, %8zu bytes free, largest %8zu (%5.1f %% of the "
                "free space), in use %8zu for %8zu requested (x%.2f)\n",
                step, free_block_count(), free_bytes, largest,
                free_bytes ? 100.0 * double(largest) / double(free_bytes) : 0.0, used, live_bytes,
                live_bytes ? double(used) / double(live_bytes) : 0.0);
}

// Runs the workload on one allocator; returns the seconds its steps took (the figures taken at
// the checkpoints excluded).
double run(const Allocator& a, void (*report)(uint32_t, size_t)) {
    Workload w;
    std::vector<void*> slot(kSlots, nullptr);
    std::vector<size_t> slot_size(kSlots, 0);
    std::vector<void*> kept;
    size_t live_bytes = 0;
    double seconds = 0;
    uint32_t allocations = 0;
    auto allocate = [&](size_t i) {
        size_t n = w.size();
        void* p = a.alloc(n);
        static_cast<volatile uint8_t*>(p)[0] = 1; // touch it, as a user would
        if (++allocations % kKeepEvery == 0) {
            kept.push_back(p);
            live_bytes += n;
            return false;
        }
        slot[i] = p;
        slot_size[i] = n;
        live_bytes += n;
        return true;
    };
    for (size_t i = 0; i < kSlots; ++i) {
        while (!allocate(i)) {
        }
    }
    size_t checkpoint = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t step = 0;; ++step) {
        if (checkpoint < sizeof kCheckpoints / sizeof kCheckpoints[0] &&
            step == kCheckpoints[checkpoint]) {
            // The figures are taken outside the timed part.
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (report != nullptr) {
                report(step, live_bytes);
            }
            ++checkpoint;
            t0 = std::chrono::steady_clock::now();
        }
        if (step == kSteps) {
            break;
        }
        size_t i = w.next() % kSlots;
        a.release(slot[i]);
        live_bytes -= slot_size[i];
        slot[i] = nullptr;
        while (!allocate(i)) {
        }
    }
    for (void* p : slot) {
        a.release(p);
    }
    for (void* p : kept) {
        a.release(p);
    }
    std::printf("  %u allocations and %u frees in %.3f s: %.3f us per step (a free and an "
                "allocation)\n",
                allocations, kSteps, seconds, seconds * 1e6 / double(kSteps));
    std::fflush(stdout);
    return seconds;
}

void scenario() {
    std::printf("Runtime heap (%zu bytes, first fit, zero fill on allocation and free), on the "
                "emulated core:\n",
                memmgr_get_total_heap());
    double heap = run(Allocator{"runtime heap", dolv_fw_malloc, dolv_fw_free}, report_runtime_heap);
    std::printf("C library allocator, the same workload from the same thread:\n");
    double libc = run(Allocator{"C library", libc_alloc, libc_release}, nullptr);
    // The heap suspends the scheduler once per call: what that costs on the emulated core.
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 2 * kSteps; ++i) {
        vTaskSuspendAll();
        (void)xTaskResumeAll();
    }
    double kernel = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("Scheduler suspensions alone (two per step): %.3f us per step\n",
                kernel * 1e6 / double(kSteps));
    std::printf("Runtime heap / C library time: %.2f\n", heap / libc);
    std::fflush(stdout);
}

} // namespace

int main() {
    dolv::test::FirmwareOptions options;
    options.core.mode = dolv::cpu::TimeMode::Real;
    options.core.timeout_seconds = 240;
    dolv::test::CoreResult r = dolv::test::run_firmware(scenario, options);
    std::fputs(r.output.c_str(), stdout);
    return r.exit_code;
}
