/**
 * @file event_loop_i.h
 * Internals of the event loop: the loop object, its subscription items and the intrusive
 * containers behind them, and what the loop shares with the objects it watches.
 *
 * Links reach a loop from any thread or interrupt, and only through its shared part (owner thread
 * and waiting list), inside the critical section. Everything else in the loop belongs to its
 * owner thread.
 */
#pragma once

#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_link.h"
#include "tovu/core/event_loop_timer.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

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

typedef enum {
    TovuEventLoopStateStopped = 0,
    TovuEventLoopStateRunning = 1,
} TovuEventLoopState;

typedef enum {
    TovuEventLoopProcessStatusComplete = 0,   /**< done with this notification */
    TovuEventLoopProcessStatusIncomplete = 1, /**< still ready: queue it again */
    TovuEventLoopProcessStatusFreeLater = 2,  /**< unsubscribed during its callback: free it */
} TovuEventLoopProcessStatus;

// ---- Intrusive doubly linked ring with a sentinel -------------------------------------------

/** A node of a ring; a node that is in no ring has null neighbours. */
typedef struct TovuEventLoopListNode {
    struct TovuEventLoopListNode* prev;
    struct TovuEventLoopListNode* next;
} TovuEventLoopListNode;

/** The waiting list's node: an item is waiting while its node has a neighbour. */
typedef TovuEventLoopListNode TovuEventLoopWaitingNode;

#define TOVU_EVENT_LOOP_CONTAINER_OF(pointer, type, member)                                       \
    ((type*)(void*)((char*)(pointer) - offsetof(type, member)))

static inline void tovu_event_loop_list_init(TovuEventLoopListNode* sentinel) {
    sentinel->prev = sentinel;
    sentinel->next = sentinel;
}

static inline bool tovu_event_loop_list_is_empty(const TovuEventLoopListNode* sentinel) {
    return sentinel->next == sentinel;
}

static inline bool tovu_event_loop_waiting_node_is_linked(const TovuEventLoopListNode* node) {
    return node->next != NULL;
}

/** Links `node` in right behind `position` (a sentinel or a node of the ring). */
static inline void tovu_event_loop_list_insert_after(TovuEventLoopListNode* position,
                                                     TovuEventLoopListNode* node) {
    node->prev = position;
    node->next = position->next;
    position->next->prev = node;
    position->next = node;
}

/** Appends `node` at the end of the ring of `sentinel`. */
static inline void tovu_event_loop_list_push_back(TovuEventLoopListNode* sentinel,
                                                  TovuEventLoopListNode* node) {
    tovu_event_loop_list_insert_after(sentinel->prev, node);
}

static inline void tovu_event_loop_list_remove(TovuEventLoopListNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = NULL;
    node->next = NULL;
}

// ---- Ordered map from object address to its subscription (intrusive AVL tree) ---------------

typedef struct TovuEventLoopTreeNode {
    struct TovuEventLoopTreeNode* left;
    struct TovuEventLoopTreeNode* right;
    const void* key;
    int32_t height; /**< of the subtree rooted here; 1 for a leaf */
} TovuEventLoopTreeNode;

/** The node with `key`, or null. */
TovuEventLoopTreeNode* tovu_event_loop_tree_find(TovuEventLoopTreeNode* root, const void* key);
/** Inserts `node` (its key set, not yet in the tree; an equal key in the tree halts). */
void tovu_event_loop_tree_insert(TovuEventLoopTreeNode** root, TovuEventLoopTreeNode* node);
/** Takes the node with `key` out of the tree and returns it, or returns null. */
TovuEventLoopTreeNode* tovu_event_loop_tree_remove(TovuEventLoopTreeNode** root, const void* key);

// ---- Subscriptions and the loop ---------------------------------------------------------------

struct TovuEventLoopItem {
    TovuEventLoop* owner; /**< null once the item is to be freed after its running callback */
    TovuEventLoopEvent event;
    void* object;
    const TovuEventLoopContract* contract;
    TovuEventLoopEventCallback callback;
    void* callback_context;
    TovuEventLoopWaitingNode waiting;
    TovuEventLoopTreeNode tree_node; /**< in the owner's map, keyed by the object */
};

/** What links need of a loop: its owner thread and its waiting list (a ring with a sentinel). */
typedef struct {
    TovuThreadId thread_id;
    TovuEventLoopWaitingNode waiting_list;
} TovuEventLoopShared;

typedef struct TovuEventLoopPendingQueueItem {
    TovuEventLoopPendingCallback callback;
    void* context;
    struct TovuEventLoopPendingQueueItem* next;
} TovuEventLoopPendingQueueItem;

typedef struct {
    TovuEventLoopPendingQueueItem* head; /**< the oldest entry */
    TovuEventLoopPendingQueueItem* tail;
} TovuEventLoopPendingQueue;

typedef struct {
    uint32_t interval;  /**< ticks */
    uint32_t prev_time; /**< tick at which the current tick period began */
    TovuEventLoopTickCallback callback; /**< null when no tick is set */
    void* callback_context;
} TovuEventLoopTick;

typedef struct {
    uint32_t events; /**< accumulated bits, changed inside the critical section */
    TovuEventLoopCustomCallback callback;
    void* context;
} TovuEventLoopCustom;

struct TovuEventLoop {
    TovuEventLoopShared shared; /**< first: links see a loop through it */
    TovuEventLoopState state;
    TovuEventLoopItem* current_item; /**< the subscription whose callback runs, else null */
    TovuEventLoopTreeNode* tree;     /**< object address -> item */
    TovuEventLoopListNode timer_list;  /**< active timers by remaining time */
    TovuEventLoopListNode timer_queue; /**< timers with a pending request, oldest first */
    TovuEventLoopPendingQueue pending_queue;
    TovuEventLoopTick tick;
    TovuEventLoopCustom custom;
};

/** The loop's shared part: a loop begins with it. */
static inline TovuEventLoopShared* tovu_event_loop_shared(TovuEventLoop* loop) {
    return (TovuEventLoopShared*)loop;
}

/** Raises loop flags in the owner thread's notification slot (from a thread or an interrupt). */
void tovu_event_loop_raise(TovuThreadId thread_id, uint32_t flags);

/** Puts an item at the end of its loop's waiting list (unless it waits already) and raises the
 * loop's Event flag. */
void tovu_event_loop_item_notify(TovuEventLoopItem* item);

/** Halts unless the caller is the loop's owner thread (and not an interrupt). */
void tovu_event_loop_check_owner(const TovuEventLoop* loop);

// ---- Timers and tick, as the loop drives them (event_loop_timer.cpp) --------------------------

/** Applies the queued timer requests, oldest first. */
void tovu_event_loop_timers_apply_requests(TovuEventLoop* loop);
/** Runs the first timer when it has expired; true when a timer ran. */
bool tovu_event_loop_timers_process_expired(TovuEventLoop* loop);
/** Ticks until the first timer expires, or TovuWaitForever without timers. */
uint32_t tovu_event_loop_timers_get_wait(TovuEventLoop* loop);
/** Calls the tick when its period has passed. */
void tovu_event_loop_tick_process(TovuEventLoop* loop);
/** Ticks until the next tick is due, or TovuWaitForever without a tick. */
uint32_t tovu_event_loop_tick_get_wait(TovuEventLoop* loop);

#ifdef __cplusplus
}
#endif
