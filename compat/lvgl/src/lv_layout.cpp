// Positions, sizes, alignment, flex layout, content sizing and scrolling.
//
// The layout is recomputed for a whole display whenever anything on it was marked dirty: each
// object's size is resolved against its parent's content area (pixels, percentages, content
// size, limits), then its parent's layout (flex or alignment) places it, then its own children
// follow. Coordinates that change are invalidated, and a new size is reported with
// LV_EVENT_SIZE_CHANGED.
#include "lv_private.h"

#include <string.h>

/*---------------------------------------------------------------- setters */

static void align_point(int32_t align, int32_t pw, int32_t ph, int32_t w, int32_t h, int32_t* x, int32_t* y);

void lv_obj_set_x(lv_obj_t* obj, int32_t x) { lv_obj_set_style_x(obj, x, 0); }
void lv_obj_set_y(lv_obj_t* obj, int32_t y) { lv_obj_set_style_y(obj, y, 0); }
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}
void lv_obj_set_width(lv_obj_t* obj, int32_t w) { lv_obj_set_style_width(obj, w, 0); }
void lv_obj_set_height(lv_obj_t* obj, int32_t h) { lv_obj_set_style_height(obj, h, 0); }
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

/* The room between the box and the content on each side: the padding, and the border where
   border_side draws it. */
static int32_t border_on(const lv_obj_t* o, lv_part_t part, lv_border_side_t side) {
    return (lv_obj_get_style_border_side(o, part) & side) ? lv_obj_get_style_border_width(o, part) : 0;
}
int32_t lv_obj_get_style_space_left(const lv_obj_t* o, lv_part_t part) {
    return lv_obj_get_style_pad_left(o, part) + border_on(o, part, LV_BORDER_SIDE_LEFT);
}
int32_t lv_obj_get_style_space_right(const lv_obj_t* o, lv_part_t part) {
    return lv_obj_get_style_pad_right(o, part) + border_on(o, part, LV_BORDER_SIDE_RIGHT);
}
int32_t lv_obj_get_style_space_top(const lv_obj_t* o, lv_part_t part) {
    return lv_obj_get_style_pad_top(o, part) + border_on(o, part, LV_BORDER_SIDE_TOP);
}
int32_t lv_obj_get_style_space_bottom(const lv_obj_t* o, lv_part_t part) {
    return lv_obj_get_style_pad_bottom(o, part) + border_on(o, part, LV_BORDER_SIDE_BOTTOM);
}

static int32_t space_left(const lv_obj_t* o) { return lv_obj_get_style_space_left(o, LV_PART_MAIN); }
static int32_t space_right(const lv_obj_t* o) { return lv_obj_get_style_space_right(o, LV_PART_MAIN); }
static int32_t space_top(const lv_obj_t* o) { return lv_obj_get_style_space_top(o, LV_PART_MAIN); }
static int32_t space_bottom(const lv_obj_t* o) { return lv_obj_get_style_space_bottom(o, LV_PART_MAIN); }

void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) { lv_obj_set_width(obj, w + space_left(obj) + space_right(obj)); }
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + space_top(obj) + space_bottom(obj));
}
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { lv_obj_set_style_align(obj, align, 0); }
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_align(obj, align);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}
void lv_obj_center(lv_obj_t* obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }

