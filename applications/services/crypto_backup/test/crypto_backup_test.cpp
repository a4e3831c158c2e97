// The co-processor data backup in the whole firmware, booted through main with the link and the
// simulated co-processor, whose backup channel keeps the user data: the command runs in shells
// of the test's own (as on the device), and the exchange's reads and writes run on their own;
// the co-processor's side is set and read through the bench's commands, run in core context as
// the bench's server runs them. No card here: the file's side is the simulator's test. Virtual
// time.

#include "crypto_backup.h"

#include "cli_shell.h"
#include "intercom.h"

#include "board_bench.h"
#include "board_boot.h"
#include "dolv/coproc/backup_channel.h"
#include "dolv/coproc/coproc.h"
#include "dolv/core_test.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"


#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "glimmet_tables.h"


namespace {

// Set by boot before the board starts and called from the test service's thread. It is a bare
// function pointer, so a scenario is a lambda without captures and builds all it needs inside
// itself.
void (*scenario_body)() = nullptr;

// The log capture starts before the scenario, so a scenario can search captured_log for what its
// own steps logged. An ASSERT that fails returns from the scenario lambda alone, so finish is
// still reached.
int32_t crypto_backup_test_srv(void*) {
    dolv::test::capture_log();
    scenario_body();
    dolv::test::finish();
}

} // namespace

// The service table this test gives the firmware: the link and the thread that runs the scenario.
// There is no loader among them, which is why Session puts a record of that name in place itself.
const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {intercom_srv, "IntercomSrv", "intercom", 2048, GlimmetInternalApplicationFlagDefault},
    {crypto_backup_test_srv, "CryptoBackupTestSrv", "crypto_backup_test", 8192,
     GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SERVICES_COUNT = sizeof(GLIMMET_SERVICES) / sizeof(GLIMMET_SERVICES[0]);

namespace {

using dolv::coproc::BackupChannel;
using dolv::test::bench;
using dolv::test::bench_wait_for;

constexpr size_t kSize = CRYPTO_BACKUP_USER_DATA_SIZE;
// The line break belongs to the prompt, so cutting these five characters off a command's output
// leaves the output's own last line break in place.
const std::string kPrompt = "\r\n>: ";
const std::string kRed = "\033[31m";
const std::string kReset = "\033[0m";

// The scenario has to be stored first, because the service thread reads the pointer while
// boot_board is running. Each test checks the returned exit code outside the scenario.
dolv::test::CoreResult boot(void (*scenario)()) {
    scenario_body = scenario;
    return dolv::test::boot_board();
}

// Goes first in a scenario that talks to the co-processor. Without it the first request could meet
// a link that is not up, and the time limits checked later would measure the linking too.
void wait_linked() {
    EXPECT_NE(bench_wait_for("coproc", "state linked").find("state linked"), std::string::npos);
    tovu_delay_ms(200);
}

// Prints nothing, so a new shell's first output is the bare prompt, which the Session constructor
// compares exactly.
void motd(void*) {}

// A shell with the crypto_backup command on one side of a pipe.
struct Session {
    CliRegistry* registry = nullptr;
    CliShell* shell = nullptr;
    PipeSide* peer = nullptr;

    Session() {
        static int loader;
        if (!tovu_record_exists("loader")) {
            tovu_record_create("loader", &loader);
        }
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "crypto_backup", CliCommandFlagDefault,
                                    crypto_backup_client_command, nullptr, 4096);
        // The test keeps one side as the terminal and the shell gets the other. The shell frees
        // its own side on exit, so end() frees only the peer.
        PipeSideBundle pipe = pipe_alloc(16384, 1);
        peer = pipe.alices_side;
        shell = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registry, nullptr);
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
        // The first prompt must be consumed here: left in the pipe, it would end the first run()
        // before its command had printed anything.
        EXPECT_EQ(read_until(kPrompt), kPrompt);
    }

    void send(const std::string& line) {
        EXPECT_EQ(pipe_send(peer, line.data(), line.size()), line.size());
    }

    // Everything up to and including `end` (bounded: 60 s of the board's time).
    std::string read_until(const std::string& end) {
        std::string out;
        const uint32_t start = tovu_get_tick();
        char c;
        // Compares the tail of the text with the end mark. The size test comes first because the
        // subtraction is unsigned and would wrap while fewer characters than the mark have
        // arrived.
        while (out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end)) {
            // One byte at a time, so nothing behind the mark is taken from the next read. The time
            // limit is looked at only after 100 ms without a byte.
            if (pipe_receive_timeout(peer, &c, 1, 100) == 1) {
                out.push_back(c);
            } else if (tovu_get_tick() - start > 60000) {
                ADD_FAILURE() << "no " << testing::PrintToString(end) << " in "
                              << testing::PrintToString(out);
                break;
            }
        }
        return out;
    }

    // Runs a command line; its output without the echo and the next prompt.
    std::string run(const std::string& line) {
        send(line + "\r");
        std::string out = read_until(kPrompt);
        out = out.substr(0, out.size() - kPrompt.size());
        EXPECT_EQ(out.rfind(line + "\r\n", 0), 0u) << out;
        // The output starts behind the echoed line and its "\r\n": for "crypto_backup", 13
        // characters, at index 15. substr throws on a start past the end, so the minimum turns a
        // too short answer into an empty string and leaves the report to the check above.
        return out.substr(std::min(out.size(), line.size() + 2));
    }

    // The order matters: freeing the test's side is what tells the shell to finish, the join waits
    // for its thread, and only then can the shell and the registry it uses go. No destructor does
    // this, so a scenario calls it once, last.
    void end() {
        pipe_free(peer);
        cli_shell_join(shell);
        cli_shell_free(shell);
        cli_registry_free(registry);
    }
};

