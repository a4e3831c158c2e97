// Scrolling: offsets, bounded and animated scrolls with their events, scrolling objects into
// view with the parent's snapping, and the drawn scrollbars.
//
// An object's scroll_x / scroll_y is how far its content is moved left / up. An animated scroll
// runs one animation per axis on the scroll offset (ease out, 200 to 400 ms by the distance at
// half the display's size a second); LV_EVENT_SCROLL_BEGIN carries it, so a handler may change
// it (a duration of 0 makes the scroll happen at the animation timer's next pass), and
// LV_EVENT_SCROLL_END comes when it ends or is deleted. Every step sends LV_EVENT_SCROLL.
// A new animated scroll adds to where a running one would end. There is no scroll momentum or
// elastic overscroll: the device has no pointer input.
#include "lv_private.h"

#define SCROLL_ANIM_TIME_MIN 200
#define SCROLL_ANIM_TIME_MAX 400
#define SCROLLBAR_MIN_SIZE 8 /* 10 pixels at 160 dpi, at the library's 130 */

static int32_t space_left(const lv_obj_t* o) { return lv_obj_get_style_space_left(o, LV_PART_MAIN); }
static int32_t space_right(const lv_obj_t* o) { return lv_obj_get_style_space_right(o, LV_PART_MAIN); }
static int32_t space_top(const lv_obj_t* o) { return lv_obj_get_style_space_top(o, LV_PART_MAIN); }
static int32_t space_bottom(const lv_obj_t* o) { return lv_obj_get_style_space_bottom(o, LV_PART_MAIN); }

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    if (obj->scrollbar_mode == mode) {
        return;
    }
    obj->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return static_cast<lv_scrollbar_mode_t>(obj->scrollbar_mode);
}
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) { obj->scroll_dir = dir; }
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) { return static_cast<lv_dir_t>(obj->scroll_dir); }
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) { obj->scroll_snap_x = align; }
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) { obj->scroll_snap_y = align; }
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_x);
}
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_y);
}
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) { return obj->scroll_x; }
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) { return obj->scroll_y; }
int32_t lv_obj_get_scroll_top(lv_obj_t* obj) { return obj->scroll_y; }
int32_t lv_obj_get_scroll_left(lv_obj_t* obj) { return obj->scroll_x; }

/* How far the content reaches past the bottom (right) edge of the content area. */
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    int32_t bottom = obj->coords.y1 + space_top(obj) - obj->scroll_y + obj->self_h - 1;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if (c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) {
            continue;
        }
        bottom = lv_max32(bottom, c->coords.y2 + lv_obj_get_style_margin_bottom(c, 0));
    }
    return bottom + space_bottom(obj) - obj->coords.y2;
}

int32_t lv_obj_get_scroll_right(lv_obj_t* obj) {
    int32_t right = obj->coords.x1 + space_left(obj) - obj->scroll_x + obj->self_w - 1;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if (c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) {
            continue;
        }
        right = lv_max32(right, c->coords.x2 + lv_obj_get_style_margin_right(c, 0));
    }
    return right + space_right(obj) - obj->coords.x2;
}

/*---------------------------------------------------------------- moving the content */

/* Moves the content by dx, dy (negative dy shows what lies further down) and reports it. */
static lv_result_t scroll_by_raw(lv_obj_t* obj, int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) {
        return LV_RESULT_OK;
    }
    lv_obj_invalidate(obj);
    obj->scroll_x -= dx;
    obj->scroll_y -= dy;
    lv_obj_move_children_by(obj, dx, dy);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    return lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
}

/* The animations' values are scroll offsets. */
static void scroll_x_anim(void* var, int32_t v) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(var);
    scroll_by_raw(obj, obj->scroll_x - v, 0);
}
static void scroll_y_anim(void* var, int32_t v) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(var);
    scroll_by_raw(obj, 0, obj->scroll_y - v);
}

static void scroll_end_cb(lv_anim_t* a) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(a->var);
    if (!obj->is_deleting) {
        lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
    }
}

void lv_obj_get_scroll_end(lv_obj_t* obj, lv_point_t* end) {
    lv_anim_t* ax = lv_anim_get(obj, scroll_x_anim);
    lv_anim_t* ay = lv_anim_get(obj, scroll_y_anim);
    end->x = ax != nullptr ? ax->end_value : obj->scroll_x;
    end->y = ay != nullptr ? ay->end_value : obj->scroll_y;
}

void lv_obj_scroll_stop(lv_obj_t* obj) {
    lv_anim_delete(obj, scroll_x_anim);
    lv_anim_delete(obj, scroll_y_anim);
}

