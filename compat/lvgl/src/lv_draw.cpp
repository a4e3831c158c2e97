// The software renderer. For each invalidated area the GUI thread walks the object tree and
// makes a list of draw tasks (fills, borders, glyphs, layer blends); the render thread "swdraw"
// executes them in order while the GUI thread waits, and the GUI thread then converts the area
// into the display's colour format in the draw buffer.
//
// Layers: an object drawn with opacity below 255, a blend mode other than normal, or a clipped
// corner gets a transparent layer of its own (its area within the clip); it and its children are
// drawn there, and a blend task puts the layer onto the parent's with the opacity, the blend mode
// and the rounded-corner mask.
#include "lv_draw_private.h"

#include <stdlib.h>
#include <string.h>

// Turns one invalidated area at a time into pixels of the display's buffer. lv_draw_render_area
// makes a root layer, draw_obj appends tasks to the shared list in g_draw, execute_all paints them
// into the layers and convert writes the root out. A layer from lv_draw_layer_create collects
// tasks in a list of its own, which lv_draw_layer_execute runs on the same thread. List order is
// painting order, and a blend reads a layer that earlier tasks have filled. g_draw has no lock:
// the GUI thread must leave the lists and layers alone from signalling dispatch until its wait on
// done returns.
enum task_type : uint8_t { TASK_FILL, TASK_BORDER, TASK_GLYPH, TASK_BLEND, TASK_IMAGE };

// One recorded drawing step. Colours, opacities and areas are copied in while the list is built,
// so fills, borders, glyphs and blends run without reading the objects. The font and src pointers
// are borrowed and must stay valid until the list has run.
struct draw_task {
    task_type type;
    draw_layer* target;
    // clip, area and mask use the same coordinates as the target layer's area, not offsets into
    // its buffer.
    lv_area_t clip;
    lv_area_t area;
    int32_t radius;
    int32_t width; /* border width */
    lv_color_t color;
    lv_color_t grad_color;
    uint8_t grad_dir;
    lv_opa_t opa;
    uint8_t blend_mode;
    uint8_t border_side;
    /* glyph */
    const lv_font_t* font;
    uint32_t letter;
    uint32_t letter_next;
    /* layer blend */
    draw_layer* src;
    bool corner_mask;
    /* fills and borders: also clipped to a rounded rectangle when mask_radius >= 0 */
    lv_area_t mask;
    // task_add sets -1 for no mask; 0 is a mask with square corners.
    int32_t mask_radius;
    /* image */
    lv_image_task_dsc image;
};

struct draw_state {
    draw_task* tasks;
    uint32_t count;
    uint32_t cap;
    draw_layer** layers;
    uint32_t layer_cnt;
    uint32_t layer_cap;
    lv_thread_t thread;
    lv_thread_sync_t dispatch;
    lv_thread_sync_t done;
    // Set before dispatch is signalled and cleared before done is, so each side sees a settled
    // value when it wakes.
    volatile bool has_work;
    bool started;
    /* the list the render thread runs: the refresh's or a layer's own */
    draw_task* run_tasks;
    // Kept apart from tasks and count, so the thread runs either kind of list with the same code.
    uint32_t run_count;
};

static draw_state g_draw;

static void execute_all();

static void render_thread(void* user_data) {
    (void)user_data;
    for (;;) {
        lv_thread_sync_wait(&g_draw.dispatch);
        // A wake-up without work goes back to waiting and does not signal done, which would
        // release a later wait too early.
        if (!g_draw.has_work) {
            continue;
        }
        execute_all();
        g_draw.has_work = false;
        lv_thread_sync_signal(&g_draw.done);
    }
}

void lv_draw_init(void) {
    if (g_draw.started) {
        return;  // the OS layer cannot delete threads: the one render thread lives on
    }
    // Both sync objects must exist before the thread starts, because it waits on dispatch at once.
    lv_thread_sync_init(&g_draw.dispatch);
    lv_thread_sync_init(&g_draw.done);
    if (lv_thread_init(&g_draw.thread, "swdraw", LV_THREAD_PRIO_HIGH, render_thread, LV_DRAW_THREAD_STACK_SIZE,
                       nullptr) != LV_RESULT_OK) {
        abort();
    }
    g_draw.started = true;
}

// Frees the two arrays and resets their capacities, so the next task_add or layer_new allocates
// again. The thread, its sync objects and the started flag stay, and a later lv_draw_init reuses
// them.
void lv_draw_deinit(void) {
    lv_free(g_draw.tasks);
    lv_free(g_draw.layers);
    g_draw.tasks = nullptr;
    g_draw.layers = nullptr;
    g_draw.cap = g_draw.count = 0;
    g_draw.layer_cap = g_draw.layer_cnt = 0;
}

// Appends a zeroed task to the target's own list, or to the shared one if it has none. The
// returned pointer holds only until the next call, because growing the array may move it.
static draw_task* task_add(task_type type, draw_layer* target, const lv_area_t* clip) {
    // The shared list is wrapped in a local task_list so that both kinds grow through the same
    // code; the copy must be written back below.
    task_list own = {g_draw.tasks, g_draw.count, g_draw.cap};
    task_list* list = target->own_tasks != nullptr ? target->own_tasks : &own;
    if (list->count == list->cap) {
        // Capacity goes 32, 64, 128 and so on, so long lists need few reallocations.
        list->cap = list->cap == 0 ? 32 : list->cap * 2;
        list->tasks = static_cast<draw_task*>(lv_realloc(list->tasks, sizeof(draw_task) * list->cap));
    }
    draw_task* t = &list->tasks[list->count++];
    if (list == &own) {
        g_draw.tasks = own.tasks, g_draw.count = own.count, g_draw.cap = own.cap;
    }
    // lv_realloc leaves new entries undefined; the callers set only the fields their task type
    // needs.
    memset(t, 0, sizeof *t);
    t->type = type;
    t->target = target;
    t->clip = *clip;
    t->mask_radius = -1;
    return t;
}

