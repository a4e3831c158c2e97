// Focus groups: focus moves as a table (wrap on and off, hidden, disabled and hidden-parent
// objects skipped), the focus events and states, editing, removing and deleting focused objects,
// the order of focus events and callback, refocus policies, adding again, scroll on focus.
#include "lvgl_test.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

#include <string>

using dolv::test::run_firmware;

namespace {

std::string g_log;

void log_focus(lv_event_t* e) {
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    char name = *static_cast<const char*>(lv_event_get_user_data(e));
    g_log += lv_event_get_code(e) == LV_EVENT_FOCUSED ? "+" : "-";
    g_log += name;
    // the object's own handler has set the state before the callbacks run
    bool focused = lv_obj_has_state(obj, LV_STATE_FOCUSED);
    if (focused != (lv_event_get_code(e) == LV_EVENT_FOCUSED)) {
        g_log += "!";
    }
    g_log += " ";
}

const char kNames[] = "ABCDEF";

// Six objects A..F in a group, each logging its focus events. Attributes by letter: hidden
// ones are hidden, disabled ones disabled; the parent of those in `under_hidden` is hidden.
struct Fixture {
    lv_obj_t* objs[6];
    lv_group_t* group;
};

Fixture make(lv_obj_t* scr, bool wrap, const char* hidden, const char* disabled, const char* under_hidden) {
    Fixture f;
    f.group = lv_group_create();
    lv_group_set_wrap(f.group, wrap);
    lv_obj_t* hidden_parent = lv_obj_create(scr);
    lv_obj_add_flag(hidden_parent, LV_OBJ_FLAG_HIDDEN);
    for (int i = 0; i < 6; i++) {
        char n = kNames[i];
        bool under = std::string(under_hidden).find(n) != std::string::npos;
        f.objs[i] = lv_obj_create(under ? hidden_parent : scr);
        if (std::string(hidden).find(n) != std::string::npos) lv_obj_add_flag(f.objs[i], LV_OBJ_FLAG_HIDDEN);
        if (std::string(disabled).find(n) != std::string::npos) lv_obj_add_state(f.objs[i], LV_STATE_DISABLED);
        lv_obj_add_event_cb(f.objs[i], log_focus, LV_EVENT_FOCUSED, const_cast<char*>(&kNames[i]));
        lv_obj_add_event_cb(f.objs[i], log_focus, LV_EVENT_DEFOCUSED, const_cast<char*>(&kNames[i]));
        lv_group_add_obj(f.group, f.objs[i]);
    }
    return f;
}

char focused_name(const Fixture& f) {
    lv_obj_t* o = lv_group_get_focused(f.group);
    for (int i = 0; i < 6; i++) {
        if (f.objs[i] == o) return kNames[i];
    }
    return '-';
}

struct MoveCase {
    const char* name;
    bool wrap;
    const char* hidden;
    const char* disabled;
    const char* under_hidden;
    const char* moves;     // n: next, p: previous
    const char* expected;  // the focused object after each move
    int edges;             // times the edge callback ran
};

const MoveCase moves[] = {
    {"wrap on, forwards round", true, "", "", "", "nnnnnnn", "BCDEFAB", 0},
    {"wrap on, backwards round", true, "", "", "", "ppp", "FED", 0},
    {"wrap off stops at the ends", false, "", "", "", "nnnnnnppppppp", "BCDEFFEDCBAAA", 3},
    {"hidden and disabled skipped", true, "C", "D", "", "nnnpp", "BEFEB", 0},
    {"under a hidden parent skipped", true, "", "", "BF", "nnnnp", "CDEAE", 0},
    {"wrap off, a hidden last one is an end", false, "F", "", "", "nnnnnp", "BCDEED", 1},
    {"only the focused one is focusable", true, "BCDEF", "", "", "np", "AA", 2},
};

} // namespace

