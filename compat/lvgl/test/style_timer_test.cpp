// The style cascade (local style over selector style over theme over inherited over default),
// and the timers on controlled and on virtual time.
#include "lvgl_test.h"

#include "firmware_test.h"
#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using dolv::test::run_firmware;

namespace {

enum Layer : unsigned {
    kTheme = 1,          // the display's theme: 0x111111
    kParentLocal = 2,    // the parent's local style: 0x222222
    kStyle = 4,          // an added style, default state: 0x333333
    kFocusedStyle = 8,   // an added style for the focused state: 0x444444 (added before kStyle)
    kLocal = 16,         // a local style, default state: 0x555555
    kLocalFocused = 32,  // a local style for the focused state: 0x666666
};

struct CascadeCase {
    unsigned layers;
    bool focused;
    lv_style_prop_t prop;
    lv_part_t part;
    uint32_t expected;
};

// Worked out from the rules: among the styles of the object's part whose state the object has,
// the one of the most specific state wins, and of equal states the local style, then the newest
// added one (the theme's were added first); an inherited property that no style sets comes from
// the object's main part, then from the parent; otherwise the property's default.
const CascadeCase cascade[] = {
    {0, false, LV_STYLE_TEXT_COLOR, LV_PART_MAIN, 0x000000},                        // default
    {0, false, LV_STYLE_BG_COLOR, LV_PART_MAIN, 0xFFFFFF},                          // default
    {kParentLocal, false, LV_STYLE_TEXT_COLOR, LV_PART_MAIN, 0x222222},             // inherited
    {kParentLocal, false, LV_STYLE_BG_COLOR, LV_PART_MAIN, 0xFFFFFF},               // not inheritable
    {kParentLocal | kTheme, false, LV_STYLE_TEXT_COLOR, LV_PART_MAIN, 0x111111},    // theme over inherited
    {kParentLocal | kTheme | kStyle, false, LV_STYLE_TEXT_COLOR, LV_PART_MAIN, 0x333333},
    {kTheme | kStyle | kFocusedStyle, false, LV_STYLE_TEXT_COLOR, LV_PART_MAIN, 0x333333},
    {kTheme | kStyle | kFocusedStyle, true, LV_STYLE_TEXT_COLOR, LV_PART_MAIN, 0x444444},  // state wins
    {kTheme | kStyle | kLocal, false, LV_STYLE_TEXT_COLOR, LV_PART_MAIN, 0x555555},        // local wins
    {kStyle | kFocusedStyle | kLocal, true, LV_STYLE_TEXT_COLOR, LV_PART_MAIN, 0x444444},  // state over local
    {kFocusedStyle | kLocal | kLocalFocused, true, LV_STYLE_TEXT_COLOR, LV_PART_MAIN, 0x666666},
    {kFocusedStyle | kLocal | kLocalFocused, false, LV_STYLE_TEXT_COLOR, LV_PART_MAIN, 0x555555},
    {kLocal, false, LV_STYLE_TEXT_COLOR, LV_PART_SCROLLBAR, 0x555555},  // another part: own main first
    {kParentLocal, false, LV_STYLE_TEXT_COLOR, LV_PART_SCROLLBAR, 0x222222},
    {kLocal, false, LV_STYLE_BG_COLOR, LV_PART_SCROLLBAR, 0xFFFFFF},
};

uint32_t hex(lv_color_t c) {
    return (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
}

} // namespace

TEST(LvglStyle, CascadeTable) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        static lv_style_t theme_style, style, focused_style;
        lv_style_init(&theme_style);
        lv_style_set_text_color(&theme_style, lv_color_hex(0x111111));
        lv_style_set_bg_color(&theme_style, lv_color_hex(0x111111));
        lv_style_init(&style);
        lv_style_set_text_color(&style, lv_color_hex(0x333333));
        lv_style_set_bg_color(&style, lv_color_hex(0x333333));
        lv_style_init(&focused_style);
        lv_style_set_text_color(&focused_style, lv_color_hex(0x444444));
        lv_theme_t* th = lvtest::theme_with(front.disp, &theme_style);