static size_t layer_bytes(const lv_area_t* area) {
    // Both sides are widened before multiplying, so the byte count is not computed in 32-bit int.
    // The area must not be empty.
    return static_cast<size_t>(lv_area_get_width(area)) * static_cast<size_t>(lv_area_get_height(area)) *
           sizeof(px32);
}

/* A layer, transparent unless `cleared` is false (its pixels are then undefined). */
static draw_layer* layer_new(const lv_area_t* area, bool cleared = true) {
    draw_layer* l = static_cast<draw_layer*>(lv_malloc(sizeof(draw_layer)));
    l->area = *area;
    size_t n = layer_bytes(area);
    // Zeroed pixels are fully transparent. Skipping that saves a pass over the memory when the
    // caller knows that the layer gets covered or clears it itself.
    l->buf = static_cast<px32*>(cleared ? lv_malloc_zeroed(n) : lv_malloc(n));
    // Null sends this layer's tasks to the shared list, where they keep their order relative to
    // those of the other layers.
    l->own_tasks = nullptr;
    if (g_draw.layer_cnt == g_draw.layer_cap) {
        g_draw.layer_cap = g_draw.layer_cap == 0 ? 8 : g_draw.layer_cap * 2;
        g_draw.layers = static_cast<draw_layer**>(lv_realloc(g_draw.layers, sizeof(draw_layer*) * g_draw.layer_cap));
    }
    // lv_draw_render_area frees layers through this list, so draw_obj can return early without
    // releasing anything.
    g_draw.layers[g_draw.layer_cnt++] = l;
    return l;
}

/*---------------------------------------------------------------- pixel operations */

static inline uint8_t mix8(uint32_t a, uint32_t b, uint32_t t) { return static_cast<uint8_t>((a * t + b * (255 - t) + 127) / 255); }

/* Puts a colour with coverage alpha onto a layer pixel (straight alpha). */
static void blend_px(px32* d, lv_color_t c, uint32_t alpha, uint8_t mode) {
    if (alpha == 0) {
        return;
    }
    uint32_t sr = c.red, sg = c.green, sb = c.blue;
    // The blend modes need a colour below to work with; on a fully transparent pixel the source
    // colour is used as it is.
    if (mode != LV_BLEND_MODE_NORMAL && d->a != 0) {
        uint32_t dr = d->r, dg = d->g, db = d->b;
        switch (mode) {
            case LV_BLEND_MODE_ADDITIVE:
                sr = lv_min32(255, dr + sr), sg = lv_min32(255, dg + sg), sb = lv_min32(255, db + sb);
                break;
            case LV_BLEND_MODE_SUBTRACTIVE:
                sr = dr > sr ? dr - sr : 0, sg = dg > sg ? dg - sg : 0, sb = db > sb ? db - sb : 0;
                break;
            case LV_BLEND_MODE_MULTIPLY: sr = dr * sr / 255, sg = dg * sg / 255, sb = db * sb / 255; break;
            case LV_BLEND_MODE_DIFFERENCE:
                sr = dr > sr ? dr - sr : sr - dr, sg = dg > sg ? dg - sg : sg - dg, sb = db > sb ? db - sb : sb - db;
                break;
            default: break;
        }
    }
    // Full coverage replaces the pixel, and a transparent pixel has no colour to mix in, so
    // neither case needs the divisions below.
    if (alpha >= 255 || d->a == 0) {
        if (alpha >= 255) {
            d->r = static_cast<uint8_t>(sr), d->g = static_cast<uint8_t>(sg), d->b = static_cast<uint8_t>(sb), d->a = 255;
            return;
        }
        d->r = static_cast<uint8_t>(sr), d->g = static_cast<uint8_t>(sg), d->b = static_cast<uint8_t>(sb);
        d->a = static_cast<uint8_t>(alpha);
        return;
    }
    uint32_t da = d->a;
    // Straight alpha: what the source leaves uncovered keeps the destination's share. Alpha 128
    // over an opaque pixel gives 128 + 255 * 127 / 255 = 255.
    uint32_t out_a = alpha + da * (255 - alpha) / 255;
    // weight of the destination colour in the result
    uint32_t dw = da * (255 - alpha) / 255;
    // Dividing by out_a keeps the stored colour free of alpha. With alpha 128, red 255 over opaque
    // red 0 gives (255 * 128 + 127) / 255 = 128. out_a cannot be zero, since alpha is at least 1
    // here.
    d->r = static_cast<uint8_t>((sr * alpha + d->r * dw + out_a / 2) / out_a);
    d->g = static_cast<uint8_t>((sg * alpha + d->g * dw + out_a / 2) / out_a);
    d->b = static_cast<uint8_t>((sb * alpha + d->b * dw + out_a / 2) / out_a);
    d->a = static_cast<uint8_t>(out_a);
}

