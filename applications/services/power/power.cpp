// The power service: the charger on the shared I2C bus, polled once a second and woken by its
// interrupt line, the battery's percentage and state, the requests of the public functions,
// power-off and reboots.

#include "power_i.h"
#include "power_usb_pd.h"

#include "toolbox/dsp.h"
#include "tovu/core/check.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include "tovu_hal.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_gpio.h"
#include "tovu_hal_i2c.h"
#include "tovu_hal_power.h"
#include "tovu_hal_resources.h"

#include <stdlib.h>
#include <string.h>

#define TAG POWER_TAG

static_assert(sizeof(PowerEvent) == 1, "an event is one byte");
static_assert(sizeof(PowerBatteryState) == 1 && sizeof(PowerRebootMode) == 1,
              "states and modes are one byte");
static_assert(sizeof(void*) != 4 || sizeof(PowerMessage) == 16,
              "a message is 16 bytes on the device");

static TovuHalI2cBusHandle* const power_i2c = &tovu_hal_i2c_handle_1;

static void power_publish(Power* power, PowerEventType type) {
    PowerEvent event = {type};
    tovu_pubsub_publish(power->event_pubsub, &event);
}

// ---- Battery state ---------------------------------------------------------------------------

static PowerEventType power_state_start_event(PowerBatteryState state) {
    return PowerEventType(PowerEventBatteryNormalStart + 2U * unsigned(state));
}

static void power_battery_state_set(Power* power, PowerBatteryState next) {
    if (next == power->battery_state) {
        return;
    }
    TOVU_LOG_D(TAG, "Battery state transition: %s -> %s",
               power_get_battery_state_name(power->battery_state),
               power_get_battery_state_name(next));
    power_publish(power, PowerEventType(power_state_start_event(power->battery_state) + 1U));
    power->battery_state = next;
    power_publish(power, power_state_start_event(next));
}

void power_battery_state_update(Power* power, uint32_t voltage_mv, bool is_charging) {
    PowerBatteryState next = power->battery_state;
    if (is_charging) {
        next = PowerBatteryStateNormal;
    } else {
        switch (power->battery_state) {
            case PowerBatteryStateNormal:
                if (voltage_mv < POWER_BATTERY_CRITICAL_BELOW_MV) {
                    next = PowerBatteryStateCritical;
                } else if (voltage_mv < POWER_BATTERY_LOW_BELOW_MV) {
                    next = PowerBatteryStateLow;
                }
                break;
            case PowerBatteryStateLow:
                if (voltage_mv > POWER_BATTERY_NORMAL_ABOVE_MV) {
                    next = PowerBatteryStateNormal;
                } else if (voltage_mv < POWER_BATTERY_CRITICAL_BELOW_MV) {
                    next = PowerBatteryStateCritical;
                }
                break;
            case PowerBatteryStateCritical:
                if (voltage_mv > POWER_BATTERY_NORMAL_ABOVE_MV) {
                    next = PowerBatteryStateNormal;
                } else if (voltage_mv > POWER_BATTERY_LOW_ABOVE_MV) {
                    next = PowerBatteryStateLow;
                }
                break;
        }
    }
    power_battery_state_set(power, next);
}

// ---- Poll ------------------------------------------------------------------------------------

static bool power_charge_stat_is_charging(unsigned chg_stat) {
    return chg_stat == Bq25798ChargerStatusChargeStatTrickle ||
           chg_stat == Bq25798ChargerStatusChargeStatPre ||
           chg_stat == Bq25798ChargerStatusChargeStatFast ||
           chg_stat == Bq25798ChargerStatusChargeStatTaper ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff;
}

static void power_battery_presence(Power* power, bool present, const char* found_text) {
    if (!power->state.battery_ready && present) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        TOVU_LOG_I(TAG, "%s", found_text);
    } else if (power->state.battery_ready && !present) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        TOVU_LOG_I(TAG, "Battery is not present");
    }
}

static void power_usb_connected_set(Power* power, bool connected) {
    if (connected != power->state.usb_connected) {
        power->state.usb_connected = connected;
        power_publish(power, PowerEventUsbConnectionStateUpdate);
    }
}

// Reads everything a poll needs; false (and nothing kept) when any read fails.
static bool power_read_charger(Bq25798ChargerStatus* status, Bq25798ChargerFault* fault,
                               Bq25798AdcValues* adc) {
    tovu_hal_i2c_acquire(power_i2c);
    bool ok = bq25798_get_charger_status(power_i2c, status) &&
              bq25798_get_charger_fault(power_i2c, fault) &&
              bq25798_get_adc_values(power_i2c, adc);
    tovu_hal_i2c_release(power_i2c);
    return ok;
}

