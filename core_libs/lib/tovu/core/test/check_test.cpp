// The crash report, line by line, from a thread, an interrupt and the reset path.

#include "firmware_test.h"

#include "tovu/core/check.h"

#include <gtest/gtest.h>
#include <stm32u5xx.h>

#include <regex>
#include <string>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;

// C linkage keeps the name unmangled, so this definition takes the place of the startup code's
// weak handler in the vector table.
extern "C" void WWDG_IRQHandler(void) {
    tovu_crash("from a handler");
}

namespace {

// The report from its marker to its end, as the console shows it.
std::string report_of(const std::string& output) {
    // A missing marker gives an empty string, which fails the match below, where substr(npos)
    // would throw.
    size_t at = output.find("\r\n\033[0;31m[CRASH]");
    return at == std::string::npos ? std::string() : output.substr(at);
}

// Origin and message go into the regular expression unescaped, so callers must escape special
// characters themselves, as the cases do with the brackets of the origin.
std::string expected_pattern(const std::string& origin, const std::string& message,
                             bool watermark) {
    std::string p = "\r\n\x1b\\[0;31m\\[CRASH\\]" + origin + message;
    for (int n = 0; n < 12; ++n) {
        p += "\r\n\tr" + std::to_string(n) + " : [0-9a-f]+";
    }
    p += "\r\n\tlr : [0-9a-f]+";
    if (watermark) {
        p += "\r\n\tstack watermark: [0-9]+";
    }
    // The heap total must match exactly, while the free and watermark figures may be any number.
    p += "\r\n\t     heap total: 2275504"
         "\r\n\t      heap free: [0-9]+"
         "\r\n\t heap watermark: [0-9]+"
         "\r\n\n"
         "No additional crash handler defined.\r\n"
         "\r\nSystem halted. Connect debugger for more info\r\n"
         "\x1b\\[0m\r\n";
    return p;
}

} // namespace

TEST(CrashReport, LayoutFromAThreadAnInterruptAndTheResetPath) {
    struct Case {
        const char* name;
        bool kernel;
        void (*body)();
        std::string origin;
        std::string message;
        bool watermark;
    };
    static const Case cases[] = {
        {"check in a thread", true, [] { tovu_check(1 == 2); }, "\\[Test\\] ", "tovu_check failed",
         true},
        {"assertion", true, [] { tovu_assert(false); }, "\\[Test\\] ", "tovu_assert failed", true},
        {"selector 0", true, [] { tovu_crash(NULL); }, "\\[Test\\] ", "Fatal Error", true},
        {"in an interrupt", true,
         [] {
             NVIC_SetPriority(WWDG_IRQn, 10);
             NVIC_EnableIRQ(WWDG_IRQn);
             NVIC_SetPendingIRQ(WWDG_IRQn);
             // The barrier completes the write that pends the interrupt before the body can go on
             // and return.
             __DSB();
         },
         "\\[ISR WWDG\\] ", "from a handler", false},
        {"before the scheduler", false, [] { tovu_crash("early"); }, "\\[main\\] ", "early", true},
    };
    for (const Case& c : cases) {
        // The firmware body captures nothing, so the case reaches it through a static pointer.
        static const Case* current;
        current = &c;
        FirmwareOptions options;
        options.start_kernel = c.kernel;
        CoreResult r = run_firmware([] { current->body(); }, options);
        EXPECT_EQ(r.exit_code, dolv::cpu::kExitHalted) << c.name;
        std::string report = report_of(r.output);
        // regex_match must consume the whole report, so extra output after the halt message fails
        // too.
        EXPECT_TRUE(std::regex_match(
            report, std::regex(expected_pattern(c.origin, c.message, c.watermark))))
            << c.name << ":\n"
            << report;
    }
}

TEST(CrashReport, RegistersOfTheFailingCall) {
    // The report shows the values the crash entry was called with: its first argument is the
    // message pointer.
    CoreResult r = run_firmware([] {
        static const char message[] = "register check";
        std::printf("message at %x\n", unsigned(uintptr_t(message)));
        tovu_crash(message);
    });
    unsigned address = 0;
    size_t at = r.output.find("message at ");
    // The position serves as an offset for sscanf below, so the test has to end here if the line
    // is missing.
    ASSERT_NE(at, std::string::npos) << r.output;
    std::sscanf(r.output.c_str() + at, "message at %x", &address);
    char r0[32];
    // The closing line break matters: without it, a longer register value that merely begins with
    // these digits would match.
    std::snprintf(r0, sizeof r0, "\tr0 : %x\r\n", address);
    EXPECT_NE(r.output.find(r0), std::string::npos) << r.output;
}
