// The Lottie animation on both displays with the Lottie service and the card: sources that load
// and ones that do not, the canvas the widget sizes and marks, the slot override passed through,
// screenshots of the wave, frames dropped while the GUI lock is held too long, and the contract
// checks. References made with DOLV_UPDATE_REFERENCES=1 and checked by eye (scaled up):
// wave_front.png, the wave's nine light-blue dots on the black front display; wave_back.png,
// the 160 x 80 wave (its large dots overlap into a band) in grey on the back display.

#include "lottie_animation_i.h"

#include "lottie_test_util.h"
#include "storage_test_util.h"
#include "widget_fixture.h"

#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

using widget_test::Displays;
using widget_test::root;

namespace {

constexpr const char* kWavePath = "/ext/apps_assets/lottie_player/wave.json";

std::vector<uint32_t> shown(LottieAnimation* w) {
    return std::vector<uint32_t>(w->canvas_buf, w->canvas_buf + w->canvas_buf_size / 4);
}

// Loads a source as a caller does, under the GUI lock.
bool set_source(LottieAnimation* w, const char* path) {
    lv_lock();
    bool ok = lottie_animation_set_source(w, path);
    lv_unlock();
    return ok;
}

TEST(LottieAnimation, SourcesSizeTheCanvasAndStartTheAnimation) {
    std::string wave = lottie_test::asset("wave.json");
    CoreResult r = lottie_test::with_service(
        {{kWavePath, wave}, {"/ext/text.json", "not an animation"}, {"/ext/empty.json", "{}"}},
        [wave](LottieService*) {
            Displays* d = widget_test::start();
            EXPECT_STREQ(lottie_animation_lvgl_class.name, "widget-lottie-animation");
            EXPECT_EQ(lottie_animation_lvgl_class.base_class, &widget_lvgl_class);
            LottieAnimation* w = lottie_animation_alloc(root(d->front));
            EXPECT_TRUE(lv_obj_check_type(&w->base.base, &lottie_animation_lvgl_class));
            EXPECT_TRUE(lv_obj_check_type(w->canvas, &lv_canvas_class));
            ASSERT_NE(w->lottie_task, nullptr);

            // no animation loaded: the service refuses a slot
            EXPECT_FALSE(lottie_animation_override_slot(w, "{\"wave_color\":{\"p\":{\"a\":0,\"k\":[1,0,0,1]}}}"));
            for (const char* bad : {"/ext/missing.json", "/ext/text.json", "/ext/empty.json", ""}) {
                EXPECT_FALSE(set_source(w, bad)) << bad;
                EXPECT_EQ(w->canvas_buf_size, 0u) << bad;
            }

            ASSERT_TRUE(set_source(w, kWavePath));
            EXPECT_EQ(w->canvas_buf_size, 72u * 16u * 4u);
            const lv_draw_buf_t* buf = lv_canvas_get_draw_buf(w->canvas);
            ASSERT_NE(buf, nullptr);
            EXPECT_EQ(buf->data, reinterpret_cast<uint8_t*>(w->canvas_buf));
            EXPECT_EQ(buf->header.w, 72u);
            EXPECT_EQ(buf->header.h, 16u);
            EXPECT_EQ(buf->header.cf, LV_COLOR_FORMAT_ARGB8888);
            EXPECT_NE(buf->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED, 0u);
            lv_obj_update_layout(&w->base.base);
            EXPECT_EQ(widget_get_width(&w->base), 72);
            EXPECT_EQ(widget_get_height(&w->base), 16);

            // started: the first frame is there at once, the following ones at the file's rate
            tovu_delay_ms(1);
            EXPECT_EQ(shown(w), lottie_test::render_directly(wave, 0, 72, 16));
            tovu_delay_ms(100);
            lv_lock();
            EXPECT_NE(shown(w), lottie_test::render_directly(wave, 0, 72, 16));
            lv_unlock();

            // the slot override is the service's answer
            EXPECT_TRUE(lottie_animation_override_slot(w, "{\"wave_color\":{\"p\":{\"a\":0,\"k\":[1,0,0,1]}}}"));
            EXPECT_FALSE(lottie_animation_override_slot(w, "{\"no_such_slot\":{\"p\":{\"a\":0,\"k\":[1,0,0,1]}}}"));
            EXPECT_FALSE(lottie_animation_override_slot(w, "not a slot document"));

            // a failed source later keeps the canvas as it was
            EXPECT_FALSE(set_source(w, "/ext/text.json"));
            EXPECT_EQ(w->canvas_buf_size, 72u * 16u * 4u);
            EXPECT_EQ(lv_canvas_get_draw_buf(w->canvas)->header.w, 72u);
            lottie_animation_free(w);
        });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The first frame of each display's wave, over the display's black background.
TEST(LottieAnimation, TheWaveOnBothDisplays) {
    CoreResult r = lottie_test::with_service(
        {{kWavePath, lottie_test::asset("wave.json")},
         {"/ext/wave_160x80.json", lottie_test::asset("wave_160x80.json")}},
        [](LottieService*) {
            Displays* d = widget_test::start();
            LottieAnimation* front = lottie_animation_alloc(root(d->front));
            LottieAnimation* back = lottie_animation_alloc(root(d->back));
            // one at a time: a frame that comes while the caller holds the GUI lock waiting for
            // the service to load the next source would be dropped
            ASSERT_TRUE(set_source(front, kWavePath));
            tovu_delay_ms(1);
            ASSERT_TRUE(set_source(back, "/ext/wave_160x80.json"));
            tovu_delay_ms(1); // both first frames, and no later one yet
            lv_lock();
            widget_test::expect_screenshot(d->front, "wave_front");
            widget_test::expect_screenshot(d->back, "wave_back");
            lv_unlock();
            lottie_animation_free(front);
            lottie_animation_free(back);
        });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A picture that fits the heap once, for the service, but not a second time for the widget's copy
// (1000 x 300, 1.2 MB of a 2.2 MB heap) is refused with a line, without a halt; a picture that
// fits twice loads next.
TEST(LottieAnimation, APictureWithoutRoomForTheWidgetsCopyIsRefused) {
    std::string wave = lottie_test::asset("wave.json");
    std::string wide = wave;
    wide.replace(wide.find("\"w\":72"), 6, "\"w\":1000");
    wide.replace(wide.find("\"h\":16"), 6, "\"h\":300");
    CoreResult r = lottie_test::with_service(
        {{kWavePath, wave}, {"/ext/wide.json", wide}}, [](LottieService*) {
            Displays* d = widget_test::start();
            LottieAnimation* w = lottie_animation_alloc(root(d->front));
            EXPECT_FALSE(set_source(w, "/ext/wide.json"));
            EXPECT_EQ(w->canvas_buf_size, 0u);
            EXPECT_EQ(w->canvas_buf, nullptr);
            ASSERT_TRUE(set_source(w, kWavePath));
            EXPECT_EQ(w->canvas_buf_size, 72u * 16u * 4u);
            lottie_animation_free(w);
        });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("No memory for a copy of the 1000 x 300 picture of /ext/wide.json"),
              std::string::npos)
        << r.output;
}

// A frame handed to the widget from another thread, as the service does, and when it ended.
struct Delivery {
    LottieAnimation* widget;
    std::vector<uint32_t> frame;
    uint32_t returned_at = 0;
};

TovuThread* deliver(Delivery* delivery) {
    return storage_test::start_thread("frame", "lottie", [delivery] {
        lottie_animation_update_callback(delivery->frame.data(), delivery->widget);
        delivery->returned_at = tovu_get_tick();
    });
}

// Frames are solid colours (ARGB8888, opaque) on the 16 x 16 still picture, which the service
// renders only once, so that only the frames below reach the widget.
TEST(LottieAnimation, AFrameThatCannotGetTheGuiLockWithin16MsIsDropped) {
    CoreResult r = lottie_test::with_service({{"/ext/still.json", lottie_test::asset("still.json")}}, [](LottieService*) {
        Displays* d = widget_test::start();
        LottieAnimation* w = lottie_animation_alloc(root(d->front));
        ASSERT_TRUE(set_source(w, "/ext/still.json"));
        tovu_delay_ms(1);
        const std::vector<uint32_t> red(256, 0xFFFF0000), green(256, 0xFF00FF00), blue(256, 0xFF0000FF);
        static Delivery delivery;
        delivery = {w, red};
        storage_test::join_thread(deliver(&delivery)); // the lock is free: shown
        EXPECT_EQ(shown(w), red);
        d->front.refresh();
        EXPECT_EQ(d->front.frame[2], 0xFF); // the display's pixel (0, 0) is red

        // another thread holds the GUI lock for 40 ms: the frame gives up after 16 ms
        lv_lock();
        uint32_t held_at = tovu_get_tick();
        delivery = {w, green};
        TovuThread* t = deliver(&delivery);
        tovu_delay_ms(40);
        EXPECT_EQ(delivery.returned_at - held_at, 16u);
        EXPECT_EQ(shown(w), red);
        int flushes = d->front.flushes;
        d->front.refresh(); // nothing was marked for redrawing
        EXPECT_EQ(d->front.flushes, flushes);
        lv_unlock();
        storage_test::join_thread(t);

        // the next frame finds the lock free and is shown
        delivery = {w, blue};
        storage_test::join_thread(deliver(&delivery));
        EXPECT_EQ(shown(w), blue);
        d->front.refresh();
        EXPECT_EQ(d->front.flushes, flushes + 1);
        EXPECT_EQ(d->front.frame[0], 0xFF); // blue
        EXPECT_EQ(d->front.frame[2], 0x00);

        // held for less than the limit, the frame waits and is shown when the lock is let go
        lv_lock();
        held_at = tovu_get_tick();
        delivery = {w, green};
        t = deliver(&delivery);
        tovu_delay_ms(5);
        uint32_t released_at = tovu_get_tick();
        EXPECT_EQ(shown(w), blue);
        lv_unlock();
        storage_test::join_thread(t);
        EXPECT_EQ(delivery.returned_at, released_at);
        EXPECT_EQ(shown(w), green);
        lottie_animation_free(w);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Freeing the widget under the GUI lock while the service's next frame waits for that lock: the
// frame gives up after its 16 ms, the service then frees the task, and no frame comes later.
TEST(LottieAnimation, FreeingWhileAFrameWaitsForTheGuiLock) {
    CoreResult r = lottie_test::with_service({{kWavePath, lottie_test::asset("wave.json")}}, [](LottieService*) {
        Displays* d = widget_test::start();
        LottieAnimation* w = lottie_animation_alloc(root(d->front));
        ASSERT_TRUE(set_source(w, kWavePath));
        tovu_delay_ms(1); // the first frame
        lv_lock();
        tovu_delay_ms(40); // the second frame (at 33 ms) now waits for the lock
        uint32_t freeing_at = tovu_get_tick();
        lottie_animation_free(w);
        uint32_t freed_in = tovu_get_tick() - freeing_at;
        EXPECT_GT(freed_in, 0u);
        EXPECT_LE(freed_in, 16u);
        lv_unlock();
        tovu_delay_ms(100);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A widget with the Lottie service running but no card: enough for the halts of its own checks.
LottieAnimation* fresh() {
    TovuThread* srv = tovu_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
    tovu_thread_set_appid(srv, "lottie");
    tovu_thread_start(srv);
    return lottie_animation_alloc(root(widget_test::start()->front));
}

TEST(LottieAnimation, ContractViolationsHalt) {
    static const uint32_t frame[4] = {};
    static const HaltCase cases[] = {
        {"null parent", [] { lottie_animation_alloc(nullptr); }, "tovu_check failed"},
        {"free null", [] { lottie_animation_free(nullptr); }, "tovu_check failed"},
        {"source of null", [] { lottie_animation_set_source(nullptr, "/ext/a.json"); }, "tovu_check failed"},
        {"null source", [] { lottie_animation_set_source(fresh(), nullptr); }, "tovu_check failed"},
        {"slot of null", [] { lottie_animation_override_slot(nullptr, "{}"); }, "tovu_check failed"},
        {"null slot", [] { lottie_animation_override_slot(fresh(), nullptr); }, "tovu_check failed"},
        {"null frame", [] { lottie_animation_update_callback(nullptr, fresh()); }, "tovu_check failed"},
        {"null context", [] { lottie_animation_update_callback(frame, nullptr); }, "tovu_check failed"},
    };
    expect_halts(cases);
}

} // namespace
