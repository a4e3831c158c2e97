/**
 * @file ble_i.h
 * The Bluetooth LE service's objects, for the service itself and its tests.
 */
#pragma once

#include "ble.h"

#include "intercom.h"
#include "power.h"

#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/mutex.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/thread.h"

#include <stddef.h>
#include <stdint.h>

/** A frame addressed to a service: its header and at most this much data. */
#define BLE_SERVICE_FRAME_SIZE 70U
#define BLE_SERVICE_FRAME_DATA_MAX (BLE_SERVICE_FRAME_SIZE - sizeof(BleIntercomFrameHeader))

#define BLE_MESSAGE_QUEUE_SIZE 4U

/** Custom events of the service loop: a frame waits in the mailbox; an API call waits. */
#define BLE_EVENT_FRAME (1U << 0)
#define BLE_EVENT_API (1U << 1)

/** An API call as the service keeps it. */
typedef struct {
    bool result;
    TovuApiLock lock;
    BleIntercomFrameHeader header;
} BleMessage;

/** Work for a service on the shared message queue. */
typedef struct {
    BleCommand type;
    uint16_t service_index;
} BleServiceCommand;

typedef struct BleServiceObject BleServiceObject;

typedef struct {
    uint16_t intercom_index;
    uint8_t initial_data_size;
    uint8_t security_permissions;
    const char* name;
} BleCharacteristicDescriptor;

/** A service's init operation: fills its values; false keeps the service from being declared. */
typedef bool (*BleServiceInitCallback)(BleServiceObject* service, BleServiceState previous_state);
typedef bool (*BleServiceFrameCallback)(BleServiceObject* service);

typedef struct {
    BleServiceIndex index;
    uint8_t char_count;
    BleServiceInitMethod init_method;
    const BleCharacteristicDescriptor* characteristics;
    const char* name;
    BleServiceInitCallback init;
    BleServiceFrameCallback read;
    BleServiceFrameCallback write;
    BleServiceFrameCallback notify;
} BleServiceDescriptor;

typedef struct {
    uint16_t handle;
    bool modified;
    uint8_t max_data_size;
    uint8_t data_size;
    uint8_t* data;
    const BleCharacteristicDescriptor* descriptor;
} BleCharacteristicObject;

#define BLE_CHARACTERISTIC_MAX 3U

struct BleServiceObject {
    BleServiceState state;
    const BleServiceDescriptor* descriptor;
    BleCharacteristicObject characteristics[BLE_CHARACTERISTIC_MAX];
    TovuMessageQueue* message_queue;
    TovuMutex* service_lock;
    Intercom* intercom;
    TovuSemaphore* frame_lock;
    size_t frame_size;
    uint8_t frame_buf[BLE_SERVICE_FRAME_SIZE];
    uint8_t output[BLE_SERVICE_FRAME_SIZE];
    bool output_valid; /**< output holds a frame that was built (and may be sent again) */
    void* data_context;
};

struct Ble {
    BleServiceState state;
    TovuMessageQueue* message_queue;
    TovuSemaphore* mailbox_lock;
    BleIntercomFrameGeneric mailbox;
    Intercom* intercom;
    /** Guards the current message and its pending marks (callers and the service thread). */
    TovuSemaphore* access_semaphore;
    BleServiceObject services[BLE_SERVICE_COUNT];
    BleMessage current_message;
    bool call_pending; /**< the current message awaits its answer */
    bool call_sent;    /**< its request has left: only answers after that count */
    TovuMutex* call_lock; /**< one API call at a time */
    TovuEventLoop* event_loop;
};

/** The Battery service's own data. */
typedef struct {
    Power* power;
    TovuThread* thread; /**< "BatTest", made at the first init */
    PowerEventType last_event;
} BleBatteryContext;