/* Puts the object once against another one (its parent when null), inside it or outside one
   of its edges, and keeps that as a position from the parent's content start: it does not
   follow when either moves later. Inside the parent the alignment is within its content. */
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_t* parent = obj->parent;
    if (parent == nullptr) {
        return;
    }
    if (base == nullptr) {
        base = parent;
    }
    lv_obj_update_layout(obj);
    lv_area_t b = base->coords;
    if (base == parent && align <= LV_ALIGN_CENTER) {
        lv_obj_get_content_coords(parent, &b);
    }
    int32_t bw = lv_area_get_width(&b), bh = lv_area_get_height(&b);
    int32_t w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    int32_t x = 0, y = 0;
    switch (align) {
        case LV_ALIGN_OUT_TOP_LEFT: x = 0; y = -h; break;
        case LV_ALIGN_OUT_TOP_MID: x = bw / 2 - w / 2; y = -h; break;
        case LV_ALIGN_OUT_TOP_RIGHT: x = bw - w; y = -h; break;
        case LV_ALIGN_OUT_BOTTOM_LEFT: x = 0; y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_MID: x = bw / 2 - w / 2; y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT: x = bw - w; y = bh; break;
        case LV_ALIGN_OUT_LEFT_TOP: x = -w; y = 0; break;
        case LV_ALIGN_OUT_LEFT_MID: x = -w; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_LEFT_BOTTOM: x = -w; y = bh - h; break;
        case LV_ALIGN_OUT_RIGHT_TOP: x = bw; y = 0; break;
        case LV_ALIGN_OUT_RIGHT_MID: x = bw; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM: x = bw; y = bh - h; break;
        default: align_point(align, bw, bh, w, h, &x, &y); break;
    }
    x += b.x1 - (parent->coords.x1 + space_left(parent)) + parent->scroll_x;
    y += b.y1 - (parent->coords.y1 + space_top(parent)) + parent->scroll_y;
    lv_obj_set_align(obj, LV_ALIGN_TOP_LEFT);
    lv_obj_set_pos(obj, x + x_ofs, y + y_ofs);
}
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) { lv_obj_set_style_layout(obj, static_cast<uint16_t>(layout), 0); }

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
    if (obj->parent != nullptr) {
        lv_obj_mark_layout_as_dirty(obj->parent);
    }
}

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    obj->layout_inv = 1;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    lv_display_t* d = scr->disp != nullptr ? scr->disp : lv_global.disp_default;
    if (d != nullptr) {
        d->layout_dirty = true;
    }
}

/*---------------------------------------------------------------- getters */

int32_t lv_obj_get_width(const lv_obj_t* obj) { return lv_area_get_width(&obj->coords); }
int32_t lv_obj_get_height(const lv_obj_t* obj) { return lv_area_get_height(&obj->coords); }
int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return lv_obj_get_width(obj) - space_left(obj) - space_right(obj);
}
int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return lv_obj_get_height(obj) - space_top(obj) - space_bottom(obj);
}
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) { *coords = obj->coords; }
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    area->x1 = obj->coords.x1 + space_left(obj);
    area->x2 = obj->coords.x2 - space_right(obj);
    area->y1 = obj->coords.y1 + space_top(obj);
    area->y2 = obj->coords.y2 - space_bottom(obj);
}

/* Position relative to the parent's content area, as lv_obj_set_pos takes it. */
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    if (obj->parent == nullptr) {
        return obj->coords.x1;
    }
    return obj->coords.x1 - obj->parent->coords.x1 - space_left(obj->parent) + obj->parent->scroll_x;
}
int32_t lv_obj_get_y(const lv_obj_t* obj) {
    if (obj->parent == nullptr) {
        return obj->coords.y1;
    }
    return obj->coords.y1 - obj->parent->coords.y1 - space_top(obj->parent) + obj->parent->scroll_y;
}

void lv_obj_measure_self(lv_obj_t* obj, int32_t avail_w, lv_point_t* size) {
    lv_self_size_t s = {{0, 0}, avail_w};
    lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &s);
    *size = s.size;
}

void lv_obj_refresh_self_size(lv_obj_t* obj) {
    lv_point_t p;
    lv_obj_measure_self(obj, LV_SELF_SIZE_AUTO, &p);
    obj->self_w = p.x;
    obj->self_h = p.y;
}
int32_t lv_obj_get_self_width(const lv_obj_t* obj) { return obj->self_w; }
int32_t lv_obj_get_self_height(const lv_obj_t* obj) { return obj->self_h; }

bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    if (obj->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) {
        return false;
    }
    return obj->parent != nullptr && lv_obj_get_style_layout(obj->parent, 0) == LV_LAYOUT_FLEX;
}

/*---------------------------------------------------------------- sizes */

static int32_t resolve(int32_t v, int32_t base) {
    if (LV_COORD_IS_PCT(v)) {
        return static_cast<int32_t>(static_cast<int64_t>(base) * LV_COORD_GET_PCT(v) / 100);
    }
    return v;
}

/* The limits win over the size, the minimum over the maximum. */
static int32_t clamp_size(const lv_obj_t* obj, int32_t v, int32_t base, bool width) {
    int32_t mx = resolve(width ? lv_obj_get_style_max_width(obj, 0) : lv_obj_get_style_max_height(obj, 0), base);
    int32_t mn = resolve(width ? lv_obj_get_style_min_width(obj, 0) : lv_obj_get_style_min_height(obj, 0), base);
    if (v > mx) {
        v = mx;
    }
    if (v < mn) {
        v = mn;
    }
    return v;
}

