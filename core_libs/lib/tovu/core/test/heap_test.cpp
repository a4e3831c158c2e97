// The runtime heap: block sizes, first fit, splitting, coalescing, zero fill, realloc, traces
// and the halts of its misuse.

#include "firmware_test.h"

#include "tovu/core/memmgr.h"
#include "tovu/core/thread.h"

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The firmware's allocation functions (the firmware's malloc, under its name in this build).
extern "C" {
void* dolv_fw_malloc(size_t size);
void dolv_fw_free(void* p);
void* dolv_fw_calloc(size_t n, size_t size);
void* dolv_fw_realloc(void* p, size_t size);
char* dolv_fw_strdup(const char* s);
}

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Bytes a request takes from the heap (block size including its header).
size_t cost_of(size_t request) {
    size_t before = memmgr_get_free_heap();
    void* p = dolv_fw_malloc(request);
    size_t cost = before - memmgr_get_free_heap();
    dolv_fw_free(p);
    return cost;
}

} // namespace

TEST(Heap, BlockSizesSplitAndCoalesce) {
    CoreResult r = run_firmware([] {
        EXPECT_EQ(memmgr_get_total_heap(), 2275504u);
        EXPECT_EQ(cost_of(1), 16u);
        EXPECT_EQ(cost_of(8), 16u);
        EXPECT_EQ(cost_of(9), 24u);

        // A 40-byte hole serving a wanted 24 is handed out whole (a remainder of 16 stays)...
        void* a = dolv_fw_malloc(32); // 40-byte block
        void* guard = dolv_fw_malloc(8);
        dolv_fw_free(a);
        size_t before = memmgr_get_free_heap();
        void* b = dolv_fw_malloc(16); // wants 24
        EXPECT_EQ(b, a) << "first fit takes the lowest hole";
        EXPECT_EQ(before - memmgr_get_free_heap(), 40u);
        dolv_fw_free(b);
        dolv_fw_free(guard);

        // ...a 48-byte hole is split into 24 and 24.
        a = dolv_fw_malloc(40); // 48-byte block
        guard = dolv_fw_malloc(8);
        dolv_fw_free(a);
        before = memmgr_get_free_heap();
        b = dolv_fw_malloc(16);
        EXPECT_EQ(b, a);
        EXPECT_EQ(before - memmgr_get_free_heap(), 24u);
        void* c = dolv_fw_malloc(16);
        EXPECT_EQ(static_cast<char*>(c), static_cast<char*>(a) + 24) << "the split remainder";
        dolv_fw_free(b);
        dolv_fw_free(c);
        dolv_fw_free(guard);

        // Two freed neighbours merge: a request of their combined size fits where they were.
        a = dolv_fw_malloc(64); // 72
        b = dolv_fw_malloc(64); // 72
        guard = dolv_fw_malloc(8);
        dolv_fw_free(a);
        dolv_fw_free(b);
        void* merged = dolv_fw_malloc(136); // wants 144
        EXPECT_EQ(merged, a);
        dolv_fw_free(merged);
        dolv_fw_free(guard);

        // With everything freed the heap is one block again.
        EXPECT_EQ(memmgr_heap_get_max_free_block(), memmgr_get_free_heap());
        EXPECT_LE(memmgr_get_minimum_free_heap(), memmgr_get_free_heap());
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Heap, ZeroFillReallocCallocStrdup) {
    CoreResult r = run_firmware([] {
        auto* p = static_cast<uint8_t*>(dolv_fw_malloc(10));
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(p[i], 0);
            p[i] = uint8_t(i + 1);
        }
        auto* q = static_cast<uint8_t*>(dolv_fw_realloc(p, 100));
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(q[i], i + 1);
        }
        for (int i = 10; i < 100; ++i) {
            ASSERT_EQ(q[i], 0) << i;
        }
        size_t before = memmgr_get_free_heap();
        EXPECT_EQ(dolv_fw_realloc(q, 0), nullptr);
        EXPECT_GT(memmgr_get_free_heap(), before) << "realloc to 0 frees";
        void* fresh = dolv_fw_realloc(nullptr, 5);
        EXPECT_NE(fresh, nullptr);
        dolv_fw_free(fresh);
        // Freed memory is cleared: a block handed out again is all zeros.
        auto* dirty = static_cast<uint8_t*>(dolv_fw_malloc(64));
        std::memset(dirty, 0xAB, 64);
        dolv_fw_free(dirty);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(dirty[i], 0) << "stale data is cleared on free";
        }
        auto* z = static_cast<uint32_t*>(dolv_fw_calloc(4, sizeof(uint32_t)));
        EXPECT_EQ(z[3], 0u);
        dolv_fw_free(z);
        char* s = dolv_fw_strdup("heap");
        EXPECT_STREQ(s, "heap");
        dolv_fw_free(s);
        dolv_fw_free(nullptr);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Heap, ThreadTrace) {
    CoreResult r = run_firmware([] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0xFFFFFFFFu) << "not traced";
        memmgr_heap_enable_thread_trace(self);
        void* p = dolv_fw_malloc(100);
        void* q = dolv_fw_malloc(20);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 120u) << "requested bytes";
        dolv_fw_free(p);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 20u);
        dolv_fw_free(q);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0xFFFFFFFFu);
        EXPECT_EQ(memmgr_pool_get_free(), 0u);
        EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
    });
    EXPECT_CORE_PASSED(r);
}

