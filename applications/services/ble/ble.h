/**
 * @file ble.h
 * The Bluetooth LE service "BleSrv" (record "ble"). The Bluetooth LE stack runs on the
 * co-processor; this service describes four GATT services to it (Device Information, Battery,
 * and two serial-port services whose values are only declared), keeps their characteristic
 * values, answers its requests and sends the battery's value notifications, all as frames on
 * the link's channel IntercomChannelBle. It also switches Bluetooth on and off.
 *
 * Frame on the channel, both directions, little-endian: frame_type (1 byte), command (1),
 * service_index (1), reserved (1), data_size (4), then data_size bytes of data. A frame is used
 * only when its length is 8 + data_size and shorter than 504 bytes; one addressed to a service
 * (ServiceInit and above) carries at most 62 data bytes and a service index from 0 to 3.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BLE "ble"

/** How long an API call waits for each answer of the co-processor (ms). */
#define BLE_API_ANSWER_TIMEOUT_MS 2000U

typedef enum : uint8_t {
    BleIntercomFrameTypeRequest = 0,
    BleIntercomFrameTypeResponse = 1,
    BleIntercomFrameTypeNotification = 2,
} BleIntercomFrameType;

typedef enum : uint8_t {
    BleCommandEnable = 0,
    BleCommandDisable = 1,
    BleCommandGetStatus = 2,
    BleCommandServiceInit = 3,
    BleCommandServiceRead = 4,
    BleCommandServiceWrite = 5,
    BleCommandServiceNotify = 6,
    BleCommandServiceProcessFrame = 7, /**< internal only, never on the link */
} BleCommand;

typedef enum : uint8_t {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexUart = 2,
    BleServiceIndexSilabsUart = 3,
} BleServiceIndex;

#define BLE_SERVICE_COUNT 4U

typedef enum : uint8_t {
    BleServiceStateReset = 0,
    BleServiceStateInitialization = 1,
    BleServiceStateReady = 2,
    BleServiceStateAdvertising = 3,
    BleServiceStateConnected = 4,
    BleServiceStateError = 5,
} BleServiceState;

typedef enum : uint8_t {
    BleServiceInitMethodLocal = 0,
    BleServiceInitMethodRemote = 1,
} BleServiceInitMethod;

typedef struct __attribute__((packed)) {
    BleIntercomFrameType frame_type;
    BleCommand command;
    uint8_t service_index; /**< a BleServiceIndex, as it came */
    uint8_t reserved;
    uint32_t data_size;
} BleIntercomFrameHeader;

/** The largest frame taken from the link, header included, and its data. */
#define BLE_INTERCOM_FRAME_MAX_SIZE 512U
#define BLE_INTERCOM_FRAME_DATA_MAX (BLE_INTERCOM_FRAME_MAX_SIZE - sizeof(BleIntercomFrameHeader))

/** A whole received frame (the mailbox). */
typedef struct __attribute__((packed)) {
    BleIntercomFrameHeader header;
    uint8_t data[BLE_INTERCOM_FRAME_DATA_MAX];
} BleIntercomFrameGeneric;

/** GetStatus response: the co-processor's BleServiceState. */
typedef struct __attribute__((packed)) {
    BleIntercomFrameHeader header;
    BleServiceState state;
} BleIntercomFrameStatus;

/** One characteristic in a ServiceInit request, and the data of a ServiceNotify. */
typedef struct __attribute__((packed)) {
    uint8_t index;
    uint8_t size;
    uint8_t value[];
} BleCharacteristicData;

/** The 16-bit power state of the Battery Level Status characteristic. */
typedef struct __attribute__((packed)) {
    uint16_t battery_present : 1;
    uint16_t wired_source_present : 2;
    uint16_t wireless_source_present : 2;
    uint16_t battery_charge_state : 2;
    uint16_t battery_charge_level : 2;
    uint16_t charging_type : 3;
    uint16_t charging_fault_reason : 3;
    uint16_t reserved : 1;
} BatteryPowerState;

/** The "Battery Status" value, laid out as the GATT Battery Level Status characteristic. */
typedef struct __attribute__((packed)) {
    uint8_t flags;
    BatteryPowerState power_state;
} BatteryStatusInfo;

typedef struct Ble Ble;

/** Asks the co-processor for its state (on a first answer of Reset, the four GATT services are
 *  described to it), then switches Bluetooth on. True when both were answered; false when an
 *  answer did not come within BLE_API_ANSWER_TIMEOUT_MS or a request could not be sent (a late
 *  answer is ignored). Calls are served one at a time; not from the service's own threads. */
bool ble_start(Ble* ble);

/** Switches Bluetooth off. True when the co-processor answered in time. */
bool ble_stop(Ble* ble);

#ifdef __cplusplus
}

/** Entry of the service thread "BleSrv" (a services-table row): builds the service and runs its
 *  event loop for ever. */
int32_t ble_srv(void* context);
#endif
