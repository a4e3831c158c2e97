// The slider view on both displays with their themes: its parts and classes, the keys at and
// between the limits with the callbacks they give, the level images, the setters' cuts, the
// pictures against reference screenshots and the contract checks.
#include "slider_view_i.h"

#include "firmware_test.h"
#include "mem_fs.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

using dolv::test::expect_halts;
using dolv::test::HaltCase;
using dolv::test::run_firmware;

using widget_test::Displays;
using widget_test::root;

namespace {

// A ".bin" picture of w x h pixels of one grey.
std::vector<uint8_t> bin_picture(uint8_t w, uint8_t h, uint8_t grey) {
    std::vector<uint8_t> f = {LV_IMAGE_HEADER_MAGIC, uint8_t(LV_COLOR_FORMAT_L8), 0, 0, w, 0, h, 0, w, 0, 0, 0};
    f.resize(f.size() + size_t(w) * h, grey);
    return f;
}

Displays* start() {
    Displays* d = widget_test::start();
    lvtest::mem_fs_register();
    lvtest::mem_fs_put("/on_7x7.bin", bin_picture(7, 7, 0xFF));
    lvtest::mem_fs_put("/off_7x7.bin", bin_picture(7, 7, 0x60));
    return d;
}

InputEvent key(InputKey k, InputType type = InputTypeShort) { return InputEvent{k, type, 0, 1}; }

struct Calls {
    std::vector<int32_t> values;
};

void record(int32_t value, void* context) { static_cast<Calls*>(context)->values.push_back(value); }

// A slider view of the volume page: 0 to 100 in steps of 5 with the suffix "%".
SliderView* volume_view(Widget* parent, int32_t value, Calls* calls) {
    SliderView* view = slider_view_alloc(parent);
    slider_view_set_range(view, 0, 100);
    slider_view_set_step(view, 5);
    slider_view_set_value(view, value);
    slider_view_set_suffix(view, "%");
    slider_view_set_callback(view, record, calls);
    return view;
}

bool disabled(lv_obj_t* obj) { return lv_obj_has_state(obj, LV_STATE_DISABLED); }
std::string text(SliderView* view) { return lv_label_get_text(view->value_label); }
bool feed(SliderView* view, InputKey k, InputType type = InputTypeShort) {
    InputEvent e = key(k, type);
    return widget_input(slider_view_get_base(view), &e);
}

} // namespace