static bool power_charger_setup(Power* power);

// A charger not found at the start is tried again, a bounded number of times with a growing
// wait; until it answers the information stays unknown.
static void power_charger_retry(Power* power) {
    if (power->charger_retries == 0 ||
        int32_t(tovu_get_tick() - power->charger_retry_at) < 0) {
        return;
    }
    --power->charger_retries;
    if (power_charger_setup(power)) {
        return;
    }
    power->charger_retry_at = tovu_get_tick() + power->charger_retry_wait;
    power->charger_retry_wait *= 2;
    if (power->charger_retries == 0) {
        TOVU_LOG_E(TAG, "Charger is absent, not tried again");
    }
}

static void power_update_info(void* context) {
    Power* power = static_cast<Power*>(context);
    if (!power->state.charger_alive) {
        power_charger_retry(power);
        if (!power->state.charger_alive) {
            return; // absent: the information stays unknown
        }
    }
    Bq25798ChargerStatus status = {};
    Bq25798ChargerFault fault = {};
    Bq25798AdcValues adc = {};
    if (!power_read_charger(&status, &fault, &adc)) {
        // A bus error is no reason to reset the device: the last values stand until the
        // charger answers again.
        if (!power->charger_read_failed) {
            TOVU_LOG_E(TAG, "Charger read failed, keeping the last values");
            power->charger_read_failed = true;
        }
        return;
    }
    if (power->charger_read_failed) {
        TOVU_LOG_I(TAG, "Charger answers again");
        power->charger_read_failed = false;
    }
    PowerInfo* info = &power->info;
    info->debug.charger_status = status;
    info->debug.charger_fault = fault;

    power_battery_presence(power, status.vbat_present_stat, "Battery is ready");
    // The interrupt normally reports a change of VBUS first; one that it missed (or that the
    // poll reads first) is reported here, so that no change goes unannounced.
    power_usb_connected_set(power, status.vbus_present);

    if (info->voltage_battery < POWER_FILTER_START_MV) {
        info->voltage_battery = float(adc.bat_v);
    } else {
        info->voltage_battery =
            dsp_low_pass(float(adc.bat_v), info->voltage_battery, 1.0f - POWER_FILTER_FACTOR);
    }
    const uint32_t filtered_mv = uint32_t(info->voltage_battery);

    const bool is_charging = power_charge_stat_is_charging(status.chg_stat);
    if (is_charging != info->is_charging) {
        info->is_charging = is_charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }

    info->is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info->current_battery = adc.bat_i;
    info->current_usb = adc.usb_i;
    info->voltage_usb = float(adc.usb_v);
    info->temperature_charger = adc.temp_charger;
    info->temperature_battery = adc.temp_bat_pct;
    info->charge_ilim_usb = power->input_current_limit;
    info->charge_ilim_battery = power->charger_current_limit;
    info->charge_enabled = power->charger_enabled;
    info->is_valid = true;
    // The stored percentage comes from the filtered voltage, so the change is judged on the
    // same footing (the unfiltered one would fire on every bit of noise).
    const uint8_t charge = power_get_battery_charge(filtered_mv, adc.bat_i, is_charging);
    if (charge != info->charge) {
        info->charge = charge;
        power_publish(power, PowerEventChargeAmountUpdate);
    }

    const unsigned chg = status.chg_stat;
    if (!power->state.pd_initialized && (chg == Bq25798ChargerStatusChargeStatFast ||
                                         chg == Bq25798ChargerStatusChargeStatTaper ||
                                         chg == Bq25798ChargerStatusChargeStatTopOff ||
                                         chg == Bq25798ChargerStatusChargeStatTermination)) {
        TOVU_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    power_battery_state_update(power, filtered_mv, is_charging);
}

// ---- Charger interrupt -----------------------------------------------------------------------

static void power_charger_irq(void* context) {
    Power* power = static_cast<Power*>(context);
    tovu_semaphore_release(power->gpio_semaphore);
}

static const struct {
    uint32_t mask;
    const char* text;
} power_flag_names[] = {
    {Bq25798ChargerFlagVbusPresent, "\tVbus present"},
    {Bq25798ChargerFlagAC1Present, "\tAC1 present"},
    {Bq25798ChargerFlagAC2Present, "\tAC2 present"},
    {Bq25798ChargerFlagPowerGood, "\tPower good"},
    {Bq25798ChargerFlagPoorSrc, "\tPoor source"},
    {Bq25798ChargerFlagWd, "\tWatchdog"},
    {Bq25798ChargerFlagVindpmVotg, "\tVindpm Votg"},
    {Bq25798ChargerFlagIindpmIotg, "\tIindpm Iotg"},
    {Bq25798ChargerFlagBC12Done, "\tBC1.2 done"},
    {Bq25798ChargerFlagVbatPresent, "\tVbat present"},
    {Bq25798ChargerFlagThermReg, "\tThermal regulation"},
    {Bq25798ChargerFlagVbusStatus, "\tVbus status"},
    {Bq25798ChargerFlagICOStatus, "\tICO status"},
    {Bq25798ChargerFlagChargeStatus, "\tCharge status"},
    {Bq25798ChargerFlagTopOffTmr, "\tTop off timer"},
    {Bq25798ChargerFlagPreChgTmr, "\tPre charge timer"},
    {Bq25798ChargerFlagTrickleChgTmr, "\tTrickle charge timer"},
    {Bq25798ChargerFlagFastChgTmr, "\tFast charge timer"},
    {Bq25798ChargerFlagVsysMinReg, "\tVsys min regulation"},
    {Bq25798ChargerFlagAdcDone, "\tADC done"},
    {Bq25798ChargerFlagDpDmDone, "\tDP DM done"},
    {Bq25798ChargerFlagTsHot, "\tThermal shutdown"},
    {Bq25798ChargerFlagTsWarm, "\tThermal warm"},
    {Bq25798ChargerFlagTsCool, "\tThermal cool"},
    {Bq25798ChargerFlagTsCold, "\tThermal cold"},
    {Bq25798ChargerFlagVbatOtgLow, "\tVbat OTG low"},
};

static void power_gpio_callback(TovuEventLoopObject object, void* context) {
    Power* power = static_cast<Power*>(context);
    tovu_check(object == power->gpio_semaphore);
    tovu_check(tovu_semaphore_acquire(power->gpio_semaphore, 0) == TovuStatusOk);
    if (!power->state.charger_alive) {
        return;
    }
    tovu_hal_i2c_acquire(power_i2c);
    uint32_t flags = 0;
    if (bq25798_get_charger_irq_flags(power_i2c, &flags)) {
        TOVU_LOG_D(TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
        for (const auto& flag : power_flag_names) {
            if (flags & flag.mask) {
                TOVU_LOG_D(TAG, "%s", flag.text);
            }
        }
        Bq25798ChargerStatus status = {};
        if (bq25798_get_charger_status(power_i2c, &status)) {
            if (flags & Bq25798ChargerFlagVbusPresent) {
                if (status.vbus_present) {
                    bq25798_set_input_current_limit(power_i2c, power->input_current_limit);
                }
                power_usb_connected_set(power, status.vbus_present);
            }
        } else {
            TOVU_LOG_E(TAG, "Charger status read failed");
        }
    } else {
        TOVU_LOG_E(TAG, "Charger interrupt flags read failed");
    }
    bq25798_adc_enable(power_i2c, true);
    tovu_hal_i2c_release(power_i2c);
}

// ---- Reboot and power-off --------------------------------------------------------------------

static void power_handle_reboot(Power* power, PowerRebootMode mode) {
    switch (mode) {
        case PowerRebootHardware:
            tovu_hal_i2c_acquire(power_i2c);
            bq25798_power_switch(power_i2c, Bq25798PowerReset);
            tovu_hal_i2c_release(power_i2c);
            tovu_delay_ms(POWER_HARDWARE_REBOOT_WAIT_MS);
            tovu_crash("Should never happen");
        case PowerRebootNormal:
            tovu_hal_power_reset_917(false);
            tovu_hal_power_reset();
        case PowerRebootNormalU5:
            tovu_hal_power_reset();
        case PowerRebootNormal917:
            tovu_hal_power_reset_917(false);
            break;
        case PowerRebootDfuU5:
            tovu_hal_deinit_early();
            tovu_hal_cortex_jump(TovuHalCortexJumpDFU);
        case PowerRebootDfu917:
            tovu_hal_power_reset_917(true);
            break;
        default:
            tovu_crash(NULL);
    }
    (void)power;
}

static void power_handle_off(Power* power) {
    (void)power;
    tovu_hal_i2c_acquire(power_i2c);
    bq25798_power_switch(power_i2c, Bq25798PowerOff);
    tovu_hal_i2c_release(power_i2c);
}

// ---- USB Power Delivery ----------------------------------------------------------------------

static void power_handle_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    TOVU_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", double(voltage_mv) / 1000.0,
               double(current_ma) / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    TOVU_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", (unsigned)caps.cap_number,
               double(caps.passive_mode_current) / 1000.0);
    for (unsigned i = 0; i < caps.cap_number && i < POWER_USB_PD_CAP_MAX; ++i) {
        const PowerUsbPdCap* c = &caps.cap[i];
        if (c->is_fixed) {
            TOVU_LOG_I(TAG, "[%u] fixed %.3fV %.3fA", (unsigned)c->pdo_id,
                       double(c->voltage_min) / 1000.0, double(c->current_max) / 1000.0);
        } else {
            TOVU_LOG_I(TAG, "[%u] PPS %.3f-%.3fV %.3fA", (unsigned)c->pdo_id,
                       double(c->voltage_min) / 1000.0, double(c->voltage_max) / 1000.0,
                       double(c->current_max) / 1000.0);
        }
    }
    PowerPdInfo* pd = &power->pd_info;
    pd->cap_number = caps.cap_number;
    pd->cc_line = caps.cc_line;
    pd->cap_id = caps.cap_id_current;
    pd->passive_mode_current = caps.passive_mode_current;
    memcpy(pd->cap, caps.cap, sizeof(pd->cap));
    pd->voltage_set = voltage_mv;
    pd->current_max = current_ma;
    if (voltage_mv == 5000U && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, 9000, 0);
    }
    // Never more than the port's Type-C maximum, never below the charger's minimum, and at
    // 5 V never below what the Type-C pull-up advertises (a source object of 0 mA must not
    // starve the board; above 5 V the contract's own current is the limit).
    if (voltage_mv == 5000U && current_ma < caps.passive_mode_current) {
        current_ma = caps.passive_mode_current;
    }
    if (current_ma < POWER_INPUT_CURRENT_LIMIT_MIN_MA) {
        current_ma = POWER_INPUT_CURRENT_LIMIT_MIN_MA;
    }
    if (current_ma > POWER_INPUT_CURRENT_LIMIT_MAX_MA) {
        current_ma = POWER_INPUT_CURRENT_LIMIT_MAX_MA;
    }
    power->input_current_limit = current_ma;
    if (power->state.charger_alive) {
        tovu_hal_i2c_acquire(power_i2c);
        bq25798_set_input_current_limit(power_i2c, current_ma);
        tovu_hal_i2c_release(power_i2c);
    }
}

