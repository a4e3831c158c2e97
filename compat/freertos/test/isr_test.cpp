// The kernel from interrupt handlers taken by the emulated core: the interrupt forms of the
// calls, the yield at the end of a handler, the kernel's mask, and the checks on calls from the
// wrong context or priority.
#include "support.h"

#include <gtest/gtest.h>

using namespace ktest;
using dolv::test::finish;

namespace {

constexpr int kLine = 20;       // an interrupt line that may call the kernel (NVIC priority 6)
constexpr int kUrgentLine = 21; // above the kernel's mask (NVIC priority 4)

StaticQueue_t queue_block;
uint32_t queue_storage[4];
StaticSemaphore_t sem_block;
StaticStreamBuffer_t stream_block;
uint8_t stream_storage[17];
StaticEventGroup_t group_block;

QueueHandle_t q;
SemaphoreHandle_t sem;
StreamBufferHandle_t sb;
EventGroupHandle_t g;
TaskHandle_t waiter;

} // namespace

// Each interrupt form wakes a higher-priority task; with portYIELD_FROM_ISR the woken task runs
// as soon as the handler returns, before the interrupted task goes on.
TEST(Interrupts, InterruptFormsWakeTasksAndYieldOnReturn) {
    auto r = run_kernel([] {
        q = xQueueCreateStatic(4, sizeof(uint32_t), (uint8_t*)queue_storage, &queue_block);
        sem = xSemaphoreCreateBinaryStatic(&sem_block);
        sb = xStreamBufferCreateStatic(sizeof stream_storage, 2, stream_storage, &stream_block);
        static int step = 0;
        install_irq(kLine, 6, [] {
            EXPECT_NE(dolv::cpu::ipsr(), 0u);
            EXPECT_EQ(xPortIsInsideInterrupt(), pdTRUE);
            BaseType_t woken = pdFALSE;
            uint32_t v = 42;
            switch (step) {
                case 0: xQueueSendFromISR(q, &v, &woken); break;
                case 1: xSemaphoreGiveFromISR(sem, &woken); break;
                case 2: vTaskNotifyGiveIndexedFromISR(waiter, 1, &woken); break;
                case 3: xTaskNotifyIndexedFromISR(waiter, 2, 0x11, eSetBits, &woken); break;
                case 4: xStreamBufferSendFromISR(sb, "hi", 2, &woken); break;
                case 5: xTaskResumeFromISR(waiter) ? woken = pdTRUE : 0; break;
            }
            note("isr%d woken=%d", step, int(woken));
            portYIELD_FROM_ISR(woken);
        });
        waiter = spawn("waiter", 6, [] {
            uint32_t v = 0;
            xQueueReceive(q, &v, portMAX_DELAY);
            note("queue %u", unsigned(v));
            xSemaphoreTake(sem, portMAX_DELAY);
            note("semaphore");
            note("take %u", unsigned(ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY)));
            xTaskNotifyWaitIndexed(2, 0, 0, &v, portMAX_DELAY);
            note("wait %x", unsigned(v));
            char buf[4] = {};
            note("stream %zu", xStreamBufferReceive(sb, buf, sizeof buf, portMAX_DELAY));
            vTaskSuspend(nullptr);
            note("resumed");
            vTaskSuspend(nullptr);
        });
        spawn("worker", 3, [] {
            for (step = 0; step < 6; ++step) {
                pend_irq(kLine);
                dolv::cpu::point(); // any interruptible point takes it
                note("worker");
            }
            EXPECT_EQ(joined(),
                      "isr0 woken=1 queue 42 worker isr1 woken=1 semaphore worker "
                      "isr2 woken=1 take 1 worker isr3 woken=1 wait 11 worker "
                      "isr4 woken=1 stream 2 worker isr5 woken=1 resumed worker");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

// An interrupt raised by a peripheral while every task waits is taken by the idle task; the
// woken task runs right after it.
TEST(Interrupts, PeripheralInterruptWakesABlockedTask) {
    auto r = run_kernel([] {
        sem = xSemaphoreCreateBinaryStatic(&sem_block);
        install_irq(kLine, 10, [] {
            BaseType_t woken = pdFALSE;
            xSemaphoreGiveFromISR(sem, &woken);
            EXPECT_STREQ(pcTaskGetName(nullptr), "IDLE");
            portYIELD_FROM_ISR(woken);
        });
        spawn("driver", 4, [] {
            uint64_t t0 = dolv::cpu::now_ns();
            dolv::cpu::after_ns(2'500'000, [] { pend_irq(kLine); }); // 2.5 ms from now
            EXPECT_EQ(xSemaphoreTake(sem, 100), pdPASS);
            uint64_t waited = dolv::cpu::now_ns() - t0;
            EXPECT_GE(waited, 2'500'000u);
            EXPECT_LT(waited, 2'600'000u) << "woken at the interrupt, not at a tick";
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

// The kernel's critical section masks priorities 5..15 only; the held-back interrupt is taken
// the moment the mask drops, and nested sections keep the mask until the outermost one ends.
TEST(Interrupts, CriticalSectionsHoldKernelInterruptsBack) {
    auto r = run_kernel([] {
        install_irq(kLine, 6, [] { note("kernel-aware"); });
        install_irq(kUrgentLine, 4, [] { note("urgent"); });
        spawn("main", 3, [] {
            taskENTER_CRITICAL();
            EXPECT_EQ(dolv::cpu::basepri(), uint32_t(configMAX_SYSCALL_INTERRUPT_PRIORITY));
            pend_irq(kLine);
            pend_irq(kUrgentLine);
            dolv::cpu::point();
            note("inside");
            taskENTER_CRITICAL();
            taskEXIT_CRITICAL();
            dolv::cpu::point();
            note("inner left");
            taskEXIT_CRITICAL();
            note("outside");

            taskDISABLE_INTERRUPTS();
            pend_irq(kLine);
            xTaskGetTickCount(); // a kernel call is a point, but the mask holds
            note("disabled");
            taskENABLE_INTERRUPTS();
            EXPECT_EQ(joined(), "urgent inside inner left kernel-aware outside disabled "
                                "kernel-aware");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

// A yield inside a critical section happens when the section ends.
TEST(Interrupts, YieldInsideACriticalSectionWaitsForItsEnd) {
    auto r = run_kernel([] {
        static TaskHandle_t high;
        high = spawn("high", 5, [] {
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
            note("high");
        });
        spawn("low", 3, [] {
            taskENTER_CRITICAL();
            xTaskNotifyGive(high);
            note("low in section");
            taskEXIT_CRITICAL();
            note("low");
            EXPECT_EQ(joined(), "low in section high low");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

// In a handler the interrupt form of the mask saves and restores what was in force.
TEST(Interrupts, MaskFromAnInterruptSavesAndRestores) {
    auto r = run_kernel([] {
        install_irq(kLine, 8, [] {
            UBaseType_t saved = taskENTER_CRITICAL_FROM_ISR();
            EXPECT_EQ(saved, 0x90u);
            EXPECT_EQ(dolv::cpu::basepri(), uint32_t(configMAX_SYSCALL_INTERRUPT_PRIORITY));
            UBaseType_t inner = taskENTER_CRITICAL_FROM_ISR();
            taskEXIT_CRITICAL_FROM_ISR(inner);
            EXPECT_EQ(dolv::cpu::basepri(), uint32_t(configMAX_SYSCALL_INTERRUPT_PRIORITY));
            taskEXIT_CRITICAL_FROM_ISR(saved);
            EXPECT_EQ(dolv::cpu::basepri(), 0x90u);
            note("isr");
        });
        spawn("main", 3, [] {
            // A mask at 9 still lets priority 8 in; the handler's section restores 9.
            dolv::cpu::set_basepri(0x90);
            pend_irq(kLine);
            dolv::cpu::point();
            dolv::cpu::set_basepri(0);
            EXPECT_EQ(joined(), "isr");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

// Setting or clearing event bits from an interrupt is handed to the timer task: the effect is
// visible once that task has run.
TEST(Interrupts, EventBitsFromAnInterruptAreDeferredToTheTimerTask) {
    auto r = run_kernel([] {
        g = xEventGroupCreateStatic(&group_block);
        xEventGroupSetBits(g, 0x100);
        install_irq(kLine, 6, [] {
            BaseType_t woken = pdFALSE;
            EXPECT_EQ(xEventGroupSetBitsFromISR(g, 0x3, &woken), pdPASS);
            EXPECT_EQ(xEventGroupClearBitsFromISR(g, 0x100), pdPASS);
            EXPECT_EQ(xEventGroupGetBitsFromISR(g), 0x100u) << "not yet";
            portYIELD_FROM_ISR(woken);
        });
        spawn("waiter", 4, [] {
            // Woken by the timer task's set, before it carries out the clear queued after it.
            EXPECT_EQ(xEventGroupWaitBits(g, 0x3, pdFALSE, pdTRUE, portMAX_DELAY), 0x103u);
            note("waiter");
        });
        spawn("main", 3, [] {
            pend_irq(kLine);
            dolv::cpu::point();
            EXPECT_EQ(xEventGroupGetBits(g), 0x100u) << "the timer task (2) has not run";
            vTaskDelay(1);
            EXPECT_EQ(xEventGroupGetBits(g), 0x3u);
            EXPECT_EQ(joined(), "waiter");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}

struct MisuseCase {
    const char* name;
    int nvic_priority;
    void (*in_handler)();
};

// Kernel calls from the wrong place halt with the kernel's assertion.
TEST(Interrupts, MisuseHalts) {
    static const MisuseCase cases[] = {
        {"interrupt form above the syscall priority", 4,
         [] {
             BaseType_t woken;
             xSemaphoreGiveFromISR(sem, &woken);
         }},
        {"task-level critical section in a handler", 6, [] { taskENTER_CRITICAL(); }},
        {"blocking take in a handler", 6, [] { xSemaphoreTake(sem, 10); }},
    };
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_kernel([&c] {
            sem = xSemaphoreCreateBinaryStatic(&sem_block);
            install_irq(kLine, c.nvic_priority, c.in_handler);
            spawn("main", 3, [] {
                pend_irq(kLine);
                dolv::cpu::point();
                ADD_FAILURE() << "the misuse went through";
                finish();
            });
        });
        EXPECT_EQ(r.exit_code, dolv::cpu::kExitHalted) << r.output;
        EXPECT_NE(r.output.find("CRASH: FreeRTOS Assert"), std::string::npos) << r.output;
    }
}
