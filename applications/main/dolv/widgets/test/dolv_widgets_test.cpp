// The interval timer's widgets on the emulated core: the build's card files of the application
// on a card read through the storage service, both displays with their themes, the graphics
// library's timers run by the test on its own clock. The card files against the frames the
// widgets play; the timer card's time and its live copy of the front; the transition and pause
// overlays; the indicator's transition; the timer label's fonts and blink; the progress bar and
// view; the overview label; the animated menu's ranges and keys; screenshots; contract checks.

#include "anim_menu_i.h"
#include "overview_label_i.h"
#include "pause_overlay_i.h"
#include "progress_bar_i.h"
#include "progress_view_i.h"
#include "timer_card_i.h"
#include "timer_indicator_i.h"
#include "timer_label_i.h"
#include "transition_overlay_i.h"

#include "gui.h"
#include "lvgl_addons/fonts.h"
#include "lvgl_addons/lv_fs_storage.h"
#include "storage_test_util.h"
#include "widget_fixture.h"

#include "tovu/core/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

const std::string kDolv = "/ext/apps_assets/dolv/";
// Built from kDolv, so it has to stay below it: namespace-scope strings in one source file are
// initialised in the order they are written.
const std::string kAnims = kDolv + "animations/";

// The card files of the application, from the card assets' manifest: card path, build file.
const std::vector<std::pair<std::string, std::string>>& dolv_files() {
    // Filled on the first call and kept for the rest of the process. Emptiness is the sign that it
    // was not read yet, so a manifest that yields no line for this application is read again at
    // the next call.
    static std::vector<std::pair<std::string, std::string>> files;
    if (files.empty()) {
        std::ifstream manifest(DOLV_CARD_ASSETS_MANIFEST);
        std::string line;
        while (std::getline(manifest, line)) {
            size_t tab = line.find('\t');
            // rfind with position 0 can match at the very start only, so this is a "starts with"
            // test. A line without a tab, or one for another application's folder, is dropped.
            // What is left of the tab becomes the card path, what is right of it the build file.
            if (tab != std::string::npos && line.rfind(kDolv, 0) == 0) {
                files.emplace_back(line.substr(0, tab), line.substr(tab + 1));
            }
        }
    }
    return files;
}

// Looks the card path up in the manifest's pairs and reads the whole build file in binary. An
// unlisted path marks the test as failed but lets it go on with an empty string; a listed file
// that does not open also gives an empty string, so callers check the size or the header.
std::string bytes_of(const std::string& card_path) {
    for (const auto& [path, file] : dolv_files()) {
        if (path == card_path) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            return bytes.str();
        }
    }
    ADD_FAILURE() << card_path << " is not among the card's files";
    return {};
}

// Copies the header out with memcpy, as a string's buffer gives no alignment for the struct. A
// file shorter than the header leaves all fields zero, and the caller's check of the magic then
// fails instead of reading past the end.
AnimImageFileHeader header_of(const std::string& card_path) {
    AnimImageFileHeader h{};
    std::string bytes = bytes_of(card_path);
    if (bytes.size() >= sizeof h) {
        std::memcpy(&h, bytes.data(), sizeof h);
    }
    return h;
}

