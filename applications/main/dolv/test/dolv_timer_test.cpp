// The timer model on the emulated core in virtual time: the events of whole sequences with the
// tick at which each arrived, cycles, pauses, skips, demo mode and added time, and the halts of
// misuse.

#include "firmware_test.h"

#include "dolv_timer.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// An event as the callback saw it, with the model's cycles at that moment and the tick.
struct Seen {
    std::string what;
    uint32_t value; // remain_s, mode, state or is_force_ended
    uint32_t at;    // ticks since t0
    bool operator==(const Seen&) const = default;
};

[[maybe_unused]] void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.what << " " << s.value << " at " << s.at << "}";
}

std::vector<Seen> seen;
uint32_t t0 = 0;

void record(const DolvTimerEvent* event, void*) {
    uint32_t at = tovu_get_tick() - t0;
    switch (event->type) {
        case DolvTimerEventTypeTick:
            seen.push_back({"tick", event->time.remain_s, at});
            break;
        case DolvTimerEventTypeModeChanged:
            seen.push_back({"mode", event->mode, at});
            break;
        case DolvTimerEventTypeStateChanged:
            seen.push_back({"state", event->state, at});
            break;
        case DolvTimerEventTypeIntervalEnded:
            seen.push_back({"ended", event->is_force_ended, at});
            break;
        default:
            ADD_FAILURE() << "event type " << int(event->type);
    }
}

// Everything but the ticks, in order.
std::vector<Seen> changes() {
    std::vector<Seen> out;
    for (const Seen& s : seen) {
        if (s.what != "tick") {
            out.push_back(s);
        }
    }
    return out;
}

DolvTimer* model_with(DolvTimerConfig config) {
    DolvTimer* timer = dolv_timer_alloc();
    dolv_timer_set_config(timer, &config);
    dolv_timer_set_callback(timer, record, nullptr);
    seen.clear();
    t0 = tovu_get_tick();
    return timer;
}

DolvTimerConfig config(DolvTimerMode mode, uint32_t work_mn, uint32_t rest_mn, uint32_t cycles,
                       bool autostart) {
    DolvTimerConfig c = dolv_timer_config_default;
    c.mode = mode;
    c.time_mn = work_mn;
    c.work_time_mn = work_mn;
    c.rest_time_mn = rest_mn;
    c.cycle_count = cycles;
    c.enable_autostart = autostart;
    return c;
}

DolvTimerTime time_of(DolvTimer* timer) {
    DolvTimerTime t = {};
    dolv_timer_get_time(timer, &t);
    return t;
}

DolvTimerCycles cycles_of(DolvTimer* timer) {
    DolvTimerCycles c = {};
    dolv_timer_get_cycles(timer, &c);
    return c;
}

constexpr uint32_t W = DolvTimerStateWork, R = DolvTimerStateRest;

} // namespace

