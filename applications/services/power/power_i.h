/**
 * @file power_i.h
 * The power service's object, its messages and its limits.
 */
#pragma once

#include "power.h"

#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_TAG "Power"

#define POWER_MESSAGE_QUEUE_SIZE 4U
#define POWER_POLL_PERIOD_MS 1000U
#define POWER_INPUT_CURRENT_LIMIT_DEFAULT_MA 500U
#define POWER_CHARGE_CURRENT_LIMIT_MAX_MA 1500U
#define POWER_CHARGE_VOLTAGE_LIMIT_MV 4200U
#define POWER_HARDWARE_REBOOT_WAIT_MS 100U
/** A stored battery voltage below this is no reading yet: the next one replaces it. */
#define POWER_FILTER_START_MV 2500.0f
#define POWER_FILTER_FACTOR 0.1f

/** Battery state thresholds, mV. */
#define POWER_BATTERY_CRITICAL_BELOW_MV 3100U
#define POWER_BATTERY_LOW_BELOW_MV 3300U
#define POWER_BATTERY_LOW_ABOVE_MV 3300U
#define POWER_BATTERY_NORMAL_ABOVE_MV 3500U

typedef struct PowerUsbPd PowerUsbPd;

typedef enum __attribute__((packed)) {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    TovuApiLock lock; /**< null when the sender does not wait */
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage; /**< mV */
            uint32_t current; /**< mA */
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        uint32_t* param_int;
    };
} PowerMessage;

typedef struct {
    bool charger_alive;  /**< the charger answered at the start */
    bool battery_ready;  /**< the charger reports a battery */
    bool usb_connected;  /**< VBUS present as last read */
    bool pd_initialized; /**< the USB PD sink has been started */
} PowerState;

struct Power {
    TovuEventLoop* event_loop;
    TovuMessageQueue* message_queue; /**< PowerMessage by value */
    TovuSemaphore* gpio_semaphore;   /**< given by the charger's interrupt line */
    PowerUsbPd* usb_pd;
    TovuPubSub* event_pubsub; /**< PowerEvent */
    PowerState state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;   /**< mA */
    uint32_t charger_current_limit; /**< mA */
    bool charger_enabled;
    PowerBatteryState battery_state;
    bool charger_read_failed; /**< the last poll's reads failed (logged once per run of them) */
    TovuThreadId thread;      /**< the service's own thread */
};

/** The battery state machine: one step with the filtered voltage (mV) and the charging state;
 *  a transition logs it and publishes the old state's Stop and the new state's Start. */
void power_battery_state_update(Power* power, uint32_t voltage_mv, bool is_charging);

#ifdef __cplusplus
}
#endif
