/*
 * Runs the BLE service loop, which declares four services to a co-processor over the intercom link
 * and carries out the blocking start and stop calls. The link's receive thread checks a frame,
 * copies it to the single mailbox and raises an event; the loop thread then completes the pending
 * API call or moves the frame to its service's buffer and queues a command for it. An API caller
 * fills the current message, raises another event and sleeps until an answer, a failed send or the
 * time-out. The access semaphore guards that message and its flags, while a service's own lock
 * guards its values, which the battery thread changes too. The status call must come before
 * Enable, because its first answer of Reset is what queues the declarations.
 */
#include "ble_i.h"

#include "tovu_hal_info.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

#define TAG "BLE"
#define TAG_SERVICE "BleServiceBase"

// Waits of the service: locks, the queue and each send on the link.
#define BLE_LOCK_TIMEOUT_MS 100U
// Services send with their lock held, so a stalled link can keep that lock for this long per
// frame.
#define BLE_SEND_TIMEOUT_MS 100U
// ble_start's pause between the status answer and Enable.
#define BLE_START_ENABLE_DELAY_MS 100U

#define BLE_BATTERY_THREAD_STACK 1024U
#define BLE_BATTERY_FLAG_EVENT (1U << 0)

// Headers and the battery status are copied to and from the link byte for byte, so padding or a
// changed field type would alter the protocol; these checks stop the build instead.
static_assert(sizeof(BleIntercomFrameHeader) == 8, "the frame header is 8 bytes on the link");
static_assert(sizeof(BleIntercomFrameGeneric) == BLE_INTERCOM_FRAME_MAX_SIZE,
              "the mailbox holds 512 bytes");
static_assert(sizeof(BatteryPowerState) == 2 && sizeof(BatteryStatusInfo) == 3,
              "the Battery Level Status value is 3 bytes");
static_assert(BLE_SERVICE_FRAME_DATA_MAX == 62, "a service frame carries 62 data bytes");

// ---- Service table -----------------------------------------------------------------------------

enum : uint16_t {
    // Each value is both the position in the characteristics array and the index sent on the link.
    // ble_service_object_init halts when the two differ.
    BleDeviceInfoSerialNumber = 0,
    BleDeviceInfoHardwareRevision = 1,
    BleDeviceInfoSoftwareRevision = 2,
};

enum : uint16_t {
    BleBatteryLevel = 0,
    BleBatteryStatus = 1,
};

// An init operation brings its service's values up to date before they are declared. Returning
// false ends ble_service_init before a frame is built.
static bool ble_device_info_init(BleServiceObject* service, BleServiceState previous_state);
static bool ble_battery_init(BleServiceObject* service, BleServiceState previous_state);
static bool ble_accept_init(BleServiceObject* service, BleServiceState previous_state);

// Size 0 means no buffer until the first store, since the text lengths are known only at run time.
static const BleCharacteristicDescriptor device_info_characteristics[] = {
    {BleDeviceInfoSerialNumber, 0, 0, "Serial Number"},
    {BleDeviceInfoHardwareRevision, 0, 0, "Hardware Revision"},
    {BleDeviceInfoSoftwareRevision, 0, 0, "Software Revision"},
};

// Both buffers exist, zeroed, from the start. ble_battery_refresh depends on that: it copies the
// stored status before it has ever written one.
static const BleCharacteristicDescriptor battery_characteristics[] = {
    {BleBatteryLevel, 1, 0, "Battery Level"},
    {BleBatteryStatus, sizeof(BatteryStatusInfo), 0, "Battery Status"},
};

// Nothing is stored in these, so each is declared as five zero bytes: with the count byte, the
// payload is 1 + 2 * (2 + 5) = 15 bytes.
static const BleCharacteristicDescriptor uart_characteristics[] = {
    {0, 5, 0, "Uart Rx"},
    {1, 5, 0, "Uart Tx"},
};

static const BleCharacteristicDescriptor hm10_characteristics[] = {
    {0, 5, 0, "HM10 Rx"},
    {1, 5, 0, "HM10 Tx"},
};

#define BLE_COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

// Rows must stand in the order of their index. Row i sets up services[i], while queue entries and
// received frames pick a service by its index, so a swapped row would send commands to the wrong
// service.
static const BleServiceDescriptor service_config[BLE_SERVICE_COUNT] = {
    {BleServiceIndexDeviceInfo, BLE_COUNT_OF(device_info_characteristics),
     BleServiceInitMethodRemote, device_info_characteristics, "Device Information",
     ble_device_info_init, NULL, NULL, NULL},
    {BleServiceIndexBattery, BLE_COUNT_OF(battery_characteristics), BleServiceInitMethodLocal,
     battery_characteristics, "Battery Service", ble_battery_init, NULL, NULL, NULL},
    {BleServiceIndexUart, BLE_COUNT_OF(uart_characteristics), BleServiceInitMethodRemote,
     uart_characteristics, "Nordic UART", ble_accept_init, NULL, NULL, NULL},
    {BleServiceIndexSilabsUart, BLE_COUNT_OF(hm10_characteristics), BleServiceInitMethodRemote,
     hm10_characteristics, "HM10 UART", ble_accept_init, NULL, NULL, NULL},
};

