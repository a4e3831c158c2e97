// Displays, screens and layers, invalidated areas, the refresh timer and the flush.
#include "lv_private.h"

#include <stdlib.h>
#include <string.h>

// Keeps track of what must be repainted on a display and sends the repainted areas out through the
// flush callback. lv_obj_invalidate clips an object's area to its ancestors and hands it to
// lv_inv_area, which stores it in the display's pending list or falls back on inv_all, a full
// repaint. A timer made with each display, or lv_refr_now, runs refr_display, which merges the
// list, renders the areas and then flushes them one by one. Displays form a linked list in
// lv_global, and the resolution, screen and layer getters take null for the default one. Nothing
// is drawn until a buffer, a flush callback and an active screen are set.
void lv_area_set(lv_area_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    a->x1 = x1;
    a->y1 = y1;
    a->x2 = x2;
    a->y2 = y2;
}
// Both ends belong to the area: x1 = 0, x2 = 9 is 10 pixels wide. An empty area has x2 = x1 - 1 or
// less, so the result can be zero or negative.
int32_t lv_area_get_width(const lv_area_t* a) { return a->x2 - a->x1 + 1; }
int32_t lv_area_get_height(const lv_area_t* a) { return a->y2 - a->y1 + 1; }

// The result goes through a local, so res may be the same area as a1 or a2; callers here clip an
// area in place that way. res is written even when the function returns false and is then
// inverted: 0..9 with 20..29 gives x1 = 20, x2 = 9.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    lv_area_t r;
    r.x1 = lv_max32(a1->x1, a2->x1);
    r.y1 = lv_max32(a1->y1, a2->y1);
    r.x2 = lv_min32(a1->x2, a2->x2);
    r.y2 = lv_min32(a1->y2, a2->y2);
    *res = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

// Equal areas count as inside. The radius is ignored, so a holder is tested as a plain rectangle.
bool lv_area_is_in(const lv_area_t* in, const lv_area_t* holder, int32_t radius) {
    (void)radius;
    return in->x1 >= holder->x1 && in->y1 >= holder->y1 && in->x2 <= holder->x2 && in->y2 <= holder->y2;
}

uint8_t lv_color_luminance(lv_color_t c) {
    // The weights add up to 256, so the shift by 8 divides by their sum and 128 rounds: white
    // stays 255, pure red gives (255 * 77 + 128) >> 8 = 77.
    return static_cast<uint8_t>((c.red * 77u + c.green * 150u + c.blue * 29u + 128u) >> 8);
}

// Bytes per pixel. Formats not listed give 0, which makes the stride computed from it 0 as well.
uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8: return 1;
        case LV_COLOR_FORMAT_RGB565: return 2;
        case LV_COLOR_FORMAT_RGB888: return 3;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888: return 4;
        default: return 0;
    }
}

/*---------------------------------------------------------------- displays */

static void screens_remove(lv_display_t* disp, lv_obj_t* obj);

// Taking the layer off the screen list keeps screen_cnt a count of real screens, which
// lv_display_set_theme and lv_display_delete depend on. Removing the styles keeps a theme's
// background from covering what lies below the layer.
static lv_obj_t* create_layer(lv_display_t* disp) {
    lv_obj_t* l = lv_obj_create_screen(disp);
    // the layer is not one of the display's screens
    screens_remove(disp, l);
    lv_obj_remove_style_all(l);
    lv_obj_remove_flag(l, LV_OBJ_FLAG_CLICKABLE);
    return l;
}

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    lv_display_t* d = static_cast<lv_display_t*>(lv_malloc_zeroed(sizeof(lv_display_t)));
    d->hor_res = hor_res;
    d->ver_res = ver_res;
    d->cf = LV_COLOR_FORMAT_RGB888;
    d->render_mode = LV_DISPLAY_RENDER_MODE_PARTIAL;
    d->next = lv_global.displays;
    lv_global.displays = d;
    // The first display becomes the default; later ones do not replace it.
    if (lv_global.disp_default == nullptr) {
        lv_global.disp_default = d;
    }
    // The display travels as the timer's user data, and lv_display_refr_timer casts it back.
    d->refr_timer = lv_timer_create(lv_display_refr_timer, LV_DEF_REFR_PERIOD, d);
    d->bottom_layer = create_layer(d);
    d->act_scr = lv_obj_create_screen(d);
    d->top_layer = create_layer(d);
    d->sys_layer = create_layer(d);
    lv_obj_remove_flag(d->top_layer, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_remove_flag(d->sys_layer, LV_OBJ_FLAG_SCROLLABLE);
    // Nothing has been painted yet, so the first refresh must cover the whole display.
    d->inv_all = true;
    return d;
}

