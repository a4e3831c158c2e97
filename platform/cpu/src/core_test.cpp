/*
 * Runs a test scenario on the emulated core in a forked child and reports its output, exit code or
 * timeout to the parent. The fork gives each scenario its own copy of the core, which can run only
 * once per process and ends by exiting. The child sends stdout and stderr into a pipe; the parent
 * reads until end of file or the deadline, then reaps the child. Scratch folders belong to the
 * parent, since the child skips destructors.
 */
#include "dolv/core_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace dolv::test {

namespace {

// cpu::run takes a plain function pointer, which cannot capture, so the child passes its scenario
// through here. It points into the frame of run_on_core, which stays alive because cpu::run never
// returns.
std::function<void()>* current_scenario = nullptr;

void scenario_reset() {
    (*current_scenario)();
    finish();
}

} // namespace

namespace {
// A scenario's child ends through cpu::exit, which runs no destructors: the folders it makes
// go under a scratch folder that its parent made for the run and removes after the child ends.
std::string child_scratch;

struct TemporaryDirs {
    // A forked child inherits this list; the pid check keeps it from deleting its parent's
    // folders.
    pid_t owner = getpid();
    std::vector<std::string> dirs;
    ~TemporaryDirs() {
        if (getpid() != owner) {
            return;
        }
        for (const std::string& d : dirs) {
            std::error_code ignored; // a folder already gone is fine
            std::filesystem::remove_all(d, ignored);
        }
    }
};
TemporaryDirs& temporary_dirs() {
    static TemporaryDirs t;
    return t;
}

// A new folder from a mkdtemp template; empty when it cannot be made.
std::string make_dir(const std::string& tmpl) {
    // mkdtemp overwrites the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        return {};
    }
    return std::string(buf.data());
}

// The scratch folder of one scenario's run, removed with what the child left in it.
struct Scratch {
    std::string dir = make_dir("/tmp/dolv_core_XXXXXX");
    ~Scratch() {
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
};
}  // namespace

std::string temporary_dir(const std::string& prefix) {
    if (!child_scratch.empty()) {
        return make_dir(child_scratch + "/" + prefix + "_XXXXXX");
    }
    std::string dir = make_dir("/tmp/" + prefix + "_XXXXXX");
    if (!dir.empty()) {
        temporary_dirs().dirs.push_back(dir);
    }
    return dir;
}

void finish() {
    // Failures recorded in the child stay in its memory; the parent learns of them through the
    // exit code and the captured text.
    bool failed = ::testing::Test::HasFailure();
    cpu::exit(failed ? 1 : 0);
}

CoreResult run_on_core(std::function<void()> scenario, const CoreOptions& options) {
    CoreResult result;
    Scratch scratch;
    if (scratch.dir.empty()) {
        result.output = "mkdtemp failed for the scenario's scratch folder";
        return result;
    }
    // Text still buffered at the fork would be copied into the child and show up again in the
    // captured output.
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) {
        result.output = "pipe failed";
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        result.output = "fork failed";
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[1]);
        setvbuf(stdout, nullptr, _IONBF, 0);
        current_scenario = &scenario;
        child_scratch = scratch.dir;
        cpu::Config config;
        config.mode = options.mode;
        config.reset_core_clock_hz = options.reset_core_clock_hz;
        if (options.before_run) {
            options.before_run();
        }
        cpu::run(config, scenario_reset);
    }
    // While the parent held this write end open, read would never report end of file.
    close(fds[1]);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char buf[4096];
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed_ms =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        // With a limit of 2 s and 1500 ms elapsed, poll waits at most 500 ms.
        long left = options.timeout_seconds * 1000L - elapsed_ms;
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        int n = poll(&pfd, 1, int(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            continue;
        }
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got <= 0) {
            break;
        }
        result.output.append(buf, size_t(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // After a timeout or a signal, exit_code keeps its initial value.
    if (!result.timed_out && WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status) && !result.timed_out) {
        result.output += "\n[killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    }
    return result;
}

} // namespace dolv::test
