// The status objects that need no service: the firmware's own ("system") after a stretch of
// virtual time, and the uptime text over its day, hour and minute boundaries.
#include "firmware_test.h"

#include "http_api_status.h"
#include "version.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text_of(void (*fill)(TovuString*, uint32_t), uint32_t value) {
    TovuString* s = tovu_string_alloc();
    fill(s, value);
    std::string out = tovu_string_get_cstr(s);
    tovu_string_free(s);
    return out;
}

TEST(HttpApiStatus, UptimeText) {
    struct Case {
        uint32_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "00d 00h 00m 00s"},        {59, "00d 00h 00m 59s"},
        {3599, "00d 00h 59m 59s"},     {86399, "00d 23h 59m 59s"},
        {86400, "01d 00h 00m 00s"},    {93784, "01d 02h 03m 04s"},
        {100U * 86400U, "100d 00h 00m 00s"},
    };
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    auto r = dolv::test::run_firmware(
        [&] {
            for (const Case& c : cases) {
                EXPECT_EQ(text_of(status_format_uptime, c.seconds), c.text) << c.seconds;
            }
        },
        options);
    EXPECT_CORE_PASSED(r);
}

// Two minutes and three seconds of the kernel's ticks (virtual time) read as such, beside the
// version record's texts in the object's order. The system tick never stops, so the core takes
// every one of those ticks: a longer stretch costs host time in proportion (a day's 94 million
// took minutes under the sanitizers on a loaded host) and shows nothing more, as the uptime text
// over its day, hour and minute boundaries is the table above.
TEST(HttpApiStatus, SystemObjectAfterSomeMinutes) {
    dolv::test::FirmwareOptions options;
    auto r = dolv::test::run_firmware([] {
        const uint32_t target_ms = (2U * 60U + 3U) * 1000U;
        tovu_delay_ms(target_ms - tovu_get_tick() + 200U);
        TovuString* s = tovu_string_alloc();
        ASSERT_TRUE(status_get_system(s));
        const Version* v = version_get();
        std::string want = std::string("{\"version\":\"") + version_get_version(v) +
                           "\",\"branch\":\"" + version_get_gitbranch(v) +
                           "\",\"build_date\":\"" + version_get_builddate(v) +
                           "\",\"commit_hash\":\"" + version_get_githash(v) +
                           (version_get_dirty_flag(v) ? "-dirty" : "") +
                           "\",\"uptime\":\"00d 00h 02m 03s\"}";
        EXPECT_EQ(tovu_string_get_cstr(s), want);
        tovu_string_free(s);
    }, options);
    EXPECT_CORE_PASSED(r);
}

} // namespace
