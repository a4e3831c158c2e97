// Bars.
#include "lv_private.h"

// Draws a bar whose indicator fills part of the content area in proportion to a value within a
// range. The setters clamp and store the final value at once; an animation changes just the
// progress kept beside it, and drawing turns both into pixel lengths. So the getters report the
// target while the screen is still catching up. Each change that affects the picture invalidates
// the object, and the event handler paints the indicator on the next main draw, after the base
// class has had its turn.
#define LV_DPI_DEF 130

static void lv_bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_bar_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_bar_event(const lv_obj_class_t* class_p, lv_event_t* e);

// With LV_DPI_DEF at 130 the default size works out to 260 by 13. The instance size must stay
// sizeof(lv_bar_t), because the functions here cast the object pointer to that type.
const lv_obj_class_t lv_bar_class = {
    &lv_obj_class,   lv_bar_constructor, lv_bar_destructor, lv_bar_event, nullptr, "bar", LV_DPI_DEF * 2,
    LV_DPI_DEF / 10, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(lv_bar_t), 0,
};

// The back pointer lets the animation callbacks invalidate the bar, since they receive just this
// struct. LV_BAR_ANIM_STATE_INV marks that no animation runs, which makes shown_length use the
// stored value.
static void anim_reset(lv_bar_anim_t* a, lv_obj_t* bar) {
    a->bar = bar;
    a->anim_start = 0;
    a->anim_end = 0;
    a->anim_state = LV_BAR_ANIM_STATE_INV;
}

static void lv_bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_bar_t* bar = reinterpret_cast<lv_bar_t*>(obj);
    bar->min_value = 0;
    bar->max_value = 100;
    bar->cur_value = 0;
    bar->start_value = 0;
    bar->mode = LV_BAR_MODE_NORMAL;
    bar->orientation = LV_BAR_ORIENTATION_AUTO;
    anim_reset(&bar->cur_value_anim, obj);
    anim_reset(&bar->start_value_anim, obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLL_CHAIN);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

// The animations use structs inside this object as their variable, so they have to end before its
// memory goes away.
static void lv_bar_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_bar_t* bar = reinterpret_cast<lv_bar_t*>(obj);
    lv_anim_delete(&bar->cur_value_anim, nullptr);
    lv_anim_delete(&bar->start_value_anim, nullptr);
}

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

/*---------------------------------------------------------------- values */

static int32_t range_lo(const lv_bar_t* b) { return lv_min32(b->min_value, b->max_value); }
static int32_t range_hi(const lv_bar_t* b) { return lv_max32(b->min_value, b->max_value); }

// Works for a reversed range too: with min 100 and max 0 the limits are 0 and 100, so 120 becomes
// 100.
static int32_t clamp_value(const lv_bar_t* b, int32_t v) {
    return lv_max32(range_lo(b), lv_min32(range_hi(b), v));
}

// The animated number is progress between the two LV_BAR_ANIM_STATE limits, not a bar value;
// drawing combines it with anim_start and anim_end.
static void anim_exec(void* var, int32_t v) {
    lv_bar_anim_t* a = static_cast<lv_bar_anim_t*>(var);
    a->anim_state = v;
    lv_obj_invalidate(a->bar);
}

// Once the state is invalid again, drawing falls back to the stored value, which set_with_anim
// already set to the target.
static void anim_deleted(lv_anim_t* a) {
    lv_bar_anim_t* ba = static_cast<lv_bar_anim_t*>(a->var);
    ba->anim_state = LV_BAR_ANIM_STATE_INV;
    lv_obj_invalidate(ba->bar);
}

static int32_t indic_length(const lv_bar_t* b, int32_t len, int32_t v);

/* The value the indicator shows now, as a length in pixels of the content length len. */
static int32_t shown_length(const lv_bar_t* b, const lv_bar_anim_t* a, int32_t value, int32_t len) {
    if (a->anim_state == LV_BAR_ANIM_STATE_INV) {
        return indic_length(b, len, value);
    }
    // Blends the two ends in pixels rather than in values, so a small range still moves smoothly.
    // Halfway between lengths 20 and 80 the result is 50.
    int32_t from = indic_length(b, len, a->anim_start);
    int32_t to = indic_length(b, len, a->anim_end);
    return from + (to - from) * a->anim_state / LV_BAR_ANIM_STATE_END;
}

