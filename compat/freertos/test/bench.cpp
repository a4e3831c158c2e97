// Kernel benchmark on the emulated core in real time: context switches per second of a
// two-task semaphore ping-pong, and the cost of an uncontended queue send and receive.
// It only reports; nothing is checked.
#include "support.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr int kRounds = 100'000;
constexpr int kQueueOps = 1'000'000;

StaticSemaphore_t ping_block, pong_block;
SemaphoreHandle_t ping, pong;
StaticQueue_t queue_block;
uint32_t queue_storage[8];

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void reset() {
    using namespace dolv::cpu;
    ktest::vectors[kExcSysTick] = [] {
        if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
            xPortSysTickHandler();
        }
    };
    ktest::vectors[kExcPendSv] = PendSV_Handler;
    set_vector_table(ktest::vectors, kExceptions);
    ping = xSemaphoreCreateBinaryStatic(&ping_block);
    pong = xSemaphoreCreateBinaryStatic(&pong_block);
    ktest::spawn("pong", 4, [] {
        for (;;) {
            xSemaphoreTake(ping, portMAX_DELAY);
            xSemaphoreGive(pong);
        }
    });
    ktest::spawn("ping", 3, [] {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            xSemaphoreGive(ping); // switches to pong, which gives back and blocks again
            xSemaphoreTake(pong, portMAX_DELAY);
        }
        double s = seconds_since(t0);
        std::printf("semaphore ping-pong: %d round trips in %.3f s, %.0f context switches/s\n",
                    kRounds, s, 2.0 * kRounds / s);

        QueueHandle_t q =
            xQueueCreateStatic(8, sizeof(uint32_t), (uint8_t*)queue_storage, &queue_block);
        uint32_t v = 0;
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kQueueOps; ++i) {
            xQueueSend(q, &v, 0);
            xQueueReceive(q, &v, 0);
        }
        s = seconds_since(t0);
        std::printf("uncontended queue: send + receive %.0f ns\n", s * 1e9 / kQueueOps);
        std::fflush(stdout);
        dolv::cpu::exit(dolv::cpu::kExitStopped);
    });
    vTaskStartScheduler();
}

} // namespace

int main() {
    dolv::cpu::Config config;
    config.mode = dolv::cpu::TimeMode::Real;
    config.reset_core_clock_hz = 160'000'000;
    dolv::cpu::run(config, reset);
}
