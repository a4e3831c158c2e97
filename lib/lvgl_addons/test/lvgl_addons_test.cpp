// The graphics library's OS layer on the emulated core (threads and their priorities, mutexes,
// sync objects, the halts) and the two displays' themes on the library's objects.
#include "lvgl_addons/fonts.h"
#include "lvgl_addons/lv_os_tovu.h"
#include "lvgl_addons/lv_themes.h"
#include "menu.h"
#include "submenu.h"
#include "widget.h"

#include "assets_icons.h"

#include "firmware_test.h"

#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"
#include "tovu/core/thread_list.h"

#include "tovu/core/check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using dolv::test::run_firmware;

// The firmware's abort (the library's stop on a broken contract), which the test has no main of
// the firmware to bring.
extern "C" void dolv_fw_abort(void) {
    tovu_crash("AbortHandler");
}

namespace {

// ---- OS layer ---------------------------------------------------------------------------------

struct ThreadRun {
    const char* name;
    int runs = 0;
    int priority = -1; // the runtime priority the thread ran at
};

void record_run(void* user_data) {
    ThreadRun* run = static_cast<ThreadRun*>(user_data);
    run->runs++;
    TovuThreadList* threads = tovu_thread_list_alloc();
    EXPECT_TRUE(tovu_thread_enumerate(threads));
    for (size_t i = 0; i < tovu_thread_list_size(threads); i++) {
        TovuThreadListItem* item = tovu_thread_list_get_at(threads, i);
        if (strcmp(item->name, run->name) == 0) {
            run->priority = item->priority;
        }
    }
    tovu_thread_list_free(threads);
}

TEST(LvglOs, ThreadsRunTheCallbackAtTheMappedPriority) {
    auto r = run_firmware([] {
        static const struct {
            lv_thread_prio_t prio;
            int runtime;
        } cases[] = {
            {LV_THREAD_PRIO_LOWEST, 14}, {LV_THREAD_PRIO_LOW, 15}, {LV_THREAD_PRIO_MID, 16},
            {LV_THREAD_PRIO_HIGH, 17},   {LV_THREAD_PRIO_HIGHEST, 18},
        };
        for (const auto& c : cases) {
            static lv_thread_t thread;
            std::string name = "lvt" + std::to_string(c.runtime);
            ThreadRun run{name.c_str()};
            ASSERT_EQ(lv_thread_init(&thread, name.c_str(), c.prio, record_run, 4096, &run), LV_RESULT_OK);
            ASSERT_TRUE(tovu_thread_join(thread.tovu_thread));
            EXPECT_EQ(run.runs, 1) << name;
            EXPECT_EQ(run.priority, c.runtime) << name;
            EXPECT_EQ(tovu_thread_get_return_code(thread.tovu_thread), 0) << name;
        }
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

TEST(LvglOs, MutexLocksAndOnlyItsHolderUnlocks) {
    auto r = run_firmware([] {
        static lv_mutex_t mutex;
        ASSERT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_INVALID); // not held
        ASSERT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
        // another thread waits for it until it is released here
        static ThreadRun other{"lvlock"};
        static lv_thread_t thread;
        lv_thread_init(&thread, "lvlock", LV_THREAD_PRIO_HIGH,
                       [](void* user_data) {
                           ASSERT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
                           static_cast<ThreadRun*>(user_data)->runs++;
                           EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
                       },
                       2048, &other);
        EXPECT_EQ(other.runs, 0);
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
        EXPECT_EQ(other.runs, 1); // the higher-priority waiter ran at once
        tovu_thread_join(thread.tovu_thread);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

// The task state of a thread by name, as the thread list shows it.
std::string thread_state(const char* name) {
    std::string state;
    TovuThreadList* threads = tovu_thread_list_alloc();
    EXPECT_TRUE(tovu_thread_enumerate(threads));
    for (size_t i = 0; i < tovu_thread_list_size(threads); i++) {
        TovuThreadListItem* item = tovu_thread_list_get_at(threads, i);
        if (strcmp(item->name, name) == 0) {
            state = item->state;
        }
    }
    tovu_thread_list_free(threads);
    return state;
}

// The timed take is the lock of lv_lock and lv_unlock: while another thread holds it, the caller
// is blocked in the runtime until the holder lets go (it then has the lock at that very tick) or
// the time limit passes (it then has nothing).
TEST(LvglOs, GlobalLockWithATimeLimit) {
    auto r = run_firmware([] {
        lv_init();
        ASSERT_TRUE(lv_os_tovu_lock_timeout(16)); // free: at once
        lv_unlock();

        struct Holder {
            uint32_t hold_ms;
            std::string waiter_state; // the test thread's state while it waits
            uint32_t released_at;
        };
        static Holder holder;
        static lv_thread_t thread;
        for (uint32_t hold_ms : {40u, 10u}) {
            holder = {hold_ms, "", 0};
            // higher priority: it takes the lock as soon as it starts
            lv_thread_init(&thread, "lvholder", LV_THREAD_PRIO_HIGHEST,
                           [](void* user_data) {
                               Holder* h = static_cast<Holder*>(user_data);
                               lv_lock();
                               tovu_delay_ms(5);
                               h->waiter_state = thread_state("Test");
                               tovu_delay_ms(h->hold_ms - 5);
                               h->released_at = tovu_get_tick();
                               lv_unlock();
                           },
                           2048, &holder);
            uint32_t start = tovu_get_tick();
            bool taken = lv_os_tovu_lock_timeout(16);
            uint32_t waited = tovu_get_tick() - start;
            EXPECT_EQ(holder.waiter_state, "Blocked") << hold_ms;
            if (hold_ms > 16) {
                EXPECT_FALSE(taken);
                EXPECT_EQ(waited, 16u);
                lv_lock(); // the holder still has it until it lets go
                EXPECT_EQ(tovu_get_tick(), holder.released_at);
            } else {
                EXPECT_TRUE(taken);
                EXPECT_EQ(tovu_get_tick(), holder.released_at);
            }
            EXPECT_GE(holder.released_at - start, hold_ms);
            lv_unlock();
            tovu_thread_join(thread.tovu_thread);
        }
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

// A signal before the wait is kept; the wait after it blocks until the next signal, which a
// lower-priority thread sends only once the waiter blocked.
TEST(LvglOs, SyncSignalBeforeTheWaitIsNotLost) {
    auto r = run_firmware([] {
        static lv_thread_sync_t sync;
        static bool signalled;
        static TovuThreadId waiting_seen;
        ASSERT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);
        EXPECT_EQ(sync.sync_thread, nullptr);
        EXPECT_FALSE(sync.sync_pending);

        ASSERT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
        EXPECT_TRUE(sync.sync_pending);
        ASSERT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK); // at once
        EXPECT_FALSE(sync.sync_pending);

        signalled = false;
        static lv_thread_t signaller;
        lv_thread_init(&signaller, "lvsignal", LV_THREAD_PRIO_LOW,
                       [](void*) {
                           waiting_seen = sync.sync_thread;
                           signalled = true;
                           lv_thread_sync_signal(&sync);
                       },
                       2048, nullptr);
        EXPECT_FALSE(signalled);
        ASSERT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        EXPECT_TRUE(signalled);
        EXPECT_EQ(waiting_seen, tovu_thread_get_current_id());
        EXPECT_EQ(sync.sync_thread, nullptr);
        EXPECT_FALSE(sync.sync_pending);
        EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);
        tovu_thread_join(signaller.tovu_thread);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

TEST(LvglOs, ContractViolationsHalt) {
    static const dolv::test::HaltCase cases[] = {
        {"delete a thread",
         [] {
             static lv_thread_t thread;
             lv_thread_init(&thread, "lvdel", LV_THREAD_PRIO_LOWEST, [](void*) {}, 2048, nullptr);
             lv_thread_delete(&thread);
         },
         "TovuOsal: Cannot delete threads"},
        {"delete no thread", [] { lv_thread_delete(nullptr); }, "tovu_check failed"},
        {"thread without record",
         [] { lv_thread_init(nullptr, "lvnull", LV_THREAD_PRIO_MID, [](void*) {}, 2048, nullptr); },
         "tovu_check failed"},
        {"mutex without record", [] { lv_mutex_init(nullptr); }, "tovu_check failed"},
        {"lock without record", [] { lv_mutex_lock(nullptr); }, "tovu_check failed"},
        {"unlock without record", [] { lv_mutex_unlock(nullptr); }, "tovu_check failed"},
        {"timed lock before lv_init", [] { lv_os_tovu_lock_timeout(16); }, "tovu_check failed"},
        {"sync without record", [] { lv_thread_sync_init(nullptr); }, "tovu_check failed"},
        {"wait without record", [] { lv_thread_sync_wait(nullptr); }, "tovu_check failed"},
        {"signal without record", [] { lv_thread_sync_signal(nullptr); }, "tovu_check failed"},
    };
    dolv::test::expect_halts(cases);
}

// ---- Themes -----------------------------------------------------------------------------------

// A display of the device's kind in direct mode whose frames are kept.
struct Display {
    lv_display_t* disp = nullptr;
    int32_t w = 0;
    int32_t h = 0;
    uint32_t px_size = 0;
    std::vector<uint8_t> frame;

    static void flush(lv_display_t* disp, const lv_area_t*, uint8_t* px) {
        Display* d = static_cast<Display*>(lv_display_get_user_data(disp));
        if (lv_display_flush_is_last(disp)) {
            d->frame.assign(px, px + d->w * d->h * d->px_size);
        }
        lv_display_flush_ready(disp);
    }

    void create(int32_t width, int32_t height, lv_color_format_t cf) {
        w = width;
        h = height;
        px_size = lv_color_format_get_size(cf);
        uint32_t size = uint32_t(w * h) * px_size;
        disp = lv_display_create(w, h);
        lv_display_set_color_format(disp, cf);
        lv_display_set_buffers(disp, lv_malloc_zeroed(size), nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_flush_cb(disp, flush);
        lv_display_set_user_data(disp, this);
    }

    // The pixel's first byte: grey on the back (L8), blue on the front (blue, green, red).
    uint8_t at(int32_t x, int32_t y, int channel = 0) const { return frame[(y * w + x) * px_size + channel]; }
};

struct Displays {
    Display front;
    Display back;
};

// The device's two displays, each with its theme.
void start(Displays* d) {
    lv_init();
    d->front.create(72, 16, LV_COLOR_FORMAT_RGB888);
    d->back.create(160, 80, LV_COLOR_FORMAT_L8);
    lv_display_set_theme(d->front.disp, lv_theme_front_alloc(d->front.disp));
    lv_display_set_theme(d->back.disp, lv_theme_back_alloc(d->back.disp));
}

uint32_t hex(lv_color_t c) {
    return lv_color_to_u32(c) & 0xFFFFFF;
}

std::vector<std::string> log_lines;

// What the firmware relies on of the library's configuration: the refresh period, the default
// font and drive, the log level and the text of a new label.
TEST(LvglConfiguration, WhatTheFirmwareReliesOn) {
    auto r = run_firmware([] {
        static Displays d;
        start(&d);
        EXPECT_EQ(lv_display_get_refr_timer(d.front.disp)->period, 16u);
        EXPECT_EQ(lv_display_get_refr_timer(d.back.disp)->period, 16u);
        EXPECT_EQ(lv_font_get_default(), &lv_font_tiny5_8);
        EXPECT_EQ(LV_FS_DEFAULT_DRIVE_LETTER, 'C');
        EXPECT_STREQ(lv_label_get_text(lv_label_create(lv_display_get_screen_active(d.back.disp))), "");

        lv_log_register_print_cb([](lv_log_level_t, const char* line) { log_lines.push_back(line); });
        static const struct {
            lv_log_level_t level;
            bool printed;
        } levels[] = {
            {LV_LOG_LEVEL_TRACE, false}, {LV_LOG_LEVEL_INFO, false}, {LV_LOG_LEVEL_WARN, true},
            {LV_LOG_LEVEL_ERROR, true},  {LV_LOG_LEVEL_USER, true},
        };
        for (const auto& l : levels) {
            log_lines.clear();
            lv_log_add(l.level, __FILE__, __LINE__, __func__, "level %d", l.level);
            EXPECT_EQ(log_lines.size(), l.printed ? 1u : 0u) << int(l.level);
        }
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

TEST(LvglThemes, PlainObjectsAndScreensOnEachDisplay) {
    auto r = run_firmware([] {
        static Displays d;
        start(&d);
        static const struct {
            const char* display;
            Display* d;
            uint32_t text;
            const lv_font_t* font;
            int32_t scrollbar_width;
            const lv_font_t* small;
            const lv_font_t* large;
        } cases[] = {
            {"back", &d.back, 0xAAAAAA, &lv_font_cubic_12, 3, &lv_font_tiny5_8, &lv_font_cubic_12},
            {"front", &d.front, 0x666666, &lv_font_tiny5_8, 0, &lv_font_tiny_6, &lv_font_ark_numerals_regular_10},
        };
        for (const auto& c : cases) {
            lv_theme_t* th = lv_display_get_theme(c.d->disp);
            ASSERT_NE(th, nullptr) << c.display;
            EXPECT_EQ(th->disp, c.d->disp) << c.display;
            EXPECT_EQ(th->font_small, c.small) << c.display;
            EXPECT_EQ(th->font_normal, c.font) << c.display;
            EXPECT_EQ(th->font_large, c.large) << c.display;

            lv_obj_t* screen = lv_display_get_screen_active(c.d->disp);
            EXPECT_EQ(lv_obj_get_style_bg_opa(screen, LV_PART_MAIN), LV_OPA_COVER) << c.display;
            EXPECT_EQ(hex(lv_obj_get_style_bg_color(screen, LV_PART_MAIN)), 0x000000u) << c.display;
            EXPECT_EQ(lv_obj_get_style_width(screen, LV_PART_SCROLLBAR), c.scrollbar_width) << c.display;

            lv_obj_t* obj = lv_obj_create(screen);
            EXPECT_EQ(hex(lv_obj_get_style_text_color(obj, LV_PART_MAIN)), c.text) << c.display;
            EXPECT_EQ(lv_obj_get_style_text_opa(obj, LV_PART_MAIN), LV_OPA_COVER) << c.display;
            EXPECT_EQ(lv_obj_get_style_text_font(obj, LV_PART_MAIN), c.font) << c.display;
            EXPECT_EQ(lv_obj_get_style_width(obj, LV_PART_SCROLLBAR), c.scrollbar_width) << c.display;
            EXPECT_EQ(hex(lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR)), 0xFFFFFFu) << c.display;
            EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR), LV_OPA_COVER) << c.display;
            // the plain object gets the normal style, not the screen's background
            EXPECT_NE(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), LV_OPA_COVER) << c.display;

            // a bar: the normal text on its main part, white (the focused style) on its
            // indicator
            lv_obj_t* bar = lv_bar_create(screen);
            EXPECT_EQ(hex(lv_obj_get_style_text_color(bar, LV_PART_MAIN)), c.text) << c.display;
            EXPECT_EQ(hex(lv_obj_get_style_text_color(bar, LV_PART_INDICATOR)), 0xFFFFFFu)
                << c.display;
            EXPECT_EQ(hex(lv_obj_get_style_text_color(obj, LV_PART_INDICATOR)), c.text)
                << c.display;
            lv_obj_delete(bar);

            // a widget of the firmware's base class: the normal style, and on the back display
            // the scrollbar too
            lv_obj_t* widget = lv_obj_class_create_obj(&widget_lvgl_class, screen);
            lv_obj_class_init_obj(widget);
            EXPECT_EQ(hex(lv_obj_get_style_text_color(widget, LV_PART_MAIN)), c.text) << c.display;
            EXPECT_EQ(lv_obj_get_style_width(widget, LV_PART_SCROLLBAR), c.scrollbar_width)
                << c.display;
            lv_obj_delete(widget);

            // a new screen of the display is a screen again
            lv_display_set_default(c.d->disp);
            lv_obj_t* other = lv_obj_create(nullptr);
            EXPECT_EQ(lv_obj_get_style_bg_opa(other, LV_PART_MAIN), LV_OPA_COVER) << c.display;
            EXPECT_NE(hex(lv_obj_get_style_text_color(other, LV_PART_MAIN)), c.text) << c.display;
            lv_obj_delete(other);
        }
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

// Rows match the exact class: a class of the firmware's own derived from the plain object gets
// nothing, unless it is theme-inheritable (then the plain object's row applies, as its base).
TEST(LvglThemes, RowsMatchTheExactClass) {
    auto r = run_firmware([] {
        static const lv_obj_class_t own_class = {
            &lv_obj_class, nullptr, nullptr, nullptr, nullptr, "own", 20, 10,
            LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(lv_obj_t),
            LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
        };
        static const lv_obj_class_t inheriting_class = {
            &lv_obj_class, nullptr, nullptr, nullptr, nullptr, "inheriting", 20, 10,
            LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(lv_obj_t),
            LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
        };
        static Displays d;
        start(&d);
        lv_obj_t* screen = lv_display_get_screen_active(d.back.disp);
        // the screen's own text colour is what an unstyled child inherits
        uint32_t inherited = hex(lv_obj_get_style_text_color(screen, LV_PART_MAIN));
        ASSERT_NE(inherited, 0xAAAAAAu);

        lv_obj_t* own = lv_obj_class_create_obj(&own_class, screen);
        lv_obj_class_init_obj(own);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(own, LV_PART_MAIN)), inherited);
        EXPECT_NE(lv_obj_get_style_width(own, LV_PART_SCROLLBAR), 3);

        lv_obj_t* inheriting = lv_obj_class_create_obj(&inheriting_class, screen);
        lv_obj_class_init_obj(inheriting);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(inheriting, LV_PART_MAIN)), 0xAAAAAAu);
        EXPECT_EQ(lv_obj_get_style_width(inheriting, LV_PART_SCROLLBAR), 3);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

// A plain object whose text overflows it: on the back display its text is grey 0xAAAAAA and a
// 3-pixel white scrollbar runs down its right edge; on the front the text is grey 0x666666 and
// nothing white is drawn.
TEST(LvglThemes, RenderedPlainObjectWithOverflowingText) {
    auto r = run_firmware([] {
        static Displays d;
        start(&d);
        struct Box {
            Display* d;
            lv_area_t area;
        };
        Box boxes[] = {{&d.back, {10, 10, 99, 49}}, {&d.front, {0, 0, 71, 15}}};
        for (Box& b : boxes) {
            lv_obj_t* obj = lv_obj_create(lv_display_get_screen_active(b.d->disp));
            lv_obj_set_pos(obj, b.area.x1, b.area.y1);
            lv_obj_set_size(obj, lv_area_get_width(&b.area), lv_area_get_height(&b.area));
            lv_obj_t* label = lv_label_create(obj);
            lv_obj_set_width(label, LV_PCT(100));
            lv_label_set_text(label, "one two three four five six seven eight nine ten eleven twelve");
            lv_refr_now(b.d->disp);
            ASSERT_EQ(b.d->frame.size(), size_t(b.d->w * b.d->h) * b.d->px_size);
        }

        const Display& back = d.back;
        int text_px = 0;
        for (int32_t y = 0; y < back.h; y++) {
            for (int32_t x = 0; x < back.w; x++) {
                uint8_t v = back.at(x, y);
                bool in_bar = x >= 97 && x <= 99 && y >= 10 && y <= 49;
                if (v == 255) {
                    EXPECT_TRUE(in_bar) << "white at " << x << "," << y;
                } else if (v == 0xAA) {
                    text_px++;
                } else {
                    EXPECT_EQ(v, 0) << "at " << x << "," << y;
                }
            }
        }
        EXPECT_GT(text_px, 20);
        int bar_px = 0;
        for (int32_t y = 10; y <= 49; y++) {
            bar_px += back.at(97, y) == 255 && back.at(98, y) == 255 && back.at(99, y) == 255;
            EXPECT_NE(back.at(96, y), 255);
        }
        EXPECT_GE(bar_px, 5);

        const Display& front = d.front;
        text_px = 0;
        for (int32_t y = 0; y < front.h; y++) {
            for (int32_t x = 0; x < front.w; x++) {
                uint8_t b = front.at(x, y, 0), g = front.at(x, y, 1), rr = front.at(x, y, 2);
                EXPECT_TRUE(b == g && g == rr) << "colour at " << x << "," << y;
                if (b == 0x66) {
                    text_px++;
                } else {
                    EXPECT_EQ(b, 0) << "at " << x << "," << y;
                }
            }
        }
        EXPECT_GT(text_px, 20);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

} // namespace

// A menu of two items on each display, the first selected: on the back display the selected
// item is inverted (white box, black text and icon) and its sub-label and arrow show while the
// other item's stay transparent; on the front the selected item's text turns white, its icon,
// sub-label and arrow appear, and the menu snaps the selected item to the centre.
TEST(LvglThemes, MenuOnEachDisplay) {
    auto r = run_firmware([] {
        static Displays d;
        start(&d);
        static const struct {
            const char* display;
            Display* d;
            uint32_t text;          // an item's text, not selected
            uint32_t selected_text; // the selected item's text
            bool inverted;          // the selected item has a white box
            lv_opa_t icon_opa;      // the icon of an item not selected
            uint32_t icon_recolor;  // the icon's recolour, not selected (back only)
            lv_scroll_snap_t snap;
        } cases[] = {
            {"back", &d.back, 0xAAAAAA, 0x000000, true, LV_OPA_COVER, 0xAAAAAA, LV_SCROLL_SNAP_NONE},
            {"front", &d.front, 0x666666, 0xFFFFFF, false, LV_OPA_TRANSP, 0, LV_SCROLL_SNAP_CENTER},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.display);
            Widget* root = reinterpret_cast<Widget*>(lv_display_get_screen_active(c.d->disp));
            Menu* menu = menu_alloc(root);
            menu_add_item(menu, "One", "sub", &I_load_error_9x9, 0, nullptr, nullptr);
            menu_add_item(menu, "Two", "sub", &I_load_error_9x9, 1, nullptr, nullptr);
            lv_obj_t* obj = &menu_get_base(menu)->base;
            EXPECT_EQ(lv_obj_get_scroll_snap_y(obj), c.snap);
            lv_obj_t* selected = lv_obj_get_child(obj, 0);
            lv_obj_t* other = lv_obj_get_child(obj, 1);

            EXPECT_EQ(hex(lv_obj_get_style_text_color(selected, LV_PART_MAIN)), c.selected_text);
            EXPECT_EQ(hex(lv_obj_get_style_text_color(other, LV_PART_MAIN)), c.text);
            EXPECT_EQ(lv_obj_get_style_bg_opa(selected, LV_PART_MAIN) == LV_OPA_COVER, c.inverted);
            EXPECT_NE(lv_obj_get_style_bg_opa(other, LV_PART_MAIN), LV_OPA_COVER);

            // icon, label, sub-label, arrow
            lv_obj_t* icon = lv_obj_get_child(other, 0);
            EXPECT_EQ(lv_obj_get_style_image_opa(icon, LV_PART_MAIN), c.icon_opa);
            EXPECT_EQ(lv_obj_get_style_image_opa(lv_obj_get_child(selected, 0), LV_PART_MAIN),
                      LV_OPA_COVER);
            if (c.inverted) {
                EXPECT_EQ(hex(lv_obj_get_style_image_recolor(icon, LV_PART_MAIN)), c.icon_recolor);
                EXPECT_EQ(hex(lv_obj_get_style_image_recolor(lv_obj_get_child(selected, 0),
                                                             LV_PART_MAIN)),
                          0x000000u);
            }
            for (int32_t part : {2, 3}) {
                SCOPED_TRACE(part == 2 ? "sub-label" : "arrow");
                EXPECT_EQ(lv_obj_get_style_text_opa(lv_obj_get_child(other, part), LV_PART_MAIN),
                          LV_OPA_TRANSP);
                lv_obj_t* shown = lv_obj_get_child(selected, part);
                EXPECT_EQ(lv_obj_get_style_text_opa(shown, LV_PART_MAIN), LV_OPA_COVER);
                EXPECT_EQ(hex(lv_obj_get_style_text_color(shown, LV_PART_MAIN)), c.selected_text);
            }
            menu_free(menu);
        }
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

// A submenu of two items on each display, the first selected: inverted on the back display with
// a cursor that takes no room; on the front the selected item's text turns white, its cursor
// shows while the other's stays transparent, and the list snaps to the centre.
TEST(LvglThemes, SubmenuOnEachDisplay) {
    auto r = run_firmware([] {
        static Displays d;
        start(&d);
        static const struct {
            const char* display;
            Display* d;
            uint32_t text;
            uint32_t selected_text;
            bool back;
        } cases[] = {
            {"back", &d.back, 0xAAAAAA, 0x000000, true},
            {"front", &d.front, 0x666666, 0xFFFFFF, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.display);
            Widget* root = reinterpret_cast<Widget*>(lv_display_get_screen_active(c.d->disp));
            Submenu* submenu = submenu_alloc(root);
            submenu_add_item(submenu, "One", 0, nullptr, nullptr);
            submenu_add_item(submenu, "Two", 1, nullptr, nullptr);
            lv_obj_t* obj = &submenu_get_base(submenu)->base;
            EXPECT_EQ(lv_obj_get_scroll_snap_y(obj), c.back ? LV_SCROLL_SNAP_NONE : LV_SCROLL_SNAP_CENTER);
            lv_obj_t* selected = lv_obj_get_child(obj, 0);
            lv_obj_t* other = lv_obj_get_child(obj, 1);
            EXPECT_EQ(hex(lv_obj_get_style_text_color(selected, LV_PART_MAIN)), c.selected_text);
            EXPECT_EQ(hex(lv_obj_get_style_text_color(other, LV_PART_MAIN)), c.text);
            EXPECT_EQ(lv_obj_get_style_bg_opa(selected, LV_PART_MAIN) == LV_OPA_COVER, c.back);
            lv_obj_t* cursor = lv_obj_get_child(selected, 0);
            lv_obj_t* other_cursor = lv_obj_get_child(other, 0);
            if (c.back) {
                EXPECT_EQ(lv_obj_get_style_width(cursor, LV_PART_MAIN), 0);
                EXPECT_EQ(lv_obj_get_style_margin_right(cursor, LV_PART_MAIN), -3);
            } else {
                EXPECT_EQ(lv_obj_get_style_text_opa(other_cursor, LV_PART_MAIN), LV_OPA_TRANSP);
                EXPECT_EQ(lv_obj_get_style_text_opa(cursor, LV_PART_MAIN), LV_OPA_COVER);
                EXPECT_EQ(hex(lv_obj_get_style_text_color(cursor, LV_PART_MAIN)), 0xFFFFFFu);
            }
            submenu_free(submenu);
        }
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}
