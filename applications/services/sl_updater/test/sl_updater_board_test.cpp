// The updater in the whole firmware, booted through main with the storage service, the
// co-processor link and the simulated co-processor, whose boot loader answers on USART2: a
// service of the test's own writes the image to the card and runs the updater as the update
// command will, and reads the boot loader's side through the bench's commands. Virtual time,
// but for the real receivers (gkermit, C-Kermit) behind the model, which run in real time.

#include "sl_updater.h"

#include "intercom.h"
#include "storage.h"

#include "board_bench.h"
#include "board_boot.h"
#include "card_image.h"
#include "dolv/coproc/boot_loader.h"
#include "dolv/coproc/coproc.h"
#include "dolv/core_test.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"


#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "glimmet_tables.h"

extern char** environ;
int32_t storage_srv(void* context);

namespace {

void (*scenario_body)() = nullptr;

int32_t updater_test_srv(void*) {
    dolv::test::capture_log();
    scenario_body();
    dolv::test::finish();
}

} // namespace

const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, GlimmetInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, GlimmetInternalApplicationFlagDefault},
    {updater_test_srv, "UpdaterTestSrv", "updater_test", 8192,
     GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SERVICES_COUNT = sizeof(GLIMMET_SERVICES) / sizeof(GLIMMET_SERVICES[0]);

namespace {

using dolv::test::bench;
using dolv::test::bench_wait_for;

dolv::test::CoreResult boot(void (*scenario)(),
                            dolv::cpu::TimeMode mode = dolv::cpu::TimeMode::Virtual) {
    scenario_body = scenario;
    dolv::test::BoardOptions options;
    options.mode = mode;
    options.card_image = dolv::test::make_fat32_card();
    return dolv::test::boot_board(options);
}

// A file of `size` bytes running through every value.
[[maybe_unused]] std::vector<uint8_t> every_value(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t(i * 7 + (i >> 8));
    }
    return bytes;
}

void write_file(const char* path, const std::vector<uint8_t>& bytes) {
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    File* f = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    // In pieces shorter than a block, which pass through the file's own block buffer: a whole
    // block would go to the card by DMA straight from the caller's memory, and host memory (the
    // sanitizers' heap) is outside what the card's DMA reaches.
    constexpr size_t kPiece = 256;
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        size_t n = std::min(kPiece, bytes.size() - at);
        ASSERT_EQ(storage_file_write(f, bytes.data() + at, uint32_t(n)), n);
    }
    storage_file_free(f);
    tovu_record_close(RECORD_STORAGE);
}

// The link is up again (the co-processor restarted into its application).
void expect_linked() {
    EXPECT_NE(bench_wait_for("coproc", "state linked").find("state linked"), std::string::npos);
}

[[maybe_unused]] size_t find_after(const std::string& text, const std::string& what, size_t from) {
    size_t at = text.find(what, from);
    EXPECT_NE(at, std::string::npos) << "no \"" << what << "\" after " << from << " in:\n" << text;
    return at == std::string::npos ? from : at;
}

struct Progress {
    int uploads = 0;
    uint8_t last_upload = 0;
    int awaiting = 0;
};

[[maybe_unused]] void on_progress(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    Progress* p = static_cast<Progress*>(context);
    if (phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        EXPECT_GE(percentage, p->last_upload);
        ++p->uploads;
        p->last_upload = percentage;
    } else {
        ++p->awaiting;
    }
}

} // namespace

#ifndef SL_UPDATER_BENCH

