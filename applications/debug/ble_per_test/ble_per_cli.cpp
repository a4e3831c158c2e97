// The Bluetooth packet-error-rate test's client (see ble_per_cli.h).

#include "ble_per_cli.h"

#include "per_cli.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"

#include <stdio.h>

// Binds the shared client code of per_cli.h to one Bluetooth test through kBleKind and a single
// client pointer. Init opens the client, start turns the settings into text commands, stop ends
// the test but keeps the client, and deinit closes it.
#define TAG "BlePerCli"

const BlePerCliSettings ble_per_cli_settings_default = {
    0, BLEPerCliSettingsModeTx, 0, 1, 32, 0, 0, 127,
};

namespace {

constexpr uint32_t kStopWaitMs = 500;

PerCliStatRow ble_per_cli_stats[PerCliStatCount] = PER_CLI_STATS_INIT;

const PerCliKind kBleKind = {
    TAG, "BLE_CLI_Worker", "BLE_CLI_event_loop", "ble_per_test", ble_per_cli_stats,
    ble_per_test_update, false,
};

CliCommandSlCli* ble_per_cli_instance = nullptr;

} // namespace

bool ble_per_cli_init(void* app) {
    if (ble_per_cli_instance != nullptr) {
        return false;
    }
    bool started = false;
    // A non-null client is kept even when started stays false; deinit must then run before init
    // can try again.
    ble_per_cli_instance = per_cli_open(&kBleKind, app, &started);
    return started;
}

void ble_per_cli_start(const BlePerCliSettings* settings) {
    tovu_check(settings != nullptr && ble_per_cli_instance != nullptr);
    const char* start = nullptr;
    switch (settings->mode) {
        case BLEPerCliSettingsModeTx:
            start = "tx";
            break;
        case BLEPerCliSettingsModeRx:
            start = "rx";
            break;
        default:
            tovu_crash("Invalid mode");
    }
    per_cli_clear_stats(&kBleKind);
    char commands[256];
    // The tx or rx line goes last, after the settings it relies on. Seven numbers of up to 11
    // characters bring the text to 159 characters at most, well within the 256.
    snprintf(commands, sizeof commands,
             "%s %d\r\n%s %d\r\n%s %d\r\n%s %d\r\n%s %d\r\n%s %d\r\n%s %d\r\n%s\r\n", "channel",
             settings->channel, "phy_rate", settings->rate, "payload_len", settings->payload_len,
             "payload_type", settings->payload_type, "mode", settings->mode_work, "hopping",
             settings->hopping, "tx_power", settings->tx_power, start);
    per_cli_data_tx(ble_per_cli_instance, commands);
    per_cli_show_stats(&kBleKind, ble_per_cli_instance->app_handle);
}

void ble_per_cli_stop(void) {
    if (ble_per_cli_instance == nullptr) {
        return;
    }
    // The client stays open, so ble_per_cli_is_running still returns true after the wait, which
    // blocks the caller for 500 ms.
    per_cli_data_tx(ble_per_cli_instance, "stop\r\n");
    tovu_delay_ms(kStopWaitMs);
}

void ble_per_cli_deinit(void) {
    if (ble_per_cli_instance == nullptr) {
        return;
    }
    per_cli_close(ble_per_cli_instance);
    ble_per_cli_instance = nullptr;
}

bool ble_per_cli_is_running(void) {
    return ble_per_cli_instance != nullptr;
}

bool ble_per_cli_parse_msg(const char* line) {
    // Needs no open client, as only the kind is passed.
    return per_cli_parse_msg(&kBleKind, line);
}
