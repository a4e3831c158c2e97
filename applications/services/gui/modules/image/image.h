/**
 * @file image.h
 * The image: a widget showing a still picture read from a file by a library image child, as large
 * as the picture. A file that is missing or not a decodable image shows the built-in 9 x 9
 * load-error picture instead.
 *
 * All operations are called under the GUI lock; a null image halts.
 */
#pragma once

#include <stdbool.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Image Image;

/** The class "widget-image" (base widget_lvgl_class), as large as its content. */
extern const lv_obj_class_t image_lvgl_class;

/** Creates an empty image under `parent` (null halts). */
Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);

/** Shows the picture of the file at `path` (null halts), through the library's drive: true when
 *  it shows, false when the load-error picture shows instead. */
bool image_set_source(Image* image, const char* path);

#ifdef __cplusplus
}
#endif
