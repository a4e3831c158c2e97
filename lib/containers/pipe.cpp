/*
 * Builds a two-way pipe from two stream buffers and lets each end use it with blocking calls, as a
 * thread's standard input and output, or through event-loop callbacks. The buffers are crossed, so
 * what one side sends is what the other receives. All sends and receives run through one sliced
 * wait loop, which is how a blocked thread notices that the other end has gone. Both sides share a
 * pair of semaphores and a mutex: the first free takes the semaphores, which marks the pipe broken
 * and raises the broken event, and the second releases the shared memory. A side must be attached
 * to a loop before its callbacks are set, and detached before it is freed.
 */
#include "pipe.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"

#include <stdlib.h>
#include <string.h>

// A break does not touch the stream buffers, so a thread waiting in one is not woken by it. This
// period bounds how long such a thread sleeps before it looks at the pipe's state again.
#define PIPE_STATE_CHECK_PERIOD_MS 100

namespace {

// The zeroed memory matters: a null event_loop means detached, and null callbacks are skipped by
// the event handlers.
PipeSide* pipe_side_alloc(PipeRole role, PipeShared* shared, TovuStreamBuffer* sending,
                          TovuStreamBuffer* receiving) {
    PipeSide* side = static_cast<PipeSide*>(calloc(1, sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = tovu_ms_to_ticks(PIPE_STATE_CHECK_PERIOD_MS);
    return side;
}

// Each side has its own semaphore to subscribe to, so both ends can wait for the break at once
// without sharing a loop object.
TovuSemaphore* pipe_side_semaphore(const PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->instance_count
                                       : side->shared->bobs_instance_count;
}

void pipe_check_attached(const PipeSide* side) {
    tovu_check(side != NULL);
    tovu_check(side->event_loop != NULL);
}

// The callback setters OR their own In or Out bit into the flags, so a direction bit from the
// caller would also subscribe to the opposite condition.
void pipe_check_flags(uint32_t flags) {
    tovu_check((flags & TovuEventLoopEventMask) == 0U);
}

// Ends the subscription of `object` in the side's loop, if there is one.
void pipe_unsubscribe(PipeSide* side, void* object) {
    if (tovu_event_loop_is_subscribed(side->event_loop, object)) {
        tovu_event_loop_unsubscribe(side->event_loop, object);
    }
}

// The three event handlers read the callback and its context from the side when the event runs, so
// pipe_set_callback_context also takes effect for subscriptions that already exist.
void pipe_data_arrived(TovuEventLoopObject object, void* context) {
    PipeSide* side = static_cast<PipeSide*>(context);
    tovu_assert(object == side->receiving);
    if (side->on_data_arrived != NULL) {
        side->on_data_arrived(side, side->callback_context);
    }
}

void pipe_space_freed(TovuEventLoopObject object, void* context) {
    PipeSide* side = static_cast<PipeSide*>(context);
    tovu_assert(object == side->sending);
    if (side->on_space_freed != NULL) {
        side->on_space_freed(side, side->callback_context);
    }
}

void pipe_broken(TovuEventLoopObject object, void* context) {
    PipeSide* side = static_cast<PipeSide*>(context);
    tovu_assert(object == pipe_side_semaphore(side));
    if (side->on_pipe_broken != NULL) {
        side->on_pipe_broken(side, side->callback_context);
    }
}

// One direction of a transfer: moves a piece through a stream buffer, waiting up to `wait`.
using Transfer = size_t (*)(PipeSide* side, uint8_t* bytes, size_t length, uint32_t wait);

size_t pipe_transfer_send(PipeSide* side, uint8_t* bytes, size_t length, uint32_t wait) {
    return tovu_stream_buffer_send(side->sending, bytes, length, wait);
}

size_t pipe_transfer_receive(PipeSide* side, uint8_t* bytes, size_t length, uint32_t wait) {
    return tovu_stream_buffer_receive(side->receiving, bytes, length, wait);
}

// Moves bytes in slices of the state-check period until all have moved, the pipe is broken and
// a slice moved nothing, or `timeout` ticks have gone by (TovuWaitForever: no limit).
size_t pipe_move(PipeSide* side, uint8_t* bytes, size_t length, uint32_t timeout,
                 Transfer transfer) {
    tovu_check(side != NULL);
    tovu_check(bytes != NULL || length == 0);
    const bool forever = timeout == TovuWaitForever;
    const uint32_t start = tovu_get_tick();
    size_t moved = 0;
    while (moved < length) {
        uint32_t wait = side->state_check_period;
        if (!forever) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 gives 32 ticks.
            uint32_t spent = tovu_get_tick() - start;
            // Clamped at zero, because a tick passing between the two clock reads could otherwise
            // turn the difference into a huge wait. With a period of 100 ticks and a timeout of
            // 250, an idle transfer waits 100, 100 and then 50.
            uint32_t left = spent < timeout ? timeout - spent : 0U;
            wait = left < wait ? left : wait;
        }
        size_t now = transfer(side, bytes + moved, length - moved, wait);
        moved += now;
        if (moved == length) {
            break;
        }
        // The state counts only after an empty slice, so bytes buffered before the break are still
        // delivered. Asking for 10 bytes when 3 are left takes the 3, waits one more slice, then
        // returns 3.
        if (now == 0 && pipe_state(side) == PipeStateBroken) {
            break;
        }
        // Tested after the transfer, so a timeout of 0 still makes one attempt that does not wait.
        if (!forever && tovu_get_tick() - start >= timeout) {
            break;
        }
    }
    return moved;
}

// Blocks without limit while the pipe is open and its buffer full, so output stalls until the
// other side reads. On a broken pipe, whatever does not fit is dropped, as the count is not
// reported.
void pipe_stdout_write(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

size_t pipe_stdin_read(char* buffer, size_t size, uint32_t timeout, void* context) {
    return pipe_receive_timeout(static_cast<PipeSide*>(context), buffer, size, timeout);
}

} // namespace

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    return pipe_alloc_ex(capacity, trigger_level, capacity, trigger_level);
}

PipeSideBundle pipe_alloc_ex(size_t alices_capacity, size_t alices_trigger_level,
                             size_t bobs_capacity, size_t bobs_trigger_level) {
    PipeShared* shared = static_cast<PipeShared*>(calloc(1, sizeof(PipeShared)));
    // Both semaphores start full. A count of 1 means open, and the semaphore has no room to signal
    // until the first free takes it.
    shared->instance_count = tovu_semaphore_alloc(1, 1);
    shared->bobs_instance_count = tovu_semaphore_alloc(1, 1);
    shared->state_transition = tovu_mutex_alloc(TovuMutexTypeNormal);

    // Each buffer is named after its reader, and takes that reader's capacity and trigger level.
    TovuStreamBuffer* to_alice = tovu_stream_buffer_alloc(alices_capacity, alices_trigger_level);
    TovuStreamBuffer* to_bob = tovu_stream_buffer_alloc(bobs_capacity, bobs_trigger_level);
    PipeSideBundle bundle;
    bundle.alices_side = pipe_side_alloc(PipeRoleAlice, shared, to_bob, to_alice);
    bundle.bobs_side = pipe_side_alloc(PipeRoleBob, shared, to_alice, to_bob);
    return bundle;
}

void pipe_free(PipeSide* side) {
    tovu_check(side != NULL);
    PipeShared* shared = side->shared;
    // Held across both acquires, so two threads freeing at the same moment cannot each take one
    // semaphore and both believe they came first.
    tovu_check(tovu_mutex_acquire(shared->state_transition, TovuWaitForever) == TovuStatusOk);
    // Detach first: the loop would otherwise watch objects that are about to go.
    tovu_check(side->event_loop == NULL);

    // Neither acquire waits: the first free gets both, the second gets neither. Any mixed result
    // halts below.
    bool alices = tovu_semaphore_acquire(shared->instance_count, 0) == TovuStatusOk;
    bool bobs = tovu_semaphore_acquire(shared->bobs_instance_count, 0) == TovuStatusOk;
    tovu_check(alices == bobs);

    if (alices) {
        // The first free: the pipe is broken, the other side keeps everything shared.
        tovu_check(tovu_mutex_release(shared->state_transition) == TovuStatusOk);
        // Once the mutex is released the other side may free the shared objects, so only this
        // side's own memory may be touched from here on.
        free(side);
        return;
    }
    // The second free: nobody else can reach the shared objects any more.
    tovu_stream_buffer_free(side->sending);
    tovu_stream_buffer_free(side->receiving);
    tovu_semaphore_free(shared->instance_count);
    tovu_semaphore_free(shared->bobs_instance_count);
    // The mutex is given back before it is destroyed, as it must not be freed while held.
    tovu_check(tovu_mutex_release(shared->state_transition) == TovuStatusOk);
    tovu_mutex_free(shared->state_transition);
    free(shared);
    free(side);
}

// Both sides can read instance_count because one free takes both semaphores. It is taken first, so
// by the time Bob's broken callback runs this already reports broken. No lock is held, so an open
// result may be out of date as soon as it returns.
PipeState pipe_state(PipeSide* side) {
    tovu_check(side != NULL);
    return tovu_semaphore_get_count(side->shared->instance_count) == 1U ? PipeStateOpen
                                                                         : PipeStateBroken;
}

size_t pipe_send(PipeSide* side, const void* data, size_t length) {
    return pipe_send_timeout(side, data, length, TovuWaitForever);
}

size_t pipe_receive(PipeSide* side, void* data, size_t length) {
    return pipe_receive_timeout(side, data, length, TovuWaitForever);
}

size_t pipe_send_timeout(PipeSide* side, const void* data, size_t length, uint32_t timeout) {
    // The stream buffer only reads the bytes it sends.
    return pipe_move(side, static_cast<uint8_t*>(const_cast<void*>(data)), length, timeout,
                     pipe_transfer_send);
}

size_t pipe_receive_timeout(PipeSide* side, void* data, size_t length, uint32_t timeout) {
    return pipe_move(side, static_cast<uint8_t*>(data), length, timeout, pipe_transfer_receive);
}

size_t pipe_bytes_available(PipeSide* side) {
    tovu_check(side != NULL);
    return tovu_stream_buffer_bytes_available(side->receiving);
}

size_t pipe_spaces_available(PipeSide* side) {
    tovu_check(side != NULL);
    return tovu_stream_buffer_spaces_available(side->sending);
}

// The thread keeps a plain pointer to the side and pipe_free does not remove it, so the side must
// outlive the thread's use of standard input and output.
void pipe_install_as_stdio(PipeSide* side) {
    tovu_check(side != NULL);
    tovu_thread_set_stdout_callback(pipe_stdout_write, side);
    tovu_thread_set_stdin_callback(pipe_stdin_read, side);
}

void pipe_attach_to_event_loop(PipeSide* side, TovuEventLoop* loop) {
    tovu_check(side != NULL);
    tovu_check(loop != NULL);
    tovu_check(side->event_loop == NULL);
    side->event_loop = loop;
}

// The callback pointers stay stored, but attaching again does not renew the subscriptions; the
// setters have to be called once more.
void pipe_detach_from_event_loop(PipeSide* side) {
    tovu_check(side != NULL);
    if (side->event_loop == NULL) {
        return;
    }
    pipe_unsubscribe(side, side->receiving);
    pipe_unsubscribe(side, side->sending);
    pipe_unsubscribe(side, pipe_side_semaphore(side));
    side->event_loop = NULL;
}

void pipe_set_callback_context(PipeSide* side, void* context) {
    tovu_check(side != NULL);
    side->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* side, PipeSideCallback callback, uint32_t flags) {
    pipe_check_attached(side);
    pipe_check_flags(flags);
    side->on_data_arrived = callback;
    // Any earlier subscription is ended first, so replacing a callback never subscribes the same
    // buffer twice.
    pipe_unsubscribe(side, side->receiving);
    if (callback != NULL) {
        tovu_event_loop_subscribe_stream_buffer(
            side->event_loop, side->receiving,
            static_cast<TovuEventLoopEvent>(TovuEventLoopEventIn | flags), pipe_data_arrived, side);
    }
}

void pipe_set_space_freed_callback(PipeSide* side, PipeSideCallback callback, uint32_t flags) {
    pipe_check_attached(side);
    pipe_check_flags(flags);
    side->on_space_freed = callback;
    pipe_unsubscribe(side, side->sending);
    if (callback != NULL) {
        tovu_event_loop_subscribe_stream_buffer(
            side->event_loop, side->sending,
            static_cast<TovuEventLoopEvent>(TovuEventLoopEventOut | flags), pipe_space_freed, side);
    }
}

void pipe_set_broken_callback(PipeSide* side, PipeSideCallback callback, uint32_t flags) {
    pipe_check_attached(side);
    pipe_check_flags(flags);
    side->on_pipe_broken = callback;
    // The semaphore is never given back after a break, so the condition this event reports stays
    // true from then on.
    TovuSemaphore* semaphore = pipe_side_semaphore(side);
    pipe_unsubscribe(side, semaphore);
    if (callback != NULL) {
        // The other side's free takes this side's semaphore, which then has room.
        tovu_event_loop_subscribe_semaphore(
            side->event_loop, semaphore,
            static_cast<TovuEventLoopEvent>(TovuEventLoopEventOut | flags), pipe_broken, side);
    }
}

bool pipe_copy_until(PipeSide* source, PipeSide* destination, const char* terminator) {
    tovu_check(source != NULL);
    tovu_check(terminator != NULL);
    const size_t length = strlen(terminator);
    tovu_check(length > 0);

    // The longest proper prefix of terminator[0..i] that is also its suffix (a prefix table),
    // so that a mismatch falls back to the longest match still possible instead of the start:
    // "aab" is found in "aaab".
    size_t* fallback = static_cast<size_t*>(calloc(length, sizeof(size_t)));
    // For "aabaabq" the table becomes 0 1 0 1 2 3 0: after "aabaab" matches and the next byte is
    // not q, the last three characters still count as a matched "aab".
    for (size_t i = 1, k = 0; i < length; ++i) {
        while (k > 0 && terminator[i] != terminator[k]) {
            k = fallback[k - 1];
        }
        if (terminator[i] == terminator[k]) {
            ++k;
        }
        fallback[i] = k;
    }

    bool result = false;
    size_t matched = 0; // terminator characters held back
    while (true) {
        char c = 0;
        // One byte at a time, so that nothing after the terminator is taken from the source and
        // lost to the next reader.
        if (pipe_receive(source, &c, 1) != 1) {
            break;
        }
        size_t next = matched;
        // The loop leaves as soon as matched reaches length, so next is always a valid index here.
        while (next > 0 && c != terminator[next]) {
            next = fallback[next - 1];
        }
        if (c == terminator[next]) {
            ++next;
        }
        // What was held back and no longer belongs to a match leaves first, in order; a byte
        // that starts no match at all leaves with it.
        size_t released = matched + 1 - next;
        if (destination != NULL && released > 0) {
            // Held-back bytes equal the start of the terminator, so they are sent from there and
            // need no buffer. With "aab" and input "aaab", the third a drops next from 2 to 1 and
            // then matches back to 2, so released is 1 and one a leaves. The current byte is sent
            // only when next is 0, when released is one more than matched.
            size_t from_held = released <= matched ? released : matched;
            bool sent = pipe_send(destination, terminator, from_held) == from_held;
            if (sent && from_held < released) {
                sent = pipe_send(destination, &c, 1) == 1;
            }
            if (!sent) {
                break;
            }
        }
        matched = next;
        if (matched == length) {
            result = true;
            break;
        }
    }
    free(fallback);
    return result;
}
