// The contract violations of the desktop's and the overlay's interfaces halt with the crash
// report.

#include "desktop.h"
#include "desktop_overlay.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

// Calls the desktop's and the overlay's functions with one bad argument each, a null pointer or a
// transition of 3, and hands the table to expect_halts, which looks for the given text in each
// case. The lambdas capture nothing, which works because both fake pointers are static.
TEST(Desktop, ContractViolationsHalt) {
    // Never dereferenced: the checks come first
    static Desktop* const kDesktop = reinterpret_cast<Desktop*>(8);
    // Not null, so in the two transition cases the value 3 is the only bad argument.
    static DesktopOverlay* const kOverlay = reinterpret_cast<DesktopOverlay*>(8);
    static const dolv::test::HaltCase kCases[] = {
        {"a request without the desktop",
         [] { desktop_replace_current_app(nullptr, "dolv", nullptr); }, "tovu_check failed"},
        {"a request without a name", [] { desktop_replace_current_app(kDesktop, nullptr, nullptr); },
         "tovu_check failed"},
        {"pinning without the desktop", [] { desktop_pin_current_app(nullptr, true); },
         "tovu_check failed"},
        {"the direction without the desktop", [] { desktop_get_switch_direction(nullptr); },
         "tovu_check failed"},
        {"an overlay without the GUI", [] { desktop_overlay_alloc(nullptr); }, "tovu_check failed"},
        {"showing transition 3",
         [] { desktop_overlay_show(kOverlay, DesktopOverlayTransitionType(3)); },
         "tovu_check failed"},
        {"hiding transition 3",
         [] { desktop_overlay_hide(kOverlay, DesktopOverlayTransitionType(3)); },
         "tovu_check failed"},
        {"the overlay's state without the overlay",
         [] { desktop_overlay_show_requested(nullptr); }, "tovu_check failed"},
    };
    // A new case needs only a row in the table, with a name, a call and the expected text.
    dolv::test::expect_halts(kCases);
}
