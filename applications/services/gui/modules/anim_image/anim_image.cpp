// The animated image: a widget whose only child is a canvas over one frame buffer, a library
// timer that reads the next frame of the open ".anim" file into it, and the ranges that say
// which frames play.

#include "anim_image_i.h"

#include "widget_i.h"

#include "assets_icons.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

// Plays a raw frame file by reading one frame at a time into a single heap buffer that the canvas
// draws from. Loading a source checks the header, sizes the buffer and shows the first frame;
// after that a timer drives the same frame step. That step reads at the file's current position,
// so current_idx and the position must move together, and whatever reopens the file has to seek.
// Stopping, or reaching the end of a range that neither loops nor has a successor, pauses the
// timer and closes the file. The playback calls do nothing until a source has loaded.
#define TAG "AnimImage"

namespace {

constexpr uint32_t kHeaderSize = sizeof(AnimImageFileHeader);
// The header is read from the card straight into the struct, so padding or an extra field would
// shift the values and the start of frame 0.
static_assert(kHeaderSize == 28, "the file's header is seven 32-bit numbers");

// Room the heap needs beside a block's bytes (its block header and alignment).
constexpr size_t kHeapBlockOverhead = 64;

void anim_image_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void anim_image_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void anim_image_timer_callback(lv_timer_t* timer);

// Relies on the lv_obj_t sitting at the start of AnimImage, through base, and on the class's
// instance_size covering the whole struct.
AnimImage* anim_image_of(lv_obj_t* obj) { return reinterpret_cast<AnimImage*>(obj); }

void anim_image_close_file(AnimImage* anim_image) {
    if (storage_file_is_open(anim_image->file)) {
        storage_file_close(anim_image->file);
    }
}

// On success the position is at the header, not at a frame: the caller either reads the header or
// seeks next.
bool anim_image_open_file(AnimImage* anim_image) {
    if (!storage_file_open(anim_image->file, anim_image->file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TOVU_LOG_E(TAG, "Failed to open file %s", anim_image->file_path);
        storage_file_close(anim_image->file);
        return false;
    }
    return true;
}

// Puts the position at the start of frame current_idx. For 72 x 16 pixels of 3 bytes a frame is
// 3456 bytes, so frame 4 starts at 28 + 4 * 3456 = 13852. A failed seek closes the file, so that a
// later start or range call reopens it.
bool anim_image_seek_file(AnimImage* anim_image) {
    // Fits in 32 bits: the whole file does (checked at loading) and current_idx < frame_count
    uint32_t offset = kHeaderSize + anim_image->current_idx * anim_image->frame_size;
    if (!storage_file_seek(anim_image->file, offset, true)) {
        TOVU_LOG_E(TAG, "Failed to seek file %s", anim_image->file_path);
        anim_image_close_file(anim_image);
        return false;
    }
    return true;
}

// An open file is left where it is, since playback already stands at the next frame. Only a
// reopened one needs the seek: anim_image_update does not seek in the middle of a range and would
// otherwise read from the header.
bool anim_image_ensure_file_ready(AnimImage* anim_image) {
    if (storage_file_is_open(anim_image->file)) {
        return true;
    }
    return anim_image_open_file(anim_image) && anim_image_seek_file(anim_image);
}

// One frame step: the next frame into the buffer, then the range's bookkeeping.
void anim_image_update(AnimImage* anim_image) {
    // Reads within a range follow one another in the file, so a seek is needed only at the first
    // frame: after a loop, a change of range or a rewind.
    if (anim_image->current_idx == anim_image->current_range.begin_idx &&
        !anim_image_seek_file(anim_image)) {
        return;
    }
    // The callback runs while the buffer still holds the previous frame. Its result replaces the
    // index, so returning an index that is never reached, such as UINT32_MAX, silences it.
    if (anim_image->frame_callback && anim_image->current_idx == anim_image->frame_callback_idx) {
        anim_image->frame_callback_idx =
            anim_image->frame_callback(anim_image, anim_image->frame_callback_context);
    }
    // A short read counts as a failure: current_idx stays and no redraw is requested.
    if (storage_file_read(anim_image->file, anim_image->canvas_buf, anim_image->frame_size) <
        anim_image->frame_size) {
        TOVU_LOG_E(TAG, "Failed to read a frame from file");
        anim_image_close_file(anim_image);
        return;
    }
    // The buffer was changed behind the library's back, so the canvas has to be told to redraw.
    lv_obj_invalidate(anim_image->canvas);
    anim_image->current_idx++;
    if (anim_image->current_idx <= anim_image->current_range.end_idx) {
        return;
    }
    // Remembered because the flag is cleared below, yet still decides whether playback goes on.
    bool took_waiting = anim_image->has_waiting_range;
    if (took_waiting) {
        anim_image->current_range = anim_image->waiting_range;
        anim_image->has_waiting_range = false;
    }
    // Also done when playback is about to end, so that a later start plays the range again from
    // its first frame.
    anim_image->current_idx = anim_image->current_range.begin_idx;
    // A range that has just taken over must play even if it does not loop. With 0 to 9 looping and
    // 3 to 5 waiting once, index 10 switches to 3 and returns here; index 6 later finds nothing
    // waiting and no loop, and ends playback.
    if (took_waiting || anim_image->current_range.loop) {
        return;
    }
    // Pausing and closing come before the callback, so a new range or a start made from inside it
    // is not undone afterwards.
    lv_timer_pause(anim_image->timer);
    anim_image_close_file(anim_image);
    if (anim_image->completed_callback) {
        anim_image->completed_callback(anim_image, anim_image->completed_callback_context);
    }
}

// Callers make sure that a file is loaded and open. A waiting range is only stored, replacing one
// already waiting; an immediate one drops it and shows its first frame without waiting for the
// timer.
void anim_image_set_range_internal(AnimImage* anim_image, uint32_t begin, uint32_t end, bool loop,
                                   bool wait_end) {
    // Does not wrap, because validation refuses a frame count of 0. Clamping both ends keeps begin
    // <= end: 0 to 1000 on ten frames becomes 0 to 9.
    uint32_t last = anim_image->frame_count - 1;
    begin = begin > last ? last : begin;
    end = end > last ? last : end;
    const AnimImageRange range = {begin, end, loop};
    if (wait_end) {
        anim_image->waiting_range = range;
        anim_image->has_waiting_range = true;
    } else {
        anim_image->current_range = range;
        anim_image->current_idx = begin;
        anim_image->has_waiting_range = false;
        anim_image_update(anim_image);
    }
    // Tested after the update, which has already moved current_idx. For 0 to 9 it is now 1, so a
    // paused timer resumes; a one-frame range is back at its begin, equal to its end, and needs no
    // timer.
    if (anim_image->current_idx < anim_image->current_range.end_idx &&
        lv_timer_get_paused(anim_image->timer)) {
        lv_timer_resume(anim_image->timer);
    }
}

// The cast only satisfies the canvas's parameter type; nothing here writes to the picture.
// canvas_buf stays allocated for the next successful load to resize.
void anim_image_show_load_error(AnimImage* anim_image) {
    lv_canvas_set_buffer(anim_image->canvas, const_cast<uint8_t*>(I_load_error_9x9.data),
                         I_load_error_9x9.header.w, I_load_error_9x9.header.h,
                         LV_COLOR_FORMAT_I1);
    lv_obj_invalidate(anim_image->canvas);
}

void anim_image_timer_callback(lv_timer_t* timer) {
    anim_image_update(static_cast<AnimImage*>(lv_timer_get_user_data(timer)));
}

// The timer is created paused with a placeholder period, as the real one comes from the file.
// file_path and canvas_buf are not set here, but must start as null because anim_image_set_source
// hands them to free and realloc.
void anim_image_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimImage* anim_image = anim_image_of(obj);
    anim_image->canvas = lv_canvas_create(obj);
    anim_image->timer = lv_timer_create(anim_image_timer_callback, UINT32_MAX, anim_image);
    lv_timer_set_repeat_count(anim_image->timer, -1);
    lv_timer_pause(anim_image->timer);
    anim_image->file = storage_file_alloc(static_cast<Storage*>(tovu_record_open(RECORD_STORAGE)));
}

// The timer goes first, since its callback uses the buffer and the file. The canvas is a child
// object, which the library deletes itself.
void anim_image_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimImage* anim_image = anim_image_of(obj);
    lv_timer_delete(anim_image->timer);
    free(anim_image->canvas_buf);
    free(anim_image->file_path);
    storage_file_free(anim_image->file);
    tovu_record_close(RECORD_STORAGE);
}

} // namespace