// Ends the request of power_set_pd_mode in progress with its result.
static void power_pd_request_answer(Power* power, bool supplied) {
    if (power->pd_request == NULL) {
        return;
    }
    power->pd_request->supplied = supplied;
    power->pd_request = NULL;
    api_lock_unlock(power->pd_request_lock);
    power->pd_request_lock = NULL;
}

void power_on_usb_pd_request_done(Power* power, uint32_t voltage_mv, bool supplied) {
    tovu_check(power != NULL);
    if (power->pd_request != NULL && power->pd_request->voltage_mv == voltage_mv) {
        if (!supplied) {
            TOVU_LOG_W(TAG, "USB PD request %lu mV failed", (unsigned long)voltage_mv);
        }
        power_pd_request_answer(power, supplied);
    }
}

// ---- Messages --------------------------------------------------------------------------------

static bool power_charger_write(Power* power, bool (*write)(TovuHalI2cBusHandle*, uint32_t),
                                uint32_t value) {
    if (!power->state.charger_alive) {
        return false;
    }
    tovu_hal_i2c_acquire(power_i2c);
    bool ok = write(power_i2c, value);
    tovu_hal_i2c_release(power_i2c);
    if (!ok) {
        TOVU_LOG_E(TAG, "Charger write failed");
    }
    return ok;
}

