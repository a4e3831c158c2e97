// Benchmark of the front matrix driver: the encoder's time per frame on the host, and on the
// emulated core (virtual time, the chip's 160 MHz clock) the frame transfer and the scanning
// against the device's budget. It only reports.

#include "board_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/led_matrix.h"
#include "dolv/sim/octospi.h"
#include "dolv/sim/tim.h"

#include "front_display_driver.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_display_power.h"

#include "tovu/core/kernel.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace sim = dolv::sim;

namespace {

// Byte i is (7i + 1) mod 256, so it runs 1, 8, 15 and so on. As 7 is odd, all 256 values occur
// before the sequence repeats, which takes the encoder through the whole gamma table.
std::vector<uint8_t> pattern() {
    std::vector<uint8_t> f(FRONT_DISPLAY_FRAME_SIZE);
    for (size_t i = 0; i < f.size(); ++i) {
        f[i] = uint8_t(i * 7 + 1);
    }
    return f;
}

void encode_on_host() {
    // Both lookup tables and the buffers are made before the clock starts, so that the timed loop
    // holds only the encoder and the one-byte change to its input.
    std::vector<uint16_t> index(FRONT_DISPLAY_PIXELS);
    uint16_t gamma[256];
    front_display_driver_build_index_lut(index.data());
    front_display_driver_build_gamma_lut(gamma, 100);
    std::vector<uint8_t> frame = pattern(), out(FRONT_DISPLAY_SPI_BUF_SIZE);
    const int frames = 20000;
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            frame[size_t(i) % frame.size()] ^= 1; // a changing frame
            front_display_driver_encode(out.data(), frame.data(), gamma, index.data());
        }
        auto t1 = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / frames;
        // Other load on the host can only lengthen a run, so the smallest of the three averages is
        // the closest to the encoder's own cost.
        best = us < best ? us : best;
    }
    std::printf("encode (host, quietest of 3 runs of %d frames): %.1f us per frame\n", frames,
                best);
}

// Volatile, as the driver's callback changes it while the measuring loop polls it.
volatile unsigned g_done;
void on_done(void*) {
    g_done = g_done + 1;
}

void on_core() {
    dolv::test::FirmwareOptions o = board_test::board(true);
    // Kept before the hook is replaced: the new hook calls the board's own first, then attaches
    // the chips.
    auto attach_system = o.before_boot;
    o.before_boot = [attach_system] {
        attach_system();
        sim::attach_board_chips();
    };
    dolv::test::CoreResult r = dolv::test::run_firmware(
        [] {
            board_test::init_early();
            tovu_hal_clock_init();
            tovu_hal_display_power_pin_init();
            tovu_hal_display_power_enable();
            tovu_delay_ms(50);
            front_display_scan_init();
            front_display_driver_init(100);
            front_display_driver_set_update_callback(on_done, nullptr);
            // The line timer has to run before the driver starts: frames and Vsyncs leave from its
            // compare interrupt.
            front_display_scan_start();
            front_display_driver_start();
            // Lets the last blank start frame go out, so that its bytes and time stay out of the
            // figures below.
            tovu_delay_ms(5);

            std::vector<uint8_t> frame = pattern();
            const unsigned frames = 200;
            uint64_t bytes0 = sim::octospi1_bytes_sent();
            uint64_t t0 = dolv::cpu::now_ns();
            for (unsigned i = 0; i < frames; ++i) {
                // Read before the send, so that a completion arriving before the first poll still
                // ends the wait.
                unsigned before = g_done;
                front_display_driver_send_frame(frame.data());
                while (g_done == before) {
                    tovu_delay_ms(1);
                }
            }
            double seconds = double(dolv::cpu::now_ns() - t0) / 1e9;
            uint64_t bytes = sim::octospi1_bytes_sent() - bytes0;
            // Picoseconds a byte times bytes, over 1e9, gives milliseconds: at 200 ns a byte, 1000
            // bytes take 0.2 ms.
            double wire_ms =
                double(sim::octospi1_byte_time_ps()) * FRONT_DISPLAY_SPI_BUF_SIZE / 1e9;
            // An 18 us line is 18,000,000 ps, which gives about 55,556 lines/s and 2,315 cycles/s.
            double lines_per_s = 1e12 / double(sim::tim5_period_ps());
            std::printf("frame on the wire: %u bytes, %.3f ms (OCTOSPI clock 20 MHz, 2 lines)\n",
                        FRONT_DISPLAY_SPI_BUF_SIZE, wire_ms);
            std::printf("frames sent back to back (1 ms polling): %.1f frames/s, %llu bytes each\n",
                        frames / seconds, (unsigned long long)(bytes / frames));
            std::printf("share of the wire at the GUI's 16 ms refresh (62.5 frames/s): %.1f %%\n",
                        100.0 * wire_ms / 16.0);
            // One table byte goes out per line, so lines per second also serve as bytes per
            // second.
            std::printf("DMA at 62.5 frames/s: %.0f kB/s frame data, %.1f kB/s scan table\n",
                        62.5 * FRONT_DISPLAY_SPI_BUF_SIZE / 1000.0, lines_per_s / 1000.0);
            std::printf("scan: %.0f lines/s, %.0f scan cycles/s (24 lines), one DMA byte a line; "
                        "3 interrupts a frame, none while no frame waits\n",
                        lines_per_s, lines_per_s / 24.0);
        },
        o);
    if (r.exit_code != 0) {
        std::printf("on the emulated core: failed\n%s\n", r.output.c_str());
    } else {
        std::printf("%s", r.output.c_str());
    }
}

} // namespace

int main() {
    encode_on_host();
    on_core();
    // Zero even when the emulated run failed; the failure shows only in the printed text.
    return 0;
}
