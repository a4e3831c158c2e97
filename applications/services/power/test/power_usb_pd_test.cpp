// The USB Power Delivery sink in the power service, on the emulated core with the UCPD model,
// the GPDMA channels and a USB PD source behind the board's USB-C plug: the contract negotiated
// as the power service sees it (its PD information and the charger's input limit) and as the
// source supplies it.

#include "board_chips_test_util.h"

#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"

#include "power_i.h"
#include "power_usb_pd.h"

#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"
#include "tovu/core/timer.h"

#include "tovu_hal_clock.h"
#include "tovu_hal_i2c.h"
#include "tovu_hal_interrupt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::FirmwareOptions;
using dolv::test::run_firmware;
namespace sim = dolv::sim;
using Kind = sim::Pdo::Kind;

namespace {

FirmwareOptions pd_board() {
    FirmwareOptions o = board_test::board_with_chips();
    o.core.timeout_seconds = 240;
    return o;
}

sim::UsbPdSource& source() {
    return *sim::board_chips()->usb_pd_source;
}

Power* start_power() {
    board_test::init_early();
    tovu_log_set_level(TovuLogLevelDebug);
    tovu_hal_clock_init();
    tovu_hal_interrupt_init();
    tovu_hal_i2c_init_early();
    TovuThread* thread = tovu_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
    tovu_thread_set_appid(thread, "power_srv");
    tovu_thread_start(thread);
    return static_cast<Power*>(tovu_record_open(RECORD_POWER));
}

// The source's view, in the child's output (shown when a case fails).
void print_source_log() {
    for (const std::string& line : source().log()) {
        std::printf("source: %s\n", line.c_str());
    }
}

PowerPdInfo pd_info(Power* power) {
    PowerPdInfo info = {};
    power_get_pd_info(power, &info);
    return info;
}

template <class F>
bool within_ms(uint32_t ms, F done) {
    uint32_t start = tovu_get_tick();
    while (!done()) {
        if (tovu_get_tick() - start >= ms) {
            return false;
        }
        tovu_delay_ms(10);
    }
    return true;
}

size_t count_of(const std::vector<std::string>& log, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : log) {
        n += line.rfind(prefix, 0) == 0;
    }
    return n;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

struct SourceList {
    const char* name;
    std::vector<sim::Pdo> pdos;
    uint32_t mv, ma;    // the contract at the end
    uint8_t cap_id;     // its object position
    unsigned requests;  // Requests the source saw (PPS: with two keep-alives)
    uint32_t ilim_ma = 0; // the charger's input limit, when not the contract's current
};

const SourceList kLists[] = {
    {"5, 9 and 15 V fixed",
     {{Kind::Fixed, 5000, 5000, 3000}, {Kind::Fixed, 9000, 9000, 3000},
      {Kind::Fixed, 15000, 15000, 3000}},
     9000, 3000, 2, 2},
    {"5 V only", {{Kind::Fixed, 5000, 5000, 3000}}, 5000, 3000, 1, 1},
    {"5 V and a PPS range",
     {{Kind::Fixed, 5000, 5000, 3000}, {Kind::Pps, 3300, 11000, 3000}},
     9000, 3000, 2, 4},
    {"5 V, variable, 9 V at position 3",
     {{Kind::Fixed, 5000, 5000, 3000}, {Kind::Variable, 5000, 12000, 2000},
      {Kind::Fixed, 9000, 9000, 2000}},
     9000, 2000, 3, 2},
    {"a 5 A object kept at 3 A", {{Kind::Fixed, 5000, 5000, 5000}}, 5000, 3000, 1, 1},
    // A source object of 0 mA: the input limit stays at what the Type-C pull-up advertises.
    {"a 5 V object of 0 mA", {{Kind::Fixed, 5000, 5000, 0}}, 5000, 0, 1, 1, 1500},
};

} // namespace

