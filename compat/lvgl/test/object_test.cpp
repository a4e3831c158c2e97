// Objects: the order of constructors, theme, events and destructors along a class chain;
// bubbling and custom events; deletion from inside events; the order of the events of creating,
// moving and deleting objects; size, move and state events; default flags; memory.
#include "lvgl_test.h"

#include "firmware_test.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/thread_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dolv::test::run_firmware;

namespace {

// Shared log of every recording callback here. Each check clears it just before the action under
// test and then compares the whole sequence, so an extra, missing or misplaced call fails alike.
std::vector<std::string> trace;

// base (lv_obj) <- a <- b, where b is theme-inheritable: the theme sees it as a, then as b.
void a_ctor(const lv_obj_class_t*, lv_obj_t*) { trace.push_back("ctor a"); }
void b_ctor(const lv_obj_class_t*, lv_obj_t*) { trace.push_back("ctor b"); }
void a_dtor(const lv_obj_class_t*, lv_obj_t*) { trace.push_back("dtor a"); }
void b_dtor(const lv_obj_class_t*, lv_obj_t*) { trace.push_back("dtor b"); }
// Declared ahead because each handler below needs the address of its own class, while the class
// definitions in turn name the handlers.
extern const lv_obj_class_t a_class;
extern const lv_obj_class_t b_class;
// Passes its own class to lv_obj_event_base, which runs the handler of the class below it. Calling
// that first and recording afterwards makes the trace read from the base upwards. A result other
// than LV_RESULT_OK means the object may be gone, so nothing more is done with the event.
void a_event(const lv_obj_class_t*, lv_event_t* e) {
    if (lv_obj_event_base(&a_class, e) != LV_RESULT_OK) {
        return;
    }
    if (lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) {
        trace.push_back("class a");
    }
}
// Reaches a_event through lv_obj_event_base, so "class a" is already in the trace when "class b"
// is added.
void b_event(const lv_obj_class_t*, lv_event_t* e) {
    if (lv_obj_event_base(&b_class, e) != LV_RESULT_OK) {
        return;
    }
    if (lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) {
        trace.push_back("class b");
    }
}
// The initialisers are positional and must keep the order of lv_obj_class_t's fields. The last
// one, theme inheritance, stays 0 here and is set in b_class.
const lv_obj_class_t a_class = {&lv_obj_class, a_ctor, a_dtor, a_event, nullptr, "a", 0, 0,
                                LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, 0, 0};
// The inheritable flag makes the theme run for the base class a before b itself. As a_class lacks
// the flag, the walk goes no deeper, and no "theme other" for lv_obj is expected.
const lv_obj_class_t b_class = {&a_class, b_ctor, b_dtor, b_event, nullptr, "b", 0, 0,
                                LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, 0,
                                LV_OBJ_CLASS_THEME_INHERITABLE_TRUE};

// Tells the passes apart by the class the object shows at the moment of the call: the same b
// object shows a_class in the first pass and b_class in the second.
void theme_apply(lv_theme_t*, lv_obj_t* obj) {
    const lv_obj_class_t* c = lv_obj_get_class(obj);
    trace.push_back(std::string("theme ") + (c == &a_class ? "a" : c == &b_class ? "b" : "other"));
}

// The user data is the label to record. It must be a non-null C string that outlives the
// registration; the tests pass string literals, with const_cast only because the parameter is a
// plain void pointer.
void record(lv_event_t* e) {
    trace.push_back(static_cast<const char*>(lv_event_get_user_data(e)));
}

} // namespace

