/**
 * @file memmgr.h
 * The runtime heap's figures, the never-freed pool, and per-thread allocation traces.
 */
#pragma once

#include "tovu/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);
size_t memmgr_heap_get_max_free_block(void);
/** Prints "A %p S %lu\r\n" per free block to the calling thread's standard output. */
void memmgr_heap_printf_free_blocks(void);

/** Memory that is never freed: the hardware layer's pool, or the heap when it has none. */
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

void memmgr_heap_enable_thread_trace(TovuThreadId thread_id);
void memmgr_heap_disable_thread_trace(TovuThreadId thread_id);
/** Requested bytes still held by a traced thread; 0xFFFFFFFF when it is not traced. */
size_t memmgr_heap_get_thread_memory(TovuThreadId thread_id);

#ifdef __cplusplus
}
#endif