// Each source list ends in the contract the sink asks for: the power service's PD information
// and input limit, and what the source supplies, agree.
TEST(PowerUsbPd, SourceListsEndInTheirContract) {
    for (const SourceList& list : kLists) {
        SCOPED_TRACE(list.name);
        static const SourceList* current;
        current = &list;
        CoreResult r = run_firmware(
            [] {
                const SourceList& l = *current;
                Power* power = start_power();
                source().plug(1500, l.pdos);
                bool reached = within_ms(10000, [&] {
                    PowerPdInfo i = pd_info(power);
                    return i.voltage_set == l.mv && i.cap_id == l.cap_id && i.cap_number > 0;
                });
                print_source_log();
                ASSERT_TRUE(reached) << pd_info(power).voltage_set;
                bool pps = l.pdos.size() > 1 && l.pdos[1].kind == Kind::Pps;
                if (pps) {
                    tovu_delay_ms(25000); // two keep-alives
                } else {
                    tovu_delay_ms(500);
                }
                PowerPdInfo info = pd_info(power);
                EXPECT_EQ(info.voltage_set, l.mv);
                EXPECT_EQ(info.current_max, l.ma);
                EXPECT_EQ(info.cap_id, l.cap_id);
                EXPECT_EQ(info.cc_line, 1);
                EXPECT_EQ(info.passive_mode_current, 1500u);
                EXPECT_EQ(source().supplied_mv(), l.mv);
                EXPECT_EQ(sim::board_chips()->power->usb_voltage_mv(), l.mv);
                EXPECT_EQ(sim::board_chips()->charger->peek16(0x06) & 0x1FF,
                          (l.ilim_ma ? l.ilim_ma : l.ma) / 10);
                EXPECT_EQ(count_of(source().log(), "rx Request"), l.requests);
                EXPECT_EQ(count_of(source().log(), "reject"), 0u);
                if (pps) {
                    // 9000 mV in 20 mV units at position 2, 3000 mA in 50 mA units.
                    uint32_t rdo = 2u << 28 | 3u << 24 | 450u << 9 | 60u;
                    char want[32];
                    std::snprintf(want, sizeof want, "rx Request 0x%08X", rdo);
                    EXPECT_EQ(count_of(source().log(), want), 3u);
                }
            },
            pd_board());
        EXPECT_CORE_PASSED(r);
        // The 9 V contract is reported once, the keep-alives' PS_RDY not.
        EXPECT_EQ(count_of(r.output, "USB PD Mode: 9.000V"), list.mv == 9000 ? 1u : 0u)
            << r.output;
        EXPECT_NE(r.output.find("PD Capabilities: "), std::string::npos);
    }
}

// A source that pulls CC up but never answers: the sink's hard reset goes unanswered and the
// contract stays the Type-C current; a cable that drives no CC at all leaves the start's wait
// bounded. The service answers throughout.
TEST(PowerUsbPd, ASourceThatNeverAnswers) {
    CoreResult silent = run_firmware(
        [] {
            Power* power = start_power();
            source().set_silent(true);
            source().plug(1500, {{Kind::Fixed, 5000, 5000, 3000}});
            tovu_delay_ms(5000);
            PowerPdInfo info = pd_info(power);
            EXPECT_EQ(info.voltage_set, 5000u);
            EXPECT_EQ(info.current_max, 1500u);
            EXPECT_EQ(info.cap_number, 0);
            EXPECT_EQ(sim::board_chips()->charger->peek16(0x06) & 0x1FF, 150);
            EXPECT_TRUE(power_is_usb_connected(power));
        },
        pd_board());
    EXPECT_CORE_PASSED(silent);
    EXPECT_NE(silent.output.find("Initializing USB PD"), std::string::npos) << silent.output;

    CoreResult no_cc = run_firmware(
        [] {
            Power* power = start_power();
            sim::board_chips()->power->plug_usb(5000, 1500); // a cable without CC
            tovu_delay_ms(3000);
            EXPECT_EQ(pd_info(power).cc_line, 0);
            EXPECT_TRUE(power_is_usb_connected(power));
        },
        pd_board());
    EXPECT_CORE_PASSED(no_cc);
    EXPECT_NE(no_cc.output.find("No Type-C event"), std::string::npos) << no_cc.output;
}

// The sink's GoodCRC for the PS_RDY of the 9 V contract is lost: the source repeats PS_RDY with
// the same id, the sink acknowledges the repeat and does not take it twice (one report).
TEST(PowerUsbPd, ALostGoodCrcIsRepeatedAndTakenOnce) {
    CoreResult r = run_firmware(
        [] {
            Power* power = start_power();
            // After the hard reset: the GoodCRCs for the capabilities and the 5 V Accept and PS_RDY
            // and the 9 V Accept pass, the one for the 9 V PS_RDY is lost.
            source().plug(1500, {{Kind::Fixed, 5000, 5000, 3000}, {Kind::Fixed, 9000, 9000, 3000}});
            ASSERT_TRUE(within_ms(3000, [] { return source().hard_resets() > 0; }));
            source().lose_goodcrcs(1, 4);
            ASSERT_TRUE(within_ms(10000, [&] { return pd_info(power).voltage_set == 9000; }));
            tovu_delay_ms(500);
            print_source_log();
            std::vector<std::string> after; // what followed the sink's hard reset
            for (const std::string& line : source().log()) {
                after.push_back(line);
                if (line == "hard reset") {
                    after.clear();
                }
            }
            EXPECT_EQ(count_of(after, "GoodCRC lost"), 1u);
            EXPECT_EQ(count_of(after, "retry id 4"), 1u); // PS_RDY (id 4) again
            EXPECT_EQ(count_of(after, "rx Request"), 2u);  // 5 V once, then 9 V
            EXPECT_EQ(count_of(after, "accept"), 2u);
            EXPECT_EQ(count_of(after, "no GoodCRC"), 0u);
            EXPECT_EQ(source().supplied_mv(), 9000u);
        },
        pd_board());
    EXPECT_CORE_PASSED(r);
    EXPECT_EQ(count_of(r.output, "USB PD Mode: 9.000V 3.000A"), 1u) << r.output;
}

