// Back display benchmark on the emulated core, with the OLED controller's model behind SPI1.
// 1. Virtual time: host time per back_display_draw (the conversion of one 160 x 80 frame and its
//    Draw event, in the drawing thread) over many frames, and the frames the panel received.
// 2. Real time: host processor time of the idle board for a few seconds before the service
//    starts and with it running, whose frame signal wakes it about 100 times a second.
// It only reports; nothing is checked.

#include "board_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"

#include "back_display_i.h"
#include "light_sensor.h"

#include "tovu/core/kernel.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_spi.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr unsigned kDraws = 20000;
constexpr unsigned kIdleSeconds = 4;

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

BackDisplaySrv* start() {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_spi_config_init_early();
    tovu_record_create(RECORD_LIGHT_SENSOR_EVENTS, tovu_pubsub_alloc());
    TovuThread* thread =
        tovu_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr);
    tovu_thread_set_appid(thread, "back_display");
    tovu_thread_start(thread);
    return static_cast<BackDisplaySrv*>(tovu_record_open(RECORD_BACK_DISPLAY));
}

void draws() {
    BackDisplaySrv* display = start();
    std::vector<uint8_t> frame(BACK_DISPLAY_INPUT_SIZE);
    const uint64_t bytes_before = dolv::sim::board_chips()->oled->data_bytes();
    double t0 = wall_seconds();
    for (unsigned i = 0; i < kDraws; ++i) {
        frame[i % frame.size()] = uint8_t(i);
        back_display_draw(display, frame.data());
        if (i % 8 == 7) {
            tovu_delay_ms(1);
        }
    }
    double t = wall_seconds() - t0;
    tovu_delay_ms(25);
    uint64_t frames =
        (dolv::sim::board_chips()->oled->data_bytes() - bytes_before) / BACK_DISPLAY_FRAME_SIZE;
    std::printf("draw (conversion and hand-over), virtual time: %.2f us a frame over %u draws "
                "(host time, with the service's swaps and sends), %llu frames sent\n",
                t / kDraws * 1e6, kDraws, (unsigned long long)frames);
}

void idle() {
    board_test::init_early();
    tovu_hal_clock_init();
    double c0 = cpu_seconds(), w0 = wall_seconds();
    tovu_delay_ms(kIdleSeconds * 1000);
    double c1 = cpu_seconds(), w1 = wall_seconds();
    tovu_hal_spi_config_init_early();
    tovu_record_create(RECORD_LIGHT_SENSOR_EVENTS, tovu_pubsub_alloc());
    TovuThread* thread =
        tovu_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr);
    tovu_thread_start(thread);
    (void)tovu_record_open(RECORD_BACK_DISPLAY);
    uint64_t refreshes = dolv::sim::board_chips()->oled->refreshes();
    double c2 = cpu_seconds(), w2 = wall_seconds();
    tovu_delay_ms(kIdleSeconds * 1000);
    double c3 = cpu_seconds(), w3 = wall_seconds();
    std::printf("idle board, real time: %.2f %% of a core without the service, %.2f %% with it "
                "(%llu refreshes in %u s)\n",
                100 * (c1 - c0) / (w1 - w0), 100 * (c3 - c2) / (w3 - w2),
                (unsigned long long)(dolv::sim::board_chips()->oled->refreshes() - refreshes),
                kIdleSeconds);
}

} // namespace

int main() {
    for (bool real : {false, true}) {
        dolv::test::FirmwareOptions o = board_test::board(true);
        auto attach_system = o.before_boot;
        o.before_boot = [attach_system] {
            attach_system();
            dolv::sim::attach_board_chips();
        };
        o.log_to_output = false;
        o.core.timeout_seconds = 120;
        if (real) {
            o.core.mode = dolv::cpu::TimeMode::Real;
        }
        dolv::test::CoreResult r = dolv::test::run_firmware(real ? idle : draws, o);
        std::printf("%s", r.output.c_str());
        if (r.exit_code != 0) {
            std::printf("run failed with exit code %d\n", r.exit_code);
            return 1;
        }
    }
    return 0;
}
