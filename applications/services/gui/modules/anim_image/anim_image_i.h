/**
 * @file anim_image_i.h
 * The animated image's instance (for the module and its tests).
 */
#pragma once

#include "anim_image.h"
#include "storage.h"

typedef struct {
    uint32_t begin_idx;
    uint32_t end_idx; /**< inclusive */
    bool loop;
} AnimImageRange;

struct AnimImage {
    Widget base;
    lv_obj_t* canvas;   /**< the only child, showing canvas_buf (or the load-error picture) */
    lv_timer_t* timer;  /**< the frame step; paused while nothing plays */
    uint8_t* canvas_buf; /**< one frame */
    char* file_path;
    File* file; /**< open while frames are being read */
    AnimImageCompletedCallback completed_callback;
    void* completed_callback_context;
    uint32_t frame_callback_idx;
    AnimImageFrameCallback frame_callback;
    void* frame_callback_context;
    uint32_t frame_rate;
    uint32_t frame_count;
    uint32_t frame_size;
    uint32_t current_idx; /**< the next frame to show */
    AnimImageRange current_range;
    AnimImageRange waiting_range;
    bool has_waiting_range;
    bool is_loaded;
};

/** Checks a header against the file's size; logs why it refuses. */
bool anim_image_validate_header(const AnimImageFileHeader* header, uint64_t file_size);
