// The log on the emulated core under the kernel: the exact bytes of a line, level filtering, the
// handler list, whole lines from concurrent threads, the raw output from interrupts and masked
// code against a held lock, the behaviour before the scheduler runs, and the contract checks.
#include "firmware_test.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/thread.h"

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;

// An interrupt whose handler writes raw log text.
static int irq_runs = 0;
extern "C" void WWDG_IRQHandler(void) {
    ++irq_runs;
    tovu_log_puts("<irq>");
}

namespace {

// ---- scenario support -----------------------------------------------------------------------

// Raises the interrupt and takes it at once. By default its priority is below the kernel's mask,
// as for any interrupt that calls the runtime.
void raise_irq(uint32_t priority = 10) {
    NVIC_SetPriority(WWDG_IRQn, priority);
    NVIC_EnableIRQ(WWDG_IRQn);
    NVIC_SetPendingIRQ(WWDG_IRQn);
    __DSB();
}

int32_t run_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

// Starts a thread running `body`; the child process ends with the test, so the function object
// is never freed.
TovuThread* spawn(const char* name, TovuThreadPriority priority, std::function<void()> body) {
    TovuThread* thread = tovu_thread_alloc_ex(name, 4096, run_function,
                                              new std::function<void()>(std::move(body)));
    tovu_thread_set_priority(thread, priority);
    tovu_thread_start(thread);
    return thread;
}

void join(TovuThread* thread) {
    EXPECT_TRUE(tovu_thread_join(thread));
    tovu_thread_free(thread);
}

void delay_until_tick(uint32_t tick) {
    uint32_t now = tovu_get_tick();
    ASSERT_LE(now, tick);
    if (tick > now) {
        tovu_delay_tick(tick - now);
    }
    ASSERT_EQ(tovu_get_tick(), tick);
}

// A log handler that appends everything to a text of the scenario.
void append_to(const uint8_t* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

// A log handler that writes to the host's output.
void write_to_host(const uint8_t* data, size_t size, void*) {
    (void)!write(1, data, size);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
        lines.push_back(text.substr(begin, end - begin));
    }
    EXPECT_EQ(begin, text.size()) << "text after the last line end";
    return lines;
}

// ---- line format ----------------------------------------------------------------------------

struct LineCase {
    uint32_t tick;
    void (*log)();
    const char* expected;
};

const LineCase kLineCases[] = {
    {1234, [] { tovu_log_print_format(TovuLogLevelInfo, "Glimmet", "Startup complete"); },
     "1234 \033[0;32m[I][Glimmet] \033[0mStartup complete\r\n"},
    {1300, [] { TOVU_LOG_E("SvcStartup", "Service %s failed: %d", "gui", -5); },
     "1300 \033[0;31m[E][SvcStartup] \033[0mService gui failed: -5\r\n"},
    {1301, [] { TOVU_LOG_W("TovuThread", "plain"); },
     "1301 \033[0;33m[W][TovuThread] \033[0mplain\r\n"},
    {1302, [] { TOVU_LOG_I("Power", "%u%% charged", 100u); },
     "1302 \033[0;32m[I][Power] \033[0m100% charged\r\n"},
    {1303, [] { TOVU_LOG_D("Storage", "mounted %s", "/ext"); },
     "1303 \033[0;34m[D][Storage] \033[0mmounted /ext\r\n"},
    {1304, [] { TOVU_LOG_T("Gui", "frame %d", 7); }, "1304 \033[0;35m[T][Gui] \033[0mframe 7\r\n"},
    {1305, [] { tovu_log_print_format(TovuLogLevelDefault, "Cli", "default line"); },
     "1305 \033[0m[ ][Cli] \033[0mdefault line\r\n"},
    {1306, [] { tovu_log_print_format(TovuLogLevelNone, "Cli", "none line"); },
     "1306 \033[0m[ ][Cli] \033[0mnone line\r\n"},
    {1307, [] { TOVU_LOG_I("Empty", "%s", ""); }, "1307 \033[0;32m[I][Empty] \033[0m\r\n"},
    {4000000000u, [] { TOVU_LOG_I("Late", "x"); }, "4000000000 \033[0;32m[I][Late] \033[0mx\r\n"},
};

} // namespace

