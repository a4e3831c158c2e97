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
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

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
                EXPECT_EQ(sim::board_chips()->charger->peek16(0x06) & 0x1FF, l.ma / 10);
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