// An application image at the fastest rate: the dialogue's steps in order, the image kept by the
// boot loader byte for byte, the progress, and the co-processor back in its application.
TEST(SlUpdaterBoard, FlashesAnApplicationImage) {
    auto result = boot([] {
        expect_linked();
        std::vector<uint8_t> image = every_value(10240);
        write_file("/ext/fw.rps", image);
        SlUpdater* u = sl_updater_alloc();
        Progress progress;
        sl_updater_set_progress_callback(u, on_progress, &progress);
        uint32_t start = tovu_get_tick();
        EXPECT_TRUE(sl_updater_run(u, "/ext/fw.rps", false, 15, 0));
        uint32_t took = tovu_get_tick() - start;
        sl_updater_free(u);
        dolv::coproc::BootLoader* bl = dolv::coproc::boot_loader();
        EXPECT_TRUE(bl->image() == image) << bl->image().size();
        EXPECT_EQ(bl->image_name(), "FIRMWA.RPS");
        EXPECT_EQ(bl->image_type(), '4');
        EXPECT_EQ(bl->image_slot(), '1');
        EXPECT_EQ(bl->rates(), std::vector<uint32_t>{921600});
        EXPECT_EQ(bl->receiver()->bad_packets(), 0u);
        EXPECT_EQ(progress.uploads, 3); // three data packets of 4512 bytes at most
        EXPECT_EQ(progress.last_upload, 99);
        EXPECT_EQ(progress.awaiting, 1);
        EXPECT_LT(took, 3000u); // the verdict ends it, not a time-out
        size_t at = 0;
        for (const char* line :
             {"[I][SlUpdater] Starting", "Leader sent: U", "UART Baud Rate change request sent: b",
              "UART Baud Rate speed request sent: 4", "Reference baud set 9",
              "Baud rate auto set 9", "BL baud rate set to 9", "Image type set to: 4",
              "Image slot set to: 1", "[W][SlUpdater] Kermit init", "Kermit upload complete",
              "[W][SlUpdater] Install success", "Stopping event loop, state: 10",
              "[I][SlUpdater] Stopped"}) {
            at = find_after(dolv::test::captured_log(), line, at);
        }
        EXPECT_EQ(dolv::test::captured_log().find("Watchdog expired"), std::string::npos);
        expect_linked();
        EXPECT_NE(bench("coproc bootloader").find("image 10240"), std::string::npos);
    });
    EXPECT_CORE_PASSED(result);
}

// Each throttle's rate, a stack image after 'B' and '0', an application image after '4' and '1',
// one update after another on one updater.
TEST(SlUpdaterBoard, RatesPerThrottleAndImageKinds) {
    auto result = boot([] {
        expect_linked();
        std::vector<uint8_t> image = every_value(700);
        write_file("/ext/fw.rps", image);
        struct Case {
            uint8_t throttle;
            bool stack;
            uint32_t rate;
            char type;
            char slot;
        };
        const Case cases[] = {
            {1, true, 460800, 'B', '0'}, {2, false, 230400, '4', '1'}, {3, true, 115200, 'B', '0'},
            {4, false, 38400, '4', '1'}, {5, false, 9600, '4', '1'},   {6, true, 9600, 'B', '0'},
        };
        SlUpdater* u = sl_updater_alloc();
        for (const Case& c : cases) {
            SCOPED_TRACE(int(c.throttle));
            EXPECT_TRUE(sl_updater_run(u, "/ext/fw.rps", c.stack, 30, c.throttle));
            dolv::coproc::BootLoader* bl = dolv::coproc::boot_loader();
            EXPECT_EQ(bl->rates(), std::vector<uint32_t>{c.rate});
            EXPECT_EQ(bl->image_type(), c.type);
            EXPECT_EQ(bl->image_slot(), c.slot);
            EXPECT_TRUE(bl->image() == image);
        }
        sl_updater_free(u);
        EXPECT_NE(dolv::test::captured_log().find("UART Baud Rate speed request sent: 2"), std::string::npos);
        EXPECT_NE(dolv::test::captured_log().find("UART Baud Rate speed request sent: 0"), std::string::npos);
        expect_linked();
    });
    EXPECT_CORE_PASSED(result);
}

