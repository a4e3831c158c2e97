/*
 * Runs the framed serial link to the co-processor. A service thread synchronises the line with two
 * leader bytes, then runs an event loop that starts transmissions, takes back the transmit slot
 * and re-synchronises when the peer pulls the request line. Senders fill one shared frame while
 * they hold the slot, a semaphore, and the loop sends it by DMA. A second thread checks each
 * received frame and calls the callback of its channel. Interrupt callbacks only set flags or
 * events, so the work is done in these two threads. An error is published over and over and holds
 * its thread for good, unless error handling is disabled.
 */
#include "intercom.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/thread.h"

#include <tovu_hal_gpio.h>
#include <tovu_hal_resources.h>
#include <tovu_hal_serial.h>
#include <tovu_hal_serial_control.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TAG "IntercomSrv"

#define INTERCOM_BAUD_RATE 11250000U
#define INTERCOM_RX_THREAD_STACK 2048U
#define INTERCOM_SYNC_RETRY_MS 500
#define INTERCOM_SYNC_SEQUENCE_MS 1000U
#define INTERCOM_SYNC_SETTLE_MS 100U
// Measured from the start of a frame's DMA. The 10240 bits that 1024 bytes take with start and
// stop bits need about 0.9 ms at 11.25 Mbaud, so the rest is allowance for a peer that holds the
// line back by flow control.
#define INTERCOM_TX_WATCHDOG_MS 1000U
#define INTERCOM_ERROR_REPEAT_MS 5000U
#define INTERCOM_SYNC_PULSE_US 10U

// DMA and the frame check work on the raw bytes of the struct, so any padding would change what is
// on the wire.
static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "a frame is 1024 bytes on the wire");
static_assert(sizeof(IntercomEvent) == 2, "an event is 2 bytes");

// Thread flags of the receive thread.
#define INTERCOM_RX_FLAG_FRAME (1U << 0)
// Stop and start are requests that the receive thread acknowledges through sync_semaphore; the
// frame flag comes from the serial interrupt and has no acknowledgement.
#define INTERCOM_RX_FLAG_STOP (1U << 1)
#define INTERCOM_RX_FLAG_START (1U << 2)
#define INTERCOM_RX_FLAGS (INTERCOM_RX_FLAG_FRAME | INTERCOM_RX_FLAG_STOP | INTERCOM_RX_FLAG_START)

// Custom events of the service loop.
#define INTERCOM_EVENT_SYNC (1U << 0)
// Set by the serial interrupt, the start event by a sender, and the relink event by whoever
// enables error handling again.
#define INTERCOM_EVENT_TX_DONE (1U << 1)
#define INTERCOM_EVENT_TX_START (1U << 2)
#define INTERCOM_EVENT_RELINK (1U << 3)

// One step of the synchronisation: the byte to send and to get back, the pause in ms between two
// looks at the receiver, and whether the byte is sent again on every pass.
typedef struct {
    uint8_t leader;
    uint32_t interval;
    bool repeat_leader;
} IntercomSyncSequence;

// Run in this order, and both must succeed: 0x55 is repeated about every 5 ms until it is
// answered, then 0xAA is sent once and its answer is looked for every 1 ms.
static const IntercomSyncSequence intercom_sync_sequences[] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

typedef struct {
    IntercomRxCallback rx_callback;
    void* callback_context;
} IntercomChannelData;

// State shared by the service thread, the receive thread, the interrupt callbacks and the callers
// of the interface. It is allocated once and never freed.
struct Intercom {
    TovuThread* rx_thread;
    // Starts empty; the receive thread releases it once per stop or start request, which lets the
    // requesting service thread go on.
    TovuSemaphore* sync_semaphore;
    TovuEventLoop* event_loop;
    // The transmit slot: whoever takes it may write tx_frame. A sender takes it, but the service
    // thread gives it back, once the frame has left or a synchronisation has succeeded.
    TovuSemaphore* tx_semaphore;
    TovuEventLoopTimer* tx_timer;
    TovuHalSerialHandle* serial;
    TovuPubSub* pubsub;
    // Decides what a failed synchronisation means: while false it is simply retried, once true it
    // is an error. A relink sets it back to false.
    bool is_initial_sync_done;
    // Written by callers' threads and read by the service and receive threads.
    volatile bool error_handling_disabled;
    IntercomChannelData channels[IntercomChannelMax];
    // Belongs to the holder of the slot until the start event is set, then to the DMA until the
    // transmission completes.
    IntercomFrame tx_frame;
    // The DMA writes here while reception runs; between the frame flag and the next start it
    // belongs to the receive thread.
    IntercomFrame rx_frame;
    // A re-synchronisation asked for while the transmit slot was out: it runs when the frame in
    // flight has left, with the slot passed straight on to it.
    bool sync_deferred;
    // A re-synchronisation failed while error handling was disabled: the slot is kept and the
    // line is not armed until error handling is enabled again.
    volatile bool sync_lost;
};

