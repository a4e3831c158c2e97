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
/** A charger that does not answer (or takes no configuration) at the start is tried again
 *  after 1 s, then after twice the wait each time, at most this many times. */
#define POWER_CHARGER_RETRY_FIRST_MS 1000U
#define POWER_CHARGER_RETRIES 6U
/** The charger's lowest input current limit (IINDPM), mA. */
#define POWER_INPUT_CURRENT_LIMIT_MIN_MA 100U
/** The input limit the port's Type-C current allows at most, mA. */
#define POWER_INPUT_CURRENT_LIMIT_MAX_MA 3000U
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

/** A request of power_set_pd_mode: the voltage asked for, and whether the source supplies it. */
typedef struct {
    uint32_t voltage_mv;
    bool supplied;
} PowerPdRequest;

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
        PowerPdRequest* pd_request; /**< PdRequest */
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
    /* A charger not found (or not configured) at the start is looked for again. */
    uint8_t charger_retries;     /**< tries left */
    uint32_t charger_retry_at;   /**< tick of the next one */
    uint32_t charger_retry_wait; /**< ms until the one after */
    bool charger_retried;        /**< the start's try was made */
    /* The request of power_set_pd_mode in progress: answered when the sink tells how it ended. */
    TovuApiLock pd_request_lock;
    PowerPdRequest* pd_request;
};

/** From the USB PD sink (power thread): a request for `voltage_mv` ended, supplied (the
 *  source's PS_RDY came) or not (no capability offers it, not acknowledged, rejected, no
 *  answer in time, a hard reset or detach meanwhile). */
void power_on_usb_pd_request_done(Power* power, uint32_t voltage_mv, bool supplied);

/** The battery state machine: one step with the filtered voltage (mV) and the charging state;
 *  a transition logs it and publishes the old state's Stop and the new state's Start. */
void power_battery_state_update(Power* power, uint32_t voltage_mv, bool is_charging);

#ifdef __cplusplus
}
#endif
