// The loader with an application to start automatically: it starts it after the start hooks and
// before it answers any request.

#include "loader_test_util.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

using dolv::test::CoreResult;
using dolv::test::run_firmware;
using namespace loader_test;

TEST(LoaderAutorun, StartsTheApplicationBeforeServing) {
    CoreResult r = run_firmware([] {
        Loader* loader = start_loader();
        EXPECT_TRUE(loader_is_locked(loader)); // the first answer finds the application started
        ASSERT_TRUE(wait_flag(kAppRuns));
        EXPECT_EQ(loader_test_app_report.appid, "probe");
        EXPECT_FALSE(loader_test_app_report.had_context);
        size_t returned = log_index("[I][Loader] All start hooks returned");
        size_t autorun = log_index("[I][Loader] Starting autorun app: Probe");
        size_t starting = log_index("[I][Loader] Starting Probe");
        EXPECT_LT(returned, autorun);
        EXPECT_LT(autorun, starting);
        EXPECT_NE(starting, SIZE_MAX);
        stop_and_wait(loader);
        EXPECT_FALSE(loader_is_locked(loader));
    });
    EXPECT_CORE_PASSED(r);
}
