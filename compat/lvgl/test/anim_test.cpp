// Animations on virtual time (the library's tick is lvtest::now_ms): every path against its
// formula worked out independently in floating point, delays, playback and repeats against a
// model of the timeline, the callbacks and deletion; and the colour operations.
#include "lvgl_test.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using dolv::test::run_firmware;

namespace {

int32_t g_value;
void set_value(void*, int32_t v) { g_value = v; }

// The one-dimensional cubic Bezier with end values 0 and 1 and inner control values c1, c2.
double bezier1d(double t, double c1, double c2) {
    double s = 1 - t;
    return 3 * s * s * t * c1 + 3 * s * t * t * c2 + t * t * t;
}

// CSS cubic-bezier(x1, y1, x2, y2) at x, solved by halving.
double css_bezier(double x, double x1, double y1, double x2, double y2) {
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; i++) {
        double mid = (lo + hi) / 2;
        (bezier1d(mid, x1, x2) < x ? lo : hi) = mid;
    }
    return bezier1d((lo + hi) / 2, y1, y2);
}

double bounce(double f) {
    if (5 * f < 2) {
        double u = 5 * f / 2;
        return u * u;
    }
    double u = 5 * f < 4 ? (5 * f - 2) / 2 : 5 * f - 4;
    double height = 5 * f < 4 ? 1.0 / 20 : 1.0 / 40;
    return 1 - height * 4 * u * (1 - u);
}

struct PathCase {
    const char* name;
    lv_anim_path_cb_t path;
    double (*shape)(double f);  // 0..1 of the distance at 0..1 of the time
    int tolerance;              // in units of the 1000-unit distance: the curve and the value are
                                // each counted in 1/1024 steps, rounded down
    int16_t bezier[4];
};

const PathCase paths[] = {
    {"linear", lv_anim_path_linear, [](double f) { return f; }, 1, {}},
    {"ease_in", lv_anim_path_ease_in, [](double f) { return bezier1d(f, 50 / 1024.0, 100 / 1024.0); }, 2, {}},
    {"ease_out", lv_anim_path_ease_out, [](double f) { return bezier1d(f, 900 / 1024.0, 950 / 1024.0); }, 2, {}},
    {"ease_in_out", lv_anim_path_ease_in_out, [](double f) { return bezier1d(f, 50 / 1024.0, 952 / 1024.0); }, 2, {}},
    {"overshoot", lv_anim_path_overshoot, [](double f) { return bezier1d(f, 1000 / 1024.0, 1300 / 1024.0); }, 2, {}},
    {"bounce", lv_anim_path_bounce, bounce, 2, {}},
    {"step", lv_anim_path_step, [](double f) { return f < 1 ? 0.0 : 1.0; }, 0, {}},
    {"bezier 307,0,307,1024", lv_anim_path_custom_bezier3,
     [](double f) { return css_bezier(f, 0.2998, 0, 0.2998, 1); }, 2, {307, 0, 307, 1024}},
    {"bezier 614,0,307,3072", lv_anim_path_custom_bezier3,
     [](double f) { return css_bezier(f, 0.5996, 0, 0.2998, 3); }, 2, {614, 0, 307, 3072}},
};

// The expected value of a linear animation: progress in 1/1024 steps, both divisions down.
int32_t linear(int32_t from, int32_t to, int32_t t, int32_t duration) {
    int64_t p = int64_t(t) * 1024 / duration;
    return from + int32_t(std::floor(double(to - from) * double(p) / 1024.0));
}

} // namespace

