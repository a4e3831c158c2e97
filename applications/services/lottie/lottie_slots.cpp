// Slot overrides by rewriting the animation's document: every property bound to a slot (its
// "sid" member names the slot) takes the members of the slot's "p" value in place of its own, as
// the renderer would when the slot's value is replaced.

#include "lottie_service_i.h"

#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"

#include <string.h>

#define TAG "LottieSrv"

namespace {

bool is_bound_to(const cJSON* item, const char* slot) {
    const cJSON* sid = cJSON_GetObjectItemCaseSensitive(item, "sid");
    return cJSON_IsString(sid) && strcmp(sid->valuestring, slot) == 0;
}

// The bound properties below `item`: counted, and rewritten with `value` when it is not null.
unsigned lottie_slots_visit(cJSON* item, const char* slot, const cJSON* value) {
    unsigned found = 0;
    if (cJSON_IsObject(item) && is_bound_to(item, slot)) {
        ++found;
        if (value != nullptr) {
            cJSON* member = item->child;
            while (member != nullptr) {
                cJSON* next = member->next;
                if (strcmp(member->string, "sid") != 0) {
                    cJSON_Delete(cJSON_DetachItemViaPointer(item, member));
                }
                member = next;
            }
            for (const cJSON* m = value->child; m != nullptr; m = m->next) {
                cJSON_AddItemToObject(item, m->string, cJSON_Duplicate(m, true));
            }
        }
        return found;
    }
    if (cJSON_IsObject(item) || cJSON_IsArray(item)) {
        for (cJSON* child = item->child; child != nullptr; child = child->next) {
            found += lottie_slots_visit(child, slot, value);
        }
    }
    return found;
}

} // namespace

extern "C" bool lottie_slots_apply(cJSON* document, const char* slots) {
    if (document == nullptr || slots == nullptr) {
        return false;
    }
    cJSON* override_doc = lottie_json_parse(slots, "the slot override");
    bool ok = cJSON_IsObject(override_doc) && override_doc->child != nullptr;
    cJSON* own = cJSON_GetObjectItemCaseSensitive(document, "slots");
    // Every slot must be well formed and bound somewhere before anything is rewritten, and the
    // copies of its value that the rewriting makes must fit the heap.
    // Bound properties times value sizes may pass 32 bits: kept at most one past the heap's size.
    const uint64_t too_many = uint64_t(memmgr_get_total_heap()) + 1U;
    uint64_t copies = 0;
    auto add = [&](uint64_t count, uint64_t bytes) {
        copies = count != 0 && bytes > (too_many - copies) / count ? too_many : copies + count * bytes;
    };
    for (cJSON* slot = ok ? override_doc->child : nullptr; slot != nullptr && ok; slot = slot->next) {
        const cJSON* p = cJSON_GetObjectItemCaseSensitive(slot, "p");
        unsigned bound = cJSON_IsObject(slot) && cJSON_IsObject(p)
                             ? lottie_slots_visit(document, slot->string, nullptr)
                             : 0U;
        ok = bound > 0;
        if (ok) {
            for (const cJSON* m = p->child; m != nullptr; m = m->next) {
                add(bound, lottie_json_tree_cost(m));
            }
            if (cJSON_IsObject(own)) {
                add(1, lottie_json_tree_cost(slot));
            }
        }
    }
    if (ok && (copies >= too_many || !lottie_heap_has_room(size_t(copies), 0))) {
        TOVU_LOG_E(TAG, "No memory to override the slots: the copies need %lu bytes",
                   (unsigned long)copies);
        ok = false;
    }
    if (ok) {
        for (cJSON* slot = override_doc->child; slot != nullptr; slot = slot->next) {
            lottie_slots_visit(document, slot->string, cJSON_GetObjectItemCaseSensitive(slot, "p"));
            if (cJSON_IsObject(own)) {
                cJSON_DeleteItemFromObjectCaseSensitive(own, slot->string);
                cJSON_AddItemToObject(own, slot->string, cJSON_Duplicate(slot, true));
            }
        }
    }
    cJSON_Delete(override_doc);
    return ok;
}
