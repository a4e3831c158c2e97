// The desktop in the whole firmware, booted through main with the loader, the input service, the
// GUI and stand-ins of the applications: the mode switch moved through the bench, the overlay and
// the applications read on the front matrix, requests made as other services make them.

#include "desktop_board.h"
#include "desktop_test_apps.h"

#include "anim_image_i.h"
#include "desktop_overlay_i.h"

#include "tovu/core/kernel.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace desktop_board;
using namespace desktop_test;
using dolv::test::CoreResult;

namespace {

const char* const kPositions[] = {"dolv", "status", "off", "apps", "settings"};

std::vector<std::string> appids(const std::vector<AppEvent>& events) {
    std::vector<std::string> out;
    for (const AppEvent& e : events) out.push_back(e.appid);
    return out;
}

std::vector<uint32_t> signals(const std::vector<AppEvent>& events) {
    std::vector<uint32_t> out;
    for (const AppEvent& e : events) out.push_back(e.signal);
    return out;
}

// The matrix every 10 ms until it shows `colour` everywhere (at most 3 s): every picture on the
// way, the last one that colour.
std::vector<std::vector<std::string>> pictures_until(char colour) {
    std::vector<std::vector<std::string>> seen;
    for (int i = 0; i < 300; i++) {
        seen.push_back(matrix());
        if (matrix_colour() == colour) break;
        tovu_delay_ms(10);
    }
    return seen;
}

bool shows(const std::vector<std::string>& picture, char c) {
    for (const std::string& row : picture) {
        if (row.find(c) != std::string::npos) return true;
    }
    return false;
}

std::vector<int> rows_with(const std::vector<std::string>& picture, char c) {
    std::vector<int> out;
    for (size_t y = 0; y < picture.size(); y++) {
        if (picture[y].find(c) != std::string::npos) out.push_back(int(y));
    }
    return out;
}

void publish(TovuPubSub* hub, InputKey key, InputType type) {
    InputEvent event{key, type, 0, 999};
    tovu_pubsub_publish(hub, &event);
}

} // namespace