// Follows one object of class b through its whole life: theme and constructors, one event through
// all kinds of handlers, then deletion. The theme must be set before the object is created, or its
// passes would not be seen.
TEST(LvglObject, ClassChainOrder) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        // the one render thread, through the OS layer: a runtime thread of high priority
        TovuThreadList* threads = tovu_thread_list_alloc();
        // A failed ASSERT leaves only the lambda; the check of the firmware run's result after it
        // still happens.
        ASSERT_TRUE(tovu_thread_enumerate(threads));
        int render_threads = 0;
        for (size_t i = 0; i < tovu_thread_list_size(threads); i++) {
            TovuThreadListItem* item = tovu_thread_list_get_at(threads, i);
            if (std::string(item->name) == "swdraw") {
                render_threads++;
                EXPECT_EQ(item->priority, TovuThreadPriorityHigh);
                // the kernel's figure loses what the alignment of the stack's top takes
                EXPECT_LE(item->stack_size, 4096u);
                // Together with the upper limit this accepts 4088 to 4096 bytes.
                EXPECT_GE(item->stack_size, 4096u - 8);
            }
        }
        tovu_thread_list_free(threads);
        EXPECT_EQ(render_threads, 1);
        // Static because LVGL keeps the pointer to the theme, not a copy of it.
        static lv_theme_t th = {};
        th.apply_cb = theme_apply;
        lv_display_set_theme(front.disp, &th);

        trace.clear();
        // Creation is done in two calls, as the widgets' own create functions do it: the first
        // allocates the object and puts it into the tree, the second applies the theme and runs
        // the constructors from base to derived. The theme therefore comes before "ctor a".
        lv_obj_t* obj = lv_obj_class_create_obj(&b_class, front.screen());
        lv_obj_class_init_obj(obj);
        EXPECT_EQ(trace, (std::vector<std::string>{"theme a", "theme b", "ctor a", "ctor b"}));

        trace.clear();
        lv_obj_add_event_cb(obj, record, LV_EVENT_VALUE_CHANGED, const_cast<char*>("user"));
        // Registered second but expected first: the preprocess flag moves a callback ahead of the
        // class handlers. The others follow the classes in the order they were added, "user"
        // before "all". The cast is needed because or-ing two enumerators gives an integer in C++.
        lv_obj_add_event_cb(obj, record, static_cast<lv_event_code_t>(LV_EVENT_VALUE_CHANGED | LV_EVENT_PREPROCESS),
                            const_cast<char*>("pre"));
        lv_obj_add_event_cb(obj, record, LV_EVENT_ALL, const_cast<char*>("all"));
        lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
        EXPECT_EQ(trace, (std::vector<std::string>{"pre", "class a", "class b", "user", "all"}));

        trace.clear();
        // One removal for each of the three registrations, which all share the function record.
        // Were the LV_EVENT_ALL one left, it would add "all" to the trace of the deletion below.
        lv_obj_remove_event_cb(obj, record);
        lv_obj_remove_event_cb(obj, record);
        lv_obj_remove_event_cb(obj, record);
        lv_obj_add_event_cb(obj, record, LV_EVENT_DELETE, const_cast<char*>("delete"));
        // The delete event comes while the object is still whole; then the destructors run from
        // derived to base, the reverse of the constructors.
        lv_obj_delete(obj);
        EXPECT_EQ(trace, (std::vector<std::string>{"delete", "dtor b", "dtor a"}));
    });
    EXPECT_CORE_PASSED(r);
}

TEST(LvglObject, BubblingAndCustomEvents) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        // Ids given out at run time start at LV_EVENT_LAST, above the built-in codes, and a second
        // registration must not return the same one.
        uint32_t custom = lv_event_register_id();
        EXPECT_GE(custom, uint32_t(LV_EVENT_LAST));
        EXPECT_NE(lv_event_register_id(), custom);
        lv_obj_t* outer = lv_obj_create(front.screen());
        lv_obj_t* mid = lv_obj_create(outer);
        lv_obj_t* inner = lv_obj_create(mid);
        // The two ancestors listen to everything, so they also hear events caused by the setup
        // itself; that is why the trace is cleared right before each send. The innermost object
        // listens to the custom code alone.
        lv_obj_add_event_cb(outer, record, LV_EVENT_ALL, const_cast<char*>("outer"));
        lv_obj_add_event_cb(mid, record, LV_EVENT_ALL, const_cast<char*>("mid"));
        lv_obj_add_event_cb(inner, record, static_cast<lv_event_code_t>(custom), const_cast<char*>("inner"));

        // without the bubble flag the event stays at its target
        trace.clear();
        lv_obj_send_event(inner, static_cast<lv_event_code_t>(custom), nullptr);
        EXPECT_EQ(trace, (std::vector<std::string>{"inner"}));

        // with it on inner and mid it climbs to outer; the target stays the original one
        lv_obj_add_flag(inner, LV_OBJ_FLAG_EVENT_BUBBLE);
        // The flag lets an event leave the object that carries it: inner's passes it to mid, mid's
        // passes it to outer. Outer has no flag, so the climb ends there.
        lv_obj_add_flag(mid, LV_OBJ_FLAG_EVENT_BUBBLE);
        // Static because a callback is a plain function pointer: its lambda cannot capture a
        // local, but it can use a static.
        static lv_obj_t* seen_target;
        lv_obj_add_event_cb(outer, [](lv_event_t* e) { seen_target = static_cast<lv_obj_t*>(lv_event_get_target(e)); },
                            static_cast<lv_event_code_t>(custom), nullptr);
        trace.clear();
        lv_obj_send_event(inner, static_cast<lv_event_code_t>(custom), nullptr);
        EXPECT_EQ(trace, (std::vector<std::string>{"inner", "mid", "outer"}));
        EXPECT_EQ(seen_target, inner);

        // a callback that stops bubbling keeps it from the parents
        lv_obj_add_event_cb(mid, [](lv_event_t* e) { lv_event_stop_bubbling(e); }, LV_EVENT_ALL, nullptr);
        trace.clear();
        // The recorder of mid was added before the callback that stops the bubbling, so "mid" is
        // still expected and only "outer" drops out.
        lv_obj_send_event(inner, static_cast<lv_event_code_t>(custom), nullptr);
        EXPECT_EQ(trace, (std::vector<std::string>{"inner", "mid"}));

        // size and style changes never bubble; scroll events do
        trace.clear();
        lv_obj_send_event(inner, LV_EVENT_SIZE_CHANGED, nullptr);
        // Inner records only the custom code, so an empty trace means that neither mid nor outer
        // received the size event, although both bubble flags are still set.
        EXPECT_TRUE(trace.empty());
        lv_obj_add_event_cb(mid, record, LV_EVENT_SCROLL, const_cast<char*>("mid scroll"));
        lv_obj_add_event_cb(outer, record, LV_EVENT_SCROLL, const_cast<char*>("outer scroll"));
        trace.clear();
        // Stopping ends the climb, not the list of the current object: "mid scroll" was added
        // after the stopping callback and still runs, while both of outer's recorders stay silent.
        lv_obj_send_event(inner, LV_EVENT_SCROLL, nullptr);
        EXPECT_EQ(trace, (std::vector<std::string>{"mid", "mid scroll"}));  // mid stops the bubbling
    });
    EXPECT_CORE_PASSED(r);
}

