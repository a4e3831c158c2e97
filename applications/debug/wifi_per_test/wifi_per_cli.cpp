// The Wi-Fi packet-error-rate test's client (see wifi_per_cli.h).

#include "wifi_per_cli.h"

#include "per_cli.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"

#include <stdio.h>

// A single client pointer allows one test run at a time: start opens the client and types the
// whole configuration as one text, stop ends the run and clears the pointer for the next. The
// statistics table and the display function reach the shared per_cli code through kWifiKind.
#define TAG "WifiPerCli"

const WifiPerCliSettings wifi_per_cli_settings_default = {
    "burst", WifiPerCliSettingsModeTx, 1, "6", 127,
};

namespace {

constexpr uint32_t kStopWaitMs = 1000;

PerCliStatRow wifi_per_cli_stats[PerCliStatCount] = PER_CLI_STATS_INIT;

const PerCliKind kWifiKind = {
    TAG, "WiFi_CLI_Worker", "WiFi_CLI_event_loop", "wifi_rf_test", wifi_per_cli_stats,
    wifi_per_test_update, true,
};

CliCommandSlCli* wifi_per_cli_instance = nullptr;

} // namespace

bool wifi_per_cli_start(void* app, const WifiPerCliSettings* settings) {
    tovu_check(settings != nullptr);
    if (wifi_per_cli_instance != nullptr) {
        return false;
    }
    bool started = false;
    // Stored before `started` is checked, so a client that did open stays within reach of
    // wifi_per_cli_stop.
    wifi_per_cli_instance = per_cli_open(&kWifiKind, app, &started);
    if (!started) {
        return false;
    }
    char start[16];
    switch (settings->mode) {
        case WifiPerCliSettingsModeTx:
            snprintf(start, sizeof start, "%s\r\n", "tx_start");
            break;
        case WifiPerCliSettingsModeRx:
            snprintf(start, sizeof start, "%s 1000\r\n", "rx");
            break;
        default:
            tovu_crash("Invalid mode");
    }
    char commands[192];
    // The start command comes last, after the parameters it depends on. The defaults give
    // set_power 127, set_rate 6, set_channel 1, set_mode burst, tx_start. `start` brings its own
    // line end, so the format adds none.
    snprintf(commands, sizeof commands, "%s %d\r\n%s %s\r\n%s %d\r\n%s %s\r\n%s", "set_power",
             settings->tx_power, "set_rate", settings->rate, "set_channel", settings->channel,
             "set_mode", settings->mode_work, start);
    per_cli_data_tx(wifi_per_cli_instance, commands);
    per_cli_show_stats(&kWifiKind, app);
    return true;
}

void wifi_per_cli_stop(void) {
    if (wifi_per_cli_instance == nullptr) {
        return;
    }
    per_cli_data_tx(wifi_per_cli_instance, "tx_stop\r\n");
    // Leaves a second between the stop command and the closing of the shell it was typed into.
    tovu_delay_ms(kStopWaitMs);
    per_cli_close(wifi_per_cli_instance);
    wifi_per_cli_instance = nullptr;
}

bool wifi_per_cli_parse_msg(const char* line) {
    return per_cli_parse_msg(&kWifiKind, line);
}