// Start-up: the position's application, with the card's two animations loaded (16 and 30
// frames). Events that are not a Press of a switch key, a Press for the position the switch is
// at, and moves while the application is pinned change nothing; unpinning reads the position
// again, so that when the application ends by itself the new position's default follows, after
// the overlay and 300 ms; a move made while that read waits still counts.
TEST(Desktop, StartUpAndWhatDoesNotMoveTheSwitch) {
    CoreResult r = boot([](Desktop* desktop) {
        ASSERT_EQ(appids(events_of(AppEvent::Start)), std::vector<std::string>{"dolv"});
        EXPECT_EQ(events_of(AppEvent::Start)[0].args, "");
        EXPECT_TRUE(wait_for_colour('R'));
        EXPECT_EQ(log_lines_with("[Desktop] Starting application").size(), 1u);
        EXPECT_EQ(log_lines_with("[D][Desktop] Starting application 'dolv' with no args").size(), 1u);
        EXPECT_EQ(log_lines_with("[D][Desktop] Switch interaction finished").size(), 1u);

        DesktopOverlay* overlay = desktop->overlay;
        ASSERT_TRUE(overlay->switch_anim_loaded);
        ASSERT_TRUE(overlay->mask_anim_loaded);
        EXPECT_EQ(overlay->switch_anim_image->frame_count, 16u);
        EXPECT_EQ(overlay->mask_anim_image->frame_count, 30u);
        EXPECT_FALSE(desktop_overlay_show_requested(overlay));

        // Short, Release, Long and Repeat of switch keys, a Press of another key and a Press for
        // the position the switch is at: nothing happens
        TovuPubSub* hub = static_cast<TovuPubSub*>(tovu_record_open(RECORD_INPUT_EVENTS));
        for (InputType type : {InputTypeShort, InputTypeRelease, InputTypeLong, InputTypeRepeat}) {
            publish(hub, InputKeyApps, type);
            publish(hub, InputKeyStatus, type);
        }
        publish(hub, InputKeyOk, InputTypePress);
        publish(hub, InputKeyDolv, InputTypePress);
        tovu_delay_ms(1000);
        EXPECT_TRUE(events_of(AppEvent::Signal).empty());
        EXPECT_EQ(events_of(AppEvent::Start).size(), 1u);
        EXPECT_TRUE(log_lines_with("Switch interaction started").empty());
        EXPECT_EQ(desktop->switch_pos, InputSwitchPositionDolv);
        EXPECT_EQ(matrix_colour(), 'R');

        // Pinned: moves are the application's keys only, even the position stays
        desktop_pin_current_app(desktop, true);
        move("status");
        tovu_delay_ms(100);
        move("apps");
        tovu_delay_ms(1000);
        EXPECT_TRUE(events_of(AppEvent::Signal).empty());
        EXPECT_EQ(events_of(AppEvent::Start).size(), 1u);
        EXPECT_EQ(desktop->switch_pos, InputSwitchPositionDolv);
        EXPECT_EQ(desktop_get_switch_direction(desktop), DesktopSwitchDirectionUp);
        EXPECT_EQ(matrix_colour(), 'R');

        // Unpinned: the position is read again (the input service answers after 700 ms); the
        // running application is left alone
        desktop_pin_current_app(desktop, false);
        tovu_delay_ms(1000);
        EXPECT_EQ(desktop->switch_pos, InputSwitchPositionApps);
        EXPECT_EQ(desktop_get_switch_direction(desktop), DesktopSwitchDirectionDown);
        EXPECT_TRUE(events_of(AppEvent::Signal).empty());
        EXPECT_EQ(matrix_colour(), 'R');

        // The application ends by itself: the overlay, 300 ms, then the position's default
        EXPECT_EQ(bench("button back click"), "ok");
        std::vector<std::vector<std::string>> seen = pictures_until('Y');
        ASSERT_TRUE(wait_for_colour('Y'));
        std::vector<AppEvent> exits = events_of(AppEvent::Exit, "dolv");
        std::vector<AppEvent> starts = events_of(AppEvent::Start, "apps_menu");
        ASSERT_EQ(exits.size(), 1u);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_GE(starts[0].tick - exits[0].tick, 300u);
        EXPECT_LT(starts[0].tick - exits[0].tick, 400u);
        // the overlay came between: neither application, but the switch effect (white)
        bool covered = false, effect = false;
        for (const auto& picture : seen) {
            covered = covered || (!shows(picture, 'R') && !shows(picture, 'Y'));
            effect = effect || shows(picture, 'W');
        }
        EXPECT_TRUE(covered);
        EXPECT_TRUE(effect);
        EXPECT_EQ(log_lines_with("Switch interaction started").size(), 1u);
        EXPECT_EQ(events_of(AppEvent::Start).size(), 2u);

        // A move right after unpinning, while the position is being read, is still a move
        desktop_pin_current_app(desktop, true);
        move("settings");
        tovu_delay_ms(100);
        desktop_pin_current_app(desktop, false);
        tovu_delay_ms(50);
        move("status");
        ASSERT_TRUE(wait_for_colour('G'));
        EXPECT_EQ(appids(events_of(AppEvent::Start)),
                  (std::vector<std::string>{"dolv", "apps_menu", "custom"}));
        EXPECT_EQ(desktop_get_switch_direction(desktop), DesktopSwitchDirectionUp);
    });
    EXPECT_CORE_PASSED(r);
}

// Three moves within 300 ms start only the last position's application, with one overlay in the
// first move's direction: the switch effect's bar climbs from the bottom (Up), and the mask of
// the last move's direction (Down) reveals the application from the top. Arriving at Off
// reveals it at once, without the mask.
TEST(Desktop, MovesAndTheOverlay) {
    CoreResult r = boot([](Desktop* desktop) {
        ASSERT_TRUE(wait_for_colour('R'));
        move("settings");
        ASSERT_TRUE(wait_for_colour('C'));
        ASSERT_EQ(appids(events_of(AppEvent::Start)),
                  (std::vector<std::string>{"dolv", "settings"}));
        EXPECT_EQ(signals(events_of(AppEvent::Signal, "dolv")), (std::vector<uint32_t>{1, 0}));
        tovu_delay_ms(1000); // the mask has played

        size_t from = app_events.size();
        size_t logged = log_lines_with("Switch interaction started").size();
        uint32_t first = tovu_get_tick();
        move("dolv");
        move("status");
        move("apps");
        EXPECT_LT(tovu_get_tick() - first, 100u);
        std::vector<std::vector<std::string>> seen = pictures_until('Y');
        ASSERT_EQ(matrix_colour(), 'Y');
        EXPECT_EQ(appids(events_of(AppEvent::Start, "", from)), std::vector<std::string>{"apps_menu"});
        EXPECT_EQ(signals(events_of(AppEvent::Signal, "settings", from)),
                  (std::vector<uint32_t>{1, 0}));
        EXPECT_EQ(log_lines_with("Switch interaction started").size(), logged + 1);
        EXPECT_EQ(desktop_get_switch_direction(desktop), DesktopSwitchDirectionDown);

        // The switch effect, frame by frame: Up, so its bar starts at the bottom and climbs
        std::vector<int> tops;
        for (const auto& picture : seen) {
            std::vector<int> lit = rows_with(picture, 'W');
            if (lit.empty() || shows(picture, 'Y')) continue;
            if (tops.empty()) {
                EXPECT_EQ(lit.back(), 15) << ::testing::PrintToString(picture);
                EXPECT_GT(lit.front(), 8) << ::testing::PrintToString(picture);
            }
            if (tops.empty() || tops.back() != lit.front()) tops.push_back(lit.front());
        }
        ASSERT_GE(tops.size(), 3u);
        EXPECT_TRUE(std::is_sorted(tops.rbegin(), tops.rend())) << ::testing::PrintToString(tops);
        // The reveal: the Down mask opens from the top edge, so the application first shows in
        // the top rows only
        auto first_y = std::find_if(seen.begin(), seen.end(),
                                    [](const auto& picture) { return shows(picture, 'Y'); });
        ASSERT_NE(first_y, seen.end());
        std::vector<int> y_rows = rows_with(*first_y, 'Y');
        EXPECT_LT(y_rows.size(), 16u);
        EXPECT_EQ(y_rows.front(), 0);
        tovu_delay_ms(1000);

        // Off: the application shows on every row at once
        from = app_events.size();
        move("off");
        seen = pictures_until('B');
        ASSERT_EQ(matrix_colour(), 'B');
        EXPECT_EQ(appids(events_of(AppEvent::Start, "", from)), std::vector<std::string>{"soft_off"});
        auto first_b = std::find_if(seen.begin(), seen.end(),
                                    [](const auto& picture) { return shows(picture, 'B'); });
        ASSERT_NE(first_b, seen.end());
        EXPECT_EQ(rows_with(*first_b, 'B').size(), 16u);
        EXPECT_FALSE(desktop_overlay_show_requested(desktop->overlay));
    });
    EXPECT_CORE_PASSED(r);
}

