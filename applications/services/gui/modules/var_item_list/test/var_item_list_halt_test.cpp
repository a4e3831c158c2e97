// The variable item list's range and step halts with their messages, and its null checks.
#include "var_item_list_i.h"

#include "firmware_test.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

using dolv::test::expect_halts;
using dolv::test::HaltCase;

namespace {
// No GUI service here: the checks come before the item is made.
VarItemList* bare_list() {
    // Each call starts the fixture afresh and puts a new, empty list on the back display's root,
    // so the cases share no list.
    return var_item_list_alloc(widget_test::root(widget_test::start()->back));
}
} // namespace

TEST(VarItemList, RangeAndStepHalts) {
    // The remainders behind the step messages are 6 % 4 = 2 and 60 % 7 = 4. Step 0 gives the same
    // message because check_range tests step <= 0 in the same condition, ahead of the division.
    static const HaltCase cases[] = {
        {"step 4 over 0 to 6",
         [] { var_item_list_add_spinbox(bare_list(), "a", nullptr, 0, 6, 4, nullptr, nullptr); },
         "Step error: range must be evenly divisible"},
        {"min 5 over max 1",
         [] { var_item_list_add_spinbox(bare_list(), "a", nullptr, 5, 1, 1, nullptr, nullptr); },
         "Range error: min > max"},
        {"timebox step",
         [] { var_item_list_add_timebox(bare_list(), "a", 0, 60, 7, nullptr, nullptr); },
         "Step error: range must be evenly divisible"},
        {"step 0", [] { var_item_list_add_spinbox(bare_list(), "a", nullptr, 0, 6, 0, nullptr, nullptr); },
         "Step error: range must be evenly divisible"},
        {"null choices", [] { var_item_list_add_selector(bare_list(), "a", nullptr, nullptr, 1, nullptr, nullptr); },
         "tovu_check failed"},
        {"no choices",
         [] {
             // A valid, non-null array gets past the null check on the choices, so the halt comes
             // from the count of 0.
             const char* const one[] = {"x"};
             var_item_list_add_selector(bare_list(), "a", nullptr, one, 0, nullptr, nullptr);
         },
         "tovu_check failed"},
        {"null item", [] { var_item_set_value(nullptr, 0); }, "tovu_check failed"},
    };
    expect_halts(cases);
}