void lv_draw_px_blend(px32* d, lv_color_t c, uint32_t alpha, uint8_t mode) { blend_px(d, c, alpha, mode); }

/* Coverage (0-255) of a pixel by a rectangle with rounded corners, anti-aliased at the arcs. */
static uint32_t rrect_cover(const lv_area_t* a, int32_t radius, int32_t x, int32_t y) {
    if (x < a->x1 || x > a->x2 || y < a->y1 || y > a->y2) {
        return 0;
    }
    if (radius <= 0) {
        return 255;
    }
    int32_t cx, cy;
    // Only pixels in a corner on both axes go on to the arc; anywhere else inside, the coverage is
    // full. The radius must not exceed half the shorter side, or the corners would overlap, so
    // callers pass it through effective_radius or derive it from such a value.
    if (x < a->x1 + radius) {
        cx = a->x1 + radius;
    } else if (x > a->x2 - radius) {
        cx = a->x2 - radius;
    } else {
        return 255;
    }
    if (y < a->y1 + radius) {
        cy = a->y1 + radius;
    } else if (y > a->y2 - radius) {
        cy = a->y2 - radius;
    } else {
        return 255;
    }
    // distance from the arc's centre (the centre of pixel cx,cy shifted half a pixel outwards)
    float fx = static_cast<float>(x - cx) + (x < cx ? 0.5f : -0.5f);
    float fy = static_cast<float>(y - cy) + (y < cy ? 0.5f : -0.5f);
    float r = static_cast<float>(radius);
    float d2 = fx * fx + fy * fy;
    // Comparing squares settles pixels clearly inside or outside the arc without a square root.
    if (d2 <= (r - 0.5f) * (r - 0.5f)) {
        return 255;
    }
    if (d2 >= (r + 0.5f) * (r + 0.5f)) {
        return 0;
    }
    // linear fall-off over one pixel around the arc
    float d = __builtin_sqrtf(d2);
    // With radius 4 at the top left corner, pixel (1,0) has offsets -2.5 and -3.5, a distance of
    // about 4.30 and so coverage 0.20, or 51. Pixel (0,0) is already rejected above: 24.5 is more
    // than 4.5 squared.
    float cov = r + 0.5f - d;
    if (cov < 0) cov = 0;
    if (cov > 1) cov = 1;
    return static_cast<uint32_t>(cov * 255.0f + 0.5f);
}

// Limits the radius to half the shorter side, so an oversized one gives round ends: 100 on a 40 x
// 10 area becomes 5.
static int32_t effective_radius(const lv_area_t* a, int32_t radius) {
    int32_t short_side = lv_min32(lv_area_get_width(a), lv_area_get_height(a));
    return lv_min32(radius, short_side / 2);
}

/* Sets n pixels to one opaque colour, four at a time as two double words. */
static void fill_opaque(px32* p, int32_t n, lv_color_t col) {
    // Pixels are stored as blue, green, red, alpha.
    px32 v = {col.blue, col.green, col.red, 255};
    uint32_t w;
    memcpy(&w, &v, sizeof w);
    // Both halves are the same pixel, so the byte order of the machine does not matter.
    uint64_t w2 = (static_cast<uint64_t>(w) << 32) | w;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        memcpy(p + i, &w2, sizeof w2);
        memcpy(p + i + 2, &w2, sizeof w2);
    }
    for (; i < n; i++) {
        p[i] = v;
    }
}

/* Puts one colour on the pixels x1..x2 of a row at full coverage. */
static void fill_span(px32* row, int32_t x1, int32_t x2, lv_color_t col, lv_opa_t opa, uint8_t mode) {
    // Opaque normal pixels need no reading of the destination, so they can be written in blocks.
    if (opa >= 255 && mode == LV_BLEND_MODE_NORMAL) {
        fill_opaque(row + x1, x2 - x1 + 1, col);
        return;
    }
    for (int32_t x = x1; x <= x2; x++) {
        blend_px(&row[x], col, opa, mode);
    }
}

// The colour at pos of len pixels, from color at 0 to grad_color at len - 1. len must be greater
// than 1, or this divides by zero.
static lv_color_t grad_at(const draw_task* t, int32_t pos, int32_t len) {
    // k is the weight of the start colour: 255 at pos 0, 0 at the last pixel, and 128 at pos 50 of
    // 101.
    uint32_t k = static_cast<uint32_t>(255 - pos * 255 / (len - 1));
    return lv_color_make(mix8(t->color.red, t->grad_color.red, k), mix8(t->color.green, t->grad_color.green, k),
                         mix8(t->color.blue, t->grad_color.blue, k));
}

/* Coverage of a pixel by the task's mask (a bar's rounded track). */
static uint32_t mask_cover(const draw_task* t, int32_t x, int32_t y) {
    if (t->mask_radius < 0) {
        return 255;
    }
    // The mask's radius is limited by the mask's own size, not by the size of the filled area.
    return rrect_cover(&t->mask, effective_radius(&t->mask, t->mask_radius), x, y);
}

