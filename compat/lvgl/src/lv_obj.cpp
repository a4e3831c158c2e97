// Objects: classes, the object tree, deletion, flags, states and themes.
#include "lv_private.h"

#include <stdlib.h>
#include <string.h>

#define LV_DPI_DEF 130

/* A new object is clickable, focusable by a click, scrollable with elastic ends, momentum,
   arrow keys and chaining to its parent, snappable, keeps the press while the pointer leaves it
   and passes gestures up. A screen scrolls on its own (nothing to chain to) and neither locks a
   press nor passes gestures on. */
static void lv_obj_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    obj->flags |= LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE |
                  LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_WITH_ARROW |
                  LV_OBJ_FLAG_SNAPPABLE;
    if (obj->parent != nullptr) {
        obj->flags |= LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_GESTURE_BUBBLE;
    }
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    obj->scroll_dir = LV_DIR_ALL;
}

static void lv_obj_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_anim_delete(obj, nullptr);
    lv_group_remove_obj(obj);
}

static void lv_obj_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_FOCUSED || code == LV_EVENT_DEFOCUSED) {
        lv_group_obj_focus_event(static_cast<lv_obj_t*>(lv_event_get_current_target(e)), code);
    }
}

const lv_obj_class_t lv_obj_class = {
    nullptr,  lv_obj_constructor, lv_obj_destructor, lv_obj_event, nullptr, "obj", LV_DPI_DEF, LV_DPI_DEF,
    LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_obj_t), 0,
};

static uint32_t class_instance_size(const lv_obj_class_t* c) {
    for (; c != nullptr; c = c->base_class) {
        if (c->instance_size != 0) {
            return c->instance_size;
        }
    }
    return sizeof(lv_obj_t);
}

static void children_insert(lv_obj_t* parent, lv_obj_t* child, uint32_t index) {
    parent->children = static_cast<lv_obj_t**>(
        lv_realloc(parent->children, sizeof(lv_obj_t*) * (parent->child_cnt + 1)));
    for (uint32_t i = parent->child_cnt; i > index; i--) {
        parent->children[i] = parent->children[i - 1];
    }
    parent->children[index] = child;
    parent->child_cnt++;
}

static void children_remove(lv_obj_t* parent, lv_obj_t* child) {
    for (uint32_t i = 0; i < parent->child_cnt; i++) {
        if (parent->children[i] == child) {
            for (uint32_t j = i; j + 1 < parent->child_cnt; j++) {
                parent->children[j] = parent->children[j + 1];
            }
            parent->child_cnt--;
            if (parent->child_cnt == 0) {
                lv_free(parent->children);
                parent->children = nullptr;
            } else {
                parent->children = static_cast<lv_obj_t**>(
                    lv_realloc(parent->children, sizeof(lv_obj_t*) * parent->child_cnt));
            }
            return;
        }
    }
}

static void mark_dirty(lv_obj_t* obj) {
    if (obj != nullptr) {
        lv_obj_mark_layout_as_dirty(obj);
    }
}

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(class_instance_size(class_p)));
    obj->class_p = class_p;
    obj->parent = parent;
    if (parent == nullptr) {
        lv_display_t* disp = lv_global.disp_default;
        if (disp == nullptr) {
            abort();  // a screen needs a display
        }
        obj->disp = disp;
        disp->screens = static_cast<lv_obj_t**>(lv_realloc(disp->screens, sizeof(lv_obj_t*) * (disp->screen_cnt + 1)));
        disp->screens[disp->screen_cnt++] = obj;
        lv_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    } else {
        children_insert(parent, obj, parent->child_cnt);
        obj->coords.x1 = parent->coords.x1;
        obj->coords.y1 = parent->coords.y1;
        obj->coords.x2 = parent->coords.x1 - 1;
        obj->coords.y2 = parent->coords.y1 - 1;
    }
    return obj;
}

static void construct(const lv_obj_class_t* c, lv_obj_t* obj) {
    if (c->base_class != nullptr) {
        construct(c->base_class, obj);
    }
    if (c->constructor_cb != nullptr) {
        c->constructor_cb(c, obj);
    }
}

/* The display's theme styles the object first; then the constructors run, the base class's
   first, so that a constructor sees (and may replace) what the theme gave. */
void lv_obj_class_init_obj(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    bool saved = lv_global.style_refresh_off;
    lv_global.style_refresh_off = true;
    lv_theme_apply(obj);
    construct(obj->class_p, obj);
    lv_global.style_refresh_off = saved;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_INV);
    lv_group_obj_created(obj);
    if (obj->parent != nullptr) {
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CREATED, obj);
    }
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t* lv_obj_create_screen(lv_display_t* disp) {
    lv_display_t* saved = lv_global.disp_default;
    lv_global.disp_default = disp;
    lv_obj_t* scr = lv_obj_create(nullptr);
    lv_global.disp_default = saved;
    return scr;
}

/*---------------------------------------------------------------- deletion */

static void destruct(lv_obj_t* obj) {
    for (const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class) {
        if (c->destructor_cb != nullptr) {
            c->destructor_cb(c, obj);
        }
    }
}