TEST(LvglObject, DeletionInsideEvents) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lv_obj_t* scr = front.screen();

        // the target deletes itself: later callbacks are skipped and the send reports it
        lv_obj_t* a = lv_obj_create(scr);
        lv_obj_add_event_cb(a, [](lv_event_t* e) { lv_obj_delete(static_cast<lv_obj_t*>(lv_event_get_target(e))); },
                            LV_EVENT_CLICKED, nullptr);
        // Would leave "after" in the trace if the sender went on through the callback list of the
        // deleted object.
        lv_obj_add_event_cb(a, record, LV_EVENT_CLICKED, const_cast<char*>("after"));
        trace.clear();
        EXPECT_EQ(lv_obj_send_event(a, LV_EVENT_CLICKED, nullptr), LV_RESULT_INVALID);
        EXPECT_TRUE(trace.empty());
        EXPECT_EQ(lv_obj_get_child_count(scr), 0u);

        // a bubbled event deletes the parent (and so its target) on the way up
        lv_obj_t* parent = lv_obj_create(scr);
        lv_obj_t* child = lv_obj_create(parent);
        lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
        lv_obj_add_flag(parent, LV_OBJ_FLAG_EVENT_BUBBLE);
        // The current target is the object whose callback is running, here the parent; the target
        // is still the child. Deleting the parent takes the child with it, so the sender must
        // notice that both are gone.
        lv_obj_add_event_cb(parent, [](lv_event_t* e) { lv_obj_delete(static_cast<lv_obj_t*>(lv_event_get_current_target(e))); },
                            LV_EVENT_CLICKED, nullptr);
        // Shows whether the climb goes on past the deleted parent. It stays registered for the
        // rest of the test, but the objects made below have no bubble flag and never reach it.
        lv_obj_add_event_cb(scr, record, LV_EVENT_CLICKED, const_cast<char*>("screen"));
        trace.clear();
        EXPECT_EQ(lv_obj_send_event(child, LV_EVENT_CLICKED, nullptr), LV_RESULT_INVALID);
        EXPECT_TRUE(trace.empty());
        // Asking about a deleted object works because lv_obj_is_valid searches the live trees for
        // the pointer and does not follow it.
        EXPECT_FALSE(lv_obj_is_valid(child));
        EXPECT_EQ(lv_obj_get_child_count(scr), 0u);

        // deleting later: the object lives until the timer handler runs, and not after
        lv_obj_t* b = lv_obj_create(scr);
        lv_obj_add_event_cb(b, [](lv_event_t* e) { lv_obj_delete_async(static_cast<lv_obj_t*>(lv_event_get_target(e))); },
                            LV_EVENT_CLICKED, nullptr);
        lv_obj_add_event_cb(b, record, LV_EVENT_CLICKED, const_cast<char*>("still there"));
        trace.clear();
        // Unlike the direct deletion above, the asynchronous one only queues the work, so the send
        // reports LV_RESULT_OK and the second callback still runs.
        EXPECT_EQ(lv_obj_send_event(b, LV_EVENT_CLICKED, nullptr), LV_RESULT_OK);
        EXPECT_EQ(trace, (std::vector<std::string>{"still there"}));
        EXPECT_TRUE(lv_obj_is_valid(b));
        lv_timer_handler();
        EXPECT_FALSE(lv_obj_is_valid(b));

        // deleted by its parent's deletion before the asynchronous delete comes: nothing happens twice
        lv_obj_t* p2 = lv_obj_create(scr);
        lv_obj_t* c2 = lv_obj_create(p2);
        // Leaves a deletion queued for an object that its parent's deletion frees first. Running
        // the timer handler afterwards brings out any entry that was left behind.
        lv_obj_delete_async(c2);
        lv_obj_delete(p2);
        lv_timer_handler();
        EXPECT_EQ(lv_obj_get_child_count(scr), 0u);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(LvglObject, StatesFlagsAndUserData) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lv_obj_t* o = lv_obj_create(front.screen());
        lv_obj_add_event_cb(o, record, LV_EVENT_FOCUSED, const_cast<char*>("focused"));
        lv_obj_add_event_cb(o, record, LV_EVENT_DEFOCUSED, const_cast<char*>("defocused"));
        trace.clear();
        lv_obj_add_state(o, LV_STATE_FOCUSED);
        // Focused is already set here, so this call adds only the edited bit; removing focused
        // below must leave exactly LV_STATE_EDITED.
        lv_obj_add_state(o, LV_STATE_FOCUSED | LV_STATE_EDITED);
        EXPECT_TRUE(lv_obj_has_state(o, LV_STATE_EDITED));
        lv_obj_remove_state(o, LV_STATE_FOCUSED);
        // states set by hand send no focus events: only a focus group does (group_test.cpp)
        EXPECT_TRUE(trace.empty());
        EXPECT_EQ(lv_obj_get_state(o), LV_STATE_EDITED);

        lv_obj_add_flag(o, LV_OBJ_FLAG_HIDDEN);
        EXPECT_FALSE(lv_obj_is_visible(o));
        lv_obj_remove_flag(o, LV_OBJ_FLAG_HIDDEN);
        EXPECT_TRUE(lv_obj_is_visible(o));

        int x = 0;
        lv_obj_set_user_data(o, &x);
        EXPECT_EQ(lv_obj_get_user_data(o), &x);

        // the child-created event reaches the parent with the new child
        static lv_obj_t* created;
        lv_obj_add_event_cb(o, [](lv_event_t* e) { created = static_cast<lv_obj_t*>(lv_event_get_param(e)); },
                            LV_EVENT_CHILD_CREATED, nullptr);
        lv_obj_t* c = lv_label_create(o);
        // The callback runs inside lv_label_create, so the pointer is already set when the call
        // returns.
        EXPECT_EQ(created, c);
        EXPECT_STREQ(lv_label_get_text(c), "");  // a new label has no text
        char text[] = "copied";
        lv_label_set_text(c, text);
        // Changing the buffer after the call shows that lv_label_set_text took a copy: the label
        // still reads "copied", not "Xopied".
        text[0] = 'X';
        EXPECT_STREQ(lv_label_get_text(c), "copied");
        lv_label_set_text_static(c, text);
        // Compares addresses, not characters: the static variant keeps the caller's buffer itself.
        EXPECT_EQ(lv_label_get_text(c), text);
        // lv_obj_has_class accepts any class along the base chain, so a label counts as an lv_obj;
        // lv_obj_check_type wants the exact class and refuses it.
        EXPECT_TRUE(lv_obj_has_class(c, &lv_obj_class));
        EXPECT_FALSE(lv_obj_check_type(c, &lv_obj_class));
    });
    EXPECT_CORE_PASSED(r);
}