static bool power_write_charge_enable(TovuHalI2cBusHandle* handle, uint32_t enabled) {
    return bq25798_charge_enable(handle, enabled != 0U);
}

static void power_message_callback(TovuEventLoopObject object, void* context) {
    Power* power = static_cast<Power*>(context);
    tovu_check(object == power->message_queue);
    PowerMessage message;
    tovu_check(tovu_message_queue_get(power->message_queue, &message, 0) == TovuStatusOk);
    switch (message.type) {
        case PowerMessageTypeOff:
            power_handle_off(power);
            break;
        case PowerMessageTypeReboot:
            power_handle_reboot(power, message.reboot_mode);
            break;
        case PowerMessageTypeGetInfo:
            tovu_check(message.power_info != NULL);
            *message.power_info = power->info;
            break;
        case PowerMessageTypeIsUsbConnected:
            *message.param_bool = power->state.usb_connected;
            break;
        case PowerMessageTypeIsBatteryReady:
            *message.param_bool = power->state.battery_ready;
            break;
        case PowerMessageTypeChargeEnable:
            power->charger_enabled = *message.param_bool;
            power->info.charge_enabled = power->charger_enabled;
            power_charger_write(power, power_write_charge_enable, power->charger_enabled);
            break;
        case PowerMessageTypeSetChargeCurrent:
            power->charger_current_limit = *message.param_int;
            power->info.charge_ilim_battery = power->charger_current_limit;
            power_charger_write(power, bq25798_set_charge_current_limit,
                                power->charger_current_limit);
            break;
        case PowerMessageTypePdGetInfo:
            tovu_check(message.pd_info != NULL);
            *message.pd_info = power->pd_info;
            break;
        case PowerMessageTypePdRequest:
            tovu_check(message.pd_request != NULL);
            message.pd_request->supplied = false;
            if (!power->state.battery_ready || !power->state.pd_initialized) {
                break;
            }
            // Answered when the sink tells how the request ended (bounded by its timers).
            power_pd_request_answer(power, false); // an earlier one still open is superseded
            power->pd_request = message.pd_request;
            power->pd_request_lock = message.lock;
            message.lock = NULL;
            power_usb_pd_request_power(power->usb_pd, message.pd_request->voltage_mv, 0);
            break;
        case PowerMessageTypeUsbPdUpdate:
            power_handle_usb_pd_update(power, message.pd_mode.voltage, message.pd_mode.current);
            break;
        default:
            tovu_crash(NULL);
    }
    if (message.lock != NULL) {
        api_lock_unlock(message.lock);
    }
}