struct flex_cfg {
    bool column;
    bool wrap;
    bool rev;
    int32_t main_gap;
    int32_t cross_gap;
};

static flex_cfg flex_get(const lv_obj_t* obj) {
    flex_cfg f;
    int32_t flow = lv_obj_get_style_flex_flow(obj, 0);
    f.column = flow & LV_FLEX_COLUMN;
    f.wrap = flow & LV_FLEX_WRAP;
    f.rev = flow & LV_FLEX_REVERSE;
    f.main_gap = f.column ? lv_obj_get_style_pad_row(obj, 0) : lv_obj_get_style_pad_column(obj, 0);
    f.cross_gap = f.column ? lv_obj_get_style_pad_column(obj, 0) : lv_obj_get_style_pad_row(obj, 0);
    return f;
}

static bool is_flex(const lv_obj_t* obj) { return lv_obj_get_style_layout(obj, 0) == LV_LAYOUT_FLEX; }

static bool in_layout(const lv_obj_t* c) {
    return !(c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING));
}

static int32_t margins_w(const lv_obj_t* c) {
    return lv_obj_get_style_margin_left(c, 0) + lv_obj_get_style_margin_right(c, 0);
}
static int32_t margins_h(const lv_obj_t* c) {
    return lv_obj_get_style_margin_top(c, 0) + lv_obj_get_style_margin_bottom(c, 0);
}

/* One axis of a size: a pixel figure; a percentage of the parent's content, less the object's
   own margins on that axis (and only the object's own space when the parent takes its size from
   its content, which cannot depend on it); or the content's size. */
static int32_t axis_size(const lv_obj_t* obj, int32_t style, int32_t base, bool width) {
    if (!LV_COORD_IS_PCT(style)) {
        return style;
    }
    const lv_obj_t* p = obj->parent;
    if (p != nullptr && (width ? lv_obj_get_style_width(p, 0) : lv_obj_get_style_height(p, 0)) == LV_SIZE_CONTENT) {
        return width ? space_left(obj) + space_right(obj) : space_top(obj) + space_bottom(obj);
    }
    return resolve(style, base) - (width ? margins_w(obj) : margins_h(obj));
}

static void calc_size(lv_obj_t* obj, int32_t pw, int32_t ph, int32_t* w_out, int32_t* h_out);

/* Whether a child counts towards its parent's content on one axis, and how far it reaches from
   the content's start. A child placed from the start edge reaches to its far edge and margin (a
   child sticking out at the start makes nothing bigger); one aligned to the middle or the far
   edge counts with its size only when its offset is 0, since its place depends on the parent's
   size. */
static bool child_reach(lv_obj_t* c, int32_t size, bool x_axis, int32_t* reach) {
    int32_t align = lv_obj_get_style_align(c, 0);
    bool from_start;
    if (x_axis) {
        from_start = align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_LEFT_MID ||
                     align == LV_ALIGN_BOTTOM_LEFT;
    } else {
        from_start = align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_TOP_MID ||
                     align == LV_ALIGN_TOP_RIGHT;
    }
    int32_t ofs = x_axis ? lv_obj_get_style_x(c, 0) : lv_obj_get_style_y(c, 0);
    if (LV_COORD_IS_PCT(ofs)) {
        ofs = 0;
    }
    if (from_start) {
        *reach = ofs + size + (x_axis ? lv_obj_get_style_margin_right(c, 0) : lv_obj_get_style_margin_bottom(c, 0));
        return true;
    }
    if (ofs != 0) {
        return false;
    }
    *reach = size;
    return true;
}

/* The size of the object's content: the children's extent (and the class's own content, a
   label's text). */
