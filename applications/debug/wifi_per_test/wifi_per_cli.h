/**
 * @file wifi_per_cli.h
 * The Wi-Fi packet-error-rate test's client on the co-processor's command line: every test run
 * opens its own shell with the program "wifi_rf_test", types the parameters and the start into
 * it, and closes it again when the run stops.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    WifiPerCliSettingsModeTx = 0,
    WifiPerCliSettingsModeRx = 1,
} WifiPerCliSettingsMode;

/** The test's parameters, as the co-processor's program takes them. */
typedef struct {
    const char* mode_work; /**< "burst", "continuous", "cw", "cw_low", "cw_high" */
    uint8_t mode;          /**< WifiPerCliSettingsMode */
    uint8_t channel;       /**< 1 to 14 */
    const char* rate;      /**< as the program names it, "1" to "802.11n" */
    uint8_t tx_power;      /**< 2 to 18 dBm, or 127 for the maximum */
} WifiPerCliSettings;

extern const WifiPerCliSettings wifi_per_cli_settings_default;

/** A test run for `app`: the client, its shell and program, then the parameters and the start.
 *  False when a client exists already, when the bridge refused (no client is left then), or when
 *  the program did not answer within 5 s (the client stays: wifi_per_cli_stop ends it). */
bool wifi_per_cli_start(void* app, const WifiPerCliSettings* settings);
/** Stops the run, leaves the program and ends the client. Nothing without a client. */
void wifi_per_cli_stop(void);
/** Parses one line of the program into the statistics; true when it named one. */
bool wifi_per_cli_parse_msg(const char* line);

/** Shows the statistics (the application's; the client's worker calls it). */
void wifi_per_test_update(void* app, int32_t tx_dones, int32_t crc_fail_cnt,
                          int32_t crc_pass_cnt, int32_t rssi);

#ifdef __cplusplus
}
#endif