TEST(LvglGroup, FocusMovesTable) {
    for (const MoveCase& c : moves) {
        auto r = run_firmware([c] {
            lvtest::Display front;
            lvtest::start(&front, nullptr);
            g_log.clear();
            Fixture f = make(front.screen(), c.wrap, c.hidden, c.disabled, c.under_hidden);
            static int edges;
            edges = 0;
            lv_group_set_edge_cb(f.group, [](lv_group_t*, bool) { edges++; });
            // the first object added got the focus
            EXPECT_EQ(focused_name(f), 'A');
            EXPECT_EQ(g_log, "+A ");
            std::string got;
            for (const char* m = c.moves; *m != '\0'; m++) {
                char before = focused_name(f);
                g_log.clear();
                (*m == 'n' ? lv_group_focus_next : lv_group_focus_prev)(f.group);
                char now = focused_name(f);
                got += now;
                // one defocus of the old object and one focus of the new, when it moved
                std::string want = now == before ? "" : std::string("-") + before + " +" + now + " ";
                EXPECT_EQ(g_log, want) << "move " << (m - c.moves);
            }
            EXPECT_EQ(got, c.expected);
            EXPECT_EQ(edges, c.edges);
            for (int i = 0; i < 6; i++) {
                EXPECT_EQ(lv_obj_has_state(f.objs[i], LV_STATE_FOCUSED), kNames[i] == focused_name(f)) << kNames[i];
            }
        });
        EXPECT_CORE_PASSED(r) << c.name;
    }
}

// Editing, focusing one object, freezing, and the group's membership.
TEST(LvglGroup, EditingFocusObjAndMembership) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        g_log.clear();
        Fixture f = make(front.screen(), false, "", "", "");
        EXPECT_EQ(lv_group_get_obj_count(f.group), 6u);
        EXPECT_EQ(lv_group_get_obj_by_index(f.group, 2), f.objs[2]);
        EXPECT_EQ(lv_obj_get_group(f.objs[3]), f.group);
        EXPECT_TRUE(lv_obj_is_focused(f.objs[0]));

        // editing: the focused object is told again and takes the edited state
        g_log.clear();
        lv_group_set_editing(f.group, true);
        EXPECT_EQ(g_log, "+A ");
        EXPECT_TRUE(lv_obj_has_state(f.objs[0], LV_STATE_FOCUSED | LV_STATE_EDITED));
        lv_group_set_editing(f.group, true);  // no change, no event
        EXPECT_EQ(g_log, "+A ");
        // focusing another object leaves editing
        g_log.clear();
        lv_group_focus_obj(f.objs[4]);
        EXPECT_EQ(g_log, "+A -A +E ");
        EXPECT_FALSE(lv_group_get_editing(f.group));
        EXPECT_EQ(lv_obj_get_state(f.objs[0]) & (LV_STATE_FOCUSED | LV_STATE_EDITED), 0);
        EXPECT_TRUE(lv_obj_has_state(f.objs[4], LV_STATE_FOCUSED));
        EXPECT_FALSE(lv_obj_has_state(f.objs[4], LV_STATE_EDITED));

        // frozen: nothing moves
        lv_group_focus_freeze(f.group, true);
        lv_group_focus_next(f.group);
        lv_group_focus_obj(f.objs[1]);
        EXPECT_EQ(focused_name(f), 'E');
        lv_group_focus_freeze(f.group, false);

        // an object in another group moves over; adding it again changes nothing
        lv_group_t* other = lv_group_create();
        lv_group_add_obj(other, f.objs[5]);
        EXPECT_EQ(lv_obj_get_group(f.objs[5]), other);
        EXPECT_EQ(lv_group_get_obj_count(f.group), 5u);
        EXPECT_EQ(lv_group_get_focused(other), f.objs[5]);
        lv_group_add_obj(other, f.objs[5]);
        EXPECT_EQ(lv_group_get_obj_count(other), 1u);
        // deleting a group defocuses its focused object and leaves the objects alone
        g_log.clear();
        lv_group_delete(other);
        EXPECT_EQ(g_log, "-F ");
        EXPECT_EQ(lv_obj_get_group(f.objs[5]), nullptr);
        EXPECT_TRUE(lv_obj_is_valid(f.objs[5]));

        // keys go to the focused object
        static uint32_t key;
        lv_obj_add_event_cb(f.objs[4], [](lv_event_t* e) { key = *static_cast<uint32_t*>(lv_event_get_param(e)); },
                            LV_EVENT_KEY, nullptr);
        lv_group_send_data(f.group, LV_KEY_ENTER);
        EXPECT_EQ(key, uint32_t(LV_KEY_ENTER));
    });
    EXPECT_CORE_PASSED(r);
}

