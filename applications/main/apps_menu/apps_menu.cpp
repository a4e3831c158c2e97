// The applications menu's shell: its object, loop and queues, the routes of keys and custom
// events into the scene manager, and the loader's signals. No thread that posts here ever waits
// for the application thread (timer_app_shell.h): the queues hold one message each, a key that
// finds its queue full is dropped, and the loader's AboutToExit travels as a loop bit.

#include "apps_menu_i.h"

#include "timer_app_shell.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <stdlib.h>

// The callbacks here are thin adapters: each casts its context back to the application and passes
// the matching queue, loop or scene manager to timer_app_shell. Keys and queued events wake the
// loop through their queues, loop bits through the custom event callback, and all three end in the
// scene manager on the application thread. Construction ends by entering the start scene, so
// everything a scene uses must exist by then; the teardown takes the scenes down first.
#define TAG "AppsMenu"

namespace {

constexpr const char* kHeaderImagePath = APPS_MENU_ASSETS_PATH "images/apps_menu_back_7x7.bin";

// Events listed here travel as loop bits and so need no room in a queue.
// AppsMenuCustomEventLaunchMain is not listed and takes the event queue.
constexpr uint32_t apps_menu_loop_events[] = {AppsMenuCustomEventAboutToExit};

constexpr timer_app_shell::LoopEvents apps_menu_shell_events = {
    apps_menu_loop_events, sizeof(apps_menu_loop_events) / sizeof(apps_menu_loop_events[0])};

// Handed to handle_signal as the action for the exit notice. It runs in the sender's thread, so it
// only posts.
void apps_menu_about_to_exit(void* context) {
    apps_menu_send_custom_event(static_cast<AppsMenu*>(context), AppsMenuCustomEventAboutToExit);
}

void apps_menu_loop_events_callback(uint32_t events, void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    timer_app_shell::handle_loop_events(app->scene_manager, apps_menu_shell_events, events);
}

void apps_menu_input_queue_callback(TovuEventLoopObject object, void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    // The callback is subscribed for this one queue; another object here would mean a mixed-up
    // subscription.
    tovu_check(object == app->input_queue);
    timer_app_shell::drain_input_queue(app->input_queue, app->scene_manager);
}

void apps_menu_event_queue_callback(TovuEventLoopObject object, void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    tovu_check(object == app->event_queue);
    timer_app_shell::drain_event_queue(app->event_queue, app->scene_manager);
}

// Builds only the frame that outlives scene changes: an empty window on each display, which the
// scenes fill, and the navigation bar. The GUI lock is held throughout, so the GUI thread does not
// meet a half-built tree.
void apps_menu_build_widgets(AppsMenu* app) {
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    // The callback posts to input_queue, so the queue must have been allocated before this call.
    gui_layer_add_input_callback(layer, apps_menu_gui_input_callback, app);

    app->front_scene_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));

    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    app->back_container = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    flex_layout_set_spacing(app->back_container, 2);
    Widget* container = flex_layout_get_base(app->back_container);

    app->back_nav_bar = nav_bar_alloc(container);
    Widget* nav_bar = nav_bar_get_base(app->back_nav_bar);
    widget_set_height(nav_bar, 20);
    widget_set_padding(nav_bar, 6, 6, 0, 0);
    nav_bar_set_header_image(app->back_nav_bar, kHeaderImagePath);
    nav_bar_set_header_text(app->back_nav_bar, APPS_MENU_TITLE);
    // Grow 0 keeps the bar at its height of 20, while grow 1 below gives the scene window what is
    // left of the column after the bar and the spacing of 2.
    flex_layout_set_child_widget_grow(app->back_container, nav_bar, 0);

    app->back_scene_window = widget_alloc(container);
    flex_layout_set_child_widget_grow(app->back_container, app->back_scene_window, 1);
    gui_unlock(app->gui);
}

} // namespace

void apps_menu_send_custom_event(AppsMenu* app, uint32_t event) {
    tovu_check(app != NULL);
    timer_app_shell::send_custom_event(app->event_loop, app->event_queue, apps_menu_shell_events,
                                       event, TAG);
}