bool lv_obj_is_scrolling(const lv_obj_t* obj) {
    void* var = const_cast<lv_obj_t*>(obj);
    return lv_anim_get(var, scroll_x_anim) != nullptr || lv_anim_get(var, scroll_y_anim) != nullptr;
}

static void start_scroll_anim(lv_obj_t* obj, int32_t from, int32_t to, lv_anim_exec_xcb_t exec, int32_t res) {
    lv_anim_delete(obj, exec);  // its end is where this one starts counting from
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_duration(&a, lv_anim_speed_clamped(static_cast<uint32_t>(res) / 2, SCROLL_ANIM_TIME_MIN,
                                                   SCROLL_ANIM_TIME_MAX));
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_set_deleted_cb(&a, scroll_end_cb);
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) {
        return;
    }
    lv_anim_start(&a);
}

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if (dx == 0 && dy == 0) {
        return;
    }
    if (anim_en == LV_ANIM_ON) {
        lv_display_t* d = lv_obj_get_display(obj);
        lv_point_t end;
        lv_obj_get_scroll_end(obj, &end);
        if (dx != 0) {
            start_scroll_anim(obj, obj->scroll_x, end.x - dx, scroll_x_anim, lv_display_get_horizontal_resolution(d));
            if (!lv_obj_is_valid(obj)) {
                return;
            }
        }
        if (dy != 0) {
            start_scroll_anim(obj, obj->scroll_y, end.y - dy, scroll_y_anim, lv_display_get_vertical_resolution(d));
        }
        return;
    }
    // at once: running scroll animations stop where they are
    lv_anim_delete(obj, scroll_x_anim);
    lv_anim_delete(obj, scroll_y_anim);
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RESULT_OK) {
        return;
    }
    if (scroll_by_raw(obj, dx, dy) != LV_RESULT_OK) {
        return;
    }
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

/* The scroll offset an animated scroll counts from (where a running one ends), or the current
   one after stopping the animations. */
static lv_point_t scroll_base(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_point_t p;
    if (anim_en == LV_ANIM_ON) {
        lv_obj_get_scroll_end(obj, &p);
    } else {
        lv_anim_delete(obj, scroll_x_anim);
        lv_anim_delete(obj, scroll_y_anim);
        p.x = obj->scroll_x;
        p.y = obj->scroll_y;
    }
    return p;
}

static int32_t clamp_to_content(int32_t v, int32_t range) { return lv_max32(0, lv_min32(v, lv_max32(0, range))); }

/* Never past the content: the offset stays between 0 and where the content's far edge meets
   the content area's. */
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if (dx == 0 && dy == 0) {
        return;
    }
    lv_obj_update_layout(obj);
    lv_point_t base = scroll_base(obj, anim_en);
    int32_t range_x = lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj);
    int32_t range_y = lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj);
    int32_t nx = dx == 0 ? base.x : clamp_to_content(base.x - dx, range_x);
    int32_t ny = dy == 0 ? base.y : clamp_to_content(base.y - dy, range_y);
    lv_obj_scroll_by(obj, base.x - nx, base.y - ny, anim_en);
}

void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t base = scroll_base(obj, anim_en);
    x = clamp_to_content(x, lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj));
    y = clamp_to_content(y, lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj));
    lv_obj_scroll_by(obj, base.x - x, base.y - y, anim_en);
}
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t base = scroll_base(obj, anim_en);
    x = clamp_to_content(x, lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj));
    lv_obj_scroll_by(obj, base.x - x, 0, anim_en);
}
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t base = scroll_base(obj, anim_en);
    y = clamp_to_content(y, lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj));
    lv_obj_scroll_by(obj, 0, base.y - y, anim_en);
}

/*---------------------------------------------------------------- into view */

/* The scroll one axis needs to show [a1, a2] (the object's own span s1..s2 for snapping)
   within the content area [c1, c2]: with snapping the object's start, end or centre goes to the
   area's; without, the least scroll that shows it, none when it is in view or sticks out at
   both ends, and never past the content (before = offset, after = what lies beyond). */
static int32_t into_view(int32_t a1, int32_t a2, int32_t s1, int32_t s2, int32_t c1, int32_t c2, uint8_t snap,
                         int32_t before, int32_t after) {
    switch (snap) {
        case LV_SCROLL_SNAP_START: return c1 - s1;
        case LV_SCROLL_SNAP_END: return c2 - s2;
        case LV_SCROLL_SNAP_CENTER: return (c1 + (c2 - c1 + 1) / 2) - (s1 + (s2 - s1 + 1) / 2);
        default: break;
    }
    int32_t start_diff = c1 - a1;  // > 0: sticks out at the start
    int32_t end_diff = a2 - c2;    // > 0: sticks out at the end
    if (start_diff > 0 && end_diff <= 0) {
        return lv_min32(start_diff, lv_max32(0, before));
    }
    if (end_diff > 0 && start_diff <= 0) {
        return -lv_min32(end_diff, lv_max32(0, after));
    }
    return 0;
}