// ---- Characteristics ---------------------------------------------------------------------------

static void ble_characteristic_init(BleCharacteristicObject* c,
                                    const BleCharacteristicDescriptor* descriptor) {
    // Clearing leaves data NULL, which ble_characteristic_store takes as the sign that no buffer
    // has been allocated yet.
    memset(c, 0, sizeof *c);
    c->descriptor = descriptor;
    if (descriptor->initial_data_size != 0) {
        c->data = static_cast<uint8_t*>(calloc(1, descriptor->initial_data_size));
        tovu_check(c->data != NULL);
        c->data_size = descriptor->initial_data_size;
        c->max_data_size = descriptor->initial_data_size;
    }
}

// Stores a value: it must not be empty nor larger than the characteristic's maximum (the first
// store of a characteristic without an initial size fixes its maximum).
static void ble_characteristic_store(BleCharacteristicObject* c, const void* value, size_t size) {
    // An empty value halts, so callers must filter it out first, as ble_device_info_item does.
    tovu_check(value != NULL && size > 0);
    if (c->data == NULL) {
        // Sizes are kept, and sent, in one byte; a longer value would be cut by the casts below.
        tovu_check(size <= UINT8_MAX);
        c->data = static_cast<uint8_t*>(malloc(size));
        tovu_check(c->data != NULL);
        c->max_data_size = uint8_t(size);
    }
    // The buffer does not grow. If the first store had 10 bytes, a later one of 8 fits and
    // shortens data_size, but one of 12 halts.
    tovu_check(size <= c->max_data_size);
    memcpy(c->data, value, size);
    c->data_size = uint8_t(size);
    c->modified = true;
}

// ---- Sending -----------------------------------------------------------------------------------

// Sends a whole frame on the link, or nothing: what the link does not take within the time-out
// (a stalled co-processor) is dropped.
static bool ble_send(Intercom* intercom, const void* frame, size_t size) {
    size_t sent = intercom_tx(intercom, IntercomChannelBle, static_cast<const uint8_t*>(frame), size,
                              BLE_SEND_TIMEOUT_MS);
    return sent == size;
}

static size_t ble_frame_length(const void* frame) {
    // Frames are plain byte buffers, so the header is copied out rather than read through a cast
    // pointer. The length comes from the frame itself: data_size must be set before this is
    // called. A payload of 15 bytes gives 23.
    BleIntercomFrameHeader header;
    memcpy(&header, frame, sizeof header);
    return sizeof header + header.data_size;
}

static void ble_service_send_output(BleServiceObject* service) {
    // A frame that could not be sent stays in output. Once output_valid is set, a later request
    // from the peer sends it again.
    if (!ble_send(service->intercom, service->output, ble_frame_length(service->output))) {
        TOVU_LOG_W(TAG_SERVICE, "%s - frame not sent", service->descriptor->name);
    }
}

// ---- Service base ------------------------------------------------------------------------------

static bool ble_service_enqueue(BleServiceObject* service, BleCommand type) {
    const char* name = service->descriptor->name;
    // The caller must not hold the service lock, as it is taken here. Callers run in the loop
    // thread, which is also the queue's reader, so a full queue is not emptied during the wait
    // below and the entry is given up.
    if (tovu_mutex_acquire(service->service_lock, BLE_LOCK_TIMEOUT_MS) != TovuStatusOk) {
        TOVU_LOG_W(TAG_SERVICE, "%s - service lock failed", name);
        return false;
    }
    // The entry carries no frame data, just the kind of work and the service's index; a received
    // frame waits in frame_buf.
    BleServiceCommand command = {type, uint16_t(service->descriptor->index)};
    bool queued =
        tovu_message_queue_put(service->message_queue, &command, BLE_LOCK_TIMEOUT_MS) == TovuStatusOk;
    if (!queued) {
        TOVU_LOG_W(TAG_SERVICE, "%s - unable to enqueue for processing", name);
    }
    if (tovu_mutex_release(service->service_lock) != TovuStatusOk) {
        TOVU_LOG_W(TAG_SERVICE, "%s - service unlock failed", name);
    }
    return queued;
}

static bool ble_service_enqueue_init(BleServiceObject* service) {
    return ble_service_enqueue(service, BleCommandServiceInit);
}

static void ble_service_release_frame(BleServiceObject* service) {
    // Counterpart of the acquire in ble_service_take_frame. Every path that finishes with or drops
    // a queued frame has to come through here, otherwise later frames for this service are
    // refused.
    if (tovu_semaphore_release(service->frame_lock) != TovuStatusOk) {
        TOVU_LOG_W(TAG_SERVICE, "%s - frame unlock failed", service->descriptor->name);
    }
}