namespace {

// The tree of the event-order cases: G on the screen holds P and Q; P holds A, B and C, and B
// holds D. Every one records the events below as "receiver code target param".
struct Named {
    lv_obj_t* obj;
    const char* name;
};
// Refilled by make_tree for every new tree. The pointers are only compared, never followed, so
// entries of objects already deleted do no harm while a deletion is being recorded.
std::vector<Named> names;

// Gives an address the name used in the expected lines: "null" for no object and "new" for one
// that is not in the tree, such as the child a case creates.
std::string name_of(void* obj) {
    if (obj == nullptr) {
        return "null";
    }
    for (const Named& n : names) {
        if (n.obj == obj) {
            return n.name;
        }
    }
    return "new";
}

// Keeps the five codes under test and returns nullptr for the rest, which callbacks on
// LV_EVENT_ALL also receive. LV_EVENT_CREATE is among the five so that sending it would show up as
// an unexpected line.
const char* tree_code(lv_event_code_t code) {
    switch (code) {
        case LV_EVENT_CREATE: return "create";
        case LV_EVENT_DELETE: return "delete";
        case LV_EVENT_CHILD_CHANGED: return "child_changed";
        case LV_EVENT_CHILD_CREATED: return "child_created";
        case LV_EVENT_CHILD_DELETED: return "child_deleted";
        default: return nullptr;
    }
}

// For the codes kept, the parameter is an object or null, so name_of can take it as it is. "G
// child_created P new" reads: G received it, P is the parent concerned, and the parameter is the
// unnamed child.
void tree_record(lv_event_t* e) {
    const char* code = tree_code(lv_event_get_code(e));
    if (code != nullptr) {
        trace.push_back(name_of(lv_event_get_current_target(e)) + " " + code + " " + name_of(lv_event_get_target(e)) +
                        " " + name_of(lv_event_get_param(e)));
    }
}

// An object that records its own events from the start, through its class.
void recording_event(const lv_obj_class_t*, lv_event_t* e);
const lv_obj_class_t recording_class = {&lv_obj_class, nullptr, nullptr, recording_event, nullptr, "recording", 0, 0,
                                        LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, 0, 0};
// Callbacks can be added only once an object exists; a class handler is in place before that, so
// it catches events sent during the creation itself.
void recording_event(const lv_obj_class_t*, lv_event_t* e) {
    if (lv_obj_event_base(&recording_class, e) == LV_RESULT_OK) {
        tree_record(e);
    }
}

struct Tree {
    lv_obj_t *g, *p, *q, *a, *b, *c, *d;
};

// Creation order fixes the child indices that the move cases rely on: A is 0, B is 1 and C is 2
// under P.
Tree make_tree(lv_obj_t* scr) {
    Tree t;
    t.g = lv_obj_create(scr);
    t.p = lv_obj_create(t.g);
    t.q = lv_obj_create(t.g);
    t.a = lv_obj_create(t.p);
    t.b = lv_obj_create(t.p);
    t.d = lv_obj_create(t.b);
    t.c = lv_obj_create(t.p);
    // Assigned, not appended: a later tree may get the addresses of a deleted one, and a stale
    // entry would then give an object the wrong name.
    names = {{t.g, "G"}, {t.p, "P"}, {t.q, "Q"}, {t.a, "A"}, {t.b, "B"}, {t.c, "C"}, {t.d, "D"}};
    for (const Named& n : names) {
        // Attached only after the whole tree stands, so building it records nothing through these
        // callbacks.
        lv_obj_add_event_cb(n.obj, tree_record, LV_EVENT_ALL, nullptr);
    }
    return t;
}

} // namespace

