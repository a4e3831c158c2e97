/*
 * Hands serial ports to one client at a time and lends the configured log port to the logger while
 * nobody holds it. A public call packs its arguments into a message, queues it and sleeps until
 * the service thread has run the matching handler, so pointers to the caller's locals stay valid
 * throughout. Since the handlers run on that thread alone, in_use and the log fields need no lock
 * of their own. tovu_hal_serial_control_init has to come first: before it the other calls halt,
 * except the logging setter, which returns without effect for valid arguments.
 */
#include "tovu_hal_serial_control.h"

#include "tovu/core/base.h"
#include "tovu/core/check.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kThreadStack = 512;
constexpr uint32_t kLogBaudRateMin = 9600;
constexpr uint32_t kLogBaudRateMax = 4000000;

// NULL until init has filled in the whole state, so it doubles as the "initialised" flag that the
// public functions test.
TovuHalSerialControl* tovu_hal_serial_control = NULL;

// The result tells the thread whether to go on: true keeps its loop running.
typedef bool (*TovuHalSerialControlHandler)(void* input, void* output);

void tovu_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    if (size == 0) {
        return;
    }
    // Blocks the writer until its last byte is in the transmit FIFO.
    tovu_hal_serial_tx(static_cast<TovuHalSerialHandle*>(context), data, size, TovuWaitForever);
}

// Moves the log to another port, or only detaches it for NULL. The handler is removed before its
// port is de-initialised and added after the new port is set up, so no log line reaches a port
// that is not running. Passing the handle already attached restarts it, which is how a new baud
// rate takes effect.
void tovu_hal_serial_control_log_set_handle(TovuHalSerialHandle* handle) {
    TovuHalSerialControl* control = tovu_hal_serial_control;
    if (control->log_serial != NULL) {
        tovu_log_remove_handler(control->log_handler);
        tovu_hal_serial_deinit(control->log_serial);
        control->log_serial = NULL;
    }
    if (handle == NULL) {
        return;
    }
    control->log_serial = handle;
    tovu_hal_serial_init(handle, control->log_config_serial_baud_rate);
    tovu_hal_serial_set_config(handle, TovuHalSerialConfigDataBits8, TovuHalSerialConfigParityNone,
                               TovuHalSerialConfigStopBits_1);
    control->log_handler.callback = tovu_hal_serial_control_log_callback;
    control->log_handler.context = handle;
    tovu_log_add_handler(control->log_handler);
}

// The one handler that returns false, which lets the thread end once the queue is empty.
bool tovu_hal_serial_control_handler_stop(void* input, void* output) {
    (void)input;
    (void)output;
    return false;
}

bool tovu_hal_serial_control_handler_acquire(void* input, void* output) {
    TovuHalSerialControl* control = tovu_hal_serial_control;
    TovuHalSerialId id = *static_cast<TovuHalSerialId*>(input);
    TovuHalSerialHandle** result = static_cast<TovuHalSerialHandle**>(output);
    TovuHalSerialHandle* handle = &control->handles[id];
    // A held port is a normal answer, not an error: the client gets NULL and the thread goes on.
    if (handle->in_use) {
        *result = NULL;
        return true;
    }
    // The log has to leave the port before the client gets it, or both would write to it. The
    // client then receives a de-initialised port and sets it up itself.
    if (id == control->log_config_serial_id) {
        tovu_hal_serial_control_log_set_handle(NULL);
    }
    handle->in_use = true;
    *result = handle;
    return true;
}

bool tovu_hal_serial_control_handler_release(void* input, void* output) {
    (void)output;
    TovuHalSerialControl* control = tovu_hal_serial_control;
    TovuHalSerialHandle* handle = static_cast<TovuHalSerialHandle*>(input);
    // Releasing a port twice halts here, before the second call could shut down a port the log has
    // taken over.
    tovu_check(handle->in_use);
    tovu_hal_serial_deinit(handle);
    handle->in_use = false;
    if (handle->id == control->log_config_serial_id) {
        tovu_hal_serial_control_log_set_handle(handle);
    }
    return true;
}

bool tovu_hal_serial_control_handler_is_dolv(void* input, void* output) {
    TovuHalSerialId id = *static_cast<TovuHalSerialId*>(input);
    *static_cast<bool*>(output) = tovu_hal_serial_control->handles[id].in_use;
    return true;
}

bool tovu_hal_serial_control_handler_logging(void* input, void* output) {
    (void)output;
    TovuHalSerialControl* control = tovu_hal_serial_control;
    const TovuHalSerialControlMessageInputLogging* logging =
        static_cast<const TovuHalSerialControlMessageInputLogging*>(input);
    // The choice is stored even if the port is held now. With port 2 held, the log goes nowhere at
    // first; when port 2 is released, the release handler finds its id here and attaches the log
    // at this rate.
    control->log_config_serial_id = logging->id;
    control->log_config_serial_baud_rate = logging->baud_rate;
    TovuHalSerialHandle* handle = NULL;
    // The range test comes first because TovuHalSerialIdMax, meaning no log port, would index past
    // the array.
    if (logging->id < TovuHalSerialIdMax && !control->handles[logging->id].in_use) {
        handle = &control->handles[logging->id];
    }
    tovu_hal_serial_control_log_set_handle(handle);
    return true;
}

