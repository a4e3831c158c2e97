// The debug application "BackDisplayTest": 13 test patterns in 16 greys on a canvas of the whole
// back display (System layer, so it covers the status column too), drawn again every 16 ms; on
// the front display the grey's level in percent and the pattern's name. Short Ok or Start: the
// next pattern; the encoder (Up, Down): the grey; a Short Back ends it.
//
// The input callback runs in the GUI thread under the GUI lock, which every update takes: it
// posts without waiting, and a key that finds the queue full is dropped.

#include "back_display_test.h"

#include "debug_app_common.h"
#include "gui.h"
#include "label.h"
#include "toolbox/color.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/record.h"

#include <stdlib.h>

namespace {

constexpr uint32_t kEventQueueSize = 16;
constexpr uint32_t kRefreshMs = 16;
constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 80;
constexpr uint8_t kColorCount = 16;
constexpr uint8_t kPatternCount = 13;

enum BackDisplayTestAppEvent : uint8_t {
    BackDisplayTestAppEventNextPattern = 0,
    BackDisplayTestAppEventPrevPattern = 1,
    BackDisplayTestAppEventNextColor = 2,
    BackDisplayTestAppEventPrevColor = 3,
    BackDisplayTestAppEventTick = 4,
    BackDisplayTestAppEventExit = 5,
};

struct BackDisplayTestColorInfo {
    Color color;
    const char* name;
};

struct BackDisplayTestPatternInfo {
    void (*draw)(Canvas* canvas, uint8_t color);
    const char* name;
};

struct BackDisplayTestApp {
    DebugAppLoop loop; // the event loop, its event queue and its periodic timer
    Gui* gui;
    Widget* app_window;
    Label* pattern_label;
    Canvas* canvas;
    uint8_t current_pattern;
    uint8_t current_color;
    bool label_shown;
    uint8_t shown_pattern; // what the label shows
    uint8_t shown_color;
};

constexpr Color grey(uint8_t level) {
    return Color{.blue = level, .green = level, .red = level};
}

// Entry i: all channels 255 - 17 i, named 15 - i.
const BackDisplayTestColorInfo back_display_test_colors[kColorCount] = {
    {grey(255), "15"}, {grey(238), "14"}, {grey(221), "13"}, {grey(204), "12"},
    {grey(187), "11"}, {grey(170), "10"}, {grey(153), "9"},  {grey(136), "8"},
    {grey(119), "7"},  {grey(102), "6"},  {grey(85), "5"},   {grey(68), "4"},
    {grey(51), "3"},   {grey(34), "2"},   {grey(17), "1"},   {grey(0), "0"},
};

// Where the tearing bars stand: from the firmware's start, across drawings and runs.
int32_t tearing_x = 0;
int32_t tearing_y = 0;

Color color_of(uint8_t index) {
    return back_display_test_colors[index].color;
}

int32_t random_below(int32_t limit) {
    return int32_t(uint32_t(rand()) % uint32_t(limit));
}

void pattern_fill(Canvas* canvas, uint8_t k) {
    canvas_set_fill_color(canvas, color_of(k));
    canvas_fill(canvas);
}

void pattern_fill_inverted(Canvas* canvas, uint8_t k) {
    canvas_set_fill_color(canvas, color_of(uint8_t(kColorCount - 1 - k)));
    canvas_fill(canvas);
}

void pattern_checkerboard(Canvas* canvas, uint8_t k) {
    canvas_set_line_width(canvas, 0);
    canvas_set_fill_color(canvas, color_of(k));
    for (int32_t x = 0; x < kWidth; x += 16) {
        for (int32_t y = 0; y < kHeight; y += 16) {
            if ((x / 16 + y / 16) % 2 == 0) {
                canvas_draw_rect(canvas, x, y, 16, 16, true);
            }
        }
    }
}

// The bars of grey i for every i where `drawn(i)`, across (horizontal) or down.
template <typename Drawn>
void pattern_bars(Canvas* canvas, bool horizontal, Drawn drawn) {
    canvas_set_line_width(canvas, 0);
    for (int32_t i = 0; i < kColorCount; i++) {
        if (!drawn(i)) {
            continue;
        }
        canvas_set_fill_color(canvas, color_of(uint8_t(i)));
        if (horizontal) {
            canvas_draw_rect(canvas, i * kWidth / 16, 0, kWidth / 16, kHeight, true);
        } else {
            canvas_draw_rect(canvas, 0, i * kHeight / 16, kWidth, kHeight / 16, true);
        }
    }
}

void pattern_gradient_horizontal(Canvas* canvas, uint8_t k) {
    pattern_bars(canvas, true, [k](int32_t i) { return i >= k; });
}

void pattern_gradient_vertical(Canvas* canvas, uint8_t k) {
    pattern_bars(canvas, false, [k](int32_t i) { return i >= k; });
}

void pattern_gradient_reverse_horizontal(Canvas* canvas, uint8_t k) {
    pattern_bars(canvas, true, [k](int32_t i) { return 15 - i > k; });
}

void pattern_gradient_reverse_vertical(Canvas* canvas, uint8_t k) {
    pattern_bars(canvas, false, [k](int32_t i) { return 15 - i > k; });
}

void pattern_rand(Canvas* canvas, uint8_t k) {
    for (int32_t i = 0; i < kWidth * kHeight / 10; i++) {
        const int32_t x = random_below(kWidth);
        const int32_t y = random_below(kHeight);
        canvas_draw_pixel(canvas, x, y, color_of(k));
    }
}

void pattern_rand_grayscale(Canvas* canvas, uint8_t k) {
    const uint32_t level = color_of(k).red;
    for (int32_t i = 0; i < kWidth * kHeight / 10; i++) {
        const int32_t x = random_below(kWidth);
        const int32_t y = random_below(kHeight);
        const uint32_t r = uint32_t(rand());
        // Black, level 0, takes the whole low byte of the number
        const uint8_t value = uint8_t(level == 0 ? r : r % level);
        canvas_draw_pixel(canvas, x, y, grey(value));
    }
}

void pattern_rand_lines(Canvas* canvas, uint8_t k) {
    canvas_set_line_color(canvas, color_of(k));
    for (int32_t i = 0; i < 30; i++) {
        const int32_t x1 = random_below(kWidth);
        const int32_t y1 = random_below(kHeight);
        const int32_t x2 = random_below(kWidth);
        const int32_t y2 = random_below(kHeight);
        canvas_draw_line(canvas, x1, y1, x2, y2);
    }
}

void pattern_rand_squares(Canvas* canvas, uint8_t k) {
    canvas_set_fill_color(canvas, color_of(k));
    for (int32_t i = 0; i < 10; i++) {
        const int32_t x = random_below(kWidth);
        const int32_t y = random_below(kHeight);
        const int32_t side = random_below(20);
        if (side > 0) { // a square of no side draws nothing
            canvas_draw_rect(canvas, x, y, side, side, true);
        }
    }
}

void pattern_tearing_vertical(Canvas* canvas, uint8_t k) {
    canvas_set_line_color(canvas, color_of(k));
    canvas_draw_rect(canvas, tearing_x, 0, 10, kHeight, true);
    tearing_x += 5;
    if (tearing_x >= kWidth) {
        tearing_x = 0;
    }
}

void pattern_tearing_horizontal(Canvas* canvas, uint8_t k) {
    canvas_set_line_color(canvas, color_of(k));
    canvas_draw_rect(canvas, 0, tearing_y, kWidth, 10, true);
    tearing_y += 5;
    if (tearing_y >= kHeight) {
        tearing_y = 0;
    }
}

const BackDisplayTestPatternInfo back_display_test_patterns[kPatternCount] = {
    {pattern_fill, "Fill"},
    {pattern_fill_inverted, "Fill inverted"},
    {pattern_checkerboard, "Checker"},
    {pattern_gradient_horizontal, "Gradient H"},
    {pattern_gradient_vertical, "Gradient V"},
    {pattern_gradient_reverse_horizontal, "Gradient HR"},
    {pattern_gradient_reverse_vertical, "Gradient VR"},
    {pattern_rand, "Rand"},
    {pattern_rand_grayscale, "Rand Gr"},
    {pattern_rand_lines, "Rand Lines"},
    {pattern_rand_squares, "Rand Squares"},
    {pattern_tearing_vertical, "Tearing V"},
    {pattern_tearing_horizontal, "Tearing H"},
};

} // namespace

