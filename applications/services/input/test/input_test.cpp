// The input service on the emulated core, with the link up and the co-processor peer on the
// other end: the board's controls are acted on through the peer's input channel, as the bench
// does, and the events are recorded by a subscriber of "input_events".

#include "board_test_util.h"

#include "dolv/coproc/coproc.h"
#include "dolv/coproc/input_channel.h"

#include "input.h"
#include "intercom.h"

#include "tovu/core/kernel.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_serial_control.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace coproc = dolv::coproc;
using coproc::Button;
using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;

namespace {

// ---- What the subscriber saw ----

struct Seen {
    unsigned key;
    unsigned type;
    uint32_t sequence;
    uint32_t at; // tick, relative to the first event of the key's press once normalised
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << input_get_key_name(InputKey(s.key)) << " "
        << input_get_type_name(InputType(s.type)) << " #" << s.sequence << " @" << s.at << "}";
}

std::vector<Seen> seen;
unsigned sources_not_zero = 0;
// An event on which the subscriber holds the service's thread up for 30 ms.
std::pair<unsigned, unsigned> stall_on = {InputKeyMAX, InputTypeMAX};

void on_input(const void* message, void*) {
    const InputEvent* e = static_cast<const InputEvent*>(message);
    sources_not_zero += e->sequence_source != 0;
    seen.push_back({e->key, e->type, e->sequence_number, tovu_get_tick()});
    if (std::pair<unsigned, unsigned>(e->key, e->type) == stall_on) {
        tovu_delay_ms(30);
    }
}

coproc::InputChannel& controls() {
    return *coproc::input_channel();
}

// Key and type of every event since `from`, with times relative to `origin`.
std::vector<Seen> since(size_t from, uint32_t origin) {
    std::vector<Seen> out(seen.begin() + from, seen.end());
    for (Seen& s : out) {
        s.at -= origin;
    }
    return out;
}

std::vector<Seen> untimed(std::vector<Seen> events) {
    for (Seen& s : events) {
        s.at = 0;
    }
    return events;
}

// Compares events with what is wanted. The service's own timing is exact: a Long or Repeat
// comes exactly its time after its press's Press. Events that follow from what the test does
// (a Press, a Release) may come up to 2 ms late: the report's way over the link and the test
// thread's own steps.
void expect_timeline(const std::vector<Seen>& got, const std::vector<Seen>& want) {
    ASSERT_EQ(untimed(got), untimed(want));
    auto press_at = [](const std::vector<Seen>& events, size_t i) {
        for (size_t j = i + 1; j-- > 0;) {
            if (events[j].type == InputTypePress && events[j].sequence == events[i].sequence) {
                return events[j].at;
            }
        }
        return uint32_t(0);
    };
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(want[i]));
        if (got[i].type == InputTypeLong || got[i].type == InputTypeRepeat) {
            EXPECT_EQ(got[i].at - press_at(got, i), want[i].at - press_at(want, i));
        } else {
            EXPECT_GE(got[i].at, want[i].at);
            EXPECT_LE(got[i].at, want[i].at + 2);
        }
    }
}

// The events of one click: Press, Short, Release, all at `at` under one number.
std::vector<Seen> click(unsigned key, uint32_t sequence, uint32_t at = 0) {
    return {{key, InputTypePress, sequence, at},
            {key, InputTypeShort, sequence, at},
            {key, InputTypeRelease, sequence, at}};
}

// The board with the co-processor; the test thread above the services, so that what it does
// between two waits reaches the service as one batch.
FirmwareOptions input_board() {
    FirmwareOptions o = board_test::board(true);
    o.task_priority = 17;
    auto attach_system = o.before_boot;
    o.before_boot = [attach_system] {
        attach_system();
        coproc::attach_coprocessor();
    };
    return o;
}

template <class F>
bool within_ms(uint32_t ms, F done) {
    uint32_t start = tovu_get_tick();
    while (!done()) {
        if (tovu_get_tick() - start >= ms) {
            return false;
        }
        tovu_delay_ms(1);
    }
    return true;
}

