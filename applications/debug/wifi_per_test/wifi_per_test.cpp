// The debug application "WiFi PER Test": the test's parameters on the back display, a long Start
// runs the co-processor's Wi-Fi packet-error-rate test with them in a shell of its own and shows
// its statistics, a short Back or a long Start stops it (closing the shell), a short Back then
// ends the application.

#include "per_test_app.h"
#include "wifi_per_cli.h"

#include <stdio.h>
#include <string.h>

#define TAG "WifiPerTest"

namespace {

using WifiPerTest = PerTestApp<WifiPerCliSettings>;
using WifiSelector = PerTestSelector<WifiPerCliSettings>;

// The texts are what the program takes; the values only number them.
constexpr VarItemKeyValue kModeWork[] = {
    {"burst", 0}, {"continuous", 1}, {"cw", 2}, {"cw_low", 3}, {"cw_high", 4}};
constexpr VarItemKeyValue kMode[] = {{"Tx", WifiPerCliSettingsModeTx},
                                     {"Rx", WifiPerCliSettingsModeRx}};
constexpr VarItemKeyValue kChannel[] = {
    {"2412", 1}, {"2417", 2}, {"2422", 3},  {"2427", 4},  {"2432", 5},  {"2437", 6},
    {"2442", 7}, {"2447", 8}, {"2452", 9},  {"2457", 10}, {"2462", 11}, {"2467", 12},
    {"2472", 13}, {"2484", 14}};
constexpr VarItemKeyValue kPower[] = {
    {"2dBm", 2},   {"3dBm", 3},   {"4dBm", 4},   {"5dBm", 5},   {"6dBm", 6},   {"7dBm", 7},
    {"8dBm", 8},   {"9dBm", 9},   {"10dBm", 10}, {"11dBm", 11}, {"12dBm", 12}, {"13dBm", 13},
    {"14dBm", 14}, {"15dBm", 15}, {"16dBm", 16}, {"17dBm", 17}, {"18dBm", 18}, {"Max Power", 127}};
constexpr VarItemKeyValue kRate[] = {
    {"1", 0},        {"2", 1},         {"5.5", 2},         {"11", 3},      {"6", 4},
    {"9", 5},        {"12", 6},        {"18", 7},          {"24", 8},      {"36", 9},
    {"48", 10},      {"54", 11},       {"MCS0", 12},       {"MCS1", 13},   {"MCS2", 14},
    {"MCS3", 15},    {"MCS4", 16},     {"MCS5", 17},       {"MCS6", 18},   {"MCS7", 19},
    {"MCS7_SG", 20}, {"802.11b_1", 21}, {"802.11b_5.5", 22}, {"802.11g", 23}, {"802.11n", 24}};

#define COUNT(table) uint32_t(sizeof(table) / sizeof((table)[0]))

// The value of the pair whose text is `text` (the tables above hold every text a setting takes).
template <uint32_t N>
int32_t text_value(const VarItemKeyValue (&pairs)[N], const char* text) {
    for (const VarItemKeyValue& pair : pairs) {
        if (strcmp(pair.key, text) == 0) {
            return pair.value;
        }
    }
    tovu_crash("Setting not among its choices");
}

#define WIFI_FIELD(field)                                                                          \
    [](const WifiPerCliSettings& s) { return int32_t(s.field); },                                  \
        [](WifiPerCliSettings& s, const VarItemKeyValue*, int32_t v) { s.field = uint8_t(v); }

#define WIFI_TEXT(field, table)                                                                    \
    [](const WifiPerCliSettings& s) { return text_value(table, s.field); },                        \
        [](WifiPerCliSettings& s, const VarItemKeyValue* pair, int32_t) { s.field = pair->key; }

const WifiSelector kSelectors[] = {
    {"Mode Work", "Mode work", kModeWork, COUNT(kModeWork), 0, 0, false,
     WIFI_TEXT(mode_work, kModeWork)},
    {"Mode", "Mode", kMode, COUNT(kMode), 0, 0, false, WIFI_FIELD(mode)},
    {"Channel", "Channel", kChannel, COUNT(kChannel), 0, 0, true, WIFI_FIELD(channel)},
    {"Power", "Power", kPower, COUNT(kPower), 0, 0, true, WIFI_FIELD(tx_power)},
    {"Rate", "Rate", kRate, COUNT(kRate), 0, 0, false, WIFI_TEXT(rate, kRate)},
};

void wifi_per_test_start(WifiPerTest* app) {
    tovu_check(app->test_state == PerTestStateLoading);
    if (!wifi_per_cli_start(app, &app->settings)) {
        TOVU_LOG_E(TAG, "Start test failed");
        wifi_per_cli_stop();
        app->test_state = PerTestStateStop;
        TOVU_LOG_D(TAG, "Ready for a new test");
        return;
    }
    TOVU_LOG_I(TAG, "Start test");
    per_test_show_statistics(app, true);
    app->test_state = PerTestStateRunning;
}

void wifi_per_test_stop(WifiPerTest* app) {
    tovu_check(app->test_state == PerTestStateRunning);
    app->test_state = PerTestStateStoping;
    TOVU_LOG_I(TAG, "Stop test");
    wifi_per_cli_stop();
    per_test_show_statistics(app, false);
    app->test_state = PerTestStateStop;
    TOVU_LOG_D(TAG, "Ready for a new test");
}

// A running test's client goes, with its shell.
void wifi_per_test_end_run(WifiPerTest* app) {
    if (app->test_state != PerTestStateStop) {
        TOVU_LOG_I(TAG, "Stop test");
        wifi_per_cli_stop();
        app->test_state = PerTestStateStop;
    }
}

void wifi_per_test_custom_event_callback(uint32_t events, void* context) {
    WifiPerTest* app = static_cast<WifiPerTest*>(context);
    if (events & PerTestCustomEventStartTest) {
        wifi_per_test_start(app);
    }
    if (events & PerTestCustomEventStopTest) {
        wifi_per_test_stop(app);
    }
    if ((events & PerTestCustomEventExit) && app->exit_on_back) {
        wifi_per_test_end_run(app);
        tovu_event_loop_stop(app->event_loop);
    }
}

} // namespace

void wifi_per_test_update(void* context, int32_t tx_dones, int32_t crc_fail_cnt,
                          int32_t crc_pass_cnt, int32_t rssi) {
    (void)tx_dones;
    char text[80];
    snprintf(text, sizeof text, "Rssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld", (long)rssi,
             (long)crc_fail_cnt, (long)crc_pass_cnt);
    per_test_set_status(static_cast<WifiPerTest*>(context), text);
}

int32_t wifi_per_test_app(void* args) {
    (void)args;
    WifiPerTest* app =
        per_test_alloc(TAG, "WifiPerTest", wifi_per_cli_settings_default, kSelectors,
                       COUNT(kSelectors), wifi_per_test_custom_event_callback);
    tovu_event_loop_run(app->event_loop);
    // Stopped by the loader, a run may still go on: its worker shows statistics here
    wifi_per_test_end_run(app);
    per_test_free(app);
    return 0;
}
