// Styles: style objects, styles on objects with selectors, the cascade and inheritance.
#include "lv_private.h"

#include <string.h>

/*---------------------------------------------------------------- style objects */

void lv_style_init(lv_style_t* style) { memset(style, 0, sizeof *style); }

// Frees only the property array. The lv_style_t itself stays with its owner and is left empty,
// ready for new properties. The style must have been initialised before, because its values
// pointer is handed to lv_free.
void lv_style_reset(lv_style_t* style) {
    lv_free(style->values);
    lv_style_init(style);
}

// Keeps each property at most once in a style: setting it again overwrites the value in place, and
// only a new property grows the array, by one entry. Objects that use the style are not told;
// lv_obj_report_style_change does that.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->values[i].prop == prop) {
            style->values[i].value = value;
            return;
        }
    }
    style->values = static_cast<lv_style_const_prop_t*>(
        lv_realloc(style->values, sizeof(lv_style_const_prop_t) * (style->prop_cnt + 1)));
    style->values[style->prop_cnt].prop = prop;
    style->values[style->prop_cnt].value = value;
    style->prop_cnt++;
}

// Writes to value only when the property is found, so after a false result the caller's variable
// still holds what it held before.
bool lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->values[i].prop == prop) {
            *value = style->values[i].value;
            return true;
        }
    }
    return false;
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->values[i].prop == prop) {
            // The last entry fills the gap, so the order of entries is not kept. That is harmless
            // because a property occurs only once and is found by searching. With one entry left
            // it copies onto itself and the count drops to 0. The array is not shrunk here; the
            // next new property resizes it from the count.
            style->values[i] = style->values[style->prop_cnt - 1];
            style->prop_cnt--;
            return true;
        }
    }
    return false;
}

/* What a change of a property affects: inheritable properties are taken from the parent when the
   object's styles do not set them (text settings); layout properties change sizes or positions
   (sizes, positions, alignment, padding, margins, border width and sides, translation, the flex
   layout, the font and text spacing). Colours and opacities are neither. */
bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag) {
    uint8_t f = 0;
    switch (prop) {
        case LV_STYLE_TEXT_COLOR:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_TEXT_ALIGN:
            f = LV_STYLE_PROP_FLAG_INHERITABLE;
            break;
        // These carry both flags: descendants inherit them and they change how much room the text
        // takes. lv_obj_refresh_style therefore lays out the descendants again instead of only
        // redrawing them.
        case LV_STYLE_TEXT_FONT:
        case LV_STYLE_TEXT_LETTER_SPACE:
        case LV_STYLE_TEXT_LINE_SPACE:
            f = LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE;
            break;
        case LV_STYLE_WIDTH:
        case LV_STYLE_HEIGHT:
        case LV_STYLE_MIN_WIDTH:
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MIN_HEIGHT:
        case LV_STYLE_MAX_HEIGHT:
        case LV_STYLE_X:
        case LV_STYLE_Y:
        case LV_STYLE_ALIGN:
        case LV_STYLE_PAD_TOP:
        case LV_STYLE_PAD_BOTTOM:
        case LV_STYLE_PAD_LEFT:
        case LV_STYLE_PAD_RIGHT:
        case LV_STYLE_PAD_ROW:
        case LV_STYLE_PAD_COLUMN:
        case LV_STYLE_MARGIN_TOP:
        case LV_STYLE_MARGIN_BOTTOM:
        case LV_STYLE_MARGIN_LEFT:
        case LV_STYLE_MARGIN_RIGHT:
        case LV_STYLE_TRANSLATE_X:
        case LV_STYLE_TRANSLATE_Y:
        case LV_STYLE_BORDER_WIDTH:
        case LV_STYLE_BORDER_SIDE:
        case LV_STYLE_LAYOUT:
        case LV_STYLE_FLEX_FLOW:
        case LV_STYLE_FLEX_MAIN_PLACE:
        case LV_STYLE_FLEX_CROSS_PLACE:
        case LV_STYLE_FLEX_TRACK_PLACE:
        case LV_STYLE_FLEX_GROW:
            f = LV_STYLE_PROP_FLAG_LAYOUT_UPDATE;
            break;
        // No flags: such a change needs nothing but a redraw of the object itself. A new property
        // that affects size or position must be added to the cases above, or setting it will not
        // trigger a new layout.
        default:
            break;
    }
    // When flag combines several bits, one of them being set is enough for true.
    return (f & flag) != 0;
}