// Starts the link and the input service, subscribes the recorder and waits until the peer may
// send.
Input* start_input() {
    board_test::init_early();
    tovu_hal_clock_init();
    tovu_hal_serial_control_init();
    TovuThread* link = tovu_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
    tovu_thread_set_appid(link, "intercom");
    tovu_thread_start(link);
    TovuThread* service = tovu_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
    tovu_thread_set_appid(service, "input");
    tovu_thread_start(service);
    Input* input = static_cast<Input*>(tovu_record_open(RECORD_INPUT));
    TovuPubSub* hub = static_cast<TovuPubSub*>(tovu_record_open(RECORD_INPUT_EVENTS));
    tovu_pubsub_subscribe(hub, on_input, nullptr);
    EXPECT_TRUE(within_ms(3000, [] { return coproc::coprocessor()->linked(); }));
    tovu_delay_ms(300); // past the peer's quiet time after linking
    return input;
}

// Sends a report as the co-processor would, bytes as given.
void report(const std::string& bytes) {
    coproc::coprocessor()->send(coproc::kChannelInput, bytes);
}

// Waits until `count` events have been seen since `from` (and a little longer, to see that no
// more follow).
void expect_events(size_t from, size_t count) {
    ASSERT_TRUE(within_ms(1000, [&] { return seen.size() >= from + count; })) << seen.size();
    tovu_delay_ms(20);
    ASSERT_EQ(seen.size(), from + count);
}

} // namespace

// ---- Presses of the buttons
// ----------------------------------------------------------------------

// A button held for a time gives, relative to its Press: Short and Release when let go before
// the second tick of 150 ms; otherwise Long at 300 ms, Repeat every 150 ms, and a Release
// without Short. Every event of a press carries its number; numbers count from 1.
TEST(InputPress, ShortAndLongByHoldTimeOnVirtualTime) {
    struct Hold {
        uint32_t ms;
        std::vector<std::pair<unsigned, uint32_t>> events; // type, time after the Press
    };
    const Hold holds[] = {
        {200, {{InputTypePress, 0}, {InputTypeShort, 200}, {InputTypeRelease, 200}}},
        {290, {{InputTypePress, 0}, {InputTypeShort, 290}, {InputTypeRelease, 290}}},
        {310, {{InputTypePress, 0}, {InputTypeLong, 300}, {InputTypeRelease, 310}}},
        {1000,
         {{InputTypePress, 0},
          {InputTypeLong, 300},
          {InputTypeRepeat, 450},
          {InputTypeRepeat, 600},
          {InputTypeRepeat, 750},
          {InputTypeRepeat, 900},
          {InputTypeRelease, 1000}}},
    };
    CoreResult r = run_firmware(
        [&] {
            start_input();
            uint32_t sequence = 0;
            for (const Hold& hold : holds) {
                SCOPED_TRACE(hold.ms);
                size_t from = seen.size();
                ASSERT_TRUE(controls().press(Button::Ok));
                tovu_delay_ms(hold.ms);
                ASSERT_TRUE(controls().release(Button::Ok));
                expect_events(from, hold.events.size());
                ++sequence;
                std::vector<Seen> want;
                for (auto [type, at] : hold.events) {
                    want.push_back({InputKeyOk, type, sequence, at});
                }
                expect_timeline(since(from, seen[from].at), want);
                tovu_delay_ms(100);
            }
            EXPECT_EQ(sources_not_zero, 0u);
        },
        input_board());
    EXPECT_CORE_PASSED(r);
}

