// The GUI service in the whole firmware: the board boots through main with the display, input,
// power, storage and localisation services and the GUI, and a last service of this test plays an
// application: under the GUI lock it puts widgets and input callbacks on the layers, then acts on
// the board's controls through the bench's own commands (buttons and encoder, through the
// co-processor and the input service, as on the device) and reads both panels back through the
// bench and the LED matrix model.

#include "gui_board.h"
#include "widget.h"

#include "tovu/core/kernel.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using dolv::test::CoreResult;
using gui_board::boot;

void press(const std::string& line) { EXPECT_EQ(gui_board::bench(line), "ok") << line; }

// The back panel as "oled text" gives it: 80 rows of 160 grey digits.
std::vector<std::string> oled_rows() {
    std::istringstream in(gui_board::bench("oled text"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "ok 80 lines");
    std::vector<std::string> rows;
    while (std::getline(in, line)) {
        rows.push_back(line);
    }
    EXPECT_EQ(rows.size(), 80u);
    return rows;
}

// ---- probes: widgets and callbacks that record what reaches them ----

struct Probe {
    const char* name;
    std::vector<unsigned> consumes; // key + 256 x type
};

std::vector<std::string> seen;      // Short events, "probe:key"
std::vector<InputEvent> seen_all;   // every event a recording probe saw

bool probe_takes(const Probe* p, const InputEvent* e) {
    seen.push_back(std::string(p->name) + ":" + input_get_key_name(e->key));
    for (unsigned c : p->consumes) {
        if (c == unsigned(e->key) + 256u * e->type) {
            return true;
        }
    }
    return false;
}

bool widget_probe(Widget* w, const InputEvent* e) {
    if (e->type != InputTypeShort) {
        return false;
    }
    return probe_takes(static_cast<const Probe*>(lv_obj_get_user_data(&w->base)), e);
}

// Each instance is its own callback: a layer refuses the same callback twice.
template <int N>
bool callback_probe(const InputEvent* e, void* context) {
    if (e->type != InputTypeShort) {
        return false;
    }
    return probe_takes(static_cast<const Probe*>(context), e);
}

bool record_all(const InputEvent* e, void*) {
    seen_all.push_back(*e);
    return false;
}

constexpr unsigned shorts(InputKey key) { return unsigned(key) + 256u * InputTypeShort; }

Widget* widget_with_probe(Widget* parent, const Probe* probe) {
    Widget* w = widget_alloc(parent);
    lv_obj_set_user_data(&w->base, const_cast<Probe*>(probe));
    widget_set_input_feed_callback(w, widget_probe);
    return w;
}

Widget* root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, layer), display);
}

// Waits (at most 2 s) until `count` Short events have been recorded since `from`.
std::vector<std::string> routed(size_t from, const std::string& line, size_t count) {
    press(line);
    for (int i = 0; i < 200 && seen.size() < from + count; i++) {
        tovu_delay_ms(10);
    }
    tovu_delay_ms(50); // and nothing more comes
    return std::vector<std::string>(seen.begin() + long(from), seen.end());
}

using Names = std::vector<std::string>;

// The crash report's marker, then the message.
bool has_crash(const std::string& output, const std::string& message) {
    const size_t crash = output.find("[CRASH]");
    return crash != std::string::npos && output.find(message, crash) != std::string::npos;
}

} // namespace