const char* back_display_test_pattern_to_string(uint8_t pattern) {
    tovu_check(pattern < kPatternCount);
    return back_display_test_patterns[pattern].name;
}

// Under the GUI lock: one drawing of the pattern in the grey of `color`.
void back_display_test_canvas_update(Canvas* canvas, uint8_t pattern, uint8_t color) {
    tovu_check(canvas != nullptr);
    tovu_check(color < kColorCount);
    tovu_check(pattern < kPatternCount);
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    canvas_set_line_width(canvas, 1);
    back_display_test_patterns[pattern].draw(canvas, color);
    canvas_draw_end(canvas);
}

namespace {

// The pattern drawn again; the label set only when its text changes, so that the front is not
// redrawn for each drawing of the back.
void back_display_test_update(BackDisplayTestApp* app) {
    gui_lock(app->gui);
    back_display_test_canvas_update(app->canvas, app->current_pattern, app->current_color);
    if (!app->label_shown || app->shown_pattern != app->current_pattern ||
        app->shown_color != app->current_color) {
        label_set_text_fmt(app->pattern_label, "Color: %.0f%%\nPattern: %s",
                           double(float(kColorCount - 1 - app->current_color) * 6.6666665f),
                           back_display_test_pattern_to_string(app->current_pattern));
        app->label_shown = true;
        app->shown_pattern = app->current_pattern;
        app->shown_color = app->current_color;
    }
    gui_unlock(app->gui);
}

void back_display_test_timer_callback(void* context) {
    back_display_test_update(static_cast<BackDisplayTestApp*>(context));
}

// GUI thread, lock held: posts without waiting (see the top of the file).
bool back_display_test_input_callback(const InputEvent* event, void* context) {
    BackDisplayTestApp* app = static_cast<BackDisplayTestApp*>(context);
    tovu_check(event != nullptr && app != nullptr);
    if (event->type != InputTypeShort) {
        return false; // a Long Start included: it reaches the layers below
    }
    BackDisplayTestAppEvent message;
    if (event->key == InputKeyUp) {
        message = BackDisplayTestAppEventPrevColor;
    } else if (event->key == InputKeyDown) {
        message = BackDisplayTestAppEventNextColor;
    } else if (event->key == InputKeyOk || event->key == InputKeyStart) {
        message = BackDisplayTestAppEventNextPattern;
    } else if (event->key == InputKeyBack) {
        message = BackDisplayTestAppEventExit;
    } else {
        return false;
    }
    (void)tovu_message_queue_put(app->loop.event_queue, &message, 0);
    return true;
}

void back_display_test_queue_callback(TovuEventLoopObject object, void* context) {
    (void)object;
    BackDisplayTestApp* app = static_cast<BackDisplayTestApp*>(context);
    BackDisplayTestAppEvent event;
    if (tovu_message_queue_get(app->loop.event_queue, &event, 0) != TovuStatusOk) {
        return;
    }
    switch (event) {
    case BackDisplayTestAppEventNextPattern:
    case BackDisplayTestAppEventPrevPattern:
        app->current_pattern = debug_app_index_step(
            app->current_pattern, kPatternCount,
            event == BackDisplayTestAppEventNextPattern ? 1 : -1);
        break;
    case BackDisplayTestAppEventNextColor:
    case BackDisplayTestAppEventPrevColor:
        app->current_color = debug_app_index_step(
            app->current_color, kColorCount, event == BackDisplayTestAppEventNextColor ? 1 : -1);
        break;
    case BackDisplayTestAppEventExit:
        tovu_event_loop_stop(app->loop.event_loop);
        break;
    default:
        break;
    }
    back_display_test_update(app);
}

} // namespace

