/**
 * @file flex_layout.h
 * The flex layout: a widget, as large as its parent, that lines its children up in a row or a
 * column. A child created in a row is as high as the layout, one created in a column as wide as
 * the layout (the caller may still change that afterwards); the spacing runs between children
 * along the line, and a child's grow shares out the room left on the line.
 *
 * All operations are called under the GUI lock; a null layout halts.
 */
#pragma once

#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlexLayout FlexLayout;

/** Same values as the library's row and column flex flows. */
typedef enum __attribute__((packed)) {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

/** The class "widget-flex-layout" (base widget_lvgl_class), 100 % x 100 % of the parent. */
extern const lv_obj_class_t flex_layout_lvgl_class;

/** Creates a layout under `parent` (null halts); a type above FlexLayoutTypeColumn halts. */
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);

/** Pixels between neighbouring children along the line. */
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
/** The child's share of the room left on the line (0: none); only for a child of this layout,
 *  any other widget is left alone. A null child halts. */
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);

#ifdef __cplusplus
}
#endif