// Layers from System down: a consuming widget ends an event's routing at its layer (its own
// callbacks included); all callbacks of a layer are called, newest first, also after one
// consumed it; the widgets of both displays are offered every event; hidden widgets see nothing.
TEST(GuiRouting, ThroughTheLayers) {
    CoreResult r = boot([](Gui* gui) {
        static const Probe sys_w = {"system widget", {shorts(InputKeyOk)}};
        static const Probe top_w = {"top widget (back)", {shorts(InputKeyStart)}};
        static const Probe top_old = {"top older callback", {}};
        static const Probe top_new = {"top newer callback", {shorts(InputKeyBack)}};
        static const Probe main_front = {"main widget (front)", {shorts(InputKeyUp)}};
        static const Probe main_back = {"main widget (back)", {shorts(InputKeyUp)}};
        static const Probe main_cb = {"main callback", {}};
        static const Probe bottom_cb = {"bottom callback", {}};
        Widget* front_main_widget = nullptr;
        gui_lock(gui);
        widget_with_probe(root(gui, GuiLayerIdSystem, GuiDisplayIdFront), &sys_w);
        widget_with_probe(root(gui, GuiLayerIdTop, GuiDisplayIdBack), &top_w);
        front_main_widget = widget_with_probe(root(gui, GuiLayerIdMain, GuiDisplayIdFront), &main_front);
        widget_with_probe(root(gui, GuiLayerIdMain, GuiDisplayIdBack), &main_back);
        // a plain library object on a layer is no widget: never offered anything
        lv_label_create(&root(gui, GuiLayerIdMain, GuiDisplayIdBack)->base);
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdTop), callback_probe<1>,
                                     const_cast<Probe*>(&top_old));
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdTop), callback_probe<2>,
                                     const_cast<Probe*>(&top_new));
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), callback_probe<3>,
                                     const_cast<Probe*>(&main_cb));
        // the same callback on a second layer is accepted
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdBottom), callback_probe<3>,
                                     const_cast<Probe*>(&bottom_cb));
        gui_unlock(gui);

        const Names top_all = {"system widget:InputKeyBack", "top widget (back):InputKeyBack",
                               "top newer callback:InputKeyBack", "top older callback:InputKeyBack"};
        struct Case {
            const char* what;
            const char* line;
            Names expected;
        };
        const Case cases[] = {
            {"a System widget hides Ok from every lower layer", "button ok click",
             {"system widget:InputKeyOk"}},
            {"the newer Top callback consumes Back, the older one still sees it, Main does not",
             "button back click", top_all},
            {"a Top widget consumes Start: the Top callbacks are not called", "button start click",
             {"system widget:InputKeyStart", "top widget (back):InputKeyStart"}},
            {"the front Main widget consumes Up: the back one still gets it, the callbacks not",
             "encoder +1",
             {"system widget:InputKeyUp", "top widget (back):InputKeyUp", "top newer callback:InputKeyUp",
              "top older callback:InputKeyUp", "main widget (front):InputKeyUp",
              "main widget (back):InputKeyUp"}},
            {"nothing consumes Down: every layer sees it, down to Bottom", "encoder -1",
             {"system widget:InputKeyDown", "top widget (back):InputKeyDown",
              "top newer callback:InputKeyDown", "top older callback:InputKeyDown",
              "main widget (front):InputKeyDown", "main widget (back):InputKeyDown",
              "main callback:InputKeyDown", "bottom callback:InputKeyDown"}},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(routed(seen.size(), c.line, c.expected.size()), c.expected) << c.what;
        }

        // hidden: the front widget no longer sees Up; the back one still consumes it
        gui_lock(gui);
        widget_set_visible(front_main_widget, false);
        gui_unlock(gui);
        EXPECT_EQ(routed(seen.size(), "encoder +1", 5),
                  (Names{"system widget:InputKeyUp", "top widget (back):InputKeyUp",
                         "top newer callback:InputKeyUp", "top older callback:InputKeyUp",
                         "main widget (back):InputKeyUp"}));

        // removing a callback that was never registered changes nothing; removing one does
        gui_lock(gui);
        gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdTop), callback_probe<3>);
        gui_unlock(gui);
        EXPECT_EQ(routed(seen.size(), "button back click", 4), top_all);
        gui_lock(gui);
        gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdTop), callback_probe<2>);
        gui_unlock(gui);
        EXPECT_EQ(routed(seen.size(), "button back click", 7),
                  (Names{"system widget:InputKeyBack", "top widget (back):InputKeyBack",
                         "top older callback:InputKeyBack", "main widget (back):InputKeyBack",
                         "main callback:InputKeyBack", "bottom callback:InputKeyBack"}));
    });
    EXPECT_CORE_PASSED(r);
}