// Runs the init operation and declares the service: its characteristics' indexes, sizes and
// values in one ServiceInit request. Under the service lock.
static void ble_service_init(BleServiceObject* service) {
    const BleServiceDescriptor* d = service->descriptor;
    // Reached both from the service's own queue entry and from a request of the peer, so init
    // operations must bear being run repeatedly.
    if (!d->init(service, service->state)) {
        TOVU_LOG_W(TAG_SERVICE, "%s - init failed", d->name);
        return;
    }
    // The payload is the count, then index, size and value for each characteristic. For the
    // battery that is 1 + (2 + 1) + (2 + 3) = 9 bytes, a frame of 17 with its header.
    uint8_t* data = service->output + sizeof(BleIntercomFrameHeader);
    size_t size = 0;
    data[size++] = d->char_count;
    for (unsigned i = 0; i < d->char_count; ++i) {
        BleCharacteristicObject* c = &service->characteristics[i];
        // Tested before anything of this characteristic is written. The limit includes the count
        // byte and the two bytes before each value: three device information texts share 62 - 1 -
        // 3 * 2 = 55 bytes.
        if (size + 2U + c->data_size > BLE_SERVICE_FRAME_DATA_MAX) {
            TOVU_LOG_E(TAG_SERVICE, "%s - values exceed a frame", d->name);
            return;
        }
        data[size++] = uint8_t(c->descriptor->intercom_index);
        data[size++] = c->data_size;
        if (c->data_size != 0) {
            memcpy(data + size, c->data, c->data_size);
            size += c->data_size;
        }
        c->modified = false;
    }
    // Built last, when the payload size is known. The declaration goes out as a request even if
    // the peer asked for it; the peer's response is what makes the service ready.
    BleIntercomFrameHeader header = {BleIntercomFrameTypeRequest, BleCommandServiceInit,
                                     uint8_t(d->index), 0, uint32_t(size)};
    memcpy(service->output, &header, sizeof header);
    service->output_valid = true;
    // A service that is already past Reset keeps its state, so declaring a ready service again
    // does not take it back to initialization.
    if (service->state == BleServiceStateReset) {
        service->state = BleServiceStateInitialization;
    }
    ble_service_send_output(service);
}

// The frame in frame_buf, under the service and frame locks.
static void ble_service_process_frame(BleServiceObject* service) {
    BleIntercomFrameHeader header;
    memcpy(&header, service->frame_buf, sizeof header);
    switch (header.frame_type) {
        case BleIntercomFrameTypeRequest:
            // A request for init rebuilds the declaration from fresh values. Other requests get
            // the last one built, or nothing when there is none yet.
            if (header.command == BleCommandServiceInit) {
                ble_service_init(service);
            } else if (service->output_valid) {
                ble_service_send_output(service);
            }
            break;
        case BleIntercomFrameTypeResponse:
            // The response's payload is not looked at: its arrival alone marks the service ready.
            if (header.command == BleCommandServiceInit) {
                service->state = BleServiceStateReady;
                TOVU_LOG_I(TAG_SERVICE, "%s - ready", service->descriptor->name);
            }
            break;
        case BleIntercomFrameTypeNotification:
        default:
            // A ServiceNotify from the co-processor is accepted without effect.
            break;
    }
}

static void ble_message_queue_callback(TovuEventLoopObject object, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    tovu_check(object == ble->message_queue);
    BleServiceCommand command;
    // One entry is taken per call, without waiting. Finding none is no error, because
    // ble_service_take_frame also calls this directly and may have emptied the queue before the
    // loop gets here.
    if (tovu_message_queue_get(ble->message_queue, &command, 0) != TovuStatusOk) {
        return;
    }
    // The index was put on the queue by this program, not by the peer, so a bad one halts rather
    // than being logged.
    tovu_check(command.service_index < BLE_SERVICE_COUNT);
    BleServiceObject* service = &ble->services[command.service_index];
    bool frame = command.type == BleCommandServiceProcessFrame;
    if (tovu_mutex_acquire(service->service_lock, BLE_LOCK_TIMEOUT_MS) != TovuStatusOk) {
        TOVU_LOG_W(TAG_SERVICE, "%s - service lock failed", service->descriptor->name);
        // The frame is dropped, but its buffer must still be given back, or the service could take
        // no further frame.
        if (frame) {
            ble_service_release_frame(service);
        }
        return;
    }
    if (command.type == BleCommandServiceInit) {
        ble_service_init(service);
    } else if (frame) {
        ble_service_process_frame(service);
        // Given back after processing, since ble_service_process_frame reads frame_buf in place.
        ble_service_release_frame(service);
    }
    if (tovu_mutex_release(service->service_lock) != TovuStatusOk) {
        TOVU_LOG_W(TAG_SERVICE, "%s - service unlock failed", service->descriptor->name);
    }
}