// The events of creating, reparenting, reordering and deleting objects, in order, as LVGL 9 sends
// them: a child's creation and deletion reach every ancestor (with the direct parent as the
// target), LV_EVENT_DELETE goes down the tree parent first, and LV_EVENT_CREATE is never sent.
TEST(LvglObject, EventOrderOfCreationReparentingAndDeletion) {
    // The action is a plain function pointer and takes the tree as its argument, as its lambda
    // cannot capture. An empty list of expected lines means that the action must send none of the
    // recorded events.
    struct Case {
        const char* name;
        void (*act)(const Tree&);
        std::vector<std::string> expected;
    };
    // In the move cases P has three children, so -1 stands for index 2, and 3 lies past the end
    // and changes nothing. Deleting B shows the pattern of the others: B, then D below it, then
    // P's child_changed, then child_deleted at P and, with P still the target, at G.
    static const Case cases[] = {
        {"create a child of P",
         [](const Tree& t) {
             lv_obj_t* obj = lv_obj_class_create_obj(&recording_class, t.p);
             // Had LV_EVENT_CREATE been sent, the class handler would have added a line starting
             // with "new create".
             lv_obj_class_init_obj(obj);
         },
         {"P child_changed P new", "P child_created P new", "G child_created P new"}},
        {"delete P",
         [](const Tree& t) { lv_obj_delete(t.p); },
         {"P delete P null", "A delete A null", "B delete B null", "D delete D null", "C delete C null",
          "G child_changed G null", "G child_deleted G null"}},
        {"delete B",
         [](const Tree& t) { lv_obj_delete(t.b); },
         {"B delete B null", "D delete D null", "P child_changed P null", "P child_deleted P null",
          "G child_deleted P null"}},
        {"clean P",
         [](const Tree& t) { lv_obj_clean(t.p); },
         {"A delete A null", "B delete B null", "D delete D null", "C delete C null", "P child_changed P null",
          "P child_deleted P null", "G child_deleted P null"}},
        {"clean an empty object",
         [](const Tree& t) { lv_obj_clean(t.q); },
         {"Q child_changed Q null", "Q child_deleted Q null", "G child_deleted Q null"}},
        {"move B from P to Q",
         [](const Tree& t) { lv_obj_set_parent(t.b, t.q); },
         {"P child_changed P B", "P child_deleted P null", "G child_deleted P null", "Q child_changed Q B",
          "Q child_created Q null", "G child_created Q null"}},
        {"move B to its own parent", [](const Tree& t) { lv_obj_set_parent(t.b, t.p); }, {}},
        {"move A to the end", [](const Tree& t) { lv_obj_move_to_index(t.a, -1); }, {"P child_changed P null"}},
        {"move C to index 0", [](const Tree& t) { lv_obj_move_to_index(t.c, 0); }, {"P child_changed P null"}},
        {"move C to its own index", [](const Tree& t) { lv_obj_move_foreground(t.c); }, {}},
        {"move A past the end", [](const Tree& t) { lv_obj_move_to_index(t.a, 3); }, {}},
    };
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Each case gets a fresh tree, so its expected lines do not depend on the cases before
            // it.
            Tree t = make_tree(front.screen());
            trace.clear();
            c.act(t);
            EXPECT_EQ(trace, c.expected);
            trace.clear();
            // G is the one to delete because no case removes it and whatever a case moved or added
            // is still below it.
            lv_obj_delete(t.g);
        }
        // the order of the children after the moves
        Tree t = make_tree(front.screen());
        lv_obj_move_to_index(t.a, -1);
        // The children of P were A, B, C and are now B, C, A.
        EXPECT_EQ(lv_obj_get_index(t.a), 2);
        EXPECT_EQ(lv_obj_get_index(t.b), 0);
        lv_obj_set_parent(t.b, t.q);
        EXPECT_EQ(lv_obj_get_parent(t.b), t.q);
        EXPECT_EQ(lv_obj_get_parent(t.d), t.b);
        // C and A remain: B left with its own child D, which stays attached to B.
        EXPECT_EQ(lv_obj_get_child_count(t.p), 2u);
        // into its own subtree: refused
        lv_obj_set_parent(t.q, t.d);
        // B has just moved under Q and D is under B, so putting Q under D would close a loop. Q
        // must still be a child of G.
        EXPECT_EQ(lv_obj_get_parent(t.q), t.g);
    });
    EXPECT_CORE_PASSED(r);
}