// Objects go first, while the display, its lists and its timer still exist, because a deleted
// screen or layer is taken out of the display. The struct itself is freed last.
void lv_display_delete(lv_display_t* disp) {
    // The pointers are copied before the loop, since deleting a layer clears the matching field of
    // the display.
    lv_obj_t* layers[] = {disp->sys_layer, disp->top_layer, disp->bottom_layer};
    for (lv_obj_t* l : layers) {
        if (l != nullptr) {
            lv_obj_delete(l);
        }
    }
    // The loop ends only because deleting a screen takes it off the list and lowers screen_cnt.
    // Starting at the end means that no entries have to be shifted.
    while (disp->screen_cnt > 0) {
        lv_obj_delete(disp->screens[disp->screen_cnt - 1]);
    }
    lv_free(disp->screens);
    lv_event_dsc_free_all(&disp->event_list);
    if (disp->refr_timer != nullptr) {
        lv_timer_delete(disp->refr_timer);
    }
    // Walking the links rather than the nodes lets the head of the list be unlinked like any other
    // entry.
    for (lv_display_t** p = &lv_global.displays; *p != nullptr; p = &(*p)->next) {
        if (*p == disp) {
            *p = disp->next;
            break;
        }
    }
    // New displays are put at the front, so the default passes to the newest one left, or to null
    // when none is.
    if (lv_global.disp_default == disp) {
        lv_global.disp_default = lv_global.displays;
    }
    lv_free(disp);
}

static void screens_remove(lv_display_t* disp, lv_obj_t* obj) {
    for (uint32_t i = 0; i < disp->screen_cnt; i++) {
        if (disp->screens[i] == obj) {
            // Later entries move down by one, so the remaining screens keep their order.
            for (uint32_t j = i; j + 1 < disp->screen_cnt; j++) {
                disp->screens[j] = disp->screens[j + 1];
            }
            disp->screen_cnt--;
            // The last removal frees the array and leaves null instead of asking lv_realloc for
            // zero bytes.
            if (disp->screen_cnt == 0) {
                lv_free(disp->screens);
                disp->screens = nullptr;
            } else {
                disp->screens = static_cast<lv_obj_t**>(lv_realloc(disp->screens, sizeof(lv_obj_t*) * disp->screen_cnt));
            }
            return;
        }
    }
}

/* A screen or layer deleted: forget it. */
void lv_display_objects_remove(lv_display_t* disp, lv_obj_t* obj) {
    if (disp == nullptr) {
        return;
    }
    screens_remove(disp, obj);
    // Without an active screen refr_display draws nothing, until lv_screen_load sets another one.
    if (disp->act_scr == obj) {
        disp->act_scr = nullptr;
    }
    if (disp->top_layer == obj) {
        disp->top_layer = nullptr;
    }
    if (disp->sys_layer == obj) {
        disp->sys_layer = nullptr;
    }
    if (disp->bottom_layer == obj) {
        disp->bottom_layer = nullptr;
    }
}

void lv_display_set_default(lv_display_t* disp) { lv_global.disp_default = disp; }
lv_display_t* lv_display_get_default(void) { return lv_global.disp_default; }
// Null starts the walk at the head of the list, so a loop can begin with null and stop when null
// comes back.
lv_display_t* lv_display_get_next(lv_display_t* disp) { return disp == nullptr ? lv_global.displays : disp->next; }
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    if (disp == nullptr) disp = lv_global.disp_default;
    return disp != nullptr ? disp->hor_res : 0;
}
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    if (disp == nullptr) disp = lv_global.disp_default;
    return disp != nullptr ? disp->ver_res : 0;
}
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t cf) {
    disp->cf = cf;
    disp->buf.header.cf = cf;
    disp->buf.header.stride = static_cast<uint32_t>(disp->hor_res) * lv_color_format_get_size(cf);
    // Before a buffer is set there is nothing to check. Afterwards a wider format can fail: 200 x
    // 100 pixels take 20000 bytes as L8 but 60000 as RGB888.
    if (disp->buf.data != nullptr && disp->buf_size < disp->buf.header.stride * static_cast<uint32_t>(disp->ver_res)) {
        abort();  // the buffer set before is too small for the new format
    }
    disp->inv_all = true;
}
lv_color_format_t lv_display_get_color_format(lv_display_t* disp) { return disp->cf; }