// Indexed by IntercomError, so the order must follow that enum.
static const char* const intercom_error_text[IntercomErrorMax] = {
    "Externally requested sync failed",
    "Framing error",
    "TX inhibited for too long",
};

// ---- Frame check -------------------------------------------------------------------------------

uint16_t intercom_crc16(const uint8_t* data, size_t size) {
    // The check starts from 0, so an empty range gives 0.
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        uint8_t a = uint8_t(data[i] ^ (crc >> 8));
        // Handles a whole byte at once: the shifts multiply it by 7 without carries, which is a
        // CRC step for the polynomial 0x0007. The byte 0x01 alone gives 1 ^ 2 ^ 4 = 0x0007; a
        // following 0x00 shifts that to 0x0700.
        crc = uint16_t((crc << 8) ^ a ^ (a << 1) ^ (a << 2));
    }
    return crc;
}

static uint16_t intercom_frame_check(const IntercomFrame* frame) {
    // The header (channel and size) and the valid payload, which follow each other in the frame.
    return intercom_crc16(reinterpret_cast<const uint8_t*>(frame), 3U + frame->data_size);
}

// The size is tested first, because the check reads as many bytes as the header claims: a corrupt
// size would otherwise lead it beyond the frame.
static bool intercom_frame_is_valid(const IntercomFrame* frame) {
    uint16_t size = frame->data_size;
    return size < INTERCOM_FRAME_DATA_SIZE + 1U && intercom_frame_check(frame) == frame->check;
}

// ---- Errors ------------------------------------------------------------------------------------

static void intercom_dump_frame(const IntercomFrame* frame) {
    // The longest text is the header with channel 255 and size 65535: 35 characters and the
    // terminator.
    char text[48];
    uint16_t size = frame->data_size;
    snprintf(text, sizeof(text), "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", frame->channel, size);
    tovu_log_puts(text);
    // Only the bytes the frame claims, never more than it holds: the rest is stale.
    size_t shown = size < INTERCOM_FRAME_DATA_SIZE ? size : INTERCOM_FRAME_DATA_SIZE;
    for (size_t i = 0; i < shown; ++i) {
        if (i != 0 && i % 32 == 0) {
            tovu_log_puts("\r\n");
        }
        snprintf(text, sizeof(text), "%02X ", frame->data[i]);
        tovu_log_puts(text);
    }
    uint16_t check = frame->check;
    snprintf(text, sizeof(text), "\r\ncheck: 0x%04X", check);
    tovu_log_puts(text);
}

// Returns only while error handling is disabled. Otherwise the calling thread stays here, so code
// after a call must be right for the disabled case alone.
static void intercom_error_handler(Intercom* intercom, IntercomError error) {
    if (intercom->error_handling_disabled) {
        TOVU_LOG_E(TAG, "Intercom error in disabled state: %d", (int)error);
        return;
    }
    if (error == IntercomErrorFraming) {
        intercom_dump_frame(&intercom->rx_frame);
    }
    IntercomEvent event = {IntercomEventTypeError, error};
    // Repeated every 5000 ms, so a subscriber that comes late still hears of the error.
    for (;;) {
        tovu_pubsub_publish(intercom->pubsub, &event);
        TOVU_LOG_E(TAG, "%s", intercom_error_text[error]);
        tovu_delay_ms(INTERCOM_ERROR_REPEAT_MS);
    }
}

// ---- Interrupt callbacks -----------------------------------------------------------------------

static void intercom_serial_tx_callback(TovuHalSerialHandle* handle, TovuHalSerialTxEvent event,
                                        void* context) {
    (void)handle;
    Intercom* intercom = static_cast<Intercom*>(context);
    if (event & TovuHalSerialTxEventComplete) {
        tovu_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_TX_DONE);
    }
}