/* A fill clipped to the mask, pixel by pixel. */
static void exec_fill_masked(const draw_task* t, const lv_area_t* c) {
    draw_layer* l = t->target;
    int32_t lw = lv_area_get_width(&l->area);
    int32_t r = effective_radius(&t->area, t->radius);
    int32_t aw = lv_area_get_width(&t->area);
    int32_t ah = lv_area_get_height(&t->area);
    for (int32_t y = c->y1; y <= c->y2; y++) {
        // The row pointer is shifted back by the layer's x1, so it can be indexed with the same x
        // as the areas. For a layer at x 10..19, its second row gives row[10] = buf[10].
        px32* row = l->buf + (y - l->area.y1) * lw - l->area.x1;
        for (int32_t x = c->x1; x <= c->x2; x++) {
            // The two coverages are multiplied, so an edge pixel half covered by each comes out at
            // a quarter: 128 * 128 / 255 = 64.
            uint32_t cov = rrect_cover(&t->area, r, x, y) * mask_cover(t, x, y) / 255;
            if (cov == 0) {
                continue;
            }
            lv_color_t pc = t->grad_dir == LV_GRAD_DIR_HOR && aw > 1   ? grad_at(t, x - t->area.x1, aw)
                            : t->grad_dir == LV_GRAD_DIR_VER && ah > 1 ? grad_at(t, y - t->area.y1, ah)
                                                                       : t->color;
            blend_px(&row[x], pc, cov * t->opa / 255, t->blend_mode);
        }
    }
}

// Paints whole spans where coverage is full and the colour is constant along the row, and goes
// pixel by pixel only at rounded corners or for a horizontal gradient.
static void exec_fill(const draw_task* t) {
    lv_area_t c;
    // Clipping to the layer as well keeps every index below within its buffer.
    if (!lv_area_intersect(&c, &t->clip, &t->area) || !lv_area_intersect(&c, &c, &t->target->area)) {
        return;
    }
    if (t->mask_radius >= 0) {
        if (lv_area_intersect(&c, &c, &t->mask)) {
            exec_fill_masked(t, &c);
        }
        return;
    }
    draw_layer* l = t->target;
    int32_t lw = lv_area_get_width(&l->area);
    int32_t r = effective_radius(&t->area, t->radius);
    int32_t aw = lv_area_get_width(&t->area);
    int32_t ah = lv_area_get_height(&t->area);
    // A side one pixel long has no gradient, which also keeps grad_at from dividing by zero.
    bool hor = t->grad_dir == LV_GRAD_DIR_HOR && aw > 1;
    for (int32_t y = c.y1; y <= c.y2; y++) {
        px32* row = l->buf + (y - l->area.y1) * lw - l->area.x1;
        lv_color_t col = t->grad_dir == LV_GRAD_DIR_VER && ah > 1 ? grad_at(t, y - t->area.y1, ah) : t->color;
        // only the rows and columns of the corners need the coverage of the arc
        bool corner_row = r > 0 && (y < t->area.y1 + r || y > t->area.y2 - r);
        // in1..in2 is the part of the row at full coverage. With an area at x 0..99, radius 8 and
        // a clip of 0..50, a corner row gets 8..50 as a span and 0..7 from the arc. If in1 exceeds
        // in2 there is no such part, and every pixel is computed.
        int32_t in1 = corner_row ? lv_max32(c.x1, t->area.x1 + r) : c.x1;
        int32_t in2 = corner_row ? lv_min32(c.x2, t->area.x2 - r) : c.x2;
        for (int32_t x = c.x1; x <= c.x2; x++) {
            if (x == in1 && in1 <= in2 && !hor) {
                fill_span(row, in1, in2, col, t->opa, t->blend_mode);
                // Jumps to the span's last pixel; the loop's increment then goes on to the
                // right-hand corner.
                x = in2;
                continue;
            }
            uint32_t cov = (x >= in1 && x <= in2) ? 255 : rrect_cover(&t->area, r, x, y);
            if (cov == 0) {
                continue;
            }
            lv_color_t pc = hor ? grad_at(t, x - t->area.x1, aw) : col;
            blend_px(&row[x], pc, cov * t->opa / 255, t->blend_mode);
        }
    }
}

// A border is the outer rounded rectangle minus an inner one. Subtracting coverages instead of
// drawing lines gives smooth edges on both arcs.
static void exec_border(const draw_task* t) {
    lv_area_t c;
    if (!lv_area_intersect(&c, &t->clip, &t->area) || !lv_area_intersect(&c, &c, &t->target->area)) {
        return;
    }
    draw_layer* l = t->target;
    int32_t lw = lv_area_get_width(&l->area);
    int32_t r = effective_radius(&t->area, t->radius);
    // A side without a border keeps its outer edge, so nothing is left to paint there. An area of
    // 0..9 with width 2 on all sides has an inner one of 2..7.
    lv_area_t inner = {t->area.x1 + ((t->border_side & LV_BORDER_SIDE_LEFT) ? t->width : 0),
                       t->area.y1 + ((t->border_side & LV_BORDER_SIDE_TOP) ? t->width : 0),
                       t->area.x2 - ((t->border_side & LV_BORDER_SIDE_RIGHT) ? t->width : 0),
                       t->area.y2 - ((t->border_side & LV_BORDER_SIDE_BOTTOM) ? t->width : 0)};
    // Taking the width off the radius keeps both arcs around the same centre; a border thicker
    // than the radius gets square inner corners.
    int32_t ri = lv_max32(0, r - t->width);
    for (int32_t y = c.y1; y <= c.y2; y++) {
        px32* row = l->buf + (y - l->area.y1) * lw;
        for (int32_t x = c.x1; x <= c.x2; x++) {
            uint32_t outer = rrect_cover(&t->area, r, x, y);
            // When the border is so wide that no inner area is left, the whole shape is filled.
            uint32_t in = inner.x1 <= inner.x2 && inner.y1 <= inner.y2 ? rrect_cover(&inner, ri, x, y) : 0;
            uint32_t cov = outer > in ? outer - in : 0;
            cov = cov * mask_cover(t, x, y) / 255;
            blend_px(&row[x - l->area.x1], t->color, cov * t->opa / 255, LV_BLEND_MODE_NORMAL);
        }
    }
}

