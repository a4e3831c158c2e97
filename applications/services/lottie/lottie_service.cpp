// The Lottie service: one thread owns every task and every renderer call. Requests come one at a
// time through a one-message queue; each task's periodic timer advances its animation by the
// real time elapsed and renders the frame into the task's picture.

#include "lottie_service_i.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/record.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stddef.h>

// The renderer's one C++ entry used here (its C++ header also declares the thread-based
// asynchronous rendering, which the device's C++ library does not offer).
namespace rlottie {
void configureModelCacheSize(size_t cacheSize);
}

#define TAG "LottieSrv"

static_assert(sizeof(void*) != 4 || sizeof(LottieServiceMessage) == 20,
              "a request is 20 bytes on the device");

namespace {

// Largest animation file loaded, and largest picture side: the picture lives in RAM.
constexpr long kFileSizeMax = 512L * 1024L;
constexpr size_t kSideMax = 1024U;

// Frame rates played: the timer's period, 1000 / rate ms, is 1 ms at the fastest; at the slowest
// a frame every 1000 s.
constexpr double kFrameRateMax = 1000.0;
constexpr double kFrameRateMin = 0.001;

// The graphics library's row stride of an ARGB8888 picture of this width.
uint32_t lottie_stride(size_t width) {
    return (uint32_t)(width * 4U);
}

void lottie_send(LottieService* service, LottieServiceMessage* message) {
    tovu_check(service != nullptr);
    message->lock = api_lock_alloc_locked();
    tovu_check(tovu_message_queue_put(service->message_queue, message, TovuWaitForever) ==
               TovuStatusOk);
    api_lock_wait_unlock_and_free(message->lock);
}

bool lottie_send_task(LottieServiceTask* task, LottieServiceMessage* message) {
    tovu_check(task != nullptr);
    bool result = false;
    message->result.bool_value = &result;
    lottie_send(task->owner, message);
    return result;
}

// The file's text through the C library's streams (zero-terminated, from the runtime heap).
char* lottie_read_file(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        TOVU_LOG_E(TAG, "Failed to open %s", path);
        return nullptr;
    }
    char* text = nullptr;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) {
        size = ftell(file);
    }
    if (size > kFileSizeMax) {
        TOVU_LOG_E(TAG, "%s is larger than %ld bytes", path, kFileSizeMax);
    } else if (size > 0 && !lottie_heap_has_room((size_t)size + 1U, (size_t)size + 1U)) {
        TOVU_LOG_E(TAG, "No memory for the %ld bytes of %s", size, path);
    } else if (size > 0 && fseek(file, 0, SEEK_SET) == 0) {
        text = static_cast<char*>(malloc((size_t)size + 1U));
        if (text != nullptr) {
            if (fread(text, 1, (size_t)size, file) == (size_t)size) {
                text[size] = '\0';
            } else {
                free(text);
                text = nullptr;
            }
        }
    }
    fclose(file);
    if (text == nullptr) {
        TOVU_LOG_E(TAG, "Failed to read %s", path);
    }
    return text;
}

// Hands an animation's text to the renderer, replacing the task's animation.
bool lottie_load_text(LottieServiceTask* task, const char* text) {
    Lottie_Animation* animation = lottie_animation_from_data(text, "lottie", "");
    if (animation == nullptr) {
        return false;
    }
    if (task->animation != nullptr) {
        lottie_animation_destroy(task->animation);
    }
    task->animation = animation;
    return true;
}

// Hands the (rewritten) document to the renderer.
bool lottie_load_document(LottieServiceTask* task) {
    char* text = lottie_json_print(task->document);
    if (text == nullptr) {
        return false;
    }
    bool ok = lottie_load_text(task, text);
    free(text);
    return ok;
}

// Ends playing: no frame is rendered until the next start.
void lottie_stop(LottieServiceTask* task) {
    task->playing = false;
    if (task->timer != nullptr) {
        tovu_event_loop_timer_stop(task->timer);
    }
}

void lottie_drop_source(LottieServiceTask* task) {
    if (task->animation != nullptr) {
        lottie_animation_destroy(task->animation);
        task->animation = nullptr;
    }
    cJSON_Delete(task->document);
    task->document = nullptr;
}

void lottie_update(void* context) {
    LottieServiceTask* task = static_cast<LottieServiceTask*>(context);
    if (!task->playing || task->animation == nullptr) {
        return;
    }
    uint32_t now = tovu_get_tick();
    uint32_t dt = now - task->last_frame_time;
    task->last_frame_time = now;
    task->current_frame += (float)dt / 1000.0f * task->fps;
    if (task->current_frame > task->max_frame) {
        task->current_frame -= task->max_frame;
    }
    size_t frame = (size_t)lroundf(task->current_frame);
    memset(task->canvas_buf, 0, task->info.canvas_buf_size);
    lottie_animation_render(task->animation, frame, task->canvas_buf,
                            (size_t)task->info.canvas_width, (size_t)task->info.canvas_height,
                            task->canvas_stride);
    if (task->callback != nullptr) {
        task->callback(task->canvas_buf, task->callback_context);
    }
}