static void intercom_serial_rx_callback(TovuHalSerialHandle* handle, TovuHalSerialRxEvent event,
                                        void* context) {
    (void)handle;
    Intercom* intercom = static_cast<Intercom*>(context);
    if (event & TovuHalSerialRxEventData) {
        // One flag is enough, since reception of the next frame starts only after the thread has
        // handled this one.
        uint32_t result = tovu_thread_flags_set(intercom->rx_thread, INTERCOM_RX_FLAG_FRAME);
        tovu_check(!(result & TovuFlagError));
    }
}

static void intercom_gpio_irq_callback(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    // One request per arming: a successful synchronisation arms the line again.
    tovu_hal_gpio_remove_int_callback(&gpio_917_irq);
    tovu_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_SYNC);
}

// ---- Synchronisation ---------------------------------------------------------------------------

static void intercom_sync_request(void) {
    // Pulls the line low for 10 us to ask the peer for a synchronisation. The output level is set
    // high before each change of mode, so the line falls only between the BRR write and the second
    // BSRR write.
    const GpioPin* line = &gpio_917_irq;
    line->port->BSRR = line->pin; // released while the pin becomes an output
    tovu_hal_gpio_init(line, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
    line->port->BRR = line->pin;
    tovu_delay_us(INTERCOM_SYNC_PULSE_US);
    line->port->BSRR = line->pin;
    tovu_hal_gpio_init(line, GpioModeInput, GpioPullNo, GpioSpeedLow);
}

// Hands a stop or start to the receive thread and waits until it is done. It must not be called
// from the receive thread, which would then wait for itself.
static void intercom_rx_thread_request(Intercom* intercom, uint32_t flag) {
    uint32_t result = tovu_thread_flags_set(intercom->rx_thread, flag);
    tovu_check(!(result & TovuFlagError));
    tovu_check(tovu_semaphore_acquire(intercom->sync_semaphore, TovuWaitForever) == TovuStatusOk);
}

// Succeeds when the peer sends the leader back within 1000 ms; a failed or unfinished transmission
// ends it early with false. The unsigned subtraction keeps the time right when the tick counter
// wraps.
static bool intercom_run_sync_sequence(Intercom* intercom, const IntercomSyncSequence* sequence) {
    uint32_t start = tovu_get_tick();
    bool leader_sent = false;
    while (tovu_get_tick() - start < INTERCOM_SYNC_SEQUENCE_MS) {
        if (!leader_sent || sequence->repeat_leader) {
            if (tovu_hal_serial_tx(intercom->serial, &sequence->leader, 1,
                                   INTERCOM_SYNC_SEQUENCE_MS) != 1) {
                return false;
            }
            if (!tovu_hal_serial_tx_wait_complete(intercom->serial, INTERCOM_SYNC_SEQUENCE_MS)) {
                return false;
            }
            leader_sent = true;
        }
        // Reads at most one byte per pass and drops any other value, so late 0x55 answers are
        // skipped while 0xAA is awaited.
        if (tovu_hal_serial_rx_available(intercom->serial) &&
            tovu_hal_serial_rx(intercom->serial) == sequence->leader) {
            return true;
        }
        tovu_delay_ms(sequence->interval);
    }
    return false;
}

// Runs a synchronisation with the transmit slot already held (or, before the first success, with
// the slot still taken as it starts). Gives the slot back on success.
static bool intercom_sync_with_slot(Intercom* intercom) {
    // The DMA must be off before the sequences run, as they read the receiver byte by byte.
    intercom_rx_thread_request(intercom, INTERCOM_RX_FLAG_STOP);

    bool synced = true;
    for (size_t i = 0; i < sizeof(intercom_sync_sequences) / sizeof(intercom_sync_sequences[0]);
         ++i) {
        if (!intercom_run_sync_sequence(intercom, &intercom_sync_sequences[i])) {
            synced = false;
            break;
        }
    }

    if (synced) {
        tovu_hal_gpio_init(&gpio_917_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
        // The request pulse of a recovery leaves the line's falling edge pending: not a request.
        tovu_hal_gpio_disable_int_callback(&gpio_917_irq);
        tovu_hal_gpio_add_int_callback(&gpio_917_irq, intercom_gpio_irq_callback, intercom);
        // Leftover leader bytes would shift the first frame, so both directions are emptied before
        // the DMA starts again.
        tovu_hal_serial_clear(intercom->serial, TovuHalSerialDirectionTxRx);
        intercom->is_initial_sync_done = true;
        intercom->sync_lost = false;
        tovu_delay_ms(INTERCOM_SYNC_SETTLE_MS);
        // Comes after the settling time, so no sender can start a frame during it.
        tovu_check(tovu_semaphore_release(intercom->tx_semaphore) == TovuStatusOk);
    } else if (intercom->is_initial_sync_done) {
        // Set before the handler looks at error_handling_disabled. intercom_error_handling_enable
        // writes and reads the two flags in the opposite order, so a failure that coincides with
        // enabling is either raised or relinked, never missed.
        intercom->sync_lost = true;
        intercom_error_handler(intercom, IntercomErrorSync);
    }

    // Done after a failure too: every stop is paired with a start, and the next attempt begins
    // with a stop again.
    intercom_rx_thread_request(intercom, INTERCOM_RX_FLAG_START);
    return synced;
}

static bool intercom_try_sync(Intercom* intercom) {
    // Does not wait. At start-up the semaphore is still empty, so a failed acquire is the expected
    // result and shows that nobody has released the slot early.
    TovuStatus status = tovu_semaphore_acquire(intercom->tx_semaphore, 0);
    // Before the first success the slot starts taken; afterwards no frame may be in flight.
    if (intercom->is_initial_sync_done) {
        tovu_check(status == TovuStatusOk);
    } else {
        tovu_check(status != TovuStatusOk);
    }
    return intercom_sync_with_slot(intercom);
}

// Brings the link back after a re-synchronisation failed while error handling was disabled (the
// co-processor was being flashed): pulses the request line and synchronises until it works,
// as at start-up, with the slot still held by the failed synchronisation.
static void intercom_relink(Intercom* intercom) {
    // Failed attempts here are retried, not raised.
    intercom->is_initial_sync_done = false;
    // Blocks the event loop until the link is back; senders meanwhile wait for the slot or run
    // into their timeout.
    for (;;) {
        intercom_sync_request();
        if (intercom_sync_with_slot(intercom)) {
            return;
        }
        TOVU_LOG_E(TAG, "Initial sync failed, retrying in %ld ms", (long)INTERCOM_SYNC_RETRY_MS);
        tovu_delay_ms(INTERCOM_SYNC_RETRY_MS);
    }
}

// ---- Service loop ------------------------------------------------------------------------------

static void intercom_event_callback(uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    // Tested before the completion event: if both arrive in one call and the slot is out, the
    // request is deferred here and carried out by the next block at once.
    if (events & INTERCOM_EVENT_SYNC) {
        if (tovu_semaphore_acquire(intercom->tx_semaphore, 0) == TovuStatusOk) {
            intercom_sync_with_slot(intercom);
        } else {
            // A frame is in flight, or a sender has filled the frame and its start is queued
            // behind this event: synchronise once that frame has left.
            intercom->sync_deferred = true;
        }
    }
    if (events & INTERCOM_EVENT_TX_DONE) {
        tovu_event_loop_timer_stop(intercom->tx_timer);
        if (intercom->sync_deferred) {
            intercom->sync_deferred = false;
            intercom_sync_with_slot(intercom);
        } else {
            // From here a sender may overwrite tx_frame.
            tovu_check(tovu_semaphore_release(intercom->tx_semaphore) == TovuStatusOk);
        }
    }
    if (events & INTERCOM_EVENT_TX_START) {
        tovu_event_loop_timer_start(intercom->tx_timer, INTERCOM_TX_WATCHDOG_MS);
        tovu_hal_serial_dma_tx(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->tx_frame),
                               INTERCOM_FRAME_SIZE);
    }
    // Both conditions are tested again because they may have changed since the event was set:
    // error handling may be disabled once more, or an earlier event may already have restored the
    // link.
    if ((events & INTERCOM_EVENT_RELINK) && intercom->sync_lost &&
        !intercom->error_handling_disabled) {
        intercom_relink(intercom);
    }
}

static void intercom_tx_timer_callback(void* context) {
    // If the handler returns, the slot stays out until the completion event of the frame arrives.
    intercom_error_handler(static_cast<Intercom*>(context), IntercomErrorTransmit);
}

// ---- Reception ---------------------------------------------------------------------------------

static void intercom_rx_start(Intercom* intercom) {
    // Reception counts whole frames of 1024 bytes, which is why the sender transmits the full
    // frame even for a short payload.
    tovu_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                 INTERCOM_FRAME_SIZE);
}