// A start right after a move hides the overlay during its fade: the fade ends there, so the
// switch effect does not follow over the new application. The move's own request, 300 ms later,
// then brings the position's default with an overlay of its own.
TEST(Desktop, AHideDuringTheFadeEndsIt) {
    CoreResult r = boot([](Desktop* desktop) {
        ASSERT_TRUE(wait_for_colour('R'));
        size_t logged = log_lines_with("Switch interaction started").size();
        move("status");
        for (int i = 0; i < 1000 && log_lines_with("Switch interaction started").size() == logged;
             i++) {
            tovu_delay_ms(1);
        }
        uint32_t shown = tovu_get_tick();
        EXPECT_TRUE(desktop_replace_current_app(desktop, "apps_menu", nullptr));
        ASSERT_TRUE(wait_for_starts("apps_menu", 1, 1000));
        ASSERT_LT(events_of(AppEvent::Start, "apps_menu")[0].tick - shown, DESKTOP_OVERLAY_FADE_MS)
            << "the start came too late";
        EXPECT_FALSE(desktop_overlay_show_requested(desktop->overlay));

        // Until the move's request comes, the application shows (through the mask) without the
        // switch effect
        bool revealed = false;
        while (tovu_get_tick() - shown < DESKTOP_SWITCH_DELAY_MS - 20) {
            std::vector<std::string> picture = matrix();
            EXPECT_FALSE(shows(picture, 'W')) << ::testing::PrintToString(picture);
            revealed = revealed || shows(picture, 'Y');
            tovu_delay_ms(10);
        }
        EXPECT_TRUE(revealed);
        ASSERT_TRUE(wait_for_colour('G'));
        EXPECT_EQ(appids(events_of(AppEvent::Start)),
                  (std::vector<std::string>{"dolv", "apps_menu", "custom"}));
        EXPECT_EQ(log_lines_with("Switch interaction started").size(), logged + 2);
    });
    EXPECT_CORE_PASSED(r);
}