// Hard resets from the source: the first two start the negotiation again, the third leaves the
// sink on the Type-C current of the line (1.5 A at level 2) with its receiver off. Unplugged,
// the sink reports the detach.
TEST(PowerUsbPd, TheThirdHardResetFallsBackToTheTypeCCurrent) {
    CoreResult r = run_firmware(
        [] {
            Power* power = start_power();
            source().plug(1500, {{Kind::Fixed, 5000, 5000, 3000}, {Kind::Fixed, 9000, 9000, 3000}});
            auto at_9v = [&] { return pd_info(power).voltage_set == 9000; };
            ASSERT_TRUE(within_ms(10000, at_9v));
            for (int i = 1; i <= 2; ++i) {
                SCOPED_TRACE(i);
                source().hard_reset();
                ASSERT_TRUE(within_ms(100, [&] { return pd_info(power).voltage_set == 5000; }));
                ASSERT_TRUE(within_ms(2000, at_9v)); // negotiated again
            }
            source().hard_reset();
            tovu_delay_ms(2000);
            PowerPdInfo info = pd_info(power);
            EXPECT_EQ(info.voltage_set, 5000u);
            EXPECT_EQ(info.current_max, 1500u);
            EXPECT_EQ(info.cap_number, 0);
            EXPECT_EQ(info.cap_id, 0);
            EXPECT_EQ(source().supplied_mv(), 5000u);
            EXPECT_EQ(sim::board_chips()->charger->peek16(0x06) & 0x1FF, 150);

            source().unplug();
            ASSERT_TRUE(within_ms(1500, [&] { return pd_info(power).cc_line == 0; }));
            EXPECT_EQ(pd_info(power).current_max, 500u);
            EXPECT_FALSE(power_is_usb_connected(power));
        },
        pd_board());
    EXPECT_CORE_PASSED(r);
    EXPECT_EQ(count_of(r.output, "HRST"), 3u) << r.output;
    EXPECT_NE(r.output.find("Fallback to passive mode"), std::string::npos);
    EXPECT_NE(r.output.find("CC change line:0 level:0"), std::string::npos);
}

// Messages the sink does not take are answered by revision: Not_Supported to a 3.0 source,
// Reject to a 2.0 one; a level on both CC lines at once counts as detached.
TEST(PowerUsbPd, UnsupportedMessagesAndBothLines) {
    struct Case {
        unsigned revision;
        const char* answer;
    };
    for (Case c : {Case{3, "rx Not_Supported"}, Case{2, "rx Reject"}}) {
        SCOPED_TRACE(c.revision);
        static Case current;
        current = c;
        CoreResult r = run_firmware(
            [] {
                Power* power = start_power();
                source().plug(3000, {{Kind::Fixed, 5000, 5000, 3000}}, 1, current.revision);
                ASSERT_TRUE(within_ms(10000, [&] { return pd_info(power).cap_id == 1; }));
                tovu_delay_ms(100);
                for (unsigned type : {5u, 4u, 13u}) { // Ping, Reject, Soft_Reset
                    source().send_control(type);
                    tovu_delay_ms(50);
                }
                print_source_log();
                EXPECT_EQ(count_of(source().log(), current.answer), 3u);

                sim::board_chips()->ucpd->set_cc(2, UCPD_TYPEC_VSTATE_HIGH); // both lines
                ASSERT_TRUE(within_ms(1500, [&] { return pd_info(power).cc_line == 0; }));
                EXPECT_EQ(pd_info(power).current_max, 500u);
            },
            pd_board());
        EXPECT_CORE_PASSED(r);
        EXPECT_EQ(count_of(r.output, "Unsupported control msg"), 3u) << r.output;
    }
}