static void intercom_rx_frame(Intercom* intercom) {
    const IntercomFrame* frame = &intercom->rx_frame;
    if (!intercom_frame_is_valid(frame)) {
        intercom_error_handler(intercom, IntercomErrorFraming);
        return;
    }
    uint8_t channel = frame->channel;
    // A valid frame for an unknown channel is dropped without an error, unlike a frame that fails
    // the check.
    if (channel >= IntercomChannelMax) {
        return;
    }
    IntercomChannelData data;
    // Copies callback and context as a pair, so that a change made by another thread cannot mix
    // old and new. The call itself is made outside the critical section, as it may take long.
    TOVU_CRITICAL_ENTER();
    data = intercom->channels[channel];
    TOVU_CRITICAL_EXIT();
    if (data.rx_callback != NULL) {
        data.rx_callback(frame->data, frame->data_size, data.callback_context);
    }
}

static int32_t intercom_rx_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    for (;;) {
        uint32_t flags =
            tovu_thread_flags_wait(INTERCOM_RX_FLAGS, TovuFlagWaitAny, TovuWaitForever);
        tovu_check(!(flags & TovuFlagError));
        if (flags & INTERCOM_RX_FLAG_FRAME) {
            intercom_rx_frame(intercom);
            // Only after the frame has been handled, since the DMA reuses the same buffer. The
            // data pointer given to a channel's callback is therefore valid only until the
            // callback returns.
            intercom_rx_start(intercom);
        }
        // Must come after the frame block: with both flags set, that block starts the DMA again
        // and this one stops it. The other way round the DMA would be running during the
        // synchronisation.
        if (flags & INTERCOM_RX_FLAG_STOP) {
            tovu_hal_serial_dma_rx_stop(intercom->serial);
            tovu_check(tovu_semaphore_release(intercom->sync_semaphore) == TovuStatusOk);
        }
        if (flags & INTERCOM_RX_FLAG_START) {
            intercom_rx_start(intercom);
            tovu_check(tovu_semaphore_release(intercom->sync_semaphore) == TovuStatusOk);
        }
    }
    return 0;
}