static void content_size(lv_obj_t* obj, int32_t known_w, int32_t known_h, bool need_w, bool need_h,
                         int32_t* cw_out, int32_t* ch_out) {
    int32_t cw = 0;
    int32_t ch = 0;
    int32_t avail_w = need_w ? 0 : known_w - space_left(obj) - space_right(obj);
    int32_t avail_h = need_h ? 0 : known_h - space_top(obj) - space_bottom(obj);
    if (is_flex(obj)) {
        flex_cfg f = flex_get(obj);
        int32_t main_sum = 0;
        int32_t track_main = 0;
        int32_t track_cross = 0;
        int32_t tracks_cross = 0;
        int32_t n_in_track = 0;
        int32_t n_tracks = 0;
        int32_t main_avail = f.column ? (need_h ? LV_COORD_MAX : avail_h) : (need_w ? LV_COORD_MAX : avail_w);
        for (uint32_t i = 0; i < obj->child_cnt; i++) {
            lv_obj_t* c = obj->children[i];
            if (!in_layout(c)) {
                continue;
            }
            int32_t w, h;
            calc_size(c, avail_w, avail_h, &w, &h);
            if (lv_obj_get_style_flex_grow(c, 0)) {
                (f.column ? h : w) = 0;
            }
            int32_t m = f.column ? h + margins_h(c) : w + margins_w(c);
            int32_t x = f.column ? w + margins_w(c) : h + margins_h(c);
            bool new_track = n_in_track > 0 && ((f.wrap && track_main + f.main_gap + m > main_avail) ||
                                                (c->flags & LV_OBJ_FLAG_FLEX_IN_NEW_TRACK));
            if (new_track) {
                main_sum = lv_max32(main_sum, track_main);
                tracks_cross += track_cross + (n_tracks > 0 ? f.cross_gap : 0);
                n_tracks++;
                track_main = 0;
                track_cross = 0;
                n_in_track = 0;
            }
            track_main += (n_in_track > 0 ? f.main_gap : 0) + m;
            track_cross = lv_max32(track_cross, x);
            n_in_track++;
        }
        if (n_in_track > 0) {
            main_sum = lv_max32(main_sum, track_main);
            tracks_cross += track_cross + (n_tracks > 0 ? f.cross_gap : 0);
        }
        cw = f.column ? tracks_cross : main_sum;
        ch = f.column ? main_sum : tracks_cross;
    } else {
        for (uint32_t i = 0; i < obj->child_cnt; i++) {
            lv_obj_t* c = obj->children[i];
            if (c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) {
                continue;
            }
            int32_t w, h;
            calc_size(c, avail_w, avail_h, &w, &h);
            int32_t reach;
            if (child_reach(c, w, true, &reach)) {
                cw = lv_max32(cw, reach);
            }
            if (child_reach(c, h, false, &reach)) {
                ch = lv_max32(ch, reach);
            }
        }
    }
    // the class's own content (a label's text wraps within the width the object gets, when known)
    lv_point_t self;
    lv_obj_measure_self(obj, need_w ? LV_SELF_SIZE_AUTO : avail_w, &self);
    cw = lv_max32(cw, self.x);
    ch = lv_max32(ch, self.y);
    *cw_out = cw;
    *ch_out = ch;
}

static void calc_size(lv_obj_t* obj, int32_t pw, int32_t ph, int32_t* w_out, int32_t* h_out) {
    int32_t ws = lv_obj_get_style_width(obj, 0);
    int32_t hs = lv_obj_get_style_height(obj, 0);
    bool cw = ws == LV_SIZE_CONTENT;
    bool ch = hs == LV_SIZE_CONTENT;
    int32_t w = cw ? 0 : axis_size(obj, ws, pw, true);
    int32_t h = ch ? 0 : axis_size(obj, hs, ph, false);
    if (!cw) {
        w = clamp_size(obj, w, pw, true);
    }
    if (cw || ch) {
        int32_t cww, chh;
        content_size(obj, w, h, cw, ch, &cww, &chh);
        if (cw) {
            w = clamp_size(obj, cww + space_left(obj) + space_right(obj), pw, true);
            if (ch) {
                // a width limit can wrap text or items: measure the height at the final width
                content_size(obj, w, 0, false, true, &cww, &chh);
            }
        }
        if (ch) {
            h = chh + space_top(obj) + space_bottom(obj);
        }
    }
    h = clamp_size(obj, h, ph, false);
    *w_out = w < 0 ? 0 : w;
    *h_out = h < 0 ? 0 : h;
}

/*---------------------------------------------------------------- placing */

/* A new place for the object. A new size is reported to it (LV_EVENT_SIZE_CHANGED with the old
   area), and any change to the parent (LV_EVENT_CHILD_CHANGED with the object); true when the
   area changed. */
