/**
 * @file tovu_hal_spi.h
 * The SPI bus and its device handles.
 *
 * As for I2C: a bus owns the peripheral and a lock, a handle stands for one device with its
 * pins, and transfers run between acquiring and releasing the handle. The board has one bus,
 * SPI1 (transmit only), for the back OLED controller.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "stm32u5xx.h"
#include "tovu_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovuHalSpiBus TovuHalSpiBus;
typedef struct TovuHalSpiBusHandle TovuHalSpiBusHandle;

typedef enum __attribute__((packed)) {
    TovuHalSpiBusEventInit = 0,
    TovuHalSpiBusEventDeinit = 1,
    TovuHalSpiBusEventLock = 2,
    TovuHalSpiBusEventUnlock = 3,
    TovuHalSpiBusEventActivate = 4,
    TovuHalSpiBusEventDeactivate = 5,
} TovuHalSpiBusEvent;

typedef void (*TovuHalSpiBusEventCallback)(TovuHalSpiBus* bus, TovuHalSpiBusEvent event);

struct TovuHalSpiBus {
    SPI_TypeDef* spi;
    TovuHalSpiBusEventCallback callback;
    TovuHalSpiBusHandle* current_handle;
};

typedef enum __attribute__((packed)) {
    TovuHalSpiBusHandleEventInit = 0,
    TovuHalSpiBusHandleEventDeinit = 1,
    TovuHalSpiBusHandleEventActivate = 2,
    TovuHalSpiBusHandleEventDeactivate = 3,
} TovuHalSpiBusHandleEvent;

typedef void (*TovuHalSpiBusHandleEventCallback)(TovuHalSpiBusHandle* handle,
                                                  TovuHalSpiBusHandleEvent event);

struct TovuHalSpiBusHandle {
    TovuHalSpiBus* bus;
    TovuHalSpiBusHandleEventCallback callback;
    const GpioPin* miso; /**< null: not used */
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

/** Peripheral settings of a device: the register field values. */
typedef struct {
    uint32_t mode;          /**< CFG2 MASTER */
    uint32_t transfer_dir;  /**< CFG2 COMM, CR1 HDDIR */
    uint32_t data_width;    /**< CFG1 DSIZE */
    uint32_t clk_polarity;  /**< CFG2 CPOL */
    uint32_t clk_phase;     /**< CFG2 CPHA */
    uint32_t nss_mode;      /**< CFG2 SSM, SSOE */
    uint32_t baud_prescaller; /**< CFG1 MBR */
    uint32_t bit_order;     /**< CFG2 LSBFRST */
    uint32_t crc_mode;      /**< CFG1 CRCEN */
    uint32_t crc_poly;      /**< CRCPOLY */
} TovuHalSpiBusCfg;

/* Field values of the presets. */
#define TOVU_HAL_SPI_MODE_MASTER SPI_CFG2_MASTER
#define TOVU_HAL_SPI_MODE_SLAVE 0U
#define TOVU_HAL_SPI_FULL_DUPLEX 0U
#define TOVU_HAL_SPI_SIMPLEX_TX SPI_CFG2_COMM_0
#define TOVU_HAL_SPI_SIMPLEX_RX SPI_CFG2_COMM_1
#define TOVU_HAL_SPI_HALF_DUPLEX_TX (SPI_CFG2_COMM | SPI_CR1_HDDIR)
#define TOVU_HAL_SPI_HALF_DUPLEX_RX SPI_CFG2_COMM
#define TOVU_HAL_SPI_DATAWIDTH_8BIT (7U << SPI_CFG1_DSIZE_Pos)
#define TOVU_HAL_SPI_POLARITY_LOW 0U
#define TOVU_HAL_SPI_POLARITY_HIGH SPI_CFG2_CPOL
#define TOVU_HAL_SPI_PHASE_1EDGE 0U
#define TOVU_HAL_SPI_PHASE_2EDGE SPI_CFG2_CPHA
#define TOVU_HAL_SPI_NSS_SOFT SPI_CFG2_SSM
#define TOVU_HAL_SPI_NSS_HARD_OUTPUT SPI_CFG2_SSOE
#define TOVU_HAL_SPI_BAUDRATEPRESCALER_2 0U
#define TOVU_HAL_SPI_MSB_FIRST 0U
#define TOVU_HAL_SPI_LSB_FIRST SPI_CFG2_LSBFRST
#define TOVU_HAL_SPI_CRC_DISABLE 0U
#define TOVU_HAL_SPI_CRC_ENABLE SPI_CFG1_CRCEN

extern TovuHalSpiBus tovu_hal_spi_bus_1;
extern TovuHalSpiBusHandle tovu_hal_spi_bus_handle_back_display;
extern const TovuHalSpiBusCfg tovu_hal_spi_preset_back_display;

void tovu_hal_spi_bus_1_event_callback(TovuHalSpiBus* bus, TovuHalSpiBusEvent event);
void tovu_hal_spi_bus_1_handle_event_callback(TovuHalSpiBusHandle* handle,
                                              TovuHalSpiBusHandleEvent event,
                                              const TovuHalSpiBusCfg* preset);
void tovu_hal_spi_bus_handle_back_display_event_callback(TovuHalSpiBusHandle* handle,
                                                         TovuHalSpiBusHandleEvent event);
/** Writes a preset into a disabled peripheral. */
void tovu_hal_spi_bus_set_config(SPI_TypeDef* spi, const TovuHalSpiBusCfg* cfg);

/** SPI bus 1 and the back display's handle receive their Init events. */
void tovu_hal_spi_config_init_early(void);
/** Logs "Init OK". */
void tovu_hal_spi_config_init(void);

void tovu_hal_spi_bus_init(TovuHalSpiBus* bus);
void tovu_hal_spi_bus_handle_init(TovuHalSpiBusHandle* handle);

void tovu_hal_spi_acquire(TovuHalSpiBusHandle* handle);
void tovu_hal_spi_release(TovuHalSpiBusHandle* handle);

/** Sends `size` bytes and waits until the last has left; false when `timeout` (ms) passes
 * first (a stalled peripheral). */
bool tovu_hal_spi_bus_tx(TovuHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
                         uint32_t timeout);
/** Waits until the transmission is complete; false when `timeout` (ms) passes first. */
bool tovu_hal_spi_bus_end_txrx(TovuHalSpiBusHandle* handle, uint32_t timeout);

#ifdef __cplusplus
}
#endif