// A probe reads the version line and ends after 3 s of silence, with success.
TEST(SlUpdaterBoard, ProbeReadsTheVersion) {
    auto result = boot([] {
        expect_linked();
        SlUpdater* u = sl_updater_alloc();
        TovuString* version = tovu_string_alloc();
        uint32_t start = tovu_get_tick();
        EXPECT_TRUE(sl_update_probe(u, 0, version));
        uint32_t took = tovu_get_tick() - start;
        EXPECT_STREQ(tovu_string_get_cstr(version), "BootLoader Version 1.0.7");
        EXPECT_GE(took, 3000u);
        EXPECT_LT(took, 4000u);
        EXPECT_NE(dolv::test::captured_log().find("Probe success"), std::string::npos);
        EXPECT_TRUE(dolv::coproc::boot_loader()->rates().empty());
        tovu_string_free(version);
        sl_updater_free(u);
        expect_linked();
    });
    EXPECT_CORE_PASSED(result);
}

// What ends an attempt as failed: a silent boot loader (3 s idle), garbage at a wrong rate (the
// state's deadline: the idle timer is restarted by every batch), the boot loader's "Upgradation
// Failed", a missing file. Each leaves the co-processor restarted into its application.
TEST(SlUpdaterBoard, FailedAttempts) {
    auto result = boot([] {
        expect_linked();
        write_file("/ext/fw.rps", every_value(5000));
        struct Case {
            const char* mode;
            const char* path;
            const char* line;
            uint32_t min_ms;
            uint32_t max_ms;
        };
        const Case cases[] = {
            {"garbage", "/ext/fw.rps", "No progress in state 0 before its deadline", 10000, 10400},
            {"fail", "/ext/fw.rps", "[E][SlUpdater] Install failed", 500, 3000},
            {"normal", "/ext/missing.rps", "Failed to open firmware file", 0, 50},
            {"silent", "/ext/fw.rps", "Watchdog expired", 3000, 3400},
        };
        SlUpdater* u = sl_updater_alloc();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.mode);
            EXPECT_EQ(bench(std::string("coproc bootloader mode ") + c.mode), "ok");
            dolv::test::captured_log().clear();
            size_t low_before = memmgr_get_minimum_free_heap();
            uint32_t start = tovu_get_tick();
            EXPECT_FALSE(sl_updater_run(u, c.path, false, 15, 0));
            uint32_t took = tovu_get_tick() - start;
            EXPECT_GE(took, c.min_ms);
            EXPECT_LE(took, c.max_ms);
            EXPECT_NE(dolv::test::captured_log().find(c.line), std::string::npos) << dolv::test::captured_log();
            if (std::string(c.mode) == "garbage") {
                // The text kept while garbage comes for 10 s (57,600 bytes) stays small.
                EXPECT_LT(low_before - memmgr_get_minimum_free_heap(), 4096u);
            }
            expect_linked();
        }
        sl_updater_free(u);
        bench("coproc bootloader mode normal");
        // The link's error handling is on again: a damaged frame is the link's error now.
        dolv::test::captured_log().clear();
        EXPECT_EQ(bench("coproc damage"), "ok");
        for (int i = 0;
             i < 100 && dolv::test::captured_log().find("[E][IntercomSrv] Framing error") == std::string::npos; ++i) {
            tovu_delay_ms(10);
        }
        EXPECT_NE(dolv::test::captured_log().find("[E][IntercomSrv] Framing error"), std::string::npos) << dolv::test::captured_log();
        EXPECT_EQ(dolv::test::captured_log().find("in disabled state"), std::string::npos);
    });
    EXPECT_CORE_PASSED(result);
}

namespace {

bool second_result = false;

int32_t second_updater(void*) {
    SlUpdater* u = sl_updater_alloc();
    second_result = sl_updater_run(u, "/ext/fw.rps", false, 15, 0);
    sl_updater_free(u);
    return 0;
}

} // namespace

