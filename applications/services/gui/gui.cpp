// The GUI service "Gui": the graphics library on both displays, its tick, the flush of every
// frame to the display services, the four layers and the routing of key events.
#include "gui_i.h"

#include "lvgl_addons/lv_fs_storage.h"
#include "lvgl_addons/lv_themes.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Turns the library's display back into the GuiDisplay that gui_init_front or gui_init_back stored
// as its user data. Both flush callbacks rely on it, so a display without that user data halts at
// its first flush.
GuiDisplay* gui_display_of(lv_display_t* display) {
    GuiDisplay* gui_display = static_cast<GuiDisplay*>(lv_display_get_user_data(display));
    tovu_check(gui_display != nullptr);
    return gui_display;
}

void gui_flush_front_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* gui_display = gui_display_of(display);
    // In direct mode with one buffer the library passes the start of that buffer, not the redrawn
    // area. The check guards this, because the service is handed draw_buffer and not px_map.
    tovu_check(px_map == gui_display->draw_buffer);
    // The whole frame, whatever part was redrawn; returns once the service has copied it.
    front_display_draw(static_cast<FrontDisplaySrv*>(gui_display->driver), gui_display->draw_buffer);
    // Allows the library to render into the buffer again. It has to follow the draw call: the
    // single buffer would otherwise be overwritten while the service is still reading it.
    lv_display_flush_ready(display);
}

void gui_flush_back_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* gui_display = gui_display_of(display);
    tovu_check(px_map == gui_display->draw_buffer);
    back_display_draw(static_cast<BackDisplaySrv*>(gui_display->driver), gui_display->draw_buffer);
    lv_display_flush_ready(display);
}

// Passes the graphics library's messages to the system log under GUI_TAG, mapping info, warning
// and error to their counterparts and leaving the rest at debug.
void gui_log_callback(lv_log_level_t level, const char* buf) {
    TovuLogLevel tovu_level = TovuLogLevelDebug;
    switch (level) {
    case LV_LOG_LEVEL_INFO:
        tovu_level = TovuLogLevelInfo;
        break;
    case LV_LOG_LEVEL_WARN:
        tovu_level = TovuLogLevelWarn;
        break;
    case LV_LOG_LEVEL_ERROR:
        tovu_level = TovuLogLevelError;
        break;
    default: // trace and user
        break;
    }
    // The library's message ends with its line end, which the log adds itself.
    const size_t length = strlen(buf);
    // The copy is one byte shorter than the text, and its last byte becomes the terminator: for
    // "abc\n" the length is 4, three bytes are copied and index 3 is set to zero. An empty text
    // still gets one byte, which holds only the terminator.
    char* message = static_cast<char*>(malloc(length > 0 ? length : 1));
    memcpy(message, buf, length > 0 ? length - 1 : 0);
    message[length > 0 ? length - 1 : 0] = '\0';
    tovu_log_print_format(tovu_level, GUI_TAG, "%s", message);
    free(message);
}

// Sets up the front display with one full-size buffer of 72 x 16 x 3 = 3456 bytes. It runs before
// gui_init_back, and the first display created becomes the library's default one.
void gui_init_front(Gui* gui) {
    GuiDisplay* display = &gui->displays[GuiDisplayIdFront];
    display->draw_buffer = static_cast<uint8_t*>(malloc(GUI_FRONT_BUFFER_SIZE));
    display->lv_display = lv_display_create(GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT);
    display->driver = tovu_record_open(RECORD_FRONT_DISPLAY);
    // The user data must be in place before the first flush, which looks it up through
    // gui_display_of.
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, gui_flush_front_callback);
    lv_display_set_color_format(display->lv_display, LV_COLOR_FORMAT_RGB888);
    // Direct mode redraws only the changed areas, in place, so the buffer holds a complete frame
    // between renders. The flush callback and gui_display_get_frame_buffer both depend on that.
    lv_display_set_buffers(display->lv_display, display->draw_buffer, nullptr, GUI_FRONT_BUFFER_SIZE,
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    // An object takes its theme when it is created, so the theme is set before gui_init_layers and
    // the widgets add objects.
    lv_display_set_theme(display->lv_display, lv_theme_front_alloc(display->lv_display));
}

void gui_init_back(Gui* gui) {
    GuiDisplay* display = &gui->displays[GuiDisplayIdBack];
    const uint32_t width = back_display_get_width();
    const uint32_t height = back_display_get_height();
    // L8 takes one byte per pixel, so the pixel count is also the buffer size: 160 x 80 gives
    // 12800 bytes.
    const uint32_t size = width * height;
    display->draw_buffer = static_cast<uint8_t*>(malloc(size));
    display->lv_display = lv_display_create(static_cast<int32_t>(width), static_cast<int32_t>(height));
    display->driver = tovu_record_open(RECORD_BACK_DISPLAY);
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, gui_flush_back_callback);
    lv_display_set_color_format(display->lv_display, LV_COLOR_FORMAT_L8);
    lv_display_set_buffers(display->lv_display, display->draw_buffer, nullptr, size,
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(display->lv_display, lv_theme_back_alloc(display->lv_display));
}