// Hands a received frame to its service. Its frame buffer may still hold an earlier frame whose
// entry waits on the queue behind this one: what waits is done first (this thread drains the
// queue), so back-to-back frames for one service are not lost.
static void ble_service_take_frame(Ble* ble, BleServiceObject* service,
                                   const BleIntercomFrameGeneric* frame) {
    // The usual case finds the buffer free. If it is taken, waiting alone could not help: the
    // buffer is released in this same thread, by the queue callback called below.
    if (tovu_semaphore_acquire(service->frame_lock, 0) != TovuStatusOk) {
        // Entries of other services ahead in the queue are handled as well, which keeps the order
        // of arrival.
        while (tovu_message_queue_get_count(ble->message_queue) != 0) {
            ble_message_queue_callback(ble->message_queue, ble);
        }
        if (tovu_semaphore_acquire(service->frame_lock, BLE_LOCK_TIMEOUT_MS) != TovuStatusOk) {
            TOVU_LOG_W(TAG_SERVICE, "%s - frame lock failed", service->descriptor->name);
            return;
        }
    }
    // At most 8 + 62 = 70 bytes, because ble_frame_fault has already rejected larger service
    // frames. After this copy the mailbox is no longer needed for the frame.
    memcpy(service->frame_buf, frame, ble_frame_length(frame));
    if (!ble_service_enqueue(service, BleCommandServiceProcessFrame)) {
        // Without a queue entry no callback will come to release the buffer.
        ble_service_release_frame(service);
    }
}

// ---- Device Information ------------------------------------------------------------------------

typedef struct {
    BleServiceObject* service;
} BleDeviceInfoCollect;

// Called for one key and value at a time; keys other than the three compared here are passed over.
static void ble_device_info_item(const char* key, const char* value, bool last, void* context) {
    (void)last;
    BleServiceObject* service = static_cast<BleDeviceInfoCollect*>(context)->service;
    uint16_t index;
    if (strcmp(key, "u5_hardware_uid") == 0) {
        index = BleDeviceInfoSerialNumber;
    } else if (strcmp(key, "u5_firmware_target") == 0) {
        index = BleDeviceInfoHardwareRevision;
    } else if (strcmp(key, "u5_firmware_commit") == 0) {
        index = BleDeviceInfoSoftwareRevision;
    } else {
        return;
    }
    size_t size = strlen(value);
    if (size == 0) {
        return; // an empty item is as good as a missing one: declared with size 0
    }
    BleCharacteristicObject* c = &service->characteristics[index];
    // A repeated init may bring a longer text than the first, which ble_characteristic_store would
    // answer with a halt. The old value is kept instead: after a first text of 8 characters, one
    // of 12 is ignored and one of 6 is stored.
    if (c->data != NULL && size > c->max_data_size) {
        TOVU_LOG_W(TAG_SERVICE, "%s - %s grew, kept", service->descriptor->name,
                   c->descriptor->name);
        return;
    }
    ble_characteristic_store(c, value, size);
}

// The serial number, hardware and software revisions as text without terminator; items the
// device information does not give stay unset and are declared with size 0.
static bool ble_device_info_init(BleServiceObject* service, BleServiceState previous_state) {
    (void)previous_state;
    // Lives on this stack, so the items have to be delivered before tovu_hal_info_get returns. The
    // init succeeds even if none of the three keys turns up.
    BleDeviceInfoCollect collect = {service};
    tovu_hal_info_get(ble_device_info_item, '_', &collect);
    return true;
}

// ---- Battery -----------------------------------------------------------------------------------

static void ble_battery_status_build(BatteryStatusInfo* status, const PowerInfo* info) {
    // Fields not assigned here keep what the caller put in them. The wired source and the charge
    // state both follow is_charging: 1 and 1 while charging, 0 and 2 otherwise.
    BatteryPowerState* s = &status->power_state;
    s->battery_present = 1;
    s->wired_source_present = info->is_charging ? 1 : 0;
    s->wireless_source_present = 0;
    s->battery_charge_state = info->is_charging ? 1 : 2; // charging, else discharging
    s->battery_charge_level = 1;                         // good
    s->charging_type = 2;
    s->charging_fault_reason = 0;
}

// Reads the power service and stores level and status, the status starting from the stored one.
static void ble_battery_refresh(BleServiceObject* service, BleBatteryContext* battery) {
    // The caller must hold the service lock: this runs in the loop thread during init and in the
    // battery thread after charge events, and both write the same values.
    PowerInfo info;
    power_get_info(battery->power, &info);
    ble_characteristic_store(&service->characteristics[BleBatteryLevel], &info.charge, 1);
    BatteryStatusInfo status;
    BleCharacteristicObject* c = &service->characteristics[BleBatteryStatus];
    // Copied first so that bits the builder does not set keep their stored value.
    memcpy(&status, c->data, sizeof status);
    ble_battery_status_build(&status, &info);
    ble_characteristic_store(c, &status, sizeof status);
}