// ---- Public functions ------------------------------------------------------------------------

static void power_send(Power* power, PowerMessage* message, bool wait) {
    tovu_check(power != NULL);
    message->lock = wait ? api_lock_alloc_locked() : NULL;
    tovu_check(tovu_message_queue_put(power->message_queue, message, TovuWaitForever) ==
               TovuStatusOk);
    if (wait) {
        api_lock_wait_unlock_and_free(message->lock);
    }
}

void power_get_info(Power* power, PowerInfo* info) {
    PowerMessage message = {};
    message.type = PowerMessageTypeGetInfo;
    message.power_info = info;
    power_send(power, &message, true);
}

bool power_is_usb_connected(Power* power) {
    bool value = false;
    PowerMessage message = {};
    message.type = PowerMessageTypeIsUsbConnected;
    message.param_bool = &value;
    power_send(power, &message, true);
    return value;
}

bool power_is_battery_ready(Power* power) {
    bool value = false;
    PowerMessage message = {};
    message.type = PowerMessageTypeIsBatteryReady;
    message.param_bool = &value;
    power_send(power, &message, true);
    return value;
}

void power_charge_enable(Power* power, bool enable) {
    PowerMessage message = {};
    message.type = PowerMessageTypeChargeEnable;
    message.param_bool = &enable;
    power_send(power, &message, true);
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    tovu_check(current_ma <= POWER_CHARGE_CURRENT_LIMIT_MAX_MA);
    PowerMessage message = {};
    message.type = PowerMessageTypeSetChargeCurrent;
    message.param_int = &current_ma;
    power_send(power, &message, true);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    PowerMessage message = {};
    message.type = PowerMessageTypePdGetInfo;
    message.pd_info = info;
    power_send(power, &message, true);
}

bool power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    PowerPdRequest request = {voltage_mv, false};
    PowerMessage message = {};
    message.type = PowerMessageTypePdRequest;
    message.pd_request = &request;
    power_send(power, &message, true);
    return request.supplied;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage message = {};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    power_send(power, &message, true);
}

bool power_off(Power* power) {
    if (power_is_usb_connected(power)) {
        return false;
    }
    PowerMessage message = {};
    message.type = PowerMessageTypeOff;
    power_send(power, &message, false);
    return true;
}

TovuPubSub* power_get_pubsub(Power* power) {
    tovu_check(power != NULL);
    return power->event_pubsub;
}

