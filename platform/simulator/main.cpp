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
#include "dolv/bench/protocol.h"
#include "dolv/coproc/coproc.h"
#include "dolv/cpu.h"
#include "dolv/sim/board.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/console.h"
#include "dolv/sim/sdmmc.h"
#include "dolv/sim/state_folder.h"
#include "dolv/sim/system.h"
#include "dolv/sim/usb_net.h"
#include "dolv/sim/wifi_net.h"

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
    dolv::sim::ConsoleOptions aux; // the spare serial port (USART2)
    std::string aux_text = "none";
    std::string colour = "auto";
    long max_resets = -1; // unlimited
    std::string card_assets = DOLV_CARD_ASSETS_MANIFEST; // the build's; empty: none
    dolv::bench::Options bench;
    bool exit_on_power_off = false;   // end with kExitPoweredOff instead of waiting for power
    dolv::sim::PowerStart power;      // --usb, --battery: the world before the first boot
    dolv::sim::UsbNetOptions usb_net; // --usb-net: the computer on the USB port and its network
    dolv::sim::WifiNetOptions wifi_net; // --wifi-net: the network the co-processor's Wi-Fi joins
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
        "  --aux-serial SPEC    the far end of the spare serial port (USART2): none (default),\n"
        "                       pty[:LINK], tcp[:PORT][,wait][,file=PATH]; bytes pass as sent\n"
        "  --max-resets N       stop after N chip resets (default: no limit)\n"
        "  --card-assets FILE   the files a new board's card gets (default: the build's\n"
        "                       manifest, " DOLV_CARD_ASSETS_MANIFEST "; none: a blank card)\n"
        "  --bench-tcp PORT[,file=PATH]  the bench also on 127.0.0.1:PORT (0: a free one,\n"
        "                       written to PATH); it is always on DIR/bench.sock\n"
        "  --usb SPEC           USB before the first boot: none, or a Type-C source default,\n"
        "                       1.5a or 3a, optionally a USB PD source with its objects:\n"
        "                       3a,pd=5000:3000,9000:3000 (MV:MA fixed, MIN-MAX:MA ranges)\n"
        "  --battery SPEC       the battery before the first boot: none, or its charge in %%\n"
        "  --usb-net SPEC       a computer on the USB port (with USB power) and its network:\n"
        "                       tap:IFNAME (a TAP device) or user[,fwd=HOSTPORT:DEVPORT]...\n"
        "                       (the computer is 10.0.4.21; 127.0.0.1 ports to the device)\n"
        "  --wifi-net SPEC      the network of the co-processor's Wi-Fi: tap:IFNAME (a TAP\n"
        "                       device) or user[,fwd=HOSTPORT:DEVPORT]... (its router leases\n"
        "                       the device 10.0.5.15; 127.0.0.1 ports to the device); frames\n"
        "                       pass while it has joined a network the bench set (bench:\n"
        "                       wifi network ...)\n"
        "  --exit-on-power-off  end when the board loses its supply (exit status %d) instead\n"
        "                       of waiting, the bench serving, until power comes back\n"
        "  --bench-idle SECONDS a bench client that sends no command this long is closed\n"
        "                       (default: %u)\n"
        "Stop it with Ctrl-C (or SIGTERM, SIGHUP): exit status 0.\n"
        "Exit statuses: 0 stopped; 1 could not run (state folder, state file or console: see\n"
        "the message); 2 bad command line; %d the firmware halted (crash report); %d more chip\n"
        "resets (or power cycles) than --max-resets; %d handed to another image; %d the board\n"
        "switched off (no supply, with --exit-on-power-off); 128+N the firmware process died\n"
        "of signal N. A power cycle (the charger's system reset) restarts the firmware; a board\n"
        "without a supply waits for it (USB plugged, a charged battery put in) and then starts.\n",
        dolv::cpu::kExitPoweredOff, dolv::bench::kDefaultIdleSeconds,
        dolv::cpu::kExitHalted, dolv::cpu::kExitReset, dolv::cpu::kExitJump,
        dolv::cpu::kExitPoweredOff);
}

