/**
 * @file stream_buffer.h
 * Stream buffers: bytes from one writer to one reader, with a trigger level for the reader.
 */
#pragma once

#include "tovu/core/base.h"
#include "tovu/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovuStreamBuffer TovuStreamBuffer;

TovuStreamBuffer* tovu_stream_buffer_alloc(size_t size, size_t trigger_level);
void tovu_stream_buffer_free(TovuStreamBuffer* stream_buffer);
size_t tovu_stream_buffer_send(TovuStreamBuffer* stream_buffer, const void* data, size_t length,
                               uint32_t timeout);
size_t tovu_stream_buffer_receive(TovuStreamBuffer* stream_buffer, void* data, size_t length,
                                  uint32_t timeout);
size_t tovu_stream_buffer_bytes_available(TovuStreamBuffer* stream_buffer);
size_t tovu_stream_buffer_spaces_available(TovuStreamBuffer* stream_buffer);

extern const TovuEventLoopContract tovu_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
