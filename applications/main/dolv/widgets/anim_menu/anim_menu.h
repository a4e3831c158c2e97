/**
 * @file anim_menu.h
 * The animated menu: two items in one ".anim" file, which holds for each item its idle frames
 * (looping while it is selected) and then its transition frames (played once when the other
 * item is selected). Up on the first item or Down on the second switches; OK or Start chooses.
 *
 * The menu is as large as its content. All operations are called under the GUI lock; a null
 * menu halts.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "anim_image.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimMenu AnimMenu;

/** An item was chosen: its index, 0 or 1. */
typedef void (*AnimMenuCallback)(uint32_t index, void* context);

/** Frames begin to end, both included. */
typedef struct {
    uint32_t begin;
    uint32_t end;
} AnimMenuFrameRange;

#define ANIM_MENU_ITEM_COUNT 2

/** The class "widget-anim-menu" (base anim_image_lvgl_class), as large as its content. */
extern const lv_obj_class_t anim_menu_lvgl_class;

/** Creates the menu under `parent` (null halts), with item 0 selected. */
AnimMenu* anim_menu_alloc(Widget* parent);
void anim_menu_free(AnimMenu* menu);
Widget* anim_menu_get_base(AnimMenu* menu);

/** Loads the file and loops item 0's idle frames; a null path or a zero count halts. False
 *  when the file does not load. */
bool anim_menu_set_source(AnimMenu* menu, const char* path, uint32_t idle_frames,
                          uint32_t transition_frames);
/** Called with the selected item on OK or Start (null: none). */
void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context);

#ifdef __cplusplus
}
#endif