// Each path from 200 to 1200 over 1024 ms (so the progress is the time in ms), sampled every
// 8 ms with the animation advanced to the tick; the start value is applied at the start and the
// exact end value at the end, when the animation completes once.
TEST(LvglAnim, PathsMatchTheirFormulas) {
    auto r = run_firmware([] {
        lvtest::start(nullptr, nullptr);
        for (const PathCase& c : paths) {
            SCOPED_TRACE(c.name);
            static int completed;
            completed = 0;
            lvtest::now_ms = 10000;
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, &g_value);
            lv_anim_set_exec_cb(&a, set_value);
            lv_anim_set_values(&a, 200, 1200);
            lv_anim_set_duration(&a, 1024);
            lv_anim_set_path_cb(&a, c.path);
            lv_anim_set_bezier3_param(&a, c.bezier[0], c.bezier[1], c.bezier[2], c.bezier[3]);
            lv_anim_set_completed_cb(&a, [](lv_anim_t*) { completed++; });
            g_value = -1;
            lv_anim_start(&a);
            EXPECT_EQ(g_value, 200);
            int worst = 0;
            double peak = 0;
            for (int t = 8; t < 1024; t += 8) {
                lvtest::now_ms = 10000 + uint32_t(t);
                lv_anim_refr_now();
                double want = 200 + 1000 * c.shape(t / 1024.0);
                int diff = int(std::lround(std::fabs(g_value - want)));
                if (diff > worst) {
                    worst = diff;
                    ASSERT_LE(diff, c.tolerance) << "at " << t << " ms: " << g_value << ", formula " << want;
                }
                peak = std::max(peak, double(g_value));
            }
            EXPECT_EQ(completed, 0);
            lvtest::now_ms = 10000 + 1030;
            lv_anim_refr_now();
            EXPECT_EQ(g_value, 1200);
            EXPECT_EQ(completed, 1);
            EXPECT_EQ(lv_anim_count_running(), 0);
            if (c.path == lv_anim_path_overshoot) {
                EXPECT_GT(peak, 1250);  // it does go past the end
            }
        }
        // the progress scales with the duration: linear over 300 ms, and downwards
        lvtest::now_ms = 0;
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, &g_value);
        lv_anim_set_exec_cb(&a, set_value);
        lv_anim_set_values(&a, 500, -100);
        lv_anim_set_duration(&a, 300);
        lv_anim_start(&a);
        for (uint32_t t = 7; t < 300; t += 7) {
            lvtest::now_ms = t;
            lv_anim_refr_now();
            ASSERT_EQ(g_value, linear(500, -100, int32_t(t), 300)) << t;
        }
    });
    EXPECT_CORE_PASSED(r);
}

namespace {

struct Timeline {
    uint32_t delay, duration, playback_delay, playback_duration, repeat_delay, repeat_cnt;
};

// The value of a linear 255 -> 0 animation t ms after its start, from the timeline alone.
int32_t timeline_value(const Timeline& tl, int32_t t) {
    const int32_t from = 255, to = 0;
    t -= int32_t(tl.delay);
    if (t < 0) {
        return from;  // the start value is applied at once
    }
    int32_t rest = tl.playback_duration > 0 ? from : to;
    for (uint32_t run = 0; run < tl.repeat_cnt; run++) {
        if (t < int32_t(tl.duration)) return linear(from, to, t, int32_t(tl.duration));
        t -= int32_t(tl.duration);
        if (tl.playback_duration > 0) {
            if (t < int32_t(tl.playback_delay)) return to;
            t -= int32_t(tl.playback_delay);
            if (t < int32_t(tl.playback_duration)) return linear(to, from, t, int32_t(tl.playback_duration));
            t -= int32_t(tl.playback_duration);
        }
        if (run + 1 == tl.repeat_cnt) break;
        if (t < int32_t(tl.repeat_delay)) return rest;
        t -= int32_t(tl.repeat_delay);
    }
    return rest;
}

uint32_t total_time(const Timeline& tl) {
    uint32_t run = tl.duration + (tl.playback_duration > 0 ? tl.playback_delay + tl.playback_duration : 0);
    return tl.delay + tl.repeat_cnt * run + (tl.repeat_cnt - 1) * tl.repeat_delay;
}

} // namespace

