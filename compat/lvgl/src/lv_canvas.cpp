// Canvases: an image object over a draw buffer of the program's. Pixel writes go straight into
// the buffer; drawing into a canvas layer queues tasks that run, at lv_canvas_finish_layer, on a
// 32-bit copy of the buffer that is then written back in the buffer's format. Layers work on
// L8, A8, RGB888, XRGB8888 and ARGB8888 buffers; indexed and 1, 2 and 4-bit alpha buffers take
// pixel writes and fills only.
#include "lv_image_private_obj.h"

#include <string.h>

// Ties an image object to a draw buffer, so that the canvas shows whatever the buffer holds. The
// buffer is either the caller's own descriptor, kept by pointer, or static_buf wrapped around raw
// memory, which lives as long as the object; the pixels are not copied or freed here in either
// case. Every access goes through draw_buf, which is null until a buffer has been accepted. Layer
// drawing needs lv_canvas_init_layer and then lv_canvas_finish_layer on the same canvas, with the
// buffer's size unchanged in between.
struct lv_canvas_t {
    lv_image_t img;
    lv_draw_buf_t* draw_buf;
    lv_draw_buf_t static_buf; /* the draw buffer over memory given to lv_canvas_set_buffer */
};

static void lv_canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_canvas_t* c = reinterpret_cast<lv_canvas_t*>(obj);
    c->draw_buf = nullptr;
    memset(&c->static_buf, 0, sizeof c->static_buf);
}

// There is no destructor, so pixel memory outlives the canvas and remains the supplier's to free.
// The null event handler makes lv_obj_event_base go on to the image class.
const lv_obj_class_t lv_canvas_class = {
    &lv_image_class, lv_canvas_constructor, nullptr, nullptr, nullptr, "canvas", LV_SIZE_CONTENT,
    LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_canvas_t), 0,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static lv_canvas_t* as_canvas(lv_obj_t* obj) { return reinterpret_cast<lv_canvas_t*>(obj); }

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    lv_canvas_t* c = as_canvas(obj);
    c->draw_buf = draw_buf;
    // Clearing the source first makes the check below reliable: if the new buffer is refused the
    // source stays null instead of still naming the old one.
    lv_image_set_src(obj, nullptr);
    if (draw_buf != nullptr) {
        // Writes into the caller's own header, so that the image code recognises the buffer as an
        // image source.
        draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
        lv_image_set_src(obj, draw_buf);
        if (lv_image_get_src(obj) == nullptr) {
            c->draw_buf = nullptr;  // a buffer that does not hold its image (logged)
        }
    }
}

// The byte count is computed from the size and format, not passed in, so the caller must supply at
// least that much memory and keep it alive while the canvas uses it.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_canvas_t* c = as_canvas(obj);
    // The signs are tested before the casts, since -1 as uint32_t would turn into 4294967295.
    uint32_t stride = w > 0 ? lv_draw_buf_width_to_stride(static_cast<uint32_t>(w), cf) : 0;
    uint64_t size = h > 0 ? lv_image_data_size(cf, stride, static_cast<uint32_t>(h)) : 0;
    if (size == 0 || lv_draw_buf_init(&c->static_buf, static_cast<uint32_t>(w), static_cast<uint32_t>(h), cf, stride,
                                      buf, static_cast<uint32_t>(size)) != LV_RESULT_OK) {
        LV_LOG_WARN("canvas buffer of %dx%d in format 0x%02x refused", static_cast<int>(w), static_cast<int>(h),
                    static_cast<unsigned>(cf));
        // A refused buffer also detaches the previous one, leaving the canvas empty rather than
        // showing old content.
        lv_canvas_set_draw_buf(obj, nullptr);
        return;
    }
    lv_canvas_set_draw_buf(obj, &c->static_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) { return as_canvas(obj)->draw_buf; }
// For indexed formats this address is that of the palette; the pixels follow it, four bytes per
// palette entry later.
const void* lv_canvas_get_buf(lv_obj_t* obj) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    return b != nullptr ? b->data : nullptr;
}
// The draw buffer is viewed as an image descriptor, which depends on both structs having a
// matching layout.
lv_image_dsc_t* lv_canvas_get_image(lv_obj_t* obj) { return reinterpret_cast<lv_image_dsc_t*>(as_canvas(obj)->draw_buf); }