static lv_style_value_t num_value(int32_t v) {
    lv_style_value_t r;
    r.num = v;
    return r;
}
static lv_style_value_t ptr_value(const void* v) {
    lv_style_value_t r;
    r.ptr = v;
    return r;
}
// The colour may be narrower than the value it is stored in, so num is cleared first to leave no
// undefined bytes around it.
static lv_style_value_t color_value(lv_color_t v) {
    lv_style_value_t r;
    r.num = 0;
    r.color = v;
    return r;
}
// Overloads for make_value: the argument type picks the member of the value that gets written.
static lv_style_value_t to_value(int32_t v) { return num_value(v); }
static lv_style_value_t to_value(lv_color_t v) { return color_value(v); }
static lv_style_value_t to_value(const lv_font_t* v) { return ptr_value(v); }

// Turns a typed setter argument into the common value. Enums and integers narrower than 32 bits
// are widened to int32_t and stored in num. A colour can also be smaller than 32 bits, so it is
// excluded by name and goes to its to_value overload, as fonts and plain int32_t do. The branches
// not chosen are discarded at compile time, so a colour never has to convert to an integer.
template <typename T>
static lv_style_value_t make_value(T v) {
    if constexpr (__is_enum(T)) {
        return num_value(static_cast<int32_t>(v));
    } else if constexpr (sizeof(T) < sizeof(int32_t) && !__is_same(T, lv_color_t)) {
        return num_value(static_cast<int32_t>(v));
    } else {
        return to_value(v);
    }
}

// The reverse of make_value: it must read the same member that was written for the type, so a new
// kind of value needs a branch in both.
template <typename T>
static T from_value(lv_style_value_t v) {
    if constexpr (__is_same(T, lv_color_t)) {
        return v.color;
    } else if constexpr (__is_same(T, const lv_font_t*)) {
        return static_cast<const lv_font_t*>(v.ptr);
    } else {
        return static_cast<T>(v.num);
    }
}

// Generates one typed setter for each entry of LV__STYLE_LIST, so a property added to that list
// gets its setter without further code here.
#define LV__STYLE_SETTER_DEF(name, PROP, type, field)                \
    void lv_style_set_##name(lv_style_t* style, type value) {        \
        lv_style_set_prop(style, LV_STYLE_##PROP, make_value(value)); \
    }
LV__STYLE_LIST(LV__STYLE_SETTER_DEF)

void lv_style_set_pad_all(lv_style_t* style, int32_t v) {
    // There is no combined padding property: the shorthand stores four separate ones, and a later
    // call for a single side overrides just that side.
    lv_style_set_pad_left(style, v);
    lv_style_set_pad_right(style, v);
    lv_style_set_pad_top(style, v);
    lv_style_set_pad_bottom(style, v);
}
void lv_style_set_pad_hor(lv_style_t* style, int32_t v) {
    lv_style_set_pad_left(style, v);
    lv_style_set_pad_right(style, v);
}
void lv_style_set_pad_ver(lv_style_t* style, int32_t v) {
    lv_style_set_pad_top(style, v);
    lv_style_set_pad_bottom(style, v);
}
void lv_style_set_pad_gap(lv_style_t* style, int32_t v) {
    lv_style_set_pad_row(style, v);
    lv_style_set_pad_column(style, v);
}
void lv_style_set_margin_hor(lv_style_t* style, int32_t v) {
    lv_style_set_margin_left(style, v);
    lv_style_set_margin_right(style, v);
}
void lv_style_set_margin_ver(lv_style_t* style, int32_t v) {
    lv_style_set_margin_top(style, v);
    lv_style_set_margin_bottom(style, v);
}
void lv_style_set_margin_all(lv_style_t* style, int32_t v) {
    lv_style_set_margin_hor(style, v);
    lv_style_set_margin_ver(style, v);
}
void lv_style_set_size(lv_style_t* style, int32_t w, int32_t h) {
    lv_style_set_width(style, w);
    lv_style_set_height(style, h);
}

/*---------------------------------------------------------------- styles on objects */

lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) { return selector & 0xFF0000; }
// The low 16 bits of a selector hold the states and bits 16 to 23 the part: 0x020001 splits into
// part 0x020000 and state 0x0001.
lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) { return selector & 0xFFFF; }

