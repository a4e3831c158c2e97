// The image object: shows a source (a path or a descriptor) within its content area, placed by
// the inner alignment and scaled about the pivot, with the style's image opacity and recolour.
// A file is decoded once, when it becomes the source; a descriptor is read where it lies at
// every drawing. Its content size is the source's size at 1:1.
#include "lv_image_private_obj.h"

#include <string.h>

// Holds one decoded source per object and queues it as an image task when the object is drawn.
// lv_image_set_src decodes first and then swaps the result in, while clear_src releases it on a
// change or on deletion. The setters for offset, scale, pivot and the like store a value and ask
// for a redraw; draw_image reads those values and works out the placement afresh. The event
// handler connects this to the object system by answering the size query and the main drawing
// event.
static void lv_image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_image_t* img = reinterpret_cast<lv_image_t*>(obj);
    img->src = nullptr;
    memset(&img->dec, 0, sizeof img->dec);
    img->offset = {0, 0};
    img->rotation = 0;
    img->scale_x = LV_SCALE_NONE;
    img->scale_y = LV_SCALE_NONE;
    // Kept as a percentage and resolved when read, so the pivot stays in the middle when a source
    // of another size is set.
    img->pivot = {LV_PCT(50), LV_PCT(50)};
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->align = LV_IMAGE_ALIGN_CENTER;
    img->antialias = 1;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

// Releases what the object owns: a path is its own copy, while a descriptor belongs to the caller
// and is just forgotten. The type must be read before it is reset, as it tells the two apart.
static void clear_src(lv_image_t* img) {
    if (img->src_type == LV_IMAGE_SRC_FILE) {
        lv_free(const_cast<void*>(img->src));
    }
    lv_image_decoded_free(&img->dec);
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
}

static void lv_image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    clear_src(reinterpret_cast<lv_image_t*>(obj));
}

static void lv_image_event(const lv_obj_class_t* class_p, lv_event_t* e);

// The fields go by position. The instance size makes room for the whole lv_image_t, on which the
// casts from lv_obj_t* in this file rely; by default the object is as large as its content and
// joins no group.
const lv_obj_class_t lv_image_class = {
    &lv_obj_class, lv_image_constructor, lv_image_destructor, lv_image_event, nullptr, "image", LV_SIZE_CONTENT,
    LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_image_t), 0,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_src_changed(lv_obj_t* obj) {
    // Invalidated before and after the size update, so that both the area covered until now and
    // the new one are redrawn.
    lv_obj_invalidate(obj);
    lv_obj_refresh_self_size(obj);
    lv_obj_mark_layout_as_dirty(obj);
    // The parent may place its children by their sizes, so its layout has to be worked out again
    // too.
    if (obj->parent != nullptr) {
        lv_obj_mark_layout_as_dirty(obj->parent);
    }
    lv_obj_invalidate(obj);
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = reinterpret_cast<lv_image_t*>(obj);
    // Null is a valid request: it empties the object and lets its size shrink.
    if (src == nullptr) {
        clear_src(img);
        lv_image_src_changed(obj);
        return;
    }
    lv_image_src_t type = lv_image_src_get_type(src);
    if (type == LV_IMAGE_SRC_SYMBOL || type == LV_IMAGE_SRC_UNKNOWN) {
        LV_LOG_WARN("image source of an unsupported kind");
        return;
    }
    // the new source is decoded before the old one is let go, so a failure keeps the old one
    lv_image_decoded dec;
    if (lv_image_decode(src, &dec) != LV_RESULT_OK) {
        return;
    }
    const void* own_src = src;
    if (type == LV_IMAGE_SRC_FILE) {
        // The caller's string may go away after the call, so the path is copied. Copying before
        // clear_src also lets src be the object's own current path, which clear_src frees.
        own_src = lv_strdup(static_cast<const char*>(src));
        if (own_src == nullptr) {
            // The new decode result is not yet owned by the object, so it is released here; the
            // old source stays in use.
            lv_image_decoded_free(&dec);
            return;
        }
    }
    clear_src(img);
    img->src = own_src;
    img->src_type = type;
    // Copying the struct hands its resources to the object, so the local one must not be freed
    // after this.
    img->dec = dec;
    lv_image_src_changed(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(obj)->src; }

// A redraw is enough for these settings: the object's own size follows the source at 1:1, so no
// layout depends on them.
static void transform_changed(lv_obj_t* obj) { lv_obj_invalidate(obj); }

void lv_image_set_offset_x(lv_obj_t* obj, int32_t x) {
    reinterpret_cast<lv_image_t*>(obj)->offset.x = x;
    transform_changed(obj);
}
void lv_image_set_offset_y(lv_obj_t* obj, int32_t y) {
    reinterpret_cast<lv_image_t*>(obj)->offset.y = y;
    transform_changed(obj);
}
void lv_image_set_rotation(lv_obj_t* obj, int32_t angle) {
    reinterpret_cast<lv_image_t*>(obj)->rotation = angle;
    transform_changed(obj);
}
void lv_image_set_pivot(lv_obj_t* obj, int32_t x, int32_t y) {
    reinterpret_cast<lv_image_t*>(obj)->pivot = {x, y};
    transform_changed(obj);
}
void lv_image_set_scale(lv_obj_t* obj, uint32_t zoom) {
    lv_image_t* img = reinterpret_cast<lv_image_t*>(obj);
    // 0 is raised to 1, so the stored scale stays above 0; 256 is the original size and 128 half
    // of it.
    img->scale_x = img->scale_y = static_cast<int32_t>(zoom > 0 ? zoom : 1);
    transform_changed(obj);
}
void lv_image_set_scale_x(lv_obj_t* obj, uint32_t zoom) {
    reinterpret_cast<lv_image_t*>(obj)->scale_x = static_cast<int32_t>(zoom > 0 ? zoom : 1);
    transform_changed(obj);
}
void lv_image_set_scale_y(lv_obj_t* obj, uint32_t zoom) {
    reinterpret_cast<lv_image_t*>(obj)->scale_y = static_cast<int32_t>(zoom > 0 ? zoom : 1);
    transform_changed(obj);
}
void lv_image_set_antialias(lv_obj_t* obj, bool antialias) {
    reinterpret_cast<lv_image_t*>(obj)->antialias = antialias ? 1 : 0;
    transform_changed(obj);
}
void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align) {
    reinterpret_cast<lv_image_t*>(obj)->align = static_cast<uint8_t>(align);
    transform_changed(obj);
}