int32_t back_display_test(void* args) {
    (void)args;
    BackDisplayTestApp* app =
        static_cast<BackDisplayTestApp*>(calloc(1, sizeof(BackDisplayTestApp)));
    tovu_check(app != nullptr);
    app->loop = debug_app_loop_alloc(kEventQueueSize, sizeof(BackDisplayTestAppEvent),
                                     back_display_test_queue_callback,
                                     back_display_test_timer_callback, app);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, back_display_test_input_callback, app);
    app->app_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    app->pattern_label = label_alloc(app->app_window);
    GuiLayer* system = gui_get_layer(app->gui, GuiLayerIdSystem);
    app->canvas = canvas_alloc(gui_layer_get_root_widget(system, GuiDisplayIdBack), kWidth, kHeight);
    gui_unlock(app->gui);

    app->current_pattern = 0;
    app->current_color = 0;
    back_display_test_update(app);
    tovu_event_loop_timer_start(app->loop.timer, tovu_ms_to_ticks(kRefreshMs));

    tovu_event_loop_run(app->loop.event_loop);

    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, back_display_test_input_callback);
    widget_free(app->app_window); // its label with it
    canvas_free(app->canvas);
    gui_unlock(app->gui);
    tovu_record_close(RECORD_GUI);
    debug_app_loop_free(&app->loop);
    free(app);
    return 0;
}
