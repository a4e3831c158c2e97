// Link benchmark on the emulated core in virtual time, with the co-processor peer attached:
// full frames per second from the microcontroller to the peer, from the peer to the
// microcontroller, and both ways at once, against the wire's limit (one 1024-byte frame of
// 10-bit characters at the port's real rate). It also reports the host time each run took. It
// only reports; nothing is checked.

#include "board_test_util.h"

#include "dolv/coproc/coproc.h"
#include "dolv/cpu.h"
#include "dolv/sim/usart.h"

#include "intercom.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_serial_control.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace coproc = dolv::coproc;

namespace {

// Each direction gets its own firmware run: main attaches the peer with a counting handler, and
// run starts the link service, hooks a counting callback, waits for the link and then loads it.
// Senders are not timed; both receiving ends stamp arrivals into a Clock, and the rates come from
// those stamps alone. The receivers must be in place before the load starts, or frames would go
// uncounted.
constexpr unsigned kFrames = 3000;

struct Clock {
    unsigned count = 0;
    uint64_t first_ps = 0;
    uint64_t last_ps = 0;
    void tick() {
        uint64_t now = dolv::cpu::now_ps();
        if (count++ == 0) {
            first_ps = now;
        }
        last_ps = now;
    }
    // The first arrival only starts the measurement, so n frames span n - 1 intervals: three
    // arrivals at 0, 1e9 and 2e9 ps give 2 * 1e12 / 2e9 = 1000 frames/s. Below two arrivals there
    // is no interval to divide by.
    double per_second() const {
        return count < 2 ? 0.0 : (count - 1) * 1e12 / double(last_ps - first_ps);
    }
};

Clock to_peer, to_mcu;

struct CountingChannel : coproc::ChannelHandler {
    void on_frame(coproc::Coprocessor&, const uint8_t*, size_t) override { to_peer.tick(); }
};

// Runs in the link's receive thread while reception is paused, so any extra work here would lower
// the measured rate.
void count_at_mcu(const uint8_t*, size_t, void*) {
    to_mcu.tick();
}

enum class Direction { ToPeer, ToMcu, Both };

void run(Direction direction) {
    Intercom* ic = nullptr;
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_serial_control_init();
    TovuThread* t = tovu_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
    tovu_thread_start(t);
    ic = static_cast<Intercom*>(tovu_record_open(RECORD_INTERCOM));
    intercom_set_rx_callback(ic, IntercomChannelWifiData, count_at_mcu, nullptr);
    coproc::Coprocessor& peer = *coproc::coprocessor();
    // The record is published before the first synchronisation, so having it does not mean that
    // the link is up.
    while (!peer.linked()) {
        tovu_delay_ms(1);
    }
    static uint8_t payload[INTERCOM_FRAME_DATA_SIZE];
    std::memset(payload, 0x5A, sizeof(payload));
    // Uses a channel without the counting handler, which keeps this frame out of to_peer.
    intercom_tx(ic, IntercomChannelDebug, payload, 1, TovuWaitForever); // the slot is free
    tovu_delay_ms(200);                                                 // the peer's quiet time

    // The peer's frames are queued first because intercom_tx blocks for the transmit slot; in the
    // other order the two flows would barely overlap.
    if (direction != Direction::ToPeer) {
        for (unsigned i = 0; i < kFrames; ++i) {
            peer.send(IntercomChannelWifiData, payload, sizeof(payload));
        }
    }
    if (direction != Direction::ToMcu) {
        for (unsigned i = 0; i < kFrames; ++i) {
            intercom_tx(ic, IntercomChannelWifiData, payload, sizeof(payload), TovuWaitForever);
        }
    }
    uint32_t start = tovu_get_tick();
    auto done = [&] {
        bool peer_done = direction == Direction::ToMcu || to_peer.count == kFrames;
        bool mcu_done = direction == Direction::ToPeer || to_mcu.count == kFrames;
        return peer_done && mcu_done;
    };
    // On a time-out the report is still printed, with the lower count showing what failed to
    // arrive.
    while (!done() && tovu_get_tick() - start < 20000) {
        tovu_delay_ms(1);
    }

    // The time of one character times 1024 is the time of one frame: at exactly 11,250,000 baud
    // about 910.2 us, or 1098.6 frames/s.
    double wire = 1e12 / (double(dolv::sim::usart(dolv::sim::UsartPort::Usart1)->frame_time_ps()) *
                          INTERCOM_FRAME_SIZE);
    auto line = [wire](const char* what, const Clock& c) {
        std::printf("%-34s %5u frames: %6.0f frames/s (%.1f%% of the wire's %.0f at %u baud)\n",
                    what, c.count, c.per_second(), 100.0 * c.per_second() / wire, wire,
                    dolv::sim::usart(dolv::sim::UsartPort::Usart1)->baud_rate());
    };
    if (direction != Direction::ToMcu) {
        line(direction == Direction::Both ? "both ways, microcontroller to peer"
                                          : "microcontroller to peer",
             to_peer);
    }
    if (direction != Direction::ToPeer) {
        line(direction == Direction::Both ? "both ways, peer to microcontroller"
                                          : "peer to microcontroller",
             to_mcu);
    }
    std::fflush(stdout);
}

} // namespace

int main() {
    for (Direction d : {Direction::ToPeer, Direction::ToMcu, Direction::Both}) {
        dolv::test::FirmwareOptions o = board_test::board(true);
        // Kept by value because the hook is replaced next; without calling it, the board's own
        // system models would not be attached.
        auto attach_system = o.before_boot;
        o.before_boot = [attach_system] {
            attach_system();
            coproc::Coprocessor& p = coproc::attach_coprocessor();
            p.set_handler(IntercomChannelWifiData, std::make_unique<CountingChannel>());
        };
        o.log_to_output = false;
        o.core.timeout_seconds = 300;
        auto t0 = std::chrono::steady_clock::now();
        dolv::test::CoreResult r = dolv::test::run_firmware([d] { run(d); }, o);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%s(host time %.2f s)\n", r.output.c_str(), s);
        if (r.exit_code != 0) {
            std::printf("run failed with exit code %d\n", r.exit_code);
            return 1;
        }
    }
    return 0;
}