        for (const CascadeCase& c : cascade) {
            SCOPED_TRACE(testing::Message() << "layers " << c.layers << " focused " << c.focused << " prop "
                                            << c.prop << " part " << c.part);
            lv_display_set_theme(front.disp, (c.layers & kTheme) ? th : nullptr);
            lv_obj_t* parent = lv_obj_create(front.screen());
            lv_obj_remove_style_all(parent);
            if (c.layers & kParentLocal) {
                lv_obj_set_style_text_color(parent, lv_color_hex(0x222222), 0);
                lv_obj_set_style_bg_color(parent, lv_color_hex(0x222222), 0);
            }
            lv_obj_t* o = lv_obj_create(parent);
            if (c.layers & kFocusedStyle) {
                lv_obj_add_style(o, &focused_style, LV_STATE_FOCUSED);
            }
            if (c.layers & kStyle) {
                lv_obj_add_style(o, &style, 0);
            }
            if (c.layers & kLocal) {
                lv_obj_set_style_text_color(o, lv_color_hex(0x555555), 0);
            }
            if (c.layers & kLocalFocused) {
                lv_obj_set_style_text_color(o, lv_color_hex(0x666666), LV_STATE_FOCUSED);
            }
            if (c.focused) {
                lv_obj_add_state(o, LV_STATE_FOCUSED);
            }
            EXPECT_EQ(hex(lv_obj_get_style_prop(o, c.part, c.prop).color), c.expected);
            lv_obj_delete(parent);
        }
        // a theme style added again with the same selector does not stack up
        lv_obj_t* o = lv_obj_create(front.screen());
        lv_obj_add_style(o, &style, 0);
        lv_obj_add_style(o, &style, 0);
        EXPECT_TRUE(lv_obj_remove_style(o, &style, 0));
        EXPECT_FALSE(lv_obj_remove_style(o, &style, 0));
    });
    EXPECT_CORE_PASSED(r);
}

// A font change on a parent reaches a label that inherits it: the label measures itself again.
TEST(LvglStyle, InheritedFontResizesChildLabel) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* box = lv_obj_create(back.screen());
        lv_obj_t* label = lv_label_create(box);
        lv_label_set_text(label, "Ab");
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_obj_get_height(label), 9);   // lv_font_tiny5_8's line height
        EXPECT_EQ(lv_obj_get_width(label), 10);   // two 5-pixel advances
        lv_obj_set_style_text_font(box, &lv_font_cubic_12, 0);
        lv_obj_update_layout(label);
        EXPECT_EQ(lv_obj_get_height(label), 14);
        EXPECT_EQ(lv_obj_get_width(label), 12);
    });
    EXPECT_CORE_PASSED(r);
}

