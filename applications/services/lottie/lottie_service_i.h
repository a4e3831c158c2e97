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

/** Rewrites the properties of `document` bound to the slots of `slots` (a slot document) and
 * its own "slots" entries. False, and the document unchanged, when `slots` is no object of
 * objects with a "p" member or names a slot that no property of the document is bound to. */
bool lottie_slots_apply(cJSON* document, const char* slots);

#ifdef __cplusplus
}
#endif