// Removing or deleting the focused object moves the focus to the previous one by default
// (wrapping even when the group does not), to nothing when it was the last; the deleted object
// gets no more events.
TEST(LvglGroup, RemovingAndDeletingTheFocused) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        g_log.clear();
        Fixture f = make(front.screen(), false, "", "", "");
        g_log.clear();
        lv_group_remove_obj(f.objs[0]);  // the first one: the focus wraps to the last
        EXPECT_EQ(g_log, "-A +F ");
        EXPECT_EQ(lv_obj_get_group(f.objs[0]), nullptr);
        EXPECT_EQ(focused_name(f), 'F');
        // removing one that is not focused keeps the focus
        g_log.clear();
        lv_group_remove_obj(f.objs[3]);
        EXPECT_EQ(g_log, "");
        EXPECT_EQ(focused_name(f), 'F');
        lv_group_focus_prev(f.group);
        EXPECT_EQ(focused_name(f), 'E');
        lv_group_focus_prev(f.group);
        EXPECT_EQ(focused_name(f), 'C');  // D is gone

        // deleting the focused object: the previous gets the focus, the deleted one no event
        g_log.clear();
        lv_obj_delete(f.objs[2]);
        EXPECT_EQ(g_log, "+B ");
        EXPECT_EQ(lv_group_get_obj_count(f.group), 3u);
        // deleting the parent of all of them: no focus moves onto objects being deleted
        g_log.clear();
        lv_obj_t* box = lv_obj_create(front.screen());
        lv_obj_t* a = lv_obj_create(box);
        lv_obj_t* b = lv_obj_create(box);
        lv_group_t* g = lv_group_create();
        lv_group_add_obj(g, a);
        lv_group_add_obj(g, b);
        lv_obj_add_event_cb(b, log_focus, LV_EVENT_FOCUSED, const_cast<char*>(&kNames[1]));
        lv_obj_delete(box);
        EXPECT_EQ(g_log, "");
        EXPECT_EQ(lv_group_get_obj_count(g), 0u);
        EXPECT_EQ(lv_group_get_focused(g), nullptr);
        // the last object removed: defocused, nothing focused; an empty group does nothing
        lv_group_remove_obj(f.objs[4]);
        lv_group_remove_obj(f.objs[5]);
        g_log.clear();
        lv_group_remove_obj(f.objs[1]);
        EXPECT_EQ(g_log, "-B ");
        EXPECT_EQ(lv_group_get_focused(f.group), nullptr);
        lv_group_focus_next(f.group);
        lv_group_focus_prev(f.group);
        EXPECT_EQ(lv_group_get_focused(f.group), nullptr);
        lv_group_delete(f.group);
        lv_group_delete(g);
    });
    EXPECT_CORE_PASSED(r);
}

namespace {

// The focus callback, logged as "cb(focused)".
void log_cb(lv_group_t* g) {
    lv_obj_t* o = lv_group_get_focused(g);
    g_log += "cb(";
    g_log += o != nullptr ? *static_cast<const char*>(lv_obj_get_user_data(o)) : '-';
    g_log += ") ";
}

} // namespace

