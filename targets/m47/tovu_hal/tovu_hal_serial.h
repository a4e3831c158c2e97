/**
 * @file tovu_hal_serial.h
 * The chip's six USART/UART ports behind one handle type.
 *
 * A client obtains a handle from the serial-control thread (tovu_hal_serial_control.h),
 * initialises the port here, then transmits by polling or by DMA and receives by interrupt or by
 * DMA. Callbacks run in interrupt context: they only copy data and signal threads.
 *
 * Every operation takes the handle first; a null handle, or a port that is not initialised where
 * the operation needs one, halts the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "stm32u5xx.h"
#include "tovu_hal_gpio.h"
#include "tovu_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    TovuHalSerialIdUsart1 = 0,
    TovuHalSerialIdUsart2 = 1,
    TovuHalSerialIdUsart3 = 2,
    TovuHalSerialIdUart4 = 3,
    TovuHalSerialIdUart5 = 4,
    TovuHalSerialIdUsart6 = 5,
    TovuHalSerialIdMax = 6,
} TovuHalSerialId;

/** One per port, owned by the serial-control state. */
typedef struct {
    TovuHalSerialId id;
    bool in_use;
} TovuHalSerialHandle;

typedef enum __attribute__((packed)) {
    TovuHalSerialDirectionNone = 0,
    TovuHalSerialDirectionTx = 1,
    TovuHalSerialDirectionRx = 2,
    TovuHalSerialDirectionTxRx = 3,
} TovuHalSerialDirection;

/** Word length, parity bit included. */
typedef enum __attribute__((packed)) {
    TovuHalSerialConfigDataBits7 = 0,
    TovuHalSerialConfigDataBits8 = 1,
    TovuHalSerialConfigDataBits9 = 2,
} TovuHalSerialConfigDataBits;

typedef enum __attribute__((packed)) {
    TovuHalSerialConfigParityNone = 0,
    TovuHalSerialConfigParityEven = 1,
    TovuHalSerialConfigParityOdd = 2,
} TovuHalSerialConfigParity;

typedef enum __attribute__((packed)) {
    TovuHalSerialConfigStopBits_0_5 = 0,
    TovuHalSerialConfigStopBits_1 = 1,
    TovuHalSerialConfigStopBits_1_5 = 2,
    TovuHalSerialConfigStopBits_2 = 3,
} TovuHalSerialConfigStopBits;

typedef enum __attribute__((packed)) {
    TovuHalSerialHwFlowControlNone = 0,
    TovuHalSerialHwFlowControlRts = 1,
    TovuHalSerialHwFlowControlCts = 2,
    TovuHalSerialHwFlowControlRtsCts = 3,
} TovuHalSerialHwFlowControl;

typedef enum __attribute__((packed)) {
    TovuHalSerialAutoBaudRateModeStartBit = 0,
    TovuHalSerialAutoBaudRateModeFallingEdge = 1,
    TovuHalSerialAutoBaudRateMode0x7FFrame = 2,
    TovuHalSerialAutoBaudRateMode0x55Frame = 3,
} TovuHalSerialAutoBaudRateMode;

/** Receive event bits (combined). No port raises Idle. */
typedef enum {
    TovuHalSerialRxEventData = 1,
    TovuHalSerialRxEventIdle = 2,
    TovuHalSerialRxEventFrameError = 4,
    TovuHalSerialRxEventNoiseError = 8,
    TovuHalSerialRxEventParityError = 16,
    TovuHalSerialRxEventOverrunError = 32,
} TovuHalSerialRxEvent;

typedef enum {
    TovuHalSerialTxEventComplete = 1,
} TovuHalSerialTxEvent;

/** Both run in interrupt context. */
typedef void (*TovuHalSerialRxCallback)(TovuHalSerialHandle* handle, TovuHalSerialRxEvent event,
                                        void* context);
typedef void (*TovuHalSerialTxCallback)(TovuHalSerialHandle* handle, TovuHalSerialTxEvent event,
                                        void* context);

typedef enum __attribute__((packed)) {
    TovuHalSerialPinTx = 0,
    TovuHalSerialPinRx = 1,
    TovuHalSerialPinRts = 2,
    TovuHalSerialPinCts = 3,
    TovuHalSerialPinMax = 4,
} TovuHalSerialPin;

/** What each port is wired to (null pins are not wired on this board). */
typedef struct {
    USART_TypeDef* periph;
    GpioAltFn alt_fn;
    const GpioPin* gpio[TovuHalSerialPinMax];
    TovuHalInterruptId irq;
    uint32_t tx_dma_request;
    uint32_t rx_dma_request;
} TovuHalSerialResources;

extern const TovuHalSerialResources tovu_hal_serial_resources[TovuHalSerialIdMax];

/** The state of an initialised port (allocated by init, freed by deinit). */
typedef struct {
    TovuHalSerialHandle* handle;
    USART_TypeDef* periph_ptr;
    TovuHalSerialRxCallback rx_callback;
    TovuHalSerialTxCallback tx_callback;
    void* callback_context;
    uint32_t dma_rx_channel;
    uint32_t dma_tx_channel;
} TovuHalSerial;