// Runs on the render thread: fetches the glyph's coverage bitmap, one byte per pixel, and puts the
// text colour on through it.
static void exec_glyph(const draw_task* t) {
    lv_font_glyph_dsc_t g;
    // the next letter only changes the advance (kerning), which the label has applied already
    if (!lv_font_get_glyph_dsc(t->font, &g, t->letter, 0) || g.box_w == 0 || g.box_h == 0) {
        return;
    }
    // Glyphs up to 1024 pixels use the stack; larger ones are allocated, so every exit after this
    // must free bmp unless it is the stack buffer.
    uint8_t stack_buf[32 * 32];
    uint32_t size = static_cast<uint32_t>(g.box_w) * g.box_h;
    uint8_t* bmp = size <= sizeof stack_buf ? stack_buf : static_cast<uint8_t*>(lv_malloc(size));
    if (g.resolved_font->get_glyph_bitmap(&g, bmp) == nullptr) {
        if (bmp != stack_buf) lv_free(bmp);
        return;
    }
    // The glyph's metrics must come from the font that supplied it, which need not be the one
    // asked for.
    const lv_font_t* f = g.resolved_font;
    // area.x1/y1: the glyph's pen position at the line's top
    int32_t gx = t->area.x1 + g.ofs_x;
    // The baseline is line_height - base_line below the top, and the box stands ofs_y above it.
    // With a line height of 20, a base line of 4, a box 10 high and ofs_y 0, the glyph starts 6
    // rows down.
    int32_t gy = t->area.y1 + (f->line_height - f->base_line) - g.box_h - g.ofs_y;
    lv_area_t box = {gx, gy, gx + g.box_w - 1, gy + g.box_h - 1};
    lv_area_t c;
    draw_layer* l = t->target;
    if (lv_area_intersect(&c, &box, &t->clip) && lv_area_intersect(&c, &c, &l->area)) {
        int32_t lw = lv_area_get_width(&l->area);
        px32 solid = {t->color.blue, t->color.green, t->color.red, 255};
        for (int32_t y = c.y1; y <= c.y2; y++) {
            // Shifted back by gx, like dst by the layer's x1, so one x indexes both.
            const uint8_t* src = bmp + (y - gy) * g.box_w - gx;
            px32* dst = l->buf + (y - l->area.y1) * lw - l->area.x1;
            for (int32_t x = c.x1; x <= c.x2; x++) {
                uint32_t a = t->opa >= 255 ? src[x] : src[x] * static_cast<uint32_t>(t->opa) / 255;
                if (a == 0) {
                    continue;
                }
                if (a >= 255) {
                    dst[x] = solid;
                    continue;
                }
                blend_px(&dst[x], t->color, a, LV_BLEND_MODE_NORMAL);
            }
        }
    }
    if (bmp != stack_buf) lv_free(bmp);
}

// Puts a finished layer onto its parent. Its children's tasks stand earlier in the list, so src is
// complete by now.
static void exec_blend(const draw_task* t) {
    const draw_layer* s = t->src;
    draw_layer* l = t->target;
    lv_area_t c;
    if (!lv_area_intersect(&c, &s->area, &l->area) || !lv_area_intersect(&c, &c, &t->clip)) {
        return;
    }
    int32_t sw = lv_area_get_width(&s->area);
    int32_t lw = lv_area_get_width(&l->area);
    // The mask uses the object's full area, not the clipped layer, so the arcs stay in place when
    // only a part of the object is redrawn.
    int32_t r = t->corner_mask ? effective_radius(&t->area, t->radius) : 0;
    for (int32_t y = c.y1; y <= c.y2; y++) {
        for (int32_t x = c.x1; x <= c.x2; x++) {
            const px32* sp = &s->buf[(y - s->area.y1) * sw + (x - s->area.x1)];
            if (sp->a == 0) {
                continue;
            }
            // Pixel alpha and layer opacity multiply: 200 * 128 / 255 = 100. The corner coverage
            // is then applied in the same way.
            uint32_t a = sp->a * t->opa / 255;
            if (t->corner_mask) {
                a = a * rrect_cover(&t->area, r, x, y) / 255;
            }
            blend_px(&l->buf[(y - l->area.y1) * lw + (x - l->area.x1)], lv_color_make(sp->r, sp->g, sp->b), a,
                     t->blend_mode);
        }
    }
}

static void execute_all() {
    for (uint32_t i = 0; i < g_draw.run_count; i++) {
        const draw_task* t = &g_draw.run_tasks[i];
        switch (t->type) {
            case TASK_FILL: exec_fill(t); break;
            case TASK_BORDER: exec_border(t); break;
            case TASK_GLYPH: exec_glyph(t); break;
            case TASK_BLEND: exec_blend(t); break;
            case TASK_IMAGE: lv_draw_image_execute(t->target, &t->clip, &t->area, &t->image, t->opa, t->blend_mode); break;
        }
    }
}

