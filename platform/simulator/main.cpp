// dolv-sim: the simulated board as a program. It runs the firmware on the emulated core with the
// models of the chip and the board, on a state folder that holds the board's persistent state,
// and shows the log console. A chip reset restarts the firmware on the same state folder; a halt
// ends the program with its own exit code.
//
// The program is a supervisor: it checks its options and the state folder (which it locks for
// the whole run), then runs the firmware in a child process, again after each chip reset. The
// child ends with its supervisor (a parent-death signal), so a killed supervisor never leaves a
// firmware process running on the folder.

#include "card_format.h"
#include "dolv/bench/bench.h"
#include "dolv/coproc/coproc.h"
#include "dolv/cpu.h"
#include "dolv/sim/board.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/console.h"
#include "dolv/sim/sdmmc.h"
#include "dolv/sim/state_folder.h"
#include "dolv/sim/system.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" void Reset_Handler(void);

namespace {

constexpr int kExitFailure = 1; // could not run: state folder, state file, console, host
constexpr int kExitUsage = 2;   // a bad command line

struct Options {
    std::string state_dir = "state";
    bool fresh = false;
    bool set_aside_damaged = false;
    dolv::cpu::TimeMode mode = dolv::cpu::TimeMode::Real;
    dolv::sim::ConsoleOptions console;
    std::string console_text = "stdout";
    std::string colour = "auto";
    long max_resets = -1; // unlimited
    std::string card_assets = DOLV_CARD_ASSETS_MANIFEST; // the build's; empty: none
    dolv::bench::Options bench;
};

// The bench's sockets: opened by the supervisor, served by each firmware process.
dolv::bench::Listeners bench_listeners;

void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: dolv-sim [options]\n"
        "  --state DIR          the board's persistent state (default: ./state); a new, empty\n"
        "                       or earlier state folder, locked while the simulator runs\n"
        "  --fresh              start a new board: clear the state folder first\n"
        "  --set-aside-damaged  a damaged state file is renamed (NAME.damaged) and that part of\n"
        "                       the board starts fresh, instead of stopping\n"
        "  --time real|virtual  the core's clock (default: real)\n"
        "  --console SPEC       where the log console goes: stdout, stdio (with input),\n"
        "                       none, pty[:LINK], tcp[:PORT][,wait][,file=PATH]\n"
        "  --colour auto|always|never  colours on the console (auto: when it is a terminal)\n"
        "  --max-resets N       stop after N chip resets (default: no limit)\n"
        "  --card-assets FILE   the files a new board's card gets (default: the build's\n"
        "                       manifest, " DOLV_CARD_ASSETS_MANIFEST "; none: a blank card)\n"
        "  --bench-tcp PORT[,file=PATH]  the bench also on 127.0.0.1:PORT (0: a free one,\n"
        "                       written to PATH); it is always on DIR/bench.sock\n"
        "  --bench-idle SECONDS a bench client that sends no command this long is closed\n"
        "                       (default: %u)\n"
        "Stop it with Ctrl-C (or SIGTERM, SIGHUP): exit status 0.\n"
        "Exit statuses: 0 stopped; 1 could not run (state folder, state file or console: see\n"
        "the message); 2 bad command line; %d the firmware halted (crash report); %d more chip\n"
        "resets (or power cycles) than --max-resets; %d handed to another image; %d the board\n"
        "switched off (ship mode with no USB power); 128+N the firmware process died of\n"
        "signal N. A power cycle (the charger's system reset) restarts the firmware.\n",
        dolv::bench::kDefaultIdleSeconds, dolv::cpu::kExitHalted, dolv::cpu::kExitReset,
        dolv::cpu::kExitJump, dolv::cpu::kExitPoweredOff);
}

[[noreturn]] void bad_usage(const std::string& message) {
    std::fprintf(stderr, "dolv-sim: %s (see dolv-sim --help)\n", message.c_str());
    std::exit(kExitUsage);
}

[[noreturn]] void run_firmware(const Options& options) {
    dolv::sim::set_state_dir(options.state_dir); // opened (and locked) by the supervisor
    dolv::sim::attach_system_models();
    dolv::sim::attach_board_chips();
    // The card on its image "card.img" in the state folder: checked, or made new (partitioned
    // and formatted as the firmware's repartition leaves it, with the build's card assets on it)
    // and put in place only once complete
    dolv::sim::prepare_card_image(dolv::sim::CardConfig{}.bytes, options.card_assets);
    dolv::sim::attach_sdmmc();
    dolv::sim::attach_console(dolv::sim::UsartPort::Usart6, options.console);
    dolv::coproc::attach_coprocessor();
    dolv::bench::serve(bench_listeners);
    dolv::cpu::Config config;
    config.mode = options.mode;
    dolv::cpu::run(config, Reset_Handler);
}

pid_t child = -1;