// Two buttons held at once, overlapping: each has its own number and timer, and the absolute
// state shows both while they are held.
TEST(InputPress, TwoButtonsHeldAtOnce) {
    CoreResult r = run_firmware(
        [] {
            Input* input = start_input();
            controls().press(Button::Ok);
            tovu_delay_ms(100);
            controls().press(Button::Start);
            tovu_delay_ms(400);
            controls().release(Button::Ok);
            tovu_delay_ms(200);
            // 700 ms pass in the call: Start has Long (400) and Repeats (550 to 1300) meanwhile.
            InputAbsoluteState held = input_get_absolute_state(input);
            EXPECT_EQ(held.buttons, InputButtonMaskStart);
            controls().release(Button::Start);
            expect_events(0, 13);
            uint32_t t0 = seen[0].at;
            std::vector<Seen> want = {
                {InputKeyOk, InputTypePress, 1, 0},
                {InputKeyStart, InputTypePress, 2, 100},
                {InputKeyOk, InputTypeLong, 1, 300},
                {InputKeyStart, InputTypeLong, 2, 400},
                {InputKeyOk, InputTypeRepeat, 1, 450},
                {InputKeyOk, InputTypeRelease, 1, 500},
                {InputKeyStart, InputTypeRepeat, 2, 550},
                {InputKeyStart, InputTypeRepeat, 2, 700},
                {InputKeyStart, InputTypeRepeat, 2, 850},
                {InputKeyStart, InputTypeRepeat, 2, 1000},
                {InputKeyStart, InputTypeRepeat, 2, 1150},
                {InputKeyStart, InputTypeRepeat, 2, 1300},
            };
            // The release of Start came after the 700 ms wait: its time is whatever it was.
            std::vector<Seen> got = since(0, t0);
            ASSERT_GE(got.size(), want.size());
            got.resize(want.size());
            expect_timeline(got, want);
            EXPECT_EQ(seen.back().key, unsigned(InputKeyStart));
            EXPECT_EQ(seen.back().type, unsigned(InputTypeRelease));
            EXPECT_EQ(input_get_absolute_state(input).buttons, 0);

            // Both down in the same instant: both bits.
            controls().press(Button::Ok);
            controls().press(Button::Back);
            EXPECT_EQ(input_get_absolute_state(input).buttons,
                      InputButtonMaskOk | InputButtonMaskBack);
        },
        input_board());
    EXPECT_CORE_PASSED(r);
}

// ---- Encoder and mode switch
// ---------------------------------------------------------------------

// Each encoder step is one click of Up (forwards) or Down (backwards), whatever the size of the
// delta in its report: 3 is one Up, 0 and -1 are one Down each.
TEST(InputEncoder, StepsAreUpAndDownClicks) {
    CoreResult r = run_firmware(
        [] {
            start_input();
            controls().turn(2);
            expect_events(0, 6);
            controls().turn(-1);
            expect_events(6, 3);
            report(std::string("\x02\x00\x03\x00", 4)); // +3
            report(std::string("\x02\x00\x00\x00", 4)); // 0
            report(std::string("\x02\x00\xFF\xFF", 4)); // -1
            report(std::string("\x02\x00\x00\x80", 4)); // -32768
            report(std::string("\x02\x00\xFF\x7F", 4)); // +32767
            expect_events(9, 15);
            std::vector<std::pair<unsigned, uint32_t>> keys = {
                {InputKeyUp, 1},   {InputKeyUp, 2},   {InputKeyDown, 3}, {InputKeyUp, 4},
                {InputKeyDown, 5}, {InputKeyDown, 6}, {InputKeyDown, 7}, {InputKeyUp, 8},
            };
            for (size_t i = 0; i < keys.size(); ++i) {
                SCOPED_TRACE(i);
                std::vector<Seen> got(seen.begin() + 3 * i, seen.begin() + 3 * i + 3);
                EXPECT_EQ(untimed(got), click(keys[i].first, keys[i].second));
            }
        },
        input_board());
    EXPECT_CORE_PASSED(r);
}

// A switch move is a click of its position's key (Dolv 7 ... Settings 11) in one pass, under
// one new number, and the absolute state follows it; before any move it reads position 0. The
// state's answer comes no sooner than 700 ms after the call.
TEST(InputSwitch, MovesReachTheAbsoluteState) {
    CoreResult r = run_firmware(
        [] {
            Input* input = start_input();
            uint32_t start = tovu_get_tick();
            InputAbsoluteState first = input_get_absolute_state(input);
            EXPECT_GE(tovu_get_tick() - start, 700u);
            EXPECT_EQ(first.switch_position, InputSwitchPositionDolv);
            EXPECT_EQ(first.buttons, 0);

            const unsigned moves[] = {2, 4, 1, 3, 0};
            uint32_t sequence = 0;
            for (unsigned position : moves) {
                SCOPED_TRACE(position);
                size_t from = seen.size();
                ASSERT_TRUE(controls().set_switch(position));
                expect_events(from, 3);
                EXPECT_EQ(since(from, seen[from].at), click(InputKeyDolv + position, ++sequence));
                EXPECT_EQ(input_get_absolute_state(input).switch_position, position);
            }
            size_t before = seen.size();
            EXPECT_FALSE(controls().set_switch(0)) << "no move, no report";
            tovu_delay_ms(50);
            EXPECT_EQ(seen.size(), before);
        },
        input_board());
    EXPECT_CORE_PASSED(r);
}