int32_t lv_image_get_offset_x(lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(obj)->offset.x; }
int32_t lv_image_get_offset_y(lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(obj)->offset.y; }
int32_t lv_image_get_rotation(lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(obj)->rotation; }
// Gives the horizontal scale, which speaks for both directions only while they are equal.
int32_t lv_image_get_scale(lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(obj)->scale_x; }
int32_t lv_image_get_scale_x(lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(obj)->scale_x; }
int32_t lv_image_get_scale_y(lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(obj)->scale_y; }
bool lv_image_get_antialias(lv_obj_t* obj) { return reinterpret_cast<lv_image_t*>(obj)->antialias != 0; }
lv_image_align_t lv_image_get_inner_align(lv_obj_t* obj) {
    return static_cast<lv_image_align_t>(reinterpret_cast<lv_image_t*>(obj)->align);
}
int32_t lv_image_get_src_width(lv_obj_t* obj) { return static_cast<int32_t>(reinterpret_cast<lv_image_t*>(obj)->dec.header.w); }
int32_t lv_image_get_src_height(lv_obj_t* obj) { return static_cast<int32_t>(reinterpret_cast<lv_image_t*>(obj)->dec.header.h); }

// 50 percent of a width of 65 gives 65 * 50 / 100 = 32, the fraction being dropped; a plain number
// passes through unchanged.
static int32_t resolve_pct(int32_t v, int32_t size) { return LV_COORD_IS_PCT(v) ? size * LV_COORD_GET_PCT(v) / 100 : v; }

// Gives the pivot in pixels of the unscaled image, counted from its top-left corner, as the image
// task expects it.
void lv_image_get_pivot(lv_obj_t* obj, lv_point_t* pivot) {
    lv_image_t* img = reinterpret_cast<lv_image_t*>(obj);
    pivot->x = resolve_pct(img->pivot.x, static_cast<int32_t>(img->dec.header.w));
    pivot->y = resolve_pct(img->pivot.y, static_cast<int32_t>(img->dec.header.h));
}