// Cleaning an object deletes its children and scrolls it back to its start, also from the middle
// of an animated scroll.
TEST(LvglObject, CleanResetsTheScroll) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* list = lv_obj_create(back.screen());
        lv_obj_set_size(list, 40, 20);
        // Stacks four items of 20 pixels by fixed positions, 0, 20, 40 and 60. The content is 80
        // high in a box of 20, which leaves room for the scrolls to 30 and 40 below.
        auto fill = [list] {
            for (int i = 0; i < 4; i++) {
                lv_obj_t* item = lv_obj_create(list);
                lv_obj_set_size(item, 20, 20);
                lv_obj_set_y(item, 20 * i);
            }
        };
        fill();
        lv_obj_scroll_to_y(list, 30, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 30);
        lv_obj_clean(list);
        EXPECT_EQ(lv_obj_get_child_count(list), 0u);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
        fill();
        lv_obj_scroll_to_y(list, 40, LV_ANIM_ON);
        // Moves the test clock on by hand and lets the timers run, so the animation is under way
        // but not finished; the next check makes sure of that before the list is cleaned.
        lvtest::now_ms += 100;
        lv_timer_handler();
        EXPECT_TRUE(lv_obj_is_scrolling(list));
        lv_obj_clean(list);
        // The animation has to end along with the children, or its next step would scroll the
        // emptied list again.
        EXPECT_FALSE(lv_obj_is_scrolling(list));
        EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
        lv_obj_t* again = lv_obj_create(list);
        lv_obj_set_size(again, 10, 10);
        lv_obj_update_layout(list);
        lv_area_t a;
        lv_obj_get_coords(again, &a);
        lv_area_t l;
        lv_obj_get_coords(list, &l);
        // Compares real coordinates, not just the reported scroll value: with an offset left over,
        // the new child would sit above the top edge of the list.
        EXPECT_EQ(a.y1, l.y1);
    });
    EXPECT_CORE_PASSED(r);
}