// Two updaters at once: the one that finds the port taken fails at once, before it touches the
// co-processor, and the other one's update goes on to success.
TEST(SlUpdaterBoard, TwoUpdatersAtOnce) {
    auto result = boot([] {
        expect_linked();
        std::vector<uint8_t> image = every_value(20000);
        write_file("/ext/fw.rps", image);
        uint64_t sessions = dolv::coproc::boot_loader()->sessions();
        TovuThread* second = tovu_thread_alloc_ex("SecondUpdater", 4096, second_updater, nullptr);
        SlUpdater* u = sl_updater_alloc();
        tovu_thread_start(second);
        bool first_result = sl_updater_run(u, "/ext/fw.rps", false, 15, 0);
        sl_updater_free(u);
        tovu_thread_join(second);
        tovu_thread_free(second);
        EXPECT_NE(first_result, second_result);
        EXPECT_NE(dolv::test::captured_log().find("[E][SlUpdater] USART2 is in use"), std::string::npos) << dolv::test::captured_log();
        EXPECT_EQ(dolv::coproc::boot_loader()->sessions(), sessions + 1);
        EXPECT_TRUE(dolv::coproc::boot_loader()->image() == image);
        expect_linked();
    });
    EXPECT_CORE_PASSED(result);
}

namespace {

// A real receiver behind the model, its working folder a fresh one; the file it stored there.
// Its line is the relay's pseudo-terminal: its standard input and output (stdio), or the device
// named in its arguments in place of "TTY".
struct RealReceiver {
    const char* name;
    std::vector<std::string> argv;
    bool stdio;
};

RealReceiver real_receiver;
std::string receiver_dir;

pid_t spawn_on(const RealReceiver& receiver, const std::string& tty, const std::string& dir) {
    std::vector<std::string> argv = receiver.argv;
    for (std::string& a : argv) {
        if (a == "TTY") {
            a = tty;
        }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::string messages = dir + "/messages.txt";
    if (receiver.stdio) {
        posix_spawn_file_actions_addopen(&actions, 0, tty.c_str(), O_RDWR | O_NOCTTY, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, messages.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, messages.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::vector<uint8_t> read_host_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return bytes;
    }
    uint8_t buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        bytes.insert(bytes.end(), buf, buf + n);
    }
    ::close(fd);
    return bytes;
}

void real_receiver_scenario() {
    expect_linked();
    std::vector<uint8_t> image(10240);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = uint8_t(i); // every value, forty times
    }
    write_file("/ext/fw.rps", image);
    std::string answer = bench("coproc bootloader receiver pty");
    ASSERT_EQ(answer.rfind("ok /dev/", 0), 0u) << answer;
    std::string tty = answer.substr(3);
    pid_t pid = spawn_on(real_receiver, tty, receiver_dir);
    ASSERT_GT(pid, 0);
    SlUpdater* u = sl_updater_alloc();
    EXPECT_TRUE(sl_updater_run(u, "/ext/fw.rps", false, 15, 0)) << dolv::test::captured_log();
    sl_updater_free(u);
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
        tovu_delay_ms(10);
    }
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << real_receiver.name << " did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << real_receiver.name << " ended with status " << status;
    std::vector<uint8_t> stored = read_host_file(receiver_dir + "/image.bin");
    std::vector<uint8_t> messages = read_host_file(receiver_dir + "/messages.txt");
    EXPECT_TRUE(stored == image) << "stored " << stored.size() << " bytes; its messages: "
                                 << std::string(messages.begin(), messages.end());
    // What the model's watcher of the relayed transfer saw, should it not have taken the image
    std::string watched = "no watcher";
    if (const auto* w = dolv::coproc::boot_loader()->receiver()) {
        watched = "state " + std::to_string(int(w->state())) + ", error '" + w->error() + "', " +
                  std::to_string(w->bad_packets()) + " bad packets; packets:";
        for (const auto& p : w->packets()) {
            watched += " " + std::string(1, char(p.type)) + std::to_string(p.seq);
        }
    }
    EXPECT_TRUE(dolv::coproc::boot_loader()->image() == image) << watched;
    EXPECT_NE(dolv::test::captured_log().find("Established max len"), std::string::npos);
    bench("coproc bootloader receiver model");
    expect_linked();
}

} // namespace