/* The object's style list runs from the highest precedence to the lowest: local styles, then the
   added styles, newest first (the theme's were added first, at creation, so they come last). */
static void styles_insert(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector, bool local) {
    // A local style goes to the very front. An added one goes behind the last local style, ahead
    // of the older added ones: with L1, L2, A1 in the list, adding A2 gives pos 2 and the order
    // L1, L2, A2, A1.
    uint32_t pos = 0;
    if (!local) {
        while (pos < obj->style_cnt && obj->styles[pos].is_local) {
            pos++;
        }
    }
    obj->styles = static_cast<lv_obj_style_t*>(lv_realloc(obj->styles, sizeof(lv_obj_style_t) * (obj->style_cnt + 1)));
    // Shifts from the end towards pos, so that no entry is overwritten before it has been copied.
    for (uint32_t i = obj->style_cnt; i > pos; i--) {
        obj->styles[i] = obj->styles[i - 1];
    }
    obj->styles[pos].style = style;
    obj->styles[pos].selector = selector;
    obj->styles[pos].is_local = local;
    obj->style_cnt++;
}

static void styles_remove_at(lv_obj_t* obj, uint32_t i) {
    // The list owns local styles, which lv_obj_set_local_style_prop allocated, so they are freed
    // with their entry. Added styles belong to the caller and only the reference is dropped.
    if (obj->styles[i].is_local) {
        lv_style_t* s = const_cast<lv_style_t*>(obj->styles[i].style);
        lv_style_reset(s);
        lv_free(s);
    }
    // Closes the gap by shifting, not by swapping with the last entry, because the order of the
    // list is the precedence.
    for (uint32_t j = i; j + 1 < obj->style_cnt; j++) {
        obj->styles[j] = obj->styles[j + 1];
    }
    obj->style_cnt--;
    if (obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = nullptr;
    }
}

// Only the pointer is stored, so the style must stay valid for as long as it is in the object's
// list.
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    // a style added twice with one selector moves to the front
    lv_obj_remove_style(obj, style, selector);
    styles_insert(obj, style, selector, false);
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), LV_STYLE_PROP_INV);
}

/* Removes the styles that match: any style when style is null (local ones too), any part or
   state with LV_PART_ANY or LV_STATE_ANY in the selector. */
bool lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    lv_part_t part = lv_obj_style_get_selector_part(selector);
    lv_state_t state = lv_obj_style_get_selector_state(selector);
    bool any = false;
    // The index advances only when nothing was removed; after a removal the next entry has moved
    // into position i and must be tested too.
    for (uint32_t i = 0; i < obj->style_cnt;) {
        const lv_obj_style_t* s = &obj->styles[i];
        bool match = (state == LV_STATE_ANY || lv_obj_style_get_selector_state(s->selector) == state) &&
                     (part == LV_PART_ANY || lv_obj_style_get_selector_part(s->selector) == part) &&
                     (style == nullptr || s->style == style);
        if (match) {
            styles_remove_at(obj, i);
            any = true;
        } else {
            i++;
        }
    }
    // One refresh after the loop covers all removals. Any part or state may have been affected, so
    // every property is treated as changed.
    if (any) {
        lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_INV);
    }
    return any;
}

void lv_obj_remove_style_all(lv_obj_t* obj) {
    // With a null style and both wildcards every entry matches, including theme and local styles.
    lv_obj_remove_style(obj, nullptr, static_cast<lv_style_selector_t>(LV_PART_ANY) | LV_STATE_ANY);
}

// Releases the list without any refresh or event, unlike lv_obj_remove_style_all. Taking entries
// from the end avoids shifting, and the last removal frees the array as well.
void lv_obj_style_free_all(lv_obj_t* obj) {
    while (obj->style_cnt > 0) {
        styles_remove_at(obj, obj->style_cnt - 1);
    }
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    lv_style_t* local = nullptr;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        // There is one local style per exact selector; all local properties set with that selector
        // collect in it.
        if (obj->styles[i].is_local && obj->styles[i].selector == selector) {
            local = const_cast<lv_style_t*>(obj->styles[i].style);
            break;
        }
    }
    if (local == nullptr) {
        local = static_cast<lv_style_t*>(lv_malloc(sizeof(lv_style_t)));
        lv_style_init(local);
        // Inserting before the property is set works because the list holds a pointer to the
        // style: the values added below are seen through it.
        styles_insert(obj, local, selector, true);
    }
    lv_style_set_prop(local, prop, value);
    // Only this property changed, so the refresh can be limited to what it affects; a colour, for
    // instance, causes no new layout.
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
}

