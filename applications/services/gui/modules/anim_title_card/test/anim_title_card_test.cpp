// The animated title card on the emulated core: the card's generated wave and an icon animation
// on a card read through the storage service, both displays with their themes, the graphics
// library's timers run by the test on its own clock. Construction, the icon, the wave's bounce
// of icon and title, the title's slide, screenshots, and the contract checks.

#include "anim_title_card_i.h"

#include "anim_image_i.h"
#include "storage_test_util.h"
#include "widget_fixture.h"

#include "tovu/core/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace storage_test;
using widget_test::hex;
using widget_test::root;

namespace {

// ---- The card's files ---------------------------------------------------------------------

const char* const kWave = ANIM_TITLE_CARD_BACKGROUND_PATH;
const char* const kIcon = "/ext/apps_assets/settings/animations/settings_front_13x13.anim";

// A file the build made for the card, found through the card assets' manifest.
const std::string& asset(const std::string& card_path) {
    static std::vector<std::pair<std::string, std::string>> loaded;
    for (const auto& [p, bytes] : loaded) {
        if (p == card_path) return bytes;
    }
    std::ifstream manifest(DOLV_CARD_ASSETS_MANIFEST);
    std::string line, file;
    while (std::getline(manifest, line)) {
        if (line.rfind(card_path + "\t", 0) == 0) file = line.substr(card_path.size() + 1);
    }
    EXPECT_FALSE(file.empty()) << card_path << " is not among the card's assets";
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_GT(bytes.str().size(), 28u) << file;
    loaded.emplace_back(card_path, bytes.str());
    return loaded.back().second;
}

AnimImageFileHeader header_of(const std::string& file) {
    AnimImageFileHeader h{};
    std::memcpy(&h, file.data(), sizeof h);
    return h;
}

// A board whose card is a tool-made pair of FAT32 volumes with the wave and the icon at their
// card paths.
std::string board_with_assets() {
    uint32_t second = 63 + 0x80000, rest = uint32_t(kCardBytes / 512) - second;
    std::string dir = board_with_partitions(kCardBytes, {{63, 0x80000}, {second, rest}});
    std::string bkp = new_volume_file("atc_bkp.img", 0x80000ull * 512);
    std::string ext = new_volume_file("atc_ext.img", uint64_t(rest) * 512);
    for (const std::string& v : {bkp, ext}) {
        ToolResult t = run_tool({"mkfs.fat", "-F", "32", v});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    std::vector<std::string> made;
    for (const std::string card_path : {kWave, kIcon}) {
        std::string on_volume = card_path.substr(std::strlen("/ext"));
        for (size_t slash = on_volume.find('/', 1); slash != std::string::npos;
             slash = on_volume.find('/', slash + 1)) {
            std::string folder = on_volume.substr(0, slash);
            if (std::find(made.begin(), made.end(), folder) != made.end()) continue;
            made.push_back(folder);
            ToolResult t = run_tool({"mmd", "-i", ext, "::" + folder});
            EXPECT_EQ(t.status, 0) << t.output;
        }
        std::string host = new_volume_file("atc_asset", 0);
        FILE* f = std::fopen(host.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        const std::string& bytes = asset(card_path);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        ToolResult t = run_tool({"mcopy", "-o", "-i", ext, host, "::" + on_volume});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    put_partition(card_image(dir), 0, bkp);
    put_partition(card_image(dir), 1, ext);
    return dir;
}

// ---- The library --------------------------------------------------------------------------

// The displays, started afresh by start_library.
widget_test::Displays* displays;

void start_library() {
    displays = widget_test::start();
    lvtest::now_ms = 1000;
}

lvtest::Display& front() { return displays->front; }
lvtest::Display& back() { return displays->back; }

// Runs the library's timers millisecond by millisecond.
void run_for(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t++) {
        lvtest::now_ms++;
        lv_timer_handler();
    }
}

// The frame of `file` that the widget's canvas shows: its index, -1 for anything else.
int shown(AnimImage* a, const std::string& file) {
    const lv_image_dsc_t* img = lv_canvas_get_image(a->canvas);
    AnimImageFileHeader h = header_of(file);
    size_t size = size_t(h.width) * h.height * h.bytes_per_pixel;
    if (img->header.w != h.width || img->header.h != h.height || img->data_size < size) return -1;
    for (uint32_t k = 0; k < h.frame_count; k++) {
        if (std::memcmp(img->data, file.data() + 28 + k * size, size) == 0) return int(k);
    }
    return -1;
}

// The same, for a widget that played frame `last` before: the frame after it, the same frame
// again, or else any (a file may hold equal frames).
int shown_after(AnimImage* a, const std::string& file, int last) {
    const lv_image_dsc_t* img = lv_canvas_get_image(a->canvas);
    AnimImageFileHeader h = header_of(file);
    size_t size = size_t(h.width) * h.height * h.bytes_per_pixel;
    for (int k : {last + 1, last}) {
        if (k >= 0 && uint32_t(k) < h.frame_count && img->data_size >= size &&
            std::memcmp(img->data, file.data() + 28 + size_t(k) * size, size) == 0) {
            return k;
        }
    }
    return shown(a, file);
}

lv_obj_t* obj_of(AnimImage* a) { return &anim_image_get_base(a)->base; }
lv_obj_t* obj_of(AnimTitleCard* card) { return &card->base.base; }

int32_t offset_y(lv_obj_t* obj) { return lv_obj_get_style_translate_y(obj, LV_PART_MAIN); }

// One step of the bounce seen: the wave's frame shown when icon and title moved, and where to.
struct Bounce {
    int frame;
    int32_t offset;
    bool operator==(const Bounce& o) const { return frame == o.frame && offset == o.offset; }
};
std::ostream& operator<<(std::ostream& os, const Bounce& b) {
    return os << "+" << b.offset << "@" << b.frame;
}

// Runs the timers until the wave has hidden itself (at most `ms`), noting every move of the
// title, each checked against the icon's; `frames` gets every wave frame shown, in order.
std::vector<Bounce> run_wave(AnimTitleCard* card, uint32_t ms, std::vector<int>* frames = nullptr) {
    std::vector<Bounce> seen;
    int32_t offset = offset_y(card->title_label);
    int frame = shown(card->background_anim_image, asset(kWave));
    for (uint32_t t = 0; t < ms && widget_is_visible(anim_image_get_base(card->background_anim_image)); t++) {
        run_for(1);
        int now = shown_after(card->background_anim_image, asset(kWave), frame);
        if (frames != nullptr && now != frame) frames->push_back(now);
        frame = now;
        EXPECT_EQ(offset_y(obj_of(card->icon_anim_image)), offset_y(card->title_label));
        if (offset_y(card->title_label) != offset) {
            offset = offset_y(card->title_label);
            seen.push_back({now, offset});
        }
    }
    return seen;
}

const std::vector<Bounce> kOneRun = {{2, 1}, {6, 2}, {8, 1}, {12, 0}, {24, 1}, {30, 0}};

} // namespace

TEST(AnimTitleCard, ConstructionOrderAndTheWaveAtRest) {
    std::string dir = board_with_assets();
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {
        start_library();
        EXPECT_STREQ(anim_title_card_lvgl_class.name, "widget-anim-title-card");
        EXPECT_EQ(anim_title_card_lvgl_class.base_class, &widget_lvgl_class);
        EXPECT_STREQ(anim_title_card_label_lvgl_class.name, "anim-title-card-label");
        EXPECT_EQ(anim_title_card_label_lvgl_class.base_class, &lv_label_class);

        AnimTitleCard* card = anim_title_card_alloc(root(front()));
        lv_obj_t* obj = obj_of(card);
        EXPECT_EQ(card->background_anim_frame_idx, 0u);
        // icon, title, then the wave
        ASSERT_EQ(lv_obj_get_child_count(obj), 3u);
        EXPECT_EQ(lv_obj_get_child(obj, 0), obj_of(card->icon_anim_image));
        EXPECT_EQ(lv_obj_get_child(obj, 1), card->title_label);
        EXPECT_EQ(lv_obj_get_child(obj, 2), obj_of(card->background_anim_image));
        EXPECT_TRUE(lv_obj_check_type(obj_of(card->icon_anim_image), &anim_image_lvgl_class));
        EXPECT_TRUE(lv_obj_check_type(card->title_label, &anim_title_card_label_lvgl_class));
        EXPECT_TRUE(lv_obj_check_type(obj_of(card->background_anim_image), &anim_image_lvgl_class));
        EXPECT_EQ(hex(lv_obj_get_style_text_color(card->title_label, LV_PART_MAIN)), 0xFFFFFFu);
        EXPECT_EQ(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN), LV_FLEX_FLOW_ROW);
        EXPECT_EQ(lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
        EXPECT_EQ(lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
        EXPECT_EQ(lv_obj_get_style_flex_track_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);

        // The wave: out of the row, hidden, added on top, loaded and stopped at its first frame
        // with looping off, its steps armed at frame 2
        AnimImage* wave = card->background_anim_image;
        EXPECT_TRUE(lv_obj_has_flag(obj_of(wave), LV_OBJ_FLAG_IGNORE_LAYOUT));
        EXPECT_TRUE(lv_obj_has_flag(obj_of(wave), LV_OBJ_FLAG_HIDDEN));
        EXPECT_EQ(lv_obj_get_style_blend_mode(obj_of(wave), LV_PART_MAIN), LV_BLEND_MODE_ADDITIVE);
        ASSERT_TRUE(wave->is_loaded);
        EXPECT_STREQ(wave->file_path, "/ext/apps_assets/gui/animations/wave_invitation_72x16.anim");
        EXPECT_FALSE(wave->current_range.loop);
        EXPECT_TRUE(lv_timer_get_paused(wave->timer));
        EXPECT_FALSE(storage_file_is_open(wave->file));
        EXPECT_EQ(wave->frame_callback_idx, 2u);
        EXPECT_EQ(shown(wave, asset(kWave)), 0);
        run_for(500);
        EXPECT_EQ(shown(wave, asset(kWave)), 0) << "nothing plays at rest";
        // The bounce's last step comes at frame 30: the wave must have more frames than that
        EXPECT_GT(wave->frame_count, 30u);

        // As large as the parent; the front theme's title-card spacing and font; the wave laid
        // at the card's corner whatever the row does
        lv_obj_update_layout(obj);
        EXPECT_EQ(lv_obj_get_width(obj), 72);
        EXPECT_EQ(lv_obj_get_height(obj), 16);
        EXPECT_EQ(lv_obj_get_style_pad_column(obj, LV_PART_MAIN), 2);
        EXPECT_EQ(lv_obj_get_style_text_font(card->title_label, LV_PART_MAIN), &lv_font_ark_regular_10);
        EXPECT_EQ(lv_obj_get_x(obj_of(wave)), 0);
        EXPECT_EQ(lv_obj_get_y(obj_of(wave)), 0);
        anim_title_card_free(card);
        EXPECT_FALSE(lv_obj_is_valid(obj));

        // The back theme has no row for the card: no theme look, the screen's font inherited
        AnimTitleCard* on_back = anim_title_card_alloc(root(back()));
        EXPECT_EQ(lv_obj_get_style_pad_column(obj_of(on_back), LV_PART_MAIN), 0);
        EXPECT_EQ(lv_obj_get_style_text_font(on_back->title_label, LV_PART_MAIN),
                  lv_obj_get_style_text_font(back().screen(), LV_PART_MAIN));
        EXPECT_EQ(offset_y(on_back->title_label), 0) << "not the still card's lowered title";
        anim_title_card_free(on_back);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

TEST(AnimTitleCard, IconStopsAtItsFirstFrameAndPlaysARangeOnce) {
    std::string dir = board_with_assets();
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {
        start_library();
        AnimTitleCard* card = anim_title_card_alloc(root(front()));
        AnimImage* icon = card->icon_anim_image;
        const std::string& file = asset(kIcon);
        anim_title_card_set_icon(card, kIcon);
        EXPECT_EQ(shown(icon, file), 0);
        EXPECT_TRUE(lv_timer_get_paused(icon->timer));
        EXPECT_FALSE(storage_file_is_open(icon->file));
        run_for(300);
        EXPECT_EQ(shown(icon, file), 0) << "stopped";

        // 60 to 67: the first at once, then one a frame period, once, and it stays at the last
        anim_title_card_run_icon_anim(card, 60, 67);
        EXPECT_EQ(shown(icon, file), 60);
        std::vector<int> frames;
        for (int t = 0, last = 60; t < 600; t++) {
            run_for(1);
            int now = shown_after(icon, file, last);
            if (now != last) frames.push_back(last = now);
        }
        EXPECT_EQ(frames, (std::vector<int>{61, 62, 63, 64, 65, 66, 67}));
        EXPECT_TRUE(lv_timer_get_paused(icon->timer));
        EXPECT_FALSE(storage_file_is_open(icon->file));

        // One frame: shown at once, nothing after
        anim_title_card_run_icon_anim(card, 59, 59);
        EXPECT_EQ(shown(icon, file), 59);
        run_for(200);
        EXPECT_EQ(shown(icon, file), 59);
        EXPECT_TRUE(lv_timer_get_paused(icon->timer));

        // An icon that cannot be loaded shows the load-error picture, 9 x 9
        anim_title_card_set_icon(card, "/ext/apps_assets/missing.anim");
        EXPECT_EQ(lv_canvas_get_image(icon->canvas)->header.cf, LV_COLOR_FORMAT_I1);
        EXPECT_EQ(lv_canvas_get_image(icon->canvas)->header.w, 9u);
        anim_title_card_free(card);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

TEST(AnimTitleCard, TheWaveBouncesIconAndTitleOnceAndHides) {
    std::string dir = board_with_assets();
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {
        start_library();
        AnimTitleCard* card = anim_title_card_alloc(root(front()));
        anim_title_card_set_icon(card, kIcon);
        char title[] = "Menu";
        anim_title_card_set_title(card, title);
        std::strcpy(title, "Mend");
        EXPECT_STREQ(lv_label_get_text(card->title_label), "Menu");
        AnimImage* wave = card->background_anim_image;
        const uint32_t frame_count = header_of(asset(kWave)).frame_count;

        lv_obj_update_layout(obj_of(card));
        lv_area_t title_at, icon_at;
        lv_obj_get_coords(card->title_label, &title_at);
        lv_obj_get_coords(obj_of(card->icon_anim_image), &icon_at);

        anim_title_card_run_background_anim(card);
        EXPECT_TRUE(widget_is_visible(anim_image_get_base(wave)));
        EXPECT_TRUE(storage_file_is_open(wave->file));
        std::vector<int> frames;
        EXPECT_EQ(run_wave(card, 3000, &frames), kOneRun);
        // Every frame once, in order, then the wave hides itself; icon and title at rest
        std::vector<int> all;
        for (uint32_t k = 0; k < frame_count; k++) all.push_back(int(k));
        frames.insert(frames.begin(), 0);
        EXPECT_EQ(frames, all);
        EXPECT_FALSE(widget_is_visible(anim_image_get_base(wave)));
        EXPECT_TRUE(lv_timer_get_paused(wave->timer));
        EXPECT_FALSE(storage_file_is_open(wave->file));
        EXPECT_EQ(offset_y(card->title_label), 0);
        EXPECT_EQ(card->background_anim_frame_idx, 6u);

        // The offset moves them down on the screen, icon and title alike
        lv_obj_set_style_translate_y(card->title_label, 2, LV_PART_MAIN);
        lv_obj_set_style_translate_y(obj_of(card->icon_anim_image), 2, LV_PART_MAIN);
        lv_obj_update_layout(obj_of(card));
        lv_area_t title_moved, icon_moved;
        lv_obj_get_coords(card->title_label, &title_moved);
        lv_obj_get_coords(obj_of(card->icon_anim_image), &icon_moved);
        EXPECT_EQ(title_moved.y1, title_at.y1 + 2);
        EXPECT_EQ(icon_moved.y1, icon_at.y1 + 2);
        EXPECT_EQ(title_moved.x1, title_at.x1);
        lv_obj_set_style_translate_y(card->title_label, 0, LV_PART_MAIN);
        lv_obj_set_style_translate_y(obj_of(card->icon_anim_image), 0, LV_PART_MAIN);

        // A second run bounces the same way
        run_for(1000);
        anim_title_card_run_background_anim(card);
        EXPECT_EQ(run_wave(card, 3000), kOneRun);
        EXPECT_FALSE(widget_is_visible(anim_image_get_base(wave)));

        // A run restarted half-way (title down by 1 after frame 8) starts over from the rest
        // position and bounces fully again, back to rest at its end
        anim_title_card_run_background_anim(card);
        std::vector<Bounce> first_steps;
        while (wave->current_idx <= 10) { // until frame 10 has shown
            std::vector<Bounce> step = run_wave(card, 1);
            first_steps.insert(first_steps.end(), step.begin(), step.end());
        }
        EXPECT_EQ(first_steps, (std::vector<Bounce>{{2, 1}, {6, 2}, {8, 1}}));
        anim_title_card_run_background_anim(card);
        EXPECT_EQ(offset_y(card->title_label), 0);
        EXPECT_EQ(offset_y(obj_of(card->icon_anim_image)), 0);
        EXPECT_EQ(run_wave(card, 3000), kOneRun);
        EXPECT_FALSE(widget_is_visible(anim_image_get_base(wave)));
        anim_title_card_free(card);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

TEST(AnimTitleCard, TitleSlidesLinearlyAndANewSlideReplacesTheRunningOne) {
    std::string dir = board_with_assets();
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {
        start_library();
        AnimTitleCard* card = anim_title_card_alloc(root(front()));
        anim_title_card_set_title(card, "Go");
        auto x = [card] { return lv_obj_get_style_translate_x(card->title_label, LV_PART_MAIN); };
        anim_title_card_run_title_anim(card, -16, 16, 256);
        EXPECT_EQ(x(), -16) << "the start at once";
        std::vector<int32_t> at_quarters;
        for (int q = 0; q < 4; q++) {
            run_for(64);
            at_quarters.push_back(x());
        }
        EXPECT_EQ(at_quarters, (std::vector<int32_t>{-8, 0, 8, 16}));
        run_for(500);
        EXPECT_EQ(x(), 16) << "stays at the end";

        // (times in whole periods of the library's animation timer, 16 ms)
        anim_title_card_run_title_anim(card, 0, 40, 320);
        run_for(160);
        EXPECT_EQ(x(), 20);
        anim_title_card_run_title_anim(card, 30, 0, 160);
        EXPECT_EQ(x(), 30);
        run_for(80);
        EXPECT_EQ(x(), 15);
        run_for(600);
        EXPECT_EQ(x(), 0) << "the first slide's end never comes";
        anim_title_card_free(card);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

// The card at rest, its icon at the end of its entry, and in the middle of the wave (frame 6:
// icon and title 2 pixels down, the wave added on top), on both displays with their themes. The two waves run one after the
// other: a file being read is the reader's alone until it is closed.
TEST(AnimTitleCard, Screenshots) {
    std::string dir = board_with_assets();
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {
        start_library();
        struct Shot {
            lvtest::Display* display;
            const char* name;
        };
        for (Shot shot : {Shot{&front(), "front"}, Shot{&back(), "back"}}) {
            SCOPED_TRACE(shot.name);
            AnimTitleCard* card = anim_title_card_alloc(root(*shot.display));
            anim_title_card_set_icon(card, kIcon);
            anim_title_card_set_title(card, "Settings");
            anim_title_card_run_icon_anim(card, 59, 59); // the whole gear (frame 0 is empty)
            widget_test::expect_screenshot(*shot.display, std::string("anim_title_card_") + shot.name);

            AnimImage* wave = card->background_anim_image;
            anim_title_card_run_background_anim(card);
            while (wave->current_idx <= 6) run_for(1); // until frame 6 has shown
            ASSERT_EQ(shown(wave, asset(kWave)), 6);
            ASSERT_EQ(offset_y(card->title_label), 2);
            widget_test::expect_screenshot(*shot.display,
                                           std::string("anim_title_card_") + shot.name + "_wave");
            anim_title_card_free(card);
        }
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

namespace {
struct HaltOnBoard {
    const char* name;
    void (*body)(AnimTitleCard* card);
};
} // namespace

TEST(AnimTitleCard, ContractViolationsHalt) {
    std::string dir = board_with_assets();
    static const HaltOnBoard cases[] = {
        {"a null parent", [](AnimTitleCard*) { anim_title_card_alloc(nullptr); }},
        {"a null card's free", [](AnimTitleCard*) { anim_title_card_free(nullptr); }},
        {"a null card's icon", [](AnimTitleCard*) { anim_title_card_set_icon(nullptr, kIcon); }},
        {"a null card's title", [](AnimTitleCard*) { anim_title_card_set_title(nullptr, "x"); }},
        {"a null card's wave", [](AnimTitleCard*) { anim_title_card_run_background_anim(nullptr); }},
        {"a null card's icon range", [](AnimTitleCard*) { anim_title_card_run_icon_anim(nullptr, 0, 1); }},
        {"a null card's slide", [](AnimTitleCard*) { anim_title_card_run_title_anim(nullptr, 0, 1, 10); }},
        {"a null icon path", [](AnimTitleCard* card) { anim_title_card_set_icon(card, nullptr); }},
        {"a null title", [](AnimTitleCard* card) { anim_title_card_set_title(card, nullptr); }},
        {"an icon range that begins after its end",
         [](AnimTitleCard* card) {
             anim_title_card_set_icon(card, kIcon);
             anim_title_card_run_icon_anim(card, 5, 4);
         }},
    };
    for (const HaltOnBoard& c : cases) {
        SCOPED_TRACE(c.name);
        static const HaltOnBoard* current;
        current = &c;
        dolv::test::CoreResult res = on_board(dir, [](Storage*) {
            start_library();
            current->body(anim_title_card_alloc(root(front())));
        });
        EXPECT_CRASH(res, "tovu_check failed");
    }
}