void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    tovu_check(power != NULL);
    if (tovu_thread_get_current_id() == power->thread) {
        // The sink runs in this service's thread: posting to its own queue, waiting for room,
        // would wait for ever once the queue is full, so the update is handled here at once.
        power_handle_usb_pd_update(power, voltage_mv, current_ma);
        return;
    }
    PowerMessage message = {};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = voltage_mv;
    message.pd_mode.current = current_ma;
    power_send(power, &message, false);
}

// ---- Service ---------------------------------------------------------------------------------

// Identifies, resets and configures the charger and takes its first status; false (and the
// charger counted absent) when it does not answer or refuses the configuration.
static bool power_charger_setup(Power* power) {
    TOVU_LOG_I(TAG, "Initializing charger");
    tovu_hal_i2c_acquire(power_i2c);
    bool alive = bq25798_init(power_i2c);
    if (alive) {
        TOVU_LOG_I(TAG, "Charger is ready");
        // Every step of the configuration is tried even when one fails (the watchdog is turned
        // off first), but a configuration that did not all arrive is a failure: it is done
        // again at the next try.
        alive = bq25798_reset(power_i2c) && bq25798_set_cfg(power_i2c);
        if (!alive) {
            TOVU_LOG_E(TAG, "Charger configuration failed");
        }
    } else {
        TOVU_LOG_E(TAG, "Charger is absent");
    }

    Bq25798ChargerStatus status = {};
    alive = alive && bq25798_get_charger_status(power_i2c, &status);
    if (alive) {
        if (!power->charger_retried) {
            power->state.usb_connected = status.vbus_present; // later: the poll announces it
        }
        alive = bq25798_set_charge_current_limit(power_i2c, power->charger_current_limit) &&
                bq25798_set_charge_voltage_limit(power_i2c, POWER_CHARGE_VOLTAGE_LIMIT_MV) &&
                bq25798_charge_enable(power_i2c, power->charger_enabled);
        if (alive && status.vbus_present) {
            alive = bq25798_set_input_current_limit(power_i2c, power->input_current_limit);
        }
    }
    tovu_hal_i2c_release(power_i2c);
    power->state.charger_alive = alive;
    power->info.voltage_battery = 0.0f;

    if (alive && status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        TOVU_LOG_I(TAG, "Battery is present");
    } else if (alive || !power->charger_retried) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        TOVU_LOG_I(TAG, "Battery is not present");
    }
    power->charger_retried = true;
    return alive;
}

int32_t power_srv_app(void* context) {
    (void)context;
    Power* power = static_cast<Power*>(calloc(1, sizeof(Power)));
    tovu_check(power != NULL);
    power->event_loop = tovu_event_loop_alloc();
    power->gpio_semaphore = tovu_semaphore_alloc(1, 0);
    power->message_queue = tovu_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    tovu_event_loop_subscribe_message_queue(power->event_loop, power->message_queue,
                                            TovuEventLoopEventIn, power_message_callback, power);
    power->input_current_limit = POWER_INPUT_CURRENT_LIMIT_DEFAULT_MA;
    power->charger_current_limit = POWER_CHARGE_CURRENT_LIMIT_MAX_MA;
    power->charger_enabled = true;
    power->info.charge_enabled = true;
    power->state.battery_ready = false;
    power->battery_state = PowerBatteryStateNormal;
    power->thread = tovu_thread_get_current_id();
    TovuMessageQueue* pd_queue = NULL;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    tovu_event_loop_subscribe_message_queue(power->event_loop, pd_queue, TovuEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    tovu_event_loop_tick_set(power->event_loop, POWER_POLL_PERIOD_MS, power_update_info, power);
    power->event_pubsub = tovu_pubsub_alloc();

    TOVU_LOG_I(TAG, "Configuring interrupt source");
    tovu_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore,
                                        TovuEventLoopEventIn, power_gpio_callback, power);
    tovu_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    tovu_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_charger_irq, power);

    power->state.pd_initialized = false;
    if (!power_charger_setup(power)) {
        power->charger_retries = POWER_CHARGER_RETRIES;
        power->charger_retry_at = tovu_get_tick() + POWER_CHARGER_RETRY_FIRST_MS;
        power->charger_retry_wait = 2 * POWER_CHARGER_RETRY_FIRST_MS;
    }

    tovu_record_create(RECORD_POWER, power);
    TOVU_LOG_I(TAG, "Running event loop");
    tovu_event_loop_run(power->event_loop);
    tovu_crash("PowerSrv loop returned");
    return 0;
}