void forward(int sig) {
    if (child > 0) {
        kill(child, sig);
    }
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                bad_usage(a + " needs a value");
            }
            return argv[++i];
        };
        if (a == "--state") {
            options.state_dir = value();
            if (options.state_dir.empty()) {
                bad_usage("--state needs a folder");
            }
        } else if (a == "--fresh") {
            options.fresh = true;
        } else if (a == "--set-aside-damaged") {
            options.set_aside_damaged = true;
        } else if (a == "--time") {
            std::string t = value();
            if (t == "real") {
                options.mode = dolv::cpu::TimeMode::Real;
            } else if (t == "virtual") {
                options.mode = dolv::cpu::TimeMode::Virtual;
            } else {
                bad_usage("--time takes real or virtual, not \"" + t + "\"");
            }
        } else if (a == "--console") {
            options.console_text = value();
        } else if (a == "--colour" || a == "--color") {
            options.colour = value();
            if (options.colour != "auto" && options.colour != "always" &&
                options.colour != "never") {
                bad_usage(a + " takes auto, always or never, not \"" + options.colour + "\"");
            }
        } else if (a == "--max-resets") {
            std::string v = value();
            char* end = nullptr;
            errno = 0;
            long n = v.empty() || v[0] < '0' || v[0] > '9' ? -1 : std::strtol(v.c_str(), &end, 10);
            if (n < 0 || errno != 0 || end == nullptr || *end != '\0' || n > 1'000'000'000) {
                bad_usage("--max-resets takes a number of resets, not \"" + v + "\"");
            }
            options.max_resets = n;
        } else if (a == "--card-assets") {
            options.card_assets = value();
            if (options.card_assets.empty()) {
                bad_usage("--card-assets needs a manifest file or none");
            }
            if (options.card_assets == "none") {
                options.card_assets.clear();
            }
        } else if (a == "--bench-tcp") {
            std::string v = value();
            std::string error;
            if (!dolv::bench::parse_tcp_option(v, options.bench, error)) {
                bad_usage("--bench-tcp " + v + ": " + error);
            }
        } else if (a == "--bench-idle") {
            std::string v = value();
            std::string error;
            if (!dolv::bench::parse_idle_option(v, options.bench, error)) {
                bad_usage("--bench-idle " + v + ": " + error);
            }
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else {
            bad_usage("unknown option " + a);
        }
    }
    std::string error;
    if (!dolv::sim::parse_console_option(options.console_text, options.console, error)) {
        bad_usage("--console " + options.console_text + ": " + error);
    }
    using Kind = dolv::sim::ConsoleOptions::Kind;
    if (options.colour == "auto") {
        // Colours only on a terminal: the standard output when it is one, a pseudo-terminal.
        options.console.colour =
            (options.console.kind == Kind::Stdout && isatty(options.console.output_fd)) ||
            options.console.kind == Kind::Pty;
    } else {
        options.console.colour = options.colour == "always";
    }
    return options;
}

int supervise(const Options& options) {
    pid_t supervisor = getpid();
    signal(SIGTERM, forward);
    signal(SIGHUP, forward);
    signal(SIGINT, forward);
    long resets = 0;
    for (;;) {
        std::fflush(stdout);
        std::fflush(stderr);
        child = fork();
        if (child < 0) {
            std::fprintf(stderr, "dolv-sim: cannot start the firmware process: %s\n",
                         std::strerror(errno));
            return kExitFailure;
        }
        if (child == 0) {
            signal(SIGTERM, SIG_DFL);
            signal(SIGHUP, SIG_DFL);
            signal(SIGINT, SIG_DFL);
            // End with the supervisor. Checked right after: it may have gone before the signal
            // was set, and then nothing would ever send it.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != supervisor) {
                _exit(kExitFailure);
            }
            run_firmware(options);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                std::fprintf(stderr, "dolv-sim: cannot wait for the firmware process: %s\n",
                             std::strerror(errno));
                return kExitFailure;
            }
        }
        if (WIFSIGNALED(status)) {
            int sig = WTERMSIG(status);
            if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
                return 0;
            }
            std::fprintf(stderr, "dolv-sim: the firmware process died of signal %d (%s)\n", sig,
                         strsignal(sig));
            return 128 + sig;
        }
        int code = WEXITSTATUS(status);
        if (code == dolv::cpu::kExitReset || code == dolv::cpu::kExitPowerCycle) {
            ++resets;
            std::fprintf(stderr, code == dolv::cpu::kExitReset
                                     ? "dolv-sim: chip reset\n"
                                     : "dolv-sim: power cycle (the charger cut the supply)\n");
            if (options.max_resets >= 0 && resets > options.max_resets) {
                std::fprintf(stderr, "dolv-sim: stopped after %ld chip resets (--max-resets)\n",
                             options.max_resets);
                return dolv::cpu::kExitReset;
            }
            continue;
        }
        if (code == dolv::cpu::kExitHalted) {
            std::fprintf(stderr, "dolv-sim: the firmware halted\n");
        }
        if (code == dolv::cpu::kExitPoweredOff) {
            std::fprintf(stderr, "dolv-sim: the board switched off (no supply)\n");
        }
        return code;
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    std::string error;
    if (!dolv::sim::open_state_folder(options.state_dir, options.fresh, error)) {
        std::fprintf(stderr, "dolv-sim: %s\n", error.c_str());
        return kExitFailure;
    }
    dolv::sim::set_damaged_state_files_set_aside(options.set_aside_damaged);
    if (!dolv::bench::open_listeners(options.state_dir, options.bench, bench_listeners, error)) {
        std::fprintf(stderr, "dolv-sim: %s\n", error.c_str());
        return kExitFailure;
    }
    if (bench_listeners.tcp_fd >= 0) {
        // Like the console's: a port picked at start is named (the socket file always lies in
        // the state folder).
        std::fprintf(stderr, "dolv-sim: bench on 127.0.0.1:%u\n",
                     unsigned(bench_listeners.tcp_port));
    }
    int code = supervise(options);
    dolv::bench::close_listeners(bench_listeners);
    if (options.console.kind == dolv::sim::ConsoleOptions::Kind::Pty &&
        !options.console.pty_link.empty()) {
        dolv::sim::remove_console_link(options.console.pty_link);
    }
    return code;
}