static void delete_async_cb(void* obj) { lv_obj_delete(static_cast<lv_obj_t*>(obj)); }

/* LV_EVENT_DELETE goes to the object, then to each child's subtree in child order, each before
   its own children; each object is destroyed after its children. */
static void delete_core(lv_obj_t* obj) {
    obj->is_deleting = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    while (obj->child_cnt > 0) {
        delete_core(obj->children[0]);
    }
    lv_event_object_gone(obj);
    lv_async_call_cancel(delete_async_cb, obj);  // a pending lv_obj_delete_async
    destruct(obj);
    lv_obj_style_free_all(obj);
    lv_event_dsc_free_all(&obj->event_list);
    if (obj->parent != nullptr) {
        children_remove(obj->parent, obj);
    } else {
        lv_display_objects_remove(lv_obj_get_display(obj), obj);
    }
    lv_free(obj->children);
    lv_free(obj);
}

/* The parent of deleted children hears of it once: LV_EVENT_CHILD_CHANGED and then
   LV_EVENT_CHILD_DELETED (which every ancestor hears too), both without the child. */
static void children_gone(lv_obj_t* parent) {
    if (parent == nullptr || parent->is_deleting) {
        return;
    }
    mark_dirty(parent);
    if (lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr) != LV_RESULT_OK) {
        return;
    }
    lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
}

/* Deleting is safe also from an event of the object or of one of its children: every event being
   delivered to a deleted object is marked, and its delivery stops without touching it again. */
void lv_obj_delete(lv_obj_t* obj) {
    if (obj == nullptr || obj->is_deleting) {
        return;
    }
    lv_obj_invalidate(obj);
    lv_obj_t* parent = obj->parent;
    delete_core(obj);
    children_gone(parent);
}

void lv_obj_delete_async(lv_obj_t* obj) { lv_async_call(delete_async_cb, obj); }

/* Deletes the children and scrolls the emptied object back to its start (a running scroll
   animation ends). */
void lv_obj_clean(lv_obj_t* obj) {
    if (obj == nullptr || obj->is_deleting) {
        return;
    }
    lv_obj_invalidate(obj);
    while (obj->child_cnt > 0) {
        lv_obj_t* child = obj->children[0];
        if (child->is_deleting) {
            break;  // being deleted by an event further up: it leaves by itself
        }
        delete_core(child);
    }
    lv_obj_scroll_stop(obj);
    obj->scroll_x = 0;
    obj->scroll_y = 0;
    children_gone(obj);
}

static bool tree_has(const lv_obj_t* root, const lv_obj_t* obj) {
    if (root == nullptr) {
        return false;
    }
    if (root == obj) {
        return true;
    }
    for (uint32_t i = 0; i < root->child_cnt; i++) {
        if (tree_has(root->children[i], obj)) {
            return true;
        }
    }
    return false;
}

bool lv_obj_is_valid(const lv_obj_t* obj) {
    for (lv_display_t* d = lv_global.displays; d != nullptr; d = d->next) {
        for (uint32_t i = 0; i < d->screen_cnt; i++) {
            if (tree_has(d->screens[i], obj)) {
                return true;
            }
        }
        if (tree_has(d->bottom_layer, obj) || tree_has(d->top_layer, obj) || tree_has(d->sys_layer, obj)) {
            return true;
        }
    }
    return false;
}

/*---------------------------------------------------------------- tree */

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) { return obj->class_p; }
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) { return obj->class_p == class_p; }

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    for (const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class) {
        if (c == class_p) {
            return true;
        }
    }
    return false;
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) { return obj == nullptr ? nullptr : obj->parent; }

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    const lv_obj_t* o = obj;
    while (o->parent != nullptr) {
        o = o->parent;
    }
    return const_cast<lv_obj_t*>(o);
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    const lv_obj_t* scr = lv_obj_get_screen(obj);
    return scr->disp != nullptr ? scr->disp : lv_global.disp_default;
}

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    int32_t n = static_cast<int32_t>(obj->child_cnt);
    if (idx < 0) {
        idx += n;
    }
    if (idx < 0 || idx >= n) {
        return nullptr;
    }
    return obj->children[idx];
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) { return obj == nullptr ? 0 : obj->child_cnt; }

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if (obj->parent == nullptr) {
        return -1;
    }
    for (uint32_t i = 0; i < obj->parent->child_cnt; i++) {
        if (obj->parent->children[i] == obj) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

static bool is_descendant(const lv_obj_t* obj, const lv_obj_t* of) {
    for (const lv_obj_t* p = obj; p != nullptr; p = p->parent) {
        if (p == of) {
            return true;
        }
    }
    return false;
}

/* The object leaves its parent as if deleted and joins the new one as if created: the old parent
   gets LV_EVENT_CHILD_CHANGED with the object and LV_EVENT_CHILD_DELETED without it, then the new
   one LV_EVENT_CHILD_CHANGED with the object and LV_EVENT_CHILD_CREATED without it (both of the
   latter reach every ancestor). What the object inherits may change: its subtree is measured and
   drawn again. */
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    if (obj == nullptr || parent == nullptr || obj->parent == nullptr || obj->parent == parent) {
        return;
    }
    if (is_descendant(parent, obj)) {
        LV_LOG_WARN("an object cannot move into its own subtree");
        return;
    }
    lv_obj_invalidate(obj);
    lv_obj_t* old = obj->parent;
    children_remove(old, obj);
    children_insert(parent, obj, parent->child_cnt);
    obj->parent = parent;
    mark_dirty(old);
    mark_dirty(parent);
    lv_obj_refresh_subtree(obj);
    if (lv_obj_send_event(old, LV_EVENT_CHILD_CHANGED, obj) != LV_RESULT_OK ||
        lv_obj_send_event(old, LV_EVENT_CHILD_DELETED, nullptr) != LV_RESULT_OK ||
        !lv_obj_is_valid(obj) || obj->parent != parent) {
        return;
    }
    if (lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj) != LV_RESULT_OK) {
        return;
    }
    lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, nullptr);
}

