/**
 * @file pubsub.h
 * Publish/subscribe hubs: a synchronous fan-out. A publication calls every subscriber's callback
 * with the message pointer, newest subscriber first, in the publisher's thread and under the
 * hub's lock, before tovu_pubsub_publish returns.
 *
 * Any thread may publish, subscribe and unsubscribe (interrupts may not): a change made while
 * another thread publishes takes effect before or after that whole publication. The lock is not
 * recursive: a callback must not subscribe to, unsubscribe from or publish on the hub that calls
 * it (doing so halts), and must not wait for a thread that does. Subscribers that have real work
 * to do copy what they need and post it to their own thread. Hubs are never freed.
 */
#pragma once

#include "tovu/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovuPubSub TovuPubSub;
/** A subscription; its address is the handle that unsubscribes it. */
typedef struct TovuPubSubSubscription TovuPubSubSubscription;

/** Receives the publisher's message pointer as is (the hub never copies or frees it). */
typedef void (*TovuPubSubCallback)(const void* message, void* context);

TovuPubSub* tovu_pubsub_alloc(void);

TovuPubSubSubscription* tovu_pubsub_subscribe(TovuPubSub* pubsub, TovuPubSubCallback callback,
                                              void* callback_context);

/** Ends a subscription; a handle that is not subscribed (e.g. unsubscribed before) halts. */
void tovu_pubsub_unsubscribe(TovuPubSub* pubsub, TovuPubSubSubscription* subscription);

void tovu_pubsub_publish(TovuPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