// Finds the object that serves as the parent of a layer's widgets. Three layers map to objects the
// library already keeps for each display; only Main on the back display creates a new one, so a
// second call for it would add another object to the screen.
lv_obj_t* gui_get_layer_root(Gui* gui, GuiLayerId layer_id, GuiDisplayId display_id) {
    lv_display_t* display = gui->displays[display_id].lv_display;
    switch (layer_id) {
    case GuiLayerIdSystem:
        return lv_display_get_layer_sys(display);
    case GuiLayerIdTop:
        return lv_display_get_layer_top(display);
    case GuiLayerIdMain: {
        lv_obj_t* screen = lv_display_get_screen_active(display);
        if (display_id == GuiDisplayIdFront) {
            return screen;
        }
        // The back display's rightmost columns stay free for the status column of the System
        // layer.
        lv_obj_t* main = lv_obj_create(screen);
        // With a 160 pixel wide panel and a 12 pixel status column the object is 148 wide: it
        // covers columns 0 to 147 and leaves 148 to 159 free.
        lv_obj_set_size(main, lv_display_get_horizontal_resolution(display) - GUI_BACK_STATUS_COLUMN_WIDTH,
                        lv_display_get_vertical_resolution(display));
        lv_obj_set_pos(main, 0, 0);
        return main;
    }
    case GuiLayerIdBottom:
        return lv_display_get_layer_bottom(display);
    default:
        tovu_crash("Gui: Unknown layer");
    }
}

void gui_init_layers(Gui* gui) {
    for (uint32_t layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
        GuiLayer* layer = &gui->layers[layer_id];
        for (uint32_t display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
            lv_obj_t* root = gui_get_layer_root(gui, static_cast<GuiLayerId>(layer_id),
                                                static_cast<GuiDisplayId>(display_id));
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
            // Holds on the first run because gui_alloc zeroes the record; running the set-up twice
            // halts here.
            tovu_check(layer->root_objs[display_id] == nullptr);
            layer->root_objs[display_id] = root;
        }
        layer->input_list = nullptr;
    }
}

// Runs in the publishing thread and only queues the event; routing is left to the GUI thread. A
// publisher must not hold the GUI lock: with 16 events queued it would wait for the GUI thread,
// which itself needs the lock to empty the queue.
void gui_input_pubsub_callback(const void* message, void* context) {
    tovu_check(message != nullptr);
    tovu_check(context != nullptr);
    Gui* gui = static_cast<Gui*>(context);
    // Never drops an event: the input service waits while the GUI thread catches up.
    tovu_check(tovu_message_queue_put(gui->input_queue, message, TovuWaitForever) == TovuStatusOk);
}

void gui_input_queue_callback(TovuEventLoopObject object, void* context) {
    Gui* gui = static_cast<Gui*>(context);
    tovu_check(gui != nullptr);
    tovu_check(object == gui->input_queue);
    // Taken once for the whole batch. Widgets and callbacks therefore run with the lock held, and
    // other threads cannot change the layers halfway through an event.
    gui_lock(gui);
    InputEvent event;
    while (tovu_message_queue_get(gui->input_queue, &event, 0) == TovuStatusOk) {
        // Layer ids ascend from System to Bottom, so counting up gives the routing order. Either
        // break ends only this loop and the next queued event starts again at System. An event
        // consumed by a widget in Top, for example, reaches neither Top's callbacks nor Main and
        // Bottom.
        for (uint32_t layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
            GuiLayer* layer = &gui->layers[layer_id];
            if (gui_layer_feed_input(layer, &event)) {
                break;
            }
            if (gui_layer_feed_user_input(layer, &event)) {
                break;
            }
        }
    }
    gui_unlock(gui);
}

void gui_tick_callback(void* context) {
    (void)context;
    // Rendering starts from here, and with it the flush callbacks. The library's timer handler
    // takes the global lock itself, so wrapping this call in gui_lock would deadlock.
    lv_timer_periodic_handler();
}

GuiLayer* gui_checked_layer(GuiLayer* layer) {
    tovu_check(layer != nullptr);
    return layer;
}

} // namespace

