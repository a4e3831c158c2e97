/**
 * @file message_queue.h
 * Message queues: fixed-size messages copied in and out by value, first in first out.
 */
#pragma once

#include "tovu/core/base.h"
#include "tovu/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovuMessageQueue TovuMessageQueue;

TovuMessageQueue* tovu_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void tovu_message_queue_free(TovuMessageQueue* instance);
TovuStatus tovu_message_queue_put(TovuMessageQueue* instance, const void* msg_ptr,
                                  uint32_t timeout);
TovuStatus tovu_message_queue_get(TovuMessageQueue* instance, void* msg_ptr, uint32_t timeout);
uint32_t tovu_message_queue_get_count(TovuMessageQueue* instance);
uint32_t tovu_message_queue_get_space(TovuMessageQueue* instance);

extern const TovuEventLoopContract tovu_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