static bool set_coords(lv_obj_t* obj, int32_t x1, int32_t y1, int32_t w, int32_t h) {
    lv_area_t n;
    lv_area_set(&n, x1, y1, x1 + w - 1, y1 + h - 1);
    lv_area_t old = obj->coords;
    if (memcmp(&n, &old, sizeof n) == 0) {
        return false;
    }
    lv_obj_invalidate(obj);
    int32_t dx = n.x1 - old.x1;
    int32_t dy = n.y1 - old.y1;
    obj->coords = n;
    // children move with their parent until their own layout places them
    lv_obj_move_children_by(obj, dx, dy);
    lv_obj_invalidate(obj);
    if (lv_area_get_width(&old) != w || lv_area_get_height(&old) != h) {
        if (lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &old) != LV_RESULT_OK) {
            return true;
        }
    }
    if (obj->parent != nullptr) {
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
    }
    return true;
}

void lv_obj_move_children_by(lv_obj_t* obj, int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) {
        return;
    }
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        c->coords.x1 += dx;
        c->coords.x2 += dx;
        c->coords.y1 += dy;
        c->coords.y2 += dy;
        lv_obj_move_children_by(c, dx, dy);
    }
}

static void translate(const lv_obj_t* c, int32_t w, int32_t h, int32_t* x, int32_t* y) {
    *x += resolve(lv_obj_get_style_translate_x(c, 0), w);
    *y += resolve(lv_obj_get_style_translate_y(c, 0), h);
}

/* Where an alignment puts a w x h box in a pw x ph area, before the offset: halves are taken of
   each size on its own, then subtracted. */
static void align_point(int32_t align, int32_t pw, int32_t ph, int32_t w, int32_t h, int32_t* x, int32_t* y) {
    *x = 0;
    *y = 0;
    switch (align) {
        case LV_ALIGN_TOP_MID: *x = pw / 2 - w / 2; break;
        case LV_ALIGN_TOP_RIGHT: *x = pw - w; break;
        case LV_ALIGN_BOTTOM_LEFT: *y = ph - h; break;
        case LV_ALIGN_BOTTOM_MID: *x = pw / 2 - w / 2; *y = ph - h; break;
        case LV_ALIGN_BOTTOM_RIGHT: *x = pw - w; *y = ph - h; break;
        case LV_ALIGN_LEFT_MID: *y = ph / 2 - h / 2; break;
        case LV_ALIGN_RIGHT_MID: *x = pw - w; *y = ph / 2 - h / 2; break;
        case LV_ALIGN_CENTER: *x = pw / 2 - w / 2; *y = ph / 2 - h / 2; break;
        default: break;
    }
}

static bool place_aligned(lv_obj_t* obj, lv_obj_t* c) {
    int32_t pw = lv_obj_get_content_width(obj);
    int32_t ph = lv_obj_get_content_height(obj);
    int32_t w, h;
    calc_size(c, pw, ph, &w, &h);
    int32_t x, y;
    align_point(lv_obj_get_style_align(c, 0), pw, ph, w, h, &x, &y);
    x += resolve(lv_obj_get_style_x(c, 0), pw);
    y += resolve(lv_obj_get_style_y(c, 0), ph);
    translate(c, w, h, &x, &y);
    return set_coords(c, obj->coords.x1 + space_left(obj) - obj->scroll_x + x,
                      obj->coords.y1 + space_top(obj) - obj->scroll_y + y, w, h);
}

struct flex_item {
    lv_obj_t* obj;
    int32_t main;   /* size along the main axis */
    int32_t cross;  /* size along the cross axis */
    int32_t m_ms, m_me, m_cs, m_ce; /* margins at main start/end, cross start/end */
    uint8_t grow;
    bool fixed;     /* a grow item held at one of its limits */
};

/* Where free room puts n things in a line, and the extra gap between them. */
static int32_t place_offset(lv_flex_align_t place, int32_t free, int32_t n, int32_t* extra_gap) {
    *extra_gap = 0;
    switch (place) {
        case LV_FLEX_ALIGN_END: return free;
        case LV_FLEX_ALIGN_CENTER: return free / 2;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            if (free <= 0) return 0;
            *extra_gap = free / (n + 1);
            return *extra_gap;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            if (free <= 0 || n == 0) return 0;
            *extra_gap = free / n;
            return *extra_gap / 2;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            if (free <= 0 || n <= 1) return 0;
            *extra_gap = free / (n - 1);
            return 0;
        default: return 0;
    }
}

/* Grow items of one track share the free room: each in turn takes the room still free divided
   by the grow still to serve (rounded down) times its own grow, so that pixels may be left over.
   An item that a limit holds keeps that size and the others share again. */