// ---- Malformed reports
// ---------------------------------------------------------------------------

// Reports of another size than 4 bytes, of unknown devices, buttons or positions change
// nothing; the channel carries on.
TEST(InputReport, MalformedReportsAreIgnored) {
    CoreResult r = run_firmware(
        [] {
            Input* input = start_input();
            const std::string bad[] = {
                std::string(),
                std::string("\x00\x00\x00", 3),         // an OK press, one byte short
                std::string("\x00\x00\x00\x00\x00", 5), // and one byte long
                std::string(16, '\0'),
                std::string("\x03\x00\x00\x00", 4), // device 3
                std::string("\xFF\x00\x01\x00", 4), // device 255
                std::string("\x00\x00\x03\x00", 4), // button 3
                std::string("\x00\x00\xFF\x01", 4), // button 255
                std::string("\x01\x00\x05\x00", 4), // position 5
                std::string("\x01\x00\xFF\x00", 4), // position 255
            };
            for (const std::string& b : bad) {
                report(b);
            }
            tovu_delay_ms(100);
            EXPECT_TRUE(seen.empty()) << seen.size();
            InputAbsoluteState state = input_get_absolute_state(input);
            EXPECT_EQ(state.buttons, 0);
            EXPECT_EQ(state.switch_position, 0);
            // Still heard: a Back press with a non-zero padding byte, released by action 7.
            report(std::string("\x00\x5A\x01\x00", 4));
            report(std::string("\x00\x00\x01\x07", 4));
            expect_events(0, 3);
            EXPECT_EQ(untimed(since(0, 0)), click(InputKeyBack, 1));
        },
        input_board());
    EXPECT_CORE_PASSED(r);
}

// ---- Injected keys and the event bits
// ------------------------------------------------------------

// Injected presses, releases and toggles; bits that pile up before the service runs are
// handled once, in ascending key order.
TEST(InputInject, PressReleaseToggleAndCoalescing) {
    CoreResult r = run_firmware(
        [] {
            Input* input = start_input();
            // Keys the hardware never produces work the same.
            input_key_toggle(input, InputKeyLeft);
            expect_events(0, 3);
            EXPECT_EQ(since(0, seen[0].at), click(InputKeyLeft, 1));

            // Raised together (the service runs below the test thread): one pass, keys in
            // ascending order, two toggles of Down as one click.
            input_key_toggle(input, InputKeySettings);
            input_key_toggle(input, InputKeyDown);
            input_key_toggle(input, InputKeyStart);
            input_key_toggle(input, InputKeyDown);
            expect_events(3, 9);
            std::vector<Seen> want = click(InputKeyDown, 2);
            for (const Seen& s : click(InputKeyStart, 3)) {
                want.push_back(s);
            }
            for (const Seen& s : click(InputKeySettings, 4)) {
                want.push_back(s);
            }
            EXPECT_EQ(since(3, seen[3].at), want);

            // Press and release as two calls: the absolute state follows a button held this
            // way, and a release of a key that is not held does nothing.
            size_t from = seen.size();
            input_key_press(input, InputKeyBack);
            EXPECT_EQ(input_get_absolute_state(input).buttons, InputButtonMaskBack);
            input_key_release(input, InputKeyBack);
            expect_events(from, 5); // Press, Long, Repeat at 450 and 600, Release at 700
            EXPECT_EQ(seen.back().type, unsigned(InputTypeRelease));
            EXPECT_EQ(seen.back().sequence, 5u);
            EXPECT_EQ(input_get_absolute_state(input).buttons, 0);
            from = seen.size();
            input_key_release(input, InputKeyBack);
            input_key_release(input, InputKeyUp);
            tovu_delay_ms(50);
            EXPECT_EQ(seen.size(), from) << "a release without a press";
        },
        input_board());
    EXPECT_CORE_PASSED(r);
}