[[noreturn]] void bad_usage(const std::string& message) {
    std::fprintf(stderr, "dolv-sim: %s (see dolv-sim --help)\n", message.c_str());
    std::exit(kExitUsage);
}

bool g_exit_when_off = false;

// A board without a supply: nothing runs but the models the bench acts on, until the supply
// comes back (then the process ends for a power-on start).
void board_off() {
    for (;;) {
        dolv::cpu::idle([]() -> uint32_t { return dolv::cpu::kIdleForever; });
    }
}

// The reset path: the firmware's, when the board has a supply.
void board_reset() {
    if (dolv::sim::board_off()) {
        if (g_exit_when_off) {
            dolv::cpu::exit(dolv::cpu::kExitPoweredOff);
        }
        board_off();
    }
    Reset_Handler();
}

[[noreturn]] void run_firmware(const Options& options, bool first) {
    dolv::sim::set_state_dir(options.state_dir); // opened (and locked) by the supervisor
    if (first) {
        dolv::sim::set_power_start(options.power);
    }
    dolv::sim::attach_system_models();
    dolv::sim::attach_board_chips();
    bool off = !dolv::sim::board_has_supply();
    if (off) {
        dolv::sim::set_board_off();
        g_exit_when_off = options.exit_on_power_off;
        if (!g_exit_when_off) {
            std::fprintf(stderr, "dolv-sim: the board has no supply; the bench serves: plug USB "
                                 "or put a charged battery in to start it\n");
        }
    }
    // The card on its image "card.img" in the state folder: checked, or made new (partitioned
    // and formatted as the firmware's repartition leaves it, with the build's card assets on it)
    // and put in place only once complete
    dolv::sim::prepare_card_image(dolv::sim::CardConfig{}.bytes, options.card_assets);
    dolv::sim::attach_sdmmc();
    if (!off) { // the co-processor and the console port are on the board's supply
        dolv::sim::attach_console(dolv::sim::UsartPort::Usart6, options.console);
        if (options.aux.kind != dolv::sim::ConsoleOptions::Kind::None) {
            dolv::sim::attach_console(dolv::sim::UsartPort::Usart2, options.aux);
        }
        dolv::coproc::attach_coprocessor();
        dolv::sim::attach_usb_net();
        dolv::sim::attach_wifi_net();
    }
    dolv::bench::serve(bench_listeners);
    dolv::cpu::Config config;
    config.mode = options.mode;
    dolv::cpu::run(config, board_reset);
}

pid_t child = -1;

void forward(int sig) {
    if (child > 0) {
        kill(child, sig);
    }
}