/*---------------------------------------------------------------- building the tasks */

static void draw_obj(lv_obj_t* obj, draw_layer* layer, const lv_area_t* clip);

void lv_draw_rect_part(lv_obj_t* obj, lv_part_t part, const lv_area_t* area, lv_layer_t* lay) {
    lv_draw_rect_part_masked(obj, part, area, lay, nullptr, -1);
}

// Records the background first and the border second, so the border lies on top. Parts with no
// opacity or no width add no task. The mask is copied and applies to both.
void lv_draw_rect_part_masked(lv_obj_t* obj, lv_part_t part, const lv_area_t* area, lv_layer_t* lay,
                              const lv_area_t* mask, int32_t mask_radius) {
    draw_layer* layer = lay->target;
    const lv_area_t* clip = &lay->_clip_area;
    lv_opa_t bg_opa = lv_obj_get_style_bg_opa(obj, part);
    int32_t radius = lv_obj_get_style_radius(obj, part);
    if (bg_opa > 0) {
        draw_task* t = task_add(TASK_FILL, layer, clip);
        t->area = *area;
        t->radius = radius;
        t->color = lv_obj_get_style_bg_color(obj, part);
        t->grad_color = lv_obj_get_style_bg_grad_color(obj, part);
        t->grad_dir = lv_obj_get_style_bg_grad_dir(obj, part);
        t->opa = bg_opa;
        if (mask != nullptr) {
            t->mask = *mask;
            t->mask_radius = mask_radius;
        }
    }
    int32_t bw = lv_obj_get_style_border_width(obj, part);
    lv_opa_t bo = lv_obj_get_style_border_opa(obj, part);
    if (bw > 0 && bo > 0) {
        draw_task* t = task_add(TASK_BORDER, layer, clip);
        t->area = *area;
        t->radius = radius;
        t->width = bw;
        t->color = lv_obj_get_style_border_color(obj, part);
        t->opa = bo;
        t->border_side = lv_obj_get_style_border_side(obj, part);
        if (mask != nullptr) {
            t->mask = *mask;
            t->mask_radius = mask_radius;
        }
    }
}

/* Text: one glyph task for each visible letter (the label builds them). */
void lv_draw_glyph_task(lv_layer_t* layer, const lv_font_t* font, uint32_t letter, uint32_t letter_next, int32_t x,
                        int32_t y, lv_color_t color, lv_opa_t opa) {
    draw_task* t = task_add(TASK_GLYPH, layer->target, &layer->_clip_area);
    t->font = font;
    t->letter = letter;
    t->letter_next = letter_next;
    // Only the pen position is known here; exec_glyph works out the box from the font.
    t->area.x1 = x;
    t->area.y1 = y;
    t->color = color;
    t->opa = opa;
}


// Records an object and its subtree from back to front: own background and border, the main draw
// event, children in order, then scrollbars. A hidden, clipped-away or fully transparent object
// takes its children with it.
static void draw_obj(lv_obj_t* obj, draw_layer* layer, const lv_area_t* clip) {
    if (obj->flags & LV_OBJ_FLAG_HIDDEN) {
        return;
    }
    lv_area_t obj_clip;
    if (!lv_area_intersect(&obj_clip, clip, &obj->coords)) {
        return;
    }
    lv_opa_t opa = lv_obj_get_style_opa(obj, 0);
    if (opa == 0) {
        return;
    }
    uint8_t blend = lv_obj_get_style_blend_mode(obj, 0);
    int32_t radius = lv_obj_get_style_radius(obj, 0);
    bool clip_corner = lv_obj_get_style_clip_corner(obj, 0) && radius > 0;
    draw_layer* target = layer;
    if (opa < 255 || blend != LV_BLEND_MODE_NORMAL || clip_corner) {
        // The subtree is drawn on its own layer at full strength and blended once. Applying the
        // opacity to each child would let overlapping children show through one another. The layer
        // covers only the visible part, to save memory.
        target = layer_new(&obj_clip);
    }
    lv_layer_t lay;
    memset(&lay, 0, sizeof lay);
    lay.target = target;
    lay._clip_area = obj_clip;
    lv_draw_rect_part(obj, LV_PART_MAIN, &obj->coords, &lay);
    // lay is on the stack, so a handler may add tasks through it but must not keep the pointer.
    if (lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, &lay) != LV_RESULT_OK) {
        return;  // a draw callback must not delete its object
    }
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        draw_obj(obj->children[i], target, &obj_clip);
    }
    lv_obj_draw_scrollbars(obj, &lay);
    if (target != layer) {
        // Added after the whole subtree, and onto the parent's layer, so that it runs once the new
        // layer is finished.
        draw_task* t = task_add(TASK_BLEND, layer, &obj_clip);
        t->src = target;
        t->area = obj->coords;
        t->radius = radius;
        t->corner_mask = clip_corner;
        t->opa = opa;
        t->blend_mode = blend;
    }
}

/* The layer's colour over black (the bottom of every frame). */
static inline lv_color_t over_black(const px32* p) {
    // Opaque pixels skip the multiplications, which would leave them unchanged anyway.
    if (p->a == 255) {
        return lv_color_make(p->r, p->g, p->b);
    }
    return lv_color_make(static_cast<uint8_t>(p->r * p->a / 255), static_cast<uint8_t>(p->g * p->a / 255),
                         static_cast<uint8_t>(p->b * p->a / 255));
}

