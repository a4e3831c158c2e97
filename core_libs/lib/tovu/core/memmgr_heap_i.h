/**
 * @file memmgr_heap_i.h
 * The heap's own entry points, behind the C library's allocation functions.
 */
#pragma once

#include <stddef.h>

/** Zero-filled, never null: exhaustion, a zero size or a call in an interrupt halt. */
void* memmgr_heap_malloc(size_t size);
/** Null is ignored; a damaged header or a double free halts. */
void memmgr_heap_free(void* pointer);
/** The usable bytes of an allocated block. */
size_t memmgr_heap_usable_size(void* pointer);