// --usb none | RP | [RP,]pd=OBJECTS (RP: default, 1.5a, 3a; OBJECTS as the bench takes them).
bool parse_usb_option(const std::string& text, dolv::sim::PowerStart& start, std::string& error) {
    start.set_usb = true;
    start.usb_plugged = text != "none";
    start.usb = {};
    if (!start.usb_plugged) {
        return true;
    }
    std::string rest = text;
    size_t comma = text.find(',');
    std::string first = text.substr(0, comma);
    if (dolv::sim::parse_rp(first, start.usb.rp_ma)) {
        rest = comma == std::string::npos ? "" : text.substr(comma + 1);
    } else if (first.rfind("pd=", 0) != 0) {
        error = "expected none, default, 1.5a, 3a or pd=OBJECTS";
        return false;
    }
    if (rest.empty()) {
        return true;
    }
    if (rest.rfind("pd=", 0) != 0) {
        error = "expected pd=OBJECTS after the advertisement, not \"" + rest + "\"";
        return false;
    }
    if (!dolv::sim::parse_pdos(rest.substr(3), start.usb.pdos, error)) {
        return false;
    }
    if (first.rfind("pd=", 0) == 0) {
        start.usb.rp_ma = dolv::sim::pd_source_rp(start.usb.pdos);
    }
    return true;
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
        } else if (a == "--aux-serial") {
            options.aux_text = value();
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
        } else if (a == "--exit-on-power-off") {
            options.exit_on_power_off = true;
        } else if (a == "--usb-net") {
            std::string v = value();
            std::string error;
            if (!dolv::sim::parse_usb_net_option(v, options.usb_net, error)) {
                bad_usage("--usb-net " + v + ": " + error);
            }
        } else if (a == "--wifi-net") {
            std::string v = value();
            std::string error;
            if (!dolv::sim::parse_wifi_net_option(v, options.wifi_net, error)) {
                bad_usage("--wifi-net " + v + ": " + error);
            }
        } else if (a == "--usb") {
            std::string v = value();
            std::string error;
            if (!parse_usb_option(v, options.power, error)) {
                bad_usage("--usb " + v + ": " + error);
            }
        } else if (a == "--battery") {
            std::string v = value();
            options.power.set_battery = true;
            double percent = 0;
            if (v == "none") {
                options.power.battery_present = false;
            } else if (dolv::bench::parse_decimal(v, dolv::sim::limits::kSocMinPercent,
                                                  dolv::sim::limits::kSocMaxPercent, percent)) {
                options.power.battery_present = true;
                options.power.state_of_charge = percent / 100;
            } else {
                bad_usage("--battery takes none or the charge in percent (0 to 100, at most 9 "
                          "decimals), not \"" + v + "\"");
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
    if (!dolv::sim::parse_console_option(options.aux_text, options.aux, error)) {
        bad_usage("--aux-serial " + options.aux_text + ": " + error);
    }
    if (options.aux.kind == Kind::Stdout) {
        bad_usage("--aux-serial takes none, pty or tcp (the standard streams are the log "
                  "console's), not \"" + options.aux_text + "\"");
    }
    if (options.aux.kind == Kind::Pty && options.console.kind == Kind::Pty &&
        !options.aux.pty_link.empty() && options.aux.pty_link == options.console.pty_link) {
        bad_usage("--aux-serial and --console cannot share the link " + options.aux.pty_link);
    }
    options.aux.colour = true; // a terminal's control sequences are its data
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
    bool restarted = false; // a process ran before (the start options are for the first only)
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
            run_firmware(options, !restarted);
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
        restarted = true;
        if (code == dolv::cpu::kExitPoweredOff && !options.exit_on_power_off) {
            // The board lost its supply: it stays off, the bench serving, until power returns.
            std::fprintf(stderr, "dolv-sim: the board lost its supply\n");
            continue;
        }
        if (code == dolv::cpu::kExitReset || code == dolv::cpu::kExitPowerCycle ||
            code == dolv::cpu::kExitPowerOn) {
            ++resets;
            std::fprintf(stderr, code == dolv::cpu::kExitReset ? "dolv-sim: chip reset\n"
                                 : code == dolv::cpu::kExitPowerOn
                                     ? "dolv-sim: the board has a supply again: power-on start\n"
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
    if (!dolv::sim::share_power_state()) {
        std::fprintf(stderr, "dolv-sim: cannot map the board's power state: %s\n",
                     std::strerror(errno));
        return kExitFailure;
    }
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
    if (!dolv::sim::open_usb_net(options.usb_net, error)) {
        std::fprintf(stderr, "dolv-sim: --usb-net: %s\n", error.c_str());
        return kExitFailure;
    }
    if (!dolv::sim::open_wifi_net(options.wifi_net, error)) {
        std::fprintf(stderr, "dolv-sim: --wifi-net: %s\n", error.c_str());
        return kExitFailure;
    }
    int code = supervise(options);
    dolv::bench::close_listeners(bench_listeners);
    if (options.console.kind == dolv::sim::ConsoleOptions::Kind::Pty &&
        !options.console.pty_link.empty()) {
        dolv::sim::remove_console_link(options.console.pty_link);
    }
    if (options.aux.kind == dolv::sim::ConsoleOptions::Kind::Pty && !options.aux.pty_link.empty()) {
        dolv::sim::remove_console_link(options.aux.pty_link);
    }
    return code;
}
