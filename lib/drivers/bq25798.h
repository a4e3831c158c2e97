/**
 * @file bq25798.h
 * The BQ25798 buck-boost battery charger on I2C bus 1 (8-bit address 0xD6). The caller holds the
 * bus handle (tovu_hal_i2c_acquire) around every call. Register numbers and field names follow
 * the charger's data sheet; bit fields are numbered from bit 0 of the first register.
 *
 * A result of false means a bus transfer failed (the charger did not answer): no operation
 * reports success unless every transfer it made succeeded.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25798_ADDRESS 0xD6

typedef enum __attribute__((packed)) {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum __attribute__((packed)) {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum __attribute__((packed)) {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

/** Charger Status 0 to 4 (0x1B to 0x1F). */
typedef union {
    struct {
        uint8_t vbus_present : 1; /* 0 */
        uint8_t ac1_present : 1;
        uint8_t ac2_present : 1;
        uint8_t power_good : 1;
        uint8_t : 1;
        uint8_t wd : 1;
        uint8_t vindpm_votg : 1;
        uint8_t iindpm_iotg : 1;
        uint8_t bc1_2_done_stat : 1; /* 8 */
        uint8_t vbus_stat : 4;       /* Bq25798ChargerStatusVbusStat */
        uint8_t chg_stat : 3;        /* Bq25798ChargerStatusChargeStat */
        uint8_t vbat_present_stat : 1; /* 16 */
        uint8_t dpdm_stat : 1;
        uint8_t treg_stat : 1;
        uint8_t : 3;
        uint8_t ico_stat : 2; /* Bq25798ChargerStatusIco */
        uint8_t : 1;          /* 24 */
        uint8_t prechg_timer_stat : 1;
        uint8_t trichg_timer_stat : 1;
        uint8_t chg_timer_stat : 1;
        uint8_t vsys_stat : 1;
        uint8_t adc_done_stat : 1;
        uint8_t acrb1_stat : 1;
        uint8_t acrb2_stat : 1;
        uint8_t ts_hot_stat : 1; /* 32 */
        uint8_t ts_warm_stat : 1;
        uint8_t ts_cool_stat : 1;
        uint8_t ts_cold_stat : 1;
        uint8_t vbat_otg_low_stat : 1;
        uint8_t : 3;
    };
    uint8_t data[5];
} Bq25798ChargerStatus;

/** FAULT Status 0 and 1 (0x20, 0x21). */
typedef union {
    struct {
        uint8_t vac1_ovp : 1; /* 0 */
        uint8_t vac2_ovp : 1;
        uint8_t conv_ocp : 1;
        uint8_t ibat_ocp : 1;
        uint8_t ibus_ocp : 1;
        uint8_t vbat_ovp : 1;
        uint8_t vbus_ovp : 1;
        uint8_t ibat_reg : 1;
        uint8_t : 2; /* 8 */
        uint8_t therm_shut : 1;
        uint8_t : 1;
        uint8_t otg_uvp : 1;
        uint8_t otg_ovp : 1;
        uint8_t vsys_ovp : 1;
        uint8_t vsys_short : 1;
    };
    uint8_t data[2];
} Bq25798ChargerFault;

/** Masks of the flag word: Charger Flag 0 to 3 (0x22 to 0x25), 0x22 in the low byte. */
typedef enum {
    Bq25798ChargerFlagVbusPresent = 0x1,
    Bq25798ChargerFlagAC1Present = 0x2,
    Bq25798ChargerFlagAC2Present = 0x4,
    Bq25798ChargerFlagPowerGood = 0x8,
    Bq25798ChargerFlagPoorSrc = 0x10,
    Bq25798ChargerFlagWd = 0x20,
    Bq25798ChargerFlagVindpmVotg = 0x40,
    Bq25798ChargerFlagIindpmIotg = 0x80,
    Bq25798ChargerFlagBC12Done = 0x100,
    Bq25798ChargerFlagVbatPresent = 0x200,
    Bq25798ChargerFlagThermReg = 0x400,
    Bq25798ChargerFlagVbusStatus = 0x1000,
    Bq25798ChargerFlagICOStatus = 0x4000,
    Bq25798ChargerFlagChargeStatus = 0x8000,
    Bq25798ChargerFlagTopOffTmr = 0x10000,
    Bq25798ChargerFlagPreChgTmr = 0x20000,
    Bq25798ChargerFlagTrickleChgTmr = 0x40000,
    Bq25798ChargerFlagFastChgTmr = 0x80000,
    Bq25798ChargerFlagVsysMinReg = 0x100000,
    Bq25798ChargerFlagAdcDone = 0x200000,
    Bq25798ChargerFlagDpDmDone = 0x400000,
    Bq25798ChargerFlagTsHot = 0x1000000,
    Bq25798ChargerFlagTsWarm = 0x2000000,
    Bq25798ChargerFlagTsCool = 0x4000000,
    Bq25798ChargerFlagTsCold = 0x8000000,
    Bq25798ChargerFlagVbatOtgLow = 0x10000000,
} Bq25798ChargerFlag;

typedef struct {
    uint16_t bat_v;       /**< mV */
    int16_t bat_i;        /**< mA, negative when discharging */
    uint16_t usb_v;       /**< mV */
    uint16_t usb_i;       /**< mA */
    uint16_t sys_v;       /**< mV */
    float temp_bat_pct;   /**< battery thermistor voltage, percent of the reference */
    float temp_charger;   /**< die temperature, degrees Celsius */
} Bq25798AdcValues;