// Which properties are inherited and which change the layout, and who hears of a change: the
// object itself for a layout property, its descendants only for a property that is both.
TEST(LvglStyle, PropertyFlagsAndStyleChanged) {
    struct Flags {
        lv_style_prop_t prop;
        const char* name;
        bool inheritable;
        bool layout;
    };
    static const Flags flags[] = {
        {LV_STYLE_BG_COLOR, "bg_color", false, false},
        {LV_STYLE_BG_OPA, "bg_opa", false, false},
        {LV_STYLE_BORDER_COLOR, "border_color", false, false},
        {LV_STYLE_OPA, "opa", false, false},
        {LV_STYLE_RADIUS, "radius", false, false},
        {LV_STYLE_TEXT_COLOR, "text_color", true, false},
        {LV_STYLE_TEXT_OPA, "text_opa", true, false},
        {LV_STYLE_TEXT_FONT, "text_font", true, true},
        {LV_STYLE_TEXT_LETTER_SPACE, "text_letter_space", true, true},
        {LV_STYLE_TEXT_LINE_SPACE, "text_line_space", true, true},
        {LV_STYLE_WIDTH, "width", false, true},
        {LV_STYLE_MIN_HEIGHT, "min_height", false, true},
        {LV_STYLE_X, "x", false, true},
        {LV_STYLE_ALIGN, "align", false, true},
        {LV_STYLE_PAD_LEFT, "pad_left", false, true},
        {LV_STYLE_PAD_ROW, "pad_row", false, true},
        {LV_STYLE_MARGIN_TOP, "margin_top", false, true},
        {LV_STYLE_BORDER_WIDTH, "border_width", false, true},
        {LV_STYLE_TRANSLATE_Y, "translate_y", false, true},
        {LV_STYLE_LAYOUT, "layout", false, true},
        {LV_STYLE_FLEX_FLOW, "flex_flow", false, true},
        {LV_STYLE_FLEX_GROW, "flex_grow", false, true},
    };
    for (const Flags& f : flags) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(lv_style_prop_has_flag(f.prop, LV_STYLE_PROP_FLAG_INHERITABLE), f.inheritable);
        EXPECT_EQ(lv_style_prop_has_flag(f.prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE), f.layout);
    }

    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        static int parent_n, child_n, grandchild_n;
        struct Case {
            const char* name;
            void (*change)(lv_obj_t*);
            int parent, child, grandchild;
        };
        const Case cases[] = {
            {"width", [](lv_obj_t* o) { lv_obj_set_width(o, 33); }, 1, 0, 0},
            {"bg_color", [](lv_obj_t* o) { lv_obj_set_style_bg_color(o, lv_color_hex(0x123456), 0); }, 0, 0, 0},
            {"text_color", [](lv_obj_t* o) { lv_obj_set_style_text_color(o, lv_color_hex(0x123456), 0); }, 0, 0, 0},
            {"text_font", [](lv_obj_t* o) { lv_obj_set_style_text_font(o, &lv_font_cubic_12, 0); }, 1, 1, 1},
            {"a style added", [](lv_obj_t* o) {
                 static lv_style_t st;
                 lv_style_init(&st);
                 lv_style_set_bg_opa(&st, LV_OPA_50);
                 lv_obj_add_style(o, &st, 0);
             }, 1, 1, 1},
            {"a state without styles", [](lv_obj_t* o) { lv_obj_add_state(o, LV_STATE_CHECKED); }, 0, 0, 0},
            {"a state with a padding", [](lv_obj_t* o) {
                 lv_obj_set_style_pad_top(o, 4, LV_STATE_PRESSED);
                 parent_n = 0;
                 lv_obj_add_state(o, LV_STATE_PRESSED);
             }, 1, 1, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            lv_obj_t* parent = lv_obj_create(back.screen());
            lv_obj_t* child = lv_obj_create(parent);
            lv_obj_t* grandchild = lv_label_create(child);
            lv_obj_add_event_cb(parent, [](lv_event_t*) { parent_n++; }, LV_EVENT_STYLE_CHANGED, nullptr);
            lv_obj_add_event_cb(child, [](lv_event_t*) { child_n++; }, LV_EVENT_STYLE_CHANGED, nullptr);
            lv_obj_add_event_cb(grandchild, [](lv_event_t*) { grandchild_n++; }, LV_EVENT_STYLE_CHANGED, nullptr);
            parent_n = child_n = grandchild_n = 0;
            c.change(parent);
            EXPECT_EQ(parent_n, c.parent);
            EXPECT_EQ(child_n, c.child);
            EXPECT_EQ(grandchild_n, c.grandchild);
            lv_obj_delete(parent);
        }
        // an inherited colour is drawn although nobody was told
        lv_obj_t* parent = lv_obj_create(back.screen());
        lv_obj_t* label = lv_label_create(parent);
        lv_obj_set_style_text_color(parent, lv_color_hex(0x808080), 0);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(label, 0)), 0x808080u);
    });
    EXPECT_CORE_PASSED(r);
}

namespace {
std::vector<uint32_t> runs;
void count_run(lv_timer_t*) { runs.push_back(lvtest::now_ms); }
} // namespace

