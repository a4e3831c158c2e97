// The canvas application in the whole firmware's GUI board, in virtual time: it runs in a
// thread of the test's service, which hands it elements as the draw endpoint does (holding the
// record "CANVAS" around each call) and presses Back through the bench.

#include "canvas_app_i.h"

#include "gui_board.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// The firmware's own allocation (its strdup under its name in this build): what the canvas and
// canvas_element_clear free must come from the runtime heap.
extern "C" char* dolv_fw_strdup(const char* s);

namespace {

struct Spec {
    std::string id;
    uint32_t timeout;
    CanvasElementType type;
    uint16_t x;
};

// The elements as the endpoint builds them: texts on the front display, images of no file.
void fill(CanvasElementsArray_t* array, const std::vector<Spec>& specs) {
    canvas_elements_array_init(array);
    for (const Spec& s : specs) {
        CanvasElement* e = canvas_elements_array_push_new(array);
        e->element_id = dolv_fw_strdup(s.id.c_str());
        e->timeout = s.timeout;
        e->type = s.type;
        e->x = s.x;
        if (s.type == CanvasElementTypeText) {
            e->text.text_str = dolv_fw_strdup(s.id.c_str());
        } else {
            e->image.file_path = tovu_string_alloc_set_str("/ext/assets/none/none.png");
        }
    }
}

bool show(const char* app_id, const std::vector<Spec>& specs) {
    CanvasElementsArray_t array;
    fill(&array, specs);
    auto* canvas = static_cast<CanvasApp*>(tovu_record_try_open(RECORD_CANVAS));
    EXPECT_NE(canvas, nullptr);
    bool accepted = canvas != nullptr && canvas_show_elements(canvas, app_id, &array);
    if (canvas != nullptr) {
        tovu_record_close(RECORD_CANVAS);
    }
    canvas_elements_array_clear(&array);
    return accepted;
}

std::vector<Spec> texts(const char* prefix, int count, uint32_t timeout) {
    std::vector<Spec> specs;
    for (int i = 0; i < count; i++) {
        specs.push_back({prefix + std::to_string(i), timeout, CanvasElementTypeText, 200});
    }
    return specs;
}

// The ids the canvas shows (read under its mutex), or none once it is gone.
std::set<std::string> shown() {
    std::set<std::string> ids;
    auto* canvas = static_cast<CanvasApp*>(tovu_record_try_open(RECORD_CANVAS));
    if (canvas == nullptr) {
        return ids;
    }
    EXPECT_EQ(tovu_mutex_acquire(canvas->widget_list_mutex, TovuWaitForever), TovuStatusOk);
    for (size_t i = 0; i < canvas->widgets.count; i++) {
        ids.insert(canvas->widgets.entries[i].key);
    }
    EXPECT_EQ(tovu_mutex_release(canvas->widget_list_mutex), TovuStatusOk);
    tovu_record_close(RECORD_CANVAS);
    return ids;
}

TovuThread* start_canvas() {
    TovuThread* thread = tovu_thread_alloc_ex("Canvas", 2048, canvas_app, nullptr);
    tovu_thread_start(thread);
    for (int i = 0; i < 200 && !tovu_record_exists(RECORD_CANVAS); i++) {
        tovu_delay_ms(10);
    }
    EXPECT_TRUE(tovu_record_exists(RECORD_CANVAS));
    return thread;
}

void end(TovuThread* thread) {
    tovu_thread_join(thread);
    EXPECT_EQ(tovu_thread_get_return_code(thread), 0);
    tovu_thread_free(thread);
    EXPECT_EQ(tovu_record_try_open(RECORD_CANVAS), nullptr);
}

using S = std::set<std::string>;

TEST(CanvasApp, ElementsLifetimesAndTheEnd) {
    auto r = gui_board::boot([](Gui*) {
        TovuThread* thread = start_canvas();
        // Lifetimes of 1 and 2 s, one without; "zero" loses its lifetime at once, while the
        // message that gives it one may still wait in the queue
        EXPECT_TRUE(show("demo", {{"one", 1, CanvasElementTypeText, 0},
                                  {"two", 2, CanvasElementTypeText, 20},
                                  {"zero", 1, CanvasElementTypeText, 40},
                                  {"pic", 0, CanvasElementTypeImage, 60}}));
        EXPECT_TRUE(show("demo", {{"zero", 0, CanvasElementTypeText, 40}}));
        EXPECT_FALSE(show("other", {{"x", 0, CanvasElementTypeText, 0}})) << "another owner";
        // An id changes no type: the element before it stays, the one after is not applied
        EXPECT_FALSE(show("demo", {{"early", 0, CanvasElementTypeText, 0},
                                   {"pic", 0, CanvasElementTypeText, 0},
                                   {"late", 0, CanvasElementTypeText, 0}}));
        EXPECT_EQ(shown(), (S{"one", "two", "zero", "pic", "early"}));
        // The canvas holds at most 64: a batch beyond changes nothing, updates take no room
        EXPECT_FALSE(show("demo", texts("n", 60, 0)));
        EXPECT_EQ(shown().size(), 5u);
        EXPECT_TRUE(show("demo", texts("n", 59, 0)));
        EXPECT_TRUE(show("demo", texts("n", 59, 0)));
        EXPECT_EQ(shown().size(), 64u);
        EXPECT_FALSE(show("demo", {{"more", 0, CanvasElementTypeText, 0}}));

        tovu_delay_ms(1500);
        S after_one = shown();
        EXPECT_EQ(after_one.count("one"), 0u);
        EXPECT_EQ(after_one.count("two"), 1u);
        EXPECT_EQ(after_one.count("zero"), 1u);
        tovu_delay_ms(1000);
        EXPECT_EQ(shown().count("two"), 0u);
        EXPECT_EQ(shown().size(), 62u);
        EXPECT_EQ(tovu_thread_get_state(thread), TovuThreadStateRunning)
            << "elements without a lifetime keep it";
        EXPECT_EQ(gui_board::bench("button back click"), "ok");
        end(thread);

        // Only elements with lifetimes: the last expiry ends the application
        thread = start_canvas();
        EXPECT_TRUE(show("demo", {{"a", 1, CanvasElementTypeText, 0},
                                  {"b", 2, CanvasElementTypeText, 20}}));
        EXPECT_TRUE(show("demo", {{"b", 3, CanvasElementTypeText, 30}})) << "a new lifetime";
        tovu_delay_ms(2500);
        EXPECT_EQ(shown(), S{"b"});
        end(thread);
    });
    EXPECT_CORE_PASSED(r);
}

// Back while a caller holds the record: the application waits for it to close before freeing,
// and what the caller posts meanwhile (more lifetimes than the queue holds) never blocks it.
TEST(CanvasApp, WaitsForTheHolderWhoseLifetimesStillArrive) {
    auto r = gui_board::boot([](Gui*) {
        TovuThread* thread = start_canvas();
        EXPECT_TRUE(show("demo", texts("t", 20, 5))) << "20 lifetimes: more than the queue holds";
        auto* canvas = static_cast<CanvasApp*>(tovu_record_try_open(RECORD_CANVAS));
        ASSERT_NE(canvas, nullptr);
        EXPECT_EQ(gui_board::bench("button back click"), "ok");
        tovu_delay_ms(200);
        EXPECT_EQ(tovu_thread_get_state(thread), TovuThreadStateRunning) << "held: not freed";
        CanvasElementsArray_t array;
        fill(&array, texts("late", 20, 5));
        EXPECT_TRUE(canvas_show_elements(canvas, "demo", &array));
        canvas_elements_array_clear(&array);
        tovu_record_close(RECORD_CANVAS);
        end(thread);
    });
    EXPECT_CORE_PASSED(r);
}

} // namespace