// Delays, playback and repeats, run by the library's timer handler on the 16 ms animation timer
// while the tick moves in steps of 5 ms (so passes fall anywhere in the phases, and time past the
// end of a phase carries into the next): after every pass the value is the timeline's at that
// pass's tick, the start callback runs once at the first pass after the delay, and the completed
// and deleted callbacks once, in that order, at the end.
TEST(LvglAnim, DelayPlaybackRepeatFollowTheTimeline) {
    const Timeline timelines[] = {
        {500, 166, 0, 166, 0, 3},    // the timer label's blink: three times, after 500 ms
        {1000, 250, 750, 250, 0, 1}, // the overview label: in, hold 750 ms, out
        {0, 100, 0, 0, 40, 4},       // repeats without playback, 40 ms apart
        {83, 333, 0, 0, 0, 1},       // a plain run after a delay
        {416, 666, 30, 666, 10, 2},
    };
    for (const Timeline& tl : timelines) {
        auto r = run_firmware([tl] {
            lvtest::start(nullptr, nullptr);
            static std::string log;
            log.clear();
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, &g_value);
            lv_anim_set_exec_cb(&a, set_value);
            lv_anim_set_values(&a, 255, 0);
            lv_anim_set_delay(&a, tl.delay);
            lv_anim_set_duration(&a, tl.duration);
            lv_anim_set_playback_delay(&a, tl.playback_delay);
            lv_anim_set_playback_duration(&a, tl.playback_duration);
            lv_anim_set_repeat_delay(&a, tl.repeat_delay);
            lv_anim_set_repeat_count(&a, tl.repeat_cnt);
            lv_anim_set_start_cb(&a, [](lv_anim_t*) { log += "start@" + std::to_string(lvtest::now_ms) + " "; });
            lv_anim_set_completed_cb(&a, [](lv_anim_t*) { log += "completed "; });
            lv_anim_set_deleted_cb(&a, [](lv_anim_t*) { log += "deleted"; });
            EXPECT_EQ(lv_anim_get_playtime(&a), total_time(tl));
            lv_anim_start(&a);
            uint32_t end = total_time(tl);
            uint32_t first_pass = 0;  // the first timer pass after the delay
            for (uint32_t t = 5; t < end + 60; t += 5) {
                lvtest::now_ms = t;
                lv_timer_handler();
                lv_anim_t* running = lv_anim_get(&g_value, set_value);
                if (running == nullptr) {
                    continue;
                }
                // the value is the timeline's at the tick of the last pass
                uint32_t pass = running->last_tick;
                ASSERT_EQ(g_value, timeline_value(tl, int32_t(pass))) << "pass at " << pass << " ms";
                if (first_pass == 0 && pass > 0 && pass >= tl.delay) {
                    first_pass = pass;
                }
            }
            EXPECT_EQ(g_value, tl.playback_duration > 0 ? 255 : 0);
            EXPECT_EQ(log, "start@" + std::to_string(first_pass) + " completed deleted");
            EXPECT_EQ(lv_anim_count_running(), 0);
            EXPECT_TRUE(lv_timer_get_paused(lv_anim_get_timer()));  // nothing to run
        });
        EXPECT_CORE_PASSED(r) << "delay " << tl.delay << " duration " << tl.duration;
    }
}

