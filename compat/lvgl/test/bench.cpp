// Benchmark: full-screen changes of both displays, rendered by the library with a host OS layer
// (the render thread on a host thread, the C library's allocator), time per frame.
//
//   lvgl_bench [frames [front|back|images|png|mirror]]   (default 200 frames of each display,
//                                   then the image figures: png decodes, mirror redraws)
//
// For instructions per frame run it under callgrind twice for one display, with 0 and with N
// frames, and divide the difference of the totals by N (see the README's Benchmarks section);
// the totals count every thread, the render thread's work with the caller's. Each display's
// line ends with a checksum of its last frame, which a change of the renderer that should not
// change the pixels must keep.
#include "lvgl.h"
#include "lvgl_addons/fonts.h"

#include <lodepng.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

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

// Images: a 72 x 16 PNG (a picture with a gradient and shapes, as the icons are) decoded from
// memory, and the back display redrawn with the front's frame mirrored at twice its size.
// FNV-1a of the display's frame.
uint32_t frame_checksum(lv_display_t* d) {
    const lv_draw_buf_t* b = lv_display_get_buf_active(d);
    uint32_t n = b->header.stride * b->header.h;
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; i++) {
        h = (h ^ b->data[i]) * 16777619u;
    }
    return h;
}

void bench_images(int frames, lv_display_t* front, lv_display_t* back, bool png_part, bool mirror_part) {
    std::vector<unsigned char> rgba;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 72; x++) {
            bool ring = (x % 18 - 9) * (x % 18 - 9) + (y - 8) * (y - 8) < 40;
            rgba.insert(rgba.end(), {uint8_t(x * 3), uint8_t(y * 15), uint8_t(ring ? 255 : 40), uint8_t(ring ? 255 : 0)});
        }
    }
    std::vector<unsigned char> png;
    lodepng::encode(png, rgba, 72, 16);
    lv_image_dsc_t dsc = {};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RAW_ALPHA;
    dsc.data = png.data();
    dsc.data_size = uint32_t(png.size());
    auto t0 = std::chrono::steady_clock::now();
    lv_image_header_t hd;
    for (int i = 0; png_part && i < frames; i++) {
        if (lv_image_decoder_get_info(&dsc, &hd) != LV_RESULT_OK) {
            printf("PNG not decoded\n");
            return;
        }
    }
    auto t1 = std::chrono::steady_clock::now();
    if (png_part) {
        printf("PNG 72 x 16 (%zu bytes): %d decodings, %.1f us each on this host\n", png.size(), frames,
               frames > 0 ? std::chrono::duration<double, std::micro>(t1 - t0).count() / frames : 0.0);
    }
    if (!mirror_part) {
        return;
    }

    lv_obj_t* scr = lv_obj_create(nullptr);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_screen_load(scr);
    (void)back;
    static lv_image_dsc_t mirror = {};
    mirror.header.magic = LV_IMAGE_HEADER_MAGIC;
    mirror.header.cf = LV_COLOR_FORMAT_RGB888;
    mirror.header.w = 72;
    mirror.header.h = 16;
    mirror.header.stride = 216;
    mirror.data_size = 3456;
    mirror.data = lv_display_get_buf_active(front)->data;
    lv_obj_t* m = lv_image_create(scr);
    lv_image_set_src(m, &mirror);
    lv_obj_set_size(m, 144, 32);
    lv_obj_set_pos(m, 8, 24);
    lv_image_set_scale_x(m, 512);
    lv_image_set_scale_y(m, 513);
    lv_image_set_inner_align(m, LV_IMAGE_ALIGN_TOP_LEFT);
    lv_image_set_pivot(m, 0, 0);
    lv_image_set_antialias(m, false);
    lv_refr_now(back);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++) {
        lv_obj_invalidate(m);
        lv_refr_now(back);
    }
    t1 = std::chrono::steady_clock::now();
    printf("back display, the front mirrored at 144 x 32: %d redraws of the image, %.1f us each on this host, "
           "checksum %08x\n",
           frames, frames > 0 ? std::chrono::duration<double, std::micro>(t1 - t0).count() / frames : 0.0,
           frame_checksum(back));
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
        printf("%s: %d full-screen frames, %.1f us per frame on this host, checksum %08x\n", dsp.name, frames, us,
               frame_checksum(dsp.d));
    }
    bool all = only[0] == '\0' || strcmp(only, "images") == 0;
    bool png_part = all || strcmp(only, "png") == 0;
    bool mirror_part = all || strcmp(only, "mirror") == 0;
    if (png_part || mirror_part) {
        lv_display_set_default(back);
        bench_images(frames, front, back, png_part, mirror_part);
    }
    return 0;
}