static void share_grow(flex_item* items, uint32_t from, uint32_t to, int32_t free, bool column, int32_t pw,
                       int32_t ph) {
    for (bool again = true; again;) {
        again = false;
        int32_t room = free;
        uint32_t grow_left = 0;
        for (uint32_t j = from; j < to; j++) {
            if (items[j].grow == 0) {
                continue;
            }
            if (items[j].fixed) {
                room -= items[j].main;
            } else {
                grow_left += items[j].grow;
            }
        }
        room = lv_max32(room, 0);
        for (uint32_t j = from; j < to && !again; j++) {
            flex_item* it = &items[j];
            if (it->grow == 0 || it->fixed) {
                continue;
            }
            int32_t share = room / static_cast<int32_t>(grow_left) * it->grow;
            int32_t held = clamp_size(it->obj, share, column ? ph : pw, !column);
            if (held != share) {
                it->main = held;
                it->fixed = true;
                again = true;
                break;
            }
            it->main = share;
            room -= share;
            grow_left -= it->grow;
        }
    }
}

/* Lays the items out along tracks: in child order (reversed for the reverse flows) from the
   content's start, a gap apart, breaking into a new track where an item does not fit (wrapping
   flows) or asks for one. A track is as thick as its thickest item; the tracks are placed in the
   content by the track placement, the items in a track by the main placement, and across it by
   the cross placement (centring in a track made even). True when an item moved or resized. */
static bool place_flex(lv_obj_t* obj) {
    flex_cfg f = flex_get(obj);
    lv_flex_align_t main_place = lv_obj_get_style_flex_main_place(obj, 0);
    lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(obj, 0);
    lv_flex_align_t track_place = lv_obj_get_style_flex_track_place(obj, 0);
    int32_t cw = lv_obj_get_content_width(obj);
    int32_t ch = lv_obj_get_content_height(obj);
    int32_t main_avail = f.column ? ch : cw;
    int32_t cross_avail = f.column ? cw : ch;
    int32_t ox = obj->coords.x1 + space_left(obj) - obj->scroll_x;
    int32_t oy = obj->coords.y1 + space_top(obj) - obj->scroll_y;

    uint32_t n = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        if (in_layout(obj->children[i])) {
            n++;
        }
    }
    if (n == 0) {
        return false;
    }
    flex_item* items = static_cast<flex_item*>(lv_malloc(sizeof(flex_item) * n));
    uint32_t k = 0;
    for (uint32_t j = 0; j < obj->child_cnt; j++) {
        uint32_t i = f.rev ? obj->child_cnt - 1 - j : j;
        lv_obj_t* c = obj->children[i];
        if (!in_layout(c)) {
            continue;
        }
        int32_t w, h;
        calc_size(c, cw, ch, &w, &h);
        flex_item* it = &items[k++];
        it->obj = c;
        it->main = f.column ? h : w;
        it->cross = f.column ? w : h;
        it->m_ms = f.column ? lv_obj_get_style_margin_top(c, 0) : lv_obj_get_style_margin_left(c, 0);
        it->m_me = f.column ? lv_obj_get_style_margin_bottom(c, 0) : lv_obj_get_style_margin_right(c, 0);
        it->m_cs = f.column ? lv_obj_get_style_margin_left(c, 0) : lv_obj_get_style_margin_top(c, 0);
        it->m_ce = f.column ? lv_obj_get_style_margin_right(c, 0) : lv_obj_get_style_margin_bottom(c, 0);
        it->grow = lv_obj_get_style_flex_grow(c, 0);
        it->fixed = false;
        if (it->grow) {
            it->main = 0;
        }
    }

    // Tracks: [start, end) ranges of items with their main and cross sizes.
    struct track {
        uint32_t start, end;
        int32_t main, cross;
    };
    track* tracks = static_cast<track*>(lv_malloc(sizeof(track) * n));
    uint32_t nt = 0;
    uint32_t start = 0;
    while (start < n) {
        track t = {start, start, 0, 0};
        uint32_t i = start;
        bool grows = false;
        for (; i < n; i++) {
            flex_item* it = &items[i];
            int32_t m = it->main + it->m_ms + it->m_me;
            if (i > start && ((f.wrap && t.main + f.main_gap + m > main_avail) ||
                              (it->obj->flags & LV_OBJ_FLAG_FLEX_IN_NEW_TRACK))) {
                break;
            }
            t.main += (i > start ? f.main_gap : 0) + m;
            grows |= it->grow != 0;
        }
        t.end = i;
        if (grows) {
            share_grow(items, t.start, t.end, main_avail - t.main, f.column, cw, ch);
            t.main = 0;
            for (uint32_t j = t.start; j < t.end; j++) {
                t.main += (j > t.start ? f.main_gap : 0) + items[j].main + items[j].m_ms + items[j].m_me;
            }
        }
        for (uint32_t j = t.start; j < t.end; j++) {
            t.cross = lv_max32(t.cross, items[j].cross + items[j].m_cs + items[j].m_ce);
        }
        tracks[nt++] = t;
        start = t.end;
    }
    int32_t total_cross = 0;
    for (uint32_t t = 0; t < nt; t++) {
        total_cross += tracks[t].cross + (t > 0 ? f.cross_gap : 0);
    }
    int32_t track_gap_extra = 0;
    int32_t cross_pos =
        place_offset(track_place, cross_avail - total_cross, static_cast<int32_t>(nt), &track_gap_extra);
    bool changed = false;
    for (uint32_t t = 0; t < nt; t++) {
        track* tr = &tracks[t];
        int32_t extra = 0;
        int32_t main_pos =
            place_offset(main_place, main_avail - tr->main, static_cast<int32_t>(tr->end - tr->start), &extra);
        for (uint32_t j = tr->start; j < tr->end; j++) {
            flex_item* it = &items[j];
            main_pos += it->m_ms;
            int32_t c_off;
            switch (cross_place) {
                case LV_FLEX_ALIGN_END: c_off = tr->cross - it->cross - it->m_ce; break;
                case LV_FLEX_ALIGN_CENTER:
                    c_off = ((tr->cross + 1) / 2 * 2 - (it->cross + it->m_cs + it->m_ce)) / 2 + it->m_cs;
                    break;
                default: c_off = it->m_cs; break;
            }
            int32_t w = f.column ? it->cross : it->main;
            int32_t h = f.column ? it->main : it->cross;
            int32_t x = f.column ? cross_pos + c_off : main_pos;
            int32_t y = f.column ? main_pos : cross_pos + c_off;
            translate(it->obj, w, h, &x, &y);
            changed |= set_coords(it->obj, ox + x, oy + y, w, h);
            main_pos += it->main + it->m_me + f.main_gap + extra;
        }
        cross_pos += tr->cross + f.cross_gap + track_gap_extra;
    }
    lv_free(tracks);
    lv_free(items);
    return changed;
}