static void set_with_anim(lv_obj_t* obj, int32_t* value_ptr, int32_t new_value, lv_bar_anim_t* ai, lv_anim_enable_t en) {
    int32_t old = *value_ptr;
    // An animation already heading for this value goes on undisturbed, even when the new call asks
    // for no animation.
    if (old == new_value) {
        return;
    }
    *value_ptr = new_value;
    uint32_t duration = static_cast<uint32_t>(lv_obj_get_style_anim_duration(obj, LV_PART_MAIN));
    if (en == LV_ANIM_OFF || duration == 0) {
        // The animation is deleted before its state is cleared, otherwise a later step could write
        // progress over the invalid mark.
        lv_anim_delete(ai, nullptr);
        ai->anim_state = LV_BAR_ANIM_STATE_INV;
        lv_obj_invalidate(obj);
        return;
    }
    // from where the indicator stands now, also in the middle of a running animation
    int32_t start = old;
    // Has to be worked out before anim_start and anim_end are overwritten below. If a move from 0
    // to 80 is halfway when 20 is requested, the new move starts at 40. The 64-bit product keeps
    // wide ranges from overflowing in the multiplication.
    if (ai->anim_state != LV_BAR_ANIM_STATE_INV) {
        start = ai->anim_start + static_cast<int32_t>(static_cast<int64_t>(ai->anim_end - ai->anim_start) *
                                                      ai->anim_state / LV_BAR_ANIM_STATE_END);
    }
    ai->anim_start = start;
    ai->anim_end = new_value;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, ai);
    lv_anim_set_exec_cb(&a, anim_exec);
    lv_anim_set_values(&a, LV_BAR_ANIM_STATE_START, LV_BAR_ANIM_STATE_END);
    lv_anim_set_deleted_cb(&a, anim_deleted);
    lv_anim_set_duration(&a, duration);
    lv_anim_set_path_cb(&a, lv_anim_path_linear);
    lv_anim_start(&a);
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    lv_bar_t* b = reinterpret_cast<lv_bar_t*>(obj);
    value = clamp_value(b, value);
    // In range mode the start must not lie above the value, so it is pulled down without an
    // animation of its own: start 40 with a new value of 30 gives start 30.
    if (b->mode == LV_BAR_MODE_RANGE && value < b->start_value) {
        b->start_value = value;
    }
    set_with_anim(obj, &b->cur_value, value, &b->cur_value_anim, anim);
}

// Has no effect outside range mode, where the indicator's start is not taken from start_value.
void lv_bar_set_start_value(lv_obj_t* obj, int32_t start_value, lv_anim_enable_t anim) {
    lv_bar_t* b = reinterpret_cast<lv_bar_t*>(obj);
    if (b->mode != LV_BAR_MODE_RANGE) {
        return;
    }
    // Limited first by the range and then by the current value: in 0 to 100 with the value at 60,
    // a request for 90 stores 60.
    start_value = lv_min32(clamp_value(b, start_value), b->cur_value);
    set_with_anim(obj, &b->start_value, start_value, &b->start_value_anim, anim);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* b = reinterpret_cast<lv_bar_t*>(obj);
    if (b->min_value == min && b->max_value == max) {
        return;
    }
    b->min_value = min;
    b->max_value = max;
    // The value is clamped before the start, because the start is limited by the new value. Going
    // from 0..100 to 0..50 with start 70 and value 80 leaves both at 50. A running animation keeps
    // its old ends, which indic_length clamps to the new range when drawing.
    b->cur_value = clamp_value(b, b->cur_value);
    b->start_value = lv_min32(clamp_value(b, b->start_value), b->cur_value);
    lv_obj_invalidate(obj);
}

void lv_bar_set_mode(lv_obj_t* obj, lv_bar_mode_t mode) {
    lv_bar_t* b = reinterpret_cast<lv_bar_t*>(obj);
    b->mode = mode;
    // Leaving range mode drops the old start, so switching back later does not bring it up again.
    if (mode != LV_BAR_MODE_RANGE) {
        b->start_value = b->min_value;
    }
    lv_obj_invalidate(obj);
}

