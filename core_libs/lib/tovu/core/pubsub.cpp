#include "tovu/core/pubsub.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/mutex.h"
#include "tovu/core/thread.h"

#include <stdlib.h>

struct TovuPubSubSubscription {
    TovuPubSubCallback callback;
    void* callback_context;
    TovuPubSubSubscription* next;
};

struct TovuPubSub {
    TovuPubSubSubscription* items; /**< newest first */
    TovuMutex* mutex;              /**< normal, not recursive */
};

namespace {

// Takes the hub's lock. Taking it again from one of its own callbacks would wait for ever on
// the publishing thread itself, so that halts instead. Before any task exists there is no
// current task, and a free mutex has no owner either: that is not a re-entry.
void lock(TovuPubSub* pubsub) {
    tovu_check(!tovu_kernel_is_irq_or_masked());
    TovuThreadId self = tovu_thread_get_current_id();
    tovu_check(self == nullptr || tovu_mutex_get_owner(pubsub->mutex) != self);
    tovu_check(tovu_mutex_acquire(pubsub->mutex, TovuWaitForever) == TovuStatusOk);
}

void unlock(TovuPubSub* pubsub) {
    tovu_check(tovu_mutex_release(pubsub->mutex) == TovuStatusOk);
}

} // namespace

TovuPubSub* tovu_pubsub_alloc(void) {
    TovuPubSub* pubsub = (TovuPubSub*)malloc(sizeof(TovuPubSub));
    pubsub->items = nullptr;
    pubsub->mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    return pubsub;
}

TovuPubSubSubscription* tovu_pubsub_subscribe(TovuPubSub* pubsub, TovuPubSubCallback callback,
                                              void* callback_context) {
    tovu_check(pubsub);
    tovu_check(callback);
    TovuPubSubSubscription* subscription =
        (TovuPubSubSubscription*)malloc(sizeof(TovuPubSubSubscription));
    subscription->callback = callback;
    subscription->callback_context = callback_context;
    lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    unlock(pubsub);
    return subscription;
}

void tovu_pubsub_unsubscribe(TovuPubSub* pubsub, TovuPubSubSubscription* subscription) {
    tovu_assert(pubsub);
    tovu_assert(subscription);
    lock(pubsub);
    // Only addresses are compared: a stale handle is never read.
    TovuPubSubSubscription** link = &pubsub->items;
    while (*link != nullptr && *link != subscription) {
        link = &(*link)->next;
    }
    tovu_check(*link != nullptr);
    *link = subscription->next;
    unlock(pubsub);
    free(subscription);
}

void tovu_pubsub_publish(TovuPubSub* pubsub, void* message) {
    tovu_check(pubsub);
    lock(pubsub);
    for (TovuPubSubSubscription* s = pubsub->items; s != nullptr; s = s->next) {
        s->callback(message, s->callback_context);
    }
    unlock(pubsub);
}