// The order of focus events and the focus callback, the refocus policies and adding an object
// again, as LVGL 9 does them, on a group of A, B and C.
TEST(LvglGroup, EventOrderAndPolicies) {
    struct Case {
        const char* name;
        void (*act)(lv_group_t* g, lv_obj_t* const* o);
        const char* log;
        const char* order;  // the group's objects afterwards
        char focused;
    };
    static const Case cases[] = {
        {"the first object added", [](lv_group_t*, lv_obj_t* const*) {}, "+A cb(A) ", "ABC", 'A'},
        {"focus next", [](lv_group_t* g, lv_obj_t* const*) { lv_group_focus_next(g); }, "-A +B cb(B) ", "ABC", 'B'},
        {"focus an object", [](lv_group_t*, lv_obj_t* const* o) { lv_group_focus_obj(o[2]); }, "-A cb(C) +C ", "ABC",
         'C'},
        {"focus the focused object", [](lv_group_t*, lv_obj_t* const* o) { lv_group_focus_obj(o[0]); }, "cb(A) +A ",
         "ABC", 'A'},
        {"remove the focused one", [](lv_group_t* g, lv_obj_t* const* o) {
             lv_group_focus_next(g);
             g_log.clear();
             lv_group_remove_obj(o[1]);
         }, "-B +A cb(A) ", "AC", 'A'},
        {"delete the focused one", [](lv_group_t* g, lv_obj_t* const* o) {
             lv_group_focus_next(g);
             g_log.clear();
             lv_obj_delete(o[1]);
         }, "+A cb(A) ", "AC", 'A'},
        {"remove the focused one, policy next", [](lv_group_t* g, lv_obj_t* const* o) {
             lv_group_set_refocus_policy(g, LV_GROUP_REFOCUS_POLICY_NEXT);
             lv_group_focus_next(g);
             g_log.clear();
             lv_group_remove_obj(o[1]);
         }, "-B +C cb(C) ", "AC", 'C'},
        {"add the focused one again", [](lv_group_t* g, lv_obj_t* const* o) { lv_group_add_obj(g, o[0]); },
         "-A +C cb(C) ", "BCA", 'C'},
        {"add another one again", [](lv_group_t* g, lv_obj_t* const* o) { lv_group_add_obj(g, o[1]); }, "", "ACB",
         'A'},
    };
    static const char names[] = "ABC";
    for (const Case& c : cases) {
        auto r = run_firmware([c] {
            lvtest::Display front;
            lvtest::start(&front, nullptr);
            lv_group_t* g = lv_group_create();
            lv_group_set_focus_cb(g, log_cb);
            lv_obj_t* o[3];
            g_log.clear();
            for (int i = 0; i < 3; i++) {
                o[i] = lv_obj_create(front.screen());
                lv_obj_set_user_data(o[i], const_cast<char*>(&names[i]));
                lv_obj_add_event_cb(o[i], log_focus, LV_EVENT_FOCUSED, const_cast<char*>(&names[i]));
                lv_obj_add_event_cb(o[i], log_focus, LV_EVENT_DEFOCUSED, const_cast<char*>(&names[i]));
                lv_group_add_obj(g, o[i]);
            }
            if (std::string(c.name) != "the first object added") {
                g_log.clear();
            }
            c.act(g, o);
            EXPECT_EQ(g_log, c.log);
            std::string order;
            for (uint32_t i = 0; i < lv_group_get_obj_count(g); i++) {
                order += *static_cast<const char*>(lv_obj_get_user_data(lv_group_get_obj_by_index(g, i)));
            }
            EXPECT_EQ(order, c.order);
            lv_obj_t* f = lv_group_get_focused(g);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(*static_cast<const char*>(lv_obj_get_user_data(f)), c.focused);
        });
        EXPECT_CORE_PASSED(r) << c.name;
    }
}

// Focus scrolls an object into view only when it asks for it (no object does by default).
TEST(LvglGroup, FocusScrollsOnlyWithScrollOnFocus) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* list = lv_obj_create(back.screen());
        lv_obj_set_size(list, 40, 20);
        lv_group_t* g = lv_group_create();
        lv_obj_t* items[3];
        for (int i = 0; i < 3; i++) {
            items[i] = lv_obj_create(list);
            lv_obj_set_size(items[i], 40, 20);
            lv_obj_set_y(items[i], 20 * i);
            lv_group_add_obj(g, items[i]);
        }
        lv_obj_update_layout(list);
        lv_group_focus_obj(items[2]);
        lv_anim_refr_now();
        EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
        lv_obj_add_flag(items[1], LV_OBJ_FLAG_SCROLL_ON_FOCUS);
        lv_group_focus_obj(items[1]);
        for (int i = 0; i < 50 && lv_obj_is_scrolling(list); i++) {
            lvtest::now_ms += 20;
            lv_anim_refr_now();
        }
        EXPECT_EQ(lv_obj_get_scroll_y(list), 20);
        lv_group_delete(g);
    });
    EXPECT_CORE_PASSED(r);
}

// Objects of a class that joins the default group are added when created.
TEST(LvglGroup, DefaultGroup) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        static const lv_obj_class_t joining = {
            &lv_obj_class, nullptr, nullptr, nullptr, nullptr, "joining", 0, 0,
            LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_TRUE, sizeof(lv_obj_t), 0,
        };
        lv_group_t* g = lv_group_create();
        lv_obj_t* before = lv_obj_class_create_obj(&joining, front.screen());
        lv_obj_class_init_obj(before);
        EXPECT_EQ(lv_obj_get_group(before), nullptr);  // no default group yet
        lv_group_set_default(g);
        lv_obj_t* plain = lv_obj_create(front.screen());
        lv_obj_t* joined = lv_obj_class_create_obj(&joining, front.screen());
        lv_obj_class_init_obj(joined);
        EXPECT_EQ(lv_obj_get_group(plain), nullptr);
        EXPECT_EQ(lv_obj_get_group(joined), g);
        EXPECT_EQ(lv_group_get_focused(g), joined);
        lv_group_delete(g);
        EXPECT_EQ(lv_group_get_default(), nullptr);
    });
    EXPECT_CORE_PASSED(r);
}