// The co-processor's requests per command, as the bench counts them.
std::string requests() {
    // Cuts the part from "read" up to " ignored " out of the bench's status line. The numbers are
    // totals since the boot, so they add up over a scenario's steps. Without both marks the whole
    // answer is returned, so that the failed comparison shows it.
    std::string a = bench("coproc backup");
    size_t from = a.find(" read ");
    size_t to = a.find(" ignored ");
    return from == std::string::npos || to == std::string::npos ? a : a.substr(from + 1, to - from - 1);
}

// The same since a snapshot.
using Counts = std::array<uint64_t, 5>;
// The index is the command's number, 0 for read to 4 for wipe; the answer codes from 5 on are not
// counted.
Counts counts() {
    Counts c{};
    for (uint32_t cmd = 0; cmd < c.size(); ++cmd) {
        c[cmd] = dolv::coproc::backup_channel()->requests(BackupChannel::Cmd(cmd));
    }
    return c;
}
// The names stand in the order of the command numbers, and the text has the form requests() gives,
// so expectations read alike. Differences are needed where several cases share one boot.
std::string requests_since(const Counts& before) {
    static const char* const kNames[] = {"read", "write", "nwp-init", "nwp-deinit", "wipe"};
    const Counts now = counts();
    std::string out;
    for (uint32_t cmd = 0; cmd < now.size(); ++cmd) {
        out += std::string(cmd ? " " : "") + kNames[cmd] + " " +
               std::to_string(now[cmd] - before[cmd]);
    }
    return out;
}

// Returns a copy, so a snapshot keeps its bytes when the bench fills the store anew.
std::vector<uint8_t> store() {
    return dolv::coproc::backup_channel()->user_data();
}

