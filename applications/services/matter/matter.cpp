/*
 * Holds the state of two virtual switches and carries changes between callers in this firmware and
 * the co-processor link. Incoming frames pass from the link's receive thread through frame_queue
 * to the event loop, which stores and publishes them. API calls pass through request_queue as
 * pointers, and each caller sleeps on its request's lock until the loop has handled it. A set or a
 * reset is only marked as pending; matter_flush sends what is marked. The states and flags are
 * used by the loop's callbacks alone, so they need no mutex.
 */
#include "matter.h"

#include "intercom.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/log.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

#define TAG "Matter"

#define MATTER_FRAME_QUEUE_SIZE 4
// The one slot holds a pointer; a further caller blocks in its put until the loop has taken it.
#define MATTER_REQUEST_QUEUE_SIZE 1
// How long one send may wait for the link's transmit slot, and how soon what the link did not
// take is tried again.
#define MATTER_SEND_TIMEOUT_MS 20
#define MATTER_RETRY_MS 100

// Frames are copied to and from the link as raw bytes, so padding or a wider enumeration would
// change the format on the wire.
static_assert(sizeof(MatterIntercomFrame) == 3, "a Matter frame is 3 bytes on the link");
static_assert(sizeof(MatterEvent) == 3, "a Matter event is 3 bytes");

struct MatterSrv {
    TovuEventLoop* event_loop;
    TovuMessageQueue* frame_queue;
    TovuMessageQueue* request_queue;
    TovuPubSub* pubsub;
    MatterVirtualDeviceState device_state[MATTER_VIRTUAL_DEVICE_COUNT];
    Intercom* intercom;
    // What the link has not taken yet: a factory reset, and each switch's newest state.
    bool reset_pending;
    // A flag per switch instead of a queue: several sets before a send collapse into one frame.
    bool state_pending[MATTER_VIRTUAL_DEVICE_COUNT];
    TovuEventLoopTimer* retry_timer;
    // True from a refused send until the timer fires; meanwhile new requests are only marked.
    bool retry_armed;
};

// ---- Link --------------------------------------------------------------------------------------

// In the link's receive thread: a frame of exactly 3 bytes is queued without waiting; others,
// and frames that find the queue full, are dropped.
static void matter_intercom_callback(const uint8_t* data, size_t size, void* context) {
    MatterSrv* matter = static_cast<MatterSrv*>(context);
    // Checked before the copy, which would otherwise read past a short frame's end.
    if (size != sizeof(MatterIntercomFrame)) {
        return;
    }
    MatterIntercomFrame frame;
    memcpy(&frame, data, sizeof frame);
    (void)tovu_message_queue_put(matter->frame_queue, &frame, 0);
}

static bool matter_send_frame(MatterSrv* matter, MatterIntercomFrameType type,
                              MatterVirtualDeviceState state) {
    MatterIntercomFrame frame = {type, state};
    size_t sent = intercom_tx(matter->intercom, IntercomChannelMatter,
                              reinterpret_cast<const uint8_t*>(&frame), sizeof frame,
                              MATTER_SEND_TIMEOUT_MS);
    tovu_check(sent == 0 || sent == sizeof frame); // a frame is never cut
    return sent == sizeof frame;
}

static void matter_retry_later(MatterSrv* matter) {
    TOVU_LOG_T(TAG, "Link busy, kept for later");
    tovu_event_loop_timer_start(matter->retry_timer, MATTER_RETRY_MS);
    matter->retry_armed = true;
}

// Sends what waits: the reset first, then each switch's newest state. What the link does not
// take waits for the retry.
static void matter_flush(MatterSrv* matter) {
    if (matter->reset_pending) {
        // The state carries nothing for a reset; zeros make the frame 02 00 00.
        MatterVirtualDeviceState none = {MatterVirtualDeviceSwitch1, 0};
        if (!matter_send_frame(matter, MatterIntercomFrameTypeReset, none)) {
            matter_retry_later(matter);
            return;
        }
        // Cleared only once the link has taken the frame, so a refusal leaves the reset marked for
        // the next flush.
        matter->reset_pending = false;
    }
    for (unsigned i = 0; i < MATTER_VIRTUAL_DEVICE_COUNT; ++i) {
        if (!matter->state_pending[i]) {
            continue;
        }
        if (!matter_send_frame(matter, MatterIntercomFrameTypeRequest, matter->device_state[i])) {
            matter_retry_later(matter);
            // Stops at the first refusal instead of spending another send timeout on the next
            // switch. Flags already cleared stay so: if switch 1 went out and switch 2 did not,
            // the retry sends only switch 2.
            return;
        }
        matter->state_pending[i] = false;
    }
}

static void matter_retry_callback(void* context) {
    MatterSrv* matter = static_cast<MatterSrv*>(context);
    // Must come before the flush, which may arm the timer again; clearing it afterwards would wipe
    // out that new mark.
    matter->retry_armed = false;
    matter_flush(matter);
}

// ---- Service thread ----------------------------------------------------------------------------

