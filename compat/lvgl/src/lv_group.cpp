// Focus groups, and the focus states objects take from them.
//
// Event callbacks run while the focus moves and may change the group: the objects are found
// again by pointer after every event. Objects being deleted (or under a parent being deleted)
// never get the focus and get no more focus events.
#include "lv_private.h"

#include <string.h>

namespace {

// Keeps groups of objects of which one has the focus, and moves that focus. The groups form a
// linked list; each holds an array of object pointers and the index of the focused one, -1 for
// none. Next, previous and refocus pick a candidate with find_next and hand it to set_focus, which
// sends the events and runs the focus callback. Membership is stored in the groups alone, so
// lv_obj_get_group searches them. The object side joins new objects to the default group and turns
// focus events into states.
lv_group_t* g_groups;
// The group that new objects join by themselves when their class asks for it; null turns that off.
lv_group_t* g_default;

// A parent's deletion takes its children along, so the flag is looked for on the object and up
// through its ancestors.
bool deleting(const lv_obj_t* o) {
    for (; o != nullptr; o = o->parent) {
        if (o->is_deleting) {
            return true;
        }
    }
    return false;
}

// Being hidden counts on any ancestor, since the object is then not visible; being disabled counts
// on the object itself alone.
bool focusable(const lv_obj_t* o) {
    if (deleting(o) || (o->state & LV_STATE_DISABLED)) {
        return false;
    }
    for (const lv_obj_t* p = o; p != nullptr; p = p->parent) {
        if (p->flags & LV_OBJ_FLAG_HIDDEN) {
            return false;
        }
    }
    return true;
}

// Compares pointers without reading the object, so it also serves to ask whether an object is
// still in the group after a callback has run.
int32_t index_of(const lv_group_t* g, const lv_obj_t* obj) {
    for (uint32_t i = 0; i < g->obj_cnt; i++) {
        if (g->objs[i] == obj) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// When the focus callback runs: after LV_EVENT_FOCUSED when the focus moves on through the
// group, before it when an object is focused by name.
enum class cb_order { after_focused, before_focused };

// Moves the focus from the focused object (if any) to obj; false when an event callback
// deleted or removed the object on the way. The object already focused is focused again.
bool set_focus(lv_group_t* g, lv_obj_t* obj, cb_order order) {
    // Taken before any event is sent, since focus_idx is about to change. Focusing the object that
    // already has the focus sends no DEFOCUSED.
    lv_obj_t* old = lv_group_get_focused(g);
    if (old != nullptr && old != obj && !deleting(old)) {
        // the old object may go with its event: the focus is still free to move
        if (lv_obj_send_event(old, LV_EVENT_DEFOCUSED, nullptr) == LV_RESULT_OK) {
            lv_obj_invalidate(old);
        }
    }
    // Looked up after the event because its handlers may have removed objects and shifted the
    // indices.
    int32_t idx = index_of(g, obj);
    if (idx < 0) {
        // The target left the group during the event and the old object has been told it lost the
        // focus, so nobody holds it now.
        g->focus_idx = -1;
        return false;
    }
    g->focus_idx = idx;
    if (order == cb_order::before_focused && g->focus_cb != nullptr) {
        g->focus_cb(g);
        // The index is checked again: the callback may have removed obj or moved the focus, and
        // FOCUSED would then go to the wrong object.
        idx = index_of(g, obj);
        if (idx < 0 || g->focus_idx != idx) {
            return false;  // the callback moved the focus itself
        }
    }
    // A result other than OK means the object was deleted by its handler, so it must not be
    // touched any more.
    if (lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr) != LV_RESULT_OK) {
        return false;
    }
    lv_obj_invalidate(obj);
    if (order == cb_order::after_focused && g->focus_cb != nullptr) {
        g->focus_cb(g);
    }
    return true;
}

// The next focusable object from the focused one forwards or backwards; null when there is none
// other than the focused one, or the end was reached without wrapping.
lv_obj_t* find_next(const lv_group_t* g, bool forward) {
    int32_t n = static_cast<int32_t>(g->obj_cnt);
    if (n == 0) {
        return nullptr;
    }
    int32_t step = forward ? 1 : -1;
    // Without a focused object the search starts at the first or last object itself; otherwise it
    // starts one step beyond the focused one.
    int32_t idx = g->focus_idx < 0 ? (forward ? 0 : n - 1) : g->focus_idx + step;
    // At most n steps, so a group with nothing focusable ends the search even when wrapping.
    for (int32_t tries = 0; tries < n; tries++) {
        // With 3 objects, the last one focused and wrap on, going forward gives index 3, which
        // becomes 0; without wrap the search ends here.
        if (idx < 0 || idx >= n) {
            if (!g->wrap) {
                return nullptr;
            }
            idx = forward ? 0 : n - 1;
        }
        // Back at the start after a full round: no other object can take the focus.
        if (idx == g->focus_idx) {
            return nullptr;
        }
        if (focusable(g->objs[idx])) {
            return g->objs[idx];
        }
        idx += step;
    }
    return nullptr;
}

// The edge callback runs when no move was tried: at the end without wrap, with no other focusable
// object, or while frozen.
void focus_move(lv_group_t* g, bool forward) {
    bool changed = false;
    if (!g->frozen) {
        lv_obj_t* next = find_next(g, forward);
        if (next != nullptr) {
            set_focus(g, next, cb_order::after_focused);
            // Counts as a move even if a handler interrupted set_focus, so the edge callback is
            // not run for it.
            changed = true;
        }
    }
    if (!changed && g->edge_cb != nullptr) {
        g->edge_cb(g, forward);
    }
}

// Takes the object out of the array and keeps the order of the rest. It sends no events; callers
// deal with the focus first.
void unlink_obj(lv_group_t* g, lv_obj_t* obj) {
    int32_t i = index_of(g, obj);
    if (i < 0) {
        return;
    }
    for (uint32_t j = static_cast<uint32_t>(i); j + 1 < g->obj_cnt; j++) {
        g->objs[j] = g->objs[j + 1];
    }
    g->obj_cnt--;
    // Keeps the index on the same object after the shift: with focus 3, removing index 1 makes it
    // 2. Removing the focused object itself leaves no focus.
    if (g->focus_idx > i) {
        g->focus_idx--;
    } else if (g->focus_idx == i) {
        g->focus_idx = -1;
    }
}

} // namespace

// A new group has no focus, wraps at its ends and falls back to the previous object on refocus.
// The caller owns it until lv_group_delete or lv_group_core_deinit.
lv_group_t* lv_group_create(void) {
    lv_group_t* g = static_cast<lv_group_t*>(lv_malloc_zeroed(sizeof(lv_group_t)));
    g->focus_idx = -1;
    g->wrap = 1;
    g->refocus_policy = LV_GROUP_REFOCUS_POLICY_PREV;
    g->next = g_groups;
    g_groups = g;
    return g;
}

void lv_group_remove_all_objs(lv_group_t* g) {
    lv_obj_t* f = lv_group_get_focused(g);
    // Cleared before the event, so handlers that ask for the focused object already get null.
    g->focus_idx = -1;
    if (f != nullptr && !deleting(f)) {
        lv_obj_send_event(f, LV_EVENT_DEFOCUSED, nullptr);
        lv_obj_invalidate(f);
    }
    lv_free(g->objs);
    g->objs = nullptr;
    g->obj_cnt = 0;
}

void lv_group_delete(lv_group_t* g) {
    if (g == nullptr) {
        return;
    }
    // Done while the group is still in the list, so a DEFOCUSED handler can still find it through
    // lv_obj_get_group.
    lv_group_remove_all_objs(g);
    // Walking the links instead of the groups lets the first group be taken out like one in the
    // middle.
    for (lv_group_t** p = &g_groups; *p != nullptr; p = &(*p)->next) {
        if (*p == g) {
            *p = g->next;
            break;
        }
    }
    // Otherwise the next object created would be added to freed memory.
    if (g_default == g) {
        g_default = nullptr;
    }
    lv_free(g);
}

void lv_group_set_default(lv_group_t* group) { g_default = group; }
lv_group_t* lv_group_get_default(void) { return g_default; }

void lv_group_add_obj(lv_group_t* g, lv_obj_t* obj) {
    if (g == nullptr || obj == nullptr) {
        return;
    }
    // an object already in a group (this one too) leaves it first, and comes last
    if (lv_obj_get_group(obj) != nullptr) {
        lv_group_remove_obj(obj);
    }
    g->objs = static_cast<lv_obj_t**>(lv_realloc(g->objs, sizeof(lv_obj_t*) * (g->obj_cnt + 1)));
    g->objs[g->obj_cnt++] = obj;
    // The first object gets the focus at once if it can take it; objects added later leave the
    // focus where it is.
    if (g->obj_cnt == 1) {
        lv_group_refocus(g);
    }
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* g = lv_obj_get_group(obj);
    if (g == nullptr) {
        return;
    }
    if (lv_group_get_focused(g) == obj) {
        // A frozen group would refuse to refocus and the focus would stay on the object that is
        // leaving.
        g->frozen = 0;
        // No other object can take over, so the object is told here; with more objects, set_focus
        // sends DEFOCUSED as part of the move.
        if (g->obj_cnt == 1) {
            g->focus_idx = -1;
            if (!deleting(obj)) {
                lv_obj_send_event(obj, LV_EVENT_DEFOCUSED, nullptr);
            }
        } else {
            lv_group_refocus(g);
        }
        g = lv_obj_get_group(obj);  // a callback may have taken it out already
        if (g == nullptr) {
            return;
        }
    }
    unlink_obj(g, obj);
}

// Exchanges the places of two objects in the focus order, provided both are in the same group. The
// focus stays with its object, not its place, so no events are needed.
void lv_group_swap_obj(lv_obj_t* obj1, lv_obj_t* obj2) {
    lv_group_t* g1 = lv_obj_get_group(obj1);
    lv_group_t* g2 = lv_obj_get_group(obj2);
    if (g1 == nullptr || g1 != g2) {
        return;
    }
    int32_t i1 = index_of(g1, obj1), i2 = index_of(g1, obj2);
    g1->objs[i1] = obj2;
    g1->objs[i2] = obj1;
    if (g1->focus_idx == i1) {
        g1->focus_idx = i2;
    } else if (g1->focus_idx == i2) {
        g1->focus_idx = i1;
    }
}

void lv_group_focus_obj(lv_obj_t* obj) {
    lv_group_t* g = lv_obj_get_group(obj);
    if (g == nullptr || g->frozen) {
        return;
    }
    // Leaving edit mode sends FOCUSED to the object focused so far, whose handler may take obj out
    // of its group; hence the second lookup.
    lv_group_set_editing(g, false);
    g = lv_obj_get_group(obj);
    if (g != nullptr) {
        set_focus(g, obj, cb_order::before_focused);
    }
}

void lv_group_focus_next(lv_group_t* g) { focus_move(g, true); }
void lv_group_focus_prev(lv_group_t* g) { focus_move(g, false); }

// Moves the focus off the current object in the direction of the policy. Does nothing when the
// group is frozen or has no other focusable object.
void lv_group_refocus(lv_group_t* g) {
    uint8_t wrap = g->wrap;
    // Wrapping is forced for this search so that an object at either end finds a successor too;
    // the group's own setting is put back at the end.
    g->wrap = 1;
    lv_obj_t* next = g->frozen ? nullptr : find_next(g, g->refocus_policy == LV_GROUP_REFOCUS_POLICY_NEXT);
    if (next != nullptr) {
        set_focus(g, next, cb_order::after_focused);
    }
    g->wrap = wrap;
}

void lv_group_focus_freeze(lv_group_t* g, bool en) { g->frozen = en; }

// Sends a key to the focused object. The parameter points at this call's own variable, so handlers
// must copy the key if they keep it. Without a focused object the key is dropped and the result is
// still OK.
lv_result_t lv_group_send_data(lv_group_t* g, uint32_t c) {
    lv_obj_t* f = lv_group_get_focused(g);
    if (f == nullptr) {
        return LV_RESULT_OK;
    }
    return lv_obj_send_event(f, LV_EVENT_KEY, &c);
}

void lv_group_set_focus_cb(lv_group_t* g, lv_group_focus_cb_t cb) { g->focus_cb = cb; }
void lv_group_set_edge_cb(lv_group_t* g, lv_group_edge_cb_t cb) { g->edge_cb = cb; }
void lv_group_set_refocus_policy(lv_group_t* g, lv_group_refocus_policy_t policy) { g->refocus_policy = policy; }

void lv_group_set_editing(lv_group_t* g, bool edit) {
    // An unchanged mode sends no event, so repeated calls do not trigger the FOCUSED handlers
    // again.
    if (g == nullptr || g->editing == (edit ? 1 : 0)) {
        return;
    }
    g->editing = edit;
    lv_obj_t* f = lv_group_get_focused(g);
    // Sent again although the focus has not moved: lv_group_obj_focus_event picks the edited state
    // from the group's mode when it handles FOCUSED.
    if (f != nullptr && lv_obj_send_event(f, LV_EVENT_FOCUSED, nullptr) == LV_RESULT_OK) {
        lv_obj_invalidate(f);
    }
}

void lv_group_set_wrap(lv_group_t* g, bool en) { g->wrap = en; }

lv_obj_t* lv_group_get_focused(const lv_group_t* g) {
    // Covers a null group, no focus, and an index beyond the array, so callers need to test just
    // the result.
    if (g == nullptr || g->focus_idx < 0 || static_cast<uint32_t>(g->focus_idx) >= g->obj_cnt) {
        return nullptr;
    }
    return g->objs[g->focus_idx];
}

lv_group_focus_cb_t lv_group_get_focus_cb(const lv_group_t* g) { return g->focus_cb; }
lv_group_edge_cb_t lv_group_get_edge_cb(const lv_group_t* g) { return g->edge_cb; }
bool lv_group_get_editing(const lv_group_t* g) { return g != nullptr && g->editing; }
bool lv_group_get_wrap(lv_group_t* g) { return g->wrap; }
uint32_t lv_group_get_obj_count(lv_group_t* g) { return g->obj_cnt; }
lv_obj_t* lv_group_get_obj_by_index(lv_group_t* g, uint32_t index) {
    return index < g->obj_cnt ? g->objs[index] : nullptr;
}
void lv_group_set_user_data(lv_group_t* g, void* user_data) { g->user_data = user_data; }
void* lv_group_get_user_data(lv_group_t* g) { return g->user_data; }

// Walks all groups and their arrays, so the cost grows with the number of grouped objects. Null
// means the object is in no group.
lv_group_t* lv_obj_get_group(const lv_obj_t* obj) {
    for (lv_group_t* g = g_groups; g != nullptr; g = g->next) {
        if (index_of(g, obj) >= 0) {
            return g;
        }
    }
    return nullptr;
}

bool lv_obj_is_focused(const lv_obj_t* obj) {
    lv_group_t* g = lv_obj_get_group(obj);
    return g != nullptr && lv_group_get_focused(g) == obj;
}

/*---------------------------------------------------------------- objects */

static bool class_group_def(const lv_obj_class_t* c) {
    // The nearest class with an explicit yes or no decides; one that inherits passes the question
    // to its base, and if none answers the object stays out.
    for (; c != nullptr; c = c->base_class) {
        if (c->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE) return true;
        if (c->group_def == LV_OBJ_CLASS_GROUP_DEF_FALSE) return false;
    }
    return false;
}

void lv_group_obj_created(lv_obj_t* obj) {
    if (g_default != nullptr && class_group_def(obj->class_p)) {
        lv_group_add_obj(g_default, obj);
    }
}

void lv_group_obj_focus_event(lv_obj_t* obj, lv_event_code_t code) {
    if (code == LV_EVENT_FOCUSED) {
        if (obj->flags & LV_OBJ_FLAG_SCROLL_ON_FOCUS) {
            lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
        }
        // An object in no group can get FOCUSED too; lv_group_get_editing takes the null group as
        // not editing.
        if (lv_group_get_editing(lv_obj_get_group(obj))) {
            lv_obj_add_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
        } else {
            lv_obj_add_state(obj, LV_STATE_FOCUSED);
            // The edited state is removed explicitly because FOCUSED also arrives when edit mode
            // ends on an object that keeps the focus.
            lv_obj_remove_state(obj, LV_STATE_EDITED);
        }
    } else if (code == LV_EVENT_DEFOCUSED) {
        lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
    }
}

// Frees the groups without sending events or touching the objects they point to, then leaves both
// globals null for a fresh start.
void lv_group_core_deinit(void) {
    while (g_groups != nullptr) {
        lv_group_t* g = g_groups;
        g_groups = g->next;
        lv_free(g->objs);
        lv_free(g);
    }
    g_default = nullptr;
}