// Deleting: by variable and exec callback, all of one variable, from the animation's own
// callback; a second animation of the same variable and callback replaces the first; an
// infinitely repeating one runs until deleted; deleting an object deletes its animations.
TEST(LvglAnim, DeletingAndReplacing) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        static std::vector<std::string> log;
        static int32_t x, y;
        auto exec_x = [](void*, int32_t v) { x = v; };
        auto exec_y = [](void*, int32_t v) { y = v; };
        auto make = [](lv_anim_exec_xcb_t exec, const char* name) {
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, &x);
            lv_anim_set_exec_cb(&a, exec);
            lv_anim_set_values(&a, 0, 100);
            lv_anim_set_duration(&a, 100);
            lv_anim_set_user_data(&a, const_cast<char*>(name));
            lv_anim_set_completed_cb(&a, [](lv_anim_t* an) {
                log.push_back(std::string(static_cast<char*>(lv_anim_get_user_data(an))) + " completed");
            });
            lv_anim_set_deleted_cb(&a, [](lv_anim_t* an) {
                log.push_back(std::string(static_cast<char*>(lv_anim_get_user_data(an))) + " deleted");
            });
            return a;
        };
        lv_anim_t ax = make(exec_x, "x1");
        lv_anim_t ay = make(exec_y, "y");
        lv_anim_start(&ax);
        lv_anim_start(&ay);
        EXPECT_EQ(lv_anim_count_running(), 2);
        lv_anim_t ax2 = make(exec_x, "x2");
        lv_anim_set_values(&ax2, 50, 60);
        lv_anim_start(&ax2);  // replaces x1
        EXPECT_EQ(log, (std::vector<std::string>{"x1 deleted"}));
        EXPECT_EQ(x, 50);
        EXPECT_EQ(lv_anim_get(&x, exec_x)->end_value, 60);
        EXPECT_FALSE(lv_anim_delete(&y, exec_x));  // no such pair
        EXPECT_TRUE(lv_anim_delete(&x, exec_y));
        EXPECT_EQ(log.back(), "y deleted");
        EXPECT_EQ(lv_anim_count_running(), 1);
        lvtest::now_ms = 200;
        lv_anim_refr_now();
        EXPECT_EQ(log, (std::vector<std::string>{"x1 deleted", "y deleted", "x2 completed", "x2 deleted"}));
        EXPECT_EQ(x, 60);

        // repeating for ever until deleted (the deleted callback, not the completed one)
        log.clear();
        lv_anim_t inf = make(exec_x, "inf");
        lv_anim_set_repeat_count(&inf, LV_ANIM_REPEAT_INFINITE);
        lv_anim_set_playback_duration(&inf, 100);
        EXPECT_EQ(lv_anim_get_playtime(&inf), LV_ANIM_PLAYTIME_INFINITE);
        lv_anim_start(&inf);
        for (uint32_t t = 216; t < 200 + 100000; t += 16) {
            lvtest::now_ms = t;
            lv_timer_handler();
        }
        EXPECT_EQ(lv_anim_count_running(), 1);
        EXPECT_TRUE(log.empty());
        lv_anim_delete(&x, nullptr);
        EXPECT_EQ(log, (std::vector<std::string>{"inf deleted"}));

        // an animation that deletes itself (and starts another) from its exec callback
        log.clear();
        lv_anim_t self = make([](void*, int32_t v) {
            x = v;
            if (v >= 50) {
                lv_anim_delete(&x, nullptr);
                lv_anim_t b;
                lv_anim_init(&b);
                lv_anim_set_var(&b, &y);
                lv_anim_set_exec_cb(&b, [](void*, int32_t v2) { y = v2; });
                lv_anim_set_values(&b, 7, 8);
                lv_anim_start(&b);
            }
        }, "self");
        lv_anim_start(&self);
        lvtest::now_ms += 60;
        lv_anim_refr_now();
        EXPECT_EQ(log, (std::vector<std::string>{"self deleted"}));
        EXPECT_EQ(y, 7);
        EXPECT_EQ(lv_anim_count_running(), 1);
        lv_anim_delete_all();

        // an object's animations go with it
        lv_obj_t* obj = lv_obj_create(front.screen());
        lv_anim_t o;
        lv_anim_init(&o);
        lv_anim_set_var(&o, obj);
        lv_anim_set_exec_cb(&o, [](void* var, int32_t v) { lv_obj_set_x(static_cast<lv_obj_t*>(var), v); });
        lv_anim_start(&o);
        EXPECT_NE(lv_anim_get(obj, nullptr), nullptr);
        lv_obj_delete(obj);
        EXPECT_EQ(lv_anim_count_running(), 0);
        lvtest::now_ms += 100;
        lv_timer_handler();  // nothing touches the deleted object
    });
    EXPECT_CORE_PASSED(r);
}