/* The area of the root layer into the draw buffer, in the display's colour format: RGB888 as
   blue, green, red bytes; L8 as the luminance; XRGB8888 / ARGB8888 as blue, green, red, 255. */
static void convert(lv_display_t* d, const draw_layer* l) {
    int32_t lw = lv_area_get_width(&l->area);
    // The root layer's rows are tightly packed, while the buffer's rows follow the display's
    // stride, so both are stepped separately.
    uint32_t stride = d->buf.header.stride;
    uint32_t px_size = lv_color_format_get_size(d->cf);
    for (int32_t y = l->area.y1; y <= l->area.y2; y++) {
        const px32* p = l->buf + (y - l->area.y1) * lw;
        const px32* end = p + lw;
        // The first byte of the area's row: with RGB888, a stride of 600, y = 2 and x1 = 10 it is
        // 2 * 600 + 10 * 3 = 1230.
        uint8_t* q = d->buf.data + static_cast<uint32_t>(y) * stride + static_cast<uint32_t>(l->area.x1) * px_size;
        switch (d->cf) {
            case LV_COLOR_FORMAT_L8: {
                // Runs of one colour are the rule: four pixels like the one before cost two
                // compares and one store.
                uint32_t last = 0;  // a transparent pixel, black
                // last, lum, last2 and lum4 describe the same pixel and must change together. They
                // start out matching a transparent pixel, whose luminance is 0.
                uint8_t lum = 0;
                uint64_t last2 = 0;
                uint32_t lum4 = 0;
                while (p < end) {
                    uint64_t a, b;
                    // The length is tested first, so the two 8-byte reads never pass the end of
                    // the row. memcpy makes the reads and the store independent of alignment.
                    if (end - p >= 4 && (memcpy(&a, p, 8), memcpy(&b, p + 2, 8), a == last2 && b == last2)) {
                        memcpy(q, &lum4, 4);
                        p += 4, q += 4;
                        continue;
                    }
                    uint32_t v;
                    memcpy(&v, p, sizeof v);
                    if (v != last) {
                        lv_color_t c = over_black(p);
                        // The same formula as lv_color_luminance.
                        lum = static_cast<uint8_t>((c.red * 77u + c.green * 150u + c.blue * 29u + 128u) >> 8);
                        last = v;
                        last2 = (static_cast<uint64_t>(v) << 32) | v;
                        // Repeats the byte four times: 0x80 becomes 0x80808080.
                        lum4 = lum * 0x01010101u;
                    }
                    *q++ = lum;
                    p++;
                }
                break;
            }
            case LV_COLOR_FORMAT_RGB888:
                for (; p < end; p++, q += 3) {
                    lv_color_t c = over_black(p);
                    q[0] = c.blue;
                    q[1] = c.green;
                    q[2] = c.red;
                }
                break;
            case LV_COLOR_FORMAT_XRGB8888:
            case LV_COLOR_FORMAT_ARGB8888:
                for (; p < end; p++, q += 4) {
                    lv_color_t c = over_black(p);
                    q[0] = c.blue;
                    q[1] = c.green;
                    q[2] = c.red;
                    q[3] = 255;
                }
                break;
            default:
                return;
        }
    }
}

/* Whether the first task that touches the layer paints every pixel of it opaque (an opaque
   fill without rounded corners or mask that covers it), so that its earlier contents do not
   matter. */
static bool first_task_covers(const draw_layer* l) {
    for (uint32_t i = 0; i < g_draw.count; i++) {
        const draw_task* t = &g_draw.tasks[i];
        if (t->target != l) {
            continue;
        }
        lv_area_t c;
        // The answer rests on the first task for this layer alone. A later covering fill would not
        // do, because the tasks before it would already have blended with undefined pixels. Tasks
        // for other layers do not touch it and are skipped.
        return t->type == TASK_FILL && t->opa >= 255 && t->blend_mode == LV_BLEND_MODE_NORMAL &&
               t->mask_radius < 0 && effective_radius(&t->area, t->radius) <= 0 &&
               lv_area_intersect(&c, &t->clip, &t->area) && c.x1 <= l->area.x1 && c.y1 <= l->area.y1 &&
               c.x2 >= l->area.x2 && c.y2 >= l->area.y2;
    }
    return false;
}

// Renders one area from start to end on the GUI thread, handing only the painting to the render
// thread. The area must lie within the display, because convert writes into the draw buffer by its
// coordinates.
void lv_draw_render_area(lv_display_t* d, const lv_area_t* area) {
    g_draw.count = 0;
    // Not cleared here; whether that is needed is known only once the tasks have been recorded.
    draw_layer* root = layer_new(area, false);
    // From back to front. A layer that was deleted is null and is skipped.
    lv_obj_t* roots[] = {d->bottom_layer, d->act_scr, d->top_layer, d->sys_layer};
    for (lv_obj_t* r : roots) {
        if (r != nullptr) {
            draw_obj(r, root, area);
        }
    }
    // the bottom of every frame is transparent (black), unless an opaque background covers it
    if (!first_task_covers(root)) {
        memset(root->buf, 0, layer_bytes(area));
    }
    lv_display_send_event(d, LV_EVENT_RENDER_START, nullptr);
    // Taken only after recording has ended, since a growing list may move in memory.
    g_draw.run_tasks = g_draw.tasks;
    g_draw.run_count = g_draw.count;
    g_draw.has_work = true;
    lv_thread_sync_signal(&g_draw.dispatch);
    // Blocks until every task has run, which is what makes reading and freeing the layers below
    // possible.
    lv_thread_sync_wait(&g_draw.done);
    convert(d, root);
    // The root and all the layers of draw_obj are in this list. They can go only now, because the
    // blend tasks read them and convert reads the root.
    for (uint32_t i = 0; i < g_draw.layer_cnt; i++) {
        lv_free(g_draw.layers[i]->buf);
        lv_free(g_draw.layers[i]);
    }
    g_draw.layer_cnt = 0;
    // the lists are built anew for every area: nothing stays allocated between refreshes
    lv_free(g_draw.tasks);
    lv_free(g_draw.layers);
    g_draw.tasks = nullptr;
    g_draw.layers = nullptr;
    g_draw.count = g_draw.cap = 0;
    g_draw.layer_cap = 0;
}

