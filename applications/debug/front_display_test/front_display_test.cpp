// The debug application "FrontDisplayTest": 14 test patterns in 7 colours on a 72 x 16 canvas of
// the front display, drawn again every 16 ms (so the animated and random ones move); on the back
// display the keys' help and the pattern's and colour's names. Short Ok or Start: the next
// pattern; the encoder (Up, Down): the colour; a Long Start switches the matrix's supply off,
// and the test draws on; a Short Back ends it, with the supply switched on again.
//
// The input callback runs in the GUI thread under the GUI lock, which every update takes: it
// posts without waiting, and a key that finds the queue full is dropped (a wait there would stop
// both for good after a burst of keys, such as a fast turn of the encoder).

#include "front_display_test.h"

#include "debug_app_common.h"
#include "flex_layout.h"
#include "gui.h"
#include "label.h"
#include "toolbox/color.h"
#include "tovu_hal_display_power.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/record.h"

#include <stdlib.h>

namespace {

constexpr uint32_t kEventQueueSize = 16;
constexpr uint32_t kRefreshMs = 16;
constexpr int32_t kWidth = 72;
constexpr int32_t kHeight = 16;

enum FrontDisplayTestAppEvent : uint8_t {
    FrontDisplayTestAppEventNextPattern = 0,
    FrontDisplayTestAppEventPrevPattern = 1,
    FrontDisplayTestAppEventNextColor = 2,
    FrontDisplayTestAppEventPrevColor = 3,
    FrontDisplayTestAppEventDisplayPower = 4,
    FrontDisplayTestAppEventTick = 5,
    FrontDisplayTestAppEventExit = 6,
};

enum FrontDisplayTestColor : uint8_t {
    FrontDisplayTestColorRed = 0,
    FrontDisplayTestColorGreen,
    FrontDisplayTestColorBlue,
    FrontDisplayTestColorYellow,
    FrontDisplayTestColorCian,
    FrontDisplayTestColorPurple,
    FrontDisplayTestColorWhite,
    FrontDisplayTestColorCount,
};

enum FrontDisplayTestPattern : uint8_t {
    FrontDisplayTestPatternChess = 0,
    FrontDisplayTestPatternLinesHorizontal,
    FrontDisplayTestPatternLinesVertical,
    FrontDisplayTestPatternFullFill,
    FrontDisplayTestPatternRectangulars,
    FrontDisplayTestPatternCross,
    FrontDisplayTestPatternFrame,
    FrontDisplayTestPatternGradientFull,
    FrontDisplayTestPatternGradientLow,
    FrontDisplayTestPatternAnimFill,
    FrontDisplayTestPatternAnimHalfFill,
    FrontDisplayTestPatternAnimFill10Noise,
    FrontDisplayTestPatternAnimFill25Noise,
    FrontDisplayTestPatternAnimFill50Noise,
    FrontDisplayTestPatternCount,
};

struct FrontDisplayTestColorData {
    const char* name;
    Color color;
};

struct FrontDisplayTestPatternData {
    void (*set)(Canvas* canvas, Color color);
    const char* name;
};

struct FrontDisplayTestApp {
    DebugAppLoop loop; // the event loop, its event queue and its periodic timer
    Gui* gui;
    FlexLayout* flex;
    Label* static_label;
    Label* pattern_label;
    Label* color_label;
    Canvas* canvas;
    FrontDisplayTestPattern pattern;
    FrontDisplayTestColor color;
    bool display_off; // this test switched the matrix's supply off
    bool labels_shown;
    uint8_t shown_pattern; // what the labels show
    uint8_t shown_color;
};

constexpr Color rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return Color{.blue = blue, .green = green, .red = red};
}

const FrontDisplayTestColorData front_display_test_color[FrontDisplayTestColorCount] = {
    {"Red", rgb(255, 0, 0)},    {"Green", rgb(0, 255, 0)},    {"Blue", rgb(0, 0, 255)},
    {"Yellow", rgb(255, 255, 0)}, {"Cyan", rgb(0, 255, 255)}, {"Purple", rgb(255, 0, 255)},
    {"White", rgb(255, 255, 255)},
};

