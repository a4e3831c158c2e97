/*
 * Puts a FreeRTOS stream buffer, its storage and an event-loop link into one heap block. Send and
 * receive choose the interrupt or the blocking kernel call by context, then notify the link: In
 * after a send that reaches the trigger level, Out after a receive that took bytes. The contract
 * at the end gives an event loop the link to subscribe on and a level to poll.
 */
#include "tovu/core/stream_buffer.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <FreeRTOS.h>
#include <stream_buffer.h>

#include <stdlib.h>

struct TovuStreamBuffer {
    StaticStreamBuffer_t container;
    TovuEventLoopLink link;
    size_t trigger_level; /* as given to the kernel, which has no getter for it */
    // Storage follows the struct in the same allocation, so a single free releases both.
    uint8_t buffer[];
};

// The kernel's handle for a statically created stream buffer is the address of its control block,
// so none is stored; alloc checks this.
static StreamBufferHandle_t handle(TovuStreamBuffer* b) {
    return (StreamBufferHandle_t)&b->container;
}

TovuStreamBuffer* tovu_stream_buffer_alloc(size_t size, size_t trigger_level) {
    tovu_check(size != 0U);
    // Object, storage and the spare byte must fit 32 bits without wrapping (as on the device).
    tovu_check(size <= 0xFFFFFFFFU - sizeof(TovuStreamBuffer) - 1U);
    // The kernel keeps one byte of the buffer spare: a buffer of size + 1 bytes holds exactly
    // size bytes.
    TovuStreamBuffer* b = (TovuStreamBuffer*)malloc(sizeof(TovuStreamBuffer) + size + 1U);
    StreamBufferHandle_t h =
        xStreamBufferCreateStatic(size + 1U, trigger_level, b->buffer, &b->container);
    tovu_check(h == handle(b));
    // The kernel also raises a trigger level of 0 to 1; the copy must match, as send compares
    // against it.
    b->trigger_level = trigger_level == 0U ? 1U : trigger_level;
    return b;
}

void tovu_stream_buffer_free(TovuStreamBuffer* b) {
    tovu_check(b);
    // A loop still subscribed in either direction would keep pointing into the freed block.
    tovu_check(b->link.item_in == NULL && b->link.item_out == NULL);
    vStreamBufferDelete(handle(b));
    free(b);
}

size_t tovu_stream_buffer_send(TovuStreamBuffer* b, const void* data, size_t length,
                               uint32_t timeout) {
    tovu_check(b);
    size_t sent;
    if (tovu_kernel_is_irq_or_masked()) {
        // The timeout is ignored here, because an interrupt cannot block: what fits now is sent.
        BaseType_t yield = pdFALSE;
        sent = xStreamBufferSendFromISR(handle(b), data, length, &yield);
        // With trigger level 4 and an empty buffer, a send of 3 bytes notifies nobody; one more
        // byte does.
        if (sent != 0U && xStreamBufferBytesAvailable(handle(b)) >= b->trigger_level) {
            tovu_event_loop_link_notify(&b->link, TovuEventLoopEventIn);
        }
        portYIELD_FROM_ISR(yield);
        return sent;
    }
    sent = xStreamBufferSend(handle(b), data, length, timeout);
    if (sent != 0U && xStreamBufferBytesAvailable(handle(b)) >= b->trigger_level) {
        tovu_event_loop_link_notify(&b->link, TovuEventLoopEventIn);
    }
    return sent;
}

size_t tovu_stream_buffer_receive(TovuStreamBuffer* b, void* data, size_t length,
                                  uint32_t timeout) {
    tovu_check(b);
    size_t received;
    if (tovu_kernel_is_irq_or_masked()) {
        BaseType_t yield = pdFALSE;
        received = xStreamBufferReceiveFromISR(handle(b), data, length, &yield);
        if (received != 0U) {
            tovu_event_loop_link_notify(&b->link, TovuEventLoopEventOut);
        }
        portYIELD_FROM_ISR(yield);
        return received;
    }
    received = xStreamBufferReceive(handle(b), data, length, timeout);
    if (received != 0U) {
        tovu_event_loop_link_notify(&b->link, TovuEventLoopEventOut);
    }
    return received;
}

size_t tovu_stream_buffer_bytes_available(TovuStreamBuffer* b) {
    tovu_check(b);
    return xStreamBufferBytesAvailable(handle(b));
}

size_t tovu_stream_buffer_spaces_available(TovuStreamBuffer* b) {
    tovu_check(b);
    return xStreamBufferSpacesAvailable(handle(b));
}

static TovuEventLoopLink* stream_buffer_get_link(void* object) {
    tovu_assert(object);
    return &((TovuStreamBuffer*)object)->link;
}

static bool stream_buffer_get_level(void* object, TovuEventLoopEvent event) {
    tovu_assert(object);
    TovuStreamBuffer* b = (TovuStreamBuffer*)object;
    if (event == TovuEventLoopEventIn) {
        return tovu_stream_buffer_bytes_available(b) > 0U;
    }
    if (event == TovuEventLoopEventOut) {
        return tovu_stream_buffer_spaces_available(b) > 0U;
    }
    // Only the two plain directions have a level; other values halt here, so no return follows.
    tovu_crash(NULL);
}

const TovuEventLoopContract tovu_stream_buffer_event_loop_contract = {
    .get_link = stream_buffer_get_link,
    .get_level = stream_buffer_get_level,
};