namespace {

// The power thread kept busy on the I2C bus (the test holds it) for `ms`, while `meanwhile`
// runs.
template <class F>
void with_bus_held(uint32_t ms, F meanwhile) {
    tovu_hal_i2c_acquire(&tovu_hal_i2c_handle_1);
    tovu_delay_ms(1100); // the next poll waits for the bus
    meanwhile();
    tovu_delay_ms(ms);
    tovu_hal_i2c_release(&tovu_hal_i2c_handle_1);
}

volatile bool g_done;
void call_get_info(void* context) {
    PowerInfo info;
    power_get_info(static_cast<Power*>(context), &info);
    g_done = true;
}

int32_t helper_thread(void* context) {
    call_get_info(context);
    return 0;
}

// The power service still answers a call made in another thread, within `ms`.
bool answers_within(Power* power, uint32_t ms) {
    g_done = false;
    TovuThread* t = tovu_thread_alloc_ex("Helper", 2048, helper_thread, power);
    tovu_thread_start(t);
    return within_ms(ms, [] { return g_done; });
}

void fired(void* context) {
    *static_cast<volatile bool*>(context) = true;
}

std::vector<std::string> log_since(size_t from) {
    const std::vector<std::string>& log = source().log();
    return std::vector<std::string>(log.begin() + long(std::min(from, log.size())), log.end());
}

} // namespace

// The sink's queue full while the power thread is busy: the thread's own request (the 9 V one
// that follows a 5 V report) and the timers' posts do not wait for room, so neither the power
// thread nor the kernel's timers hang; the requests asked for meanwhile still go out.
TEST(PowerUsbPd, AFullQueueHangsNoThread) {
    CoreResult r = run_firmware(
        [] {
            Power* power = start_power();
            source().plug(1500, {{Kind::Fixed, 5000, 5000, 3000}, {Kind::Fixed, 9000, 9000, 3000}});
            ASSERT_TRUE(within_ms(10000, [&] { return pd_info(power).voltage_set == 9000; }));
            static volatile bool timer_fired;
            timer_fired = false;
            TovuTimer* timer = tovu_timer_alloc(fired, TovuTimerTypeOnce, (void*)&timer_fired);
            TovuMessageQueue* queue = power->usb_pd->message_queue;
            with_bus_held(1000, [&] {
                PdMessage m = {};
                m.event = PdEventIdRxError;
                while (tovu_message_queue_put(queue, &m, 0) == TovuStatusOk) {
                }
                EXPECT_EQ(tovu_message_queue_get_count(queue), POWER_USB_PD_QUEUE_SIZE);
                tovu_timer_start(timer, 700); // after the sink's next CC poll
                // A 5 V report: the power thread then asks for 9 V itself, its queue full.
                power_on_usb_pd_update(power, 5000, 3000);
            });
            EXPECT_TRUE(timer_fired) << "the kernel's timers ran on";
            EXPECT_TRUE(answers_within(power, 2000)) << "the power thread answers";
            EXPECT_TRUE(within_ms(3000, [&] { return pd_info(power).voltage_set == 9000; }));
            print_source_log(); // the 9 V request asked for while the queue was full went out
            EXPECT_LT(tovu_message_queue_get_count(queue), POWER_USB_PD_QUEUE_SIZE);
        },
        pd_board());
    EXPECT_CORE_PASSED(r);
}

// A burst of Pings while the power thread is busy: each message the sink answers with carries
// the next message id (acknowledged before the next goes), so the source takes every one; a
// request made after it is accepted and reported done.
TEST(PowerUsbPd, EveryMessageAfterABurstCarriesItsOwnId) {
    CoreResult r = run_firmware(
        [] {
            Power* power = start_power();
            source().plug(1500, {{Kind::Fixed, 5000, 5000, 3000}, {Kind::Fixed, 9000, 9000, 3000}});
            ASSERT_TRUE(within_ms(10000, [&] { return pd_info(power).voltage_set == 9000; }));
            tovu_delay_ms(200);
            size_t from = source().log().size();
            with_bus_held(45, [] {
                for (int i = 0; i < 20; ++i) {
                    source().send_control(5); // Ping
                    tovu_delay_ms(3);
                }
            });
            EXPECT_TRUE(power_set_pd_mode(power, 5000));
            tovu_delay_ms(1000);
            print_source_log();
            std::vector<std::string> after = log_since(from);
            EXPECT_EQ(count_of(after, "rx repeat id"), 0u) << "no message of the sink dropped";
            EXPECT_EQ(count_of(after, "rx GoodCRC id"), 0u) << "no GoodCRC for another id";
            EXPECT_EQ(count_of(after, "accept 5000 mV"), 1u);
            // The Pings that found room in the sink's queue (the rest the source gave up on)
            // were each answered.
            EXPECT_GE(count_of(after, "rx Not_Supported"), 10u);
        },
        pd_board());
    EXPECT_CORE_PASSED(r);
}