static void draw_image(lv_obj_t* obj, lv_layer_t* layer) {
    lv_image_t* img = reinterpret_cast<lv_image_t*>(obj);
    if (img->src == nullptr) {
        return;
    }
    lv_opa_t opa = lv_obj_get_style_image_opa(obj, 0);
    if (opa == 0) {
        return;
    }
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_image_task_dsc t;
    memset(&t, 0, sizeof t);
    // The alignment below needs t.w and t.h, so the pixels have to be set before it.
    lv_image_task_set_pixels(&t, &img->dec);
    t.scale_x = img->scale_x;
    t.scale_y = img->scale_y;
    lv_image_get_pivot(obj, &t.pivot);
    t.antialias = img->antialias;
    t.recolor = lv_obj_get_style_image_recolor(obj, 0);
    t.recolor_opa = lv_obj_get_style_image_recolor_opa(obj, 0);
    // An image larger than the content area gives a negative position: centring 100 pixels in 40
    // gives x = -30, which cuts off both sides evenly.
    int32_t cw = lv_area_get_width(&content), ch = lv_area_get_height(&content);
    int32_t x = 0, y = 0;  // the image's top-left within the content area
    switch (img->align) {
        case LV_IMAGE_ALIGN_TOP_LEFT: break;
        case LV_IMAGE_ALIGN_TOP_MID: x = (cw - t.w) / 2; break;
        case LV_IMAGE_ALIGN_TOP_RIGHT: x = cw - t.w; break;
        case LV_IMAGE_ALIGN_BOTTOM_LEFT: y = ch - t.h; break;
        case LV_IMAGE_ALIGN_BOTTOM_MID: x = (cw - t.w) / 2, y = ch - t.h; break;
        case LV_IMAGE_ALIGN_BOTTOM_RIGHT: x = cw - t.w, y = ch - t.h; break;
        case LV_IMAGE_ALIGN_LEFT_MID: y = (ch - t.h) / 2; break;
        case LV_IMAGE_ALIGN_RIGHT_MID: x = cw - t.w, y = (ch - t.h) / 2; break;
        case LV_IMAGE_ALIGN_STRETCH:
            // scaled about its top-left to fill the content area
            t.scale_x = cw * 256 / t.w;
            // A content height of 120 for an image 80 high gives 384, one and a half times. This
            // replaces the object's own scale and pivot for this drawing and leaves the stored
            // values alone.
            t.scale_y = ch * 256 / t.h;
            t.pivot = {0, 0};
            break;
        default: x = (cw - t.w) / 2, y = (ch - t.h) / 2; break;
    }
    // The user's offset comes on top of every alignment, stretching included.
    lv_area_t a = {content.x1 + x + img->offset.x, content.y1 + y + img->offset.y, 0, 0};
    // Both ends of an area are inside it, hence the -1. The area keeps the image's original size,
    // since the scaling is carried in the task.
    a.x2 = a.x1 + t.w - 1;
    a.y2 = a.y1 + t.h - 1;
    lv_area_t saved = layer->_clip_area;
    // Narrowing the clip to the content area keeps a scaled or shifted image from spilling over
    // it. Without an overlap nothing is queued.
    if (lv_area_intersect(&layer->_clip_area, &saved, &content)) {
        lv_draw_image_task(layer, &t, &a, opa, LV_BLEND_MODE_NORMAL);
    }
    // The layer is shared with whatever is drawn after this, so its clip is put back whether or
    // not a task was queued.
    layer->_clip_area = saved;
}

static void lv_image_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    // The base class handles the event first. A result other than OK means the object may be gone,
    // so it is not touched after that.
    if (lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) {
        return;
    }
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    lv_image_t* img = reinterpret_cast<lv_image_t*>(obj);
    switch (lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            lv_self_size_t* s = static_cast<lv_self_size_t*>(lv_event_get_param(e));
            if (img->src != nullptr) {
                // Taking the larger value keeps a size that was already asked for in the same
                // query. Without a source the image adds nothing.
                s->size.x = lv_max32(s->size.x, static_cast<int32_t>(img->dec.header.w));
                s->size.y = lv_max32(s->size.y, static_cast<int32_t>(img->dec.header.h));
            }
            break;
        }
        // Drawn after the base class has handled the same event, so the image lies above the
        // object's background.
        case LV_EVENT_DRAW_MAIN: draw_image(obj, lv_event_get_layer(e)); break;
        default: break;
    }
}