// Inside a widget tree on a layer: a parent's consuming feed keeps the event from its children;
// a hidden widget passes the event on to the layer's callbacks although its child would consume
// it; a list with its scrollbar on scrolls by 10 pixels (an eighth of the back display) on a
// Short Down, which is consumed, and not on the Press and Release around it.
TEST(GuiRouting, WidgetTreesOnALayer) {
    CoreResult r = boot([](Gui* gui) {
        static const Probe parent = {"parent", {shorts(InputKeyOk)}};
        static const Probe child = {"child", {shorts(InputKeyOk), shorts(InputKeyBack)}};
        static const Probe callback = {"main callback", {}};
        gui_lock(gui);
        Widget* p = widget_with_probe(root(gui, GuiLayerIdMain, GuiDisplayIdFront), &parent);
        widget_with_probe(p, &child);
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), callback_probe<1>,
                                     const_cast<Probe*>(&callback));
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdBottom), record_all, nullptr);
        gui_unlock(gui);

        EXPECT_EQ(routed(seen.size(), "button ok click", 1), (Names{"parent:InputKeyOk"}));
        EXPECT_EQ(routed(seen.size(), "button back click", 2),
                  (Names{"parent:InputKeyBack", "child:InputKeyBack"}));
        gui_lock(gui);
        widget_set_visible(p, false);
        gui_unlock(gui);
        EXPECT_EQ(routed(seen.size(), "button back click", 1), (Names{"main callback:InputKeyBack"}));

        // A list of 148 x 40 pixels on the back display's Main layer, scrolled 30 pixels into a
        // taller content whose one white row is at y 50; the bottom layer records what is left.
        gui_lock(gui);
        widget_free(p);
        Widget* list = widget_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
        widget_set_size(list, LV_PCT(100), 40);
        widget_set_padding(list, 0, 0, 0, 0);
        widget_set_background_color(list, Color{0, 0, 0}, 1.0f);
        lv_obj_set_style_border_width(&list->base, 0, 0);
        Widget* content = widget_alloc(list);
        widget_set_size(content, 20, 200);
        widget_set_background_color(content, Color{0, 0, 0}, 0.0f);
        lv_obj_set_style_border_width(&content->base, 0, 0);
        Widget* line = widget_alloc(content);
        widget_set_size(line, 20, 1);
        widget_set_pos(line, 0, 50);
        widget_set_background_color(line, Color{255, 255, 255}, 1.0f);
        lv_obj_set_style_border_width(&line->base, 0, 0);
        lv_obj_scroll_to_y(&list->base, 30, LV_ANIM_OFF);
        // The back theme gives widgets a 3-pixel scrollbar: only the vertical one, at the
        // right edge, so that the bottom rows stay clear.
        lv_obj_set_scroll_dir(&list->base, LV_DIR_VER);
        widget_set_scrollbar_mode(list, WidgetScrollBarModeOn);
        gui_unlock(gui);

        auto lit_row = [] {
            tovu_delay_ms(100); // a refresh and the panel's next frame
            std::vector<std::string> rows = oled_rows();
            int found = -1;
            for (size_t y = 0; y < rows.size(); y++) {
                if (rows[y].size() > 5 && rows[y][5] == 'F') {
                    found = int(y);
                }
            }
            return found;
        };
        EXPECT_EQ(lit_row(), 20);
        const size_t before = seen_all.size();
        press("encoder -1");
        EXPECT_EQ(lit_row(), 30); // content moved down by 10: the list scrolled back 10
        // the Short Down was consumed; only its Press and Release reached the bottom layer
        ASSERT_EQ(seen_all.size(), before + 2);
        EXPECT_EQ(seen_all[before].type, InputTypePress);
        EXPECT_EQ(seen_all[before + 1].type, InputTypeRelease);
        press("encoder +1");
        EXPECT_EQ(lit_row(), 20);
        // Ok is not a scrolling key: the list lets it through
        press("button ok click");
        tovu_delay_ms(50);
        EXPECT_EQ(seen_all.size(), before + 7);
        EXPECT_EQ(lit_row(), 20);
    });
    EXPECT_CORE_PASSED(r);
}