/** Sets the port up: TX and RX DMA channels, kernel clock (system clock) and bus clock, both
 *  directions, 8 data bits, no parity, 1 stop bit, the rate, no flow control, FIFO mode with the
 *  lowest thresholds; enables it and flushes both FIFOs. The port must not be initialised. */
void tovu_hal_serial_init(TovuHalSerialHandle* handle, uint32_t baud_rate);

/** Undoes init (returns at once when the port is not initialised). */
void tovu_hal_serial_deinit(TovuHalSerialHandle* handle);

bool tovu_hal_serial_is_enabled(TovuHalSerialHandle* handle);

/** Clears / sets the port's enable bit and waits for the transmitter and receiver to follow.
 *  Frames in flight are lost: wait for tovu_hal_serial_tx_wait_complete first. */
void tovu_hal_serial_suspend(TovuHalSerialHandle* handle);
void tovu_hal_serial_resume(TovuHalSerialHandle* handle);

void tovu_hal_serial_set_transfer_direction(TovuHalSerialHandle* handle,
                                            TovuHalSerialDirection direction);

/** Word length, parity (the parity-error interrupt follows it) and stop bits; a running port is
 *  suspended and resumed around the change. */
void tovu_hal_serial_set_config(TovuHalSerialHandle* handle, TovuHalSerialConfigDataBits data_bits,
                                TovuHalSerialConfigParity parity,
                                TovuHalSerialConfigStopBits stop_bits);

/** 10 to 20,000,000 baud (the handle is not looked at). */
bool tovu_hal_serial_is_baud_rate_supported(TovuHalSerialHandle* handle, uint32_t baud_rate);

/** Oversampling, prescaler and divider for the rate from the system clock; a running port is
 *  suspended and resumed around the change. An unsupported rate halts. */
void tovu_hal_serial_set_baud_rate(TovuHalSerialHandle* handle, uint32_t baud_rate);

/** The rate the divider, prescaler and oversampling give with the system clock. */
uint32_t tovu_hal_serial_get_baud_rate(TovuHalSerialHandle* handle);

/** Detects the peer's rate from its next frame, yielding the thread meanwhile. True when the
 *  hardware reports the rate set; false on a detection error or when nothing came in time. */
bool tovu_hal_serial_set_auto_baud_rate(TovuHalSerialHandle* handle,
                                        TovuHalSerialAutoBaudRateMode mode, uint32_t timeout_ms);

/** RTS/CTS on the ports wired for them (no effect on the others); a running port is suspended and
 *  resumed around the change. */
void tovu_hal_serial_set_hw_flow_control(TovuHalSerialHandle* handle,
                                         TovuHalSerialHwFlowControl flow_control);

void tovu_hal_serial_set_callback(TovuHalSerialHandle* handle, TovuHalSerialTxCallback tx_callback,
                                  TovuHalSerialRxCallback rx_callback, void* context);

/** Writes byte by byte as the transmit FIFO has room; the timeout (ms, or TovuWaitForever)
 *  covers the whole call. Returns the number of bytes written. */
size_t tovu_hal_serial_tx(TovuHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms);

/** True when everything written has left the line (FIFO empty and the last frame sent) within
 *  the timeout. */
bool tovu_hal_serial_tx_wait_complete(TovuHalSerialHandle* handle, uint32_t timeout_ms);

bool tovu_hal_serial_rx_available(TovuHalSerialHandle* handle);
uint8_t tovu_hal_serial_rx(TovuHalSerialHandle* handle);

/** Receive interrupt on (and the error interrupt when report_errors): the RX callback gets the
 *  event bits; the bytes stay in the FIFO for it to take with tovu_hal_serial_rx. */
void tovu_hal_serial_async_rx_start(TovuHalSerialHandle* handle, bool report_errors);
void tovu_hal_serial_async_rx_stop(TovuHalSerialHandle* handle);

/** Transmits a buffer (1 to 65535 bytes) by DMA; the TX callback gets Complete once the last
 *  byte is in the transmit FIFO. The buffer must stay valid until then. */
void tovu_hal_serial_dma_tx(TovuHalSerialHandle* handle, const uint8_t* buffer, size_t size);

/** Receives exactly `size` bytes (1 to 65535) by DMA, then the RX callback gets Data; the client
 *  starts the next reception. */
void tovu_hal_serial_dma_rx_start(TovuHalSerialHandle* handle, uint8_t* buffer, size_t size);
void tovu_hal_serial_dma_rx_stop(TovuHalSerialHandle* handle);

/** Flushes the transmit (Tx bit) and/or receive (Rx bit) FIFO. */
void tovu_hal_serial_clear(TovuHalSerialHandle* handle, TovuHalSerialDirection direction);

#ifdef __cplusplus
}
#endif
