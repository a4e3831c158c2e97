/**
 * @file gui_i.h
 * The GUI service's record and its internal steps (start-up, flush, routing, log).
 */
#pragma once

#include "gui.h"

#include "back_display.h"
#include "front_display.h"
#include "l10n.h"
#include "lvgl.h"
#include "power.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/pubsub.h"

#define GUI_TAG "Gui"

/** Key events waiting for the GUI thread. */
#define GUI_INPUT_QUEUE_SIZE 16U
/** The event loop's tick, which runs the graphics library's due timers. */
#define GUI_TICK_MS 8U

#define GUI_FRONT_WIDTH 72
#define GUI_FRONT_HEIGHT 16
#define GUI_FRONT_BUFFER_SIZE (GUI_FRONT_WIDTH * GUI_FRONT_HEIGHT * 3)
/** The back display's columns at its right edge that the Main layer leaves to the System layer. */
#define GUI_BACK_STATUS_COLUMN_WIDTH 12

typedef struct {
    GuiInputCallback callback;
    void* context;
} GuiInputItem;

/** A singly linked list, newest registration at the head. */
typedef struct GuiInputItemNode {
    GuiInputItem item;
    struct GuiInputItemNode* next;
} GuiInputItemNode;
typedef GuiInputItemNode* GuiInputItemList_t;

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;
    void* driver; /**< FrontDisplaySrv or BackDisplaySrv */
} GuiDisplay;

struct GuiLayer {
    GuiInputItemList_t input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    Power* power;
    TovuEventLoop* event_loop;
    TovuMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
    L10nSrv* l10n_srv;
    L10nContext* l10n;
    TovuPubSub* input_events;
    TovuPubSubSubscription* input_subscription;
};

#ifdef __cplusplus
extern "C" {
#endif

/** Builds the service in the calling thread and publishes the record "gui". */
Gui* gui_alloc(void);

/** The layer's widgets on both displays, then (when none consumed it) its callbacks. */
bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event);
bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event);

#ifdef __cplusplus
}
#endif