// A burst of key events while the GUI thread is held up behind the GUI lock: far more than the
// 16 the queue holds, so the input service waits; every event published on the hub reaches the
// layers, in order.
TEST(GuiRouting, ABurstLosesNothing) {
    CoreResult r = boot([](Gui* gui) {
        static std::vector<InputEvent> published;
        TovuPubSub* hub = static_cast<TovuPubSub*>(tovu_record_open(RECORD_INPUT_EVENTS));
        tovu_pubsub_subscribe(
            hub, [](const void* m, void*) { published.push_back(*static_cast<const InputEvent*>(m)); },
            nullptr);
        gui_lock(gui);
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), record_all, nullptr);
        // Ten different keys, three events each: the input service keeps one pending press per
        // key while it waits, so no key is pressed twice here.
        const char* lines[] = {"button ok click", "button back click", "button start click", "encoder +1",
                               "encoder -1",      "switch status",     "switch off",         "switch apps",
                               "switch settings", "switch dolv"};
        for (const char* line : lines) {
            press(line);
            tovu_delay_ms(5);
        }
        tovu_delay_ms(200);
        // the GUI thread has taken nothing yet, and the input service waits with the queue full
        EXPECT_TRUE(seen_all.empty());
        EXPECT_GT(published.size(), 16u);
        EXPECT_LT(published.size(), 30u);
        gui_unlock(gui);
        for (int i = 0; i < 100 && seen_all.size() < 30; i++) {
            tovu_delay_ms(10);
        }
        EXPECT_EQ(published.size(), 30u);
        ASSERT_EQ(seen_all.size(), published.size());
        for (size_t i = 0; i < seen_all.size(); i++) {
            EXPECT_EQ(seen_all[i].key, published[i].key) << i;
            EXPECT_EQ(seen_all[i].type, published[i].type) << i;
            EXPECT_EQ(seen_all[i].sequence_number, published[i].sequence_number) << i;
        }
    });
    EXPECT_CORE_PASSED(r);
}