void lottie_destroy(LottieServiceTask* task) {
    lottie_drop_source(task);
    free(task->canvas_buf);
    free(task);
}

// The update queued by a start: a free handled before it ran leaves the task to it.
void lottie_first_update(void* context) {
    LottieServiceTask* task = static_cast<LottieServiceTask*>(context);
    task->update_pending = false;
    if (task->free_requested) {
        lottie_destroy(task);
        return;
    }
    lottie_update(task);
}

// ---- Request handlers ------------------------------------------------------------------------

void lottie_handle_alloc(LottieService* service, LottieServiceMessage* message) {
    LottieServiceTask* task = static_cast<LottieServiceTask*>(calloc(1, sizeof(LottieServiceTask)));
    tovu_check(task != nullptr);
    task->owner = service;
    task->timer = tovu_event_loop_timer_alloc(service->event_loop, lottie_update,
                                              TovuEventLoopTimerTypePeriodic, task);
    task->callback = message->request.alloc.callback;
    task->callback_context = message->request.alloc.callback_context;
    *message->result.task = task;
}

void lottie_handle_free(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    LottieServiceTask* task = message->request.free.task;
    tovu_event_loop_timer_free(task->timer);
    task->timer = nullptr;
    if (task->update_pending) {
        task->free_requested = true;
    } else {
        lottie_destroy(task);
    }
}

// The picture (width x height, 4 bytes a pixel) in the graphics library's row stride; false when
// it does not fit the heap, which the client's copy of it needs too.
bool lottie_alloc_picture(LottieServiceTask* task, const char* path, size_t width, size_t height) {
    uint32_t stride = lottie_stride(width);
    uint32_t size = stride * (uint32_t)height;
    if (!lottie_heap_has_room(size, size)) {
        TOVU_LOG_E(TAG, "No memory for the %lu x %lu picture of %s (%lu bytes)",
                   (unsigned long)width, (unsigned long)height, path, (unsigned long)size);
        return false;
    }
    task->canvas_buf = static_cast<uint32_t*>(malloc(size));
    task->canvas_stride = stride;
    task->info.canvas_width = (int32_t)width;
    task->info.canvas_height = (int32_t)height;
    task->info.canvas_buf_size = size;
    return true;
}

void lottie_handle_set_source(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    LottieServiceTask* task = message->request.set_source.task;
    const char* path = message->request.set_source.file_path;
    // The old animation ends here, whether the new one loads or not, and its memory is free for
    // the new one.
    lottie_stop(task);
    lottie_drop_source(task);
    free(task->canvas_buf);
    task->canvas_buf = nullptr;
    task->info = LottieServiceTaskInfo{};
    bool ok = false;
    char* text = lottie_read_file(path);
    cJSON* document = text != nullptr ? lottie_json_parse(text, path) : nullptr;
    if (cJSON_IsObject(document)) {
        task->document = document;
        document = nullptr;
        ok = lottie_load_text(task, text);
    }
    free(text);
    cJSON_Delete(document);
    size_t width = 0;
    size_t height = 0;
    size_t frames = 0;
    double duration = 0.0;
    if (ok) {
        lottie_animation_get_size(task->animation, &width, &height);
        frames = lottie_animation_get_totalframe(task->animation);
        // The file's duration is its frame count at its frame rate (the renderer's own figure
        // ends at the start of the last frame).
        double rate = lottie_animation_get_framerate(task->animation);
        duration = rate > 0.0 ? (double)frames / rate : 0.0;
        ok = width > 0 && height > 0 && width <= kSideMax && height <= kSideMax && frames > 0 &&
             duration > 0.0;
        if (ok && !(rate >= kFrameRateMin && rate <= kFrameRateMax)) {
            TOVU_LOG_E(TAG, "Unsupported frame rate in %s: must be from 0.001 to 1000 frames a second",
                       path);
            ok = false;
        }
    }
    ok = ok && lottie_alloc_picture(task, path, width, height);
    if (ok) {
        task->max_frame = (float)(frames - 1U);
        task->fps = (float)((double)frames / duration);
        task->current_frame = 0.0f;
    } else {
        TOVU_LOG_E(TAG, "Failed to load %s", path);
        lottie_drop_source(task);
    }
    *message->result.bool_value = ok;
}

