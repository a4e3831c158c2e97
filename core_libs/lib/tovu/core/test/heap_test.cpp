// The runtime heap: block sizes, first fit, splitting, coalescing, zero fill, realloc, traces
// and the halts of its misuse.

#include "firmware_test.h"

#include "tovu/core/memmgr.h"

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <cstring>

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
