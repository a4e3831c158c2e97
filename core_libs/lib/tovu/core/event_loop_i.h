/**
 * @file event_loop_i.h
 * Internals that the event loop shares with the objects it watches: a subscription item and the
 * loop's waiting list, which links reach from any thread or interrupt (inside the critical
 * section).
 */
#pragma once

#include "tovu/core/event_loop_link.h"

typedef struct TovuEventLoop TovuEventLoop;

/** Bits of a loop's notification word (notification slot 2 of its thread). */
typedef enum {
    TovuEventLoopFlagEvent = (1U << 0),
    TovuEventLoopFlagStop = (1U << 1),
    TovuEventLoopFlagTimer = (1U << 2),
    TovuEventLoopFlagPending = (1U << 3),
    TovuEventLoopFlagCustom = (1U << 4),
    TovuEventLoopFlagAll = 0x1FU,
} TovuEventLoopFlag;

/** The notification slot of a thread that belongs to its event loop. */
#define TOVU_EVENT_LOOP_NOTIFICATION_INDEX 2

/** A node of the waiting list; an item is waiting while its node has a neighbour. */
typedef struct TovuEventLoopWaitingNode {
    struct TovuEventLoopWaitingNode* prev;
    struct TovuEventLoopWaitingNode* next;
} TovuEventLoopWaitingNode;

typedef void* TovuEventLoopObject;
typedef void (*TovuEventLoopEventCallback)(TovuEventLoopObject object, void* context);

struct TovuEventLoopItem {
    TovuEventLoop* owner; /**< null once the item is to be freed after its running callback */
    TovuEventLoopEvent event;
    void* object;
    const TovuEventLoopContract* contract;
    TovuEventLoopEventCallback callback;
    void* callback_context;
    TovuEventLoopWaitingNode waiting;
};

/** What links need of a loop: its owner thread and its waiting list (a ring with a sentinel). */
typedef struct {
    TovuThreadId thread_id;
    TovuEventLoopWaitingNode waiting_list;
} TovuEventLoopShared;

/** The loop's shared part: a loop begins with it. */
static inline TovuEventLoopShared* tovu_event_loop_shared(TovuEventLoop* loop) {
    return (TovuEventLoopShared*)loop;
}

/** Raises loop flags in the owner thread's notification slot (from a thread or an interrupt). */
void tovu_event_loop_raise(TovuThreadId thread_id, uint32_t flags);

/** Puts an item at the end of its loop's waiting list (unless it waits already) and raises the
 * loop's Event flag. */
void tovu_event_loop_item_notify(TovuEventLoopItem* item);

static inline bool tovu_event_loop_waiting_node_is_linked(const TovuEventLoopWaitingNode* node) {
    return node->next != NULL;
}