// The frame of the animated bars, shared by both of their patterns; it runs on from the
// firmware's start, across runs of the test.
uint32_t animation_frame = 0;

void pattern_chess(Canvas* canvas, Color c) {
    canvas_set_line_width(canvas, 0);
    canvas_set_fill_color(canvas, c);
    for (int32_t x = 0; x < kWidth; x += 4) {
        for (int32_t y = 0; y < kHeight; y += 4) {
            if ((x / 4) % 2 == (y / 4) % 2) {
                canvas_draw_rect(canvas, x, y, 4, 4, true);
            }
        }
    }
}

void pattern_lines_horizontal(Canvas* canvas, Color c) {
    canvas_set_line_color(canvas, c);
    canvas_set_line_width(canvas, 1);
    for (int32_t y = 0; y < kHeight; y += 2) {
        canvas_draw_line(canvas, 0, y, kWidth, y);
    }
}

void pattern_lines_vertical(Canvas* canvas, Color c) {
    canvas_set_line_color(canvas, c);
    canvas_set_line_width(canvas, 1);
    for (int32_t x = 0; x < kWidth; x += 2) {
        canvas_draw_line(canvas, x, 0, x, kHeight);
    }
}

void pattern_full_fill(Canvas* canvas, Color c) {
    canvas_set_fill_color(canvas, c);
    canvas_fill(canvas);
}

void pattern_rectangulars(Canvas* canvas, Color c) {
    canvas_set_fill_color(canvas, c);
    canvas_set_line_width(canvas, 0);
    const int32_t width = kWidth / 6;
    for (int32_t i = 0; i < 3; i++) {
        canvas_draw_rect(canvas, 2 * i * width, 0, width, kHeight, true);
    }
}

void pattern_cross(Canvas* canvas, Color c) {
    canvas_set_line_color(canvas, c);
    canvas_set_line_width(canvas, 1);
    canvas_draw_line(canvas, 0, 0, kWidth - 1, kHeight - 1);
    canvas_draw_line(canvas, 0, kHeight - 1, kWidth - 1, 0);
}

void pattern_frame(Canvas* canvas, Color c) {
    canvas_set_line_color(canvas, c);
    canvas_set_line_width(canvas, 1);
    canvas_draw_rect(canvas, 0, 0, kWidth, kHeight, false);
}

// Each present channel of c times a (as the Part's arithmetic gives it: 256 - a for 255).
void pattern_gradient_full(Canvas* canvas, Color c) {
    canvas_set_line_width(canvas, 1);
    for (int32_t x = 0; x < kWidth; x++) {
        const uint8_t a = uint8_t(255 - (x * 255 / kWidth));
        canvas_set_line_color(canvas, rgb(uint8_t(c.red * a), uint8_t(c.green * a),
                                          uint8_t(c.blue * a)));
        canvas_draw_line(canvas, x, 0, x, kHeight);
    }
}

void pattern_gradient_low(Canvas* canvas, Color c) {
    canvas_set_line_width(canvas, 1);
    for (int32_t x = 0; x < kWidth; x++) {
        const uint8_t v = uint8_t(x);
        canvas_set_line_color(canvas, rgb(c.red ? v : 0, c.green ? v : 0, c.blue ? v : 0));
        canvas_draw_line(canvas, x, 0, x, kHeight);
    }
}

void pattern_bars(Canvas* canvas, Color c, int32_t width) {
    const int32_t third = kWidth / 3;
    canvas_set_fill_color(canvas, c);
    canvas_set_line_width(canvas, 0);
    if (width == 0) {
        return; // bars of no width draw nothing
    }
    for (int32_t i = 0; i < 3; i++) {
        canvas_draw_rect(canvas, i * third, 0, width, kHeight, true);
    }
}

void pattern_anim_fill(Canvas* canvas, Color c) {
    pattern_bars(canvas, c, int32_t(animation_frame % uint32_t(kWidth / 3)));
    animation_frame++;
}

