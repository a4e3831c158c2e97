/*
 * Builds a key and a value in the caller's two strings from one variable argument list, then
 * passes both to the caller's callback.
 */
#include "property.h"

#include "tovu/core/check.h"

#include <stdarg.h>

void property_value_out(PropertyValueContext* ctx, const char* format, unsigned int parts_count,
                        ...) {
    tovu_check(ctx != nullptr && ctx->key != nullptr && ctx->value != nullptr &&
               ctx->out != nullptr);
    va_list args;
    va_start(args, parts_count);
    tovu_string_reset(ctx->key);
    for (unsigned int i = 0; i < parts_count; ++i) {
        const char* part = va_arg(args, const char*);
        tovu_check(part != nullptr);
        if (i > 0) {
            tovu_string_push_back(ctx->key, ctx->sep);
        }
        tovu_string_cat_str(ctx->key, part);
    }
    // The loop has used up exactly parts_count arguments, so args now stands at the first value
    // argument; a wrong count would mix up key parts and value arguments.
    if (format != nullptr) {
        tovu_string_vprintf(ctx->value, format, args);
    } else {
        const char* text = va_arg(args, const char*);
        tovu_check(text != nullptr);
        tovu_string_set_str(ctx->value, text);
    }
    va_end(args);
    // The next call with this context overwrites both strings, so a callback that keeps them must
    // copy them.
    ctx->out(tovu_string_get_cstr(ctx->key), tovu_string_get_cstr(ctx->value), ctx->last,
             ctx->context);
}
