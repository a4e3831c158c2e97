/**
 * @file label.h
 * The label: a widget showing a text through a library label child. The widget keeps the text;
 * the library label only points at it. A label as large as its text grows with the text; a
 * label given a width wraps its text within it, and one given a height clips to it.
 *
 * Text style (font, colour, line spacing, alignment) is set on the widget and inherited by the
 * inner label. All operations are called under the GUI lock; a null label halts.
 */
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

/** Same values as the library's text alignments. */
typedef enum __attribute__((packed)) {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
    TextAlignMax = 4,
} TextAlign;

/** The class "widget-label" (base widget_lvgl_class), as large as its content, themed first as a
 *  widget and then as a label. */
extern const lv_obj_class_t label_lvgl_class;

/** Creates an empty label under `parent` (null halts). */
Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);

/** Shows a copy of `text` (null halts). */
void label_set_text(Label* label, const char* text);
/** Shows the printf-style formatted text (null format halts). */
void label_set_text_fmt(Label* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
/** Pixels between lines. */
void label_set_line_spacing(Label* label, int32_t spacing);
/** A value above TextAlignRight halts. */
void label_set_text_align(Label* label, TextAlign align);

#ifdef __cplusplus
}
#endif