// A second press of a held key starts a new number and restarts the timer but keeps its count:
// one tick before it, one after it makes the Long, 350 ms after the first press.
TEST(InputInject, SecondPressOfAHeldKey) {
    CoreResult r = run_firmware(
        [] {
            Input* input = start_input();
            input_key_press(input, InputKeyOk);
            tovu_delay_ms(200);
            input_key_press(input, InputKeyOk);
            tovu_delay_ms(200);
            input_key_release(input, InputKeyOk);
            expect_events(0, 4);
            expect_timeline(since(0, seen[0].at), (std::vector<Seen>{
                                                      {InputKeyOk, InputTypePress, 1, 0},
                                                      {InputKeyOk, InputTypePress, 2, 200},
                                                      {InputKeyOk, InputTypeLong, 2, 350},
                                                      {InputKeyOk, InputTypeRelease, 2, 400},
                                                  }));
        },
        input_board());
    EXPECT_CORE_PASSED(r);
}

// A release handled in the same pass as a due tick of the key's timer (the stop is applied only
// at the loop's next pass): that tick must not count towards the next press, which turns long at
// 300 ms as any other. To bring the two into one
// pass, the subscriber holds the service up for 30 ms on Back's Long, and Start's release and
// its timer's tick both fall due meanwhile.
TEST(InputInject, ReleaseOnATickLeavesTheNextPressWhole) {
    CoreResult r = run_firmware(
        [] {
            Input* input = start_input();
            stall_on = {InputKeyBack, InputTypeLong};
            input_key_press(input, InputKeyBack);
            tovu_delay_ms(155);
            input_key_press(input, InputKeyStart);
            tovu_delay_ms(150); // Start's tick is due now, while the service is held up
            input_key_release(input, InputKeyStart);
            input_key_release(input, InputKeyBack);
            tovu_delay_ms(50);
            size_t from = seen.size();
            input_key_press(input, InputKeyStart);
            tovu_delay_ms(320);
            input_key_release(input, InputKeyStart);
            expect_events(from, 3);
            expect_timeline(since(from, seen[from].at),
                            (std::vector<Seen>{
                                {InputKeyStart, InputTypePress, 3, 0},
                                {InputKeyStart, InputTypeLong, 3, 300},
                                {InputKeyStart, InputTypeRelease, 3, 320},
                            }));
        },
        input_board());
    EXPECT_CORE_PASSED(r);
}

// ---- Names and contract violations
// ---------------------------------------------------------------

TEST(Input, KeyAndTypeNames) {
    const char* keys[] = {"InputKeyUp",     "InputKeyDown", "InputKeyRight", "InputKeyLeft",
                          "InputKeyOk",     "InputKeyBack", "InputKeyStart", "InputKeyDolv",
                          "InputKeyStatus", "InputKeyOff",  "InputKeyApps",  "InputKeySettings"};
    const char* types[] = {"InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong",
                           "InputTypeRepeat"};
    static_assert(std::size(keys) == InputKeyMAX && std::size(types) == InputTypeMAX);
    for (unsigned k = 0; k < InputKeyMAX; ++k) {
        EXPECT_STREQ(input_get_key_name(InputKey(k)), keys[k]);
    }
    for (unsigned t = 0; t < InputTypeMAX; ++t) {
        EXPECT_STREQ(input_get_type_name(InputType(t)), types[t]);
    }
    // Consumers test key and type together.
    EXPECT_EQ(InputKeyBack + 256 * InputTypeLong, 773);
    EXPECT_EQ(InputKeyOk + 256 * InputTypeShort, 516);
}

TEST(Input, ContractViolationsHalt) {
    static Input* const fake = reinterpret_cast<Input*>(uintptr_t(0x1000));
    static const dolv::test::HaltCase cases[] = {
        {"name of key 12", [] { input_get_key_name(InputKeyMAX); }, "Fatal Error"},
        {"name of type 5", [] { input_get_type_name(InputTypeMAX); }, "Fatal Error"},
        {"press without input", [] { input_key_press(nullptr, InputKeyOk); }, "tovu_check failed"},
        {"release without input", [] { input_key_release(nullptr, InputKeyOk); },
         "tovu_check failed"},
        {"toggle without input", [] { input_key_toggle(nullptr, InputKeyOk); },
         "tovu_check failed"},
        {"state without input", [] { input_get_absolute_state(nullptr); }, "tovu_check failed"},
        // Key 12 would otherwise raise the release bit of Up.
        {"press of key 12", [] { input_key_press(fake, InputKeyMAX); }, "tovu_check failed"},
    };
    dolv::test::expect_halts(cases);
}