void lv_bar_set_orientation(lv_obj_t* obj, lv_bar_orientation_t orientation) {
    reinterpret_cast<lv_bar_t*>(obj)->orientation = orientation;
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) { return reinterpret_cast<const lv_bar_t*>(obj)->cur_value; }
int32_t lv_bar_get_start_value(const lv_obj_t* obj) {
    const lv_bar_t* b = reinterpret_cast<const lv_bar_t*>(obj);
    return b->mode == LV_BAR_MODE_RANGE ? b->start_value : b->min_value;
}
int32_t lv_bar_get_min_value(const lv_obj_t* obj) { return reinterpret_cast<const lv_bar_t*>(obj)->min_value; }
int32_t lv_bar_get_max_value(const lv_obj_t* obj) { return reinterpret_cast<const lv_bar_t*>(obj)->max_value; }
lv_bar_mode_t lv_bar_get_mode(lv_obj_t* obj) { return reinterpret_cast<lv_bar_t*>(obj)->mode; }
lv_bar_orientation_t lv_bar_get_orientation(lv_obj_t* obj) { return reinterpret_cast<lv_bar_t*>(obj)->orientation; }
// Zero has to lie strictly inside the range. A symmetrical bar over 0 to 100 therefore draws from
// the low end like a normal one.
bool lv_bar_is_symmetrical(lv_obj_t* obj) {
    lv_bar_t* b = reinterpret_cast<lv_bar_t*>(obj);
    return b->mode == LV_BAR_MODE_SYMMETRICAL && range_lo(b) < 0 && range_hi(b) > 0;
}

/*---------------------------------------------------------------- drawing */

/* How far along the content length len the value v lies, from the low end, in whole pixels. */
static int32_t indic_length(const lv_bar_t* b, int32_t len, int32_t v) {
    int32_t lo = range_lo(b), hi = range_hi(b);
    // An empty range would otherwise divide by zero below; the indicator then has no length.
    if (hi == lo) {
        return 0;
    }
    v = lv_max32(lo, lv_min32(hi, v));
    // With len 200 and a range of -50 to 50, the value 0 lies at 200 * 50 / 100 = 100 pixels. The
    // division drops fractions.
    return static_cast<int32_t>(static_cast<int64_t>(len) * (v - lo) / (hi - lo));
}

static void draw_indicator(lv_obj_t* obj, lv_layer_t* layer) {
    lv_bar_t* b = reinterpret_cast<lv_bar_t*>(obj);
    lv_area_t c = obj->coords;
    c.x1 += lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    c.x2 -= lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    c.y1 += lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    c.y2 -= lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    int32_t w = lv_area_get_width(&c), h = lv_area_get_height(&c);
    if (w <= 0 || h <= 0) {
        return;
    }
    // Automatic orientation compares the outer size, not the padded content, and a square bar
    // counts as horizontal.
    bool hor = b->orientation == LV_BAR_ORIENTATION_HORIZONTAL ||
               (b->orientation == LV_BAR_ORIENTATION_AUTO &&
                lv_area_get_width(&obj->coords) >= lv_area_get_height(&obj->coords));
    int32_t len = hor ? w : h;
    int32_t end = shown_length(b, &b->cur_value_anim, b->cur_value, len);
    int32_t start = 0;
    if (b->mode == LV_BAR_MODE_RANGE) {
        start = shown_length(b, &b->start_value_anim, b->start_value, len);
    } else if (lv_bar_is_symmetrical(obj)) {
        // The zero point is the fixed end here. For -100 to 100 over 200 pixels it lies at 100; a
        // value of -50 ends at 50, so the indicator covers pixels 50 to 99.
        start = indic_length(b, len, 0);
    }
    int32_t a0 = lv_min32(start, end), a1 = lv_max32(start, end);  // pixels [a0, a1) from the low end
    // the low end is on the left (bottom when vertical), on the far side when min is above max
    bool from_far = b->min_value > b->max_value;
    lv_area_t ind = c;
    // Areas include both edges, hence the ones added and subtracted. For content from x 10 to 109
    // and a length of 30, the indicator spans 10 to 39, or 80 to 109 when filled from the far
    // side. Vertical bars mirror this because y grows downwards.
    if (hor) {
        ind.x1 = from_far ? c.x2 - a1 + 1 : c.x1 + a0;
        ind.x2 = from_far ? c.x2 - a0 : c.x1 + a1 - 1;
    } else {
        ind.y1 = from_far ? c.y1 + a0 : c.y2 - a1 + 1;
        ind.y2 = from_far ? c.y1 + a1 - 1 : c.y2 - a0;
    }
    // Stored even for a zero length, when the far edge lies one pixel before the near one.
    b->indic_area = ind;
    if (a1 <= a0) {
        return;
    }
    lv_draw_rect_part_masked(obj, LV_PART_INDICATOR, &ind, layer, &obj->coords,
                             lv_obj_get_style_radius(obj, LV_PART_MAIN));
}

static void lv_bar_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    // The base handler goes first so that what it draws lies under the indicator. Any other result
    // than OK means the object was deleted during that call and must not be touched.
    if (lv_obj_event_base(&lv_bar_class, e) != LV_RESULT_OK) {
        return;
    }
    if (lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) {
        draw_indicator(static_cast<lv_obj_t*>(lv_event_get_current_target(e)), lv_event_get_layer(e));
    }
}