// Indexed by message type, so the order must follow the enum, from Stop at 0 to Logging at 4.
const TovuHalSerialControlHandler tovu_hal_serial_control_handlers[] = {
    tovu_hal_serial_control_handler_stop,    tovu_hal_serial_control_handler_acquire,
    tovu_hal_serial_control_handler_release, tovu_hal_serial_control_handler_is_dolv,
    tovu_hal_serial_control_handler_logging,
};

int32_t tovu_hal_serial_control_thread(void* context) {
    (void)context;
    TovuHalSerialControl* control = tovu_hal_serial_control;
    bool go_on = true;
    while (go_on || tovu_message_queue_get_count(control->queue) > 0) {
        TovuHalSerialControlMessage message;
        tovu_check(tovu_message_queue_get(control->queue, &message, TovuWaitForever) ==
                   TovuStatusOk);
        tovu_check(message.type <= TovuHalSerialControlMessageTypeLogging);
        go_on = tovu_hal_serial_control_handlers[message.type](message.input, message.output);
        // Unlocking comes last: the sender may then return, and the locals behind input and output
        // are gone.
        if (message.api_lock != NULL) {
            api_lock_unlock(message.api_lock);
        }
    }
    return 0;
}

// Sends a message and waits until the thread has handled it.
void tovu_hal_serial_control_send(TovuHalSerialControlMessageType type, void* input, void* output) {
    TovuHalSerialControlMessage message;
    message.type = type;
    // Allocated locked, so the wait below also works when the thread finishes before it begins.
    // Calling this from the control thread would wait for itself forever.
    message.api_lock = api_lock_alloc_locked();
    message.input = input;
    message.output = output;
    tovu_check(tovu_message_queue_put(tovu_hal_serial_control->queue, &message, TovuWaitForever) ==
               TovuStatusOk);
    api_lock_wait_unlock_and_free(message.api_lock);
}

} // namespace

void tovu_hal_serial_control_init(void) {
    tovu_check(tovu_hal_serial_control == NULL);
    TovuHalSerialControl* control =
        static_cast<TovuHalSerialControl*>(malloc(sizeof(TovuHalSerialControl)));
    tovu_check(control != NULL);
    memset(control, 0, sizeof(*control));
    for (uint32_t i = 0; i < TovuHalSerialIdMax; ++i) {
        control->handles[i].id = TovuHalSerialId(i);
        control->handles[i].in_use = false;
    }
    control->queue = tovu_message_queue_alloc(kQueueLength, sizeof(TovuHalSerialControlMessage));
    control->thread = tovu_thread_alloc_service("SerialControlDriver", kThreadStack,
                                                tovu_hal_serial_control_thread, NULL);
    tovu_thread_set_priority(control->thread, TovuThreadPriorityHighest);
    // Zeroed memory would name port 0 as the log port, so "none" has to be set explicitly.
    control->log_config_serial_id = TovuHalSerialIdMax;
    // Published before the thread starts, because the thread reads this pointer on entry.
    tovu_hal_serial_control = control;
    tovu_thread_start(control->thread);
}

TovuHalSerialHandle* tovu_hal_serial_control_acquire(TovuHalSerialId serial_id) {
    tovu_check(tovu_hal_serial_control != NULL);
    tovu_check(serial_id < TovuHalSerialIdMax);
    TovuHalSerialHandle* handle = NULL;
    tovu_hal_serial_control_send(TovuHalSerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

void tovu_hal_serial_control_release(TovuHalSerialHandle* handle) {
    tovu_check(tovu_hal_serial_control != NULL);
    tovu_check(handle != NULL);
    tovu_hal_serial_control_send(TovuHalSerialControlMessageTypeRelease, handle, NULL);
}

bool tovu_hal_serial_control_is_dolv(TovuHalSerialId serial_id) {
    tovu_check(tovu_hal_serial_control != NULL);
    tovu_check(serial_id < TovuHalSerialIdMax);
    bool in_use = false;
    tovu_hal_serial_control_send(TovuHalSerialControlMessageTypeIsDolv, &serial_id, &in_use);
    return in_use;
}

void tovu_hal_serial_control_set_logging_config(TovuHalSerialId serial_id, uint32_t baud_rate) {
    tovu_check(serial_id <= TovuHalSerialIdMax);
    tovu_check(baud_rate >= kLogBaudRateMin && baud_rate <= kLogBaudRateMax);
    if (tovu_hal_serial_control == NULL) {
        return;
    }
    tovu_check(tovu_hal_serial_is_baud_rate_supported(NULL, baud_rate));
    TovuHalSerialControlMessageInputLogging input;
    input.id = serial_id;
    input.baud_rate = baud_rate;
    tovu_hal_serial_control_send(TovuHalSerialControlMessageTypeLogging, &input, NULL);
}
