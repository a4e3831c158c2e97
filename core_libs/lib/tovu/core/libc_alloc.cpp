// The C library's allocation entry points, served by the runtime heap. This file includes no C
// library header: it defines those functions itself, and the headers' own declarations differ
// between C libraries in details (the exception lists of C++ declarations) that do not matter here.

#include "tovu/core/check.h"
#include "tovu/core/memmgr_heap_i.h"

#include <FreeRTOS.h>

struct _reent;

extern "C" {

void* malloc(size_t size) {
    return memmgr_heap_malloc(size);
}

void free(void* pointer) {
    memmgr_heap_free(pointer);
}

void* calloc(size_t count, size_t size) {
    size_t total = 0;
    // An impossible request halts like any other exhaustion, never with a short block.
    if (__builtin_mul_overflow(count, size, &total)) {
        tovu_crash("out of memory");
    }
    return memmgr_heap_malloc(total);
}

void* realloc(void* pointer, size_t size) {
    if (size == 0) {
        memmgr_heap_free(pointer);
        return nullptr;
    }
    void* fresh = memmgr_heap_malloc(size);
    if (pointer != nullptr) {
        size_t old = memmgr_heap_usable_size(pointer);
        __builtin_memcpy(fresh, pointer, old < size ? old : size);
        memmgr_heap_free(pointer);
    }
    return fresh;
}

char* strdup(const char* text) {
    // The compiler takes the argument for non-null and would drop the check: hide it.
    __asm__ volatile("" : "+r"(text));
    tovu_check(text);
    size_t length = __builtin_strlen(text) + 1;
    char* copy = static_cast<char*>(memmgr_heap_malloc(length));
    __builtin_memcpy(copy, text, length);
    return copy;
}

// The C library's reentrant forms (the context is not needed).
void* _malloc_r(struct _reent*, size_t size) {
    return malloc(size);
}
void _free_r(struct _reent*, void* pointer) {
    free(pointer);
}
void* _calloc_r(struct _reent*, size_t count, size_t size) {
    return calloc(count, size);
}
void* _realloc_r(struct _reent*, void* pointer, size_t size) {
    return realloc(pointer, size);
}

// The kernel's allocation hooks.
void* pvPortMalloc(size_t size) {
    return memmgr_heap_malloc(size);
}
void vPortFree(void* pointer) {
    memmgr_heap_free(pointer);
}

} // extern "C"