void pattern_anim_half_fill(Canvas* canvas, Color c) {
    pattern_bars(canvas, c, int32_t((2 * animation_frame) % uint32_t(kWidth / 3)));
    animation_frame++;
}

// Column by column, each pixel lit when `lit` holds for a random number.
template <typename Lit>
void pattern_noise(Canvas* canvas, Color c, Lit lit) {
    for (int32_t x = 0; x < kWidth; x++) {
        for (int32_t y = 0; y < kHeight; y++) {
            if (lit(uint32_t(rand()))) {
                canvas_draw_pixel(canvas, x, y, c);
            }
        }
    }
}

void pattern_noise_10(Canvas* canvas, Color c) {
    pattern_noise(canvas, c, [](uint32_t r) { return r % 10 == 0; });
}

void pattern_noise_25(Canvas* canvas, Color c) {
    pattern_noise(canvas, c, [](uint32_t r) { return (r & 3) == 0; });
}

void pattern_noise_50(Canvas* canvas, Color c) {
    pattern_noise(canvas, c, [](uint32_t r) { return (r & 1) == 0; });
}

const FrontDisplayTestPatternData front_display_test_pattern[FrontDisplayTestPatternCount] = {
    {pattern_chess, "Chess"},
    {pattern_lines_horizontal, "Horizontal Lines"},
    {pattern_lines_vertical, "Vertical Lines"},
    {pattern_full_fill, "Full Fill"},
    {pattern_rectangulars, "Rectangulars"},
    {pattern_cross, "Cross"},
    {pattern_frame, "Frame"},
    {pattern_gradient_full, "Gradient"},
    {pattern_gradient_low, "Gradient Low Brightness"},
    {pattern_anim_fill, "Animated Rectangulars Fill"},
    {pattern_anim_half_fill, "Animated Rectangulars Half Fill"},
    {pattern_noise_10, "Animated Fill 10% Noise"},
    {pattern_noise_25, "Animated Fill 25% Noise"},
    {pattern_noise_50, "Animated Fill 50% Noise"},
};

} // namespace

const char* front_display_get_pattern_str(uint8_t pattern) {
    tovu_check(pattern < FrontDisplayTestPatternCount);
    return front_display_test_pattern[pattern].name;
}

const char* front_display_get_color_str(uint8_t color) {
    tovu_check(color < FrontDisplayTestColorCount);
    return front_display_test_color[color].name;
}

// Under the GUI lock: one drawing of the pattern in the colour.
void front_display_test_set(Canvas* canvas, uint8_t pattern, uint8_t color) {
    tovu_check(canvas != nullptr);
    tovu_check(pattern < FrontDisplayTestPatternCount);
    tovu_check(color < FrontDisplayTestColorCount);
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    front_display_test_pattern[pattern].set(canvas, front_display_test_color[color].color);
    canvas_draw_end(canvas);
}