// ---- Service -----------------------------------------------------------------------------------

int32_t intercom_srv(void* context) {
    (void)context;
    // Zeroed memory is the wanted start state: no channel has a callback, no synchronisation has
    // been done and none is lost.
    Intercom* intercom = static_cast<Intercom*>(calloc(1, sizeof(Intercom)));
    tovu_check(intercom != NULL);
    intercom->rx_thread = tovu_thread_alloc_service("IntercomRxSrv", INTERCOM_RX_THREAD_STACK,
                                                    intercom_rx_thread, intercom);
    intercom->sync_semaphore = tovu_semaphore_alloc(1, 0);
    intercom->event_loop = tovu_event_loop_alloc();
    // Created empty, so senders wait until the first synchronisation releases it.
    intercom->tx_semaphore = tovu_semaphore_alloc(1, 0);
    intercom->tx_timer = tovu_event_loop_timer_alloc(
        intercom->event_loop, intercom_tx_timer_callback, TovuEventLoopTimerTypeOnce, intercom);

    intercom->serial = tovu_hal_serial_control_acquire(TovuHalSerialIdUsart1);
    tovu_check(intercom->serial != NULL);
    intercom->pubsub = tovu_pubsub_alloc();
    intercom_error_handling_enable(intercom);
    tovu_event_loop_set_custom_event_callback(intercom->event_loop, intercom_event_callback,
                                              intercom);

    tovu_hal_serial_init(intercom->serial, INTERCOM_BAUD_RATE);
    tovu_hal_serial_set_hw_flow_control(intercom->serial, TovuHalSerialHwFlowControlRtsCts);
    tovu_hal_serial_set_callback(intercom->serial, intercom_serial_tx_callback,
                                 intercom_serial_rx_callback, intercom);
    // Needed before the first synchronisation, which waits for this thread's acknowledgements.
    tovu_thread_start(intercom->rx_thread);
    // The record appears before the link is up: clients can register callbacks already, and their
    // transmissions wait for the slot.
    tovu_record_create(RECORD_INTERCOM, intercom);

    for (;;) {
        intercom_sync_request();
        if (intercom_try_sync(intercom)) {
            break;
        }
        TOVU_LOG_E(TAG, "Initial sync failed, retrying in %ld ms", (long)INTERCOM_SYNC_RETRY_MS);
        tovu_delay_ms(INTERCOM_SYNC_RETRY_MS);
    }

    tovu_event_loop_run(intercom->event_loop);
    tovu_crash("IntercomSrv loop returned");
    return 0;
}