// Each line's bytes exactly, at a known tick.
TEST(Log, LineBytes) {
    CoreResult r = run_firmware([] {
        std::string out;
        EXPECT_TRUE(tovu_log_add_handler({append_to, &out}));
        tovu_log_set_level(TovuLogLevelTrace);
        for (const LineCase& c : kLineCases) {
            SCOPED_TRACE(c.expected);
            if (c.tick > 100000) {
                vTaskStepTick(c.tick - tovu_get_tick()); // rather than waiting that long
            }
            delay_until_tick(c.tick);
            out.clear();
            c.log();
            EXPECT_EQ(out, c.expected);
        }
        // A message longer than the line's first block arrives whole.
        std::string long_text(1000, 'm');
        out.clear();
        TOVU_LOG_I("Long", "%s", long_text.c_str());
        EXPECT_NE(out.find("[I][Long] \033[0m" + long_text + "\r\n"), std::string::npos);
    });
    EXPECT_CORE_PASSED(r);
}

// At each level exactly the lines at or below it print; Default and None always do.
TEST(Log, Filtering) {
    struct Row {
        TovuLogLevel level;
        TovuLogLevel reads_back;
        const char* printed; // message levels that produced a line
    };
    static const Row rows[] = {
        {TovuLogLevelDefault, TovuLogLevelInfo, "01234"},
        {TovuLogLevelNone, TovuLogLevelNone, "01"},
        {TovuLogLevelError, TovuLogLevelError, "012"},
        {TovuLogLevelWarn, TovuLogLevelWarn, "0123"},
        {TovuLogLevelInfo, TovuLogLevelInfo, "01234"},
        {TovuLogLevelDebug, TovuLogLevelDebug, "012345"},
        {TovuLogLevelTrace, TovuLogLevelTrace, "0123456"},
    };
    CoreResult r = run_firmware([] {
        EXPECT_EQ(tovu_log_get_level(), TovuLogLevelInfo); // the level at start
        std::string out;
        tovu_log_add_handler({append_to, &out});
        for (const Row& row : rows) {
            SCOPED_TRACE(row.printed);
            tovu_log_set_level(row.level);
            EXPECT_EQ(tovu_log_get_level(), row.reads_back);
            out.clear();
            for (int level = 0; level <= 6; ++level) {
                tovu_log_print_format(TovuLogLevel(level), "F", "%d", level);
            }
            std::string printed;
            for (const std::string& line : split_lines(out)) {
                printed += line.back();
            }
            EXPECT_EQ(printed, row.printed);
        }
    });
    EXPECT_CORE_PASSED(r);
}

// Handlers are kept once, newest first, and removed by (callback, context).
TEST(Log, Handlers) {
    CoreResult r = run_firmware([] {
        std::string order;
        auto mark_a = [](const uint8_t*, size_t, void* c) { *static_cast<std::string*>(c) += 'a'; };
        auto mark_b = [](const uint8_t*, size_t, void* c) { *static_cast<std::string*>(c) += 'b'; };
        TovuLogHandler a{mark_a, &order};
        TovuLogHandler b{mark_b, &order};
        std::string out, other;
        TovuLogHandler full{append_to, &out};
        TovuLogHandler full_other_context{append_to, &other};

        size_t heap_before = memmgr_get_free_heap();
        EXPECT_TRUE(tovu_log_add_handler(a));
        EXPECT_TRUE(tovu_log_add_handler(b));
        EXPECT_FALSE(tovu_log_add_handler(a));
        tovu_log_puts("x");
        EXPECT_EQ(order, "ba"); // newest first, each once

        EXPECT_TRUE(tovu_log_add_handler(full));
        EXPECT_TRUE(tovu_log_add_handler(full_other_context)); // same callback, other context
        tovu_log_puts("y");
        EXPECT_EQ(out, "y");
        EXPECT_EQ(other, "y");

        EXPECT_TRUE(tovu_log_remove_handler(full_other_context));
        EXPECT_FALSE(tovu_log_remove_handler(full_other_context));
        EXPECT_FALSE(tovu_log_remove_handler({mark_a, &out})); // never added
        tovu_log_puts("z");
        EXPECT_EQ(out, "yz");
        EXPECT_EQ(other, "y");

        EXPECT_TRUE(tovu_log_remove_handler(a));
        EXPECT_TRUE(tovu_log_remove_handler(b));
        EXPECT_TRUE(tovu_log_remove_handler(full));
        order.clear();
        tovu_log_puts("w");
        EXPECT_EQ(order, "");
        EXPECT_EQ(out, "yz");
        EXPECT_EQ(memmgr_get_free_heap(), heap_before); // the list's entries were freed
    });
    EXPECT_CORE_PASSED(r);
}

