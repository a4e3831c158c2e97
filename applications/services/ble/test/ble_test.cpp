// The Bluetooth LE service in the whole firmware, booted through main with the link, the power
// service and the simulated co-processor: a service of the test's own calls ble_start and
// ble_stop as the web API does and reads the co-processor's side through the bench's "ble"
// command (run in core context, as the bench's server runs it), as a central would.

#include "ble_i.h"

#include "intercom.h"
#include "power.h"
#include "tovu_hal_info.h"
#include "version.h"

#include "dolv/bench/protocol.h"
#include "board_bench.h"
#include "board_boot.h"
#include "dolv/coproc/coproc.h"
#include "dolv/core_test.h"

#include "tovu/core/kernel.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>
#include <string>

#include "glimmet_tables.h"


namespace {

void (*scenario_body)() = nullptr;

int32_t ble_test_srv(void*) {
    scenario_body();
    dolv::test::finish();
}

} // namespace

// The link, the power service, the Bluetooth service and the test's own, in the table's order.
const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {intercom_srv, "IntercomSrv", "intercom", 2048, GlimmetInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, GlimmetInternalApplicationFlagDefault},
    {ble_srv, "BleSrv", "ble", 2048, GlimmetInternalApplicationFlagDefault},
    {ble_test_srv, "BleTestSrv", "ble_test", 8192, GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SERVICES_COUNT = sizeof(GLIMMET_SERVICES) / sizeof(GLIMMET_SERVICES[0]);

namespace {

dolv::test::CoreResult boot(void (*scenario)()) {
    scenario_body = scenario;
    dolv::test::BoardOptions options;
    options.timeout_seconds = 240;
    return dolv::test::boot_board(options);
}

using dolv::test::bench;
using dolv::test::bench_wait_for;

Ble* ble() {
    return static_cast<Ble*>(tovu_record_open(RECORD_BLE));
}

Power* power() {
    return static_cast<Power*>(tovu_record_open(RECORD_POWER));
}

bool all_ready(Ble* b) {
    for (const BleServiceObject& s : b->services) {
        if (s.state != BleServiceStateReady) {
            return false;
        }
    }
    return true;
}

// The peer's notification count, from "ble".
uint64_t notifications() {
    std::string a = bench("ble");
    size_t at = a.find("notifications ");
    return at == std::string::npos ? ~0ULL : std::stoull(a.substr(at + 14));
}

bool wait_notifications(uint64_t count) {
    for (int i = 0; i < 200; ++i) {
        if (notifications() >= count) {
            return true;
        }
        tovu_delay_ms(5);
    }
    return false;
}

std::string level_answer(unsigned percent) {
    char hex[4];
    snprintf(hex, sizeof hex, "%02X", percent);
    return "ok " + std::to_string(percent) + " % bytes " + hex;
}

// The battery status the service must declare for a charging or discharging battery.
std::string status_answer(bool charging) {
    unsigned s = 1U | (charging ? 1U : 0U) << 1 | (charging ? 1U : 2U) << 5 | 1U << 7 | 2U << 9;
    char bytes[16];
    snprintf(bytes, sizeof bytes, "00 %02X %02X", s & 0xFF, s >> 8);
    return std::string("ok flags 0 battery-present 1 wired ") + (charging ? "1" : "0") +
           " wireless 0 charge-state " + (charging ? "1" : "2") +
           " charge-level 1 charging-type 2 fault 0 bytes " + bytes;
}

std::string text_answer(const std::string& text) {
    std::string bytes;
    char t[4];
    for (unsigned char c : text) {
        snprintf(t, sizeof t, " %02X", c);
        bytes += t;
    }
    return "ok size " + std::to_string(text.size()) + " \"" + text + "\" bytes" + bytes;
}

void collect_info(const char* key, const char* value, bool, void* context) {
    (*static_cast<std::map<std::string, std::string>*>(context))[key] = value;
}

PowerInfo power_info() {
    PowerInfo info;
    power_get_info(power(), &info);
    return info;
}

bool wait_charging(bool charging) {
    for (int i = 0; i < 100; ++i) {
        if (power_info().is_charging == charging) {
            return true;
        }
        tovu_delay_ms(100);
    }
    return false;
}

// Power events published by the power service itself (not by the test).
bool test_publishing = false;
unsigned service_charge_updates = 0;

void count_power_event(const void* message, void*) {
    if (!test_publishing &&
        static_cast<const PowerEvent*>(message)->type == PowerEventChargeAmountUpdate) {
        ++service_charge_updates;
    }
}

void publish(PowerEventType type) {
    PowerEvent event = {type};
    test_publishing = true;
    tovu_pubsub_publish(power_get_pubsub(power()), &event);
    test_publishing = false;
}

// A power event of the test's own: the battery's two notifications follow.
void notify_after(PowerEventType type) {
    uint64_t before = notifications();
    publish(type);
    ASSERT_TRUE(wait_notifications(before + 2)) << bench("ble");
}

} // namespace

TEST(Ble, DeclaresItsServicesAndNotifiesTheBattery) {
    dolv::test::CoreResult r = boot([] {
        Ble* b = ble();
        EXPECT_EQ(bench("ble"),
                  "ok state reset enabled off answers on inits 0 0 0 0 notifications 0 ignored 0");

        // Both sides fresh: the four services are declared, Device Information first, before
        // Bluetooth is switched on; each answer makes its service Ready.
        EXPECT_TRUE(ble_start(b));
        EXPECT_EQ(bench("ble history"), "ok get-status init:0 init:1 init:2 init:3 enable");
        EXPECT_EQ(bench("ble"),
                  "ok state reset enabled on answers on inits 1 1 1 1 notifications 0 ignored 0");
        for (int i = 0; i < 100 && !all_ready(b); ++i) {
            tovu_delay_ms(10);
        }
        EXPECT_TRUE(all_ready(b));
        EXPECT_EQ(b->state, BleServiceStateInitialization);

        // What a central reads
        std::map<std::string, std::string> info;
        tovu_hal_info_get(collect_info, '_', &info);
        ASSERT_EQ(info["u5_hardware_uid"].size(), 24u);
        EXPECT_EQ(bench("ble read serial-number"), text_answer(info["u5_hardware_uid"]));
        EXPECT_EQ(bench("ble read hardware-revision"), text_answer(info["u5_firmware_target"]));
        EXPECT_EQ(bench("ble read software-revision"),
                  text_answer(version_get_githash(version_get())));
        PowerInfo p = power_info();
        ASSERT_FALSE(p.is_charging);
        EXPECT_EQ(bench("ble read battery-level"), level_answer(p.charge));
        EXPECT_EQ(bench("ble read battery-status"), status_answer(false));

        // Off, and on again: the co-processor still reports Reset, but this side declared its
        // services already.
        EXPECT_TRUE(ble_stop(b));
        EXPECT_TRUE(ble_start(b));
        EXPECT_EQ(bench("ble history"),
                  "ok get-status init:0 init:1 init:2 init:3 enable disable get-status enable");

        tovu_pubsub_subscribe(power_get_pubsub(power()), count_power_event, nullptr);

        // Charging: a ChargeAmountUpdate reads both values anew: wired source 1, charging
        EXPECT_EQ(bench("usb plug"), "ok");
        ASSERT_TRUE(wait_charging(true));
        notify_after(PowerEventChargeAmountUpdate);
        EXPECT_EQ(bench("ble history").substr(bench("ble history").size() - 21),
                  "notify:1:0 notify:1:1");
        EXPECT_EQ(bench("ble read battery-status"), status_answer(true));
        EXPECT_EQ(bench("ble read battery-level"), level_answer(power_info().charge));

        // The co-processor asks for the battery's declaration again: the frame comes with the
        // current values.
        EXPECT_EQ(bench("usb unplug"), "ok");
        ASSERT_TRUE(wait_charging(false));
        EXPECT_EQ(bench("ble request-init 1"), "ok");
        std::string state = bench_wait_for("ble", "inits 1 2 1 1");
        EXPECT_NE(state.find("inits 1 2 1 1"), std::string::npos) << state;
        EXPECT_EQ(bench("ble read battery-status"), status_answer(false));
        EXPECT_EQ(bench("ble read battery-level"), level_answer(power_info().charge));

        // Another event sends the values as they are. The battery is set far off, and the
        // power service's next charge update is kept from the service (its lock held past the
        // hub callback's 100 ms), so the power service knows a level the service has not read.
        std::string level = bench("ble read battery-level");
        BleServiceObject* battery = &b->services[BleServiceIndexBattery];
        EXPECT_EQ(bench("battery soc 95"), "ok");
        ASSERT_EQ(tovu_mutex_acquire(battery->service_lock, 0), TovuStatusOk);
        unsigned updates = service_charge_updates;
        for (int i = 0; i < 100 && service_charge_updates == updates; ++i) {
            tovu_delay_ms(100);
        }
        tovu_delay_ms(150); // past the service's wait for its lock, whichever callback ran first
        tovu_mutex_release(battery->service_lock);
        ASSERT_GT(service_charge_updates, updates);
        ASSERT_NE(level, level_answer(power_info().charge));
        notify_after(PowerEventBatteryNormalStart);
        EXPECT_EQ(bench("ble read battery-level"), level);
        // A charge update reads it
        notify_after(PowerEventChargeAmountUpdate);
        EXPECT_EQ(bench("ble read battery-level"), level_answer(power_info().charge));
        EXPECT_EQ(bench("ble read battery-status"), status_answer(false));
        EXPECT_NE(bench("ble").find(" ignored 0"), std::string::npos) << bench("ble");
    });
    EXPECT_CORE_PASSED(r);
}

namespace {

// What the peer saw since `from` entries of its history.
std::string history_since(size_t from) {
    std::string h = bench("ble history");
    std::vector<std::string> words;
    size_t at = 3; // after "ok "
    while (at < h.size()) {
        size_t end = h.find(' ', at);
        words.push_back(h.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? h.size() : end + 1;
    }
    if (words.size() == 1 && words[0] == "none") {
        words.clear();
    }
    std::string out;
    for (size_t i = from; i < words.size(); ++i) {
        out += (out.empty() ? "" : " ") + words[i];
    }
    return out;
}

size_t history_size() {
    std::string h = bench("ble history");
    if (h == "ok none") {
        return 0;
    }
    size_t n = 1;
    for (char c : h.substr(3)) {
        n += c == ' ';
    }
    return n;
}

} // namespace

TEST(Ble, OtherStatesBadFramesAndAPeerThatFails) {
    dolv::test::CoreResult r = boot([] {
        Ble* b = ble();
        // A co-processor that is not fresh: nothing is declared
        EXPECT_EQ(bench("ble state ready"), "ok");
        EXPECT_TRUE(ble_start(b));
        EXPECT_EQ(bench("ble history"), "ok get-status enable");
        EXPECT_EQ(b->state, BleServiceStateReset);
        for (const BleServiceObject& s : b->services) {
            EXPECT_EQ(s.state, BleServiceStateReset);
        }

        // Frames that must be ignored without a halt; each would otherwise make the Device
        // Information service Ready, or echo a Request back to the peer. A Request for Enable
        // from the peer is sent back as a Request (it then answers it).
        struct Bad {
            const char* why;
            const char* line;
        };
        const Bad bad[] = {
            {"504 bytes", "ble send 1 3 0 496 504"},
            {"index 4", "ble send 1 3 4 0 8"},
            {"63 data bytes", "ble send 1 3 0 63 71"},
            {"data_size above its length", "ble send 1 3 0 4 8"},
            {"data_size below its length", "ble send 1 3 0 0 12"},
            {"an Enable whose data_size runs past the mailbox", "ble send 0 0 0 1000 8"},
            {"a GetStatus whose data_size runs past the mailbox", "ble send 0 2 0 600 16"},
            {"a Disable shorter than a header", "ble send 0 1 0 0 5"},
            {"the internal command", "ble send 1 7 0 0 8"},
            {"an unknown frame type", "ble send 3 3 0 0 8"},
        };
        for (const Bad& c : bad) {
            size_t seen = history_size();
            EXPECT_EQ(bench(c.line), "ok") << c.why;
            tovu_delay_ms(50);
            EXPECT_EQ(b->services[0].state, BleServiceStateReset) << c.why;
            EXPECT_EQ(history_since(seen), "") << c.why;
        }
        size_t seen = history_size();
        EXPECT_EQ(bench("ble send 0 0 0 0 8"), "ok");
        EXPECT_EQ(bench_wait_for("ble history", "enable enable"), "ok get-status enable enable");
        EXPECT_EQ(bench("ble send 1 3 0 0 8"), "ok"); // the right answer for index 0
        for (int i = 0; i < 100 && b->services[0].state != BleServiceStateReady; ++i) {
            tovu_delay_ms(5);
        }
        EXPECT_EQ(b->services[0].state, BleServiceStateReady);
        EXPECT_EQ(history_since(seen), "enable");

        // A frame that comes while the mailbox is busy waits for it, and is lost after 100 ms
        ASSERT_EQ(tovu_semaphore_acquire(b->mailbox_lock, 0), TovuStatusOk);
        seen = history_size();
        EXPECT_EQ(bench("ble send 0 0 0 0 8"), "ok");
        tovu_delay_ms(60);
        EXPECT_EQ(history_since(seen), "");
        tovu_semaphore_release(b->mailbox_lock);
        EXPECT_EQ(bench_wait_for("ble history", "enable enable enable"),
                  "ok get-status enable enable enable");
        ASSERT_EQ(tovu_semaphore_acquire(b->mailbox_lock, 0), TovuStatusOk);
        seen = history_size();
        EXPECT_EQ(bench("ble send 0 0 0 0 8"), "ok");
        tovu_delay_ms(150);
        tovu_semaphore_release(b->mailbox_lock);
        tovu_delay_ms(100);
        EXPECT_EQ(history_since(seen), "");

        // A silent co-processor: each call answers false after 2 s, and an answer that comes
        // later is ignored (the next call waits for its own).
        EXPECT_EQ(bench("ble answers off"), "ok");
        uint32_t t0 = tovu_get_tick();
        EXPECT_FALSE(ble_start(b));
        uint32_t spent = tovu_get_tick() - t0;
        EXPECT_GE(spent, BLE_API_ANSWER_TIMEOUT_MS);
        EXPECT_LT(spent, BLE_API_ANSWER_TIMEOUT_MS + 200);
        EXPECT_FALSE(ble_stop(b));
        EXPECT_EQ(bench("ble answers on"), "ok");
        EXPECT_EQ(bench("ble send 1 1 0 0 8"), "ok"); // the late Disable answer
        tovu_delay_ms(50);
        EXPECT_TRUE(ble_stop(b));
        EXPECT_TRUE(ble_start(b));

        // A stalled link: the request that cannot leave is dropped after 100 ms, the call
        // answers false, and nothing halts.
        EXPECT_EQ(bench("coproc stall on"), "ok");
        EXPECT_FALSE(ble_stop(b)); // its request waits on the wire
        t0 = tovu_get_tick();
        EXPECT_FALSE(ble_stop(b));
        EXPECT_LT(tovu_get_tick() - t0, 500u);
        EXPECT_FALSE(ble_start(b));
        tovu_delay_ms(200);
    });
    EXPECT_CORE_PASSED(r);
    for (const char* line : {"Frame of 504 bytes rejected: too large",
                             "Frame of 8 bytes rejected: no such service",
                             "Frame of 71 bytes rejected: too much data for a service",
                             "data_size does not match its length", "Packet lost!",
                             "Request not sent", "No answer to command 2 within 2000 ms"}) {
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    }
}
