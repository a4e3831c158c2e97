// This project's own implementation of LVGL 9's public API, written from the library's public
// documentation; none of the library's own source is copied.
// Groups for keyboard focus: an ordered list of objects of which one is focused. Moving the
// focus skips hidden and disabled objects (and those under a hidden parent), wraps around at the
// ends unless wrapping is off, and sends LV_EVENT_DEFOCUSED to the object that loses the focus
// and LV_EVENT_FOCUSED to the one that gets it. A group is not tied to an input device here: the
// firmware moves the focus itself.
#ifndef LV_GROUP_H
#define LV_GROUP_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LV_KEY_UP = 17,
    LV_KEY_DOWN = 18,
    LV_KEY_RIGHT = 19,
    LV_KEY_LEFT = 20,
    LV_KEY_ESC = 27,
    LV_KEY_DEL = 127,
    LV_KEY_BACKSPACE = 8,
    LV_KEY_ENTER = 10,
    LV_KEY_NEXT = 9,
    LV_KEY_PREV = 11,
    LV_KEY_HOME = 2,
    LV_KEY_END = 3,
};
typedef uint8_t lv_key_t;

typedef enum {
    LV_GROUP_REFOCUS_POLICY_NEXT = 0,
    LV_GROUP_REFOCUS_POLICY_PREV = 1,
} lv_group_refocus_policy_t;

typedef struct _lv_group_t lv_group_t;
typedef void (*lv_group_focus_cb_t)(lv_group_t*);
/* Called when the focus would move past an end and wrapping is off; next: the end is the last. */
typedef void (*lv_group_edge_cb_t)(lv_group_t*, bool next);

struct _lv_group_t {
    lv_obj_t** objs;
    uint32_t obj_cnt;
    int32_t focus_idx; /* -1: nothing focused */
    void* user_data;
    lv_group_focus_cb_t focus_cb;
    lv_group_edge_cb_t edge_cb;
    lv_group_t* next; /* all groups, for lv_obj_get_group */
    uint8_t frozen : 1;
    uint8_t editing : 1;
    uint8_t refocus_policy : 1;
    uint8_t wrap : 1;
};

/* A new group wraps around. */
lv_group_t* lv_group_create(void);
/* Removes every object (the focused one gets LV_EVENT_DEFOCUSED) and frees the group. */
void lv_group_delete(lv_group_t* group);
void lv_group_set_default(lv_group_t* group);
lv_group_t* lv_group_get_default(void);
/* Appends the object, taking it out of its group first (this one too: it comes last, and the
   focus moves on if it had it); the first object is focused. */
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_swap_obj(lv_obj_t* obj1, lv_obj_t* obj2);
/* Takes the object out of its group; when it was focused the focus moves on by the refocus
   policy (the previous object unless set otherwise, wrapping), or to nothing when it was the only
   one. */
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
/* Focuses the object (again, when it is focused already): the focus callback runs before
   LV_EVENT_FOCUSED, while moving the focus on (next, previous) it runs after. */
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
void lv_group_focus_freeze(lv_group_t* group, bool en);
/* Sends LV_EVENT_KEY with the key to the focused object. */
lv_result_t lv_group_send_data(lv_group_t* group, uint32_t c);
void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb);
void lv_group_set_edge_cb(lv_group_t* group, lv_group_edge_cb_t edge_cb);
void lv_group_set_refocus_policy(lv_group_t* group, lv_group_refocus_policy_t policy);
/* Editing sends LV_EVENT_FOCUSED to the focused object again, so it takes LV_STATE_EDITED. */
void lv_group_set_editing(lv_group_t* group, bool edit);
void lv_group_set_wrap(lv_group_t* group, bool en);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
lv_group_focus_cb_t lv_group_get_focus_cb(const lv_group_t* group);
lv_group_edge_cb_t lv_group_get_edge_cb(const lv_group_t* group);
bool lv_group_get_editing(const lv_group_t* group);
bool lv_group_get_wrap(lv_group_t* group);
uint32_t lv_group_get_obj_count(lv_group_t* group);
lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index);
void lv_group_set_user_data(lv_group_t* group, void* user_data);
void* lv_group_get_user_data(lv_group_t* group);
void lv_group_refocus(lv_group_t* g);

lv_group_t* lv_obj_get_group(const lv_obj_t* obj);
/* True when the object is focused in its group. */
bool lv_obj_is_focused(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

#endif