void lottie_handle_override_slot(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    LottieServiceTask* task = message->request.override_slot.task;
    bool ok = task->document != nullptr &&
              lottie_slots_apply(task->document, message->request.override_slot.slot_str) &&
              lottie_load_document(task);
    *message->result.bool_value = ok;
}

void lottie_handle_get_info(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    LottieServiceTask* task = message->request.get_info.task;
    bool ok = task->canvas_buf != nullptr && task->animation != nullptr;
    if (ok) {
        *message->request.get_info.task_info = task->info;
    }
    *message->result.bool_value = ok;
}

void lottie_handle_start(LottieService* service, LottieServiceMessage* message) {
    LottieServiceTask* task = message->request.start.task;
    bool ok = task->canvas_buf != nullptr && task->animation != nullptr;
    if (ok) {
        task->playing = true;
        task->last_frame_time = tovu_get_tick();
        if (ceilf(task->max_frame) > 0.0f) {
            // The frame rate is at most 1000: a rounding below 1 ms still makes a period.
            uint32_t period = (uint32_t)(1000.0f / task->fps);
            if (period == 0U) {
                period = 1U;
            }
            tovu_event_loop_timer_start(task->timer, tovu_ms_to_ticks(period));
        }
        if (!task->update_pending) {
            task->update_pending = true;
            tovu_event_loop_pend_callback(service->event_loop, lottie_first_update, task);
        }
    }
    *message->result.bool_value = ok;
}

typedef void (*LottieMessageHandler)(LottieService* service, LottieServiceMessage* message);

const LottieMessageHandler lottie_message_handlers[] = {
    lottie_handle_alloc,         lottie_handle_free,    lottie_handle_set_source,
    lottie_handle_override_slot, lottie_handle_get_info, lottie_handle_start,
};
static_assert(sizeof(lottie_message_handlers) / sizeof(lottie_message_handlers[0]) ==
              LottieServiceRequestTypeCount);

void lottie_message_callback(TovuEventLoopObject object, void* context) {
    LottieService* service = static_cast<LottieService*>(context);
    tovu_check(object == service->message_queue);
    LottieServiceMessage message;
    tovu_check(tovu_message_queue_get(service->message_queue, &message, 0) == TovuStatusOk);
    tovu_check(message.type < LottieServiceRequestTypeCount);
    lottie_message_handlers[message.type](service, &message);
    api_lock_unlock(message.lock);
}

} // namespace

extern "C" {

LottieServiceTask* lottie_service_task_alloc(LottieService* service,
                                             LottieServiceTaskCallback callback, void* context) {
    LottieServiceTask* task = nullptr;
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeAlloc;
    message.request.alloc.callback = callback;
    message.request.alloc.callback_context = context;
    message.result.task = &task;
    lottie_send(service, &message);
    return task;
}

void lottie_service_task_free(LottieServiceTask* task) {
    tovu_check(task != nullptr);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeFree;
    message.request.free.task = task;
    lottie_send(task->owner, &message);
}

bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path) {
    tovu_check(file_path != nullptr);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeSetSource;
    message.request.set_source.task = task;
    message.request.set_source.file_path = file_path;
    return lottie_send_task(task, &message);
}

bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_str) {
    tovu_check(slot_str != nullptr);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeOverrideSlot;
    message.request.override_slot.task = task;
    message.request.override_slot.slot_str = slot_str;
    return lottie_send_task(task, &message);
}

bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info) {
    tovu_check(info != nullptr);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeGetInfo;
    message.request.get_info.task = task;
    message.request.get_info.task_info = info;
    return lottie_send_task(task, &message);
}

bool lottie_service_task_start(LottieServiceTask* task) {
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeStart;
    message.request.start.task = task;
    return lottie_send_task(task, &message);
}

} // extern "C"

int32_t lottie_srv(void* context) {
    (void)context;
    // Every document is loaded afresh (slot overrides change it under the same name): the
    // renderer keeps no models of its own.
    rlottie::configureModelCacheSize(0);
    // The JSON library allocates through the runtime heap (see json_config).
    cJSON_Hooks hooks = {malloc, free};
    cJSON_InitHooks(&hooks);
    LottieService* service = static_cast<LottieService*>(calloc(1, sizeof(LottieService)));
    tovu_check(service != nullptr);
    service->event_loop = tovu_event_loop_alloc();
    service->message_queue = tovu_message_queue_alloc(1, sizeof(LottieServiceMessage));
    tovu_event_loop_subscribe_message_queue(service->event_loop, service->message_queue,
                                            TovuEventLoopEventIn, lottie_message_callback, service);
    tovu_record_create(RECORD_LOTTIE, service);
    tovu_event_loop_run(service->event_loop);
    return 0;
}
