#include "tovu_hal_memory.h"

#include "tovu/core/check.h"

// The heap region lies between the linker's __heap_start__ (the first 8-byte boundary after the
// static data) and __heap_end__, 4096 bytes below the top of RAM, where the main stack lives.
// With this firmware's static data that is 2,275,504 bytes; the array stands for that span.
#define TOVU_HAL_MEMORY_HEAP_SIZE 2275504U

alignas(8) static uint8_t heap_area[TOVU_HAL_MEMORY_HEAP_SIZE];

static const TovuHalMemoryRegion memory_regions[] = {
    {.start = heap_area, .size_bytes = sizeof(heap_area)},
};

const TovuHalMemoryRegion* tovu_hal_memory_get_region(uint32_t index) {
    tovu_check(index == 0U);
    return &memory_regions[0];
}

void* tovu_hal_memory_alloc(size_t size) {
    (void)size;
    return NULL;
}

size_t tovu_hal_memory_get_free(void) {
    return 0;
}

size_t tovu_hal_memory_max_pool_block(void) {
    return 0;
}

TovuHalMemoryHeapTrackMode tovu_hal_memory_get_heap_track_mode(void) {
    return TovuHalMemoryHeapTrackModeNone;
}