// The back display's Main layer is 148 columns wide: a widget of 100 % width there covers
// columns 0 to 147, and the 12 columns after it show only what the System layer draws; the front
// Main layer is the whole screen. Both panels show the GUI's own frames.
TEST(GuiDisplays, PanelsShowTheLayers) {
    CoreResult r = boot([](Gui* gui) {
        gui_lock(gui);
        Widget* back_main = widget_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
        widget_set_background_color(back_main, Color{0x80, 0x80, 0x80}, 1.0f);
        lv_obj_set_style_border_width(&back_main->base, 0, 0);
        lv_obj_set_style_radius(&back_main->base, 0, 0);
        Widget* status = widget_alloc(root(gui, GuiLayerIdSystem, GuiDisplayIdBack));
        widget_set_size(status, 12, 40);
        widget_set_align(status, AlignTopRight);
        widget_set_background_color(status, Color{255, 255, 255}, 1.0f);
        lv_obj_set_style_border_width(&status->base, 0, 0);
        lv_obj_set_style_radius(&status->base, 0, 0);
        EXPECT_EQ(widget_get_width(back_main), 148);
        EXPECT_EQ(widget_get_height(back_main), 80);

        Widget* front_main = widget_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdFront));
        widget_set_size(front_main, 10, 4);
        widget_set_pos(front_main, 2, 3);
        widget_set_background_color(front_main, Color{0, 0, 255}, 1.0f); // red
        lv_obj_set_style_border_width(&front_main->base, 0, 0);
        lv_obj_set_style_radius(&front_main->base, 0, 0);
        EXPECT_EQ(widget_get_width(front_main), 10);
        gui_unlock(gui);
        tovu_delay_ms(200);

        const std::vector<std::string> rows = oled_rows();
        ASSERT_EQ(rows.size(), 80u);
        for (size_t y = 0; y < rows.size(); y++) {
            ASSERT_EQ(rows[y].size(), 160u);
            EXPECT_EQ(rows[y].substr(0, 148), std::string(148, '8')) << "row " << y;
            EXPECT_EQ(rows[y].substr(148), std::string(12, y < 40 ? 'F' : '0')) << "row " << y;
        }

        // the front matrix shows the GUI's frame: the red block and nothing else
        gui_lock(gui);
        const uint8_t* frame = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);
        std::string drawn;
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 72; x++) {
                const uint8_t* px = frame + (y * 72 + x) * 3;
                drawn += px[2] ? 'R' : (px[0] || px[1]) ? '?' : '.';
            }
            drawn += '\n';
        }
        gui_unlock(gui);
        std::string expected;
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 72; x++) {
                expected += (x >= 2 && x < 12 && y >= 3 && y < 7) ? 'R' : '.';
            }
            expected += '\n';
        }
        EXPECT_EQ(drawn, expected);
        // and the matrix, read through the bench, shows that frame
        std::istringstream in(gui_board::bench("matrix text"));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "ok 16 lines");
        std::string shown;
        while (std::getline(in, line)) {
            shown += line + "\n";
        }
        EXPECT_EQ(shown, expected);
    });
    EXPECT_CORE_PASSED(r);
}

// The library's messages go to the log with the tag "Gui", at the level of the library's, without
// the library's own line end.
TEST(GuiLog, LibraryMessagesInTheLog) {
    CoreResult r = boot([](Gui* gui) {
        gui_lock(gui);
        LV_LOG_WARN("a warning %d", 1);
        LV_LOG_ERROR("an error");
        gui_unlock(gui);
        tovu_delay_ms(500); // the lines reach the console
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("[W][Gui] \x1b[0m[Warn] operator(): a warning 1\r\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[E][Gui] \x1b[0m[Error] operator(): an error\r\n"), std::string::npos)
        << r.output;
}

// Contract violations of the layers' interface halt with the crash report.
TEST(GuiContract, ViolationsHalt) {
    struct Case {
        const char* name;
        void (*body)(Gui*);
        const char* message;
    };
    static const Case cases[] = {
        {"the same callback twice on one layer",
         [](Gui* gui) {
             gui_lock(gui);
             GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
             gui_layer_add_input_callback(main, record_all, nullptr);
             gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdTop), record_all, nullptr);
             gui_layer_add_input_callback(main, record_all, nullptr);
         },
         "Gui: Callback already registered"},
        {"a null callback",
         [](Gui* gui) { gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), nullptr, nullptr); },
         "tovu_check failed"},
        {"layer 4", [](Gui* gui) { gui_get_layer(gui, GuiLayerId(4)); }, "tovu_check failed"},
        {"display 2",
         [](Gui* gui) { gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayId(2)); },
         "tovu_check failed"},
    };
    for (const Case& c : cases) {
        static void (*body)(Gui*) = nullptr;
        body = c.body;
        CoreResult r = boot([](Gui* gui) {
            tovu_delay_ms(500); // the start-up's log lines out first
            body(gui);
        });
        EXPECT_EQ(r.exit_code, dolv::cpu::kExitHalted) << c.name << "\n" << r.output;
        EXPECT_TRUE(has_crash(r.output, c.message)) << c.name << "\n" << r.output;
    }
}