static void ble_battery_send_notification(BleServiceObject* service, uint16_t index) {
    BleCharacteristicObject* c = &service->characteristics[index];
    // A buffer of its own, not service->output, so that the declaration kept there can still be
    // sent again. The status fills it exactly, 8 + 2 + 3 = 13 bytes; the level takes 11.
    uint8_t frame[sizeof(BleIntercomFrameHeader) + 2 + sizeof(BatteryStatusInfo)];
    BleIntercomFrameHeader header = {BleIntercomFrameTypeNotification, BleCommandServiceNotify,
                                     BleServiceIndexBattery, 0, uint32_t(2U + c->data_size)};
    // Keeps the copy of the value below within the frame array.
    tovu_check(c->data_size <= sizeof(BatteryStatusInfo));
    memcpy(frame, &header, sizeof header);
    frame[sizeof header] = uint8_t(index);
    frame[sizeof header + 1] = c->data_size;
    memcpy(frame + sizeof header + 2, c->data, c->data_size);
    if (!ble_send(service->intercom, frame, sizeof header + header.data_size)) {
        TOVU_LOG_W(TAG_SERVICE, "%s - notification not sent", service->descriptor->name);
    }
}

// In the power service's thread.
static void ble_battery_power_callback(const void* message, void* context) {
    BleServiceObject* service = static_cast<BleServiceObject*>(context);
    BleBatteryContext* battery = static_cast<BleBatteryContext*>(service->data_context);
    // The wait is bounded and the event is dropped when it runs out, so the power service's thread
    // is not held up by a slow link. Reading and sending are left to the battery thread.
    if (tovu_mutex_acquire(service->service_lock, BLE_LOCK_TIMEOUT_MS) != TovuStatusOk) {
        return;
    }
    // Stored before the flag is raised. The woken thread needs the same lock to read it, so it
    // sees this type or a newer one.
    battery->last_event = static_cast<const PowerEvent*>(message)->type;
    tovu_thread_flags_set(tovu_thread_get_id(battery->thread), BLE_BATTERY_FLAG_EVENT);
    tovu_mutex_release(service->service_lock);
}

// "BatTest": after every power event both values are notified; a charge change reads them anew.
static int32_t ble_battery_thread(void* context) {
    BleServiceObject* service = static_cast<BleServiceObject*>(context);
    BleBatteryContext* battery = static_cast<BleBatteryContext*>(service->data_context);
    for (;;) {
        // The flag does not count: several events before the thread gets here lead to one round of
        // notifications.
        tovu_thread_flags_wait(BLE_BATTERY_FLAG_EVENT, TovuFlagWaitAny, TovuWaitForever);
        // Held across the refresh and both sends, so a declaration built in the loop thread cannot
        // mix with a half-updated battery value.
        if (tovu_mutex_acquire(service->service_lock, BLE_LOCK_TIMEOUT_MS) != TovuStatusOk) {
            continue;
        }
        if (battery->last_event == PowerEventChargeAmountUpdate) {
            ble_battery_refresh(service, battery);
        }
        ble_battery_send_notification(service, BleBatteryLevel);
        ble_battery_send_notification(service, BleBatteryStatus);
        if (tovu_mutex_release(service->service_lock) != TovuStatusOk) {
            TOVU_LOG_W(TAG_SERVICE, "%s - service unlock failed", service->descriptor->name);
        }
    }
}

static bool ble_battery_init(BleServiceObject* service, BleServiceState previous_state) {
    (void)previous_state;
    BleBatteryContext* battery = static_cast<BleBatteryContext*>(service->data_context);
    if (battery->power == NULL) {
        // Kept in the context for repeated inits and for the battery thread, which reads the power
        // state through it.
        battery->power = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    }
    // Done before returning, so the ServiceInit request that follows already carries the current
    // level and status.
    ble_battery_refresh(service, battery);
    // The peer may ask for the init again: the hub and the thread are set up once.
    if (battery->thread == NULL) {
        battery->thread = tovu_thread_alloc_ex("BatTest", BLE_BATTERY_THREAD_STACK,
                                               ble_battery_thread, service);
        tovu_thread_start(battery->thread);
        // Subscribed after the thread exists, because the callback raises a flag on
        // battery->thread and an event could arrive at once.
        tovu_pubsub_subscribe(power_get_pubsub(battery->power), ble_battery_power_callback,
                              service);
    }
    return true;
}

// ---- Serial-port services ----------------------------------------------------------------------

static bool ble_accept_init(BleServiceObject* service, BleServiceState previous_state) {
    (void)service;
    (void)previous_state;
    // Nothing to prepare: the service is declared with its initial values.
    return true;
}

// ---- Link and API calls ------------------------------------------------------------------------