// A request the source does not grant is reported as failed: one that nothing offers, one the
// source rejects (its list changed under the sink), one it never answers.
TEST(PowerUsbPd, ARequestNotSuppliedIsReportedAsFailed) {
    CoreResult r = run_firmware(
        [] {
            Power* power = start_power();
            source().plug(1500, {{Kind::Fixed, 5000, 5000, 3000}, {Kind::Fixed, 9000, 9000, 3000}});
            ASSERT_TRUE(within_ms(10000, [&] { return pd_info(power).voltage_set == 9000; }));
            EXPECT_FALSE(power_set_pd_mode(power, 12000)) << "nothing offers 12 V";
            EXPECT_TRUE(power_set_pd_mode(power, 9000));
            source().set_silent(true);
            uint32_t start = tovu_get_tick();
            EXPECT_FALSE(power_set_pd_mode(power, 5000)) << "no GoodCRC, no answer";
            EXPECT_LT(tovu_get_tick() - start, 1000u);
        },
        pd_board());
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("USB PD request 12000 mV failed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Request 5000 mV not acknowledged"), std::string::npos) << r.output;
}

// A hard reset ends the contract as on the wire: the source takes VBUS to 0 V and back to 5 V,
// which the power service sees as USB going and coming; without a battery the board loses its
// supply meanwhile.
TEST(PowerUsbPd, AHardResetTakesVbusAway) {
    CoreResult r = run_firmware(
        [] {
            static unsigned usb_changes;
            Power* power = start_power();
            tovu_pubsub_subscribe(
                power_get_pubsub(power),
                [](const void* message, void*) {
                    if (static_cast<const PowerEvent*>(message)->type ==
                        PowerEventUsbConnectionStateUpdate) {
                        ++usb_changes;
                    }
                },
                nullptr);
            source().plug(1500, {{Kind::Fixed, 5000, 5000, 3000}, {Kind::Fixed, 9000, 9000, 3000}});
            ASSERT_TRUE(within_ms(10000, [&] { return pd_info(power).voltage_set == 9000; }));
            print_source_log();
            // Plugged, then the sink's start-up hard reset: gone and back.
            EXPECT_EQ(count_of(source().log(), "vbus off"), 1u);
            EXPECT_EQ(count_of(source().log(), "vbus on"), 1u);
            EXPECT_GE(usb_changes, 3u);
            EXPECT_TRUE(power_is_usb_connected(power));
        },
        pd_board());
    EXPECT_CORE_PASSED(r);

    CoreResult no_battery = run_firmware(
        [] {
            source().plug(3000, {{Kind::Fixed, 5000, 5000, 3000}});
            sim::board_chips()->power->set_battery_present(false);
            start_power();
            tovu_delay_ms(500);
            std::printf("running on USB power\n");
            source().hard_reset();
            tovu_delay_ms(1000);
            ADD_FAILURE() << "still running while VBUS was away";
        },
        pd_board());
    EXPECT_EQ(no_battery.exit_code, dolv::cpu::kExitPoweredOff) << no_battery.output;
    EXPECT_NE(no_battery.output.find("running on USB power"), std::string::npos);
}

// The start's wait for the first Type-C event sleeps: a thread of lower priority runs on while
// a cable without CC keeps it waiting.
TEST(PowerUsbPd, TheStartWaitsForTheFirstTypeCEventAsleep) {
    CoreResult r = run_firmware(
        [] {
            static uint32_t longest;
            static volatile bool stop;
            longest = 0;
            stop = false;
            TovuThread* t = tovu_thread_alloc_ex(
                "Low", 2048,
                [](void*) -> int32_t {
                    uint32_t last = tovu_get_tick();
                    while (!stop) {
                        tovu_delay_ms(1);
                        uint32_t now = tovu_get_tick();
                        longest = std::max(longest, now - last);
                        last = now;
                    }
                    return 0;
                },
                nullptr);
            tovu_thread_set_priority(t, TovuThreadPriorityLow);
            tovu_thread_start(t);
            Power* power = start_power();
            sim::board_chips()->power->plug_usb(5000, 1500); // a cable without CC
            ASSERT_TRUE(within_ms(5000, [&] { return power->state.pd_initialized; }));
            tovu_delay_ms(500);
            stop = true;
            EXPECT_LT(longest, 50u) << "the low thread was starved";
        },
        pd_board());
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("No Type-C event"), std::string::npos) << r.output;
}
