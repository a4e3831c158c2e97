/**
 * @file tovu_hal_i2c.h
 * The I2C bus and its device handle.
 *
 * A bus owns the peripheral and a lock and reacts to bus events; a handle stands for a device on
 * the bus and reacts to handle events. A driver acquires the handle (locks the bus, powers and
 * configures the peripheral), performs transfers, and releases it. The board has one bus, I2C1
 * on PB8/PB9, shared by the light sensor and the charger through one handle.
 *
 * Addresses are 8-bit (the 7-bit device address shifted left by one); timeouts in milliseconds.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "stm32u5xx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovuHalI2cBus TovuHalI2cBus;
typedef struct TovuHalI2cBusHandle TovuHalI2cBusHandle;

typedef enum __attribute__((packed)) {
    TovuHalI2cBusEventInit = 0,
    TovuHalI2cBusEventDeinit = 1,
    TovuHalI2cBusEventLock = 2,
    TovuHalI2cBusEventUnlock = 3,
    TovuHalI2cBusEventActivate = 4,
    TovuHalI2cBusEventDeactivate = 5,
} TovuHalI2cBusEvent;

typedef void (*TovuHalI2cBusEventCallback)(TovuHalI2cBus* bus, TovuHalI2cBusEvent event);

struct TovuHalI2cBus {
    I2C_TypeDef* i2c;
    TovuHalI2cBusHandle* current_handle;
    TovuHalI2cBusEventCallback callback;
};

typedef enum __attribute__((packed)) {
    TovuHalI2cBusHandleEventActivate = 0,
    TovuHalI2cBusHandleEventDeactivate = 1,
} TovuHalI2cBusHandleEvent;

typedef void (*TovuHalI2cBusHandleEventCallback)(TovuHalI2cBusHandle* handle,
                                                  TovuHalI2cBusHandleEvent event);

struct TovuHalI2cBusHandle {
    TovuHalI2cBus* bus;
    TovuHalI2cBusHandleEventCallback callback;
};

typedef enum __attribute__((packed)) {
    TovuHalI2cBeginStart = 0,
    TovuHalI2cBeginRestart = 1,
    TovuHalI2cBeginResume = 2,
} TovuHalI2cBegin;

typedef enum __attribute__((packed)) {
    TovuHalI2cEndStop = 0,
    TovuHalI2cEndAwaitRestart = 1,
    TovuHalI2cEndPause = 2,
} TovuHalI2cEnd;

extern TovuHalI2cBus tovu_hal_i2c_bus_1;
extern TovuHalI2cBusHandle tovu_hal_i2c_handle_1;

void tovu_hal_i2c_bus_1_event(TovuHalI2cBus* bus, TovuHalI2cBusEvent event);
void tovu_hal_i2c_bus_handle_1_event(TovuHalI2cBusHandle* handle, TovuHalI2cBusHandleEvent event);

/** Bus 1 Init event (creates the bus lock). */
void tovu_hal_i2c_init_early(void);
/** Bus 1 Deinit event. */
void tovu_hal_i2c_deinit_early(void);
/** Logs "Init OK". */
void tovu_hal_i2c_init(void);

/** Locks the bus (waits without limit), makes the handle current, powers and configures. */
void tovu_hal_i2c_acquire(TovuHalI2cBusHandle* handle);
/** Unconfigures and unpowers the peripheral, unlocks the bus. */
void tovu_hal_i2c_release(TovuHalI2cBusHandle* handle);

bool tovu_hal_i2c_tx_ext(TovuHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         const uint8_t* data, size_t size, TovuHalI2cBegin begin, TovuHalI2cEnd end,
                         uint32_t timeout);
bool tovu_hal_i2c_rx_ext(TovuHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         uint8_t* data, size_t size, TovuHalI2cBegin begin, TovuHalI2cEnd end,
                         uint32_t timeout);
bool tovu_hal_i2c_tx(TovuHalI2cBusHandle* handle, uint8_t address, const uint8_t* data,
                     size_t size, uint32_t timeout);
bool tovu_hal_i2c_trx(TovuHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
                      size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout);
bool tovu_hal_i2c_read_reg_8(TovuHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                             uint8_t* data, uint32_t timeout);
bool tovu_hal_i2c_read_mem(TovuHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr,
                           uint8_t* data, size_t len, uint32_t timeout);
bool tovu_hal_i2c_write_reg_8(TovuHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                              uint8_t data, uint32_t timeout);
bool tovu_hal_i2c_write_reg_16(TovuHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                               uint16_t data, uint32_t timeout);

#ifdef __cplusplus
}
#endif
