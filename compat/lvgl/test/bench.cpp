// Benchmark: full-screen changes of both displays, rendered by the library with a host OS layer
// (the render thread on a host thread, the C library's allocator), time per frame.
//
//   lvgl_bench [frames [front|back]]   (default 200 frames of each display)
//
// For instructions per frame run it under callgrind twice for one display, with 0 and with N
// frames, and divide the difference of the totals by N (see the README's Benchmarks section).
#include "lvgl.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// The library is firmware code whose C library entry points are renamed to the firmware's; here
// they go back to the host's.
extern "C" {
void* dolv_fw_malloc(size_t n) { return malloc(n); }
void dolv_fw_free(void* p) { free(p); }
void* dolv_fw_calloc(size_t n, size_t s) { return calloc(n, s); }
void* dolv_fw_realloc(void* p, size_t n) { return realloc(p, n); }
char* dolv_fw_strdup(const char* s) { return strdup(s); }
void dolv_fw_abort(void) { abort(); }

struct TovuThread {
    std::thread t;
};
struct TovuMutex {
    std::mutex m;
};
struct Sync {
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
};

lv_result_t lv_thread_init(lv_thread_t* thread, const char* const, lv_thread_prio_t, void (*callback)(void*),
                           size_t, void* user_data) {
    thread->callback = callback;
    thread->user_data = user_data;
    thread->tovu_thread = new TovuThread{std::thread([thread] { thread->callback(thread->user_data); })};
    thread->tovu_thread->t.detach();
    return LV_RESULT_OK;
}
lv_result_t lv_thread_delete(lv_thread_t*) { return LV_RESULT_INVALID; }
lv_result_t lv_mutex_init(lv_mutex_t* m) {
    m->tovu_mutex = new TovuMutex;
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock(lv_mutex_t* m) {
    m->tovu_mutex->m.lock();
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_unlock(lv_mutex_t* m) {
    m->tovu_mutex->m.unlock();
    return LV_RESULT_OK;
}
// The sync object's thread slot holds the host synchronisation.
lv_result_t lv_thread_sync_init(lv_thread_sync_t* s) {
    s->sync_thread = new Sync;
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* s) {
    Sync* y = static_cast<Sync*>(s->sync_thread);
    std::unique_lock<std::mutex> l(y->m);
    y->cv.wait(l, [y] { return y->signalled; });
    y->signalled = false;
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* s) {
    Sync* y = static_cast<Sync*>(s->sync_thread);
    {
        std::lock_guard<std::mutex> l(y->m);
        y->signalled = true;
    }
    y->cv.notify_one();
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_delete(lv_thread_sync_t*) { return LV_RESULT_OK; }
}

namespace {

void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t*) { lv_display_flush_ready(disp); }

lv_display_t* make(int32_t w, int32_t h, lv_color_format_t cf) {
    uint32_t size = uint32_t(w * h) * lv_color_format_get_size(cf);
    lv_display_t* d = lv_display_create(w, h);
    lv_display_set_color_format(d, cf);
    lv_display_set_buffers(d, lv_malloc_zeroed(size), nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(d, flush_cb);
    return d;
}

lv_obj_t* item(lv_obj_t* parent, const char* text, const lv_font_t* font, int32_t radius) {
    lv_obj_t* row = lv_obj_create(parent);
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_style_radius(row, radius, 0);
    lv_obj_set_style_pad_hor(row, 4, 0);
    lv_obj_set_style_bg_color(row, lv_color_hex(0x404040), 0);
    lv_obj_set_style_bg_opa(row, LV_OPA_COVER, 0);
    lv_obj_t* l = lv_label_create(row);
    lv_label_set_text(l, text);
    lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    return row;
}

// A menu-like screen: a column of rounded rows with text, a title, a status column.
void build(lv_display_t* d, bool back) {
    lv_obj_t* scr = lv_display_get_screen_active(d);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_pad_all(scr, back ? 2 : 0, 0);
    lv_obj_set_style_pad_row(scr, back ? 2 : 0, 0);
    lv_obj_set_flex_flow(scr, LV_FLEX_FLOW_COLUMN);
    if (back) {
        item(scr, "Timer settings", &lv_font_cubic_12, 4);
        item(scr, "Работа 25:00", &lv_font_cubic_12, 4);
        item(scr, "Rest 05:00", &lv_font_tiny5_8, 4);
        item(scr, "Cycles: 4 of 8", &lv_font_tiny5_8, 4);
        lv_obj_t* col = lv_obj_create(lv_display_get_layer_sys(d));
        lv_obj_remove_style_all(col);
        lv_obj_set_size(col, 12, 80);
        lv_obj_align(col, LV_ALIGN_TOP_RIGHT, 0, 0);
        lv_obj_set_style_bg_color(col, lv_color_hex(0x202020), 0);
        lv_obj_set_style_bg_opa(col, LV_OPA_COVER, 0);
    } else {
        lv_obj_t* row = item(scr, "25:00 WORK", &lv_font_tiny5_8, 3);
        lv_obj_set_style_text_color(lv_obj_get_child(row, 0), lv_color_hex(0xFF8000), 0);
        item(scr, "#00FF00 ok# 3/8", &lv_font_tiny5_8, 0);
        lv_label_set_recolor(lv_obj_get_child(lv_obj_get_child(scr, 1), 0), true);
    }
}

} // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? atoi(argv[1]) : 200;
    const char* only = argc > 2 ? argv[2] : "";
    lv_init();
    lv_display_t* front = make(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_display_t* back = make(160, 80, LV_COLOR_FORMAT_L8);
    build(front, false);
    build(back, true);
    lv_refr_now(nullptr);
    struct {
        const char* name;
        lv_display_t* d;
    } displays[] = {{"front 72 x 16 RGB888", front}, {"back 160 x 80 L8", back}};
    for (auto& dsp : displays) {
        if (only[0] != '\0' && strncmp(dsp.name, only, strlen(only)) != 0) {
            continue;
        }
        lv_obj_t* scr = lv_display_get_screen_active(dsp.d);
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; i++) {
            // a new background colour: the whole screen is redrawn with everything on it
            lv_obj_set_style_bg_color(scr, lv_color_hex(i & 1 ? 0x000000 : 0x000010), 0);
            lv_refr_now(dsp.d);
        }
        auto t1 = std::chrono::steady_clock::now();
        double us = frames > 0 ? std::chrono::duration<double, std::micro>(t1 - t0).count() / frames : 0;
        printf("%s: %d full-screen frames, %.1f us per frame on this host\n", dsp.name, frames, us);
    }
    return 0;
}