// Matches styles by address. A null style matches every object that has at least one style.
static void refresh_tree_using(lv_obj_t* obj, const lv_style_t* style) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (style == nullptr || obj->styles[i].style == style) {
            lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_INV);
            // One refresh covers the whole object, even if it uses the style under several
            // selectors.
            break;
        }
    }
    // Children are visited whether or not the object itself uses the style, since they may use it
    // on their own.
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        refresh_tree_using(obj->children[i], style);
    }
}

// To be called after a shared style was modified, as the lv_style_set functions do not notify
// objects. It walks every screen of every display.
void lv_obj_report_style_change(lv_style_t* style) {
    for (lv_display_t* d = lv_global.displays; d != nullptr; d = d->next) {
        for (uint32_t i = 0; i < d->screen_cnt; i++) {
            refresh_tree_using(d->screens[i], style);
        }
        // The layers are visited in addition to the screens array; a display may lack some of
        // them, hence the null test.
        lv_obj_t* layers[] = {d->bottom_layer, d->top_layer, d->sys_layer};
        for (lv_obj_t* l : layers) {
            if (l != nullptr) {
                refresh_tree_using(l, style);
            }
        }
    }
}

/* Descendants inherit the change: each is measured again, laid out and told. */
static void refresh_children(lv_obj_t* obj) {
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        lv_obj_refresh_self_size(c);
        lv_obj_mark_layout_as_dirty(c);
        lv_obj_send_event(c, LV_EVENT_STYLE_CHANGED, nullptr);
        refresh_children(c);
    }
}

static void invalidate_subtree(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        invalidate_subtree(obj->children[i]);
    }
}

// Covers the object itself and everything below it, and sends no LV_EVENT_STYLE_CHANGED, in
// contrast to lv_obj_refresh_style.
void lv_obj_refresh_subtree(lv_obj_t* obj) {
    lv_obj_refresh_self_size(obj);
    lv_obj_mark_layout_as_dirty(obj);
    invalidate_subtree(obj);
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_refresh_subtree(obj->children[i]);
    }
}

/* Every change is redrawn. A change of a layout property (or of all of them, prop
   LV_STYLE_PROP_INV) measures the object again, redoes the layout and sends it
   LV_EVENT_STYLE_CHANGED; the descendants hear of it only when they inherit what changed and it
   is a layout property too (a font, text spacing). An inherited colour or opacity is only
   redrawn in the descendants. */
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    (void)part;
    // While this switch is on, styles are still stored and removed; just the redraw, the layout
    // and the event are skipped.
    if (lv_global.style_refresh_off) {
        return;
    }
    bool all = prop == LV_STYLE_PROP_INV;
    bool layout = all || lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE);
    bool inherited = all || lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    lv_obj_invalidate(obj);
    if (layout) {
        lv_obj_refresh_self_size(obj);
        lv_obj_mark_layout_as_dirty(obj);
        // A new size, margin or position can move siblings or change a parent sized by its
        // content, so the parent is laid out again too.
        if (obj->parent != nullptr) {
            lv_obj_mark_layout_as_dirty(obj->parent);
        }
        // An event handler may have deleted the object. Any result other than LV_RESULT_OK means
        // obj must not be touched any more.
        if (lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr) != LV_RESULT_OK) {
            return;
        }
    }
    // Examples: a font is inherited and affects layout, so the descendants are measured again; a
    // text colour is inherited only, so they are redrawn; a width affects layout only and a
    // background colour neither, so both skip this step.
    if (inherited && layout) {
        refresh_children(obj);
    } else if (inherited) {
        invalidate_subtree(obj);
    }
}

/* What a change of the object's state from prev touches: the properties set by the styles that
   apply in one of the two states only. */