extern "C" {

Gui* gui_alloc(void) {
    // Zeroed memory matters: gui_init_layers checks that the root objects are still null.
    Gui* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    gui->power = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    gui->event_loop = tovu_event_loop_alloc();
    gui->input_queue = tovu_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    gui->l10n_srv = static_cast<L10nSrv*>(tovu_record_open(RECORD_L10N));
    gui->l10n = l10n_context_open(gui->l10n_srv, "gui", L10nSourceFlash);

    tovu_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, TovuEventLoopEventIn,
                                            gui_input_queue_callback, gui);
    tovu_event_loop_tick_set(gui->event_loop, tovu_ms_to_ticks(GUI_TICK_MS), gui_tick_callback, gui);

    // Library state is set up first; the storage driver, the callbacks and the displays all build
    // on it. Without the tick callback the library would see no time pass and its timers would not
    // come due.
    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(tovu_get_tick);
    lv_delay_set_cb(tovu_delay_ms);
    lv_log_register_print_cb(gui_log_callback);

    gui_init_front(gui);
    gui_init_back(gui);
    gui_init_layers(gui);

    gui->input_events = static_cast<TovuPubSub*>(tovu_record_open(RECORD_INPUT_EVENTS));
    // Events may arrive from this point on, but they wait in the queue until gui_srv runs the
    // event loop.
    gui->input_subscription = tovu_pubsub_subscribe(gui->input_events, gui_input_pubsub_callback, gui);

    // Published last, so a thread that opens the record finds displays and layers complete.
    tovu_record_create(RECORD_GUI, gui);
    return gui;
}

void gui_lock(Gui* gui) {
    tovu_check(gui != nullptr);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    tovu_check(gui != nullptr);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    tovu_check(gui != nullptr);
    tovu_check(layer_id < GuiLayerIdMax);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    gui_checked_layer(layer);
    tovu_check(display_id < GuiDisplayIdMax);
    // A plain library object, typed as a Widget only to be a parent.
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

// Call it with the GUI lock held, since the GUI thread walks the same list under that lock. Only
// the function is compared, so registering it again with a different context halts too. A callback
// added while an event is being fed goes in ahead of the walk and first sees the next event.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    gui_checked_layer(layer);
    tovu_check(callback != nullptr);
    for (GuiInputItemNode* node = layer->input_list; node != nullptr; node = node->next) {
        if (node->item.callback == callback) {
            tovu_crash("Gui: Callback already registered");
        }
    }
    GuiInputItemNode* node = static_cast<GuiInputItemNode*>(malloc(sizeof(GuiInputItemNode)));
    node->item.callback = callback;
    node->item.context = context;
    node->next = layer->input_list;
    layer->input_list = node;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    gui_checked_layer(layer);
    tovu_check(callback != nullptr);
    // Walks the links rather than the nodes, so the head and a later node are unhooked by the same
    // assignment. One match is enough, because adding refuses duplicates.
    for (GuiInputItemNode** link = &layer->input_list; *link != nullptr; link = &(*link)->next) {
        if ((*link)->item.callback == callback) {
            GuiInputItemNode* node = *link;
            *link = node->next;
            free(node);
            return;
        }
    }
}

const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id) {
    tovu_check(gui != nullptr);
    tovu_check(display_id < GuiDisplayIdMax);
    // This is the live buffer and not a copy: its content changes with the next render.
    return gui->displays[display_id].draw_buffer;
}

L10nContext* gui_get_l10n_context(Gui* gui) {
    tovu_check(gui != nullptr);
    return gui->l10n;
}

bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event) {
    gui_checked_layer(layer);
    bool consumed = false;
    // Every widget of both displays is offered the event, also after one consumed it.
    for (uint32_t display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
        lv_obj_t* root = layer->root_objs[display_id];
        for (uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
            lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(i));
            // Only direct children of the root are looked at, and plain library objects among them
            // are skipped. The class test also makes the cast to Widget valid.
            if (lv_obj_has_class(child, &widget_lvgl_class)) {
                consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
            }
        }
    }
    return consumed;
}

bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event) {
    gui_checked_layer(layer);
    bool consumed = false;
    // Newest first; every callback is called, also after one consumed the event.
    GuiInputItemNode* node = layer->input_list;
    while (node != nullptr) {
        // Read before the call, because a callback may remove itself and that frees its node.
        GuiInputItemNode* next = node->next;
        consumed |= node->item.callback(event, node->item.context);
        node = next;
    }
    return consumed;
}

} // extern "C"

// Builds the service and runs its loop in the same thread. The loop is meant to run forever, so
// its return is treated as fatal.
int32_t gui_srv(void* context) {
    (void)context;
    Gui* gui = gui_alloc();
    tovu_event_loop_run(gui->event_loop);
    tovu_crash("Gui: Event loop returned");
    return 0;
}
