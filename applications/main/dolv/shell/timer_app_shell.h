/**
 * @file timer_app_shell.h
 * The shell that the interval timer and the custom status screen share (C++ only). Each keeps
 * in its own object the fields by the names used here (event_loop, input_queue, event_queue,
 * scene_manager, gui, front_window, back_container, back_window, transition_overlay,
 * timer_card, nav_bar); the templates work on either object, the plain functions on the parts
 * they are given.
 *
 * No thread that posts to an application ever waits for its thread. The GUI thread posts while
 * it holds the GUI lock, which the application thread takes to handle what it posts: a key that
 * finds its queue full is dropped with a warning. The events that must not be lost (the loader's
 * about-to-exit, a model's reports) travel as bits of the loop's custom events, which never
 * fill up: repeats before the application takes them arrive once.
 */
#pragma once

#include "anim_image.h"
#include "anim_menu.h"
#include "flex_layout.h"
#include "gui.h"
#include "label.h"
#include "menu.h"
#include "nav_bar.h"
#include "scene_manager.h"
#include "timer_card.h"
#include "transition_overlay.h"
#include "widget.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"

#include <stddef.h>
#include <stdint.h>

namespace timer_app_shell {

/** Room of each of the application's queues. */
constexpr uint32_t kQueueSize = 8;

/** The custom events that travel as loop bits, in the order in which they are handed on: bit i
 *  stands for events[i]. */
struct LoopEvents {
    const uint32_t* events;
    size_t count;
};

/** Any thread, never waits: an event of `loop_events` sets its loop bit; any other goes into
 *  `queue` and is dropped, with a warning of `tag`, when it is full. */
void send_custom_event(TovuEventLoop* loop, TovuMessageQueue* queue, const LoopEvents& loop_events,
                       uint32_t event, const char* tag);
/** The loop's custom-event callback: each bit set becomes its custom event, in table order. */
void handle_loop_events(SceneManager* scene_manager, const LoopEvents& loop_events, uint32_t bits);
/** Drains the queue of keys without waiting: each Short Back becomes a Back event. */
void drain_input_queue(TovuMessageQueue* queue, SceneManager* scene_manager);
/** Drains the queue of custom events without waiting. */
void drain_event_queue(TovuMessageQueue* queue, SceneManager* scene_manager);
/** GUI thread, lock held: a Short Back is copied into `queue` without waiting (dropped with a
 *  warning of `tag` when it is full) and consumed; everything else is left to others. */
bool post_back_key(TovuMessageQueue* queue, const InputEvent* event, const char* tag);
/** The loader's signals (its thread): 0 stops `loop`, 1 calls `about_to_exit(context)`; true
 *  for both, false for any other. */
bool handle_signal(uint32_t signal, TovuEventLoop* loop, void (*about_to_exit)(void*),
                   void* context);

/** Under the GUI lock: slides `window` horizontally from `start` to `stop` pixels in
 *  `duration_ms`, linearly (a slide still running is replaced). */
void slide_window(Widget* window, int32_t start, int32_t stop, uint32_t duration_ms);
/** Under the GUI lock: ends a running slide and puts `window` back in its place. */
void end_slide(Widget* window);

/** The start screen's widgets: the logo and the animated two-item menu in a row in front, the
 *  same two items as a menu at the back (without callbacks: both menus take the same keys, so
 *  their selections move together). */
struct StartScreenSources {
    const char* logo_path;  /**< played once */
    const char* menu_path;  /**< 120 idle frames, 10 transition frames an item */
    const char* start_text;
    const char* start_icon_path;
    const char* setup_text;
    const char* setup_icon_path;
};
struct StartScreen {
    FlexLayout* front_layout;
    AnimImage* front_logo;
    AnimMenu* front_menu;
    Menu* back_menu;
};
/** Under the GUI lock. */
StartScreen start_screen_alloc(Widget* front_window, Widget* back_window,
                               const StartScreenSources& sources, AnimMenuCallback callback,
                               void* context);
/** Under the GUI lock. */
void start_screen_free(const StartScreen& screen);

/** The same into and out of a scene's data of the start screen's field names. */
template <class Data>
void start_screen_alloc(Data* data, Widget* front_window, Widget* back_window,
                        const StartScreenSources& sources, AnimMenuCallback callback,
                        void* context) {
    StartScreen screen =
        start_screen_alloc(front_window, back_window, sources, callback, context);
    data->front_layout = screen.front_layout;
    data->front_logo = screen.front_logo;
    data->front_menu = screen.front_menu;
    data->back_menu = screen.back_menu;
}
template <class Data>
void start_screen_free(Data* data) {
    start_screen_free(StartScreen{data->front_layout, data->front_logo, data->front_menu,
                                  data->back_menu});
    data->front_layout = nullptr;
    data->front_logo = nullptr;
    data->front_menu = nullptr;
    data->back_menu = nullptr;
}

/** Under the GUI lock: a label of `text`, centred. */
Label* centred_label_alloc(Widget* parent, const char* text);

/** The windows on the Main layer, under the GUI lock: `input_callback` on the layer; on the
 *  front root front_window under the transition overlay (which presses front_window); on the
 *  back root a column (spacing 2) with the navigation bar (height 20, padding 2 left and
 *  right, `header_image_path`), back_window (growing) and the timer card. */
template <class App>
void windows_alloc(App* app, GuiInputCallback input_callback, const char* header_image_path) {
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, input_callback, app);