// A real resize sends LV_EVENT_SIZE_CHANGED once, with the area before; a move sends none; both
// send LV_EVENT_CHILD_CHANGED with the child to the parent.
TEST(LvglObject, SizeAndMoveEvents) {
    auto r = run_firmware([] {
        lvtest::Display back;
        lvtest::start(nullptr, &back);
        lv_obj_t* parent = lv_obj_create(back.screen());
        lv_obj_set_size(parent, 100, 60);
        lv_obj_t* child = lv_obj_create(parent);
        lv_obj_set_size(child, 20, 10);
        // Settles the first sizes before the callbacks are attached, so that they do not count as
        // changes.
        lv_obj_update_layout(parent);
        static std::vector<std::string> seen;
        static lv_obj_t* the_child;
        the_child = child;
        lv_obj_add_event_cb(child, [](lv_event_t* e) {
            // The parameter holds the area from before the change, so the first step reports 20x10
            // although the child is already 30x12.
            auto* old = static_cast<lv_area_t*>(lv_event_get_param(e));
            seen.push_back("size from " + std::to_string(lv_area_get_width(old)) + "x" +
                           std::to_string(lv_area_get_height(old)));
        }, LV_EVENT_SIZE_CHANGED, nullptr);
        lv_obj_add_event_cb(parent, [](lv_event_t* e) {
            seen.push_back(lv_event_get_param(e) == the_child ? "child changed" : "child changed ?");
        }, LV_EVENT_CHILD_CHANGED, nullptr);
        struct Step {
            const char* name;
            void (*act)(lv_obj_t*);
            std::vector<std::string> expected;
        };
        // The steps act on the same child and build on each other: the last one starts from the
        // 30x12 that the first one set, so their order matters.
        const Step steps[] = {
            {"resize", [](lv_obj_t* o) { lv_obj_set_size(o, 30, 12); }, {"size from 20x10", "child changed"}},
            {"same size", [](lv_obj_t* o) { lv_obj_set_size(o, 30, 12); }, {}},
            {"move", [](lv_obj_t* o) { lv_obj_set_pos(o, 5, 6); }, {"child changed"}},
            {"translate", [](lv_obj_t* o) { lv_obj_set_style_translate_x(o, 2, 0); }, {"child changed"}},
            {"resize and move", [](lv_obj_t* o) { lv_obj_align(o, LV_ALIGN_CENTER, 0, 0); lv_obj_set_width(o, 10); },
             {"size from 30x12", "child changed"}},
        };
        for (const Step& st : steps) {
            SCOPED_TRACE(st.name);
            seen.clear();
            st.act(child);
            // Sizes and positions take effect in the layout update, not in the setters. That is
            // why aligning and narrowing the child in one step gives a single size event and a
            // single child_changed.
            lv_obj_update_layout(parent);
            EXPECT_EQ(seen, st.expected);
        }
    });
    EXPECT_CORE_PASSED(r);
}

// The flags of new objects as LVGL 9's constructors set them.
TEST(LvglObject, DefaultFlags) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lv_obj_t* obj = lv_obj_create(front.screen());
        lv_obj_t* label = lv_label_create(front.screen());
        // Without a parent the new object is a screen, the third kind that the table compares.
        lv_obj_t* screen = lv_obj_create(nullptr);
        struct Case {
            lv_obj_flag_t flag;
            const char* name;
            bool obj, label, screen;
        };
        // The columns are a plain object, a label and a screen. The label differs from the object
        // only in not being clickable; the screen differs only in lacking both scroll chain flags,
        // press lock and gesture bubble.
        const Case cases[] = {
            {LV_OBJ_FLAG_CLICKABLE, "clickable", true, false, true},
            {LV_OBJ_FLAG_CLICK_FOCUSABLE, "click focusable", true, true, true},
            {LV_OBJ_FLAG_SCROLLABLE, "scrollable", true, true, true},
            {LV_OBJ_FLAG_SCROLL_ELASTIC, "scroll elastic", true, true, true},
            {LV_OBJ_FLAG_SCROLL_MOMENTUM, "scroll momentum", true, true, true},
            {LV_OBJ_FLAG_SCROLL_WITH_ARROW, "scroll with arrow", true, true, true},
            {LV_OBJ_FLAG_SNAPPABLE, "snappable", true, true, true},
            {LV_OBJ_FLAG_SCROLL_CHAIN_HOR, "scroll chain hor", true, true, false},
            {LV_OBJ_FLAG_SCROLL_CHAIN_VER, "scroll chain ver", true, true, false},
            {LV_OBJ_FLAG_PRESS_LOCK, "press lock", true, true, false},
            {LV_OBJ_FLAG_GESTURE_BUBBLE, "gesture bubble", true, true, false},
            {LV_OBJ_FLAG_SCROLL_ON_FOCUS, "scroll on focus", false, false, false},
            {LV_OBJ_FLAG_EVENT_BUBBLE, "event bubble", false, false, false},
            {LV_OBJ_FLAG_HIDDEN, "hidden", false, false, false},
            {LV_OBJ_FLAG_CHECKABLE, "checkable", false, false, false},
            {LV_OBJ_FLAG_SCROLL_ONE, "scroll one", false, false, false},
            {LV_OBJ_FLAG_IGNORE_LAYOUT, "ignore layout", false, false, false},
            {LV_OBJ_FLAG_FLOATING, "floating", false, false, false},
            {LV_OBJ_FLAG_OVERFLOW_VISIBLE, "overflow visible", false, false, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(lv_obj_has_flag(obj, c.flag), c.obj);
            EXPECT_EQ(lv_obj_has_flag(label, c.flag), c.label);
            EXPECT_EQ(lv_obj_has_flag(screen, c.flag), c.screen);
        }
        lv_obj_delete(screen);
    });
    EXPECT_CORE_PASSED(r);
}