TEST(SliderView, PartsAndClasses) {
    auto r = run_firmware([] {
        Displays* d = start();
        EXPECT_STREQ(slider_view_lvgl_class.name, "widget-slider-view");
        EXPECT_EQ(slider_view_lvgl_class.base_class, &widget_lvgl_class);
        EXPECT_EQ(slider_view_bar_lvgl_class.base_class, &lv_bar_class);
        EXPECT_EQ(slider_view_text_container_lvgl_class.base_class, &lv_obj_class);
        EXPECT_EQ(slider_view_arrow_label_lvgl_class.base_class, &lv_label_class);
        EXPECT_EQ(slider_view_image_lvgl_class.base_class, &lv_image_class);

        SliderView* view = slider_view_alloc(root(d->front));
        lv_obj_t* obj = &view->base.base;
        ASSERT_EQ(lv_obj_get_child_count(obj), 2u);
        EXPECT_EQ(lv_obj_get_child(obj, 0), view->bar);
        lv_obj_t* row = lv_obj_get_child(obj, 1);
        EXPECT_TRUE(lv_obj_check_type(row, &slider_view_text_container_lvgl_class));
        ASSERT_EQ(lv_obj_get_child_count(row), 3u);
        EXPECT_EQ(lv_obj_get_child(row, 0), view->left_arrow_label);
        EXPECT_EQ(lv_obj_get_child(row, 1), view->value_label);
        EXPECT_EQ(lv_obj_get_child(row, 2), view->right_arrow_label);
        EXPECT_STREQ(lv_label_get_text(view->left_arrow_label), "<");
        EXPECT_STREQ(lv_label_get_text(view->right_arrow_label), ">");
        EXPECT_EQ(lv_obj_get_style_bg_opa(view->bar, LV_PART_INDICATOR), LV_OPA_COVER);
        // The bar's default range, step 1, value 0: the left arrow at its limit
        EXPECT_EQ(view->min_value, 0);
        EXPECT_EQ(view->max_value, 100);
        EXPECT_EQ(view->step, 1);
        EXPECT_EQ(text(view), "0");
        EXPECT_TRUE(disabled(view->left_arrow_label));
        EXPECT_FALSE(disabled(view->right_arrow_label));
        EXPECT_TRUE(feed(view, InputKeyUp));
        EXPECT_EQ(text(view), "1");
        EXPECT_EQ(lv_bar_get_value(view->bar), 1);

        slider_view_add_level_image(view, 1, "/on_7x7.bin");
        EXPECT_TRUE(lv_obj_check_type(view->level_images[0].image, &slider_view_image_lvgl_class));
        EXPECT_EQ(lv_obj_get_parent(view->level_images[0].image), obj);
        slider_view_free(view);
        EXPECT_FALSE(lv_obj_is_valid(obj));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// At a limit the key is not consumed and nothing is reported; between them each key is one
// step, cut at the limit, and one callback with the new value.
TEST(SliderView, KeysStepWithinTheLimits) {
    auto r = run_firmware([] {
        Displays* d = start();
        Calls calls;
        SliderView* view = volume_view(root(d->front), 100, &calls);
        EXPECT_EQ(text(view), "100%");
        EXPECT_TRUE(disabled(view->right_arrow_label));
        EXPECT_FALSE(disabled(view->left_arrow_label));
        EXPECT_FALSE(feed(view, InputKeyUp));
        EXPECT_TRUE(calls.values.empty());

        EXPECT_TRUE(feed(view, InputKeyDown));
        EXPECT_EQ(calls.values, std::vector<int32_t>{95});
        EXPECT_EQ(text(view), "95%");
        EXPECT_EQ(lv_bar_get_value(view->bar), 95);
        EXPECT_FALSE(disabled(view->right_arrow_label));

        // A step that does not divide the range stops exactly at the limit, both ways
        calls.values.clear();
        slider_view_set_value(view, 98);
        EXPECT_TRUE(feed(view, InputKeyUp));
        EXPECT_FALSE(feed(view, InputKeyUp));
        slider_view_set_value(view, 3);
        EXPECT_TRUE(feed(view, InputKeyDown));
        EXPECT_FALSE(feed(view, InputKeyDown));
        EXPECT_TRUE(disabled(view->left_arrow_label));
        EXPECT_EQ(calls.values, (std::vector<int32_t>{100, 0}));

        // Only Short Up and Down: other keys and types go on to others
        calls.values.clear();
        slider_view_set_value(view, 50);
        for (InputEvent e : {key(InputKeyOk), key(InputKeyStart), key(InputKeyBack),
                             key(InputKeyUp, InputTypePress), key(InputKeyDown, InputTypeLong),
                             key(InputKeyUp, InputTypeRepeat)}) {
            EXPECT_FALSE(widget_input(slider_view_get_base(view), &e));
        }
        EXPECT_TRUE(calls.values.empty());
        EXPECT_EQ(text(view), "50%");

        // Without a callback the keys still step
        slider_view_set_callback(view, nullptr, nullptr);
        EXPECT_TRUE(feed(view, InputKeyUp));
        EXPECT_EQ(text(view), "55%");
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The setters cut the value into the limits without a callback.
TEST(SliderView, SettersCutWithoutCallback) {
    auto r = run_firmware([] {
        Displays* d = start();
        Calls calls;
        SliderView* view = volume_view(root(d->back), 40, &calls);
        struct Case {
            const char* what;
            void (*act)(SliderView*);
            int32_t value;
        };
        const Case cases[] = {
            {"above", [](SliderView* v) { slider_view_set_value(v, 250); }, 100},
            {"below", [](SliderView* v) { slider_view_set_value(v, -7); }, 0},
            {"range above", [](SliderView* v) { slider_view_set_range(v, 10, 20); }, 10},
            {"value in new range", [](SliderView* v) { slider_view_set_value(v, 15); }, 15},
            {"range below", [](SliderView* v) { slider_view_set_range(v, -30, -20); }, -20},
            {"one-value range", [](SliderView* v) { slider_view_set_range(v, 7, 7); }, 7},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            c.act(view);
            EXPECT_EQ(slider_view_get_value(view), c.value);
            EXPECT_EQ(lv_bar_get_value(view->bar), c.value);
            EXPECT_EQ(text(view), std::to_string(c.value) + "%");
        }
        EXPECT_TRUE(calls.values.empty());
        // a range of one value: both arrows at their limits, neither key taken
        EXPECT_TRUE(disabled(view->left_arrow_label));
        EXPECT_TRUE(disabled(view->right_arrow_label));
        EXPECT_FALSE(feed(view, InputKeyUp));
        EXPECT_FALSE(feed(view, InputKeyDown));

        // The suffix is a copy, and none shows the bare number
        char suffix[] = " dB";
        slider_view_set_suffix(view, suffix);
        strcpy(suffix, "xx");
        EXPECT_EQ(text(view), "7 dB");
        slider_view_set_suffix(view, nullptr);
        EXPECT_EQ(text(view), "7");
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Level images 1 and 0, added in that order: 0 shows the image of level 0, any value from 1 that
// of level 1; only one is visible at a time.
TEST(SliderView, LevelImagesFollowTheValue) {
    auto r = run_firmware([] {
        Displays* d = start();
        Calls calls;
        SliderView* view = volume_view(root(d->front), 0, &calls);
        slider_view_add_level_image(view, 1, "/on_7x7.bin");
        slider_view_add_level_image(view, 0, "/off_7x7.bin");
        ASSERT_EQ(view->level_image_count, 2u);
        lv_obj_t* on = view->level_images[0].image;
        lv_obj_t* off = view->level_images[1].image;
        EXPECT_STREQ(static_cast<const char*>(lv_image_get_src(on)), "/on_7x7.bin");
        auto shown = [&] {
            bool on_shown = !lv_obj_has_flag(on, LV_OBJ_FLAG_HIDDEN);
            bool off_shown = !lv_obj_has_flag(off, LV_OBJ_FLAG_HIDDEN);
            EXPECT_NE(on_shown, off_shown);
            EXPECT_EQ(view->active_image, on_shown ? on : off);
            return on_shown ? 1 : 0;
        };
        EXPECT_EQ(shown(), 0);
        EXPECT_TRUE(feed(view, InputKeyUp));
        EXPECT_EQ(shown(), 1);
        slider_view_set_value(view, 100);
        EXPECT_EQ(shown(), 1);
        slider_view_set_value(view, 1);
        EXPECT_EQ(shown(), 1);
        EXPECT_TRUE(feed(view, InputKeyDown));
        EXPECT_EQ(shown(), 0);

        // No image qualifies below every level: none is shown
        slider_view_set_range(view, -10, 100);
        slider_view_set_value(view, -5);
        EXPECT_EQ(view->active_image, nullptr);
        EXPECT_TRUE(lv_obj_has_flag(on, LV_OBJ_FLAG_HIDDEN));
        EXPECT_TRUE(lv_obj_has_flag(off, LV_OBJ_FLAG_HIDDEN));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The volume page's look: the green bar at 35 % with the sound image in front; at the back the
// bar under the value, the left arrow dimmed at 0 and the right one at 100.
TEST(SliderView, Screenshots) {
    auto r = run_firmware([] {
        static Calls calls;
        static void (*const show)(Widget*, int32_t) = [](Widget* root, int32_t value) {
            SliderView* view = volume_view(root, value, &calls);
            slider_view_set_bar_gradient(view, Color{.blue = 36, .green = 66, .red = 16},
                                         Color{.blue = 74, .green = 163, .red = 22});
            slider_view_add_level_image(view, 1, "/on_7x7.bin");
            slider_view_add_level_image(view, 0, "/off_7x7.bin");
        };
        widget_test::expect_screenshots(
            start(),
            {
                {"slider_view_35", [](Widget* root, const lvtest::Display&) { show(root, 35); }},
                {"slider_view_0", [](Widget* root, const lvtest::Display&) { show(root, 0); }},
                {"slider_view_100",
                 [](Widget* root, const lvtest::Display&) { show(root, 100); }},
            });
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(SliderView, ContractViolationsHalt) {
    static SliderView* view;
    static const auto fresh = [] { view = slider_view_alloc(root(start()->front)); };
    static const HaltCase cases[] = {
        {"null parent", [] { slider_view_alloc(nullptr); }, "tovu_check failed"},
        {"null view", [] { slider_view_set_value(nullptr, 1); }, "tovu_check failed"},
        {"null free", [] { slider_view_free(nullptr); }, "tovu_check failed"},
        {"max below min",
         [] {
             fresh();
             slider_view_set_range(view, 5, 4);
         },
         "tovu_check failed"},
        {"step 0",
         [] {
             fresh();
             slider_view_set_step(view, 0);
         },
         "tovu_check failed"},
        {"negative step",
         [] {
             fresh();
             slider_view_set_step(view, -5);
         },
         "tovu_check failed"},
        {"null image path",
         [] {
             fresh();
             slider_view_add_level_image(view, 1, nullptr);
         },
         "tovu_check failed"},
    };
    expect_halts(cases);
}
