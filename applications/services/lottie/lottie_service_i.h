/**
 * @file lottie_service_i.h
 * The Lottie service's inside: tasks, requests and the slot rewriting of animation documents.
 */
#pragma once

#include "lottie_service.h"

#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/message_queue.h"

#include <cjson/cJSON.h>
#include <stddef.h>
#include <rlottie_capi.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LottieService {
    TovuEventLoop* event_loop;
    TovuMessageQueue* message_queue; /**< one LottieServiceMessage */
};

struct LottieServiceTask {
    LottieService* owner;
    TovuEventLoopTimer* timer; /**< periodic, on the service's loop */
    uint32_t* canvas_buf;      /**< ARGB8888, premultiplied, the graphics library's row stride */
    cJSON* document;           /**< the loaded animation's document (slot overrides rewrite it) */
    Lottie_Animation* animation;
    uint32_t canvas_stride; /**< bytes per row of canvas_buf */
    LottieServiceTaskCallback callback;
    void* callback_context;
    LottieServiceTaskInfo info;
    float fps;
    float max_frame; /**< the last frame's number */
    float current_frame;
    uint32_t last_frame_time; /**< tick */
    bool playing;             /**< started, and no source set since */
    bool update_pending;      /**< the first update after a start is queued on the loop */
    bool free_requested;      /**< freed while it was: the queued update frees the task */
};

typedef enum : uint8_t {
    LottieServiceRequestTypeAlloc = 0,
    LottieServiceRequestTypeFree = 1,
    LottieServiceRequestTypeSetSource = 2,
    LottieServiceRequestTypeOverrideSlot = 3,
    LottieServiceRequestTypeGetInfo = 4,
    LottieServiceRequestTypeStart = 5,
    LottieServiceRequestTypeCount,
} LottieServiceRequestType;

typedef union {
    struct {
        LottieServiceTaskCallback callback;
        void* callback_context;
    } alloc;
    struct {
        LottieServiceTask* task;
    } free;
    struct {
        LottieServiceTask* task;
        const char* file_path;
    } set_source;
    struct {
        LottieServiceTask* task;
        const char* slot_str;
    } override_slot;
    struct {
        LottieServiceTask* task;
        LottieServiceTaskInfo* task_info;
    } get_info;
    struct {
        LottieServiceTask* task;
    } start;
} LottieServiceRequest;

typedef struct {
    LottieServiceRequestType type;
    LottieServiceRequest request;
    union {
        bool* bool_value;
        LottieServiceTask** task;
    } result;
    TovuApiLock lock;
} LottieServiceMessage;

/* ---- The JSON library's share of the runtime heap ------------------------------------------ */

/** Deepest nesting of arrays and objects in a document the service parses. */
#define LOTTIE_JSON_DEPTH_MAX 64U
/** Bytes of the runtime heap that the service's documents and pictures leave to the rest of the
 *  system. */
#define LOTTIE_HEAP_RESERVE (64U * 1024U)

typedef struct {
    size_t bytes;         /**< heap bytes the parse may take at most, headers included */
    size_t largest_block; /**< the largest of its blocks */
    bool too_deep;        /**< nested deeper than LOTTIE_JSON_DEPTH_MAX */
} LottieJsonCost;

/** Measures what parsing `text` (to its first 0 byte) takes from the heap at most; false when it
 *  is nested deeper than LOTTIE_JSON_DEPTH_MAX (the cost is then incomplete). */
bool lottie_json_measure(const char* text, LottieJsonCost* cost);

/** Heap bytes of `item` and everything below it, as a copy of it takes them. */
size_t lottie_json_tree_cost(const cJSON* item);

/** Bytes of `item`'s unformatted print at most (without the terminating 0). */
size_t lottie_json_print_bound(const cJSON* item);

/** True when `bytes` in blocks of at most `largest_block` can be taken from the heap with
 *  LOTTIE_HEAP_RESERVE left free. */
bool lottie_heap_has_room(size_t bytes, size_t largest_block);

/** Parses `text` when it is nested no deeper than the limit and its tree fits the heap; null
 *  otherwise (logged, naming `what`) or when it is not JSON. */
cJSON* lottie_json_parse(const char* text, const char* what);

/** The unformatted print of `item` in one block sized beforehand; null (logged) when it would
 *  not fit. Freed with free(). */
char* lottie_json_print(const cJSON* item);

/** Rewrites the properties of `document` bound to the slots of `slots` (a slot document) and
 * its own "slots" entries. False, and the document unchanged, when `slots` is no object of
 * objects with a "p" member or names a slot that no property of the document is bound to. */
bool lottie_slots_apply(cJSON* document, const char* slots);

#ifdef __cplusplus
}
#endif
