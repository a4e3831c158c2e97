// The scene manager on the emulated core: the handler order of every switch, the stack after
// going back and switching back, events, the scenes' data blocks and the contract halts.

#include "firmware_test.h"

#include "scene_manager.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// Scenes A, B, C; every handler appends to the trace ("+A" enter, "-A" exit, "?A3" an event
// with its id, "?AB" a Back). A scene consumes events when its flag in `consumes` is set.
struct App {
    // Each entry starts with a space, so the expected traces in the cases below start with one
    // too.
    std::string trace;
    // Indexed by scene id; all false at first, so scenes consume nothing unless a case asks for
    // it.
    bool consumes[3] = {};
};

// The position of a letter is its scene id, which ties the scripts, the traces and kScenes
// together.
const char kNames[] = "ABC";

// The handlers are plain function pointers that get the shared App as context and no scene id, so
// the id is fixed at compile time: one instance per scene.
template <int id>
void on_enter(void* context) {
    static_cast<App*>(context)->trace += std::string(" +") + kNames[id];
}
template <int id>
void on_exit(void* context) {
    static_cast<App*>(context)->trace += std::string(" -") + kNames[id];
}
template <int id>
bool on_event(const SceneManagerEvent* event, void* context) {
    App* app = static_cast<App*>(context);
    app->trace += std::string(" ?") + kNames[id];
    if (event->type == SceneManagerEventTypeBack) {
        // A Back has to carry event 0. Any other value adds "!" to the trace, and the comparison
        // with the expected trace then fails.
        app->trace += event->event == 0 ? "B" : "B!";
    } else {
        app->trace += std::to_string(event->event);
    }
    return app->consumes[id];
}

// The data sizes differ on purpose: 0 covers the scene without a block, 16 and 4 give two separate
// blocks to compare.
const Scene kA = {on_enter<0>, on_exit<0>, on_event<0>, 0};
const Scene kB = {on_enter<1>, on_exit<1>, on_event<1>, 16};
const Scene kC = {on_enter<2>, on_exit<2>, on_event<2>, 4};
// The order must match kNames, since the index in this table is the scene id.
const SceneArray kScenes[] = {&kA, &kB, &kC};

// For example 'C' gives 2. The letter must be one of kNames.
int id_of(char name) {
    return int(std::string(kNames).find(name));
}

// Runs a script of operations: "nA" next scene A, "p" previous, "sA" search and switch to A,
// "b" Back event, "e7" custom event 7. Returns the results of the bool operations, in order.
std::string run_script(SceneManager* manager, const std::string& script) {
    std::istringstream in(script);
    std::string op, results;
    while (in >> op) {
        bool r = false;
        switch (op[0]) {
        case 'n':
            scene_manager_next_scene(manager, id_of(op[1]));
            // Switching to the next scene returns nothing, so "n" skips the line that appends a
            // result: "nA nB p" yields one letter, not three.
            continue;
        case 'p':
            r = scene_manager_previous_scene(manager);
            break;
        case 's':
            r = scene_manager_search_and_switch_to_previous_scene(manager, id_of(op[1]));
            break;
        case 'b':
            r = scene_manager_handle_back_event(manager);
            break;
        case 'e':
            // The number is everything after the "e"; the cases go up to 4294967295, the largest
            // uint32_t, to show that the id arrives whole.
            r = scene_manager_handle_custom_event(manager, std::stoul(op.substr(1)));
            break;
        }
        results += r ? 'T' : 'F';
    }
    return results;
}

// The stack from the bottom up, read through the public interface: the current id, then going
// back until it is empty (the handlers' trace of this walk is dropped).
std::string drain(SceneManager* manager, App* app) {
    std::string stack;
    std::string saved = app->trace;
    // The loop asks for the scene and not for its id, because the id of an empty stack halts while
    // the scene is null.
    while (scene_manager_get_current_scene(manager)) {
        // The walk runs from the top down, so each name goes in front: C, then B, then A builds
        // "ABC".
        stack.insert(stack.begin(), kNames[scene_manager_get_current_scene_id(manager)]);
        scene_manager_previous_scene(manager);
    }
    // Restoring the trace hides the exits and enters caused by the walk itself. The manager is
    // left with an empty stack.
    app->trace = saved;
    return stack;
}