// A state change sends LV_EVENT_STATE_CHANGED with the state before, once per real change.
TEST(LvglObject, StateChangedEvents) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lv_obj_t* o = lv_obj_create(front.screen());
        static std::vector<lv_state_t> before;
        lv_obj_add_event_cb(o, [](lv_event_t* e) {
            // Stores the value and not the pointer, since the parameter is used here only for the
            // duration of the event.
            before.push_back(*static_cast<lv_state_t*>(lv_event_get_param(e)));
        }, LV_EVENT_STATE_CHANGED, nullptr);
        // Five calls, three events: setting checked again and removing disabled, which was never
        // set, change nothing. Removing checked and pressed together is one change, reported with
        // both bits as the state before.
        lv_obj_add_state(o, LV_STATE_CHECKED);
        lv_obj_add_state(o, LV_STATE_CHECKED);
        lv_obj_add_state(o, LV_STATE_PRESSED);
        lv_obj_remove_state(o, LV_STATE_CHECKED | LV_STATE_PRESSED);
        lv_obj_remove_state(o, LV_STATE_DISABLED);
        EXPECT_EQ(before, (std::vector<lv_state_t>{LV_STATE_DEFAULT, LV_STATE_CHECKED,
                                                   LV_STATE_CHECKED | LV_STATE_PRESSED}));
    });
    EXPECT_CORE_PASSED(r);
}

// A screen with children, styles, event callbacks, texts and a refresh, deleted: the heap is back
// where it was.
TEST(LvglObject, DeletedScreenGivesBackItsMemory) {
    auto r = run_firmware([] {
        lvtest::Display front, back;
        lvtest::start(&front, &back);
        // Draws a first frame before the heap is measured, so that memory taken once by the first
        // refresh is part of the starting figure.
        back.refresh();
        size_t before = memmgr_get_free_heap();

        // Static because the boxes refer to this style by pointer and do not copy it.
        static lv_style_t style;
        lv_style_init(&style);
        lv_style_set_bg_opa(&style, LV_OPA_COVER);
        lv_style_set_radius(&style, 3);
        lv_obj_t* first = back.screen();
        // A screen created without a parent goes to the default display, so the back display has
        // to be the default one first.
        lv_display_set_default(back.disp);
        lv_obj_t* scr = lv_obj_create(nullptr);
        for (int i = 0; i < 5; i++) {
            lv_obj_t* box = lv_obj_create(scr);
            lv_obj_add_style(box, &style, 0);
            // A local style of its own for each box, one more allocation to give back. The colour
            // is not drawn, as no box is focused. For i = 4 the product is 0x1010100, of which
            // lv_color_hex uses the low 24 bits, 0x010100.
            lv_obj_set_style_bg_color(box, lv_color_hex(0x404040u * unsigned(i)), LV_STATE_FOCUSED);
            lv_obj_set_flex_flow(box, LV_FLEX_FLOW_COLUMN);
            lv_obj_add_event_cb(box, record, LV_EVENT_CLICKED, const_cast<char*>("x"));
            lv_obj_t* label = lv_label_create(box);
            // The formatted text is held by the label and must be freed with it; the second label
            // only points to a literal, so deletion meets both kinds.
            lv_label_set_text_fmt(label, "item %d", i);
            lv_obj_t* label2 = lv_label_create(box);
            lv_label_set_text_static(label2, "static");
        }
        lv_obj_delete_async(lv_obj_get_child(scr, 0));  // a pending deletion, then the whole screen
        lv_screen_load(scr);
        back.refresh();
        EXPECT_EQ(back.flushes, 2);
        // The first screen is shown again before the other is deleted, so the display is not left
        // without an active screen.
        lv_screen_load(first);
        lv_obj_delete(scr);
        back.refresh();
        lv_timer_handler();
        // The property list belongs to the style, not to the boxes, so deleting the screen does
        // not free it. It is reset only now that no box refers to it, and before the heap is
        // compared.
        lv_style_reset(&style);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
    EXPECT_CORE_PASSED(r);
}
