/**
 * @file intercom.h
 * The link to the Wi-Fi/Bluetooth co-processor: fixed 1024-byte frames in both directions over
 * USART1 at 11,250,000 baud with RTS/CTS, each naming one of 16 channels and protected by a
 * CRC-16.
 *
 * The service "IntercomSrv" publishes its object as the record "intercom" before the first
 * synchronisation; sends issued before it completes wait for the transmit slot. Users register
 * one receive callback per channel and send byte blocks on their channels. A failed
 * re-synchronisation, a damaged received frame and a stalled transmission are unrecoverable
 * and are announced on the link's hub for ever, unless error handling is disabled (while the
 * co-processor is being flashed).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tovu/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INTERCOM "intercom"

/** Bytes of a frame on the wire, and the largest payload one frame carries. */
#define INTERCOM_FRAME_SIZE 1024U
#define INTERCOM_FRAME_DATA_SIZE 1019U

typedef enum __attribute__((packed)) {
    IntercomChannelInput = 0,
    IntercomChannelWifi = 1,
    IntercomChannelWifiData = 2,
    IntercomChannelStatusLights = 3,
    IntercomChannelCli = 4,
    IntercomChannelBle = 5,
    IntercomChannelCryptoBackup = 6,
    IntercomChannelMatter = 7,
    IntercomChannelDebug = 15,
    IntercomChannelMax = 16,
} IntercomChannel;

/** Runs in "IntercomRxSrv" while reception is paused: copy what is needed and return; the
 *  payload buffer is reused for the next frame. */
typedef void (*IntercomRxCallback)(const uint8_t* data, size_t size, void* context);

typedef enum __attribute__((packed)) {
    IntercomErrorSync = 0,
    IntercomErrorFraming = 1,
    IntercomErrorTransmit = 2,
    IntercomErrorMax = 3,
} IntercomError;

typedef enum __attribute__((packed)) {
    IntercomEventTypeError = 0,
} IntercomEventType;

/** The message on the link's hub. */
typedef struct {
    IntercomEventType type;
    IntercomError error;
} IntercomEvent;

/** A frame as it travels, little-endian and unaligned. */
typedef struct __attribute__((packed)) {
    uint8_t channel;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check;
} IntercomFrame;

typedef struct Intercom Intercom;

/** Sends `data_size` bytes (at least 1) on `channel`, cut into frames of at most 1019 bytes.
 *  Returns the bytes handed to the link: fewer than `data_size` when the transmit slot could not
 *  be taken within `timeout` (ms, or TovuWaitForever). Returns once the last frame is handed
 *  over. Any thread. */
size_t intercom_tx(Intercom* instance, IntercomChannel channel, const uint8_t* data,
                   size_t data_size, uint32_t timeout);

/** Stores the receive callback of `channel` (0 to 15); a null callback removes the receiver. */
void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel,
                              IntercomRxCallback callback, void* context);

/** The hub of IntercomEvent messages. */
TovuPubSub* intercom_get_pubsub(Intercom* instance);

/** While disabled, errors are only logged and the link carries on. Enabling again after a
 *  re-synchronisation failed in the disabled state brings the link back: the service pulses the
 *  request line and synchronises again until it succeeds. */
void intercom_error_handling_disable(Intercom* instance);
void intercom_error_handling_enable(Intercom* instance);

/** The frame check: CRC-16, polynomial 0x0007, initial value 0, most significant bit first, no
 *  reflection and no final XOR. */
uint16_t intercom_crc16(const uint8_t* data, size_t size);

#ifdef __cplusplus
}

/** Entry of the service thread "IntercomSrv" (a services-table row, C++ linkage): builds the
 *  link, then runs its loop for ever. */
int32_t intercom_srv(void* context);
#endif
