/**
 * @file pipe.h
 * A two-sided pipe: two one-way byte streams between two threads. Each end is a PipeSide; the
 * ends are called Alice and Bob. The pipe breaks when either side is freed: the other side's
 * blocking calls then end once no more bytes can move, and its broken callback (when set) runs
 * in its event loop.
 *
 * Each side is used by one thread and freed exactly once by it; the two frees may come from
 * different threads in either order.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tovu/core/event_loop.h"
#include "tovu/core/mutex.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct PipeSide PipeSide;

typedef void (*PipeSideCallback)(PipeSide* side, void* context);

/** What both sides share. Alice's side watches instance_count, Bob's bobs_instance_count (two
 * semaphores of one count, taken by the first free); state_transition serialises the frees. */
typedef struct {
    TovuSemaphore* instance_count;
    TovuSemaphore* bobs_instance_count;
    TovuMutex* state_transition;
} PipeShared;

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    TovuStreamBuffer* sending;   /**< what this side writes: the other side's receiving buffer */
    TovuStreamBuffer* receiving; /**< what this side reads */
    TovuEventLoop* event_loop;   /**< the loop the side is attached to, or null */
    void* callback_context;
    PipeSideCallback on_data_arrived;
    PipeSideCallback on_space_freed;
    PipeSideCallback on_pipe_broken;
    uint32_t state_check_period; /**< wait slice of the blocking calls, in ticks */
};

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

/** A pipe whose sides receive `capacity` bytes each, readers woken at `trigger_level`. */
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);

/** A pipe whose sides receive different amounts: Alice's capacity is what Alice receives. */
PipeSideBundle pipe_alloc_ex(size_t alices_capacity, size_t alices_trigger_level,
                             size_t bobs_capacity, size_t bobs_trigger_level);

/** Frees the side (detached first); the first free breaks the pipe, the second frees it. */
void pipe_free(PipeSide* side);

PipeState pipe_state(PipeSide* side);

/** Sends the bytes, blocking until all have moved; on a broken pipe returns as soon as no more
 * can move. Returns the number sent. */
size_t pipe_send(PipeSide* side, const void* data, size_t length);

/** Receives up to length bytes, blocking until all have arrived; on a broken pipe returns the
 * bytes still buffered once no more arrive. Returns the number received. */
size_t pipe_receive(PipeSide* side, void* data, size_t length);

/** As pipe_send and pipe_receive, but waiting at most `timeout` ticks in all: 0 moves what fits
 * (or is there) now and never blocks; TovuWaitForever is the plain call. For callers that other
 * threads wait on and that must not freeze when the other side stops reading. */
size_t pipe_send_timeout(PipeSide* side, const void* data, size_t length, uint32_t timeout);
size_t pipe_receive_timeout(PipeSide* side, void* data, size_t length, uint32_t timeout);

/** Bytes waiting in the receiving buffer; free space in the sending buffer. */
size_t pipe_bytes_available(PipeSide* side);
size_t pipe_spaces_available(PipeSide* side);

/** The calling thread's standard output goes to this side and its input comes from it. */
void pipe_install_as_stdio(PipeSide* side);

/** The side's callbacks run in this loop (the side must not be attached already). */
void pipe_attach_to_event_loop(PipeSide* side, TovuEventLoop* loop);
/** Ends every subscription of the side; a side that is not attached is left as it is. */
void pipe_detach_from_event_loop(PipeSide* side);

void pipe_set_callback_context(PipeSide* side, void* context);

/** Callbacks of an attached side; the extra event flags (Edge, Once) may not hold the In or
 * Out bits. A null callback ends the subscription. */
void pipe_set_data_arrived_callback(PipeSide* side, PipeSideCallback callback, uint32_t flags);
void pipe_set_broken_callback(PipeSide* side, PipeSideCallback callback, uint32_t flags);
/** Runs when the other side takes bytes out of this side's sending buffer (room freed). */
void pipe_set_space_freed_callback(PipeSide* side, PipeSideCallback callback, uint32_t flags);

/** Copies bytes from source to destination (or drops them when it is null) up to the first
 * occurrence of the terminator, which is read but not copied. False when a receive or a send
 * fails (the pipe broke). */
bool pipe_copy_until(PipeSide* source, PipeSide* destination, const char* terminator);

#ifdef __cplusplus
}
#endif