// One script with all it should leave behind. The results hold one letter per bool operation, T or
// F.
struct StackCase {
    const char* name;
    const char* script;
    const char* consuming; // scenes that consume events
    const char* results;   // of the bool operations, in order
    const char* trace;     // the handlers called by the script
    const char* stack;     // left afterwards, bottom first
};

// Each row runs on a new App and manager, so the rows do not depend on one another.
const StackCase kStackCases[] = {
    {"next exits the current scene and enters the new one", "nA nB", "", "", " +A -A +B", "AB"},
    {"the same scene twice in a row is exited and entered again", "nA nA", "", "", " +A -A +A", "AA"},
    {"previous exits and enters the one below", "nA nB p", "", "T", " +A -A +B -B +A", "A"},
    {"previous on the last scene exits it and enters nothing", "nA p", "", "F", " +A -A", ""},
    {"previous on an empty stack calls nothing", "p", "", "F", "", ""},
    {"switching back to the bottom exits only the current scene", "nA nB nC sA", "", "T",
     " +A -A +B -B +C -C +A", "A"},
    {"switching back cuts to the upper of two entries", "nA nB nA nC sA", "", "T",
     " +A -A +B -B +A -A +C -C +A", "ABA"},
    {"switching back on an empty stack calls nothing", "sA", "", "F", "", ""},
    {"a consumed Back stays with the scene", "nA nB b", "B", "T", " +A -A +B ?BB", "AB"},
    {"an unconsumed Back goes to the previous scene", "nA nB b", "", "T",
     " +A -A +B ?BB -B +A", "A"},
    {"an unconsumed Back on the last scene empties the stack", "nA b", "", "F", " +A ?AB -A", ""},
    {"Back on an empty stack calls nothing", "b", "", "F", "", ""},
    {"a custom event reaches the current scene only", "nA nC e7 e4294967295", "C", "TT",
     " +A -A +C ?C7 ?C4294967295", "AC"},
    {"an unconsumed custom event is false", "nB e1", "", "F", " +B ?B1", "B"},
    {"a custom event on an empty stack calls nothing", "e3", "ABC", "F", "", ""},
};

} // namespace

TEST(SceneManager, StackCases) {
    for (const StackCase& c : kStackCases) {
        // The lambda captures nothing, so the case reaches it through a static pointer, which is
        // set anew on each pass.
        static const StackCase* current;
        current = &c;
        CoreResult r = run_firmware([] {
            App app;
            for (char s : std::string(current->consuming)) {
                app.consumes[id_of(s)] = true;
            }
            SceneManager* manager = scene_manager_alloc(kScenes, 3, &app);
            EXPECT_EQ(run_script(manager, current->script), current->results);
            EXPECT_EQ(app.trace, current->trace);
            // Draining comes last because it empties the stack; the free that follows then has no
            // scene to exit.
            EXPECT_EQ(drain(manager, &app), current->stack);
            scene_manager_free(manager);
        });
        EXPECT_CORE_PASSED(r);
        // Stops at the first failing row and names it, since the comparisons inside the lambda do
        // not say which case they belong to.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "case: " << c.name;
            break;
        }
    }
}

TEST(SceneManager, FreeExitsTheCurrentSceneOnly) {
    CoreResult r = run_firmware([] {
        App app;
        SceneManager* manager = scene_manager_alloc(kScenes, 3, &app);
        run_script(manager, "nA nB nC");
        // Drops what the script recorded, so that the comparison sees just the calls made by the
        // free.
        app.trace.clear();
        scene_manager_free(manager);
        // A and B are still on the stack but were already exited when the next scene covered them,
        // so C alone is left to exit.
        EXPECT_EQ(app.trace, " -C");

        // A manager that never entered a scene calls nothing.
        manager = scene_manager_alloc(kScenes, 3, &app);
        app.trace.clear();
        scene_manager_free(manager);
        EXPECT_EQ(app.trace, "");
    });
    EXPECT_CORE_PASSED(r);
}