TEST(DolvTimer, IntervalSequencesAndTheirCycles) {
    CoreResult r = run_firmware([] {
        // Three cycles with autostart: Work, Rest, Work, Rest, Work, then the end; done_count in
        // the five intervals reads 0, 1, 1, 2, 2. A one-minute interval ends at the tick after
        // its zero: 61 s.
        DolvTimer* timer = model_with(config(DolvTimerModeInterval, 1, 1, 3, true));
        EXPECT_EQ(dolv_timer_get_state(timer), DolvTimerStateIdle);
        dolv_timer_start(timer);
        std::vector<uint32_t> done;
        for (int i = 0; i < 5; ++i) {
            tovu_delay_ms(i == 0 ? 30'000 : 61'000);
            done.push_back(cycles_of(timer).done_count);
        }
        EXPECT_EQ(done, (std::vector<uint32_t>{0, 1, 1, 2, 2}));
        EXPECT_EQ(cycles_of(timer).total_count, 3u);
        tovu_delay_ms(61'000);
        EXPECT_EQ(dolv_timer_get_state(timer), DolvTimerStateIdle);
        EXPECT_EQ(changes(), (std::vector<Seen>{{"mode", DolvTimerModeInterval, 0},
                                                {"state", W, 0},
                                                {"state", R, 61'000},
                                                {"state", W, 122'000},
                                                {"state", R, 183'000},
                                                {"state", W, 244'000},
                                                {"ended", false, 305'000}}));
        // Every second of each interval ticks, the zero included: 60 ... 0 after the start's 60.
        size_t ticks = seen.size() - changes().size();
        EXPECT_EQ(ticks, 5u * 61u);
        dolv_timer_free(timer);

        // Cycle counts 0 and 1: one work interval, no rest.
        for (uint32_t count : {0u, 1u}) {
            timer = model_with(config(DolvTimerModeInterval, 1, 1, count, true));
            dolv_timer_start(timer);
            tovu_delay_ms(200'000);
            EXPECT_EQ(changes(), (std::vector<Seen>{{"mode", DolvTimerModeInterval, 0},
                                                    {"state", W, 0},
                                                    {"ended", false, 61'000}}))
                << "cycle count " << count;
            dolv_timer_free(timer);
        }

        // Without autostart the rest waits with its full time; Start resumes it.
        timer = model_with(config(DolvTimerModeInterval, 1, 2, 3, false));
        dolv_timer_start(timer);
        tovu_delay_ms(65'000);
        EXPECT_EQ(dolv_timer_get_state(timer), DolvTimerStateRest);
        EXPECT_EQ(time_of(timer).remain_s, 120u);
        EXPECT_EQ(time_of(timer).elapsed_s, 0u);
        seen.clear();
        t0 = tovu_get_tick();
        dolv_timer_start(timer);
        EXPECT_EQ(seen, (std::vector<Seen>{{"mode", DolvTimerModeInterval, 0},
                                           {"state", R, 0},
                                           {"tick", 120, 0}}));
        tovu_delay_ms(1'500);
        EXPECT_EQ(time_of(timer).remain_s, 119u);

        // Stop, then Start: a new sequence from the first work interval.
        dolv_timer_stop(timer);
        EXPECT_EQ(dolv_timer_get_state(timer), DolvTimerStateIdle);
        dolv_timer_start(timer);
        EXPECT_EQ(dolv_timer_get_state(timer), DolvTimerStateWork);
        EXPECT_EQ(cycles_of(timer).done_count, 0u);
        EXPECT_EQ(time_of(timer).remain_s, 60u);
        dolv_timer_free(timer);
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("Resumed"), std::string::npos) << r.output;
}

TEST(DolvTimer, PauseAndSkip) {
    CoreResult r = run_firmware([] {
        DolvTimer* timer = model_with(config(DolvTimerModeInterval, 1, 1, 2, true));
        dolv_timer_start(timer);
        tovu_delay_ms(10'500);
        dolv_timer_toggle(timer); // paused at 50 s
        tovu_delay_ms(30'000);
        EXPECT_EQ(time_of(timer).remain_s, 50u);
        seen.clear();
        dolv_timer_skip(timer); // not counting: nothing
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(dolv_timer_get_state(timer), DolvTimerStateWork);
        dolv_timer_toggle(timer);
        tovu_delay_ms(1'000);
        EXPECT_EQ(time_of(timer).remain_s, 49u);

        // Skip the first work (to the rest), then the rest, then the last work: the end, forced.
        dolv_timer_skip(timer);
        EXPECT_EQ(dolv_timer_get_state(timer), DolvTimerStateRest);
        EXPECT_EQ(cycles_of(timer).done_count, 1u);
        dolv_timer_skip(timer);
        EXPECT_EQ(dolv_timer_get_state(timer), DolvTimerStateWork);
        seen.clear();
        t0 = tovu_get_tick();
        dolv_timer_skip(timer);
        EXPECT_EQ(seen, (std::vector<Seen>{{"ended", true, 0}}));
        EXPECT_EQ(dolv_timer_get_state(timer), DolvTimerStateIdle);
        EXPECT_EQ(cycles_of(timer).done_count, 2u);
        // Nothing counts any more
        tovu_delay_ms(5'000);
        EXPECT_EQ(seen.size(), 1u);
        dolv_timer_free(timer);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(DolvTimer, DemoModeAndInfinite) {
    CoreResult r = run_firmware([] {
        // Demo mode on a one-minute interval: 60, 30, 15, 10, 5, 4, 3, 2, 1, 0 a second apart.
        DolvTimerConfig demo = config(DolvTimerModeSimple, 1, 1, 3, true);
        demo.enable_demo_mode = true;
        DolvTimer* timer = model_with(demo);
        dolv_timer_start(timer);
        tovu_delay_ms(12'500);
        std::vector<uint32_t> remains;
        for (const Seen& s : seen) {
            if (s.what == "tick") {
                remains.push_back(s.value);
                EXPECT_EQ(s.at, remains.size() == 1 ? 0 : (remains.size() - 1) * 1000);
            }
        }
        EXPECT_EQ(remains, (std::vector<uint32_t>{60, 30, 15, 10, 5, 4, 3, 2, 1, 0}));
        EXPECT_EQ(changes().back(), (Seen{"ended", false, 10'000}));
        dolv_timer_free(timer);

        // Infinite: one tick at the start and no more; +5 makes a five-minute Simple countdown
        // that ticks once a second from the moment of the call.
        timer = model_with(config(DolvTimerModeInfinite, 20, 5, 3, true));
        dolv_timer_start(timer);
        tovu_delay_ms(10'000);
        EXPECT_EQ(seen, (std::vector<Seen>{{"mode", DolvTimerModeInfinite, 0},
                                           {"state", W, 0},
                                           {"tick", 1200, 0}}));
        dolv_timer_add_time(timer, -5); // non-positive: nothing
        dolv_timer_add_time(timer, 0);
        EXPECT_EQ(seen.size(), 3u);
        seen.clear();
        t0 = tovu_get_tick();
        dolv_timer_add_time(timer, 5);
        tovu_delay_ms(2'500);
        EXPECT_EQ(seen, (std::vector<Seen>{{"mode", DolvTimerModeSimple, 0},
                                           {"state", W, 0},
                                           {"tick", 300, 0},
                                           {"tick", 299, 1'000},
                                           {"tick", 298, 2'000}}));
        DolvTimerConfig kept = {};
        dolv_timer_get_config(timer, &kept);
        EXPECT_EQ(kept.mode, DolvTimerModeInfinite); // the configuration keeps its mode
        dolv_timer_free(timer);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(DolvTimer, AddedTime) {
    struct Case {
        uint32_t remain; // seconds left when the time is added
        int32_t minutes;
        uint32_t expected; // remain_s afterwards (unchanged when ignored)
        bool ticks;        // the call sends a Tick
    };
    static const Case kCases[] = {
        {1000, 5, 1200, true},   {1200, 5, 1500, true},   {1000, -5, 900, true},
        {900, -5, 600, true},    {320, -5, 300, true},    {299, -5, 299, false},
        {86400, 5, 86400, true}, {0, 5, 300, true},       {1000, 0, 1000, false},
        {600, -60, 300, true},   {100, 1, 300, true},     {86399, 60, 86400, true},
    };
    CoreResult r = run_firmware([] {
        DolvTimer* timer = dolv_timer_alloc();
        dolv_timer_set_callback(timer, record, nullptr);
        for (const Case& c : kCases) {
            // A Simple interval of whole minutes, counted down to the case's remainder.
            uint32_t minutes = c.remain == 0 ? 5 : (c.remain + 59) / 60;
            DolvTimerConfig cfg = config(DolvTimerModeSimple, minutes, 5, 3, false);
            dolv_timer_stop(timer);
            dolv_timer_set_config(timer, &cfg);
            dolv_timer_start(timer);
            tovu_delay_ms((minutes * 60 - c.remain) * 1000 + 500);
            ASSERT_EQ(time_of(timer).remain_s, c.remain);
            uint32_t elapsed = time_of(timer).elapsed_s;

            seen.clear();
            t0 = tovu_get_tick();
            dolv_timer_add_time(timer, c.minutes);
            EXPECT_EQ(time_of(timer).remain_s, c.expected) << c.remain << " " << c.minutes;
            EXPECT_EQ(time_of(timer).elapsed_s, elapsed);
            tovu_delay_ms(1'000);
            // The period restarts: the next tick is a full second after the call.
            if (c.ticks) {
                EXPECT_EQ(seen, (std::vector<Seen>{{"tick", c.expected, 0},
                                                   {"tick", c.expected - 1, 1'000}}))
                    << c.remain << " " << c.minutes;
            } else {
                // Ignored: the old period goes on, its next tick half a second after the call
                ASSERT_EQ(seen.size(), 1u) << c.remain << " " << c.minutes;
                EXPECT_EQ(seen[0].value, c.remain - 1);
                EXPECT_LT(seen[0].at, 1'000u);
            }
        }
        // Not counting: nothing
        dolv_timer_toggle(timer);
        uint32_t before = time_of(timer).remain_s;
        dolv_timer_add_time(timer, 5);
        EXPECT_EQ(time_of(timer).remain_s, before);
        dolv_timer_free(timer);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(DolvTimer, FreedAtOnceAndTheHaltsOfMisuse) {
    CoreResult r = run_firmware([] {
        // A model freed right after its alloc (its thread may not have run yet)
        for (int i = 0; i < 3; ++i) {
            dolv_timer_free(dolv_timer_alloc());
        }
    });
    EXPECT_CORE_PASSED(r);

    static const dolv::test::HaltCase kHalts[] = {
        {"null model", [] { dolv_timer_start(nullptr); }, "tovu_check failed"},
        {"null output", [] { dolv_timer_get_time(dolv_timer_alloc(), nullptr); },
         "tovu_check failed"},
        {"free of null", [] { dolv_timer_free(nullptr); }, "tovu_check failed"},
        {"a mode outside its enumeration",
         [] {
             DolvTimer* timer = dolv_timer_alloc();
             DolvTimerConfig c = dolv_timer_config_default;
             c.mode = DolvTimerModeMax;
             dolv_timer_set_config(timer, &c);
             dolv_timer_start(timer);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(kHalts);
}
