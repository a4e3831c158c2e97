// The Lottie animation: a widget whose only child is a library canvas over a buffer of the
// widget's, into which the Lottie service's frames are copied from the service's thread.

#include "lottie_animation_i.h"

#include "widget_i.h"

#include "lvgl_addons/lv_os_tovu.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

namespace {

#define TAG "LottieAnimation"

// How long a frame waits for the GUI lock before it is dropped: one display refresh.
constexpr uint32_t kFrameLockTimeoutMs = 16;

// What a heap block costs beyond its size (header and rounding), kept free besides the picture.
constexpr size_t kHeapBlockOverhead = 64;

LottieAnimation* lottie_animation_of(lv_obj_t* obj) { return reinterpret_cast<LottieAnimation*>(obj); }

LottieAnimation* checked(LottieAnimation* widget) {
    tovu_check(widget != nullptr);
    return widget;
}

void lottie_animation_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    LottieAnimation* widget = lottie_animation_of(obj);
    LottieService* service = static_cast<LottieService*>(tovu_record_open(RECORD_LOTTIE));
    widget->canvas = lv_canvas_create(obj);
    widget->lottie_task =
        lottie_service_task_alloc(service, lottie_animation_update_callback, widget);
}

// The library canvas is deleted with the widget, before this runs. Freeing the task waits for
// the service, which then calls back no more; a frame waiting for the GUI lock that the deleting
// thread holds gives up after its time limit, so the two do not wait for each other.
void lottie_animation_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    LottieAnimation* widget = lottie_animation_of(obj);
    lottie_service_task_free(widget->lottie_task);
    widget->lottie_task = nullptr;
    free(widget->canvas_buf);
    widget->canvas_buf = nullptr;
    widget->canvas_buf_size = 0;
    tovu_record_close(RECORD_LOTTIE);
}

} // namespace

constinit const lv_obj_class_t lottie_animation_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = lottie_animation_lvgl_constructor,
    .destructor_cb = lottie_animation_lvgl_destructor,
    .name = "widget-lottie-animation",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(LottieAnimation),
});

void lottie_animation_update_callback(const uint32_t* frame, void* context) {
    tovu_check(frame != nullptr);
    tovu_check(context != nullptr);
    LottieAnimation* widget = static_cast<LottieAnimation*>(context);
    if (!lv_os_tovu_lock_timeout(kFrameLockTimeoutMs)) {
        return; // the next frame will be shown instead
    }
    memcpy(widget->canvas_buf, frame, widget->canvas_buf_size);
    lv_obj_invalidate(&widget->base.base);
    lv_unlock();
}

LottieAnimation* lottie_animation_alloc(Widget* parent) {
    return lottie_animation_of(widget_alloc_of_class(&lottie_animation_lvgl_class, parent));
}

void lottie_animation_free(LottieAnimation* widget) { lv_obj_delete(&checked(widget)->base.base); }

bool lottie_animation_set_source(LottieAnimation* widget, const char* path) {
    checked(widget);
    tovu_check(path != nullptr);
    if (!lottie_service_task_set_source(widget->lottie_task, path)) {
        return false;
    }
    LottieServiceTaskInfo info = {};
    if (!lottie_service_task_get_info(widget->lottie_task, &info)) {
        return false;
    }
    // The service holds the picture once already: a file's picture may be too large for a
    // second copy.
    if (info.canvas_buf_size + kHeapBlockOverhead > memmgr_heap_get_max_free_block()) {
        TOVU_LOG_E(TAG, "No memory for a copy of the %ld x %ld picture of %s",
                   (long)info.canvas_width, (long)info.canvas_height, path);
        return false;
    }
    // Frames are copied only under the GUI lock, which the caller holds: no frame reaches the
    // buffer while it changes size.
    uint32_t* buf = static_cast<uint32_t*>(realloc(widget->canvas_buf, info.canvas_buf_size));
    tovu_check(buf != nullptr);
    memset(buf, 0, info.canvas_buf_size); // transparent until the first frame
    widget->canvas_buf = buf;
    widget->canvas_buf_size = info.canvas_buf_size;
    lv_canvas_set_buffer(widget->canvas, widget->canvas_buf, info.canvas_width,
                         info.canvas_height, LV_COLOR_FORMAT_ARGB8888);
    lv_draw_buf_set_flag(lv_canvas_get_draw_buf(widget->canvas), LV_IMAGE_FLAGS_PREMULTIPLIED);
    return lottie_service_task_start(widget->lottie_task);
}

bool lottie_animation_override_slot(LottieAnimation* widget, const char* slot) {
    checked(widget);
    tovu_check(slot != nullptr);
    return lottie_service_task_override_slot(widget->lottie_task, slot);
}
