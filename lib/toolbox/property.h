/**
 * @file property.h
 * Hierarchical key/value output: a key joined from parts with a separator, a formatted value,
 * handed to a callback (device information, for one).
 */
#pragma once

#include <stdbool.h>

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Receives one item: the key, the value, whether it is the last item, and the context. */
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    TovuString* key;   /**< built here for each item (owned by the caller) */
    TovuString* value; /**< likewise */
    PropertyValueCallback out;
    char sep;
    bool last;
    void* context;
} PropertyValueContext;

/**
 * Joins `parts_count` text arguments with the context's separator into its key, formats the
 * arguments after them with `format` into its value (without a format, the next argument is the
 * value's text), then calls `out` (key, value, `last`, `context`).
 */
void property_value_out(PropertyValueContext* ctx, const char* format, unsigned int parts_count,
                        ...);

#ifdef __cplusplus
}
#endif