void lv_obj_refresh_state(lv_obj_t* obj, lv_state_t prev) {
    // obj->state must already hold the new state when this is called, since it is compared with
    // prev below.
    if (lv_global.style_refresh_off) {
        return;
    }
    bool layout = false;
    bool inherited = false;
    // Stops at the first layout property found, because the full refresh that follows covers
    // whatever the remaining styles could add.
    for (uint32_t i = 0; i < obj->style_cnt && !layout; i++) {
        const lv_obj_style_t* s = &obj->styles[i];
        lv_state_t st = lv_obj_style_get_selector_state(s->selector);
        // A style applies when all of its state bits are set in the object. With prev 0 and a new
        // state of 0x1, a style for 0x1 has before false and now true and is examined; a style for
        // state 0 applies both times and is skipped.
        bool before = (st & ~prev) == 0;
        bool now = (st & ~obj->state) == 0;
        if (before == now) {
            continue;
        }
        for (uint32_t k = 0; k < s->style->prop_cnt; k++) {
            lv_style_prop_t p = s->style->values[k].prop;
            if (lv_style_prop_has_flag(p, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)) {
                layout = true;
            }
            if (lv_style_prop_has_flag(p, LV_STYLE_PROP_FLAG_INHERITABLE)) {
                inherited = true;
            }
        }
    }
    if (layout) {
        lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_INV);
    } else if (inherited) {
        invalidate_subtree(obj);
    } else {
        // The object is redrawn even when no style started or stopped applying.
        lv_obj_invalidate(obj);
    }
}

/*---------------------------------------------------------------- the cascade */

static int32_t class_size_def(const lv_obj_t* obj, bool width) {
    // Walks from the object's class towards its base classes and takes the first non-zero size, so
    // 0 in a class means that it leaves the size to its base.
    for (const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class) {
        int32_t v = width ? c->width_def : c->height_def;
        if (v != 0) {
            return v;
        }
    }
    return 0;
}

static lv_style_value_t prop_default(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    switch (prop) {
        case LV_STYLE_WIDTH:
            // The class size describes the object as a whole, so other parts get 0.
            return num_value(part == LV_PART_MAIN ? class_size_def(obj, true) : 0);
        case LV_STYLE_HEIGHT:
            return num_value(part == LV_PART_MAIN ? class_size_def(obj, false) : 0);
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MAX_HEIGHT:
            return num_value(LV_COORD_MAX);
        case LV_STYLE_BG_COLOR:
            return color_value(lv_color_white());
        case LV_STYLE_BG_GRAD_COLOR:
        case LV_STYLE_BORDER_COLOR:
        case LV_STYLE_TEXT_COLOR:
        case LV_STYLE_IMAGE_RECOLOR:
            return color_value(lv_color_black());
        case LV_STYLE_OPA:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_IMAGE_OPA:
            return num_value(LV_OPA_COVER);
        case LV_STYLE_BORDER_SIDE:
            return num_value(LV_BORDER_SIDE_FULL);
        case LV_STYLE_TEXT_FONT:
            return ptr_value(lv_font_get_default());
        case LV_STYLE_TEXT_ALIGN:
            return num_value(LV_TEXT_ALIGN_AUTO);
        // Everything not listed, such as paddings, margins and minimum sizes, starts from 0.
        default:
            return num_value(0);
    }
}

/* Of the object's styles for this part whose state the object has, the one with the most
   specific state wins (a style of exactly the object's state at once); among equals the one of
   higher precedence. Inherited properties that no style sets come from the parent's main part. */
static bool lookup(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* out) {
    lv_state_t state = obj->state;
    // Starts below 0 so that a style for the default state, whose value is 0, can still be chosen.
    int32_t best = -1;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t* s = &obj->styles[i];
        if (lv_obj_style_get_selector_part(s->selector) != part) {
            continue;
        }
        lv_state_t st = lv_obj_style_get_selector_state(s->selector);
        // Skips a style that asks for a state the object lacks: with the object in 0x3, a style
        // for 0x1 passes and one for 0x4 does not.
        if ((st & ~state) != 0) {
            continue;
        }
        // States are ranked by numeric value. Equal values are skipped, so the entry nearer the
        // front keeps its win. Being local counts only among equals: an added style for 0x2 beats
        // a local one for state 0 while the object is in 0x2.
        if (static_cast<int32_t>(st) <= best) {
            continue;
        }
        lv_style_value_t v;
        // A style that does not set the property leaves best unchanged, so it cannot hide a less
        // specific style that does.
        if (lv_style_get_prop(s->style, prop, &v)) {
            *out = v;
            // No applicable style can rank above this one, since its bits are a subset of the
            // object's and their value is at most state. The rest of the list need not be
            // searched.
            if (st == state) {
                return true;
            }
            best = st;
        }
    }
    // False means that no style set the property and out was not written.
    return best >= 0;
}

