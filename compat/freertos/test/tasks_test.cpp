#include "support.h"

#include <gtest/gtest.h>

using namespace ktest;
using dolv::test::finish;

TEST(Scheduling, HigherPriorityPreemptsAtOnce) {
    auto r = run_kernel([] {
        spawn("low", 3, [] {
            note("low");
            spawn("high", 5, [] { note("high"); });
            note("low again");
            EXPECT_EQ(joined(), "low high low again");
            finish();
        });
    });
    EXPECT_CORE_PASSED(r);
}