// ---- Interface ---------------------------------------------------------------------------------

size_t intercom_tx(Intercom* instance, IntercomChannel channel, const uint8_t* data,
                   size_t data_size, uint32_t timeout) {
    // Splits the data into frames and returns how many bytes were handed over, which is less than
    // data_size if the time runs out. It does not wait for the last frame to leave. The slot is
    // taken anew for each frame, so frames of other callers may come between.
    tovu_check(instance != NULL);
    tovu_check(data != NULL);
    tovu_check(data_size != 0);
    // The timeout covers the whole call, not each frame.
    uint32_t start = tovu_get_tick();
    uint32_t wait = timeout;
    size_t sent = 0;
    for (;;) {
        TovuStatus status = tovu_semaphore_acquire(instance->tx_semaphore, wait);
        if (status == TovuStatusErrorTimeout || status == TovuStatusErrorResource) {
            return sent;
        }
        tovu_check(status == TovuStatusOk);

        size_t chunk = data_size - sent;
        if (chunk > INTERCOM_FRAME_DATA_SIZE) {
            chunk = INTERCOM_FRAME_DATA_SIZE;
        }
        IntercomFrame* frame = &instance->tx_frame;
        memcpy(frame->data, data + sent, chunk);
        // The unused bytes are cleared: they would otherwise carry the previous frame's payload
        // (which may be a passphrase) onto the wire.
        memset(frame->data + chunk, 0, INTERCOM_FRAME_DATA_SIZE - chunk);
        frame->data_size = uint16_t(chunk);
        frame->channel = uint8_t(channel);
        // Computed last, because it covers the channel, the size and the payload.
        frame->check = intercom_frame_check(frame);
        // The frame now belongs to the service loop and must not be touched until the slot is
        // acquired again.
        tovu_event_loop_set_custom_event(instance->event_loop, INTERCOM_EVENT_TX_START);
        sent += chunk;

        if (sent == data_size) {
            return sent;
        }
        if (timeout != TovuWaitForever) {
            // With a timeout of 100 ms and 30 ms gone, the next wait is 70 ms. With a timeout of 0
            // this always returns, so such a call sends one frame at most.
            uint32_t elapsed = tovu_get_tick() - start;
            if (elapsed >= timeout) {
                return sent;
            }
            wait = timeout - elapsed;
        }
    }
}

void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel,
                              IntercomRxCallback callback, void* context) {
    tovu_check(instance != NULL);
    // The cast turns a negative channel into a large number, so one comparison covers both ends of
    // the range.
    tovu_check((unsigned)channel < IntercomChannelMax);
    TOVU_CRITICAL_ENTER();
    // A NULL callback removes the channel's receiver, and its frames are then dropped.
    instance->channels[channel].rx_callback = callback;
    instance->channels[channel].callback_context = callback != NULL ? context : NULL;
    TOVU_CRITICAL_EXIT();
}

TovuPubSub* intercom_get_pubsub(Intercom* instance) {
    // The hub stays the property of the service; its messages are IntercomEvent structs that
    // report errors.
    tovu_check(instance != NULL);
    return instance->pubsub;
}

void intercom_error_handling_disable(Intercom* instance) {
    tovu_check(instance != NULL);
    instance->error_handling_disabled = true;
}

void intercom_error_handling_enable(Intercom* instance) {
    tovu_check(instance != NULL);
    // Cleared before sync_lost is read and before the relink event is set, because the service
    // loop ignores that event while error handling is disabled.
    instance->error_handling_disabled = false;
    if (instance->sync_lost) {
        tovu_event_loop_set_custom_event(instance->event_loop, INTERCOM_EVENT_RELINK);
    }
}
