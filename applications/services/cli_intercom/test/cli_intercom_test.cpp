// The bridge in the whole firmware, booted through main with the link, the input service and the
// simulated co-processor, whose own command line answers on its channel: a service of the test's
// own spawns pipes as the shell commands do, and reads the co-processor's side through its model
// and the bench's commands (coproc, coproc send, coproc cli, switch), run in core context as the
// bench's server runs them. Virtual time.

#include "cli_intercom.h"

#include "input.h"
#include "intercom.h"

#include "dolv/bench/protocol.h"
#include "board_bench.h"
#include "board_boot.h"
#include "dolv/coproc/coproc.h"
#include "dolv/core_test.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"


#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glimmet_tables.h"


namespace {

void (*scenario_body)() = nullptr;

int32_t cli_intercom_test_srv(void*) {
    tovu_log_set_level(TovuLogLevelDebug);
    dolv::test::capture_log();
    scenario_body();
    dolv::test::finish();
}

} // namespace

// The bridge before the link, as in the generated table's order, and the test's own service.
const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048,
     GlimmetInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, GlimmetInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, GlimmetInternalApplicationFlagDefault},
    {cli_intercom_test_srv, "CliIntercomTestSrv", "cli_intercom_test", 8192,
     GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SERVICES_COUNT = sizeof(GLIMMET_SERVICES) / sizeof(GLIMMET_SERVICES[0]);

namespace {

const std::string kPrompt = "\r\n917>: ";

dolv::test::CoreResult boot(void (*scenario)(), bool answers_sync = true) {
    scenario_body = scenario;
    dolv::test::BoardOptions options;
    options.coprocessor_sync_answers = answers_sync;
    return dolv::test::boot_board(options);
}

using dolv::test::bench;
using dolv::test::bench_wait_for;

// The bridge, once the link has come up and takes frames.
CliIntercom* bridge() {
    EXPECT_NE(bench_wait_for("coproc", "state linked").find("state linked"), std::string::npos);
    tovu_delay_ms(200);
    return static_cast<CliIntercom*>(tovu_record_open(RECORD_CLI_INTERCOM));
}

// Reads from `side` until what came holds `until` (or `ms` of the board's time pass); returns
// everything read.
std::string read_until(PipeSide* side, const std::string& until, uint32_t ms = 3000) {
    std::string got;
    uint32_t start = tovu_get_tick();
    char buf[256];
    while (got.find(until) == std::string::npos && tovu_get_tick() - start < ms) {
        size_t n = pipe_receive_timeout(side, buf, sizeof buf, 10);
        got.append(buf, n);
    }
    return got;
}

// Reads whatever arrives until nothing more comes for `quiet_ms`.
std::string read_all(PipeSide* side, uint32_t quiet_ms = 300) {
    std::string got;
    char buf[256];
    for (;;) {
        size_t n = pipe_receive_timeout(side, buf, sizeof buf, quiet_ms);
        if (n == 0) {
            return got;
        }
        got.append(buf, n);
    }
}

void write(PipeSide* side, const std::string& text) {
    ASSERT_EQ(pipe_send(side, text.data(), text.size()), text.size());
}

// The payloads of the channel-4 Data frames the co-processor received since the last `skip`
// frames of its log (all channels), oldest first.
std::vector<std::string> data_frames_received(size_t skip) {
    std::vector<std::string> frames;
    const auto& log = dolv::coproc::coprocessor()->raw_frames();
    for (size_t i = skip; i < log.size(); ++i) {
        const dolv::coproc::RawFrame& f = log[i];
        size_t size = dolv::coproc::frame_size(f);
        if (f[0] == 4 && size >= 1 && (f[3] >> 6) == 2) {
            frames.emplace_back(reinterpret_cast<const char*>(&f[4]), size - 1);
        }
    }
    return frames;
}

struct Joiner {
    CliIntercom* cli;
    volatile bool released;
};

int32_t join_thread(void* context) {
    Joiner* joiner = static_cast<Joiner*>(context);
    cli_intercom_join(joiner->cli);
    joiner->released = true;
    return 0;
}

// A bridged pipe: the test's side and the bridge's side, after the prompt came.
PipeSideBundle spawn_with_prompt(CliIntercom* cli) {
    PipeSideBundle pipe = pipe_alloc(128, 1);
    EXPECT_EQ(cli_intercom_spawn(cli, pipe.bobs_side), CliIntercomSpawnStatusOk);
    EXPECT_EQ(read_until(pipe.alices_side, kPrompt), kPrompt);
    return pipe;
}

} // namespace

TEST(CliIntercom, BridgesOnePipeToTheCoprocessorsCommandLine) {
    dolv::test::CoreResult r = boot([] {
        CliIntercom* cli = bridge();

        // Join without a bridge returns at once
        uint32_t t0 = tovu_get_tick();
        cli_intercom_join(cli);
        EXPECT_LT(tovu_get_tick() - t0, 5u);

        PipeSideBundle pipe = spawn_with_prompt(cli);
        EXPECT_NE(bench_wait_for("coproc cli", "spawns 1 ").find("session open program shell"),
                  std::string::npos);

        // A second spawn: ChannelTaken, no Spawn frame, and the first bridge carries on
        PipeSideBundle other = pipe_alloc(128, 1);
        EXPECT_EQ(cli_intercom_spawn(cli, other.bobs_side), CliIntercomSpawnStatusChannelTaken);
        pipe_free(other.alices_side);
        pipe_free(other.bobs_side);
        write(pipe.alices_side, "device_info\r");
        std::string answer = read_until(pipe.alices_side, kPrompt);
        EXPECT_EQ(answer.rfind("device_info\r\nfirmware_version: ", 0), 0u) << answer;
        EXPECT_NE(answer.find("\r\nmac_address: "), std::string::npos) << answer;
        EXPECT_NE(bench("coproc cli").find("spawns 1 "), std::string::npos);

        // 200 bytes written at once leave in order, in Data frames of at most 63 bytes; the
        // co-processor's echo of them comes back whole
        std::string command;
        for (int i = 0; i < 200; ++i) {
            command.push_back(char('a' + i % 26));
        }
        size_t skip = dolv::coproc::coprocessor()->raw_frames().size();
        write(pipe.alices_side, command);
        EXPECT_EQ(read_until(pipe.alices_side, command), command);
        std::vector<std::string> frames = data_frames_received(skip);
        std::string joined;
        for (const std::string& f : frames) {
            EXPECT_GE(f.size(), 1u);
            EXPECT_LE(f.size(), 63u);
            joined += f;
        }
        EXPECT_GE(frames.size(), 4u);
        EXPECT_EQ(joined, command);
        EXPECT_NE(bench("coproc cli").find("line \"" + command + "\""), std::string::npos);
        write(pipe.alices_side, "\x15"); // not a command character: dropped, nothing echoed
        // Backspace the line away (the co-processor answers each with "\b \b")
        write(pipe.alices_side, std::string(200, '\b'));
        std::string erased;
        for (int i = 0; i < 200; ++i) {
            erased += "\b \b";
        }
        EXPECT_EQ(read_all(pipe.alices_side), erased);

        // A Data frame of 40 bytes from the co-processor reaches the pipe unchanged
        std::string forty;
        std::string hex = "coproc send 4 A8";
        for (int i = 0; i < 40; ++i) {
            uint8_t b = uint8_t(i * 7 + 1);
            forty.push_back(char(b));
            char t[4];
            std::snprintf(t, sizeof t, " %02X", b);
            hex += t;
        }
        EXPECT_EQ(bench(hex), "ok");
        EXPECT_EQ(read_all(pipe.alices_side), forty);

        // Frames the bridge must not take: empty, a size that is not length + 1 (both ways),
        // type 3, Spawn and Disconnect with a payload; and a Spawn from the co-processor, which
        // this side does not offer. None reaches the pipe or ends the bridge.
        CliIntercomStats before = cli_intercom_get_stats(cli);
        for (const char* frame :
             {"coproc send 4", "coproc send 4 85 41", "coproc send 4 81 41 42", "coproc send 4 C0",
              "coproc send 4 C1 41", "coproc send 4 01 41", "coproc send 4 41 41"}) {
            EXPECT_EQ(bench(frame), "ok") << frame;
        }
        EXPECT_EQ(bench("coproc send 4 00"), "ok");
        tovu_delay_ms(100);
        CliIntercomStats after = cli_intercom_get_stats(cli);
        EXPECT_EQ(after.ignored_frames - before.ignored_frames, 7u);
        EXPECT_EQ(after.dropped_events, 0u);
        EXPECT_EQ(read_all(pipe.alices_side, 100), "");
        EXPECT_NE(dolv::test::captured_log().find("[CliIntercom] Frame ignored (type): status 0xC0, 1 bytes"),
                  std::string::npos)
            << dolv::test::captured_log();
        EXPECT_NE(dolv::test::captured_log().find("[CliIntercom] ProtocolSpawn"), std::string::npos);
        write(pipe.alices_side, "\r");
        EXPECT_EQ(read_until(pipe.alices_side, kPrompt), "\r\n" + kPrompt);
        EXPECT_NE(bench("coproc cli").find("spawns 1 disconnects-in 0 "), std::string::npos);

        // Freeing the local side: what it wrote last leaves, then one Disconnect, and the
        // waiting join returns
        Joiner joiner = {cli, false};
        TovuThread* thread = tovu_thread_alloc_ex("Joiner", 2048, join_thread, &joiner);
        tovu_thread_start(thread);
        tovu_delay_ms(50);
        EXPECT_FALSE(joiner.released);
        write(pipe.alices_side, "help");
        pipe_free(pipe.alices_side);
        for (int i = 0; i < 100 && !joiner.released; ++i) {
            tovu_delay_ms(10);
        }
        EXPECT_TRUE(joiner.released);
        tovu_thread_join(thread);
        tovu_thread_free(thread);
        pipe_free(pipe.bobs_side);
        EXPECT_NE(bench_wait_for("coproc cli", "session closed").find(
                      "disconnects-in 1 disconnects-out 0 ignored 0 output-waiting 0 line \"\" "
                      "typed \"device_info\" \"\""),
                  std::string::npos);
        tovu_delay_ms(300);
        EXPECT_NE(bench("coproc cli").find("spawns 1 disconnects-in 1 "), std::string::npos);

        // Data while nothing is bridged is dropped; the next spawn starts clean
        EXPECT_EQ(bench("coproc send 4 83 78 79 7A"), "ok");
        tovu_delay_ms(50);
        pipe = spawn_with_prompt(cli);

        // The co-processor ends the command line ("exit"): the bridge lets the pipe go and a
        // join returns; the pipe itself stays open until its owner frees it
        write(pipe.alices_side, "exit\r");
        EXPECT_EQ(read_until(pipe.alices_side, "exit\r\n"), "exit\r\n");
        cli_intercom_join(cli);
        EXPECT_NE(bench_wait_for("coproc cli", "disconnects-out 1").find("session closed"),
                  std::string::npos);
        EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
        // Free again: a new spawn is taken
        PipeSideBundle next = pipe_alloc(128, 1);
        EXPECT_EQ(cli_intercom_spawn(cli, next.bobs_side), CliIntercomSpawnStatusOk);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
        EXPECT_EQ(read_until(next.alices_side, kPrompt), kPrompt);
        pipe_free(next.alices_side);
        cli_intercom_join(cli);
        pipe_free(next.bobs_side);
        EXPECT_NE(bench_wait_for("coproc cli", "spawns 3 ").find("disconnects-in 2 "),
                  std::string::npos);
    });
    EXPECT_CORE_PASSED(r);
}

namespace {

std::vector<InputEvent> input_events;

void take_input_event(const void* message, void*) {
    input_events.push_back(*static_cast<const InputEvent*>(message));
}

size_t presses_of(InputKey key) {
    size_t n = 0;
    for (const InputEvent& e : input_events) {
        n += e.key == key && e.type == InputTypePress;
    }
    return n;
}

} // namespace

TEST(CliIntercom, OutputNobodyReadsNeverStopsTheLink) {
    dolv::test::CoreResult r = boot([] {
        CliIntercom* cli = bridge();
        TovuPubSub* hub = static_cast<TovuPubSub*>(tovu_record_open(RECORD_INPUT_EVENTS));
        tovu_pubsub_subscribe(hub, take_input_event, nullptr);
        PipeSideBundle pipe = spawn_with_prompt(cli);

        // 64 KiB of output while nobody reads the pipe: the link's receive thread keeps serving
        // every channel, so the mode switch still reaches the input service, move by move
        EXPECT_EQ(bench("coproc cli flood 65536"), "ok");
        tovu_delay_ms(20);
        const char* const moves[] = {"status", "apps", "settings", "dolv"};
        const InputKey keys[] = {InputKeyStatus, InputKeyApps, InputKeySettings, InputKeyDolv};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bench(std::string("switch ") + moves[i]), "ok");
            for (int t = 0; t < 200 && presses_of(keys[i]) == 0; ++t) {
                tovu_delay_ms(5);
            }
            EXPECT_EQ(presses_of(keys[i]), 1u) << moves[i];
        }
        // All of it left the co-processor; what found no room was dropped and counted
        EXPECT_NE(bench_wait_for("coproc cli", "output-waiting 0 ").find("session open"),
                  std::string::npos);
        tovu_delay_ms(100);
        uint32_t dropped = cli_intercom_get_stats(cli).dropped_bytes;
        EXPECT_GT(dropped, 60000u);
        EXPECT_EQ(dolv::test::captured_log().find("dropped while the pipe was full"), std::string::npos);

        // Once the reader reads, what waited flows on in order from the flood's start, the drop
        // is logged once, and the command line answers again
        std::string got = read_all(pipe.alices_side);
        EXPECT_EQ(got.size() + dropped, 65536u);
        EXPECT_EQ(got.rfind("00000000 abcdefghijklmnopqrstu\r\n00000032 abcde", 0), 0u) << got;
        EXPECT_NE(dolv::test::captured_log().find("[CliIntercom] " + std::to_string(dropped) +
                                " bytes from the co-processor dropped while the pipe was full"),
                  std::string::npos)
            << dolv::test::captured_log();
        write(pipe.alices_side, "help\r");
        EXPECT_EQ(read_until(pipe.alices_side, kPrompt),
                  "help\r\nhelp\r\ndevice_info\r\nble_per_test\r\nwifi_rf_test\r\nexit\r\n" +
                      kPrompt);
        EXPECT_EQ(cli_intercom_get_stats(cli).dropped_bytes, dropped);

        // The test programs answer as the packet-error-rate clients expect
        write(pipe.alices_side, "ble_per_test\r\n");
        EXPECT_NE(read_until(pipe.alices_side, kPrompt).find("\r\n> start_app: 1\r\n"),
                  std::string::npos);
        write(pipe.alices_side, "tx\r\n");
        EXPECT_NE(read_until(pipe.alices_side, "> tx_dones: 25\r\n", 2000).find("> tx_dones: 25"),
                  std::string::npos);
        write(pipe.alices_side, "stop\r\nexit\r\n");
        read_all(pipe.alices_side);
        EXPECT_NE(bench("coproc cli").find("program shell"), std::string::npos);

        // The service held up in a send (the co-processor holds CTS, well under the link's 1 s
        // limit): Spawn frames beyond the 4 its queue holds are dropped and counted, the link
        // goes on, and so does the bridge once the stall ends
        EXPECT_EQ(bench("coproc stall on"), "ok");
        write(pipe.alices_side, "x");
        tovu_delay_ms(5);
        write(pipe.alices_side, "y");
        tovu_delay_ms(5);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(bench("coproc send 4 00"), "ok");
        }
        tovu_delay_ms(20);
        EXPECT_EQ(bench("coproc stall off"), "ok");
        EXPECT_EQ(read_until(pipe.alices_side, "xy"), "xy");
        EXPECT_EQ(cli_intercom_get_stats(cli).dropped_events, 2u);
        EXPECT_EQ(cli_intercom_get_stats(cli).ignored_frames, 0u);

        pipe_free(pipe.alices_side);
        cli_intercom_join(cli);
        pipe_free(pipe.bobs_side);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(CliIntercom, ASpawnTheLinkCannotSendTimesOutAndStaysAttached) {
    // The co-processor answers no synchronisation: the link never takes a frame
    dolv::test::CoreResult r = boot(
        [] {
            tovu_delay_ms(300);
            CliIntercom* cli = static_cast<CliIntercom*>(tovu_record_open(RECORD_CLI_INTERCOM));
            PipeSideBundle pipe = pipe_alloc(128, 1);
            uint32_t t0 = tovu_get_tick();
            EXPECT_EQ(cli_intercom_spawn(cli, pipe.bobs_side), CliIntercomSpawnStatusTimeout);
            uint32_t spent = tovu_get_tick() - t0;
            EXPECT_GE(spent, 100u);
            EXPECT_LT(spent, 150u);
            PipeSideBundle other = pipe_alloc(128, 1);
            EXPECT_EQ(cli_intercom_spawn(cli, other.bobs_side),
                      CliIntercomSpawnStatusChannelTaken);
            // Freeing the caller's side ends the bridge (its Disconnect cannot leave either)
            pipe_free(pipe.alices_side);
            cli_intercom_join(cli);
            pipe_free(pipe.bobs_side);
            EXPECT_EQ(cli_intercom_spawn(cli, other.bobs_side), CliIntercomSpawnStatusTimeout);
            pipe_free(other.alices_side);
            cli_intercom_join(cli);
            pipe_free(other.bobs_side);
            EXPECT_NE(bench("coproc cli").find("session closed program shell mute off spawns 0 "),
                      std::string::npos);
        },
        false);
    EXPECT_CORE_PASSED(r);
}