// Whether a frame from the link may be used; the reason when not.
static const char* ble_frame_fault(const uint8_t* data, size_t size) {
    // The first test, since the accepted frame is later copied whole into the mailbox. It applies
    // to header and data together, and a frame of exactly this size is rejected too.
    if (size >= BLE_INTERCOM_FRAME_DATA_MAX) {
        return "too large";
    }
    if (size < sizeof(BleIntercomFrameHeader)) {
        return "shorter than its header";
    }
    BleIntercomFrameHeader header;
    memcpy(&header, data, sizeof header);
    // The match must be exact: a 10-byte frame has to state 2. Later code takes lengths from the
    // header alone and relies on this.
    if (header.data_size != size - sizeof header) {
        return "data_size does not match its length";
    }
    if (header.frame_type > BleIntercomFrameTypeNotification) {
        return "unknown frame type";
    }
    // Commands from ServiceInit on are addressed to a service and need the tests below; lower ones
    // skip them.
    if (header.command >= BleCommandServiceInit) {
        if (header.command > BleCommandServiceNotify) {
            return "unknown command";
        }
        if (header.data_size > BLE_SERVICE_FRAME_DATA_MAX) {
            return "too much data for a service";
        }
        // ble_handle_mailbox uses this index on the services array without testing it again.
        if (header.service_index >= BLE_SERVICE_COUNT) {
            return "no such service";
        }
    }
    return NULL;
}

// In the link's receive thread.
static void ble_intercom_callback(const uint8_t* data, size_t size, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    // Checked before the mailbox is claimed, so a bad frame does not displace or delay a good one.
    const char* fault = ble_frame_fault(data, size);
    if (fault != NULL) {
        TOVU_LOG_W(TAG, "Frame of %u bytes rejected: %s", unsigned(size), fault);
        return;
    }
    // Taken here and released by ble_custom_event_callback in the loop thread once the frame is
    // handled, so the mailbox holds one frame at a time. A frame that finds it occupied for the
    // whole wait is lost.
    if (tovu_semaphore_acquire(ble->mailbox_lock, BLE_LOCK_TIMEOUT_MS) != TovuStatusOk) {
        TOVU_LOG_W(TAG, "Packet lost!");
        return;
    }
    memcpy(&ble->mailbox, data, size);
    tovu_event_loop_set_custom_event(ble->event_loop, BLE_EVENT_FRAME);
}

// Completes the pending call that awaits an answer to `command` (answers to nothing are ignored).
static void ble_call_complete(Ble* ble, BleCommand command, bool result, bool any_time) {
    tovu_check(tovu_semaphore_acquire(ble->access_semaphore, TovuWaitForever) == TovuStatusOk);
    // The command must match too: a late answer to Enable does not complete a GetStatus call. The
    // send failure path passes any_time as true.
    if (ble->call_pending && (ble->call_sent || any_time) &&
        ble->current_message.header.command == command) {
        ble->current_message.result = result;
        // Cleared together with storing the result; ble_call reads this flag to tell an answer
        // from a time-out.
        ble->call_pending = false;
        // Unlocked while the semaphore is held. ble_call needs that semaphore before it frees the
        // lock, so the lock still exists here even if the caller's wait has just run out.
        api_lock_unlock(ble->current_message.lock);
    }
    tovu_semaphore_release(ble->access_semaphore);
}

// The service's answer to GetStatus: on the first report of Reset from a fresh co-processor the
// four services are queued for their declaration, in table order.
static void ble_status_answered(Ble* ble, BleServiceState reported) {
    tovu_check(tovu_semaphore_acquire(ble->access_semaphore, TovuWaitForever) == TovuStatusOk);
    bool awaited = ble->call_pending && ble->call_sent &&
                   ble->current_message.header.command == BleCommandGetStatus;
    // Released before the services are queued: queueing can wait on other locks, and
    // ble_call_complete takes this semaphore itself, so keeping it would block this thread for
    // good.
    tovu_semaphore_release(ble->access_semaphore);
    if (!awaited) {
        return;
    }
    TOVU_LOG_D(TAG, "Co-processor state %u", unsigned(reported));
    // Both sides must be at Reset. The state moves on below, so a second ble_start does not queue
    // the declarations again.
    if (ble->state == BleServiceStateReset && reported == BleServiceStateReset) {
        for (unsigned i = 0; i < BLE_SERVICE_COUNT; ++i) {
            ble_service_enqueue_init(&ble->services[i]);
        }
        ble->state = BleServiceStateInitialization;
    }
    // Completed after queueing, so ble_start goes on with the declarations already attempted. The
    // pending call is tested afresh there, as it may have timed out meanwhile.
    ble_call_complete(ble, BleCommandGetStatus, true, false);
}

