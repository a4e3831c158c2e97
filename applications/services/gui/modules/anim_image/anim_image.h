/**
 * @file anim_image.h
 * The animated image: plays a ".anim" file from the card, one frame at a time, into a single
 * frame buffer shown by a graphics-library canvas, at the file's own frame rate.
 *
 * The ".anim" file: seven unsigned 32-bit little-endian numbers (magic 105, format version 0,
 * frames a second 0 to 100, bytes a pixel 3 for RGB888 or 1 for L8, width, height, frame count),
 * then the frames back to back, each width x height pixels, rows from the top; a pixel is one
 * grey byte or three bytes blue, green, red. Nothing may follow the last frame.
 *
 * A range of frames plays once or in a loop; a new range replaces the running one at once or
 * waits for its end. A file that cannot be loaded shows the built-in load-error picture. All
 * operations are called under the GUI lock; a null widget halts.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ANIM_IMAGE_FILE_MAGIC 105
#define ANIM_IMAGE_FILE_FORMAT_VERSION 0
#define ANIM_IMAGE_FILE_MAX_FPS 100

/** The file's header, 28 bytes. */
typedef struct {
    uint32_t magic;
    uint32_t format_version;
    uint32_t fps;
    uint32_t bytes_per_pixel;
    uint32_t width;
    uint32_t height;
    uint32_t frame_count;
} AnimImageFileHeader;

typedef struct AnimImage AnimImage;

/** A range's last frame has played (no loop, nothing waiting). */
typedef void (*AnimImageCompletedCallback)(AnimImage* anim_image, void* context);
/** Called before the frame `frame_callback_idx` is read; returns the next frame index at which
 *  it wants to be called. */
typedef uint32_t (*AnimImageFrameCallback)(AnimImage* anim_image, void* context);

/** The class "widget-anim-image" (base widget_lvgl_class), as large as its content. */
extern const lv_obj_class_t anim_image_lvgl_class;

/** Creates the widget under `parent` (null halts); nothing plays until a source is set. */
AnimImage* anim_image_alloc(Widget* parent);
void anim_image_free(AnimImage* anim_image);
Widget* anim_image_get_base(AnimImage* anim_image);

/** Loads the file and plays all its frames in a loop, the first at once. False when the file
 *  cannot be opened or read or is not a valid ".anim" file: the load-error picture shows. */
bool anim_image_set_source(AnimImage* anim_image, const char* path);

/** Plays frames begin to end (each clamped to the last frame): at once, or after the running
 *  range has ended (wait_end). Begin above end halts; nothing happens while no file is loaded. */
void anim_image_set_range(AnimImage* anim_image, uint32_t begin, uint32_t end, bool loop,
                          bool wait_end);
/** The loop flag of the running range. */
void anim_image_set_loop(AnimImage* anim_image, bool loop);
/** Goes on playing from the next frame (reopening the file when it was closed). */
void anim_image_start(AnimImage* anim_image);
/** Pauses and closes the file; the frame shown stays. */
void anim_image_stop(AnimImage* anim_image);
/** Drops the waiting range; the next frame step shows the running range's first frame. */
void anim_image_rewind(AnimImage* anim_image);

void anim_image_set_frame_callback(AnimImage* anim_image, uint32_t frame_idx,
                                   AnimImageFrameCallback callback, void* context);
void anim_image_set_completed_callback(AnimImage* anim_image, AnimImageCompletedCallback callback,
                                       void* context);

#ifdef __cplusplus
}
#endif