constinit const lv_obj_class_t anim_image_lvgl_class = widget_class({
    .base_class = &widget_lvgl_class,
    .constructor_cb = anim_image_lvgl_constructor,
    .destructor_cb = anim_image_lvgl_destructor,
    .name = "widget-anim-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(AnimImage),
});

bool anim_image_validate_header(const AnimImageFileHeader* header, uint64_t file_size) {
    if (header->magic != ANIM_IMAGE_FILE_MAGIC) {
        TOVU_LOG_E(TAG, "Invalid magic num: %ld", (long)header->magic);
        return false;
    }
    if (header->format_version != ANIM_IMAGE_FILE_FORMAT_VERSION) {
        TOVU_LOG_E(TAG, "Invalid  format version: %ld", (long)header->format_version);
        return false;
    }
    if (header->fps > ANIM_IMAGE_FILE_MAX_FPS) {
        TOVU_LOG_E(TAG, "Unsupported fps: %ld. Must be less than %d", (long)header->fps,
                   ANIM_IMAGE_FILE_MAX_FPS);
        return false;
    }
    if (header->bytes_per_pixel != 3 && header->bytes_per_pixel != 1) {
        TOVU_LOG_E(TAG, "Unsupported bytes per pixel: %lu. Must be 3 (RGB888) or 1 (L8)",
                   (unsigned long)header->bytes_per_pixel);
        return false;
    }
    // The expected size in 64 bits, so that no product wraps into a size that happens to match
    uint64_t frames_bytes = 0;
    // For example, 0x55555556 frames of one 3-byte pixel make 4294967298 bytes, which 32 bits
    // would cut to 2 and so match a 30-byte file. The chain stops at the first overflow, leaving
    // frames_bytes meaningless; expected is then 0 and serves no comparison.
    bool overflow = __builtin_mul_overflow(uint64_t(header->bytes_per_pixel),
                                           uint64_t(header->frame_count), &frames_bytes) ||
                    __builtin_mul_overflow(frames_bytes, uint64_t(header->width), &frames_bytes) ||
                    __builtin_mul_overflow(frames_bytes, uint64_t(header->height), &frames_bytes) ||
                    frames_bytes > UINT64_MAX - kHeaderSize;
    uint64_t expected = overflow ? 0 : kHeaderSize + frames_bytes;
    // Zeros need their own test: a bare 28-byte header with no frames has exactly the expected
    // size.
    if (header->width == 0 || header->height == 0 || header->frame_count == 0 || overflow ||
        file_size != expected) {
        TOVU_LOG_E(TAG, "Frames: %ld, BPP: %ld, Width: %ld, Height: %ld", (long)header->frame_count,
                   (long)header->bytes_per_pixel, (long)header->width, (long)header->height);
        if (header->width == 0 || header->height == 0 || header->frame_count == 0) {
            TOVU_LOG_E(TAG, "Width, height and frame count must not be 0");
        } else if (overflow) {
            TOVU_LOG_E(TAG, "Incorrect file size: %llu. Expected size does not fit in 64 bits",
                       (unsigned long long)file_size);
        } else {
            TOVU_LOG_E(TAG, "Incorrect file size: %llu. Expected size: %llu",
                       (unsigned long long)file_size, (unsigned long long)expected);
        }
        return false;
    }
    // Frames are read and positioned with 32-bit sizes and offsets
    if (expected > UINT32_MAX) {
        TOVU_LOG_E(TAG, "File too large: %llu bytes", (unsigned long long)expected);
        return false;
    }
    // Cannot wrap, as one frame is no larger than the whole file, which was just limited to 32
    // bits.
    size_t frame_size = size_t(header->width) * header->height * header->bytes_per_pixel;
    // The buffer must be one contiguous block, so the largest free block counts, not the total. A
    // buffer kept from an earlier source is still in use at this point and is not included.
    if (frame_size + kHeapBlockOverhead > memmgr_heap_get_max_free_block()) {
        TOVU_LOG_E(TAG, "Frame of %lu bytes does not fit in memory", (unsigned long)frame_size);
        return false;
    }
    return true;
}