/* Scrolls child's parent so that the area (child's own box when the parent snaps) is in view;
   pending holds the scroll that running animations will still add at the levels below. */
static void scroll_area_into_view(const lv_area_t* area, lv_obj_t* child, lv_point_t* pending, lv_anim_enable_t anim_en) {
    lv_obj_t* p = child->parent;
    if (p == nullptr || !(p->flags & LV_OBJ_FLAG_SCROLLABLE)) {
        return;
    }
    lv_point_t end;
    lv_obj_get_scroll_end(p, &end);
    if (anim_en == LV_ANIM_OFF) {
        end.x = p->scroll_x;
        end.y = p->scroll_y;
    }
    // where the areas will be once the parent's running animation has ended
    int32_t ox = pending->x + p->scroll_x - end.x;
    int32_t oy = pending->y + p->scroll_y - end.y;
    const lv_area_t* a = area;
    lv_area_t cont;
    cont.x1 = p->coords.x1 + space_left(p);
    cont.x2 = p->coords.x2 - space_right(p);
    cont.y1 = p->coords.y1 + space_top(p);
    cont.y2 = p->coords.y2 - space_bottom(p);
    const lv_area_t* sy = p->scroll_snap_y != LV_SCROLL_SNAP_NONE ? &child->coords : a;
    const lv_area_t* sx = p->scroll_snap_x != LV_SCROLL_SNAP_NONE ? &child->coords : a;
    int32_t bottom = lv_obj_get_scroll_bottom(p) + p->scroll_y - end.y;
    int32_t right = lv_obj_get_scroll_right(p) + p->scroll_x - end.x;
    int32_t dy = into_view(sy->y1 + oy, sy->y2 + oy, sy->y1 + oy, sy->y2 + oy, cont.y1, cont.y2, p->scroll_snap_y,
                           end.y, bottom);
    int32_t dx = into_view(sx->x1 + ox, sx->x2 + ox, sx->x1 + ox, sx->x2 + ox, cont.x1, cont.x2, p->scroll_snap_x,
                           end.x, right);
    if (!(p->scroll_dir & LV_DIR_VER)) {
        dy = 0;
    }
    if (!(p->scroll_dir & LV_DIR_HOR)) {
        dx = 0;
    }
    if (anim_en == LV_ANIM_ON) {
        pending->x += dx;
        pending->y += dy;
    }
    lv_obj_scroll_by(p, dx, dy, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t pending = {0, 0};
    scroll_area_into_view(&obj->coords, obj, &pending, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t pending = {0, 0};
    for (lv_obj_t* child = obj; child->parent != nullptr; child = child->parent) {
        scroll_area_into_view(&obj->coords, child, &pending, anim_en);
    }
}

/* Where a child's snapping point is (its start, centre or end on one axis), and the object's
   snapping line for it (the content's edge or centre). */
static int32_t snap_point(uint8_t snap, int32_t s1, int32_t s2) {
    switch (snap) {
        case LV_SCROLL_SNAP_START: return s1;
        case LV_SCROLL_SNAP_END: return s2;
        default: return s1 + (s2 - s1 + 1) / 2;
    }
}

/* The nearest snapping point on one axis so far: a child's point inside the box [b1, b2] that
   lies nearer to the snapping line of [c1, c2] than the best one found before. */
struct snap_search {
    uint8_t snap;
    int32_t b1, b2, c1, c2;
    bool found;
    int32_t best; /* the scroll that brings it onto the line */

    void consider(int32_t s1, int32_t s2) {
        if (snap == LV_SCROLL_SNAP_NONE) {
            return;
        }
        int32_t pt = snap_point(snap, s1, s2);
        if (pt < b1 || pt > b2) {
            return;
        }
        int32_t d = snap_point(snap, c1, c2) - pt;
        if (!found || (d < 0 ? -d : d) < (best < 0 ? -best : best)) {
            best = d;
            found = true;
        }
    }
};

/* Scrolls so that, of the snappable children whose snapping point lies inside the object's box,
   the one nearest to the snapping line sits on it. */
void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t end;
    lv_obj_get_scroll_end(obj, &end);
    if (anim_en == LV_ANIM_OFF) {
        end.x = obj->scroll_x;
        end.y = obj->scroll_y;
    }
    int32_t oy = obj->scroll_y - end.y, ox = obj->scroll_x - end.x;
    snap_search ver = {obj->scroll_snap_y, obj->coords.y1, obj->coords.y2, obj->coords.y1 + space_top(obj),
                       obj->coords.y2 - space_bottom(obj), false, 0};
    snap_search hor = {obj->scroll_snap_x, obj->coords.x1, obj->coords.x2, obj->coords.x1 + space_left(obj),
                       obj->coords.x2 - space_right(obj), false, 0};
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if ((c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) || !(c->flags & LV_OBJ_FLAG_SNAPPABLE)) {
            continue;
        }
        ver.consider(c->coords.y1 + oy, c->coords.y2 + oy);
        hor.consider(c->coords.x1 + ox, c->coords.x2 + ox);
    }
    lv_obj_scroll_by(obj, hor.best, ver.best, anim_en);
}

