/**
 * @file tovu_hal_serial_control.h
 * Ownership of the six serial ports, and the log's console port.
 *
 * Every change of ownership goes through one thread, "SerialControlDriver" (priority 18): a
 * client acquires a port by id and gets its handle (null while someone else holds it), uses it
 * through tovu_hal_serial.h and releases it (which also de-initialises the port). While logging
 * is configured for a port that nobody holds, that port runs at the logging rate and every log
 * line is written to it; acquiring it detaches the log, releasing it attaches the log again.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu/core/event_flag.h"
#include "tovu/core/log.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/thread.h"
#include "tovu_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    TovuHalSerialControlMessageTypeStop = 0,
    TovuHalSerialControlMessageTypeAcquire = 1,
    TovuHalSerialControlMessageTypeRelease = 2,
    TovuHalSerialControlMessageTypeIsDolv = 3,
    TovuHalSerialControlMessageTypeLogging = 4,
} TovuHalSerialControlMessageType;

typedef struct {
    TovuHalSerialControlMessageType type;
    TovuApiLock api_lock; /**< may be null */
    void* input;
    void* output;
} TovuHalSerialControlMessage;

typedef struct {
    TovuHalSerialId id;
    uint32_t baud_rate;
} TovuHalSerialControlMessageInputLogging;

typedef struct {
    TovuHalSerialHandle handles[TovuHalSerialIdMax];
    TovuMessageQueue* queue;
    TovuThread* thread;
    TovuHalSerialId log_config_serial_id; /**< TovuHalSerialIdMax: no log port */
    uint32_t log_config_serial_baud_rate;
    TovuLogHandler log_handler;
    TovuHalSerialHandle* log_serial; /**< the handle the log is attached to, or null */
} TovuHalSerialControl;

/** Allocates the state and the queue and starts "SerialControlDriver" (a second call halts). */
void tovu_hal_serial_control_init(void);

/** The port's handle, or null when it is held. Halts before initialisation. */
TovuHalSerialHandle* tovu_hal_serial_control_acquire(TovuHalSerialId serial_id);

/** Gives a held port back (de-initialising it). Halts before initialisation, for a null handle
 *  or for a port that is not held. */
void tovu_hal_serial_control_release(TovuHalSerialHandle* handle);

/** Whether the port is held by a client. Halts before initialisation. */
bool tovu_hal_serial_control_is_dolv(TovuHalSerialId serial_id);

/** Sends the log to `serial_id` at `baud_rate` (9600 to 4,000,000), or nowhere with
 *  TovuHalSerialIdMax. Does nothing before initialisation. */
void tovu_hal_serial_control_set_logging_config(TovuHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
