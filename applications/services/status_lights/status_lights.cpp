#include "status_lights.h"

#include "intercom.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/log.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/record.h"

#include <stdlib.h>

#define TAG "StatusLights"

#define STATUS_LIGHTS_QUEUE_SIZE 8
// How long one send may wait for the link's transmit slot, and how soon a command the link did
// not take is tried again.
#define STATUS_LIGHTS_SEND_TIMEOUT_MS 20
#define STATUS_LIGHTS_RETRY_MS 100
// How long a sender waits for room in the queue (the service's longest step is one send).
#define STATUS_LIGHTS_PUT_TIMEOUT_MS 50

static_assert(sizeof(StatusLightsCommand) == 4, "a command is 4 bytes on the link");

struct StatusLights {
    TovuEventLoop* event_loop;
    TovuMessageQueue* command_queue;
    Intercom* intercom;
    TovuEventLoopTimer* retry_timer;
    StatusLightsCommand pending; // taken from the queue, not yet taken by the link
    bool has_pending;
};

void status_lights_send_command(StatusLights* status_lights, StatusLightsCommand command) {
    tovu_check(status_lights != NULL);
    // Waits only for the service (which never waits long on the link): when the queue stays
    // full, the oldest command gives way to the newest.
    if (tovu_message_queue_put(status_lights->command_queue, &command,
                               STATUS_LIGHTS_PUT_TIMEOUT_MS) == TovuStatusOk) {
        return;
    }
    while (tovu_message_queue_put(status_lights->command_queue, &command, 0) != TovuStatusOk) {
        StatusLightsCommand oldest;
        (void)tovu_message_queue_get(status_lights->command_queue, &oldest, 0);
    }
}

// Sends what waits, in order, while the link takes it; what it does not take waits for the
// retry, by which time only the newest command still counts.
static void status_lights_flush(StatusLights* status_lights) {
    while (true) {
        StatusLightsCommand next;
        if (status_lights->has_pending) {
            // The link refused the pending command: a newer one replaces it.
            while (tovu_message_queue_get(status_lights->command_queue, &next, 0) == TovuStatusOk) {
                status_lights->pending = next;
            }
        } else if (tovu_message_queue_get(status_lights->command_queue, &next, 0) == TovuStatusOk) {
            status_lights->pending = next;
            status_lights->has_pending = true;
        } else {
            return;
        }
        size_t sent = intercom_tx(status_lights->intercom, IntercomChannelStatusLights,
                                  reinterpret_cast<const uint8_t*>(&status_lights->pending),
                                  sizeof(StatusLightsCommand), STATUS_LIGHTS_SEND_TIMEOUT_MS);
        if (sent != sizeof(StatusLightsCommand)) {
            tovu_check(sent == 0); // a frame is never cut
            TOVU_LOG_T(TAG, "Link busy, command kept");
            tovu_event_loop_timer_start(status_lights->retry_timer, STATUS_LIGHTS_RETRY_MS);
            return;
        }
        status_lights->has_pending = false;
    }
}

static void status_lights_queue_callback(TovuEventLoopObject object, void* context) {
    StatusLights* status_lights = static_cast<StatusLights*>(context);
    tovu_check(object == status_lights->command_queue);
    if (!status_lights->has_pending) {
        status_lights_flush(status_lights);
        return;
    }
    // Waiting for the retry: the newest command replaces the one the link refused, and the
    // queue stays free for the senders.
    StatusLightsCommand next;
    while (tovu_message_queue_get(status_lights->command_queue, &next, 0) == TovuStatusOk) {
        status_lights->pending = next;
    }
}

static void status_lights_retry_callback(void* context) {
    status_lights_flush(static_cast<StatusLights*>(context));
}

int32_t status_lights_srv(void* context) {
    (void)context;
    StatusLights* status_lights = static_cast<StatusLights*>(calloc(1, sizeof(StatusLights)));
    status_lights->event_loop = tovu_event_loop_alloc();
    status_lights->command_queue =
        tovu_message_queue_alloc(STATUS_LIGHTS_QUEUE_SIZE, sizeof(StatusLightsCommand));
    status_lights->retry_timer =
        tovu_event_loop_timer_alloc(status_lights->event_loop, status_lights_retry_callback,
                                    TovuEventLoopTimerTypeOnce, status_lights);
    tovu_event_loop_subscribe_message_queue(status_lights->event_loop,
                                            status_lights->command_queue, TovuEventLoopEventIn,
                                            status_lights_queue_callback, status_lights);
    status_lights->intercom = static_cast<Intercom*>(tovu_record_open(RECORD_INTERCOM));
    tovu_record_create(RECORD_STATUS_LIGHTS, status_lights);

    tovu_event_loop_run(status_lights->event_loop);
    tovu_crash("StatusLightsSrv loop returned");
}
