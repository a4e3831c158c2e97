/**
 * @file ble_per_cli.h
 * The Bluetooth packet-error-rate test's client on the co-processor's command line: its program
 * "ble_per_test" keeps running from the first start of the client until the client ends, and
 * each test run types the parameters and "tx" or "rx" into it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BLEPerCliSettingsModeTx = 0,
    BLEPerCliSettingsModeRx = 1,
} BLEPerCliSettingsMode;

/** The test's parameters, as the co-processor's program takes them. */
typedef struct {
    uint8_t mode_work;    /**< Burst 0, Continuous 1, Carrier 2 */
    uint8_t mode;         /**< BLEPerCliSettingsMode */
    uint8_t channel;      /**< 0 to 39: 2402 + 2n MHz */
    uint8_t rate;         /**< 1 Mbps 0, 2 Mbps 1, 125 kbps 2, 500 kbps 3 */
    uint8_t payload_len;  /**< 1 to 255 */
    uint8_t payload_type; /**< 0 to 7 */
    uint8_t hopping;      /**< none 0, fixed 1, random 2 */
    uint8_t tx_power;     /**< 1 to 10 dBm, or 127 for the maximum */
} BlePerCliSettings;

extern const BlePerCliSettings ble_per_cli_settings_default;

/** Starts the client for `app` and its program: true when the program answered within 5 s.
 *  False when a client exists already, when the bridge refused (no client is left then), or
 *  when no answer came (the client stays: ble_per_cli_is_running). */
bool ble_per_cli_init(void* app);
/** A test run: zero statistics, the parameters and "tx" or "rx" typed in one write. */
void ble_per_cli_start(const BlePerCliSettings* settings);
/** Stops the run ("stop", then 500 ms); the client stays. Nothing without a client. */
void ble_per_cli_stop(void);
/** Leaves the program and ends the client. Nothing without a client. */
void ble_per_cli_deinit(void);
bool ble_per_cli_is_running(void);
/** Parses one line of the program into the statistics; true when it named one. */
bool ble_per_cli_parse_msg(const char* line);

/** Shows the statistics (the application's; the client's worker calls it). */
void ble_per_test_update(void* app, int32_t tx_dones, int32_t crc_fail_cnt, int32_t crc_pass_cnt,
                         int32_t rssi);

#ifdef __cplusplus
}
#endif