AnimImage* anim_image_alloc(Widget* parent) {
    return anim_image_of(widget_alloc_of_class(&anim_image_lvgl_class, parent));
}

void anim_image_free(AnimImage* anim_image) {
    tovu_check(anim_image);
    lv_obj_delete(&anim_image->base.base);
}

Widget* anim_image_get_base(AnimImage* anim_image) {
    tovu_check(anim_image);
    return &anim_image->base;
}

bool anim_image_set_source(AnimImage* anim_image, const char* path) {
    tovu_check(anim_image);
    tovu_check(path);
    anim_image->is_loaded = false;
    free(anim_image->file_path);
    anim_image->file_path = strdup(path);
    // The same file handle is reused, so the previous source is closed before the new one opens.
    anim_image_close_file(anim_image);

    AnimImageFileHeader header;
    if (anim_image_open_file(anim_image)) {
        if (storage_file_read(anim_image->file, &header, kHeaderSize) < kHeaderSize) {
            TOVU_LOG_E(TAG, "Failed to read file header");
        } else if (!anim_image_validate_header(&header, storage_file_size(anim_image->file))) {
            TOVU_LOG_E(TAG, "Corrupt or invalid file");
        } else {
            anim_image->is_loaded = true;
        }
    }

    // header is filled in only when loading succeeded, so nothing outside this branch may read it.
    if (anim_image->is_loaded) {
        anim_image->frame_size = header.width * header.height * header.bytes_per_pixel;
        anim_image->frame_rate = header.fps;
        anim_image->frame_count = header.frame_count;
        // realloc may move the block, so the canvas is given the address again along with the new
        // size and format.
        anim_image->canvas_buf =
            static_cast<uint8_t*>(realloc(anim_image->canvas_buf, anim_image->frame_size));
        lv_canvas_set_buffer(anim_image->canvas, anim_image->canvas_buf, int32_t(header.width),
                             int32_t(header.height),
                             header.bytes_per_pixel == 3 ? LV_COLOR_FORMAT_RGB888
                                                         : LV_COLOR_FORMAT_L8);
        // Whole milliseconds, rounded down: 25 frames a second give 40, 30 give 33. A rate of 0
        // gives period 0, a step at every pass of the timer handler.
        lv_timer_set_period(anim_image->timer, header.fps ? 1000 / header.fps : 0);
        anim_image_set_range_internal(anim_image, 0, anim_image->frame_count - 1, true, false);
    } else {
        anim_image_close_file(anim_image);
        anim_image_show_load_error(anim_image);
    }
    return anim_image->is_loaded;
}