    Widget* front_root = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    app->front_window = widget_alloc(front_root);
    app->transition_overlay = transition_overlay_alloc(front_root);
    transition_overlay_set_pressed_widget(app->transition_overlay, app->front_window);

    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    app->back_container = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, 2);
    Widget* container = flex_layout_get_base(app->back_container);

    app->nav_bar = nav_bar_alloc(container);
    Widget* nav_bar = nav_bar_get_base(app->nav_bar);
    widget_set_height(nav_bar, 20);
    widget_set_padding(nav_bar, 2, 2, 0, 0);
    nav_bar_set_header_image(app->nav_bar, header_image_path);
    flex_layout_set_child_widget_grow(app->back_container, nav_bar, 0);

    app->back_window = widget_alloc(container);
    flex_layout_set_child_widget_grow(app->back_container, app->back_window, 1);

    app->timer_card = timer_card_alloc(container);
    gui_unlock(app->gui);
}

/** Removes `input_callback` and frees the windows (the column with its children). */
template <class App>
void windows_free(App* app, GuiInputCallback input_callback) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    transition_overlay_free(app->transition_overlay);
    widget_free(app->front_window);
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);
}

/** Creates both queues: 8 keys (`InputEvent`) and 8 custom events (4 bytes each). */
template <class App>
void queues_alloc(App* app) {
    app->input_queue = tovu_message_queue_alloc(kQueueSize, sizeof(InputEvent));
    app->event_queue = tovu_message_queue_alloc(kQueueSize, sizeof(uint32_t));
}

/** Subscribes both queues (In) and sets the loop's custom-event callback. */
template <class App>
void queues_subscribe(App* app, TovuEventLoopEventCallback input_callback,
                      TovuEventLoopEventCallback event_callback,
                      TovuEventLoopCustomCallback loop_events_callback) {
    tovu_event_loop_subscribe_message_queue(app->event_loop, app->input_queue,
                                            TovuEventLoopEventIn, input_callback, app);
    tovu_event_loop_subscribe_message_queue(app->event_loop, app->event_queue,
                                            TovuEventLoopEventIn, event_callback, app);
    tovu_event_loop_set_custom_event_callback(app->event_loop, loop_events_callback, app);
}

/** Unsubscribes and frees both queues, then the loop. */
template <class App>
void queues_and_loop_free(App* app) {
    tovu_event_loop_unsubscribe(app->event_loop, app->input_queue);
    tovu_event_loop_unsubscribe(app->event_loop, app->event_queue);
    tovu_event_loop_free(app->event_loop);
    tovu_message_queue_free(app->input_queue);
    tovu_message_queue_free(app->event_queue);
}