// Two threads log at once; the handler yields after every piece it gets, so the other thread
// runs (and tries to log) in the middle of each line, yet every line arrives whole. The threads
// also yield between lines, so that they take turns at the lock.
TEST(Log, ConcurrentLinesDoNotInterleave) {
    static std::string out;
    static constexpr int kLines = 40;
    CoreResult r = run_firmware([] {
        auto yielding = [](const uint8_t* data, size_t size, void*) {
            out.append(reinterpret_cast<const char*>(data), size);
            tovu_thread_yield();
        };
        tovu_log_add_handler({yielding, nullptr});
        TovuThread* threads[2];
        const char* names[2] = {"A", "B"};
        for (int t = 0; t < 2; ++t) {
            const char* name = names[t];
            threads[t] = spawn(name, TovuThreadPriorityNormal, [name] {
                for (int i = 0; i < kLines; ++i) {
                    TOVU_LOG_I(name, "line %d of thread %s", i, name);
                    tovu_thread_yield();
                }
            });
        }
        join(threads[0]);
        join(threads[1]);
        tovu_log_remove_handler({yielding, nullptr});

        std::regex pattern(
            "\\d+ \033\\[0;32m\\[I\\]\\[(A|B)\\] \033\\[0mline (\\d+) of thread (A|B)");
        int next[2] = {0, 0};
        int switches = 0;
        std::string previous;
        for (const std::string& line : split_lines(out)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, pattern)) << "torn line: " << line;
            EXPECT_EQ(m[1], m[3]);
            int thread = m[1] == "A" ? 0 : 1;
            EXPECT_EQ(std::stoi(m[2]), next[thread]++);
            switches += !previous.empty() && previous != m[1];
            previous = m[1];
        }
        EXPECT_EQ(next[0], kLines);
        EXPECT_EQ(next[1], kLines);
        EXPECT_GT(switches, kLines / 2); // the threads really took turns
    });
    EXPECT_CORE_PASSED(r);
}

// An interrupt's raw write is dropped while a thread holds the log lock in the middle of a line,
// and delivered once the lock is free.
TEST(Log, InterruptWriteDroppedWhileLockHeld) {
    static std::string out;
    CoreResult r = run_firmware([] {
        auto raising = [](const uint8_t* data, size_t size, void*) {
            out.append(reinterpret_cast<const char*>(data), size);
            if (out.size() == size) {
                raise_irq(); // on the head of the line, with the lock held
            }
        };
        tovu_log_add_handler({raising, nullptr});
        delay_until_tick(10);
        TOVU_LOG_I("Tag", "message");
        EXPECT_EQ(irq_runs, 1);
        EXPECT_EQ(out, "10 \033[0;32m[I][Tag] \033[0mmessage\r\n");
        raise_irq();
        EXPECT_EQ(irq_runs, 2);
        EXPECT_EQ(out, "10 \033[0;32m[I][Tag] \033[0mmessage\r\n<irq>");
    });
    EXPECT_CORE_PASSED(r);
}

// Code with interrupts masked writes raw text while the lock is free; while another thread holds
// it the text is dropped instead of waiting. An unmasked thread waits for the lock.
TEST(Log, MaskedWriteNeverWaits) {
    static std::string out;
    static bool holder_in_handler = false;
    static TovuThreadId holder_id = nullptr;
    CoreResult r = run_firmware([] {
        auto slow = [](const uint8_t* data, size_t size, void*) {
            out.append(reinterpret_cast<const char*>(data), size);
            if (!holder_in_handler && holder_id && tovu_thread_get_current_id() == holder_id) {
                holder_in_handler = true;
                tovu_delay_tick(5); // keeps the lock while the test thread runs
            }
        };
        tovu_log_add_handler({slow, nullptr});
        TOVU_CRITICAL_ENTER();
        tovu_log_puts("free;");
        TOVU_CRITICAL_EXIT();
        EXPECT_EQ(out, "free;");

        uint32_t tick = tovu_get_tick();
        TovuThread* holder = spawn("holder", TovuThreadPriorityHigh, [] {
            holder_id = tovu_thread_get_current_id();
            TOVU_LOG_I("H", "held");
        });
        ASSERT_TRUE(holder_in_handler);
        {
            TOVU_CRITICAL_ENTER();
            tovu_log_puts("dropped;");
            TOVU_CRITICAL_EXIT();
        }
        tovu_log_puts("waited;"); // blocks until the holder's line is complete
        EXPECT_EQ(out, "free;" + std::to_string(tick) + " \033[0;32m[I][H] \033[0mheld\r\nwaited;");
        join(holder);
    });
    EXPECT_CORE_PASSED(r);
}