// The free-block listing with a standard output that allocates, as a shell's does: every block
// it prints was free when it was copied, in address order, and the walk never follows a block
// that the output took meanwhile.
TEST(Heap, FreeBlockListingWithAnOutputThatAllocates) {
    CoreResult r = run_firmware([] {
        // Holes of 256 bytes between kept blocks, the lowest free blocks of a fresh heap
        // except for what the start-up left.
        void* blocks[40];
        for (void*& b : blocks) {
            b = dolv_fw_malloc(248);
        }
        for (int i = 0; i < 40; i += 2) {
            dolv_fw_free(blocks[i]);
        }
        struct Line {
            uintptr_t address;
            unsigned long size;
        };
        static std::vector<Line> lines;
        static bool malformed;
        static std::vector<void*> taken; // what the output allocated
        // Output arrives in pieces (the line, then its line feed): parse whole lines.
        static std::string pending;
        auto parse = [](const char* data, size_t size) {
            pending.append(data, size);
            if (pending.empty() || pending.back() != '\n') {
                return;
            }
            void* address = nullptr;
            unsigned long block_size = 0;
            int end = 0;
            if (std::sscanf(pending.c_str(), "A %p S %lu\r\n%n", &address, &block_size, &end) !=
                    2 ||
                size_t(end) != pending.size()) {
                malformed = true;
            }
            pending.clear();
            lines.push_back({reinterpret_cast<uintptr_t>(address), block_size});
        };
        static void (*record)(const char*, size_t);
        record = parse;

        // The listing as a quiet output sees it...
        tovu_thread_set_stdout_callback([](const char* d, size_t n, void*) { record(d, n); },
                                        nullptr);
        memmgr_heap_printf_free_blocks();
        std::vector<Line> quiet = lines;
        lines.clear();
        // ...and with an output that keeps a block of the heap for every line.
        tovu_thread_set_stdout_callback(
            [](const char* d, size_t n, void*) {
                taken.push_back(dolv_fw_malloc(64));
                record(d, n);
            },
            nullptr);
        memmgr_heap_printf_free_blocks();
        tovu_thread_set_stdout_callback(nullptr, nullptr);

        EXPECT_FALSE(malformed);
        ASSERT_GE(quiet.size(), 20u);
        ASSERT_GE(lines.size(), 16u);
        for (size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(lines[i].address, quiet[i].address) << i << ": a batch is copied at once";
            EXPECT_EQ(lines[i].size, quiet[i].size) << i;
        }
        size_t holes = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                EXPECT_GT(lines[i].address, lines[i - 1].address) << "in address order";
            }
            EXPECT_EQ(lines[i].size % 8, 0u);
            holes += lines[i].size == 256;
        }
        EXPECT_GE(holes, 8u);
        for (void* p : taken) {
            dolv_fw_free(p);
        }
        for (int i = 1; i < 40; i += 2) {
            dolv_fw_free(blocks[i]);
        }
    });
    EXPECT_CORE_PASSED(r);
}

// A traced thread's table of live blocks stays as small as its live blocks allow over a long
// run of allocations and frees (the erased entries are not kept).
TEST(Heap, TraceStaysBoundedByTheLiveBlocks) {
    CoreResult r = run_firmware([] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        // The first trace creates the table of traced threads, which stays.
        memmgr_heap_enable_thread_trace(self);
        memmgr_heap_disable_thread_trace(self);
        size_t base = memmgr_get_free_heap();
        memmgr_heap_enable_thread_trace(self);
        void* live[64] = {};
        unsigned step = 0;
        // Allocations and frees with at most 64 blocks alive; then all freed: what the heap
        // still misses is the trace's own table.
        auto run = [&](unsigned allocations) {
            for (unsigned i = 0; i < allocations; ++i, ++step) {
                void*& slot = live[step % 64];
                dolv_fw_free(slot);
                slot = dolv_fw_malloc(8 + (step * 7) % 120);
            }
            for (void*& slot : live) {
                dolv_fw_free(slot);
                slot = nullptr;
            }
            EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
            return base - memmgr_get_free_heap();
        };
        size_t early = run(2400);
        size_t late = run(21600);
        EXPECT_EQ(late, early) << "the table grew with the number of allocations";
        EXPECT_LE(late, 64u * 4 * 16 + 256) << "at most four slots per live block";
        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_get_free_heap(), base);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Heap, MisuseHalts) {
    static const dolv::test::HaltCase cases[] = {
        {"zero size", [] { dolv_fw_malloc(0); }, "malloc(0)"},
        {"exhaustion", [] { dolv_fw_malloc(3u << 20); }, "out of memory"},
        {"calloc overflow", [] { dolv_fw_calloc(SIZE_MAX / 2, 4); }, "out of memory"},
        {"double free",
         [] {
             void* p = dolv_fw_malloc(16);
             dolv_fw_free(p);
             dolv_fw_free(p);
         },
         "FreeRTOS Assert"},
        {"strdup of null", [] { dolv_fw_strdup(nullptr); }, "tovu_check failed"},
        {"tracing twice",
         [] {
             memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
             memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
         },
         "tovu_check failed"},
        {"allocation in an interrupt",
         [] {
             NVIC_SetPriority(WWDG_IRQn, 10);
             NVIC_EnableIRQ(WWDG_IRQn);
             NVIC_SetPendingIRQ(WWDG_IRQn);
             __DSB();
         },
         "memmgt in ISR"},
    };
    dolv::test::expect_halts(cases);
}

extern "C" void WWDG_IRQHandler(void) {
    dolv_fw_malloc(8);
}