TEST(SceneManager, DataBlocksAreZeroFilledAndKeptAcrossReentries) {
    CoreResult r = run_firmware([] {
        App app;
        SceneManager* manager = scene_manager_alloc(kScenes, 3, &app);
        EXPECT_EQ(scene_manager_get_current_scene(manager), nullptr);

        scene_manager_next_scene(manager, 0);
        EXPECT_EQ(scene_manager_get_current_scene(manager), &kA);
        EXPECT_EQ(scene_manager_get_current_scene_data(manager), nullptr) << "data_size 0";

        scene_manager_next_scene(manager, 1);
        auto* b = static_cast<uint8_t*>(scene_manager_get_current_scene_data(manager));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(b, b + 16), std::vector<uint8_t>(16, 0));
        // Marks the first and the last of B's 16 bytes; both are looked up again after B has left
        // the stack and returned.
        b[0] = 0x5A;
        b[15] = 0xA5;

        scene_manager_next_scene(manager, 2);
        auto* c = static_cast<uint8_t*>(scene_manager_get_current_scene_data(manager));
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c, b) << "one block per scene";
        EXPECT_EQ(std::vector<uint8_t>(c, c + 4), std::vector<uint8_t>(4, 0));

        // B left the stack entirely and comes back: its block is the same, with its contents.
        scene_manager_search_and_switch_to_previous_scene(manager, 0);
        scene_manager_next_scene(manager, 1);
        EXPECT_EQ(scene_manager_get_current_scene_data(manager), b);
        EXPECT_EQ(b[0], 0x5A);
        EXPECT_EQ(b[15], 0xA5);
        scene_manager_free(manager);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(SceneManager, ADeepStackGrows) {
    CoreResult r = run_firmware([] {
        App app;
        SceneManager* manager = scene_manager_alloc(kScenes, 3, &app);
        // Pushes the ids 0, 1, 2 in turn, which makes the stack's array grow from 4 to 128 entries
        // in five doublings.
        for (int i = 0; i < 100; i++) {
            scene_manager_next_scene(manager, i % 3);
        }
        // The last push is i = 99, and 99 % 3 is 0, so A is on top. Below it stands i = 98, which
        // is C.
        EXPECT_EQ(scene_manager_get_current_scene_id(manager), 0u);
        EXPECT_TRUE(scene_manager_search_and_switch_to_previous_scene(manager, 2));
        // A is popped and C is found directly below at index 98; cutting there and pushing C again
        // leaves 99 entries.
        EXPECT_EQ(drain(manager, &app).size(), 99u) << "[..., C, A] back to that C";
        scene_manager_free(manager);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(SceneManager, ContractViolationsHalt) {
    static const dolv::test::HaltCase cases[] = {
        {"a null table", [] { scene_manager_alloc(nullptr, 1, nullptr); }, "tovu_check failed"},
        {"a count of 0", [] { scene_manager_alloc(kScenes, 0, nullptr); }, "tovu_check failed"},
        {"a null manager", [] { scene_manager_next_scene(nullptr, 0); }, "tovu_check failed"},
        {"an id not below the count",
         [] { scene_manager_next_scene(scene_manager_alloc(kScenes, 3, nullptr), 3); },
         "tovu_check failed"},
        {"switching back to an id beyond the count",
         [] {
             // The App must be real here, because entering scene A writes to its trace. The cases
             // that halt before a handler runs pass a null context.
             SceneManager* m = scene_manager_alloc(kScenes, 3, new App);
             scene_manager_next_scene(m, 0);
             scene_manager_search_and_switch_to_previous_scene(m, 3);
         },
         "tovu_check failed"},
        {"the current id of an empty stack",
         [] { scene_manager_get_current_scene_id(scene_manager_alloc(kScenes, 3, nullptr)); },
         "tovu_check failed"},
        {"the current data of an empty stack",
         [] { scene_manager_get_current_scene_data(scene_manager_alloc(kScenes, 3, nullptr)); },
         "tovu_check failed"},
        {"switching back to an id that is not on the stack",
         [] {
             SceneManager* m = scene_manager_alloc(kScenes, 3, new App);
             // C was on the stack, but "sB" cut it back to A B. "sC" then pops B, finds only A and
             // runs off the bottom.
             run_script(m, "nA nB nC sB sC");
         },
         "tovu_check failed"},
        {"switching back to the current scene alone",
         [] {
             SceneManager* m = scene_manager_alloc(kScenes, 3, new App);
             // The current scene is popped before the search, so it never matches itself: the
             // stack is empty and the first index already wraps.
             run_script(m, "nA sA");
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases);
}