static void ble_handle_mailbox(Ble* ble) {
    // Read in place: the mailbox lock stays held until this returns, so the receive thread cannot
    // overwrite it.
    const BleIntercomFrameGeneric* frame = &ble->mailbox;
    const BleIntercomFrameHeader* h = &frame->header;
    switch (h->command) {
        case BleCommandEnable:
        case BleCommandDisable:
            if (h->frame_type == BleIntercomFrameTypeResponse) {
                ble_call_complete(ble, h->command, true, false);
            } else {
                // An Enable or Disable that is not a response goes back from the mailbox with its
                // data unchanged and its type set to request.
                BleIntercomFrameHeader out = *h;
                out.frame_type = BleIntercomFrameTypeRequest;
                memcpy(&ble->mailbox.header, &out, sizeof out);
                if (!ble_send(ble->intercom, &ble->mailbox, ble_frame_length(&ble->mailbox))) {
                    TOVU_LOG_W(TAG, "Request not sent");
                }
            }
            break;
        case BleCommandGetStatus:
            if (h->frame_type == BleIntercomFrameTypeRequest) {
                // The peer's question is met with a bare 8-byte GetStatus request, not with the
                // local state. The answer to it counts only if an API call is waiting for one.
                BleIntercomFrameHeader out = {BleIntercomFrameTypeRequest, BleCommandGetStatus, 0,
                                              0, 0};
                if (!ble_send(ble->intercom, &out, sizeof out)) {
                    TOVU_LOG_W(TAG, "Request not sent");
                }
            } else if (h->frame_type == BleIntercomFrameTypeResponse) {
                // The mailbox keeps bytes of earlier frames, so without this test a stale byte
                // could be read as the state.
                if (h->data_size < sizeof(BleServiceState)) {
                    TOVU_LOG_W(TAG, "Status answer without a state ignored");
                    break;
                }
                ble_status_answered(ble, BleServiceState(frame->data[0]));
            }
            break;
        default:
            ble_service_take_frame(ble, &ble->services[h->service_index], frame);
            break;
    }
}

// The current API call: its request leaves; a request the link does not take fails the call.
static void ble_handle_call(Ble* ble) {
    tovu_check(tovu_semaphore_acquire(ble->access_semaphore, TovuWaitForever) == TovuStatusOk);
    // The event may be handled after the caller has timed out. Nothing is pending then, and no
    // request leaves.
    bool unsent = ble->call_pending && !ble->call_sent;
    BleIntercomFrameHeader header = ble->current_message.header;
    // The header was copied so that the send, which can wait for the link, runs without the
    // semaphore.
    tovu_semaphore_release(ble->access_semaphore);
    if (!unsent) {
        return;
    }
    header.frame_type = BleIntercomFrameTypeRequest;
    header.data_size = 0;
    // Marked sent first: an answer may come before intercom_tx returns.
    tovu_check(tovu_semaphore_acquire(ble->access_semaphore, TovuWaitForever) == TovuStatusOk);
    ble->call_sent = true;
    tovu_semaphore_release(ble->access_semaphore);
    if (!ble_send(ble->intercom, &header, sizeof header)) {
        TOVU_LOG_W(TAG, "Request not sent");
        // Wakes the caller at once with false instead of leaving it to wait for the answer
        // time-out.
        ble_call_complete(ble, header.command, false, true);
    }
}

static void ble_custom_event_callback(uint32_t events, void* context) {
    Ble* ble = static_cast<Ble*>(context);
    // The mailbox first: an answer that came before the call's request left is not its answer.
    if (events & BLE_EVENT_FRAME) {
        ble_handle_mailbox(ble);
        // Released after handling, because the handlers work directly on the mailbox.
        tovu_semaphore_release(ble->mailbox_lock);
    }
    if (events & BLE_EVENT_API) {
        ble_handle_call(ble);
    }
}

static bool ble_call(Ble* ble, BleCommand command) {
    // There is one current message, so calls from several threads run one after another, each
    // waiting for the one before it to finish. Not for the loop thread: it would sleep here while
    // the request waits for it to be sent.
    tovu_check(tovu_mutex_acquire(ble->call_lock, TovuWaitForever) == TovuStatusOk);
    TovuApiLock lock = api_lock_alloc_locked();
    tovu_check(tovu_semaphore_acquire(ble->access_semaphore, TovuWaitForever) == TovuStatusOk);
    ble->current_message.result = false;
    ble->current_message.lock = lock;
    ble->current_message.header = {BleIntercomFrameTypeRequest, command, 0, 0, 0};
    // The message is filled and marked pending before the event below, so the loop finds it
    // complete.
    ble->call_pending = true;
    ble->call_sent = false;
    tovu_semaphore_release(ble->access_semaphore);

    tovu_event_loop_set_custom_event(ble->event_loop, BLE_EVENT_API);
    // The outcome of the wait is not used: an answer can arrive just as the time runs out, and
    // call_pending settles which it was.
    tovu_event_flag_wait(lock, TOVU_API_LOCK_EVENT, TovuFlagWaitAny, BLE_API_ANSWER_TIMEOUT_MS);

    // Whatever came by now counts; from here on an answer finds no call and is ignored.
    tovu_check(tovu_semaphore_acquire(ble->access_semaphore, TovuWaitForever) == TovuStatusOk);
    // A failed send also counts as answered, with a false result, so it returns false without the
    // time-out warning below.
    bool answered = !ble->call_pending;
    bool result = answered && ble->current_message.result;
    ble->call_pending = false;
    ble->current_message.lock = NULL;
    tovu_semaphore_release(ble->access_semaphore);
    // Freed after call_pending was cleared under the semaphore; from then on ble_call_complete
    // does not touch this lock.
    api_lock_free(lock);
    tovu_mutex_release(ble->call_lock);
    if (!answered) {
        TOVU_LOG_W(TAG, "No answer to command %u within %u ms", unsigned(command),
                   unsigned(BLE_API_ANSWER_TIMEOUT_MS));
    }
    return result;
}