// A board whose card is a tool-made pair of FAT32 volumes with every file of the application at
// its card path; made once.
const std::string& board() {
    // The folder's name doubles as the "already made" mark: formatting and filling the volumes is
    // slow, so later tests in the process get the same board back.
    static std::string dir;
    if (!dir.empty()) {
        return dir;
    }
    // In sectors of 512 bytes: the first partition starts at 63 and has 0x80000 sectors (256 MiB),
    // so the second starts at 63 + 524288 = 524351 and takes the rest of the card.
    uint32_t second = 63 + 0x80000, rest = uint32_t(kCardBytes / 512) - second;
    dir = board_with_partitions(kCardBytes, {{63, 0x80000}, {second, rest}});
    // The volumes are first built as files of their own, since the FAT tools work on a bare
    // volume. Their sizes must equal the partitions' sector counts above, or they would not fit
    // where put_partition writes them.
    std::string bkp = new_volume_file("dw_bkp.img", 0x80000ull * 512);
    std::string ext = new_volume_file("dw_ext.img", uint64_t(rest) * 512);
    for (const std::string& v : {bkp, ext}) {
        ToolResult t = run_tool({"mkfs.fat", "-F", "32", v});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    std::vector<std::string> made;
    for (const auto& [card_path, file] : dolv_files()) {
        // The volume is what the firmware sees as /ext, so that prefix is cut:
        // "/ext/apps_assets/dolv/x.anim" goes to "/apps_assets/dolv/x.anim".
        std::string on_volume = card_path.substr(std::strlen("/ext"));
        // Walks the parent folders from the outermost in, because mmd does not make missing
        // parents. The search starts at 1 to pass over the leading slash:
        // "/apps_assets/dolv/animations/x.anim" gives "/apps_assets", then "/apps_assets/dolv",
        // then "/apps_assets/dolv/animations".
        for (size_t slash = on_volume.find('/', 1); slash != std::string::npos;
             slash = on_volume.find('/', slash + 1)) {
            std::string folder = on_volume.substr(0, slash);
            // Files share their folders, and a second mmd for the same name would clash with the
            // existing one.
            if (std::find(made.begin(), made.end(), folder) != made.end()) continue;
            made.push_back(folder);
            ToolResult t = run_tool({"mmd", "-i", ext, "::" + folder});
            EXPECT_EQ(t.status, 0) << t.output;
        }
        // "::" is the mtools name for the image given with -i; -o overwrites without asking, which
        // a test run could not answer.
        ToolResult t = run_tool({"mcopy", "-o", "-i", ext, file, "::" + on_volume});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    // Only now, with the files copied, do the volumes go into the card image; a copy into the
    // volume files after this point would not reach the card. The indices follow the order of the
    // partition table made above.
    put_partition(card_image(dir), 0, bkp);
    put_partition(card_image(dir), 1, ext);
    return dir;
}

// ---- The library --------------------------------------------------------------------------

widget_test::Displays* displays;

// Has to run first in a body on the board: front() and back() dereference the pointer set here.
// The storage driver is what lets the library open the card's paths, and the clock gets a fixed
// start so that the runs below are repeatable.
void start_library() {
    displays = widget_test::start();
    lv_storage_driver_init();
    lvtest::now_ms = 1000;
}

lvtest::Display& front() { return displays->front; }
lvtest::Display& back() { return displays->back; }

// Runs the library's timers (animations, frame steps, display refreshes) millisecond by
// millisecond.
void run_for(uint32_t ms) {
    // The clock moves before the handler is called, so a timer due in n milliseconds runs within
    // run_for(n). Animations still step at the library's own period; a check on their end
    // therefore needs up to one LV_DEF_REFR_PERIOD more than their nominal time.
    for (uint32_t t = 0; t < ms; t++) {
        lvtest::now_ms++;
        lv_timer_handler();
    }
}

// The same with the animations advanced at every millisecond, so that each value they pass
// through (the ends of their runs among them) is seen.
void run_finely(uint32_t ms) {
    // The animations are advanced before the handler, so a display refresh falling in the same
    // millisecond draws the new values. Use this one where a test looks for an exact end time or
    // an extreme value, which the coarser steps of run_for could pass late.
    for (uint32_t t = 0; t < ms; t++) {
        lvtest::now_ms++;
        lv_anim_refr_now();
        lv_timer_handler();
    }
}

// Runs the body on the board with the library started; true when it ran to its end.
void on_dolv_board(void (*body)()) {
    // The lambda given to on_board captures nothing, so the body reaches it through a static. For
    // the same reason the bodies are plain function pointers, and what they share with callbacks
    // has to be static too. A body that halts or exits with an error shows up as a non-zero exit
    // code, reported with the core's output.
    static void (*current)();
    current = body;
    dolv::test::CoreResult r = on_board(board(), [](Storage*) {
        start_library();
        current();
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

lv_obj_t* obj_of(Widget* w) { return &w->base; }
lv_obj_t* obj_of(AnimImage* a) { return obj_of(anim_image_get_base(a)); }
// The cast relies on a SnapImage beginning with its Widget; a member placed before it would make
// this return a wrong address without a compile error.
lv_obj_t* obj_of(SnapImage* s) { return &reinterpret_cast<Widget*>(s)->base; }

// Looks at the object's own flag and not at its parents', so a child of a hidden overlay can still
// count as shown. The transition test depends on that.
bool hidden(lv_obj_t* obj) { return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN); }

// A plain box of a colour on the parent, for content under the overlays.
lv_obj_t* colour_box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb) {
    // The box belongs to its parent and goes with it or with lv_obj_clean, so callers need not
    // keep the pointer. The opaque background makes its pixels read back as exactly rgb.
    lv_obj_t* b = lv_obj_create(parent);
    lv_obj_remove_flag(b, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_pos(b, x, y);
    lv_obj_set_size(b, w, h);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(b, lv_color_hex(rgb), LV_PART_MAIN);
    return b;
}

// The front "window" of a scene: a full-screen widget with a red and a blue box.
Widget* front_scene(uint32_t left = 0xFF2020, uint32_t right = 0x2040FF) {
    // Both boxes fit the 72 x 16 front: the left one covers x 4 to 23 and y 3 to 12, the right one
    // x 40 to 63. The transition test samples pixel (10, 6), inside the left box, so moving that
    // box breaks it.
    Widget* window = widget_alloc(root(front()));
    lv_obj_set_style_bg_opa(obj_of(window), LV_OPA_TRANSP, LV_PART_MAIN);
    colour_box(obj_of(window), 4, 3, 20, 10, left);
    colour_box(obj_of(window), 40, 3, 24, 10, right);
    return window;
}

// Reads the last drawn frame, so redraw first. The frame has 72 pixels a row and three bytes a
// pixel in the order blue, green, red; they are put together as 0xRRGGBB to compare with
// lv_color_hex values. Pixel (10, 6) starts at byte (6 * 72 + 10) * 3 = 1326. The range is not
// checked: x must be 0 to 71 and y 0 to 15.
uint32_t front_pixel(int32_t x, int32_t y) {
    const uint8_t* p = front().frame.data() + size_t(y * 72 + x) * 3;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The states are looked up by their enumerator, so the order here must be that of
// TimerIndicatorState: work, rest, big work, big rest. The 40 pixel files are the small states,
// the 70 pixel ones the big states.
const TimerIndicatorAnimSources kIndicatorSources = {
    {"/ext/apps_assets/dolv/animations/dolv_label_40x14.anim",
     "/ext/apps_assets/dolv/animations/rest_label_40x14.anim",
     "/ext/apps_assets/dolv/animations/dolv_label_70x14.anim",
     "/ext/apps_assets/dolv/animations/rest_label_70x14.anim"},
    {"/ext/apps_assets/dolv/animations/dolv_label_transition_70x14.anim"},
};

// The colour is that of the trough behind the strip. Red 74 is 0x4A, which the bar's test reads
// back as 0x4A0000.
const ProgressBarPreset kWorkBar = {"/ext/apps_assets/dolv/animations/progress_bar_dolv_71x1.anim",
                                    {.blue = 0, .green = 0, .red = 74}};

const char* const kStartMenu = "/ext/apps_assets/dolv/animations/start_menu_31x16.anim";

} // namespace

// ---- The card's files against what the widgets play ---------------------------------------

TEST(DolvWidgets, CardFilesFitTheFramesTheWidgetsPlay) {
    // One animation file and what its header must say. The sizes come from the widgets' own
    // presets and constants where there are some, so a change in a widget without new files fails
    // here and not as a garbled picture.
    struct AnimCase {
        std::string path;
        uint32_t w, h;
        uint32_t exact_frames; // 0: any count (the widget plays them all)
    };
    const TimerTransitionPreset& narrow = timer_indicator_transition_presets[TimerIndicatorTransitionOffToSimple];
    // The last item's transition closes the file and range ends are inclusive, so its end plus one
    // is the frame count: 2 * (120 + 10) = 260.
    uint32_t menu_frames = anim_menu_transition_range(120, 10, 1).end + 1;
    std::vector<AnimCase> cases = {
        // the indicator: small states as wide as the transition's end, big ones as its start
        {kIndicatorSources.states[TimerIndicatorStateWork], uint32_t(narrow.end_width), 14, 0},
        {kIndicatorSources.states[TimerIndicatorStateRest], uint32_t(narrow.end_width), 14, 0},
        {kIndicatorSources.states[TimerIndicatorStateWorkBig], uint32_t(narrow.start_width), 14, 0},
        {kIndicatorSources.states[TimerIndicatorStateRestBig], uint32_t(narrow.start_width), 14, 0},
        {kIndicatorSources.transitions[0], uint32_t(narrow.start_width), 14, 0},
        // the bars: one pixel longer than the trough, exactly the frames every update plays
        {kAnims + "progress_bar_dolv_71x1.anim", PROGRESS_BAR_WIDTH + 1, 1, PROGRESS_BAR_LAST_FRAME + 1},
        {kAnims + "progress_bar_rest_71x1.anim", PROGRESS_BAR_WIDTH + 1, 1, PROGRESS_BAR_LAST_FRAME + 1},
        // the start menu: two items of 120 idle and 10 transition frames
        {kStartMenu, 31, 16, menu_frames},
        {PAUSE_OVERLAY_MASK_PATH, 72, 16, 0},
    };
    // The masks cover the whole front, hence 72 x 16; their length is left open with 0.
    for (const char* mask : {"oval", "skip", "select", "select_red", "select_green", "done_red",
                             "done_green"}) {
        cases.push_back({kAnims + "transition_" + mask + "_72x16.anim", 72, 16, 0});
    }
    EXPECT_EQ(menu_frames, 260u);
    for (const AnimCase& c : cases) {
        SCOPED_TRACE(c.path);
        AnimImageFileHeader h = header_of(c.path);
        std::string bytes = bytes_of(c.path);
        // The magic and the pixel size are asserted before the size is worked out from the header,
        // as the numbers mean nothing in a file of another kind. An ASSERT leaves the whole test,
        // so the cases after a bad file are not looked at.
        ASSERT_EQ(h.magic, uint32_t(ANIM_IMAGE_FILE_MAGIC));
        ASSERT_EQ(h.bytes_per_pixel, 3u);
        // The frames follow 28 bytes of header without gaps. For the start menu that is 28 + 31 *
        // 16 * 3 * 260 = 386908 bytes; equality catches a cut file as well as trailing bytes.
        ASSERT_EQ(bytes.size(), 28 + size_t(h.width) * h.height * 3 * h.frame_count);
        EXPECT_GT(h.frame_count, 0u);
        EXPECT_EQ(h.width, c.w);
        EXPECT_EQ(h.height, c.h);
        if (c.exact_frames != 0) {
            EXPECT_EQ(h.frame_count, c.exact_frames);
        }
    }
    // The indicator's transition file lasts the width animation, to within a frame
    AnimImageFileHeader t = header_of(kIndicatorSources.transitions[0]);
    // Guards the divisions by fps in the next check.
    ASSERT_GT(t.fps, 0u);
    // Frames divided by fps give the length in seconds. The tolerance is one frame: at 50 frames a
    // second the file might differ from the width animation by 20 ms.
    EXPECT_NEAR(double(t.frame_count) * 1000 / t.fps, narrow.duration_ms, 1000.0 / t.fps);
    for (const char* image : {TIMER_CARD_LEFT_IMAGE_PATH, TIMER_CARD_RIGHT_IMAGE_PATH,
                              PAUSE_OVERLAY_IMAGE_PATH, PROGRESS_VIEW_TICK_IMAGE_PATH}) {
        EXPECT_GT(bytes_of(image).size(), 12u) << image;
    }
}

// ---- The timer card -----------------------------------------------------------------------

TEST(DolvWidgets, TimerCardTimeHeaderAndMirror) {
    on_dolv_board([] {
        // The card holds this record while it lives, so it must exist before the card is
        // allocated. Null data is enough here; the destroy at the end of the test shows that the
        // card let go of it.
        tovu_record_create(RECORD_GUI, nullptr);
        TimerCard* card = timer_card_alloc(root(back()));
        lv_obj_t* obj = obj_of(timer_card_get_base(card));
        EXPECT_STREQ(timer_card_lvgl_class.name, "widget-timer-card");
        // the back theme's row: a white rounded card
        EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(hex(lv_obj_get_style_bg_color(obj, LV_PART_MAIN)), 0xFFFFFFu);
        EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 4);

        struct TimeCase {
            uint32_t s;
            const char* text;
        };
        // The cases sit on both sides of the format's switch: below 3600 s the text is mm:ss, from
        // there on h:mm:ss with the hours not padded. 3661 = 3600 + 60 + 1 gives "1:01:01".
        for (TimeCase c : {TimeCase{0, "00:00"}, {59, "00:59"}, {3599, "59:59"}, {3600, "1:00:00"},
                           {3661, "1:01:01"}, {36000, "10:00:00"}}) {
            timer_card_set_time(card, c.s);
            EXPECT_STREQ(lv_label_get_text(card->bottom_timer_text), c.text) << c.s;
        }

        timer_card_show_header(card, false);
        timer_card_show_time(card, false);
        // The parts are made transparent and not hidden with the flag: opacity does not touch the
        // layout, so the remaining parts keep their places.
        for (lv_obj_t* o : {card->top_static_text, obj_of(image_get_base(card->left_image)),
                            obj_of(image_get_base(card->right_image)), card->bottom_timer_text,
                            card->bottom_static_text}) {
            EXPECT_EQ(lv_obj_get_style_opa(o, LV_PART_MAIN), LV_OPA_TRANSP);
        }
        timer_card_show_header(card, true);
        timer_card_show_time(card, true);
        EXPECT_EQ(lv_obj_get_style_opa(card->top_static_text, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_opa(card->bottom_static_text, LV_PART_MAIN), LV_OPA_COVER);

        // The copy: each front pixel as a 2 x 2 block of the 144 x 32 mirror on the back
        lv_obj_t* white = colour_box(front().screen(), 10, 5, 4, 3, 0xFFFFFF);
        // The front goes first, because the mirror copies the front's finished frame; the other
        // way round the back would show the picture from before the box.
        widget_test::redraw(front());
        widget_test::redraw(back());
        EXPECT_EQ(lv_obj_get_width(card->mirror_image), TIMER_CARD_MIRROR_WIDTH);
        EXPECT_EQ(lv_obj_get_height(card->mirror_image), TIMER_CARD_MIRROR_HEIGHT);
        lv_area_t m;
        lv_obj_get_coords(card->mirror_image, &m);
        // Byte of the back's frame for one quarter of a front pixel's block: 160 pixels a row, one
        // byte a pixel. Front (10, 5) begins 20 right of and 10 below the mirror's corner; dx and
        // dy, 0 or 1, pick the pixel inside the block.
        auto mirror = [&](int32_t fx, int32_t fy, int dx, int dy) {
            return back().frame[size_t((m.y1 + 2 * fy + dy) * 160 + m.x1 + 2 * fx + dx)];
        };
        // The range reaches one pixel beyond the box on all sides (the box is x 10 to 13, y 5 to
        // 7), so a shifted or wrongly scaled copy is caught at the edges. d counts through the
        // block: d % 2 is the column, d / 2 the row.
        for (int32_t fy = 4; fy <= 8; fy++) {
            for (int32_t fx = 9; fx <= 14; fx++) {
                bool in_box = fx >= 10 && fx < 14 && fy >= 5 && fy < 8;
                for (int d = 0; d < 4; d++) {
                    EXPECT_EQ(mirror(fx, fy, d % 2, d / 2), in_box ? 0xFF : 0x00)
                        << "front (" << fx << ", " << fy << ")";
                }
            }
        }

        // Redrawn at every second refresh of the front: the back repaints at half the rate
        lv_obj_delete(white);
        int back_flushes = back().flushes;
        // The back is flushed only when a copy has made part of it dirty. Four refreshes in a row
        // hold two odd and two even counts whatever the counter started from, so the expected 2
        // does not depend on earlier draws.
        for (int i = 0; i < 4; i++) {
            lv_obj_invalidate(front().screen());
            front().refresh();
            back().refresh();
        }
        EXPECT_EQ(back().flushes - back_flushes, 2);
        // A lone front refresh whose copy was skipped is copied once no other follows
        do {
            // Brings the card to a known state in at most two passes: an even refresh_count means
            // that the latest front refresh was not copied, which is the case the catch-up exists
            // for.
            lv_obj_invalidate(front().screen());
            front().refresh();
        } while (card->refresh_count % 2 != 0); // until the last one was skipped
        back().refresh(); // a copy asked for before
        back_flushes = back().flushes;
        // The clock has stood still since the last front refresh, so the catch-up time counts from
        // here; 2 ms are kept back to look just before it is due.
        run_for(TIMER_CARD_CATCH_UP_MS - 2);
        EXPECT_EQ(back().flushes, back_flushes) << "not before the catch-up time";
        // The 2 ms kept back, plus room for two timers in turn: the one that asks for the copy and
        // the back display's own refresh that draws it.
        run_for(2 * LV_DEF_REFR_PERIOD + 2);
        EXPECT_EQ(back().flushes - back_flushes, 1);
        run_for(200);
        EXPECT_EQ(back().flushes - back_flushes, 1) << "once";

        // Freed, it no longer follows the front and holds "gui" no more
        timer_card_free(card);
        // A handler still registered on the front display would be called with the freed card
        // here.
        lv_obj_invalidate(front().screen());
        front().refresh();
        EXPECT_TRUE(tovu_record_destroy(RECORD_GUI));
    });
}

// Takes the card on both sides of the hour, where the text grows from five to seven characters.
// The card is freed in each pass so that the next one is alone on the back.
TEST(DolvWidgets, TimerCardScreenshots) {
    on_dolv_board([] {
        tovu_record_create(RECORD_GUI, nullptr);
        // Drawn before the card exists, so the mirror has a picture to copy.
        front_scene();
        widget_test::redraw(front());
        // The card, lowered by its theme, reaches past the screen's bottom: the application's
        // back container shows no scrollbar for it, nor does this screen
        lv_obj_set_scrollbar_mode(back().screen(), LV_SCROLLBAR_MODE_OFF);
        for (auto [s, name] : {std::pair<uint32_t, const char*>{3599, "back_timer_card_59_59"},
                               std::pair<uint32_t, const char*>{3600, "back_timer_card_1_00_00"}}) {
            TimerCard* card = timer_card_alloc(root(back()));
            timer_card_set_time(card, s);
            widget_test::expect_screenshot(back(), name);
            timer_card_free(card);
        }
    });
}

// ---- The transition overlay ---------------------------------------------------------------

TEST(DolvWidgets, TransitionWithoutPreparationDoesNothing) {
    // Sets a valid preset but leaves out transition_overlay_show, the call that takes the picture.
    // The start must then return without an animation; the 500 ms run is longer than the 200 + 200
    // ms the transition would have taken, so a late appearance or a leftover timer would have had
    // its chance.
    on_dolv_board([] {
        TransitionOverlay* overlay = transition_overlay_alloc(root(front()));
        TransitionOverlayPreset preset{};
        preset.type = TransitionOverlayTypeColor;
        preset.timings = {200, 200};
        preset.effect = TransitionOverlayEffectPress;
        preset.color = {.blue = 255, .green = 255, .red = 255};
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_start(overlay);
        EXPECT_TRUE(hidden(obj_of(transition_overlay_get_base(overlay))));
        EXPECT_EQ(lv_anim_count_running(), 0u);
        run_for(500);
        EXPECT_TRUE(hidden(obj_of(transition_overlay_get_base(overlay))));
    });
}

// Colour and mask presets, with and without Press: the old picture frozen while the new scene
// builds in the window, the new one under the full colour or mask after in_ms, the overlay gone
// after out_ms more. (The library's animations step every refresh period.)
TEST(DolvWidgets, TransitionPresets) {
    on_dolv_board([] {
        struct Case {
            const char* name;
            TransitionOverlayType type;
            TransitionOverlayBlendMode blend;
            TransitionOverlayEffect effect;
        };
        const Case cases[] = {
            {"color", TransitionOverlayTypeColor, TransitionOverlayBlendModeNormal, TransitionOverlayEffectNone},
            {"color_press", TransitionOverlayTypeColor, TransitionOverlayBlendModeAdd, TransitionOverlayEffectPress},
            {"mask", TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, TransitionOverlayEffectNone},
            {"mask_press", TransitionOverlayTypeMask, TransitionOverlayBlendModeMultiply, TransitionOverlayEffectPress},
        };
        const std::string mask_path = kAnims + "transition_oval_72x16.anim";
        constexpr uint32_t kIn = 300, kOut = 400;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Widget* window = front_scene();
            // Allocated after the window and so drawn above it: later children of a parent lie on
            // top.
            TransitionOverlay* overlay = transition_overlay_alloc(root(front()));
            lv_obj_t* obj = obj_of(transition_overlay_get_base(overlay));
            // The window is what the Press effect moves, together with the frozen picture.
            transition_overlay_set_pressed_widget(overlay, window);
            TransitionOverlayPreset preset{};
            preset.type = c.type;
            preset.blend_mode = c.blend;
            preset.timings = {kIn, kOut};
            preset.effect = c.effect;
            if (c.type == TransitionOverlayTypeColor) {
                preset.color = {.blue = 0x20, .green = 0xC0, .red = 0x20};
            } else {
                // The preset holds a bare pointer; the string is declared outside the loop and
                // outlives all uses of it.
                preset.file_path = mask_path.c_str();
            }
            transition_overlay_set_preset(overlay, &preset);
            // old_pixel is read from the last frame, so the old scene has to be drawn first.
            widget_test::redraw(front());
            uint32_t old_pixel = front_pixel(10, 6);

            // Must come before the window's content is changed: the picture of the old scene is
            // taken here, and a later call would freeze the new one.
            transition_overlay_show(overlay);
            EXPECT_FALSE(hidden(obj));
            // the new scene replaces the old one in the window, under the frozen picture
            lv_obj_clean(obj_of(window));
            colour_box(obj_of(window), 4, 3, 20, 10, 0x00FF00);
            widget_test::redraw(front());
            EXPECT_EQ(front_pixel(10, 6), old_pixel);

            transition_overlay_start(overlay);
            run_for(kIn / 2);
            widget_test::expect_frame_in(GUI_WIDGET_TEST_REF_DIR, front(), std::string("front_transition_") + c.name);
            EXPECT_FALSE(hidden(obj_of(overlay->snap)));
            int32_t deepest = 0;
            uint32_t covered_at = 0, gone_at = 0;
            // t is the time since the start in milliseconds; 150 have already run, so the first
            // step is number 151. The loop leaves as soon as the overlay is hidden, or 50 ms after
            // it should have been, which leaves gone_at at 0 and fails the check below.
            for (uint32_t t = kIn / 2 + 1; t <= kIn + kOut + 50 && gone_at == 0; t++) {
                run_finely(1);
                int32_t y = lv_obj_get_style_y(obj_of(window), LV_PART_MAIN);
                // Window and frozen picture must have the same offset at every step, or the scene
                // would jump when the picture is taken away.
                EXPECT_EQ(y, lv_obj_get_style_y(obj_of(overlay->snap), LV_PART_MAIN));
                deepest = std::max(deepest, y);
                // The picture may vanish only under full cover, so at that very millisecond the
                // colour has to be opaque or the mask shown. Zero serves as "not seen yet", since
                // t starts well above it.
                if (covered_at == 0 && hidden(obj_of(overlay->snap))) {
                    covered_at = t;
                    if (c.type == TransitionOverlayTypeColor) {
                        EXPECT_EQ(lv_obj_get_style_bg_opa(overlay->color, LV_PART_MAIN), LV_OPA_COVER);
                        EXPECT_FALSE(hidden(overlay->color));
                    } else {
                        EXPECT_FALSE(hidden(obj_of(overlay->mask)));
                    }
                }
                if (hidden(obj)) gone_at = t;
            }
            // Exact times, 300 and 700 ms, hold because the loop advances the animations every
            // millisecond; with run_for they would slip to the next refresh period.
            EXPECT_EQ(covered_at, kIn);
            EXPECT_EQ(gone_at, kIn + kOut);
            EXPECT_EQ(deepest, c.effect == TransitionOverlayEffectPress ? TRANSITION_OVERLAY_PRESS_PX : 0);
            // The picture's own flag is cleared again while the overlay around it is hidden;
            // otherwise the next show would come up without its picture.
            EXPECT_FALSE(hidden(obj_of(overlay->snap))) << "ready for the next time";
            EXPECT_EQ(lv_obj_get_style_y(obj_of(window), LV_PART_MAIN), 0);
            widget_test::redraw(front());
            EXPECT_EQ(front_pixel(10, 6), 0x00FF00u) << "the new scene shows";
            // Empties the front for the next case, which builds its own window and overlay.
            lv_obj_clean(front().screen());
        }
    });
}

// ---- The pause overlay --------------------------------------------------------------------

TEST(DolvWidgets, PauseOverlayFreezesMovingContent) {
    on_dolv_board([] {
        // moving content: the big work label playing in a loop
        AnimImage* moving = anim_image_alloc(root(front()));
        // The content is allocated before the overlay and so lies under it, and it keeps playing
        // while the overlay is shown.
        anim_image_set_source(moving, kIndicatorSources.states[TimerIndicatorStateWorkBig]);
        PauseOverlay* overlay = pause_overlay_alloc(root(front()));
        lv_obj_t* obj = obj_of(pause_overlay_get_base(overlay));
        EXPECT_TRUE(hidden(obj));
        run_for(100);

        pause_overlay_show(overlay, true);
        EXPECT_FALSE(hidden(obj));
        EXPECT_TRUE(hidden(overlay->layout)) << "until the slide starts";
        // The slide starts at the first library step after its delay, which can be up to one
        // period late; hence the added period and 1 ms.
        run_for(PAUSE_OVERLAY_SLIDE_DELAY_MS + LV_DEF_REFR_PERIOD + 1);
        EXPECT_FALSE(hidden(overlay->layout));
        run_for(PAUSE_OVERLAY_SLIDE_MS);
        EXPECT_EQ(lv_obj_get_style_y(overlay->layout, LV_PART_MAIN), -1);
        widget_test::expect_screenshot(front(), "front_pause_overlay");

        // Once the flash has played, the picture stays as it is around the blinking sign, though
        // the content below moves on
        run_for(1000);
        lv_obj_t* sign = obj_of(image_get_base(overlay->pause_img));
        widget_test::redraw(front());
        std::vector<uint8_t> before = front().frame;
        // Kept to prove that the content really went on below. Without that check the comparison
        // of the two frames would also pass for content that stood still.
        uint32_t moving_frame = moving->current_idx;
        run_for(700);
        EXPECT_NE(moving->current_idx, moving_frame);
        widget_test::redraw(front());
        // The row with the blinking sign is left out of the comparison. An lv_area_t includes its
        // x2 and y2, so the tests below use <=.
        lv_area_t row;
        lv_obj_get_coords(overlay->layout, &row);
        int differing = 0;
        for (int32_t y = 0; y < 16; y++) {
            for (int32_t x = 0; x < 72; x++) {
                bool in_row = x >= row.x1 && x <= row.x2 && y >= row.y1 && y <= row.y2;
                size_t at = size_t(y * 72 + x) * 3;
                differing += !in_row && std::memcmp(&before[at], &front().frame[at], 3) != 0;
            }
        }
        EXPECT_EQ(differing, 0);
        // and the sign blinks: transparent half a blink later
        uint32_t min_opa = 255;
        // Two blink times hold a full swing whatever phase the sign is in now, and the fine steps
        // make sure that the value 0 itself is seen.
        for (int t = 0; t < 2 * PAUSE_OVERLAY_BLINK_MS; t++) {
            run_finely(1);
            min_opa = std::min<uint32_t>(min_opa, lv_obj_get_style_opa(sign, LV_PART_MAIN));
        }
        EXPECT_EQ(min_opa, 0u);

        pause_overlay_show(overlay, false);
        run_for(PAUSE_OVERLAY_FADE_MS / 2);
        // Halfway through the fade the opacity must lie strictly between the ends: an overlay that
        // vanished at once or had not begun to fade fails one of the two checks.
        lv_opa_t half = lv_obj_get_style_opa(obj, LV_PART_MAIN);
        EXPECT_GT(half, LV_OPA_TRANSP);
        EXPECT_LT(half, LV_OPA_COVER);
        EXPECT_FALSE(hidden(obj));
        run_for(PAUSE_OVERLAY_FADE_MS / 2 + LV_DEF_REFR_PERIOD + 1);
        EXPECT_TRUE(hidden(obj));
        // With null as the function, lv_anim_get finds an animation of any property on the object.
        // One left running would go on changing the hidden sign.
        EXPECT_EQ(lv_anim_get(sign, nullptr), nullptr) << "the blink stopped";
    });
}

// ---- The timer indicator ------------------------------------------------------------------

TEST(DolvWidgets, IndicatorTransitionOnlyFromWorkBigToWork) {
    on_dolv_board([] {
        for (int from = 0; from < TimerIndicatorStateMax; from++) {
            for (int to = 0; to < TimerIndicatorStateMax; to++) {
                SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
                TimerIndicator* ind = timer_indicator_alloc(root(front()));
                // A new indicator has no state yet and marks that with the Max value, so the first
                // state set loads its file directly. A fresh indicator for each pair keeps one
                // pair's state out of the next.
                EXPECT_EQ(ind->state, TimerIndicatorStateMax);
                timer_indicator_set_anim_sources(ind, &kIndicatorSources);
                timer_indicator_set_state(ind, TimerIndicatorState(from));
                timer_indicator_set_state(ind, TimerIndicatorState(to));
                bool transition = from == TimerIndicatorStateWorkBig && to == TimerIndicatorStateWork;
                // Checked without moving the clock: setting the state itself loads the file, and
                // the state already reads as the target while the transition has yet to play.
                EXPECT_STREQ(ind->base.file_path, transition ? kIndicatorSources.transitions[0]
                                                             : kIndicatorSources.states[to]);
                EXPECT_EQ(ind->state, to);
                timer_indicator_free(ind);
            }
        }
    });
}

TEST(DolvWidgets, IndicatorTransitionNarrowsAndALaterStateWins) {
    on_dolv_board([] {
        TimerIndicator* ind = timer_indicator_alloc(root(front()));
        lv_obj_t* obj = obj_of(timer_indicator_get_base(ind));
        EXPECT_EQ(timer_indicator_get_anim_image(ind), &ind->base);
        timer_indicator_set_anim_sources(ind, &kIndicatorSources);
        timer_indicator_set_state(ind, TimerIndicatorStateWorkBig);
        timer_indicator_set_state(ind, TimerIndicatorStateWork);
        EXPECT_FALSE(ind->base.current_range.loop);
        // Size styles take effect at the next layout; without this the width read would be the old
        // one.
        lv_obj_update_layout(obj);
        EXPECT_EQ(lv_obj_get_width(obj), 70);
        // About half of the transition. The other half follows below, with one refresh period and
        // 1 ms added for the step that ends it.
        run_for(333);
        lv_obj_update_layout(obj);
        int32_t mid = lv_obj_get_width(obj);
        EXPECT_GT(mid, 40);
        EXPECT_LT(mid, 70);
        widget_test::expect_screenshot(front(), "front_indicator_transition");
        run_for(333 + LV_DEF_REFR_PERIOD + 1);
        EXPECT_STREQ(ind->base.file_path, kIndicatorSources.states[TimerIndicatorStateWork]);
        EXPECT_TRUE(ind->base.current_range.loop);
        lv_obj_update_layout(obj);
        EXPECT_EQ(lv_obj_get_width(obj), 40);

        // A state set during the transition wins: its end loads nothing
        timer_indicator_set_state(ind, TimerIndicatorStateWorkBig);
        timer_indicator_set_state(ind, TimerIndicatorStateWork);
        // Still inside the transition. The 700 ms after the new state go well past the point where
        // it would have ended, so an end handler left in place would show as the small work label,
        // 40 wide.
        run_for(300);
        timer_indicator_set_state(ind, TimerIndicatorStateRestBig);
        run_for(700);
        EXPECT_STREQ(ind->base.file_path, kIndicatorSources.states[TimerIndicatorStateRestBig]);
        EXPECT_EQ(ind->state, TimerIndicatorStateRestBig);
        lv_obj_update_layout(obj);
        EXPECT_EQ(lv_obj_get_width(obj), 70);
        widget_test::expect_screenshot(front(), "front_indicator_state_wins");
    });
}

// ---- The timer label ----------------------------------------------------------------------

TEST(DolvWidgets, TimerLabelFontsAndBlink) {
    on_dolv_board([] {
        TimerLabel* label = timer_label_alloc(root(front()));
        lv_obj_t* obj = obj_of(timer_label_get_base(label));
        // the front theme's row
        EXPECT_EQ(lv_obj_get_style_pad_row(obj, LV_PART_MAIN), 1);
        EXPECT_EQ(hex(lv_obj_get_style_text_color(obj, LV_PART_MAIN)), 0xFFFFFFu);
        EXPECT_STREQ(lv_label_get_text(label->bottom_label), "LEFT");
        struct Case {
            uint32_t s;
            const char* main;
            const lv_font_t* font;
            const char* seconds; // null: hidden
        };
        // The steps are at one hour and at ten. Below an hour the main text is mm:ss and the
        // seconds label is hidden; from 3600 on the main text is h:mm with the seconds in the
        // small font; from 36000 on the extra digit needs the condensed font. 35999 is 9 h 59 min
        // 59 s, the last second of the middle form. The final case checks that font and flag are
        // put back.
        const Case cases[] = {
            {0, "00:00", &lv_font_ark_numerals_regular_10, nullptr},
            {3599, "59:59", &lv_font_ark_numerals_regular_10, nullptr},
            {3600, "1:00", &lv_font_ark_numerals_regular_10, "00"},
            {35999, "9:59", &lv_font_ark_numerals_regular_10, "59"},
            {36000, "10:00", &lv_font_ark_numerals_condensed_10, "00"},
            {3599, "59:59", &lv_font_ark_numerals_regular_10, nullptr}, // and back
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.s);
            timer_label_set_time(label, c.s);
            EXPECT_STREQ(lv_label_get_text(label->main_label), c.main);
            EXPECT_EQ(lv_obj_get_style_text_font(label->main_label, LV_PART_MAIN), c.font);
            EXPECT_EQ(hidden(label->seconds_label), c.seconds == nullptr);
            if (c.seconds != nullptr) {
                EXPECT_STREQ(lv_label_get_text(label->seconds_label), c.seconds);
                EXPECT_EQ(lv_obj_get_style_text_font(label->seconds_label, LV_PART_MAIN),
                          &lv_font_ark_numerals_small_10);
            }
        }
        run_for(3000);
        EXPECT_EQ(lv_obj_get_style_opa(obj, LV_PART_MAIN), LV_OPA_COVER) << "no blink above 0";

        // At 0 three blinks after half a second, then steady
        timer_label_set_time(label, 0);
        int blinks = 0;
        bool was_out = false;
        uint32_t first_dim = 0;
        // blinks counts the moments when the label turns fully transparent, not the milliseconds
        // it stays so: was_out keeps a longer dark phase from being counted again. t starts at 1
        // so that a first_dim of 0 can mean "not dimmed yet".
        for (uint32_t t = 1; t <= 3000; t++) {
            run_finely(1);
            lv_opa_t opa = lv_obj_get_style_opa(obj, LV_PART_MAIN);
            if (opa < LV_OPA_COVER && first_dim == 0) first_dim = t;
            bool out = opa == LV_OPA_TRANSP;
            blinks += out && !was_out;
            was_out = out;
        }
        EXPECT_EQ(blinks, 3);
        EXPECT_GT(first_dim, TIMER_LABEL_BLINK_DELAY_MS);
        // At the end of the delay the animation begins from full opacity, so the first dimmer
        // value comes one millisecond later.
        EXPECT_EQ(first_dim, TIMER_LABEL_BLINK_DELAY_MS + 1);
        EXPECT_EQ(lv_obj_get_style_opa(obj, LV_PART_MAIN), LV_OPA_COVER);
        timer_label_free(label);
    });
}

// The label draws with built-in fonts and needs no file, so this runs on the plain firmware
// without a card. The three times are one for each form of the label.
TEST(DolvWidgets, TimerLabelScreenshots) {
    auto r = dolv::test::run_firmware([] {
        widget_test::expect_screenshots(
            widget_test::start(),
            {
                {"timer_label_59_59", [](Widget* root, const lvtest::Display&) { timer_label_set_time(timer_label_alloc(root), 3599); }, true, false},
                {"timer_label_3600", [](Widget* root, const lvtest::Display&) { timer_label_set_time(timer_label_alloc(root), 3600); }, true, false},
                {"timer_label_36000", [](Widget* root, const lvtest::Display&) { timer_label_set_time(timer_label_alloc(root), 36000); }, true, false},
            });
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// ---- The progress bar and view ------------------------------------------------------------

TEST(DolvWidgets, ProgressBarValues) {
    on_dolv_board([] {
        ProgressBar* bar = progress_bar_alloc(root(front()));
        lv_obj_t* obj = obj_of(progress_bar_get_base(bar));
        // The bottom row of the 16 pixel high front, one pixel in from the left.
        lv_obj_set_pos(obj, 1, 15);
        progress_bar_set_preset(bar, &kWorkBar);
        EXPECT_EQ(hex(lv_obj_get_style_bg_color(obj, LV_PART_MAIN)), 0x4A0000u);
        struct Case {
            float fraction;
            int32_t x;
        };
        // x is how far the strip is pushed left out of its 70 pixel trough: 0 when full, -70 when
        // empty, rounded to the nearest pixel. For 1/3, 70 / 3 = 23.3 shows 23 pixels, so x is 23
        // - 70 = -47; 0.01 gives 0.7, rounded up to 1 pixel, so -69. NaN and negative values count
        // as 0, values above 1 and infinity as 1.
        const Case cases[] = {
            {0.5f, -35}, {1.0f, 0}, {0.0f, -70},  {1.0f / 3, -47}, {2.0f / 3, -23},
            {NAN, -70},  {1.5f, 0}, {-0.25f, -70}, {INFINITY, 0},  {0.01f, -69},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.fraction);
            progress_bar_set_value(bar, c.fraction);
            lv_obj_update_layout(obj);
            EXPECT_EQ(lv_obj_get_x(obj_of(bar->bar)), c.x);
            // The same distance kept as a positive number.
            EXPECT_EQ(bar->prev_offset, -c.x);
            // every update plays the bar's frames once
            EXPECT_EQ(bar->bar->current_range.begin_idx, 0u);
            EXPECT_EQ(bar->bar->current_range.end_idx, uint32_t(PROGRESS_BAR_LAST_FRAME));
            EXPECT_FALSE(bar->bar->current_range.loop);
        }
        progress_bar_set_value(bar, 0.5f);
        run_for(2100);
        widget_test::expect_screenshot(front(), "front_progress_bar_half");
    });
}

// The view's bars after the grow: the done bar, the slider and the next cycle's bar.
TEST(DolvWidgets, ProgressViewGrowsAndBlinks) {
    on_dolv_board([] {
        struct Case {
            uint32_t done, total;
            const char* text;
            int32_t done_width, next_width;
            bool blinks;
            const char* shot;
        };
        // The bar row is 68 wide (72 less the padding), a cycle of 3 is 22
        const Case cases[] = {
            {3, 3, "3/3", 67, 0, false, "front_progress_3_of_3"},
            {1, 3, "1/3", 21, 23, true, "front_progress_1_of_3"},
            {5, 3, "3/3", 67, 0, false, nullptr}, // fewer cycles set up mid-sequence
            {0, 0, "0/0", 0, 0, false, nullptr},
            {0, 4, "0/4", 0, 17, true, nullptr},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            ProgressView* view = progress_view_alloc(root(front()));
            progress_view_set_progress(view, c.done, c.total);
            EXPECT_STREQ(lv_label_get_text(view->progress_label), c.text);
            EXPECT_EQ(lv_obj_get_width(lv_obj_get_parent(view->done_bar)), 68);
            // Read before the clock moves: the blink is set up together with the progress, though
            // it waits for its delay. Null as the function matches an animation of any property.
            EXPECT_EQ(lv_anim_get(view->next_bar, nullptr) != nullptr, c.blinks);
            // The grow ends after its delay and its run, 500 + 500 ms; the last 100 ms leave room
            // for the library's steps.
            run_for(1100);
            lv_obj_update_layout(obj_of(progress_view_get_base(view)));
            EXPECT_EQ(lv_obj_get_width(view->done_bar), c.done_width);
            EXPECT_EQ(lv_obj_get_width(view->next_bar), c.next_width);
            if (c.shot != nullptr) {
                widget_test::expect_screenshot(front(), c.shot);
            }
            if (c.blinks) {
                uint32_t seen_min = 0xFFFFFF, seen_max = 0;
                // Two blink times, so both ends of the swing are passed. Both colours are greys
                // with equal channels, so the lowest byte is enough to tell them apart: 0x33 to
                // 0x6F.
                for (int t = 0; t < 2000; t++) {
                    run_finely(1);
                    uint32_t g = hex(lv_obj_get_style_bg_color(view->next_bar, LV_PART_MAIN)) & 0xFF;
                    seen_min = std::min(seen_min, g);
                    seen_max = std::max(seen_max, g);
                }
                EXPECT_EQ(seen_min, uint32_t(PROGRESS_VIEW_FILLER_COLOR & 0xFF));
                EXPECT_EQ(seen_max, uint32_t(PROGRESS_VIEW_NEXT_COLOR & 0xFF));
            }
            progress_view_free(view);
        }
    });
}

// ---- The overview label -------------------------------------------------------------------

TEST(DolvWidgets, OverviewLabelDurationsAndLighting) {
    on_dolv_board([] {
        OverviewLabel* label = overview_label_alloc(root(front()));
        struct Case {
            uint32_t minutes;
            const char* text;
        };
        // Below an hour the text is minutes with "m", whole hours get "h", and the rest is h:mm
        // with the minutes padded: 125 = 2 * 60 + 5 gives "2:05". Zero is a valid duration.
        for (Case c : {Case{25, "25m"}, {0, "0m"}, {59, "59m"}, {60, "1h"}, {90, "1:30"},
                       {125, "2:05"}, {1440, "24h"}}) {
            overview_label_set_intervals(label, c.minutes, 5);
            EXPECT_STREQ(lv_label_get_text(label->columns[OverviewLabelColumnIdxWork].bottom_label), c.text);
            EXPECT_STREQ(lv_label_get_text(label->columns[OverviewLabelColumnIdxRest].bottom_label), "5m");
        }
        // Both read the colour at the moment of the call, so they follow the fade; column 0 is
        // work and column 1 is rest.
        auto top = [&](int i) { return hex(lv_obj_get_style_text_color(label->columns[i].top_label, LV_PART_MAIN)); };
        auto bottom = [&](int i) { return hex(lv_obj_get_style_text_color(label->columns[i].bottom_label, LV_PART_MAIN)); };
        EXPECT_STREQ(lv_label_get_text(label->columns[0].top_label), "WORK");
        EXPECT_STREQ(lv_label_get_text(label->columns[1].top_label), "REST");
        EXPECT_EQ(top(0), uint32_t(OVERVIEW_LABEL_GREY));
        // Setting the intervals starts the lighting over, so the times below count from here
        // whatever the calls above had begun.
        overview_label_set_intervals(label, 25, 60);
        run_for(OVERVIEW_LABEL_FADE_MS + LV_DEF_REFR_PERIOD + 1);
        EXPECT_EQ(top(0), 0xFF0000u);
        EXPECT_EQ(bottom(0), 0xFFFFFFu);
        EXPECT_EQ(top(1), uint32_t(OVERVIEW_LABEL_GREY));
        widget_test::expect_screenshot(front(), "front_overview_25m_1h");
        // One stagger later rest is at the point where work was before, fully lit. Work has to be
        // grey by then, so its hold and fade back must fit into the stagger; lengthening either
        // constant alone can break this.
        run_for(OVERVIEW_LABEL_STAGGER_MS);
        EXPECT_EQ(top(1), 0x13F562u);
        EXPECT_EQ(bottom(1), 0xFFFFFFu);
        EXPECT_EQ(top(0), uint32_t(OVERVIEW_LABEL_GREY)) << "work held and faded back";
        run_for(OVERVIEW_LABEL_HOLD_MS + OVERVIEW_LABEL_FADE_MS);
        EXPECT_EQ(top(1), uint32_t(OVERVIEW_LABEL_GREY));
        overview_label_set_intervals(label, 90, 90);
        widget_test::expect_screenshot(front(), "front_overview_1_30");
    });
}

// ---- The animated menu --------------------------------------------------------------------

TEST(DolvWidgets, AnimMenuRanges) {
    struct Case {
        uint32_t item;
        AnimMenuFrameRange idle, transition;
    };
    // An item's block is its idle frames followed by its transition, so item n starts at n * (120
    // + 10). Ends are inclusive: item 1 idles over 130 to 249 and leaves over 250 to 259.
    for (Case c : {Case{0, {0, 119}, {120, 129}}, {1, {130, 249}, {250, 259}}}) {
        AnimMenuFrameRange idle = anim_menu_idle_range(120, 10, c.item);
        AnimMenuFrameRange tr = anim_menu_transition_range(120, 10, c.item);
        EXPECT_EQ(idle.begin, c.idle.begin);
        EXPECT_EQ(idle.end, c.idle.end);
        EXPECT_EQ(tr.begin, c.transition.begin);
        EXPECT_EQ(tr.end, c.transition.end);
    }
}

TEST(DolvWidgets, AnimMenuKeys) {
    on_dolv_board([] {
        AnimMenu* menu = anim_menu_alloc(root(front()));
        Widget* w = anim_menu_get_base(menu);
        // The callback captures nothing, so what it records has to be static; the context comes
        // back to it through the void pointer.
        static std::vector<uint32_t> chosen;
        static int context_seen;
        static int context = 7;
        anim_menu_set_callback(menu, [](uint32_t index, void* ctx) {
            chosen.push_back(index);
            context_seen = *static_cast<int*>(ctx);
        }, &context);
        // A file that cannot be opened is an ordinary failure reported by the result, and the menu
        // takes a good source afterwards. A null path, in contrast, halts, as the contract checks
        // show.
        EXPECT_FALSE(anim_menu_set_source(menu, "/ext/apps_assets/dolv/animations/missing.anim", 120, 10));
        ASSERT_TRUE(anim_menu_set_source(menu, kStartMenu, 120, 10));
        AnimImage* a = &menu->base;
        EXPECT_EQ(a->current_range.begin_idx, 0u);
        EXPECT_EQ(a->current_range.end_idx, 119u);
        EXPECT_TRUE(a->current_range.loop);

        // Returns whether the widget consumed the event. Short is the default kind of press, the
        // one the menu acts on.
        auto key = [&](InputKey k, InputType t = InputTypeShort) {
            InputEvent e{};
            e.key = k;
            e.type = t;
            return widget_input(w, &e);
        };
        // Down on the first item and Up on the second are consumed without effect
        EXPECT_TRUE(key(InputKeyDown));
        EXPECT_EQ(menu->current_idx, 0u);
        EXPECT_EQ(a->current_range.end_idx, 119u);
        // Up: item 0's transition once, then item 1's idle loop
        EXPECT_TRUE(key(InputKeyUp));
        // The index moves at once, while the transition's frames have yet to play. The idle loop
        // is queued as the waiting range and takes over when the transition has run out.
        EXPECT_EQ(menu->current_idx, 1u);
        EXPECT_EQ(a->current_range.begin_idx, 120u);
        EXPECT_EQ(a->current_range.end_idx, 129u);
        EXPECT_FALSE(a->current_range.loop);
        ASSERT_TRUE(a->has_waiting_range);
        EXPECT_EQ(a->waiting_range.begin_idx, 130u);
        EXPECT_EQ(a->waiting_range.end_idx, 249u);
        EXPECT_TRUE(a->waiting_range.loop);
        run_for(500);
        EXPECT_EQ(a->current_range.begin_idx, 130u);
        // Up on the last item must leave the idle loop alone; a restarted transition would show in
        // the range's begin.
        EXPECT_TRUE(key(InputKeyUp));
        EXPECT_EQ(menu->current_idx, 1u);
        EXPECT_EQ(a->current_range.begin_idx, 130u);
        // Down: item 1's transition, then item 0's idle loop
        EXPECT_TRUE(key(InputKeyDown));
        EXPECT_EQ(menu->current_idx, 0u);
        EXPECT_EQ(a->current_range.begin_idx, 250u);
        EXPECT_EQ(a->waiting_range.begin_idx, 0u);
        // OK and Start choose; other keys and kinds of press pass on
        EXPECT_TRUE(key(InputKeyOk));
        EXPECT_TRUE(key(InputKeyUp));
        EXPECT_TRUE(key(InputKeyStart));
        EXPECT_EQ(chosen, (std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(context_seen, 7);
        EXPECT_FALSE(key(InputKeyBack));
        EXPECT_FALSE(key(InputKeyOk, InputTypeLong));
        EXPECT_FALSE(key(InputKeyUp, InputTypePress));
        // The refused keys must not have called the callback or moved the index either.
        EXPECT_EQ(chosen.size(), 2u);
        EXPECT_EQ(menu->current_idx, 1u);
    });
}

// ---- Contract checks ----------------------------------------------------------------------

TEST(DolvWidgets, ContractViolationsHalt) {
    struct HaltOnBoard {
        const char* name;
        void (*body)();
    };
    static const HaltOnBoard cases[] = {
        {"a null overlay parent", [] { transition_overlay_alloc(nullptr); }},
        {"a null card parent", [] { timer_card_alloc(nullptr); }},
        {"a null pause parent", [] { pause_overlay_alloc(nullptr); }},
        {"a null indicator parent", [] { timer_indicator_alloc(nullptr); }},
        {"a null label parent", [] { timer_label_alloc(nullptr); }},
        {"a null bar parent", [] { progress_bar_alloc(nullptr); }},
        {"a null view parent", [] { progress_view_alloc(nullptr); }},
        {"a null overview parent", [] { overview_label_alloc(nullptr); }},
        {"a null menu parent", [] { anim_menu_alloc(nullptr); }},
        {"a null card", [] { timer_card_set_time(nullptr, 0); }},
        {"a null pause overlay", [] { pause_overlay_show(nullptr, true); }},
        {"a null progress view", [] { progress_view_set_progress(nullptr, 0, 0); }},
        {"an indicator state above RestBig",
         [] {
             // Max is one past the last valid state. The sources are set first so that the range
             // of the state is the one thing wrong here.
             TimerIndicator* ind = timer_indicator_alloc(root(front()));
             timer_indicator_set_anim_sources(ind, &kIndicatorSources);
             timer_indicator_set_state(ind, TimerIndicatorStateMax);
         }},
        {"an indicator without sources",
         [] { timer_indicator_set_state(timer_indicator_alloc(root(front())), TimerIndicatorStateWork); }},
        {"a mask transition blended normally",
         [] {
             // A mask has to be blended by Add or Multiply. The case goes through preset, show and
             // start, so the halt may come from any of the three calls.
             TransitionOverlay* o = transition_overlay_alloc(root(front()));
             TransitionOverlayPreset p{};
             p.type = TransitionOverlayTypeMask;
             p.blend_mode = TransitionOverlayBlendModeNormal;
             p.file_path = "/ext/apps_assets/dolv/animations/transition_oval_72x16.anim";
             transition_overlay_set_preset(o, &p);
             transition_overlay_show(o);
             transition_overlay_start(o);
         }},
        {"a transition type out of range",
         [] {
             TransitionOverlayPreset p{};
             p.type = TransitionOverlayTypeMax;
             transition_overlay_set_preset(transition_overlay_alloc(root(front())), &p);
         }},
        {"a menu without idle frames",
         [] { anim_menu_set_source(anim_menu_alloc(root(front())), kStartMenu, 0, 10); }},
        {"a menu without a path", [] { anim_menu_set_source(anim_menu_alloc(root(front())), nullptr, 120, 10); }},
        {"a bar without a preset", [] { progress_bar_set_preset(progress_bar_alloc(root(front())), nullptr); }},
    };
    for (const HaltOnBoard& c : cases) {
        SCOPED_TRACE(c.name);
        // A halt ends the run of the core, so each case gets a run of its own with the library
        // started anew. The case is handed over in a static because the lambda captures nothing.
        static const HaltOnBoard* current;
        current = &c;
        dolv::test::CoreResult res = on_board(board(), [](Storage*) {
            start_library();
            current->body();
        });
        // Asks for the message of a failed check and not just for a crash: a null pointer that got
        // past the check and faulted later would not pass.
        EXPECT_CRASH(res, "tovu_check failed");
    }
}