void lv_canvas_set_palette(lv_obj_t* obj, uint8_t index, lv_color32_t color) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if (b != nullptr && lv_draw_buf_set_palette(b, index, color) == LV_RESULT_OK) {
        lv_obj_invalidate(obj);
    }
}

/* Writes one pixel of a buffer of any format (indexed: index color.blue; A8..A1: opa). */
static void put_px(lv_draw_buf_t* b, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    // No bounds are checked here; callers pass coordinates already known to lie inside the buffer.
    lv_color_format_t cf = static_cast<lv_color_format_t>(b->header.cf);
    uint8_t* row = static_cast<uint8_t*>(lv_draw_buf_goto_xy(b, 0, static_cast<uint32_t>(y)));
    uint32_t bpp = lv_color_format_get_bpp(cf);
    // I8 takes this path as well, since its index also comes from color.blue. The leftmost pixel
    // sits in the highest bits: at 2 bits per pixel, x 5 starts at bit 10, which is byte 1 with a
    // shift of 4. An opacity of 255 is cut down to 255 >> 6 = 3.
    if (bpp < 8 || cf == LV_COLOR_FORMAT_I8) {
        uint32_t v = LV_COLOR_FORMAT_IS_INDEXED(cf) ? color.blue : static_cast<uint32_t>(opa) >> (8 - bpp);
        uint32_t mask = (1u << bpp) - 1;
        uint32_t bit = static_cast<uint32_t>(x) * bpp;
        uint32_t shift = 8 - bpp - bit % 8;
        // The byte is read back and masked so that the other pixels sharing it keep their values.
        row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~(mask << shift)) | ((v & mask) << shift));
        return;
    }
    uint8_t* p = row + static_cast<uint32_t>(x) * (bpp / 8);
    // Pixels are replaced, not blended with what was there. Formats without alpha ignore opa, A8
    // ignores the colour, and a format not listed is left unchanged.
    switch (cf) {
        case LV_COLOR_FORMAT_L8: *p = lv_color_luminance(color); break;
        case LV_COLOR_FORMAT_A8: *p = opa; break;
        case LV_COLOR_FORMAT_RGB565: {
            // Keeps the top 5, 6 and 5 bits, low byte first: pure red becomes 0xF800, stored as 00
            // F8.
            uint32_t v = (color.red >> 3u) << 11 | (color.green >> 2u) << 5 | (color.blue >> 3u);
            p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case LV_COLOR_FORMAT_RGB888: p[0] = color.blue, p[1] = color.green, p[2] = color.red; break;
        case LV_COLOR_FORMAT_XRGB8888: p[0] = color.blue, p[1] = color.green, p[2] = color.red, p[3] = 0xFF; break;
        case LV_COLOR_FORMAT_ARGB8888: p[0] = color.blue, p[1] = color.green, p[2] = color.red, p[3] = opa; break;
        default: break;
    }
}

static bool in_buf(const lv_draw_buf_t* b, int32_t x, int32_t y) {
    return b != nullptr && x >= 0 && y >= 0 && x < static_cast<int32_t>(b->header.w) &&
           y < static_cast<int32_t>(b->header.h);
}

// Meant for runs of many pixels: the change reaches the screen when something else invalidates the
// object, so the caller should do that once at the end.
void lv_canvas_set_px_no_invalidate(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if (in_buf(b, x, y)) {
        put_px(b, x, y, color, opa);
    }
}

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if (in_buf(b, x, y)) {
        put_px(b, x, y, color, opa);
        lv_obj_invalidate(obj);
    }
}

lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    // Coordinates outside the buffer, or no buffer at all, read as transparent black.
    lv_color32_t out = {0, 0, 0, 0};
    if (!in_buf(b, x, y)) {
        return out;
    }
    lv_image_decoded d;
    memset(&d, 0, sizeof d);
    d.header = b->header;
    lv_color_format_t cf = static_cast<lv_color_format_t>(b->header.cf);
    d.palette = LV_COLOR_FORMAT_IS_INDEXED(cf) ? b->data : nullptr;
    // Indexed data starts with the palette, so the pixels of an I4 buffer begin 16 * 4 = 64 bytes
    // in. Other formats have no palette entries and start at once.
    d.data = b->data + LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4;
    lv_image_task_dsc t;
    memset(&t, 0, sizeof t);
    lv_image_task_set_pixels(&t, &d);
    t.premultiplied = false;  // the stored values, as they are
    // one pixel drawn onto a transparent 1 x 1 layer gives it in straight alpha
    px32 p = {0, 0, 0, 0};
    // The one-pixel layer is placed at x, y while the image lies at 0, 0, so the pixel that lands
    // in p is the one asked for. Reusing the image drawing code saves a separate reader for each
    // format.
    draw_layer l = {{x, y, x, y}, &p, nullptr};
    lv_area_t area = {0, 0, t.w - 1, t.h - 1};
    t.scale_x = t.scale_y = LV_SCALE_NONE;
    lv_draw_image_execute(&l, &l.area, &area, &t, LV_OPA_COVER, LV_BLEND_MODE_NORMAL);
    // These formats store no colour, so whatever tint the drawing gave is removed and the alpha
    // alone is reported.
    if (LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf)) {
        p.r = p.g = p.b = 0;
    }
    return lv_color32_make(p.r, p.g, p.b, p.a);
}

// The opacity is stored rather than blended, so this can also clear to transparent. In an indexed
// buffer every pixel receives color.blue as its index.
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if (b == nullptr) {
        return;
    }
    int32_t w = static_cast<int32_t>(b->header.w), h = static_cast<int32_t>(b->header.h);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            put_px(b, x, y, color, opa);
        }
    }
    lv_obj_invalidate(obj);
}

/*---------------------------------------------------------------- layers */

static bool layer_format_ok(lv_color_format_t cf) {
    // Must match the cases in buf_to_px32 and px32_to_buf. ARGB8888 is their default branch, so a
    // format added here without a case of its own would be handled as four bytes per pixel.
    return cf == LV_COLOR_FORMAT_L8 || cf == LV_COLOR_FORMAT_A8 || cf == LV_COLOR_FORMAT_RGB888 ||
           cf == LV_COLOR_FORMAT_XRGB8888 || cf == LV_COLOR_FORMAT_ARGB8888;
}

void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    memset(layer, 0, sizeof *layer);
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    // Without a buffer the layer stays zeroed, and its null target makes lv_canvas_finish_layer
    // skip the drawing.
    if (b == nullptr) {
        return;
    }
    int32_t w = static_cast<int32_t>(b->header.w), h = static_cast<int32_t>(b->header.h);
    layer->target = lv_draw_layer_create(w, h);
    // Both corners are inclusive: a width of 100 gives x2 = 99. lv_canvas_finish_layer adds the
    // one back when it compares sizes.
    layer->buf_area = {0, 0, w - 1, h - 1};
    layer->_clip_area = layer->buf_area;
    layer->color_format = static_cast<lv_color_format_t>(b->header.cf);
    layer->canvas = obj;
}

/* The buffer as straight-alpha 32-bit pixels and back. */
static void buf_to_px32(const lv_draw_buf_t* b, px32* out) {
    bool pre = (b->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) != 0;
    for (uint32_t y = 0; y < b->header.h; y++) {
        const uint8_t* row = static_cast<const uint8_t*>(lv_draw_buf_goto_xy(b, 0, y));
        // The 32-bit copy is packed at w pixels per row, while the buffer's rows may be padded to
        // its stride.
        px32* o = out + y * b->header.w;
        for (uint32_t x = 0; x < b->header.w; x++) {
            switch (b->header.cf) {
                case LV_COLOR_FORMAT_L8: o[x] = {row[x], row[x], row[x], 255}; break;
                case LV_COLOR_FORMAT_A8: o[x] = {0, 0, 0, row[x]}; break;
                case LV_COLOR_FORMAT_RGB888: o[x] = {row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 255}; break;
                case LV_COLOR_FORMAT_XRGB8888: o[x] = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], 255}; break;
                default: {
                    px32 p = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
                    // Undoes the premultiplication with rounding: red 64 at alpha 128 gives (64 *
                    // 255 + 64) / 128 = 128. Alpha 0 would divide by zero and 255 needs no change.
                    // A colour stored larger than its alpha would exceed 255, hence the cap.
                    if (pre && p.a != 0 && p.a != 255) {
                        p.r = static_cast<uint8_t>(lv_min32(255, (p.r * 255 + p.a / 2) / p.a));
                        p.g = static_cast<uint8_t>(lv_min32(255, (p.g * 255 + p.a / 2) / p.a));
                        p.b = static_cast<uint8_t>(lv_min32(255, (p.b * 255 + p.a / 2) / p.a));
                    }
                    o[x] = p;
                    break;
                }
            }
        }
    }
}