// What the calling thread prints, while a Capture lives.
struct Capture {
    std::string text;
    Capture() {
        // The callback holds this object's address, so a Capture must stay where it was built and
        // end in the thread that built it.
        tovu_thread_set_stdout_callback(
            [](const char* data, size_t size, void* context) {
                static_cast<Capture*>(context)->text.append(data, size);
            },
            this);
    }
    ~Capture() {
        // Text still buffered is delivered while the callback and the string exist; otherwise it
        // could turn up in what the thread prints next.
        fflush(stdout);
        tovu_thread_set_stdout_callback(nullptr, nullptr);
    }
};

} // namespace

TEST(CryptoBackup, UsageAndRemoveWarning) {
    dolv::test::CoreResult r = boot([] {
        Session s;
        const std::string usage = "Usage:\r\ncrypto_backup <cmd> <args>\r\nCmd list:\r\n"
                                  "\tcreate\t\t - create user_data NWP\r\n"
                                  "\tremove\t\t - remove user_data NWP\r\n"
                                  "\trestore\t\t - restore user_data NWP\r\n"
                                  "\tverify\t\t - verify user_data NWP\r\n";
        EXPECT_EQ(s.run("crypto_backup"), usage);
        EXPECT_EQ(s.run("crypto_backup backup"), usage);
        const std::string warning =
            kRed + "Deleting this file in the future may result in the device not functioning "
                   "properly.\r\n" + kReset + "RET: 1\r\n";
        // The confirmation is case-sensitive: "yes" is refused just as a missing word is.
        EXPECT_EQ(s.run("crypto_backup remove yes"), warning);
        EXPECT_EQ(s.run("crypto_backup remove"), warning);
        s.end();
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(CryptoBackup, ReadAndWriteCarryTheUserDataWhole) {
    dolv::test::CoreResult r = boot([] {
        wait_linked();
        EXPECT_EQ(bench("coproc backup fill 7"), "ok");
        const std::vector<uint8_t> seven = store();
        std::vector<uint8_t> data(kSize, 0);
        {
            Capture out;
            EXPECT_TRUE(crypto_backup_read_user_data(data.data()));
            EXPECT_NE(out.text.find("\rProgress: 100% \r\n"), std::string::npos) << out.text;
        }
        EXPECT_EQ(data, seven);
        // One read request brings all 20480 bytes, as a run of frames, whereas a write needs a
        // request per piece.
        EXPECT_EQ(requests(), "read 1 write 0 nwp-init 1 nwp-deinit 1 wipe 0");
        EXPECT_NE(bench("coproc backup").find("nwp stopped"), std::string::npos);

        // Written back over other bytes: wiped first, then 40 pieces
        EXPECT_EQ(bench("coproc backup fill 8"), "ok");
        {
            Capture out;
            EXPECT_TRUE(crypto_backup_write_user_data(seven.data()));
            // The percentage includes the piece at the printed offset: at 0 it is 512 * 100 /
            // 20480 = 2.5, cut to 2, and at 19968, the 40th piece, it is 100.
            EXPECT_NE(out.text.find("\rProgress: 2%, write: 0 bytes "), std::string::npos);
            EXPECT_NE(out.text.find("\rProgress: 100%, write: 19968 bytes "), std::string::npos);
            EXPECT_NE(out.text.find("\rProgress: 100%, write: 20480 bytes\r\n"),
                      std::string::npos);
            EXPECT_EQ(out.text.find("Error"), std::string::npos) << out.text;
        }
        EXPECT_EQ(store(), seven);
        // Totals of both exchanges: 20480 / 512 = 40 writes, one wipe, and a second start and stop
        // of the network processor.
        EXPECT_EQ(requests(), "read 1 write 40 nwp-init 2 nwp-deinit 2 wipe 1");
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Each read fault: what the command prints, whether NwpDeinit followed, and (for the time-outs)
// how long the board waited.
TEST(CryptoBackup, ReadFaultsFailTheReadWithTheirMessage) {
    dolv::test::CoreResult r = boot([] {
        wait_linked();
        Session s;
        // The expected counts show how far each read got: a refused or unanswered start sends no
        // read, a refused read sends no NwpDeinit, and a read that had begun to deliver is closed
        // with one. Pieces count from 0, so repeating piece 5 brings offset 5 * 512 = 2560 where
        // 3072 is due, and dropping piece 3 brings 2048 where 1536 is due. The small upper limits
        // show that wrong order ends the read at once, without the 15 s wait.
        struct Case {
            const char* fault;
            std::string message;
            const char* requests;
            uint32_t min_ms, max_ms;
        } cases[] = {
            {"nack nwp-init", kRed + "Error: NWP initialization failed\r\n" + kReset,
             "read 0 write 0 nwp-init 1 nwp-deinit 0 wipe 0", 0, 100},
            {"nack read", kRed + "Error: User data read failed\r\n" + kReset,
             "read 1 write 0 nwp-init 1 nwp-deinit 0 wipe 0", 0, 100},
            {"silent", kRed + "Error: NWP initialization timeout\r\n" + kReset,
             "read 0 write 0 nwp-init 1 nwp-deinit 0 wipe 0", 15000, 15100},
            {"read-limit 10000",
             kRed + "Error: Failed to receive all data, received only 10000 bytes\r\n" + kReset,
             "read 1 write 0 nwp-init 1 nwp-deinit 1 wipe 0", 15000, 15300},
            // A repeated piece, and a lost one: the data would be shifted
            {"repeat-read 5",
             "\r\n" + kRed + "Error: User data arrived out of order: offset 2560 where 3072 was "
                             "due\r\n" + kReset,
             "read 1 write 0 nwp-init 1 nwp-deinit 1 wipe 0", 0, 300},
            {"drop-read 3",
             "\r\n" + kRed + "Error: User data arrived out of order: offset 2048 where 1536 was "
                             "due\r\n" + kReset,
             "read 1 write 0 nwp-init 1 nwp-deinit 1 wipe 0", 0, 300},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.fault);
            // Clears the previous case's fault first, so that each case runs with its own alone.
            ASSERT_EQ(bench("coproc backup fault none"), "ok");
            ASSERT_EQ(bench(std::string("coproc backup fault ") + c.fault), "ok");
            const Counts before = counts();
            const uint32_t t0 = tovu_get_tick();
            const std::string out = s.run("crypto_backup create");
            const uint32_t took = tovu_get_tick() - t0;
            // Only the read's message: no file is made and no "RET" line follows
            ASSERT_GE(out.size(), c.message.size()) << out;
            // Progress text may precede the message, so only the end is compared; the size check
            // before it keeps the subtraction from wrapping.
            EXPECT_EQ(out.substr(out.size() - c.message.size()), c.message) << out;
            EXPECT_EQ(out.find("RET"), std::string::npos) << out;
            EXPECT_GE(took, c.min_ms);
            EXPECT_LE(took, c.max_ms);
            EXPECT_EQ(requests_since(before), c.requests);
            if (std::string(c.fault) == "read-limit 10000") {
                // The countdown, once per 100 ms, from 15 s down
                EXPECT_NE(out.find(", timeout: 15 s "), std::string::npos);
                // The percentage stands still once the data stops: 10000 * 100 / 20480 = 48.8, cut
                // to 48, while the seconds run down.
                EXPECT_NE(out.find("\rProgress: 48%, timeout: 14 s "), std::string::npos);
                EXPECT_NE(out.find("\rProgress: 48%, timeout: 1 s "), std::string::npos);
                EXPECT_NE(out.find("\rProgress: 48%, timeout: 0 s "), std::string::npos);
            }
        }
        ASSERT_EQ(bench("coproc backup fault none"), "ok");
        s.end();
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(CryptoBackup, AFailedWritePieceStillEndsWithNwpDeinit) {
    dolv::test::CoreResult r = boot([] {
        wait_linked();
        std::vector<uint8_t> data(kSize, 0x5A);
        ASSERT_EQ(bench("coproc backup fault nack-piece 7"), "ok");
        Capture out;
        EXPECT_FALSE(crypto_backup_write_user_data(data.data()));
        // Progress is printed after a piece is accepted. Piece 6, at offset 3072, is the last one
        // taken: 7 * 512 * 100 / 20480 = 17.5, cut to 17. Piece 7, at 3584, is refused and gets no
        // progress line.
        const std::string expected = "\rProgress: 17%, write: 3072 bytes " + kRed +
                                     "Error: User data write failed\r\n" + kReset;
        EXPECT_NE(out.text.find(expected), std::string::npos) << out.text;
        EXPECT_EQ(out.text.find("write: 3584"), std::string::npos);
        // Eight writes are pieces 0 to 7, the refused one included; none of the other 32 is sent
        // after it.
        EXPECT_EQ(requests(), "read 0 write 8 nwp-init 1 nwp-deinit 1 wipe 1");
        EXPECT_NE(bench("coproc backup").find("nwp stopped"), std::string::npos);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// While one shell's exchange runs, another's is refused at once and the first is not disturbed;
// the claim is free again once the first ends.
TEST(CryptoBackup, OneExchangeAtATime) {
    dolv::test::CoreResult r = boot([] {
        wait_linked();
        Session a, b;
        // The short read keeps the first shell's exchange waiting for its 15 s time-out, which
        // leaves ample time for the three refusals.
        ASSERT_EQ(bench("coproc backup fault read-limit 10000"), "ok");
        a.send("crypto_backup create\r");
        // Lets the first shell's thread take the claim before the second shell tries.
        tovu_delay_ms(1000);
        const std::string busy =
            kRed + "Error: Another co-processor data exchange is running\r\n" + kReset +
            "RET: 1\r\n";
        for (const char* line : {"crypto_backup restore", "crypto_backup verify",
                                 "crypto_backup create"}) {
            const uint32_t t0 = tovu_get_tick();
            EXPECT_EQ(b.run(line), busy) << line;
            EXPECT_LT(tovu_get_tick() - t0, 100u);
        }
        EXPECT_NE(a.read_until(kPrompt).find("received only 10000 bytes"), std::string::npos);
        // Counts the first shell's exchange alone, so the refused commands sent nothing to the
        // co-processor.
        EXPECT_EQ(requests(), "read 1 write 0 nwp-init 1 nwp-deinit 1 wipe 0");
        ASSERT_EQ(bench("coproc backup fault none"), "ok");
        std::vector<uint8_t> data(kSize);
        Capture out;
        EXPECT_TRUE(crypto_backup_read_user_data(data.data())) << out.text;
        EXPECT_EQ(data, store());
        a.end();
        b.end();
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A link whose transmitter is stalled: the first request leaves (and is never answered), the
// next cannot be handed over; each ends after 15 s with the time-out's message.
TEST(CryptoBackup, AStalledLinkEndsTheCommandIn15Seconds) {
    dolv::test::CoreResult r = boot([] {
        wait_linked();
        Session s;
        ASSERT_EQ(bench("coproc stall on"), "ok");
        const std::string timeout = kRed + "Error: NWP initialization timeout\r\n" + kReset;
        for (int i = 0; i < 2; ++i) {
            const uint32_t t0 = tovu_get_tick();
            // Unlike create, verify adds its own error line and a "RET: 1" after the read's
            // message.
            EXPECT_EQ(s.run("crypto_backup verify"),
                      timeout + kRed + "Error: Failed to read user data\r\n" + kReset + "RET: 1\r\n");
            const uint32_t took = tovu_get_tick() - t0;
            EXPECT_GE(took, 15000u);
            EXPECT_LE(took, 15200u);
        }
        // Both rounds print the same message, so only this log line shows that a frame was not
        // handed over, as opposed to sent and left unanswered.
        EXPECT_NE(dolv::test::captured_log().find("The link did not take the frame within 15000 ms"),
                  std::string::npos);
        s.end();
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}
