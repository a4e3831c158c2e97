/**
 * @file gui.h
 * The GUI service "Gui" (record "gui"): it runs the graphics library for both displays, the
 * 72 x 16 RGB front matrix and the 160 x 80 grey back panel, hands every frame to the display
 * service of that display and divides each display into four layers. Each key event of
 * "input_events" is offered to the layers from System down to Bottom: first to the layer's
 * widgets on both displays, then, if they did not consume it, to every input callback of the
 * layer, newest first. The first layer that consumes the event ends its routing.
 *
 * Other threads build and change their widgets only between gui_lock and gui_unlock; input
 * callbacks and widget feeds are called with the lock already held and must not take it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "input.h"
#include "l10n.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

typedef enum __attribute__((packed)) {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

/** Drawn from Bottom up, so System covers everything else and sees every key first. */
typedef enum __attribute__((packed)) {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

/** A layer's key handler: returns true when it consumed the event. */
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

/** The GUI lock (the graphics library's global lock); not recursive. */
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

/** An id above GuiLayerIdBottom halts. */
GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);

/** The layer's root object on that display, used only as the parent of widgets. An id above
 *  GuiDisplayIdBack halts. */
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

/** Puts the callback at the head of the layer's list; a null callback, or one already on this
 *  layer ("Gui: Callback already registered"), halts. */
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);

/** Removes the callback from the layer's list; nothing happens when it is not there. */
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

/** The display's frame as drawn: front 72 x 16 x 3 bytes (blue, green, red), back 160 x 80
 *  grey bytes. Read it under the GUI lock. */
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id);

/** The service's "gui" localisation context (built-in texts of the widget modules). */
L10nContext* gui_get_l10n_context(Gui* gui);

#ifdef __cplusplus
}

/** Entry of the service thread "Gui" (a services-table row, C++ linkage); never returns. */
int32_t gui_srv(void* context);
#endif