TEST(LvglTimer, RepeatCountsPausesAndPeriods) {
    auto r = run_firmware([] {
        lvtest::start(nullptr, nullptr);
        auto run_until = [](uint32_t end) {
            while (lvtest::now_ms < end) {
                lvtest::now_ms++;
                lv_timer_handler();
            }
        };
        auto exists = [](lv_timer_t* t) {
            for (lv_timer_t* i = lv_timer_get_next(nullptr); i != nullptr; i = lv_timer_get_next(i)) {
                if (i == t) return true;
            }
            return false;
        };

        // three runs, then deleted
        runs.clear();
        lv_timer_t* t = lv_timer_create(count_run, 10, nullptr);
        lv_timer_set_repeat_count(t, 3);
        run_until(50);
        EXPECT_EQ(runs, (std::vector<uint32_t>{10, 20, 30}));
        EXPECT_FALSE(exists(t));

        // without auto delete it stays, paused, after its last run
        runs.clear();
        t = lv_timer_create(count_run, 10, nullptr);
        lv_timer_set_repeat_count(t, 1);
        lv_timer_set_auto_delete(t, false);
        run_until(80);
        EXPECT_EQ(runs, (std::vector<uint32_t>{60}));
        EXPECT_TRUE(exists(t));
        EXPECT_TRUE(lv_timer_get_paused(t));
        lv_timer_delete(t);

        // for ever (-1), paused from 95 to 130: the time it missed makes it run at once on resume;
        // then a new period of 5 and a nudge with lv_timer_ready
        runs.clear();
        t = lv_timer_create(count_run, 10, nullptr);
        run_until(95);
        lv_timer_pause(t);
        run_until(130);
        lv_timer_resume(t);
        run_until(131);
        lv_timer_set_period(t, 5);
        run_until(141);
        lv_timer_ready(t);
        run_until(142);
        EXPECT_EQ(runs, (std::vector<uint32_t>{90, 131, 136, 141, 142}));

        // the handler tells how long until the next timer is due; the periodic handler waits that long
        lv_timer_reset(t);
        EXPECT_EQ(lv_timer_handler(), 5u);
        runs.clear();
        lv_timer_delete(t);
        t = lv_timer_create(count_run, 20, nullptr);
        for (int i = 0; i < 60; i++) {
            lvtest::now_ms++;
            lv_timer_periodic_handler();
        }
        EXPECT_EQ(runs, (std::vector<uint32_t>{162, 182, 202}));
    });
    EXPECT_CORE_PASSED(r);
}

// The GUI's loop on the kernel's virtual time: a tick every 8 ms runs the periodic handler; a
// display that changes all the time is redrawn once at least 16 ms have passed since its last
// frame (so every 16 ms, or at the next tick after that), one that does not is never redrawn.
TEST(LvglTimer, RefreshEvery16msOnVirtualTime) {
    auto r = run_firmware([] {
        lvtest::Display front, back;
        lvtest::start(&front, &back);
        lv_tick_set_cb(tovu_get_tick);
        lv_timer_periodic_handler();
        front.refresh();
        back.refresh();
        int front_before = front.flushes, back_before = back.flushes;
        lv_obj_t* o = lv_obj_create(front.screen());
        uint32_t start = tovu_get_tick();
        uint32_t last_step = start;
        uint32_t longest_step = 0;
        while (tovu_get_tick() - start < 320) {
            lv_obj_set_x(o, int32_t(tovu_get_tick() % 10));
            tovu_delay_ms(8);
            longest_step = std::max(longest_step, tovu_get_tick() - last_step);
            last_step = tovu_get_tick();
            lv_timer_periodic_handler();
        }
        std::vector<uint32_t> ticks(front.flush_ticks.begin() + front_before, front.flush_ticks.end());
        ASSERT_GE(ticks.size(), 320u / (16 + longest_step));
        for (size_t i = 1; i < ticks.size(); i++) {
            EXPECT_GE(ticks[i] - ticks[i - 1], 16u);
            EXPECT_LT(ticks[i] - ticks[i - 1], 16u + longest_step);
        }
        EXPECT_EQ(back.flushes - back_before, 0);
    });
    EXPECT_CORE_PASSED(r);
}

// The timer handler runs under the library's lock: while another thread holds it, the handler
// waits for it.
TEST(LvglTimer, HandlerTakesTheLock) {
    auto r = run_firmware([] {
        lvtest::start(nullptr, nullptr);
        static bool released;
        static uint32_t ran_at;
        lv_timer_create([](lv_timer_t*) { ran_at = tovu_get_tick(); }, 0, nullptr);
        TovuThread* holder = tovu_thread_alloc_ex("holder", 2048, [](void*) -> int32_t {
            lv_lock();
            tovu_delay_ms(50);
            released = true;
            lv_unlock();
            return 0;
        }, nullptr);
        tovu_thread_set_priority(holder, TovuThreadPriorityHigh);
        uint32_t start = tovu_get_tick();
        tovu_thread_start(holder);  // runs at once (higher priority) and takes the lock
        lv_timer_handler();
        EXPECT_TRUE(released);
        EXPECT_GE(ran_at - start, 50u);
        tovu_thread_join(holder);
        tovu_thread_free(holder);
    });
    EXPECT_CORE_PASSED(r);
}