// A duration from a speed, kept within its limits; values relative to the current one taken
// when the delay is over; the start value not applied early when asked so.
TEST(LvglAnim, SpeedRelativeValuesAndEarlyApply) {
    auto r = run_firmware([] {
        lvtest::start(nullptr, nullptr);
        struct SpeedCase {
            uint32_t speed, min_t, max_t;
            int32_t from, to;
            uint32_t duration;
        } cases[] = {
            {40, 200, 400, 0, 10, 250},   // 10 units at 40 a second
            {40, 200, 400, 0, 4, 200},    // raised to the minimum
            {40, 200, 400, 30, 0, 400},   // cut to the maximum
            {1000, 0, 5000, -500, 500, 1000},
        };
        for (const SpeedCase& c : cases) {
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, &g_value);
            lv_anim_set_exec_cb(&a, set_value);
            lv_anim_set_values(&a, c.from, c.to);
            lv_anim_set_duration(&a, lv_anim_speed_clamped(c.speed, c.min_t, c.max_t));
            EXPECT_EQ(lv_anim_start(&a)->duration, c.duration) << c.speed << " " << c.from << " " << c.to;
        }
        lv_anim_delete_all();

        static int32_t current = 40;
        g_value = -1;
        lvtest::now_ms = 0;
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, &g_value);
        lv_anim_set_exec_cb(&a, set_value);
        lv_anim_set_values(&a, 0, 100);
        lv_anim_set_duration(&a, 100);
        lv_anim_set_delay(&a, 50);
        lv_anim_set_get_value_cb(&a, [](lv_anim_t*) { return current; });
        lv_anim_start(&a);
        EXPECT_EQ(g_value, -1);  // nothing known yet to apply
        current = 1000;
        lvtest::now_ms = 100;  // 50 ms into the run
        lv_anim_refr_now();
        EXPECT_EQ(g_value, 1050);
        lv_anim_delete_all();

        lv_anim_set_get_value_cb(&a, nullptr);
        lv_anim_set_early_apply(&a, false);
        g_value = -1;
        lv_anim_start(&a);
        EXPECT_EQ(g_value, -1);
        lvtest::now_ms = 160;  // started at 100: 10 ms into the run, 100 x (10 x 1024 / 100) / 1024
        lv_anim_refr_now();
        EXPECT_EQ(g_value, 9);
    });
    EXPECT_CORE_PASSED(r);
}

// The colour operations, with worked values.
TEST(LvglColour, MixDarkenLightenBrightness) {
    auto hex = [](lv_color_t c) { return (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue; };
    struct MixCase {
        uint32_t c1, c2;
        uint8_t mix;
        uint32_t want;
    } mixes[] = {
        {0xFF0000, 0x0000FF, 255, 0xFF0000},
        {0xFF0000, 0x0000FF, 0, 0x0000FF},
        {0xFFFFFF, 0x000000, 128, 0x808080},   // 255 x 128 / 255
        {0x6F6F6F, 0x333333, 128, 0x515151},   // (111 x 128 + 51 x 127) / 255 = 81.1
        {0xFF0000, 0x3F444D, 100, 0x8A292E},   // (255 x 100 + 63 x 155) / 255 = 138.3; 68, 77 x 155 / 255
    };
    for (const MixCase& m : mixes) {
        EXPECT_EQ(hex(lv_color_mix(lv_color_hex(m.c1), lv_color_hex(m.c2), m.mix)), m.want) << std::hex << m.c1;
    }
    EXPECT_EQ(hex(lv_color_darken(lv_color_hex(0xFFFFFF), 160)), 0x5F5F5Fu);  // 255 x 95 / 255
    EXPECT_EQ(hex(lv_color_darken(lv_color_hex(0x102030), 0)), 0x102030u);
    EXPECT_EQ(hex(lv_color_darken(lv_color_hex(0x102030), 255)), 0x000000u);
    EXPECT_EQ(hex(lv_color_lighten(lv_color_hex(0x000000), 255)), 0xFFFFFFu);
    EXPECT_EQ(hex(lv_color_lighten(lv_color_hex(0x000080), 128)), 0x8080BFu);  // (255 x 128 + 128 x 127) / 255
    EXPECT_EQ(lv_color_brightness(lv_color_hex(0xFFFFFF)), 255);
    EXPECT_EQ(lv_color_brightness(lv_color_hex(0x0000FF)), 127);  // 4 x 255 / 8
    EXPECT_EQ(lv_color_brightness(lv_color_hex(0xFF0000)), 95);   // 3 x 255 / 8
    EXPECT_EQ(hex(lv_color_hex3(0xF80)), 0xFF8800u);
}
