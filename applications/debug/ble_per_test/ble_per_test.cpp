// The debug application "Ble PER Test": the test's parameters on the back display, a long Start
// runs the co-processor's Bluetooth packet-error-rate test with them and shows its statistics, a
// short Back or a long Start stops it, a short Back then ends the application. The client keeps
// its shell from its first start until the application ends, and the co-processor stays in its
// test mode: leaving the application reboots the device.

#include "ble_per_cli.h"
#include "per_test_app.h"
#include "power.h"

#include <stdio.h>

// Fills the shared PerTestApp with this test's parameter table and turns its start, stop and exit
// events into calls of the command line client. Each selector reads and writes one byte of the
// settings, and a start hands the whole struct to the client. A start needs the state Loading and
// leaves Running, or Stop when the client could not be initialised; a stop needs Running and
// passes through Stoping to Stop. Statistics come back on the client's worker through
// ble_per_test_update, so the client has to end before the application is freed.
#define TAG "BlePerTest"

namespace {

using BlePerTest = PerTestApp<BlePerCliSettings>;
using BleSelector = PerTestSelector<BlePerCliSettings>;

// In this and the following tables the text is only for display, while the number is stored in the
// settings and typed into the co-processor's program; a label can be reworded, a number cannot.
constexpr VarItemKeyValue kModeWork[] = {{"Burst", 0}, {"Continuous", 1}, {"Carrier", 2}};
constexpr VarItemKeyValue kMode[] = {{"Tx", BLEPerCliSettingsModeTx},
                                     {"Rx", BLEPerCliSettingsModeRx}};
constexpr VarItemKeyValue kHopping[] = {
    {"No hopping", 0}, {"Fixed hopping", 1}, {"Random hopping", 2}};
constexpr VarItemKeyValue kChannel[] = {
    {"2402", 0},  {"2404", 1},  {"2406", 2},  {"2408", 3},  {"2410", 4},  {"2412", 5},
    {"2414", 6},  {"2416", 7},  {"2418", 8},  {"2420", 9},  {"2422", 10}, {"2424", 11},
    {"2426", 12}, {"2428", 13}, {"2430", 14}, {"2432", 15}, {"2434", 16}, {"2436", 17},
    {"2438", 18}, {"2440", 19}, {"2442", 20}, {"2444", 21}, {"2446", 22}, {"2448", 23},
    {"2450", 24}, {"2452", 25}, {"2454", 26}, {"2456", 27}, {"2458", 28}, {"2460", 29},
    {"2462", 30}, {"2464", 31}, {"2466", 32}, {"2468", 33}, {"2470", 34}, {"2472", 35},
    {"2474", 36}, {"2476", 37}, {"2478", 38}, {"2480", 39}};
// Here the value is not the position in the table: "Max Power" is the eleventh entry but stores
// 127.
constexpr VarItemKeyValue kPower[] = {{"1dBm", 1}, {"2dBm", 2}, {"3dBm", 3}, {"4dBm", 4},
                                      {"5dBm", 5}, {"6dBm", 6}, {"7dBm", 7}, {"8dBm", 8},
                                      {"9dBm", 9}, {"10dBm", 10}, {"Max Power", 127}};
constexpr VarItemKeyValue kPayloadType[] = {{"PRBS9", 0},    {"11110000", 1}, {"10101010", 2},
                                            {"PRBS15", 3},   {"11111111", 4}, {"00000000", 5},
                                            {"00001111", 6}, {"01010101", 7}};
constexpr VarItemKeyValue kRate[] = {
    {"1Mbps", 0}, {"2Mbps", 1}, {"125Kbps", 2}, {"500Kbps", 3}};

// Expands to two lambdas with a comma between them, so one BLE_FIELD fills two members of a
// selector: the getter and the setter. The setter narrows to uint8_t, so a selector's values must
// lie within 0 to 255.
#define BLE_FIELD(field)                                                                           \
    [](const BlePerCliSettings& s) { return int32_t(s.field); },                                   \
        [](BlePerCliSettings& s, const VarItemKeyValue*, int32_t v) { s.field = uint8_t(v); }

#define COUNT(table) uint32_t(sizeof(table) / sizeof((table)[0]))

// Payload length is the one entry without a table: it passes null and a count of 0, and gives its
// range as 1 to 255 instead. The entries with a table leave that range at 0, 0.
const BleSelector kSelectors[] = {
    {"Mode Work", "Mode work", kModeWork, COUNT(kModeWork), 0, 0, true, BLE_FIELD(mode_work)},
    {"Mode", "Mode", kMode, COUNT(kMode), 0, 0, false, BLE_FIELD(mode)},
    {"Hopping", "Hopping", kHopping, COUNT(kHopping), 0, 0, true, BLE_FIELD(hopping)},
    {"Channel", "Channel", kChannel, COUNT(kChannel), 0, 0, true, BLE_FIELD(channel)},
    {"Power", "Power", kPower, COUNT(kPower), 0, 0, true, BLE_FIELD(tx_power)},
    {"Payload Length", "Payload length", nullptr, 0, 1, 255, false, BLE_FIELD(payload_len)},
    {"Payload Type", "Payload type", kPayloadType, COUNT(kPayloadType), 0, 0, true,
     BLE_FIELD(payload_type)},
    {"Rate", "Rate", kRate, COUNT(kRate), 0, 0, true, BLE_FIELD(rate)},
};

void ble_per_test_start(BlePerTest* app) {
    tovu_check(app->test_state == PerTestStateLoading);
    // A client left from an earlier run is used again, so only the first start waits for the
    // program to answer.
    if (ble_per_cli_is_running()) {
        TOVU_LOG_I(TAG, "Start test");
    } else if (ble_per_cli_init(app)) {
        TOVU_LOG_I(TAG, "Init test");
    } else {
        TOVU_LOG_E(TAG, "Init test failed");
        // Does nothing when the bridge refused and no client is left. After a missing answer the
        // client still exists, and the next start takes the branch for a running one.
        ble_per_cli_stop();
        app->test_state = PerTestStateStop;
        TOVU_LOG_D(TAG, "Ready for a new test");
        return;
    }
    ble_per_cli_start(&app->settings);
    per_test_show_statistics(app, true);
    app->test_state = PerTestStateRunning;
}

void ble_per_test_stop(BlePerTest* app) {
    tovu_check(app->test_state == PerTestStateRunning);
    // Set before the client's stop, which takes 500 ms, so the state reads Stoping for that time.
    app->test_state = PerTestStateStoping;
    TOVU_LOG_I(TAG, "Stop test");
    ble_per_cli_stop();
    per_test_show_statistics(app, false);
    app->test_state = PerTestStateStop;
    TOVU_LOG_D(TAG, "Ready for a new test");
}

// Ends the client (and with it the co-processor's program) when there is one.
void ble_per_test_end_client(void) {
    if (ble_per_cli_is_running()) {
        // The run is stopped first, while the program can still take the command; deinit then
        // leaves the program.
        ble_per_cli_stop();
        ble_per_cli_deinit();
    }
}

void ble_per_test_custom_event_callback(uint32_t events, void* context) {
    BlePerTest* app = static_cast<BlePerTest*>(context);
    // One call can carry several event bits, so each is tested on its own, with exit last.
    if (events & PerTestCustomEventStartTest) {
        ble_per_test_start(app);
    }
    if (events & PerTestCustomEventStopTest) {
        ble_per_test_stop(app);
    }
    if ((events & PerTestCustomEventExit) && app->exit_on_back) {
        TOVU_LOG_I(TAG, "Exit test");
        ble_per_test_end_client();
        tovu_event_loop_stop(app->event_loop);
    }
}

} // namespace

void ble_per_test_update(void* context, int32_t tx_dones, int32_t crc_fail_cnt,
                         int32_t crc_pass_cnt, int32_t rssi) {
    // The longest text fits: 38 characters of names and line breaks, four numbers of up to 11
    // characters (-2147483648) and the ending zero make 83 bytes.
    char text[96];
    snprintf(text, sizeof text, "TxDones %ld\nRssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld",
             (long)tx_dones, (long)rssi, (long)crc_fail_cnt, (long)crc_pass_cnt);
    per_test_set_status(static_cast<BlePerTest*>(context), text);
}

int32_t ble_per_test_app(void* args) {
    (void)args;
    BlePerTest* app =
        per_test_alloc(TAG, "BlePerTest", ble_per_cli_settings_default, kSelectors,
                       COUNT(kSelectors), ble_per_test_custom_event_callback);
    tovu_event_loop_run(app->event_loop);
    // Stopped by the loader, the client may still run: its worker shows statistics here
    ble_per_test_end_client();
    per_test_free(app);

    // Reached after a short Back and after the loader's stop alike, even when no test was started.
    // The reboot comes last, when the client has ended and the application is freed.
    Power* power = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    tovu_record_close(RECORD_POWER);
    return 0;
}
