/**
 * @file canvas_app.h
 * The canvas application "Canvas" (id "canvas"): it shows texts and images that a client of the
 * HTTP API sends, each an element with an id, a position on the front or the back display and
 * an optional lifetime. While it runs it publishes itself as the record "CANVAS"; the draw
 * endpoint opens that record and hands its elements over with canvas_show_elements, in its own
 * thread. The application ends when its last element with a lifetime has expired and none is
 * left, on a short press of Back, or when the loader stops it; it frees itself only once no
 * holder has the record open.
 *
 * The canvas belongs to the first client application id that draws on it. It holds at most
 * CANVAS_WIDGETS_MAX elements, and its images together at most CANVAS_IMAGES_MEMORY_MAX bytes of
 * decoded pixels; a call that would go beyond either is refused.
 */
#pragma once

#include "gui.h"

#include "tovu/core/tovu_string.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CANVAS "CANVAS"

/** The most elements the canvas shows at once. */
#define CANVAS_WIDGETS_MAX 64U
/** The most decoded picture memory its images hold together (4 bytes a pixel): two pictures of
 *  the largest size the image decoder takes (256 x 256 pixels). */
#define CANVAS_IMAGES_MEMORY_MAX (2U * 256U * 256U * 4U)
/** The longest lifetime in seconds: the lifetime timer counts milliseconds in 32 bits; a longer
 *  lifetime is shortened to this one. */
#define CANVAS_TIMEOUT_MAX_S (UINT32_MAX / 1000U)

typedef enum : uint8_t {
    CanvasElementTypeImage = 0,
    CanvasElementTypeText = 1,
} CanvasElementType;

/** One element as the caller hands it over; the caller owns and frees every pointer
 *  (canvas_element_clear). */
typedef struct {
    char* element_id;  /**< sent again with the same id, it updates the element shown */
    uint32_t timeout;  /**< lifetime in seconds from when the canvas takes it; 0: none */
    uint16_t x;        /**< left edge in pixels */
    uint16_t y;        /**< top edge in pixels */
    GuiDisplayId display;
    CanvasElementType type;
    union {
        struct {
            TovuString* file_path; /**< the image file */
        } image;
        struct {
            char* text_str; /**< the label's text */
        } text;
    };
} CanvasElement;

/** A growable array of elements, read in order. */
typedef struct {
    size_t size;
    size_t alloc;
    CanvasElement* elements;
} CanvasElementsArray_t;

typedef struct CanvasApp CanvasApp;

/** An empty array. */
void canvas_elements_array_init(CanvasElementsArray_t* array);
/** Appends a zero-filled element (front display, image, no lifetime) and returns it. */
CanvasElement* canvas_elements_array_push_new(CanvasElementsArray_t* array);
/** Clears every element and frees the array's memory; it is empty again. */
void canvas_elements_array_clear(CanvasElementsArray_t* array);
/** Frees what the element owns: its id, and its image path or its text. */
void canvas_element_clear(CanvasElement* element);

/**
 * From another thread than the GUI's, holding the record "CANVAS" open: shows the elements in
 * order, under the id of each (a known id moves and changes its widget). False, with nothing
 * changed, when another app_id owns the canvas or the elements would take it over its bounds;
 * false when an element's id names a widget of the other type (the elements before it stay
 * shown, the rest are not) or an image would take the images over their memory. Null canvas,
 * app_id or elements halt.
 */
bool canvas_show_elements(CanvasApp* canvas, const char* app_id,
                          const CanvasElementsArray_t* elements);

#ifdef __cplusplus
}
#endif

/** The application's entry (an application-table row, C++ linkage); its argument is ignored. */
int32_t canvas_app(void* args);