/** Sets `preset` on the overlay and shows it, freezing the front picture. */
template <class App>
void prepare_transition(App* app, const TransitionOverlayPreset* preset) {
    gui_lock(app->gui);
    transition_overlay_set_preset(app->transition_overlay, preset);
    transition_overlay_show(app->transition_overlay);
    gui_unlock(app->gui);
}

/** Starts the prepared transition (nothing when none is prepared). */
template <class App>
void start_transition(App* app) {
    gui_lock(app->gui);
    transition_overlay_start(app->transition_overlay);
    gui_unlock(app->gui);
}

/** Pushes a copy of `name` (non-null) onto the navigation bar's trail. */
template <class App>
void push_location(App* app, const char* name) {
    tovu_check(name != nullptr);
    gui_lock(app->gui);
    nav_bar_push_location(app->nav_bar, name);
    gui_unlock(app->gui);
}

/** Pops the last location of the navigation bar's trail. */
template <class App>
void pop_location(App* app) {
    gui_lock(app->gui);
    nav_bar_pop_location(app->nav_bar);
    gui_unlock(app->gui);
}

/** Under the GUI lock: the start screen's frame at the back, the timer card hidden and the
 *  navigation bar shown. */
template <class App>
void show_start_frame(App* app) {
    widget_set_visible(timer_card_get_base(app->timer_card), false);
    widget_set_visible(nav_bar_get_base(app->nav_bar), true);
}

/** The navigation bar hidden and the timer card shown without header and time (the choice of
 *  the start screen's Start item, before the Select transition). */
template <class App>
void show_bare_timer_card(App* app) {
    gui_lock(app->gui);
    widget_set_visible(nav_bar_get_base(app->nav_bar), false);
    timer_card_show_header(app->timer_card, false);
    timer_card_show_time(app->timer_card, false);
    widget_set_visible(timer_card_get_base(app->timer_card), true);
    gui_unlock(app->gui);
}

/** The start scene's entry: the start frame at the back and the start screen's widgets, on the
 *  first entry only `slide_in(app)` (under the GUI lock) and is_not_first_enter set; then the
 *  prepared transition starts. */
template <class App, class Data>
void start_screen_enter(App* app, Data* data, const StartScreenSources& sources,
                        AnimMenuCallback menu_callback, void (*slide_in)(App*)) {
    gui_lock(app->gui);
    show_start_frame(app);
    start_screen_alloc(data, app->front_window, app->back_window, sources, menu_callback, app);
    if (!data->is_not_first_enter) {
        slide_in(app);
        data->is_not_first_enter = true;
    }
    gui_unlock(app->gui);
    start_transition(app);
}

/** The start scene's exit: a slide still running would move the next scene's front, so it ends
 *  with the window in place; the start screen's widgets are freed. */
template <class App, class Data>
void start_screen_exit(App* app, Data* data) {
    gui_lock(app->gui);
    end_slide(app->front_window);
    start_screen_free(data);
    gui_unlock(app->gui);
}

/** A centred label of `front_text` in front_window and one of `back_text` in back_window, into
 *  the scene data's front_label and back_label. */
template <class App, class Data>
void labels_alloc(App* app, Data* data, const char* front_text, const char* back_text) {
    gui_lock(app->gui);
    data->front_label = centred_label_alloc(app->front_window, front_text);
    data->back_label = centred_label_alloc(app->back_window, back_text);
    gui_unlock(app->gui);
}

/** Frees the scene data's front_label and back_label. */
template <class App, class Data>
void labels_free(App* app, Data* data) {
    gui_lock(app->gui);
    label_free(data->front_label);
    label_free(data->back_label);
    gui_unlock(app->gui);
    data->front_label = nullptr;
    data->back_label = nullptr;
}

/** Frees the scene data's front_menu and back_menu. */
template <class App, class Data>
void menus_free(App* app, Data* data) {
    gui_lock(app->gui);
    menu_free(data->front_menu);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    data->front_menu = nullptr;
    data->back_menu = nullptr;
}

} // namespace timer_app_shell