/* A negative index counts from the end; an index out of range, or the object's own, changes
   nothing. The parent gets LV_EVENT_CHILD_CHANGED without a child. */
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    lv_obj_t* parent = obj->parent;
    if (parent == nullptr) {
        return;
    }
    int32_t n = static_cast<int32_t>(parent->child_cnt);
    if (index < 0) {
        index += n;
    }
    if (index < 0 || index >= n || index == lv_obj_get_index(obj)) {
        return;
    }
    children_remove(parent, obj);
    children_insert(parent, obj, static_cast<uint32_t>(index));
    mark_dirty(parent);
    lv_obj_invalidate(parent);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
}

void lv_obj_move_foreground(lv_obj_t* obj) { lv_obj_move_to_index(obj, -1); }
void lv_obj_move_background(lv_obj_t* obj) { lv_obj_move_to_index(obj, 0); }

/*---------------------------------------------------------------- flags and states */

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    bool was_hidden = obj->flags & LV_OBJ_FLAG_HIDDEN;
    if (f & LV_OBJ_FLAG_HIDDEN) {
        lv_obj_invalidate(obj);
    }
    obj->flags |= f;
    if ((f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) && !was_hidden) {
        mark_dirty(obj->parent != nullptr ? obj->parent : obj);
    }
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    bool was_hidden = obj->flags & LV_OBJ_FLAG_HIDDEN;
    obj->flags &= ~static_cast<uint32_t>(f);
    if (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) {
        mark_dirty(obj->parent != nullptr ? obj->parent : obj);
        if (was_hidden) {
            lv_obj_invalidate(obj);
        }
    }
}

void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    if (v) {
        lv_obj_add_flag(obj, f);
    } else {
        lv_obj_remove_flag(obj, f);
    }
}

bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) == static_cast<uint32_t>(f); }
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

/* A state set by hand sends LV_EVENT_STATE_CHANGED with the state before, but no focus event:
   only a focus group sends LV_EVENT_FOCUSED and LV_EVENT_DEFOCUSED. */
static void state_changed(lv_obj_t* obj, lv_state_t prev) {
    if (prev == obj->state) {
        return;
    }
    lv_obj_refresh_state(obj, prev);
    lv_obj_send_event(obj, LV_EVENT_STATE_CHANGED, &prev);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    lv_state_t prev = obj->state;
    obj->state |= state;
    state_changed(obj, prev);
}

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    lv_state_t prev = obj->state;
    obj->state &= static_cast<lv_state_t>(~state);
    state_changed(obj, prev);
}

void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    if (v) {
        lv_obj_add_state(obj, state);
    } else {
        lv_obj_remove_state(obj, state);
    }
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj) { return obj->state; }
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) { return (obj->state & state) != 0; }
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) { obj->user_data = user_data; }
void* lv_obj_get_user_data(lv_obj_t* obj) { return obj->user_data; }

/*---------------------------------------------------------------- themes */

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj != nullptr ? lv_obj_get_display(obj) : lv_global.disp_default;
    return disp != nullptr ? disp->theme : nullptr;
}

static void apply_theme(lv_theme_t* th, lv_obj_t* obj) {
    if (th->parent != nullptr) {
        apply_theme(th->parent, obj);
    }
    if (th->apply_cb != nullptr) {
        th->apply_cb(th, obj);
    }
}

/* A theme-inheritable class is themed first as its base class (which may itself be
   inheritable), then as itself. */
static void apply_theme_as(lv_theme_t* th, lv_obj_t* obj, const lv_obj_class_t* as) {
    if (as->theme_inheritable && as->base_class != nullptr) {
        apply_theme_as(th, obj, as->base_class);
    }
    const lv_obj_class_t* real = obj->class_p;
    obj->class_p = as;
    apply_theme(th, obj);
    obj->class_p = real;
}

/* Replaces every style of the object with the theme's. */
void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if (th == nullptr) {
        return;
    }
    lv_obj_remove_style_all(obj);
    apply_theme_as(th, obj, obj->class_p);
}

void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent) { new_theme->parent = parent; }
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) { theme->apply_cb = apply_cb; }

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_small : lv_font_get_default();
}
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_normal : lv_font_get_default();
}
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th != nullptr ? th->font_large : lv_font_get_default();
}