// The full search for a value: the part's own styles, then for inheritable properties the object's
// main part and its ancestors, and last the default. Nothing is cached, so each call sees the
// current styles and states.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t v;
    if (lookup(obj, part, prop, &v)) {
        return v;
    }
    if (lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE)) {
        // another part inherits from the object's own main part first, then from its ancestors
        if (part != LV_PART_MAIN && lookup(obj, LV_PART_MAIN, prop, &v)) {
            return v;
        }
        // The nearest ancestor that sets the property wins. Each ancestor is searched with its own
        // state, so a pressed parent can pass its pressed text colour down.
        for (const lv_obj_t* p = obj->parent; p != nullptr; p = p->parent) {
            if (lookup(p, LV_PART_MAIN, prop, &v)) {
                return v;
            }
        }
    }
    // The default comes from the object where the search began, not from an ancestor, so its own
    // class decides the size.
    return prop_default(obj, part, prop);
}

// These three return one member of the value unchecked; the caller has to pick the one that
// matches the property's type.
int32_t lv_style_get_num(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    return lv_obj_get_style_prop(obj, part, prop).num;
}
lv_color_t lv_style_get_color(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    return lv_obj_get_style_prop(obj, part, prop).color;
}
const void* lv_style_get_ptr(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    return lv_obj_get_style_prop(obj, part, prop).ptr;
}

// Generates a setter and a getter per listed property. They are not exact opposites: the setter
// writes to the local style for one selector, while the getter returns the result of the whole
// cascade, which can come from another style, an ancestor or the default.
#define LV__OBJ_STYLE_DEF(name, PROP, type, field)                                                \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) {         \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##PROP, make_value(value), selector);            \
    }                                                                                              \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                            \
        return from_value<type>(lv_obj_get_style_prop(obj, part, LV_STYLE_##PROP));               \
    }
LV__STYLE_LIST(LV__OBJ_STYLE_DEF)

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    // Each call stores a local property and refreshes the object, so the event is sent once per
    // side, and handlers can see some sides changed and others not yet.
    lv_obj_set_style_pad_left(obj, v, sel);
    lv_obj_set_style_pad_right(obj, v, sel);
    lv_obj_set_style_pad_top(obj, v, sel);
    lv_obj_set_style_pad_bottom(obj, v, sel);
}
void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_left(obj, v, sel);
    lv_obj_set_style_pad_right(obj, v, sel);
}
void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_top(obj, v, sel);
    lv_obj_set_style_pad_bottom(obj, v, sel);
}
void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_pad_row(obj, v, sel);
    lv_obj_set_style_pad_column(obj, v, sel);
}
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t v, lv_style_selector_t sel) {
    lv_obj_set_style_margin_left(obj, v, sel);
    lv_obj_set_style_margin_right(obj, v, sel);
    lv_obj_set_style_margin_top(obj, v, sel);
    lv_obj_set_style_margin_bottom(obj, v, sel);
}
void lv_obj_set_style_size(lv_obj_t* obj, int32_t w, int32_t h, lv_style_selector_t sel) {
    // The width is stored and reported before the height is set, so a handler of the first event
    // still sees the old height.
    lv_obj_set_style_width(obj, w, sel);
    lv_obj_set_style_height(obj, h, sel);
}

// Opacity is not an inherited property; it is multiplied along the chain of parents instead, so a
// half transparent parent also fades its children.
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part) {
    uint32_t opa = lv_obj_get_style_opa(obj, part);
    for (const lv_obj_t* p = obj->parent; p != nullptr; p = p->parent) {
        // The product is formed in 32 bits, as 255 * 255 would not fit an lv_opa_t. Dividing by
        // 255 leaves the value unchanged under a fully opaque parent and keeps the result within 0
        // to 255. With 128 on the object and 128 on its parent, 16384 / 255 gives 64, rounded
        // down.
        opa = opa * lv_obj_get_style_opa(p, LV_PART_MAIN) / 255;
    }
    return static_cast<lv_opa_t>(opa);
}