bool ble_start(Ble* ble) {
    tovu_check(ble != NULL);
    TOVU_LOG_I(TAG, "Starting");
    // Comes first because a Reset answer queues the service declarations. Without an answer,
    // Enable is not attempted.
    if (!ble_call(ble, BleCommandGetStatus)) {
        return false;
    }
    // Spent in the caller's thread, so the loop can go on sending declarations meanwhile. With
    // both calls, ble_start can block for two answer time-outs and this pause, plus any wait for
    // another caller.
    tovu_delay_ms(BLE_START_ENABLE_DELAY_MS);
    return ble_call(ble, BleCommandEnable);
}

bool ble_stop(Ble* ble) {
    tovu_check(ble != NULL);
    TOVU_LOG_I(TAG, "Stopping");
    // The service's own state is left as it is, so a later ble_start queues no new declarations;
    // the peer can still ask for them by ServiceInit.
    return ble_call(ble, BleCommandDisable);
}

// ---- Construction ------------------------------------------------------------------------------

static void ble_service_object_init(Ble* ble, BleServiceObject* service,
                                    const BleServiceDescriptor* descriptor) {
    service->state = BleServiceStateReset;
    service->descriptor = descriptor;
    tovu_check(descriptor->char_count <= BLE_CHARACTERISTIC_MAX);
    for (unsigned i = 0; i < descriptor->char_count; ++i) {
        // The array position and the index on the link are used interchangeably elsewhere, so a
        // table out of order halts at start-up.
        tovu_check(descriptor->characteristics[i].intercom_index == i);
        ble_characteristic_init(&service->characteristics[i], &descriptor->characteristics[i]);
    }
    service->message_queue = ble->message_queue;
    service->service_lock = tovu_mutex_alloc(TovuMutexTypeNormal);
    service->intercom = ble->intercom;
    // Created with its one token available: the frame buffer starts out free.
    service->frame_lock = tovu_semaphore_alloc(1, 1);
    service->frame_size = BLE_SERVICE_FRAME_SIZE;
    if (descriptor->index == BleServiceIndexBattery) {
        // Zeroed, so the NULL power and thread pointers tell ble_battery_init that neither has
        // been set up yet.
        service->data_context = calloc(1, sizeof(BleBatteryContext));
        tovu_check(service->data_context != NULL);
    }
}

int32_t ble_srv(void* context) {
    (void)context;
    // Zeroed, so no call is pending and no service has a valid output frame at the start. The
    // object lives as long as the service thread and is not freed.
    Ble* ble = static_cast<Ble*>(calloc(1, sizeof(Ble)));
    tovu_check(ble != NULL);
    ble->state = BleServiceStateReset;
    ble->event_loop = tovu_event_loop_alloc();
    ble->mailbox_lock = tovu_semaphore_alloc(1, 1);
    ble->access_semaphore = tovu_semaphore_alloc(1, 1);
    ble->call_lock = tovu_mutex_alloc(TovuMutexTypeNormal);
    ble->message_queue = tovu_message_queue_alloc(BLE_MESSAGE_QUEUE_SIZE, sizeof(BleServiceCommand));
    // The queue and the custom events are served by the same loop thread, so their handlers do not
    // run at the same time.
    tovu_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue,
                                            TovuEventLoopEventIn, ble_message_queue_callback, ble);
    tovu_event_loop_set_custom_event_callback(ble->event_loop, ble_custom_event_callback, ble);
    ble->intercom = static_cast<Intercom*>(tovu_record_open(RECORD_INTERCOM));
    // Needs the message queue and the link from above, since each service keeps its own copy of
    // both pointers.
    for (unsigned i = 0; i < BLE_SERVICE_COUNT; ++i) {
        ble_service_object_init(ble, &ble->services[i], &service_config[i]);
    }
    // Registered once the services, the mailbox lock and the loop exist, because a frame can
    // arrive as soon as the callback is set.
    intercom_set_rx_callback(ble->intercom, IntercomChannelBle, ble_intercom_callback, ble);
    // Published last, so a client that opens the record gets a fully built object.
    tovu_record_create(RECORD_BLE, ble);

    tovu_event_loop_run(ble->event_loop);
    tovu_crash("BleSrv loop returned");
}
