// What the JSON library takes from the runtime heap for a document, known before it takes it:
// a parse is measured on the text, a print and a copy on the tree. The runtime heap halts when
// it runs out, so an animation file (outside input) is refused here when its document would not
// fit, with the rest of the system's share of the heap left free.

#include "lottie_service_i.h"

#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"

#include <stdlib.h>
#include <string.h>

#define TAG "LottieSrv"

namespace {

// One heap block beyond its size, at most: the 8-byte header, the rounding to 8 bytes, and the
// 8 bytes of a free block too small to split off that come with it.
constexpr size_t kHeapBlockOverhead = 24U;

size_t block_cost(size_t size) {
    return size + kHeapBlockOverhead;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Characters that end a bare token (a number, a literal, or anything else the parser tries).
bool ends_token(char c) {
    return is_space(c) || c == '\0' || strchr("{}[]\":,", c) != nullptr;
}

// Bytes of a string's quoted and escaped print, as the JSON library writes it.
size_t printed_string(const char* text) {
    size_t bytes = 2;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (strchr("\"\\\b\f\n\r\t", *p) != nullptr) {
            bytes += 2;
        } else if (*p < 0x20) {
            bytes += 6;
        } else {
            bytes += 1;
        }
    }
    return bytes;
}

} // namespace

extern "C" bool lottie_json_measure(const char* text, LottieJsonCost* cost) {
    *cost = LottieJsonCost{};
    size_t nodes = 0;
    unsigned depth = 0;
    const char* p = text;
    while (*p != '\0') {
        char c = *p;
        if (c == '"') {
            // The parser allocates the string's bytes less its escapes, and a node unless the
            // string is a member's name.
            const char* start = ++p;
            while (*p != '\0' && *p != '"') {
                p += (*p == '\\' && p[1] != '\0') ? 2 : 1;
            }
            size_t block = block_cost((size_t)(p - start) + 1U);
            cost->bytes += block;
            if (block > cost->largest_block) {
                cost->largest_block = block;
            }
            if (*p == '"') {
                ++p;
            }
            const char* next = p;
            while (is_space(*next)) {
                ++next;
            }
            if (*next != ':') {
                ++nodes;
            }
        } else if (c == '{' || c == '[') {
            ++nodes;
            if (++depth > LOTTIE_JSON_DEPTH_MAX) {
                cost->too_deep = true;
                return false;
            }
            ++p;
        } else if (c == '}' || c == ']') {
            if (depth > 0) {
                --depth;
            }
            ++p;
        } else if (ends_token(c)) {
            ++p;
        } else {
            ++nodes;
            while (!ends_token(*p)) {
                ++p;
            }
        }
    }
    size_t node = block_cost(sizeof(cJSON));
    cost->bytes += nodes * node;
    if (node > cost->largest_block) {
        cost->largest_block = node;
    }
    return true;
}

extern "C" size_t lottie_json_tree_cost(const cJSON* item) {
    size_t bytes = block_cost(sizeof(cJSON));
    if (item->string != nullptr) {
        bytes += block_cost(strlen(item->string) + 1U);
    }
    if (item->valuestring != nullptr) {
        bytes += block_cost(strlen(item->valuestring) + 1U);
    }
    for (const cJSON* child = item->child; child != nullptr; child = child->next) {
        bytes += lottie_json_tree_cost(child);
    }
    return bytes;
}

extern "C" size_t lottie_json_print_bound(const cJSON* item) {
    size_t bytes = 0;
    if (item->string != nullptr) {
        bytes += printed_string(item->string) + 1U; // and the ':'
    }
    if (cJSON_IsNumber(item)) {
        bytes += 26U; // the library's number buffer
    } else if (cJSON_IsString(item)) {
        bytes += item->valuestring != nullptr ? printed_string(item->valuestring) : 2U;
    } else if (cJSON_IsRaw(item)) {
        bytes += item->valuestring != nullptr ? strlen(item->valuestring) : 0U;
    } else if (cJSON_IsArray(item) || cJSON_IsObject(item)) {
        bytes += 2U;
        for (const cJSON* child = item->child; child != nullptr; child = child->next) {
            bytes += lottie_json_print_bound(child) + (child->next != nullptr ? 1U : 0U); // ','
        }
    } else {
        bytes += 5U; // true, false, null
    }
    return bytes;
}

extern "C" bool lottie_heap_has_room(size_t bytes, size_t largest_block) {
    size_t free_bytes = memmgr_get_free_heap();
    return largest_block + kHeapBlockOverhead <= memmgr_heap_get_max_free_block() &&
           bytes <= free_bytes && free_bytes - bytes >= LOTTIE_HEAP_RESERVE;
}

extern "C" cJSON* lottie_json_parse(const char* text, const char* what) {
    LottieJsonCost cost;
    if (!lottie_json_measure(text, &cost)) {
        TOVU_LOG_E(TAG, "%s is nested deeper than %u levels", what, (unsigned)LOTTIE_JSON_DEPTH_MAX);
        return nullptr;
    }
    if (!lottie_heap_has_room(cost.bytes, cost.largest_block)) {
        TOVU_LOG_E(TAG, "No memory to parse %s: it needs up to %lu bytes, %lu are free", what,
                   (unsigned long)cost.bytes, (unsigned long)memmgr_get_free_heap());
        return nullptr;
    }
    return cJSON_Parse(text);
}

extern "C" char* lottie_json_print(const cJSON* item) {
    // The library's own print grows its buffer by doubling it: printed into one block instead,
    // sized beforehand (with the few bytes the library asks to spare).
    size_t size = lottie_json_print_bound(item) + 1U + 8U;
    if (!lottie_heap_has_room(block_cost(size), size)) {
        TOVU_LOG_E(TAG, "No memory to print the animation: it needs %lu bytes", (unsigned long)size);
        return nullptr;
    }
    char* text = static_cast<char*>(malloc(size));
    if (!cJSON_PrintPreallocated(const_cast<cJSON*>(item), text, (int)size, false)) {
        free(text);
        return nullptr;
    }
    return text;
}
