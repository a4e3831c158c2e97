// dolv-sim: the simulated board as a program. It runs the firmware on the emulated core with the
// models of the chip and the board, on a state folder that holds the board's persistent state,
// and shows the log console. A chip reset restarts the firmware on the same state folder; a halt
// ends the program with its own exit code.

#include "dolv/coproc/coproc.h"
#include "dolv/cpu.h"
#include "dolv/sim/board.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/console.h"
#include "dolv/sim/system.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern "C" void Reset_Handler(void);

namespace {

struct Options {
    std::string state_dir = "state";
    dolv::cpu::TimeMode mode = dolv::cpu::TimeMode::Real;
    dolv::sim::ConsoleOptions console;
    std::string console_text = "stdout";
    int max_resets = -1; // unlimited
};

void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: dolv-sim [options]\n"
        "  --state DIR        the board's persistent state (default: ./state)\n"
        "  --fresh            start from an empty state folder (its contents are removed)\n"
        "  --time real|virtual  the core's clock (default: real)\n"
        "  --console SPEC     where the log console goes: stdout, stdio (with input),\n"
        "                     none, pty[:LINK], tcp[:PORT][,wait][,file=PATH]\n"
        "  --max-resets N     stop after N chip resets (default: no limit)\n"
        "exit codes: 0 stopped, %d halted (crash report), %d handed to another image\n",
        dolv::cpu::kExitHalted, dolv::cpu::kExitJump);
}

bool remove_tree(const std::string& dir) {
    std::string cmd = "rm -rf -- '" + dir + "'";
    return std::system(cmd.c_str()) == 0;
}

[[noreturn]] void run_firmware(const Options& options) {
    dolv::sim::set_state_dir(options.state_dir);
    dolv::sim::attach_system_models();
    dolv::sim::attach_board_chips();
    dolv::sim::attach_console(dolv::sim::UsartPort::Usart6, options.console);
    dolv::coproc::attach_coprocessor();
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

} // namespace

int main(int argc, char** argv) {
    Options options;
    bool fresh = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "dolv-sim: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--state") {
            options.state_dir = value("--state");
        } else if (a == "--fresh") {
            fresh = true;
        } else if (a == "--time") {
            std::string t = value("--time");
            if (t == "real") {
                options.mode = dolv::cpu::TimeMode::Real;
            } else if (t == "virtual") {
                options.mode = dolv::cpu::TimeMode::Virtual;
            } else {
                std::fprintf(stderr, "dolv-sim: --time takes real or virtual\n");
                return 2;
            }
        } else if (a == "--console") {
            options.console_text = value("--console");
        } else if (a == "--max-resets") {
            options.max_resets = std::atoi(value("--max-resets").c_str());
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "dolv-sim: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    std::string error;
    if (!dolv::sim::parse_console_option(options.console_text, options.console, error)) {
        std::fprintf(stderr, "dolv-sim: --console: %s\n", error.c_str());
        return 2;
    }
    if (fresh && !remove_tree(options.state_dir)) {
        std::fprintf(stderr, "dolv-sim: cannot clear %s\n", options.state_dir.c_str());
        return 1;
    }

    signal(SIGTERM, forward);
    signal(SIGHUP, forward);
    signal(SIGINT, forward);
    int resets = 0;
    for (;;) {
        std::fflush(stdout);
        child = fork();
        if (child < 0) {
            std::perror("dolv-sim: fork");
            return 1;
        }
        if (child == 0) {
            signal(SIGTERM, SIG_DFL);
            signal(SIGHUP, SIG_DFL);
            signal(SIGINT, SIG_DFL);
            run_firmware(options);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                std::perror("dolv-sim: waitpid");
                return 1;
            }
        }
        if (WIFSIGNALED(status)) {
            int sig = WTERMSIG(status);
            if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
                return 0;
            }
            std::fprintf(stderr, "dolv-sim: the firmware process died of signal %d\n", sig);
            return 128 + sig;
        }
        int code = WEXITSTATUS(status);
        if (code == dolv::cpu::kExitReset) {
            ++resets;
            std::fprintf(stderr, "dolv-sim: chip reset\n");
            if (options.max_resets >= 0 && resets > options.max_resets) {
                return dolv::cpu::kExitReset;
            }
            continue;
        }
        if (code == dolv::cpu::kExitHalted) {
            std::fprintf(stderr, "dolv-sim: the firmware halted\n");
        }
        return code;
    }
}