typedef enum __attribute__((packed)) {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,   /**< ship mode */
    Bq25798PowerReset = 3, /**< full system power reset */
} Bq25798PowerSwitch;

/* Register views used by the driver (fields from bit 0). */
typedef struct {
    uint8_t ITERM : 5;
    uint8_t STOP_WD_CHG : 1;
    uint8_t REG_RST : 1;
    uint8_t : 1;
} Bq25798Reg09TerminationControl;

typedef struct {
    uint8_t EN_BACKUP : 1;
    uint8_t EN_TERM : 1;
    uint8_t EN_HIZ : 1;
    uint8_t FORCE_ICO : 1;
    uint8_t EN_ICO : 1;
    uint8_t EN_CHG : 1;
    uint8_t FORCE_IBATDIS : 1;
    uint8_t EN_AUTO_IBATDIS : 1;
} Bq25798Reg0FChargerControl0;

typedef struct {
    uint8_t WATCHDOG : 3;
    uint8_t WD_RST : 1;
    uint8_t VAC_OVP : 2;
    uint8_t VBUS_BACKUP : 2;
} Bq25798Reg10ChargerControl1;

typedef struct {
    uint8_t SDRV_DLY : 1;
    uint8_t SDRV_CTRL : 2;
    uint8_t HVDCP_EN : 1;
    uint8_t EN_9V : 1;
    uint8_t EN_12V : 1;
    uint8_t AUTO_INDET_EN : 1;
    uint8_t FORCE_INDET : 1;
} Bq25798Reg11ChargerControl2;

typedef struct {
    uint8_t DIS_FWD_OOA : 1;
    uint8_t DIS_OTG_OOA : 1;
    uint8_t DIS_LDO : 1;
    uint8_t WKUP_DLY : 1;
    uint8_t PFM_FWD_DIS : 1;
    uint8_t PFM_OTG_DIS : 1;
    uint8_t EN_OTG : 1;
    uint8_t DIS_ACDRV : 1;
} Bq25798Reg12ChargerControl3;

typedef struct {
    uint8_t EN_BATOC : 1;
    uint8_t EN_EXTILIM : 1;
    uint8_t EN_IINDPM : 1;
    uint8_t IBAT_REG : 2;
    uint8_t EN_IBAT : 1;
    uint8_t : 1;
    uint8_t SFET_PRESENT : 1;
} Bq25798Reg14ChargerControl5;

typedef struct {
    uint8_t : 1;
    uint8_t JEITA_ISETC : 2;
    uint8_t JEITA_ISETH : 2;
    uint8_t JEITA_VSET : 3;
} Bq25798Reg17NtcControl0;

typedef struct {
    uint8_t TS_IGNORE : 1;
    uint8_t BCOLD : 1;
    uint8_t BHOT : 2;
    uint8_t TS_WARM : 2;
    uint8_t TS_COOL : 2;
} Bq25798Reg18NtcControl1;

typedef struct {
    uint8_t : 2;
    uint8_t ADC_AVG_INIT : 1;
    uint8_t ADC_AVG : 1;
    uint8_t ADC_SAMPLE : 2;
    uint8_t ADC_RATE : 1;
    uint8_t ADC_EN : 1;
} Bq25798Reg2EADCControl;

typedef struct {
    uint8_t DEV_REV : 3;
    uint8_t PN : 3;
    uint8_t : 2;
} Bq25798Reg48PartInformation;

bool bq25798_read_mem(TovuHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t len);
bool bq25798_read_reg_8(TovuHalI2cBusHandle* handle, uint8_t reg, uint8_t* data);
bool bq25798_write_reg_8(TovuHalI2cBusHandle* handle, uint8_t reg, uint8_t data);
bool bq25798_write_reg_16(TovuHalI2cBusHandle* handle, uint8_t reg, uint16_t data);

/** Reads the part information; true when it answered and is a BQ25798 (PN 3). */
bool bq25798_init(TovuHalI2cBusHandle* handle);
/** All registers back to their defaults. */
bool bq25798_reset(TovuHalI2cBusHandle* handle);
/** The board's configuration (watchdog off, interrupt masks, ADC, ship FET, limits). */
bool bq25798_set_cfg(TovuHalI2cBusHandle* handle);
bool bq25798_adc_enable(TovuHalI2cBusHandle* handle, bool enabled);
bool bq25798_get_charger_status(TovuHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(TovuHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
/** Reads (and so clears) the charger's flags; on a failed read the word is set to 0. */
bool bq25798_get_charger_irq_flags(TovuHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(TovuHalI2cBusHandle* handle, Bq25798AdcValues* values);
/** At most 3300 mA. */
bool bq25798_set_input_current_limit(TovuHalI2cBusHandle* handle, uint32_t value_ma);
/** At most 5000 mA. */
bool bq25798_set_charge_current_limit(TovuHalI2cBusHandle* handle, uint32_t value_ma);
/** At most 4200 mV. */
bool bq25798_set_charge_voltage_limit(TovuHalI2cBusHandle* handle, uint32_t value_mv);
bool bq25798_charge_enable(TovuHalI2cBusHandle* handle, bool enabled);
/** Ship FET control without delay; false when the charger did not answer. */
bool bq25798_power_switch(TovuHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

#ifdef __cplusplus
}
#endif