// Requests: an unknown name ends on the message screen with the loader's text, once; a fourth
// request while three wait is refused, and of the three only the newest is started (and stays);
// a move while the application still starts (no signal callback for 2 s) waits for it instead
// of halting.
TEST(Desktop, Requests) {
    CoreResult r = boot([](Desktop* desktop) {
        ASSERT_TRUE(wait_for_colour('R'));

        EXPECT_TRUE(desktop_replace_current_app(desktop, "nonesuch", nullptr));
        ASSERT_TRUE(wait_for_colour('M'));
        tovu_delay_ms(1000);
        std::vector<AppEvent> messages = events_of(AppEvent::Start, "message");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].args, "Application \"nonesuch\" not found");
        EXPECT_EQ(log_lines_with("[D][Desktop] Error starting app: Application \"nonesuch\" not found")
                      .size(),
                  1u);
        EXPECT_EQ(log_lines_with("[D][Desktop] Starting application 'message' with args "
                                 "'Application \"nonesuch\" not found'")
                      .size(),
                  1u);
        EXPECT_EQ(appids(events_of(AppEvent::Start)), (std::vector<std::string>{"dolv", "message"}));

        // The desktop's thread held up behind the GUI lock with a request in hand: three more
        // wait, a fourth is refused
        Gui* gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
        size_t from = app_events.size();
        gui_lock(gui);
        EXPECT_TRUE(desktop_replace_current_app(desktop, "custom", nullptr));
        tovu_delay_ms(50);
        EXPECT_TRUE(desktop_replace_current_app(desktop, "settings", nullptr));
        EXPECT_TRUE(desktop_replace_current_app(desktop, "apps_menu", ""));
        EXPECT_TRUE(desktop_replace_current_app(desktop, "soft_off", nullptr));
        EXPECT_FALSE(desktop_replace_current_app(desktop, "dolv", nullptr));
        gui_unlock(gui);
        ASSERT_TRUE(wait_for_colour('B'));
        tovu_delay_ms(1500); // no timer left to replace it
        EXPECT_EQ(matrix_colour(), 'B');
        EXPECT_EQ(appids(events_of(AppEvent::Start, "", from)), std::vector<std::string>{"soft_off"});
        EXPECT_TRUE(events_of(AppEvent::Exit, "soft_off", from).empty());

        // A slow start: the move asks for the stop while the application takes no signal yet
        EXPECT_TRUE(desktop_replace_current_app(desktop, "sleepy", nullptr));
        ASSERT_TRUE(wait_for_starts("sleepy", 1));
        uint32_t started = events_of(AppEvent::Start, "sleepy")[0].tick;
        move("status");
        ASSERT_TRUE(wait_for_colour('G', 4000));
        std::vector<AppEvent> customs = events_of(AppEvent::Start, "custom");
        ASSERT_EQ(customs.size(), 1u);
        EXPECT_GE(customs[0].tick - started, 2000u);
        EXPECT_EQ(signals(events_of(AppEvent::Signal, "sleepy")), std::vector<uint32_t>{0});
        EXPECT_EQ(log_lines_with("[W][Desktop] The application does not take the exit signal yet")
                      .size(),
                  1u);
    });
    EXPECT_CORE_PASSED(r);
}

// An application that never takes the exit signal halts the system, but only after 5 s of
// asking.
TEST(Desktop, AnApplicationThatNeverExitsHalts) {
    CoreResult r = boot([](Desktop* desktop) {
        ASSERT_TRUE(wait_for_colour('R'));
        EXPECT_TRUE(desktop_replace_current_app(desktop, "stubborn", nullptr));
        ASSERT_TRUE(wait_for_starts("stubborn", 1));
        tovu_delay_ms(500);
        move("status");
        tovu_delay_ms(300 + 4800);
        std::printf("still running after 4.8 s of asking\n");
        std::fflush(stdout);
        tovu_delay_ms(1000);
        ADD_FAILURE() << "did not halt";
    });
    EXPECT_EQ(r.exit_code, dolv::cpu::kExitHalted) << r.output;
    EXPECT_TRUE(has_crash(r.output, "Update app to support signals")) << r.output;
    EXPECT_NE(r.output.find("still running after 4.8 s of asking"), std::string::npos) << r.output;
}

// A hundred moves at random pauses (some shorter than the switch delay, some longer) end on the
// application of the last position.
TEST(Desktop, RandomMovesEndOnTheLastPosition) {
    CoreResult r = boot([](Desktop* desktop) {
        ASSERT_TRUE(wait_for_colour('R'));
        std::mt19937 random(59);
        int at = 0;
        for (int i = 0; i < 100; i++) {
            int next = int(random() % 4);
            next += next >= at ? 1 : 0; // somewhere else
            move(kPositions[next]);
            at = next;
            tovu_delay_ms(random() % 450);
        }
        const char* expected[] = {"dolv", "custom", "soft_off", "apps_menu", "settings"};
        ASSERT_TRUE(wait_for_colour(colour_of(expected[at]), 5000)) << kPositions[at];
        tovu_delay_ms(1000);
        EXPECT_EQ(matrix_colour(), colour_of(expected[at]));
        EXPECT_EQ(desktop->switch_pos, InputSwitchPosition(at));
        std::vector<AppEvent> starts = events_of(AppEvent::Start);
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts.back().appid, expected[at]);
        // every application but the last has ended
        EXPECT_EQ(events_of(AppEvent::Exit).size(), starts.size() - 1);
        EXPECT_FALSE(desktop_overlay_show_requested(desktop->overlay));
        EXPECT_TRUE(log_lines_with("Error starting app").empty());
    });
    EXPECT_CORE_PASSED(r);
}