namespace {

// The pattern drawn again; the labels set only when their text changes, so that the back
// display is not redrawn and sent again for each drawing of the front.
void front_display_test_update(FrontDisplayTestApp* app) {
    gui_lock(app->gui);
    front_display_test_set(app->canvas, app->pattern, app->color);
    if (!app->labels_shown || app->shown_pattern != app->pattern) {
        label_set_text_fmt(app->pattern_label, "Pattern: %s",
                           front_display_get_pattern_str(app->pattern));
    }
    if (!app->labels_shown || app->shown_color != app->color) {
        label_set_text_fmt(app->color_label, "Color: %s", front_display_get_color_str(app->color));
    }
    app->labels_shown = true;
    app->shown_pattern = app->pattern;
    app->shown_color = app->color;
    gui_unlock(app->gui);
}

void front_display_test_timer_callback(void* context) {
    front_display_test_update(static_cast<FrontDisplayTestApp*>(context));
}

// GUI thread, lock held: posts without waiting (see the top of the file).
bool front_display_test_input_callback(const InputEvent* event, void* context) {
    FrontDisplayTestApp* app = static_cast<FrontDisplayTestApp*>(context);
    tovu_check(event != nullptr && app != nullptr);
    FrontDisplayTestAppEvent message;
    if (event->type == InputTypeShort && event->key == InputKeyUp) {
        message = FrontDisplayTestAppEventPrevColor;
    } else if (event->type == InputTypeShort && event->key == InputKeyDown) {
        message = FrontDisplayTestAppEventNextColor;
    } else if (event->type == InputTypeShort &&
               (event->key == InputKeyOk || event->key == InputKeyStart)) {
        message = FrontDisplayTestAppEventNextPattern;
    } else if (event->type == InputTypeShort && event->key == InputKeyBack) {
        message = FrontDisplayTestAppEventExit;
    } else if (event->type == InputTypeLong && event->key == InputKeyStart) {
        message = FrontDisplayTestAppEventDisplayPower;
    } else {
        return false;
    }
    (void)tovu_message_queue_put(app->loop.event_queue, &message, 0);
    return true;
}

void front_display_test_queue_callback(TovuEventLoopObject object, void* context) {
    (void)object;
    FrontDisplayTestApp* app = static_cast<FrontDisplayTestApp*>(context);
    FrontDisplayTestAppEvent event;
    if (tovu_message_queue_get(app->loop.event_queue, &event, 0) != TovuStatusOk) {
        return;
    }
    switch (event) {
    case FrontDisplayTestAppEventNextPattern:
    case FrontDisplayTestAppEventPrevPattern:
        app->pattern = FrontDisplayTestPattern(debug_app_index_step(
            app->pattern, FrontDisplayTestPatternCount,
            event == FrontDisplayTestAppEventNextPattern ? 1 : -1));
        break;
    case FrontDisplayTestAppEventNextColor:
    case FrontDisplayTestAppEventPrevColor:
        app->color = FrontDisplayTestColor(debug_app_index_step(
            app->color, FrontDisplayTestColorCount,
            event == FrontDisplayTestAppEventNextColor ? 1 : -1));
        break;
    case FrontDisplayTestAppEventDisplayPower:
        tovu_hal_display_power_disable();
        app->display_off = true;
        break;
    case FrontDisplayTestAppEventExit:
        tovu_event_loop_stop(app->loop.event_loop);
        break;
    default:
        break;
    }
    front_display_test_update(app);
}

} // namespace

int32_t front_display_test_app(void* args) {
    (void)args;
    FrontDisplayTestApp* app =
        static_cast<FrontDisplayTestApp*>(calloc(1, sizeof(FrontDisplayTestApp)));
    tovu_check(app != nullptr);
    app->loop = debug_app_loop_alloc(kEventQueueSize, sizeof(FrontDisplayTestAppEvent),
                                     front_display_test_queue_callback,
                                     front_display_test_timer_callback, app);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, front_display_test_input_callback, app);
    app->flex = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack),
                                  FlexLayoutTypeColumn);
    app->static_label = label_alloc(flex_layout_get_base(app->flex));
    label_set_text(app->static_label, "Start/Ok - change pattern\nEncoder - change color");
    app->pattern_label = label_alloc(flex_layout_get_base(app->flex));
    app->color_label = label_alloc(flex_layout_get_base(app->flex));
    app->canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), kWidth, kHeight);
    gui_unlock(app->gui);

    app->pattern = FrontDisplayTestPatternChess;
    app->color = FrontDisplayTestColorRed;
    front_display_test_update(app);
    tovu_event_loop_timer_start(app->loop.timer, tovu_ms_to_ticks(kRefreshMs));

    tovu_event_loop_run(app->loop.event_loop);
    if (app->display_off) {
        // The front display service starts the matrix again when its supply line rises
        tovu_hal_display_power_enable();
    }

    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, front_display_test_input_callback);
    flex_layout_free(app->flex); // its labels with it
    canvas_free(app->canvas);
    gui_unlock(app->gui);
    tovu_record_close(RECORD_GUI);
    debug_app_loop_free(&app->loop);
    free(app);
    return 0;
}