bool apps_menu_thread_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    AppsMenu* app = static_cast<AppsMenu*>(context);
    tovu_check(app != NULL);
    return timer_app_shell::handle_signal(signal, app->event_loop, apps_menu_about_to_exit, app);
}

bool apps_menu_gui_input_callback(const InputEvent* event, void* context) {
    AppsMenu* app = static_cast<AppsMenu*>(context);
    tovu_check(event != NULL && app != NULL);
    return timer_app_shell::post_back_key(app->input_queue, event, TAG);
}

AppsMenu* apps_menu_alloc(void) {
    AppsMenu* app = static_cast<AppsMenu*>(calloc(1, sizeof(AppsMenu)));
    tovu_check(app != NULL);
    // Created before the signal callback is installed, because a signal may use the loop at once.
    // The queues can follow later, as neither signal touches them.
    app->event_loop = tovu_event_loop_alloc();
    // The loader may stop the application from here on: a stop during the construction below
    // ends the loop at its first pass, and an AboutToExit waits in the loop's bits
    tovu_thread_set_signal_callback(tovu_thread_get_current(), apps_menu_thread_signal_callback,
                                    app);
    app->input_queue = tovu_message_queue_alloc(APPS_MENU_QUEUE_SIZE, sizeof(InputEvent));
    app->event_queue = tovu_message_queue_alloc(APPS_MENU_QUEUE_SIZE, sizeof(uint32_t));
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    app->desktop = static_cast<Desktop*>(tovu_record_open(RECORD_DESKTOP));
    // Passes app as the context, which is what every scene handler casts back to AppsMenu.
    app->scene_manager = scene_manager_alloc(apps_menu_scenes, AppsMenuSceneIdMax, app);

    tovu_event_loop_subscribe_message_queue(app->event_loop, app->input_queue,
                                            TovuEventLoopEventIn, apps_menu_input_queue_callback,
                                            app);
    tovu_event_loop_subscribe_message_queue(app->event_loop, app->event_queue,
                                            TovuEventLoopEventIn, apps_menu_event_queue_callback,
                                            app);
    tovu_event_loop_set_custom_event_callback(app->event_loop, apps_menu_loop_events_callback,
                                              app);
    apps_menu_build_widgets(app);
    // Comes last, since the scene's enter handler works on the windows and the navigation bar
    // built just before.
    scene_manager_next_scene(app->scene_manager, AppsMenuSceneIdStart);
    return app;
}

void apps_menu_free(AppsMenu* app) {
    tovu_check(app != NULL);
    // Goes first, while the windows, the GUI record and the navigation bar that scene handlers
    // work on still exist.
    scene_manager_free(app->scene_manager);

    gui_lock(app->gui);
    // Ends the flow of keys before input_queue is freed further down.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain),
                                    apps_menu_gui_input_callback);
    widget_free(app->front_scene_window);
    // Freed as a whole: the navigation bar and the back scene window are its children and have no
    // free of their own here.
    flex_layout_free(app->back_container);
    gui_unlock(app->gui);

    tovu_record_close(RECORD_DESKTOP);
    tovu_record_close(RECORD_GUI);
    // Both queues leave the loop before the loop is freed, and are freed after it, so the loop
    // does not hold a queue that is gone.
    tovu_event_loop_unsubscribe(app->event_loop, app->input_queue);
    tovu_event_loop_unsubscribe(app->event_loop, app->event_queue);
    tovu_event_loop_free(app->event_loop);
    tovu_message_queue_free(app->input_queue);
    tovu_message_queue_free(app->event_queue);
    free(app);
}

int32_t apps_menu_app(void* args) {
    (void)args;
    AppsMenu* app = apps_menu_alloc();
    tovu_event_loop_run(app->event_loop);
    // Cleared before the object is freed; a later signal would otherwise reach the callback with a
    // dangling app.
    tovu_thread_set_signal_callback(tovu_thread_get_current(), NULL, NULL);
    apps_menu_free(app);
    return 0;
}