/* Direct mode: one buffer of the whole display, in the display's colour format. */
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    uint32_t stride = static_cast<uint32_t>(disp->hor_res) * lv_color_format_get_size(disp->cf);
    if (buf1 == nullptr || buf2 != nullptr || render_mode != LV_DISPLAY_RENDER_MODE_DIRECT ||
        buf_size < stride * static_cast<uint32_t>(disp->ver_res)) {
        abort();  // only a single direct-mode buffer of the whole display is supported
    }
    disp->render_mode = render_mode;
    disp->buf_size = buf_size;
    disp->buf.header.magic = LV_IMAGE_HEADER_MAGIC; /* the buffer is an image too */
    disp->buf.header.cf = disp->cf;
    disp->buf.header.w = static_cast<uint32_t>(disp->hor_res);
    disp->buf.header.h = static_cast<uint32_t>(disp->ver_res);
    disp->buf.header.stride = stride;
    disp->buf.data = static_cast<uint8_t*>(buf1);
    disp->buf.unaligned_data = buf1;
    disp->buf.data_size = buf_size;
    disp->inv_all = true;
}

// Until a callback is set, refr_display returns early and the pending areas are kept.
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) { disp->flush_cb = flush_cb; }
// refr_display polls this flag after each callback and waits without a time limit, so every flush
// must end with this call, from inside the callback or later.
void lv_display_flush_ready(lv_display_t* disp) { disp->flushing = false; }
// Meaningful during a flush, when refr_display has set it for the area being sent.
bool lv_display_flush_is_last(lv_display_t* disp) { return disp->flush_last; }
void lv_display_set_user_data(lv_display_t* disp, void* user_data) { disp->user_data = user_data; }
void* lv_display_get_user_data(lv_display_t* disp) { return disp->user_data; }
/* A display that still shows only its first, empty screen gets that screen themed too. */
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    disp->theme = th;
    // The count is tested before screens[0], because the array is null when there are no screens.
    // A layer that was deleted counts as empty.
    if (th != nullptr && disp->screen_cnt == 1 && disp->act_scr == disp->screens[0] &&
        disp->act_scr->child_cnt == 0 && (disp->top_layer == nullptr || disp->top_layer->child_cnt == 0) &&
        (disp->sys_layer == nullptr || disp->sys_layer->child_cnt == 0) &&
        (disp->bottom_layer == nullptr || disp->bottom_layer->child_cnt == 0)) {
        lv_theme_apply(disp->act_scr);
    }
}
lv_theme_t* lv_display_get_theme(lv_display_t* disp) { return disp->theme; }
// Null until lv_display_set_buffers has supplied the pixels.
lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp) { return disp->buf.data != nullptr ? &disp->buf : nullptr; }
uint32_t lv_display_get_draw_buf_size(lv_display_t* disp) { return disp->buf_size; }
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) { return disp->refr_timer; }

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    if (disp == nullptr) disp = lv_global.disp_default;
    return disp != nullptr ? disp->act_scr : nullptr;
}
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    if (disp == nullptr) disp = lv_global.disp_default;
    return disp != nullptr ? disp->top_layer : nullptr;
}
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    if (disp == nullptr) disp = lv_global.disp_default;
    return disp != nullptr ? disp->sys_layer : nullptr;
}
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    if (disp == nullptr) disp = lv_global.disp_default;
    return disp != nullptr ? disp->bottom_layer : nullptr;
}
lv_obj_t* lv_screen_active(void) { return lv_display_get_screen_active(nullptr); }
lv_obj_t* lv_layer_top(void) { return lv_display_get_layer_top(nullptr); }
lv_obj_t* lv_layer_sys(void) { return lv_display_get_layer_sys(nullptr); }
lv_obj_t* lv_layer_bottom(void) { return lv_display_get_layer_bottom(nullptr); }