/*---------------------------------------------------------------- scrollbars */

/* Where the scrollbars go (an area with x2 < x1 for none). Off: never; on: always, along the
   axes the object scrolls in; auto: where there is content beyond the box; active: while an
   input device drags the content, which this device has not, so never. The scrollbar part's
   width is the thickness, its top and left paddings the room at the ends, its right and bottom
   paddings the room to the side; the thumb's share of the track is the box's share of the
   content (at least 8 pixels), and it moves along the track with the offset. */
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver) {
    lv_area_set(hor, 0, 0, -1, -1);
    lv_area_set(ver, 0, 0, -1, -1);
    if (!(obj->flags & LV_OBJ_FLAG_SCROLLABLE) || obj->scrollbar_mode == LV_SCROLLBAR_MODE_OFF ||
        obj->scrollbar_mode == LV_SCROLLBAR_MODE_ACTIVE) {
        return;
    }
    int32_t thick = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    if (thick <= 0) {
        return;
    }
    int32_t st = lv_obj_get_scroll_top(obj), sb = lv_obj_get_scroll_bottom(obj);
    int32_t sl = lv_obj_get_scroll_left(obj), sr = lv_obj_get_scroll_right(obj);
    bool on = obj->scrollbar_mode == LV_SCROLLBAR_MODE_ON;
    bool ver_draw = (obj->scroll_dir & LV_DIR_VER) && (on || st > 0 || sb > 0);
    bool hor_draw = (obj->scroll_dir & LV_DIR_HOR) && (on || sl > 0 || sr > 0);
    int32_t end_y = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    int32_t end_x = lv_obj_get_style_pad_left(obj, LV_PART_SCROLLBAR);
    int32_t side_r = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    int32_t side_b = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    int32_t w = lv_area_get_width(&obj->coords), h = lv_area_get_height(&obj->coords);
    auto thumb = [](int32_t track, int32_t view, int32_t range, int32_t offset, int32_t* pos, int32_t* len) {
        if (track <= 0) {
            *len = 0;
            return;
        }
        if (range <= 0) {
            *pos = 0;
            *len = track;
            return;
        }
        int32_t l = static_cast<int32_t>(static_cast<int64_t>(track) * view / (view + range));
        l = lv_min32(track, lv_max32(l, SCROLLBAR_MIN_SIZE));
        int32_t o = lv_max32(0, lv_min32(offset, range));
        *pos = static_cast<int32_t>(static_cast<int64_t>(track - l) * o / range);
        *len = l;
    };
    if (ver_draw) {
        int32_t track = h - 2 * end_y - (hor_draw ? thick : 0);
        int32_t pos = 0, len = 0;
        thumb(track, h, st + sb, st, &pos, &len);
        if (len > 0) {
            ver->x2 = obj->coords.x2 - side_r;
            ver->x1 = ver->x2 - thick + 1;
            ver->y1 = obj->coords.y1 + end_y + pos;
            ver->y2 = ver->y1 + len - 1;
        }
    }
    if (hor_draw) {
        int32_t track = w - 2 * end_x - (ver_draw ? thick : 0);
        int32_t pos = 0, len = 0;
        thumb(track, w, sl + sr, sl, &pos, &len);
        if (len > 0) {
            hor->y2 = obj->coords.y2 - side_b;
            hor->y1 = hor->y2 - thick + 1;
            hor->x1 = obj->coords.x1 + end_x + pos;
            hor->x2 = hor->x1 + len - 1;
        }
    }
}

void lv_obj_scrollbar_invalidate(lv_obj_t* obj) {
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    if (hor.x2 >= hor.x1) {
        lv_obj_invalidate_area(obj, &hor);
    }
    if (ver.x2 >= ver.x1) {
        lv_obj_invalidate_area(obj, &ver);
    }
}

void lv_obj_draw_scrollbars(lv_obj_t* obj, lv_layer_t* layer) {
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    if (ver.x2 >= ver.x1) {
        lv_draw_rect_part(obj, LV_PART_SCROLLBAR, &ver, layer);
    }
    if (hor.x2 >= hor.x1) {
        lv_draw_rect_part(obj, LV_PART_SCROLLBAR, &hor, layer);
    }
}