// Before the scheduler runs, lines print without waiting. The kernel keeps its interrupts masked
// until the scheduler starts, but one above that mask (as a fault handler's crash report) that
// writes during a line is dropped as well: the lock has no owner task yet, but it is held.
TEST(Log, BeforeTheScheduler) {
    static std::string out;
    FirmwareOptions options;
    options.start_kernel = false;
    CoreResult r = run_firmware(
        [] {
            auto raising = [](const uint8_t* data, size_t size, void*) {
                out.append(reinterpret_cast<const char*>(data), size);
                if (out.size() == size) {
                    raise_irq(2);
                }
            };
            EXPECT_TRUE(tovu_log_add_handler({raising, nullptr}));
            EXPECT_FALSE(tovu_kernel_is_running());
            TOVU_LOG_I("Boot", "hello %d", 1);
            EXPECT_EQ(irq_runs, 1);
            EXPECT_EQ(out, "0 \033[0;32m[I][Boot] \033[0mhello 1\r\n");
            raise_irq(2);
            EXPECT_EQ(irq_runs, 2);
            EXPECT_EQ(out, "0 \033[0;32m[I][Boot] \033[0mhello 1\r\n<irq>");
        },
        options);
    EXPECT_CORE_PASSED(r);
}

// The raw helpers and the level names.
TEST(Log, RawOutputAndLevelNames) {
    FirmwareOptions options;
    options.start_kernel = false;
    CoreResult r = run_firmware(
        [] {
            std::string out;
            tovu_log_add_handler({append_to, &out});

            struct Number {
                void (*put)(uint32_t);
                uint32_t value;
                const char* text;
            };
            const Number numbers[] = {
                {tovu_log_putu32, 0, "0"},
                {tovu_log_putu32, 10, "10"},
                {tovu_log_putu32, 4294967295u, "4294967295"},
                {tovu_log_puthex32, 255, "ff"},
                {tovu_log_puthex32, 0, "0"},
                {tovu_log_puthex32, 0x80000000u, "80000000"},
                {tovu_log_puthex32, 0xdeadbeefu, "deadbeef"},
            };
            for (const Number& n : numbers) {
                out.clear();
                n.put(n.value);
                EXPECT_EQ(out, n.text);
            }
            out.clear();
            tovu_log_puts("");
            tovu_log_tx(reinterpret_cast<const uint8_t*>("a\0b"), 3);
            EXPECT_EQ(out, std::string("a\0b", 3));

            const char* names[] = {"default", "none", "error", "warn", "info", "debug", "trace"};
            for (int level = 0; level <= 6; ++level) {
                const char* name = nullptr;
                EXPECT_TRUE(tovu_log_level_to_string(TovuLogLevel(level), &name));
                EXPECT_STREQ(name, names[level]);
                TovuLogLevel parsed = TovuLogLevelNone;
                EXPECT_TRUE(tovu_log_level_from_string(names[level], &parsed));
                EXPECT_EQ(parsed, level);
            }
            const char* name = "unchanged";
            EXPECT_FALSE(tovu_log_level_to_string(TovuLogLevel(7), &name));
            EXPECT_STREQ(name, "unchanged");
            TovuLogLevel parsed = TovuLogLevelTrace;
            for (const char* wrong : {"Info", "INFO", "info ", "", "inf"}) {
                EXPECT_FALSE(tovu_log_level_from_string(wrong, &parsed)) << wrong;
            }
            EXPECT_EQ(parsed, TovuLogLevelTrace);
        },
        options);
    EXPECT_CORE_PASSED(r);
}

// Contract violations halt with the crash report.
TEST(Log, ContractViolationsHalt) {
    static const std::pair<const char*, void (*)()> violations[] = {
        {"null handler callback", [] { tovu_log_add_handler({nullptr, nullptr}); }},
        {"null string", [] { tovu_log_puts(nullptr); }},
        {"level above trace", [] { tovu_log_set_level(TovuLogLevel(7)); }},
    };
    for (const auto& violation : violations) {
        SCOPED_TRACE(violation.first);
        static void (*call)();
        call = violation.second;
        CoreResult r = run_firmware([] {
            call();
            ADD_FAILURE() << "the call returned";
        });
        EXPECT_CRASH(r, "tovu_check failed");
    }
}

// A crash while a thread holds the log lock halts without a report: the raw output cannot write
// under the lock.
TEST(Log, CrashUnderTheLockHaltsSilently) {
    CoreResult r = run_firmware([] {
        auto crashing = [](const uint8_t* data, size_t size, void*) {
            write_to_host(data, size, nullptr);
            tovu_crash("inside a log handler");
        };
        tovu_log_add_handler({crashing, nullptr});
        TOVU_LOG_E("Tag", "message");
    });
    EXPECT_EQ(r.exit_code, dolv::cpu::kExitHalted) << r.output;
    EXPECT_NE(r.output.find("[E][Tag]"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("CRASH"), std::string::npos) << r.output;
}
