/**
 * @file tovu_hal_memory.h
 * The heap's memory region, the (absent) memory pool and the heap-tracing mode.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} TovuHalMemoryRegion;

typedef enum {
    TovuHalMemoryHeapTrackModeNone = 0,
    TovuHalMemoryHeapTrackModeMain = 1,
    TovuHalMemoryHeapTrackModeTree = 2,
    TovuHalMemoryHeapTrackModeAll = 3,
} TovuHalMemoryHeapTrackMode;

/** The region of index 0 (the only one); any other index halts. */
const TovuHalMemoryRegion* tovu_hal_memory_get_region(uint32_t index);
/** Pool memory that is never freed: none on this board (null). */
void* tovu_hal_memory_alloc(size_t size);
size_t tovu_hal_memory_get_free(void);
size_t tovu_hal_memory_max_pool_block(void);
TovuHalMemoryHeapTrackMode tovu_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