void anim_image_set_range(AnimImage* anim_image, uint32_t begin, uint32_t end, bool loop,
                          bool wait_end) {
    tovu_check(anim_image);
    // Checked before clamping and before the loaded test, so a reversed range halts even with no
    // source.
    tovu_check(begin <= end);
    if (!anim_image->is_loaded || !anim_image_ensure_file_ready(anim_image)) {
        return;
    }
    anim_image_set_range_internal(anim_image, begin, end, loop, wait_end);
}

// The flag is read only when the range ends, so clearing it lets the current pass finish. A
// waiting range keeps its own flag, and setting this one does not restart a finished range.
void anim_image_set_loop(AnimImage* anim_image, bool loop) {
    tovu_check(anim_image);
    anim_image->current_range.loop = loop;
}

void anim_image_start(AnimImage* anim_image) {
    tovu_check(anim_image);
    if (anim_image->is_loaded && anim_image_ensure_file_ready(anim_image)) {
        lv_timer_resume(anim_image->timer);
    }
}

// current_idx is kept: stopped with frame 3 shown, a start reopens the file and seeks to frame 4.
void anim_image_stop(AnimImage* anim_image) {
    tovu_check(anim_image);
    if (anim_image->is_loaded) {
        lv_timer_pause(anim_image->timer);
        anim_image_close_file(anim_image);
    }
}

// Touches neither file nor timer; the next step sees current_idx at the range's begin and seeks by
// itself. While paused, the old frame stays visible.
void anim_image_rewind(AnimImage* anim_image) {
    tovu_check(anim_image);
    if (anim_image->is_loaded) {
        anim_image->has_waiting_range = false;
        anim_image->current_idx = anim_image->current_range.begin_idx;
    }
}

// Set this before the source if frame 0 matters, because anim_image_set_source already reads that
// frame.
void anim_image_set_frame_callback(AnimImage* anim_image, uint32_t frame_idx,
                                   AnimImageFrameCallback callback, void* context) {
    tovu_check(anim_image);
    anim_image->frame_callback_idx = frame_idx;
    anim_image->frame_callback = callback;
    anim_image->frame_callback_context = context;
}

// The callback usually runs from the timer, but an immediate one-frame range without loop ends
// within its first update, so it then runs inside anim_image_set_range.
void anim_image_set_completed_callback(AnimImage* anim_image, AnimImageCompletedCallback callback,
                                       void* context) {
    tovu_check(anim_image);
    anim_image->completed_callback = callback;
    anim_image->completed_callback_context = context;
}