static void matter_frame_callback(TovuEventLoopObject object, void* context) {
    MatterSrv* matter = static_cast<MatterSrv*>(context);
    tovu_check(object == matter->frame_queue);
    MatterIntercomFrame frame;
    if (tovu_message_queue_get(matter->frame_queue, &frame, 0) != TovuStatusOk) {
        return;
    }
    // The device byte comes from the link and indexes device_state below, so 2 or more must be
    // turned away here.
    if (frame.type != MatterIntercomFrameTypeUpdate ||
        frame.state.device >= MATTER_VIRTUAL_DEVICE_COUNT) {
        TOVU_LOG_D(TAG, "Frame ignored: type %u device %u", unsigned(frame.type),
                   unsigned(frame.state.device));
        return;
    }
    // Any non-zero value is on: the state is a plain 0 or 1 from here on.
    frame.state.bool_val = frame.state.bool_val != 0 ? 1 : 0;
    // Does not set state_pending, so an update by itself is not echoed to the co-processor.
    matter->device_state[frame.state.device] = frame.state;
    MatterEvent event = {};
    event.type = MatterEventTypeStateUpdate;
    event.update.new_state = frame.state;
    // Subscribers run inside this call, on the loop's thread. They should use the state in the
    // event: matter_get_state would wait here for the very loop that is running them.
    tovu_pubsub_publish(matter->pubsub, &event);
}

static void matter_request_callback(TovuEventLoopObject object, void* context) {
    MatterSrv* matter = static_cast<MatterSrv*>(context);
    tovu_check(object == matter->request_queue);
    MatterApiRequest* request = NULL;
    tovu_check(tovu_message_queue_get(matter->request_queue, &request, 0) == TovuStatusOk);
    tovu_check(request != NULL);
    switch (request->type) {
        case MatterApiRequestTypeGetState:
            // The index was range-checked in the caller's thread by matter_get_state, as
            // matter_set_state does for its own.
            request->state = matter->device_state[request->device];
            break;
        case MatterApiRequestTypeSetState:
            matter->device_state[request->state.device] = request->state;
            matter->state_pending[request->state.device] = true;
            break;
        case MatterApiRequestTypeReset:
            matter->reset_pending = true;
            break;
        default:
            tovu_crash(NULL);
    }
    // The caller is released first (the request lives on its stack); then what waits is sent
    // when the link takes it, or kept (each switch's newest state) for the retry.
    bool changed = request->type != MatterApiRequestTypeGetState;
    api_lock_unlock(request->lock);
    // With a retry armed, the flags set above are enough: the timer's flush will send them, and a
    // busy link does not hold up the loop again for each request.
    if (changed && !matter->retry_armed) {
        matter_flush(matter);
    }
}

static void matter_request(MatterSrv* matter, MatterApiRequest* request) {
    // The lock has to exist before the pointer is queued, since the loop may unlock it at once.
    request->lock = api_lock_alloc_locked();
    tovu_check(tovu_message_queue_put(matter->request_queue, &request, TovuWaitForever) ==
               TovuStatusOk);
    api_lock_wait_unlock_and_free(request->lock);
}

MatterVirtualDeviceState matter_get_state(MatterSrv* matter, MatterVirtualDevice device) {
    tovu_check(matter != NULL);
    tovu_check(device < MATTER_VIRTUAL_DEVICE_COUNT);
    MatterApiRequest request = {};
    request.type = MatterApiRequestTypeGetState;
    request.device = device;
    matter_request(matter, &request);
    // Filled in by the loop before it released the lock, so it is complete here.
    return request.state;
}

void matter_set_state(MatterSrv* matter, MatterVirtualDeviceState state) {
    tovu_check(matter != NULL);
    tovu_check(state.device < MATTER_VIRTUAL_DEVICE_COUNT);
    MatterApiRequest request = {};
    request.type = MatterApiRequestTypeSetState;
    request.device = state.device;
    request.state = state;
    matter_request(matter, &request);
}

void matter_factory_reset(MatterSrv* matter) {
    tovu_check(matter != NULL);
    MatterApiRequest request = {};
    request.type = MatterApiRequestTypeReset;
    matter_request(matter, &request);
}

TovuPubSub* matter_get_pubsub(MatterSrv* matter) {
    tovu_check(matter != NULL);
    return matter->pubsub;
}

int32_t matter_srv(void* context) {
    (void)context;
    // Zeroed memory means both switches start off, with nothing pending and no retry armed.
    MatterSrv* matter = static_cast<MatterSrv*>(calloc(1, sizeof(MatterSrv)));
    matter->event_loop = tovu_event_loop_alloc();
    matter->frame_queue =
        tovu_message_queue_alloc(MATTER_FRAME_QUEUE_SIZE, sizeof(MatterIntercomFrame));
    matter->request_queue =
        tovu_message_queue_alloc(MATTER_REQUEST_QUEUE_SIZE, sizeof(MatterApiRequest*));
    tovu_event_loop_subscribe_message_queue(matter->event_loop, matter->frame_queue,
                                            TovuEventLoopEventIn, matter_frame_callback, matter);
    tovu_event_loop_subscribe_message_queue(matter->event_loop, matter->request_queue,
                                            TovuEventLoopEventIn, matter_request_callback, matter);
    matter->retry_timer = tovu_event_loop_timer_alloc(matter->event_loop, matter_retry_callback,
                                                      TovuEventLoopTimerTypeOnce, matter);
    matter->pubsub = tovu_pubsub_alloc();
    matter->intercom = static_cast<Intercom*>(tovu_record_open(RECORD_INTERCOM));
    // Registered after frame_queue exists, since the link's thread may deliver a frame from here
    // on.
    intercom_set_rx_callback(matter->intercom, IntercomChannelMatter, matter_intercom_callback,
                             matter);
    // Published last, so whoever opens the record finds the queues and the hub in place. A request
    // made before the loop runs waits in its queue.
    tovu_record_create(RECORD_MATTER, matter);

    tovu_event_loop_run(matter->event_loop);
    tovu_crash("MatterSrv loop returned");
}