// Swaps the active screen between two pairs of events: unload-start and load-start see the old
// screen as active, loaded and unloaded see the new one. Loading the screen already shown sends
// nothing, and the old screen is not deleted.
void lv_screen_load(lv_obj_t* scr) {
    lv_display_t* d = lv_obj_get_display(scr);
    lv_obj_t* old = d->act_scr;
    if (old == scr) {
        return;
    }
    if (old != nullptr) {
        lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    }
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    d->act_scr = scr;
    // lv_obj_invalidate_area drops areas of screens that are not shown, so changes made to scr
    // before now were not recorded and only a full repaint is sure to show them.
    d->inv_all = true;
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    if (old != nullptr) {
        lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
    }
}

/*---------------------------------------------------------------- invalidation */

/* An area to redraw, clipped to the display: the display hears of it (LV_EVENT_INVALIDATE_AREA,
   whose handler may change the area), and it is kept unless a pending area holds it already.
   Overlapping areas are joined when the frame is refreshed. */
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p) {
    if (disp == nullptr) disp = lv_global.disp_default;
    if (disp == nullptr) {
        return;
    }
    // Null stands for the whole display; the single areas are then pointless and are dropped.
    if (area_p == nullptr) {
        disp->inv_all = true;
        disp->inv.count = 0;
        return;
    }
    lv_area_t scr = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t a;
    if (!lv_area_intersect(&a, area_p, &scr)) {
        return;
    }
    // The handler gets the local copy, so it can round or widen the area. Any result other than OK
    // drops the area. The event goes out even when a full repaint is already pending.
    if (lv_display_send_event(disp, LV_EVENT_INVALIDATE_AREA, &a) != LV_RESULT_OK || disp->inv_all) {
        return;
    }
    // The handler may have moved the area past the display's edge, and the renderer uses these
    // coordinates to address the draw buffer.
    if (!lv_area_intersect(&a, &a, &scr)) {
        return;
    }
    // Only a new area inside an old one is caught here; an old one inside the new is left to
    // join_areas.
    for (uint32_t i = 0; i < disp->inv.count; i++) {
        if (lv_area_is_in(&a, &disp->inv.areas[i], 0)) {
            return;
        }
    }
    // A full list turns into one full repaint, so no area is lost.
    if (disp->inv.count >= LV_INV_BUF_SIZE) {
        disp->inv_all = true;
        disp->inv.count = 0;
        return;
    }
    disp->inv.areas[disp->inv.count++] = a;
}

// 64 bits, so that the product and the sum of two areas in join_areas cannot overflow.
static int64_t area_size(const lv_area_t* a) {
    return static_cast<int64_t>(lv_area_get_width(a)) * lv_area_get_height(a);
}

/* Two pending areas that overlap become one when the box around both is smaller than the two
   together; an area inside another goes. */
static void join_areas(lv_area_list* list) {
    // Each join restarts the search, since the grown area may now overlap one that was passed over
    // before. It ends because every join makes the list one shorter.
    for (bool joined = true; joined;) {
        joined = false;
        for (uint32_t i = 0; i < list->count && !joined; i++) {
            for (uint32_t j = 0; j < list->count && !joined; j++) {
                if (i == j) {
                    continue;
                }
                lv_area_t* a = &list->areas[i];
                lv_area_t* b = &list->areas[j];
                lv_area_t common;
                if (!lv_area_intersect(&common, a, b)) {
                    continue;
                }
                lv_area_t both = {lv_min32(a->x1, b->x1), lv_min32(a->y1, b->y1), lv_max32(a->x2, b->x2),
                                  lv_max32(a->y2, b->y2)};
                // Areas of 10 x 10 shifted by 5 in x have a box of 150 against 200 pixels and are
                // joined. Shifted by 5 in both directions the box is 225, so they stay apart and
                // the overlap is painted twice.
                if (!lv_area_is_in(b, a, 0) && area_size(&both) >= area_size(a) + area_size(b)) {
                    continue;
                }
                *a = both;
                // The last entry fills the gap. The joined box must be stored before this, because
                // entry i may itself be the last one and is then the one moved.
                list->areas[j] = list->areas[--list->count];
                joined = true;
            }
        }
    }
}

// Objects on a screen that is not loaded have nothing to repaint.
static bool on_shown_root(const lv_obj_t* obj, lv_display_t* d) {
    const lv_obj_t* root = lv_obj_get_screen(obj);
    return root == d->act_scr || root == d->top_layer || root == d->sys_layer || root == d->bottom_layer;
}