static void px32_to_buf(const px32* in, lv_draw_buf_t* b) {
    bool pre = (b->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) != 0;
    for (uint32_t y = 0; y < b->header.h; y++) {
        uint8_t* row = static_cast<uint8_t*>(lv_draw_buf_goto_xy(b, 0, y));
        const px32* p = in + y * b->header.w;
        for (uint32_t x = 0; x < b->header.w; x++, p++) {
            // opaque formats keep what was drawn over their opaque pixels
            switch (b->header.cf) {
                case LV_COLOR_FORMAT_L8: row[x] = lv_color_luminance(lv_color_make(p->r, p->g, p->b)); break;
                case LV_COLOR_FORMAT_A8: row[x] = p->a; break;
                case LV_COLOR_FORMAT_RGB888:
                    row[x * 3] = p->b, row[x * 3 + 1] = p->g, row[x * 3 + 2] = p->r;
                    break;
                case LV_COLOR_FORMAT_XRGB8888:
                    row[x * 4] = p->b, row[x * 4 + 1] = p->g, row[x * 4 + 2] = p->r, row[x * 4 + 3] = 0xFF;
                    break;
                default:
                    // Reverses the step in buf_to_px32: red 128 at alpha 128 gives (128 * 128 +
                    // 127) / 255 = 64.
                    if (pre) {
                        row[x * 4] = static_cast<uint8_t>((p->b * p->a + 127) / 255);
                        row[x * 4 + 1] = static_cast<uint8_t>((p->g * p->a + 127) / 255);
                        row[x * 4 + 2] = static_cast<uint8_t>((p->r * p->a + 127) / 255);
                    } else {
                        row[x * 4] = p->b, row[x * 4 + 1] = p->g, row[x * 4 + 2] = p->r;
                    }
                    row[x * 4 + 3] = p->a;
                    break;
            }
        }
    }
}

void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if (layer->target != nullptr && lv_draw_layer_has_tasks(layer->target)) {
        // With no buffer the format is unknown, which fails the first test below before b is read.
        lv_color_format_t cf = b != nullptr ? static_cast<lv_color_format_t>(b->header.cf) : LV_COLOR_FORMAT_UNKNOWN;
        size_t n = b != nullptr ? static_cast<size_t>(b->header.w) * b->header.h : 0;
        px32* px = nullptr;
        if (!layer_format_ok(cf) || layer->canvas != obj || b->header.w != static_cast<uint32_t>(layer->buf_area.x2 + 1) ||
            b->header.h != static_cast<uint32_t>(layer->buf_area.y2 + 1)) {
            LV_LOG_WARN("canvas layer: cannot draw into a buffer of format 0x%02x", static_cast<unsigned>(cf));
        } else if ((px = static_cast<px32*>(lv_malloc(n * sizeof(px32)))) == nullptr) {
            LV_LOG_WARN("canvas layer: no memory for %u pixels", static_cast<unsigned>(n));
        }
        if (px != nullptr) {
            // The present content is copied in first so that the tasks blend over it instead of
            // over uninitialised memory.
            buf_to_px32(b, px);
            // The pixels are borrowed for this one execution; the result has to be written back
            // before they are freed.
            layer->target->buf = px;
            lv_draw_layer_execute(layer->target);
            px32_to_buf(px, b);
            lv_free(px);
        }
    }
    lv_draw_layer_delete(layer->target);
    // Freed after the tasks have run and the target is gone, so nothing queued can still be using
    // these blocks.
    for (uint32_t i = 0; i < layer->owned_cnt; i++) {
        lv_free(layer->owned[i]);
    }
    lv_free(layer->owned);
    // Leaves no stale pointers in the caller's struct; the layer needs lv_canvas_init_layer before
    // it is used again.
    memset(layer, 0, sizeof *layer);
    lv_obj_invalidate(obj);
}