// gkermit and C-Kermit receive the image behind the model, byte for byte, in real time.
TEST(SlUpdaterBoard, RealReceiversStoreTheImage) {
#if defined(__SANITIZE_ADDRESS__)
    // Real time against real receivers' own time-outs: the sanitizers' slowdown on a loaded
    // host makes it fail by speed alone. The host build runs it.
    GTEST_SKIP() << "real-time run against real receivers; the host build runs it";
#endif
    const RealReceiver receivers[] = {
        {"gkermit", {"gkermit", "-r", "-i", "-q", "-w", "-a", "image.bin"}, true},
        {"kermit",
         {"kermit", "-Y", "-B", "-q", "-l", "TTY", "-b", "921600", "-i", "-w", "-r", "-a",
          "image.bin"},
         false},
    };
    for (const RealReceiver& r : receivers) {
        SCOPED_TRACE(r.name);
        real_receiver = r;
        receiver_dir = dolv::test::temporary_dir("dolv_kermit_rx");
        auto result = boot(real_receiver_scenario, dolv::cpu::TimeMode::Real);
        EXPECT_CORE_PASSED(result);
    }
}

#else // the benchmark

// A 1 MiB image at 921600 baud (throttle 0): the board's time of the Kermit phase (from the first
// read of the file to the last acknowledgement), the share of the transmit line's capacity that
// the packets use meanwhile, and the file's share of the bytes sent (the rest is the prefixing of
// control bytes and the packets' framing). It only reports.
TEST(SlUpdaterBench, OneMebibyteAtTheFastestRate) {
    auto result = boot([] {
        expect_linked();
        std::vector<uint8_t> image(1u << 20);
        uint32_t x = 1;
        for (auto& b : image) {
            x = x * 1664525u + 1013904223u;
            b = uint8_t(x >> 24);
        }
        write_file("/ext/fw.rps", image);
        struct Times {
            uint32_t first = 0;
            uint32_t done = 0;
        } times;
        SlUpdater* u = sl_updater_alloc();
        sl_updater_set_progress_callback(
            u,
            [](SlUpdaterProgressPhase phase, uint8_t, void* context) {
                Times* t = static_cast<Times*>(context);
                if (phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING && t->first == 0) {
                    t->first = tovu_get_tick();
                } else if (phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) {
                    t->done = tovu_get_tick();
                }
            },
            &times);
        uint32_t start = tovu_get_tick();
        EXPECT_TRUE(sl_updater_run(u, "/ext/fw.rps", false, 15, 0));
        uint32_t end = tovu_get_tick();
        sl_updater_free(u);
        const dolv::coproc::BootLoader* bl = dolv::coproc::boot_loader();
        EXPECT_TRUE(bl->image() == image);
        // Bytes sent: each packet's data and framing (the acknowledgements come the other way).
        uint64_t wire = 0;
        size_t packets = 0;
        for (const auto& p : bl->receiver()->packets()) {
            wire += p.data.size() + (p.long_packet ? 9 : 6);
            ++packets;
        }
        double seconds = (times.done - times.first) / 1000.0;
        double capacity = seconds * 921600.0 / 10.0; // bytes the line could carry meanwhile
        std::printf("sl_updater_bench: 1 MiB image, throttle 0 (921600 baud): %zu packets, %llu "
                    "bytes sent (the file %.1f %% of them), Kermit phase %.2f s (%.1f KiB/s of "
                    "file), share of the line %.1f %%; the whole update %.2f s (dialogue, "
                    "transfer, install)\n",
                    packets, (unsigned long long)wire, 100.0 * double(image.size()) / double(wire),
                    seconds, 1024.0 / seconds, 100.0 * double(wire) / capacity,
                    (end - start) / 1000.0);
    });
    EXPECT_CORE_PASSED(result);
    size_t at = result.output.find("sl_updater_bench:");
    if (at != std::string::npos) {
        std::printf("%s\n", result.output.substr(at, result.output.find('\n', at) - at).c_str());
    }
}

#endif