/* Places the object's children and then theirs. A flex container whose layout was due, or whose
   items moved, is told with LV_EVENT_LAYOUT_CHANGED once its items are placed. */
static void place_children(lv_obj_t* obj) {
    if (obj->flags & LV_OBJ_FLAG_HIDDEN) {
        return;
    }
    bool due = obj->layout_inv;
    obj->layout_inv = 0;
    if (is_flex(obj)) {
        bool changed = place_flex(obj);
        for (uint32_t i = 0; i < obj->child_cnt; i++) {
            lv_obj_t* c = obj->children[i];
            if (!in_layout(c)) {
                place_aligned(obj, c);
            }
        }
        if ((due || changed) && lv_obj_send_event(obj, LV_EVENT_LAYOUT_CHANGED, nullptr) != LV_RESULT_OK) {
            return;
        }
    } else {
        for (uint32_t i = 0; i < obj->child_cnt; i++) {
            place_aligned(obj, obj->children[i]);
        }
    }
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        place_children(obj->children[i]);
    }
}

static void layout_root(lv_display_t* disp, lv_obj_t* root) {
    if (root == nullptr) {
        return;
    }
    set_coords(root, 0, 0, disp->hor_res, disp->ver_res);
    place_children(root);
}

void lv_layout_update_display(lv_display_t* disp) {
    // callbacks of SIZE_CHANGED may change the layout again; a few rounds settle it
    for (int round = 0; round < 4 && disp->layout_dirty; round++) {
        disp->layout_dirty = false;
        for (uint32_t i = 0; i < disp->screen_cnt; i++) {
            layout_root(disp, disp->screens[i]);
        }
        layout_root(disp, disp->bottom_layer);
        layout_root(disp, disp->top_layer);
        layout_root(disp, disp->sys_layer);
    }
}

void lv_obj_update_layout(const lv_obj_t* obj) {
    lv_display_t* disp = lv_obj_get_display(obj);
    if (disp != nullptr) {
        lv_layout_update_display(disp);
    }
}