/*---------------------------------------------------------------- drawing with descriptors */

bool lv_draw_layer_ready(lv_layer_t* layer) {
    // Creates the target at the first drawing into a canvas, so a layer that is never drawn to
    // costs nothing. Returns false if there is neither a target nor a canvas.
    if (layer->target == nullptr && layer->canvas != nullptr) {
        // The upper ends are inclusive and the layer starts at 0,0: x2 = 99 and y2 = 49 give 100 x
        // 50.
        layer->target = lv_draw_layer_create(layer->buf_area.x2 + 1, layer->buf_area.y2 + 1);
    }
    return layer->target != nullptr;
}

void lv_draw_image_task(lv_layer_t* layer, const lv_image_task_dsc* img, const lv_area_t* area, lv_opa_t opa,
                        uint8_t blend_mode) {
    if (!lv_draw_layer_ready(layer)) {
        return;
    }
    draw_task* t = task_add(TASK_IMAGE, layer->target, &layer->_clip_area);
    t->area = *area;
    t->image = *img;
    t->opa = opa;
    t->blend_mode = blend_mode;
    // Refreshed after every added task, since the list may have moved. It stays null for layers
    // that use the shared list.
    layer->draw_task_head = layer->target->own_tasks != nullptr ? layer->target->own_tasks->tasks : nullptr;
}

// Draws from a descriptor instead of an object's styles: background first, border on top. A target
// is created only when there is something to draw.
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->bg_opa > 0 && lv_draw_layer_ready(layer)) {
        draw_task* t = task_add(TASK_FILL, layer->target, &layer->_clip_area);
        t->area = *coords;
        t->radius = dsc->radius;
        t->color = dsc->bg_color;
        t->opa = dsc->bg_opa;
    }
    if (dsc->border_width > 0 && dsc->border_opa > 0 && dsc->border_side != LV_BORDER_SIDE_NONE &&
        lv_draw_layer_ready(layer)) {
        draw_task* t = task_add(TASK_BORDER, layer->target, &layer->_clip_area);
        t->area = *coords;
        t->radius = dsc->radius;
        t->width = dsc->border_width;
        t->color = dsc->border_color;
        t->opa = dsc->border_opa;
        t->border_side = dsc->border_side;
    }
    // Updated once for both tasks, because adding the border may have moved the list that holds
    // the fill.
    if (layer->target != nullptr && layer->target->own_tasks != nullptr && layer->target->own_tasks->count > 0) {
        layer->draw_task_head = layer->target->own_tasks->tasks;
    }
}

// A layer with its own task list, which lives until lv_draw_layer_delete. It is not entered in
// g_draw's list, so rendering an area does not free it. Its buf is still null here and must be set
// before the tasks are run.
draw_layer* lv_draw_layer_create(int32_t w, int32_t h) {
    draw_layer* l = static_cast<draw_layer*>(lv_malloc_zeroed(sizeof(draw_layer)));
    l->area = {0, 0, w - 1, h - 1};
    l->own_tasks = static_cast<task_list*>(lv_malloc_zeroed(sizeof(task_list)));
    return l;
}

// Meant for layers from lv_draw_layer_create; the layers made for a refresh have no list of their
// own to look at.
bool lv_draw_layer_has_tasks(const draw_layer* layer) { return layer != nullptr && layer->own_tasks->count > 0; }

// Runs the layer's collected tasks and waits for them. It shares run_tasks and the two sync
// objects with lv_draw_render_area, so the two must not overlap.
void lv_draw_layer_execute(draw_layer* layer) {
    task_list* list = layer->own_tasks;
    if (list->count > 0) {
        g_draw.run_tasks = list->tasks;
        g_draw.run_count = list->count;
        g_draw.has_work = true;
        lv_thread_sync_signal(&g_draw.dispatch);
        lv_thread_sync_wait(&g_draw.done);
    }
    // The list is emptied but kept, so more tasks can be added and run later.
    lv_free(list->tasks);
    list->tasks = nullptr;
    list->count = list->cap = 0;
}

// Frees the list with any tasks not yet run, and the layer itself. The pixels in buf are not freed
// here and remain the business of whoever supplied them.
void lv_draw_layer_delete(draw_layer* layer) {
    if (layer == nullptr) {
        return;
    }
    lv_free(layer->own_tasks->tasks);
    lv_free(layer->own_tasks);
    lv_free(layer);
}