// Looks only at the hidden flag of the object and its ancestors, not at whether it lies within the
// display.
bool lv_obj_is_visible(const lv_obj_t* obj) {
    for (const lv_obj_t* o = obj; o != nullptr; o = o->parent) {
        if (o->flags & LV_OBJ_FLAG_HIDDEN) {
            return false;
        }
    }
    return true;
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    lv_display_t* d = lv_obj_get_display(obj);
    if (d == nullptr || !on_shown_root(obj, d) || !lv_obj_is_visible(obj)) {
        return;
    }
    lv_area_t a;
    if (!lv_area_intersect(&a, area, &obj->coords)) {
        return;
    }
    // A parent with visible overflow does not clip, but the ones above it still do. For example
    // 0..50 under a parent at 0..30 shrinks to 0..30.
    for (const lv_obj_t* p = obj->parent; p != nullptr; p = p->parent) {
        if (!(p->flags & LV_OBJ_FLAG_OVERFLOW_VISIBLE) && !lv_area_intersect(&a, &a, &p->coords)) {
            return;
        }
    }
    lv_inv_area(d, &a);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    if (lv_area_get_width(&obj->coords) <= 0 || lv_area_get_height(&obj->coords) <= 0) {
        return;
    }
    lv_obj_invalidate_area(obj, &obj->coords);
}

/*---------------------------------------------------------------- refresh */

extern void lv_draw_render_area(lv_display_t* disp, const lv_area_t* area);

void lv_refr_set_disp_refreshing(lv_display_t* disp) { lv_global.disp_refreshing = disp; }
lv_display_t* lv_refr_get_disp_refreshing(void) { return lv_global.disp_refreshing; }

// Repaints and flushes whatever is pending, on the calling thread, and returns only when the last
// flush has been reported ready.
static void refr_display(lv_display_t* d) {
    // The layout runs before the pending list is examined, so areas it invalidates belong to this
    // frame.
    lv_layout_update_display(d);
    if (d->buf.data == nullptr || d->flush_cb == nullptr || d->act_scr == nullptr) {
        return;
    }
    if (!d->inv_all && d->inv.count == 0) {
        return;
    }
    if (!d->inv_all) {
        join_areas(&d->inv);
    }
    lv_refr_set_disp_refreshing(d);
    lv_display_send_event(d, LV_EVENT_REFR_START, nullptr);
    lv_area_t full = {0, 0, d->hor_res - 1, d->ver_res - 1};
    uint32_t n = d->inv_all ? 1 : d->inv.count;
    for (uint32_t i = 0; i < n; i++) {
        const lv_area_t* a = d->inv_all ? &full : &d->inv.areas[i];
        // All areas are rendered before the first is flushed: they share one full-size buffer, so
        // the callback can rely on a finished frame.
        lv_draw_render_area(d, a);
    }
    lv_display_send_event(d, LV_EVENT_RENDER_READY, nullptr);
    for (uint32_t i = 0; i < n; i++) {
        const lv_area_t* a = d->inv_all ? &full : &d->inv.areas[i];
        d->flush_last = i + 1 == n;
        // Set before the call, because the callback may report completion before it returns.
        d->flushing = true;
        // The callback gets the start of the whole buffer, not of the area, and must find the area
        // by its coordinates and the stride.
        d->flush_cb(d, a, d->buf.data);
        while (d->flushing) {
            // the flush callback reports completion with lv_display_flush_ready
            lv_delay_ms(1);
        }
    }
    // Cleared only now, since both loops point into the pending list.
    d->inv.count = 0;
    d->inv_all = false;
    lv_refr_set_disp_refreshing(nullptr);
    lv_display_send_event(d, LV_EVENT_REFR_READY, nullptr);
}

void lv_display_refr_timer(lv_timer_t* timer) { refr_display(static_cast<lv_display_t*>(timer->user_data)); }

// Null refreshes every display in turn, without waiting for their timers.
void lv_refr_now(lv_display_t* disp) {
    if (disp != nullptr) {
        refr_display(disp);
        return;
    }
    for (lv_display_t* d = lv_global.displays; d != nullptr; d = d->next) {
        refr_display(d);
    }
}
