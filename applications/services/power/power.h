/**
 * @file power.h
 * The power service "PowerSrv" (record "power"): the charger, the battery's charge and state,
 * USB power and its Power Delivery contract, power-off and reboots.
 *
 * The service owns the BQ25798 charger on the shared I2C bus, reads it once a second and turns
 * the readings into a charge percentage and a battery state (Normal, Low, Critical), which it
 * announces on its hub. The record is published once the charger has been set up, so a service
 * that opens "power" first may then share the bus with it.
 *
 * Every public function except the two pure ones posts a message to the service and (unless said
 * otherwise) waits for its answer: none may be called from the service's own thread (its hub's
 * subscribers run there).
 */
#pragma once

#include "bq25798.h"

#include "tovu/core/pubsub.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

/** What power_get_temperature_battery_celsius gives for a reading no thermistor can produce
 *  (open or shorted sensor, or none fitted). */
#define POWER_TEMPERATURE_NO_SENSOR (-273.15f)

typedef enum __attribute__((packed)) {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

/** One hub message. */
typedef struct {
    PowerEventType type;
} PowerEvent;

typedef enum __attribute__((packed)) {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

/** U5 is this microcontroller, 917 the co-processor. */
typedef enum __attribute__((packed)) {
    PowerRebootHardware = 0,  /**< the charger cuts and restores the whole system supply */
    PowerRebootNormal = 1,    /**< the co-processor, then this chip */
    PowerRebootNormalU5 = 2,  /**< this chip only */
    PowerRebootNormal917 = 3, /**< the co-processor only; returns */
    PowerRebootDfuU5 = 4,     /**< this chip's built-in boot loader (the update path) */
    PowerRebootDfu917 = 5,    /**< the co-processor's boot loader; returns */
} PowerRebootMode;

typedef struct {
    Bq25798ChargerStatus charger_status; /**< of the last poll */
    Bq25798ChargerFault charger_fault;   /**< of the last poll */
} PowerInfoDebug;

/** A snapshot of the charger's readings and the service's settings. */
typedef struct {
    bool is_charging;        /**< trickle, pre-charge, fast, taper or top-off */
    bool is_full_charged;    /**< charge terminated */
    bool charge_enabled;     /**< last value given to power_charge_enable (starts true) */
    uint8_t charge;          /**< percent, 0 to 100 */
    int32_t current_battery; /**< mA, positive while charging */
    uint32_t current_usb;    /**< mA, from VBUS */
    float voltage_battery;   /**< mV, low-pass filtered */
    float voltage_usb;       /**< mV */
    float temperature_charger; /**< degrees Celsius, the charger's die */
    float temperature_battery; /**< the thermistor, percent of its reference (see
                                    power_get_temperature_battery_celsius) */
    uint32_t charge_ilim_usb;     /**< input current limit in force, mA */
    uint32_t charge_ilim_battery; /**< charge current limit in force, mA */
    PowerInfoDebug debug;
    /** False while the charger has never been read (absent since the start): the readings
     *  above are then unknown, not zero. A later failed read keeps the last values. */
    bool is_valid;
} PowerInfo;

/** One capability of a USB Power Delivery source, as the sink keeps it. */
typedef struct {
    uint32_t voltage_min; /**< mV */
    uint32_t voltage_max; /**< mV (equal to the minimum for a fixed supply) */
    uint32_t current_max; /**< mA, at most 3000 */
    uint8_t pdo_id;       /**< 1-based position in the source's list */
    bool is_fixed;        /**< fixed supply; otherwise a programmable (PPS) range */
} PowerUsbPdCap;

#define POWER_USB_PD_CAP_MAX 7U

/** The USB Power Delivery state at the last update. */
typedef struct {
    uint8_t cap_number;            /**< capabilities offered by the source and kept */
    uint8_t cc_line;               /**< 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id;                /**< 1-based position of the accepted capability, 0 none */
    uint32_t voltage_set;          /**< mV */
    uint32_t current_max;          /**< mA */
    uint32_t passive_mode_current; /**< mA, what the Type-C pull-up advertises */
    PowerUsbPdCap cap[POWER_USB_PD_CAP_MAX];
} PowerPdInfo;

typedef struct Power Power;

void power_get_info(Power* power, PowerInfo* info);
/** VBUS present as last read. */
bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);
void power_charge_enable(Power* power, bool enable);
/** At most 1500 mA (more halts). */
void power_set_charge_current(Power* power, uint32_t current_ma);
void power_get_pd_info(Power* power, PowerPdInfo* info);
/** Asks the USB PD sink for `voltage_mv` at the capability's own current; true once the source
 *  supplies it (its PS_RDY came), false when the request failed or could not be made (no
 *  battery, the sink not started, no capability offers it, no answer from the source). */
bool power_set_pd_mode(Power* power, uint32_t voltage_mv);
/** Returns only for the modes that leave this chip running (PowerRebootNormal917,
 *  PowerRebootDfu917). */
void power_reboot(Power* power, PowerRebootMode mode);
/** Refused (false) while USB power is present; otherwise the charger is asked to open the
 *  ship FET without waiting, and true: the device then runs on until its supply drops. */
bool power_off(Power* power);
/** The hub of PowerEvent. */
TovuPubSub* power_get_pubsub(Power* power);
/** From the USB PD sink: the contract now in force. Waits for room in the queue, not for the
 *  service. */
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

/** Charge percentage of a battery at `voltage_mv` carrying `current_ma` (either sign). Pure. */
uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging);
/** Degrees Celsius of the battery thermistor whose reading (percent of its reference) is
 *  `temperature_battery`; POWER_TEMPERATURE_NO_SENSOR for a reading no thermistor in its range
 *  can give. Pure. */
float power_get_temperature_battery_celsius(float temperature_battery);

/** "Normal", "Low", "Critical", any other value "Unknown". */
const char* power_get_battery_state_name(PowerBatteryState state);

/** The charge state of a reading: "charged" once the charge has terminated (the charger never
 *  reports that and charging together, so a full battery on USB is not "discharging"),
 *  "charging", else "discharging". */
const char* power_info_charge_state_name(const PowerInfo* info);

#ifdef __cplusplus
}

/** Entry of the service thread "PowerSrv" (a services-table row, C++ linkage). */
int32_t power_srv_app(void* context);
#endif
