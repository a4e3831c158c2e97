// The animated image on the emulated core: ".anim" files on a card read through the storage
// service, the graphics library's timers run by the test on its own clock, and every frame
// checked in the canvas's buffer. Loading and its refusals (with the log lines and the
// load-error picture), the frame timing, ranges, callbacks, stop and start.

#include "anim_image_i.h"

#include "storage_test_util.h"
#include "widget_fixture.h"

#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace storage_test;

namespace {

// ---- Files --------------------------------------------------------------------------------

uint8_t pixel_byte(uint32_t frame, uint32_t x, uint32_t y, uint32_t c) {
    return uint8_t(frame * 23 + x * 7 + y * 13 + c * 3 + 1);
}

std::string frame_bytes(uint32_t frame, uint32_t bpp, uint32_t w, uint32_t h) {
    std::string f;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            for (uint32_t c = 0; c < bpp; c++) f += char(pixel_byte(frame, x, y, c));
    return f;
}

std::string header(uint32_t magic, uint32_t version, uint32_t fps, uint32_t bpp, uint32_t w,
                   uint32_t h, uint32_t frames) {
    uint32_t fields[7] = {magic, version, fps, bpp, w, h, frames};
    return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
}

std::string anim(uint32_t fps, uint32_t bpp, uint32_t w, uint32_t h, uint32_t frames) {
    std::string f = header(105, 0, fps, bpp, w, h, frames);
    for (uint32_t k = 0; k < frames; k++) f += frame_bytes(k, bpp, w, h);
    return f;
}

const std::vector<std::pair<std::string, std::string>>& card_files() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"f25.anim", anim(25, 3, 72, 16, 10)},
        {"f25_extra.anim", anim(25, 3, 72, 16, 10) + std::string(1, '\0')},
        {"f25_short.anim", anim(25, 3, 72, 16, 10).substr(0, 28 + 3456 * 4 + 100)},
        {"f100.anim", anim(100, 1, 4, 2, 5)},
        {"f101.anim", anim(101, 1, 4, 2, 5)},
        {"fps0.anim", anim(0, 1, 4, 2, 3)},
        {"two.anim", anim(25, 1, 8, 4, 2)},
        {"one.anim", anim(25, 1, 8, 4, 1)},
        {"grey.anim", anim(10, 1, 160, 80, 2)},
        {"empty.anim", ""},
        {"header_only.anim", header(105, 0, 25, 3, 2, 2, 1).substr(0, 27)},
        // Hostile headers: products that wrap in 32 bits to the real size, zero sizes, huge
        // frame counts
        {"wrap_frames.anim", header(105, 0, 25, 3, 1, 1, 0x55555556) + std::string(2, 'x')},
        {"wrap_size.anim", header(105, 0, 25, 1, 0x10000, 0x10000, 1)},
        {"wrap64.anim", header(105, 0, 25, 3, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)},
        {"zero_width.anim", header(105, 0, 25, 3, 0, 16, 10)},
        {"zero_height.anim", header(105, 0, 25, 3, 72, 0, 10)},
        {"zero_frames.anim", header(105, 0, 25, 3, 72, 16, 0)},
        {"huge_count.anim", header(105, 0, 25, 1, 1, 1, 0xFFFFFFFF) + std::string(64, 'x')},
        // A consistent file whose one frame is larger than the whole heap
        {"too_big.anim", anim(25, 3, 1024, 1024, 1)},
        {"bad_magic.anim", header(104, 0, 25, 1, 1, 1, 1) + "x"},
        {"bad_version.anim", header(105, 1, 25, 1, 1, 1, 1) + "x"},
        {"bad_bpp.anim", header(105, 0, 25, 2, 1, 1, 1) + "xx"},
    };
    return files;
}

// A board whose card is a tool-made pair of FAT32 volumes with the files above in "/ext/anim".
std::string board_with_files() {
    uint32_t second = 63 + 0x80000, rest = uint32_t(kCardBytes / 512) - second;
    std::string dir = board_with_partitions(kCardBytes, {{63, 0x80000}, {second, rest}});
    std::string bkp = new_volume_file("anim_bkp.img", 0x80000ull * 512);
    std::string ext = new_volume_file("anim_ext.img", uint64_t(rest) * 512);
    for (const std::string& v : {bkp, ext}) {
        ToolResult t = run_tool({"mkfs.fat", "-F", "32", v});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    EXPECT_EQ(run_tool({"mmd", "-i", ext, "::/anim"}).status, 0);
    for (const auto& [name, bytes] : card_files()) {
        std::string host = new_volume_file("anim_fixture", 0);
        FILE* f = std::fopen(host.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        ToolResult t = run_tool({"mcopy", "-o", "-i", ext, host, "::/anim/" + name});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    put_partition(card_image(dir), 0, bkp);
    put_partition(card_image(dir), 1, ext);
    return dir;
}

// ---- The library and the log --------------------------------------------------------------

// The displays, started afresh by start_library.
widget_test::Displays* displays;

// The widget module's log lines, as "[E] message".
std::vector<std::string> log_lines;
std::string log_partial;
void capture_log(const uint8_t* data, size_t size, void*) {
    log_partial.append(reinterpret_cast<const char*>(data), size);
    size_t end;
    while ((end = log_partial.find("\r\n")) != std::string::npos) {
        std::string line = log_partial.substr(0, end);
        log_partial.erase(0, end + 2);
        size_t tag = line.find("][AnimImage] ");
        if (tag != std::string::npos && tag >= 2) {
            size_t text = line.find("\033[0m", tag);
            log_lines.push_back(line.substr(tag - 2, 3) + " " +
                                line.substr(text == std::string::npos ? tag + 13 : text + 4));
        }
    }
}

void start_library() {
    lvtest::now_ms = 1000;
    displays = widget_test::start();
    tovu_log_add_handler({capture_log, nullptr});
    log_lines.clear();
}

Widget* front_root() { return widget_test::root(displays->front); }

std::string path(const char* name) { return std::string("/ext/anim/") + name; }

// ---- Frames -------------------------------------------------------------------------------

// The frame in the canvas's buffer: its index in the file, -1 for anything else.
int shown(AnimImage* a) {
    const lv_image_dsc_t* img = lv_canvas_get_image(a->canvas);
    uint32_t w = img->header.w, h = img->header.h;
    uint32_t bpp = img->header.cf == LV_COLOR_FORMAT_RGB888 ? 3 : 1;
    if (img->header.cf != LV_COLOR_FORMAT_RGB888 && img->header.cf != LV_COLOR_FORMAT_L8) return -1;
    for (uint32_t k = 0; k < a->frame_count; k++) {
        std::string f = frame_bytes(k, bpp, w, h);
        if (img->data_size >= f.size() && std::memcmp(img->data, f.data(), f.size()) == 0) return int(k);
    }
    return -1;
}

struct Step {
    uint32_t at; // ms after the start of the run
    int frame;
    bool operator==(const Step& o) const { return at == o.at && frame == o.frame; }
};
std::ostream& operator<<(std::ostream& os, const Step& s) { return os << s.frame << "@" << s.at; }

// Runs the library's timers millisecond by millisecond for `ms`, noting every frame step (a new
// frame index to come, or a different frame shown) with its time from the start of the run.
std::vector<Step> run_for(AnimImage* a, uint32_t ms) {
    std::vector<Step> steps;
    uint32_t start = lvtest::now_ms;
    uint32_t idx = a->current_idx;
    int frame = shown(a);
    for (uint32_t t = 1; t <= ms; t++) {
        lvtest::now_ms = start + t;
        lv_timer_handler();
        if (a->current_idx != idx || shown(a) != frame) {
            idx = a->current_idx;
            frame = shown(a);
            steps.push_back({t, frame});
        }
    }
    return steps;
}

std::vector<Step> every(uint32_t period, std::vector<int> frames, uint32_t first = 0) {
    std::vector<Step> steps;
    for (size_t i = 0; i < frames.size(); i++) steps.push_back({first + period * uint32_t(i + 1), frames[i]});
    return steps;
}

// The canvas shows the load-error picture: 9 x 9, one bit a pixel, magenta on the outer ring and
// the two diagonals of the inner square, transparent elsewhere.
void expect_load_error_picture(AnimImage* a) {
    const lv_image_dsc_t* img = lv_canvas_get_image(a->canvas);
    ASSERT_EQ(img->header.cf, LV_COLOR_FORMAT_I1);
    ASSERT_EQ(img->header.w, 9u);
    ASSERT_EQ(img->header.h, 9u);
    std::string want, got;
    for (int r = 0; r < 9; r++) {
        for (int c = 0; c < 9; c++) {
            bool ring = r == 0 || r == 8 || c == 0 || c == 8;
            bool cross = r >= 2 && r <= 6 && c >= 2 && c <= 6 && (r == c || r + c == 8);
            want += ring || cross ? '#' : '.';
            lv_color32_t p = lv_canvas_get_px(a->canvas, c, r);
            if (p.alpha == 255 && p.red == 255 && p.green == 0 && p.blue == 255) {
                got += '#';
            } else {
                got += p.alpha == 0 ? '.' : '?';
            }
        }
        want += '\n';
        got += '\n';
    }
    EXPECT_EQ(got, want);
}

} // namespace

TEST(AnimImage, A25FpsFileShowsFrameZeroAtOnceThenEvery40MsAndLoops) {
    std::string dir = board_with_files();
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {
        start_library();
        AnimImage* a = anim_image_alloc(front_root());
        EXPECT_TRUE(lv_obj_check_type(&anim_image_get_base(a)->base, &anim_image_lvgl_class));
        EXPECT_STREQ(anim_image_lvgl_class.name, "widget-anim-image");
        EXPECT_EQ(anim_image_lvgl_class.base_class, &widget_lvgl_class);
        size_t free_before = memmgr_get_free_heap();
        ASSERT_TRUE(anim_image_set_source(a, path("f25.anim").c_str()));
        EXPECT_EQ(shown(a), 0) << "the first frame at once";
        // One frame of 3456 bytes, the open file and the path's copy, not ten frames
        size_t used = free_before - memmgr_get_free_heap();
        EXPECT_GE(used, 3456u);
        EXPECT_LE(used, 3456u + 1024u);
        std::printf("heap used by loading a 72 x 16 RGB888 file of 10 frames: %zu bytes\n", used);
        EXPECT_EQ(lv_canvas_get_image(a->canvas)->header.cf, LV_COLOR_FORMAT_RGB888);
        // Blue, green, red in the file are the library's RGB888 order
        lv_color32_t p = lv_canvas_get_px(a->canvas, 1, 2);
        EXPECT_EQ(p.blue, pixel_byte(0, 1, 2, 0));
        EXPECT_EQ(p.green, pixel_byte(0, 1, 2, 1));
        EXPECT_EQ(p.red, pixel_byte(0, 1, 2, 2));
        EXPECT_EQ(log_lines, std::vector<std::string>{});

        EXPECT_EQ(run_for(a, 480), every(40, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2}));

        // The widget is as large as its frame, and the display shows it
        lv_obj_update_layout(displays->front.screen());
        EXPECT_EQ(widget_get_width(anim_image_get_base(a)), 72);
        EXPECT_EQ(widget_get_height(anim_image_get_base(a)), 16);
        displays->front.refresh();
        const std::vector<uint8_t>& shown_frame = displays->front.frame;
        EXPECT_TRUE(std::string(shown_frame.begin(), shown_frame.end()) == frame_bytes(2, 3, 72, 16))
            << "the display shows frame 2";
        anim_image_free(a);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

TEST(AnimImage, FilesThatCannotBeLoadedShowTheLoadErrorPictureWithoutAllocating) {
    std::string dir = board_with_files();
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {
        start_library();
        const std::string wrong_size = "[E] Frames: 10, BPP: 3, Width: 72, Height: 16";
        struct Case {
            const char* file;
            std::vector<std::string> log;
        };
        const Case cases[] = {
            {"f25_extra.anim", {wrong_size, "[E] Incorrect file size: 34589. Expected size: 34588",
                                "[E] Corrupt or invalid file"}},
            {"f25_short.anim", {wrong_size, "[E] Incorrect file size: 13952. Expected size: 34588",
                                "[E] Corrupt or invalid file"}},
            {"f101.anim", {"[E] Unsupported fps: 101. Must be less than 100", "[E] Corrupt or invalid file"}},
            {"bad_magic.anim", {"[E] Invalid magic num: 104", "[E] Corrupt or invalid file"}},
            {"bad_version.anim", {"[E] Invalid  format version: 1", "[E] Corrupt or invalid file"}},
            {"bad_bpp.anim", {"[E] Unsupported bytes per pixel: 2. Must be 3 (RGB888) or 1 (L8)",
                              "[E] Corrupt or invalid file"}},
            {"missing.anim", {"[E] Failed to open file /ext/anim/missing.anim"}},
            {"empty.anim", {"[E] Failed to read file header"}},
            {"header_only.anim", {"[E] Failed to read file header"}},
            // 3 x 0x55555556 frames of one pixel wraps to 2 bytes in 32 bits: the file's size
            {"wrap_frames.anim", {"[E] Frames: 1431655766, BPP: 3, Width: 1, Height: 1",
                                  "[E] Incorrect file size: 30. Expected size: 4294967326",
                                  "[E] Corrupt or invalid file"}},
            // 65536 x 65536 wraps to 0: a bare header would pass
            {"wrap_size.anim", {"[E] Frames: 1, BPP: 1, Width: 65536, Height: 65536",
                                "[E] Incorrect file size: 28. Expected size: 4294967324",
                                "[E] Corrupt or invalid file"}},
            {"wrap64.anim", {"[E] Frames: 4294967295, BPP: 3, Width: 4294967295, Height: 4294967295",
                             "[E] Incorrect file size: 28. Expected size does not fit in 64 bits",
                             "[E] Corrupt or invalid file"}},
            {"huge_count.anim", {"[E] Frames: 4294967295, BPP: 1, Width: 1, Height: 1",
                                 "[E] Incorrect file size: 92. Expected size: 4294967323",
                                 "[E] Corrupt or invalid file"}},
            {"zero_width.anim", {"[E] Frames: 10, BPP: 3, Width: 0, Height: 16",
                                 "[E] Width, height and frame count must not be 0",
                                 "[E] Corrupt or invalid file"}},
            {"zero_height.anim", {"[E] Frames: 10, BPP: 3, Width: 72, Height: 0",
                                  "[E] Width, height and frame count must not be 0",
                                  "[E] Corrupt or invalid file"}},
            {"zero_frames.anim", {"[E] Frames: 0, BPP: 3, Width: 72, Height: 16",
                                  "[E] Width, height and frame count must not be 0",
                                  "[E] Corrupt or invalid file"}},
            {"too_big.anim", {"[E] Frame of 3145728 bytes does not fit in memory",
                              "[E] Corrupt or invalid file"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file);
            AnimImage* a = anim_image_alloc(front_root());
            log_lines.clear();
            size_t free_before = memmgr_get_free_heap();
            EXPECT_FALSE(anim_image_set_source(a, path(c.file).c_str()));
            EXPECT_EQ(log_lines, c.log);
            expect_load_error_picture(a);
            EXPECT_EQ(a->canvas_buf, nullptr) << "no frame buffer";
            EXPECT_GE(free_before, memmgr_get_free_heap());
            EXPECT_LE(free_before - memmgr_get_free_heap(), 128u) << "only the path's copy";
            EXPECT_FALSE(storage_file_is_open(a->file));
            // Nothing plays: the operations that need a file do nothing
            anim_image_set_range(a, 0, 3, true, false);
            anim_image_start(a);
            anim_image_rewind(a);
            EXPECT_TRUE(lv_timer_get_paused(a->timer));
            EXPECT_EQ(run_for(a, 50), std::vector<Step>{});
            EXPECT_FALSE(storage_file_is_open(a->file));
            anim_image_free(a);
        }

        // A file larger than the 32-bit offsets reach (no card holds one here: the check alone)
        log_lines.clear();
        AnimImageFileHeader big = {105, 0, 25, 1, 0x10000, 0x10000, 1};
        EXPECT_FALSE(anim_image_validate_header(&big, 0x100000000ull + 28));
        EXPECT_EQ(log_lines, std::vector<std::string>{"[E] File too large: 4294967324 bytes"});
        AnimImageFileHeader fits = {105, 0, 25, 3, 72, 16, 10};
        EXPECT_TRUE(anim_image_validate_header(&fits, 34588));

        // A widget that played keeps its buffer but shows the picture after a failed load
        AnimImage* a = anim_image_alloc(front_root());
        ASSERT_TRUE(anim_image_set_source(a, path("two.anim").c_str()));
        EXPECT_FALSE(anim_image_set_source(a, path("zero_frames.anim").c_str()));
        expect_load_error_picture(a);
        EXPECT_TRUE(anim_image_set_source(a, path("grey.anim").c_str()));
        EXPECT_EQ(lv_canvas_get_image(a->canvas)->header.cf, LV_COLOR_FORMAT_L8);
        EXPECT_EQ(shown(a), 0);
        anim_image_free(a);

        // A failed load leaves the timer as it was: a widget that was playing goes on stepping
        // on the closed file, each step a failed read, and the picture stays
        a = anim_image_alloc(front_root());
        ASSERT_TRUE(anim_image_set_source(a, path("f25.anim").c_str()));
        run_for(a, 50);
        EXPECT_FALSE(anim_image_set_source(a, path("zero_frames.anim").c_str()));
        log_lines.clear();
        EXPECT_EQ(run_for(a, 80), std::vector<Step>{});
        EXPECT_EQ(log_lines, (std::vector<std::string>{"[E] Failed to read a frame from file",
                                                       "[E] Failed to read a frame from file"}));
        expect_load_error_picture(a);
        anim_image_free(a);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

TEST(AnimImage, FrameRatesAndShortFiles) {
    std::string dir = board_with_files();
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {
        start_library();
        // 100 frames a second: a frame every 10 ms
        AnimImage* a = anim_image_alloc(front_root());
        ASSERT_TRUE(anim_image_set_source(a, path("f100.anim").c_str()));
        EXPECT_EQ(run_for(a, 60), every(10, {1, 2, 3, 4, 0, 1}));
        // 0 frames a second: a step at every pass of the timer handler
        ASSERT_TRUE(anim_image_set_source(a, path("fps0.anim").c_str()));
        EXPECT_EQ(run_for(a, 4), every(1, {1, 2, 0, 1}));
        anim_image_free(a);

        // Two frames: the first shows and stays until started
        a = anim_image_alloc(front_root());
        ASSERT_TRUE(anim_image_set_source(a, path("two.anim").c_str()));
        EXPECT_EQ(shown(a), 0);
        EXPECT_TRUE(lv_timer_get_paused(a->timer));
        EXPECT_EQ(run_for(a, 200), std::vector<Step>{});
        anim_image_start(a);
        EXPECT_EQ(run_for(a, 80), (std::vector<Step>{{1, 1}, {41, 0}}))
            << "the timer was due long ago: the first step comes at once";
        anim_image_free(a);

        // One frame: shown, and the timer is never needed
        a = anim_image_alloc(front_root());
        ASSERT_TRUE(anim_image_set_source(a, path("one.anim").c_str()));
        EXPECT_EQ(shown(a), 0);
        EXPECT_TRUE(lv_timer_get_paused(a->timer));
        EXPECT_EQ(run_for(a, 200), std::vector<Step>{});
        anim_image_free(a);
        EXPECT_EQ(log_lines, std::vector<std::string>{});
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

namespace {
int completions = 0;
void count_completion(AnimImage*, void* context) {
    EXPECT_EQ(context, &completions);
    completions++;
}
} // namespace

TEST(AnimImage, RangesReplaceOrWaitAndTheCompletedCallbackEndsThem) {
    std::string dir = board_with_files();
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {
        start_library();
        AnimImage* a = anim_image_alloc(front_root());
        anim_image_set_completed_callback(a, count_completion, &completions);
        ASSERT_TRUE(anim_image_set_source(a, path("f25.anim").c_str()));
        EXPECT_EQ(run_for(a, 80), every(40, {1, 2}));

        // 3 to 5 once, after the looping range: frames 3 to 9 first, then 3, 4, 5 and the end
        anim_image_set_range(a, 3, 5, false, true);
        EXPECT_EQ(shown(a), 2) << "waiting changes nothing yet";
        EXPECT_EQ(run_for(a, 600), every(40, {3, 4, 5, 6, 7, 8, 9, 3, 4, 5}));
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(lv_timer_get_paused(a->timer));
        EXPECT_FALSE(storage_file_is_open(a->file)) << "closed at the end";
        EXPECT_EQ(shown(a), 5) << "the last frame stays";

        // At once: the first frame of the range shows immediately (the file reopened)
        anim_image_set_range(a, 7, 8, true, false);
        EXPECT_EQ(shown(a), 7);
        EXPECT_TRUE(storage_file_is_open(a->file));
        // A two-frame range does not resume a paused timer by itself; start does
        EXPECT_TRUE(lv_timer_get_paused(a->timer));
        anim_image_start(a);
        EXPECT_EQ(run_for(a, 120), (std::vector<Step>{{1, 8}, {41, 7}, {81, 8}}));

        // 0 to 1000 on ten frames plays 0 to 9, once (the running timer keeps its own beat)
        anim_image_set_range(a, 0, 1000, false, false);
        EXPECT_EQ(shown(a), 0);
        std::vector<int> frames;
        for (const Step& s : run_for(a, 500)) frames.push_back(s.frame);
        EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(completions, 2);
        EXPECT_EQ(a->current_range.end_idx, 9u);

        // Looping switched off on a running range: it ends at its last frame
        anim_image_set_range(a, 2, 4, true, false);
        anim_image_set_loop(a, false);
        run_for(a, 200);
        EXPECT_EQ(shown(a), 4);
        EXPECT_EQ(completions, 3);
        anim_image_free(a);
        EXPECT_EQ(log_lines, std::vector<std::string>{});
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

namespace {
struct CallbackSeen {
    unsigned calls = 0;
    uint32_t idx = 0;
    int shown = -2;
};
uint32_t frame_callback(AnimImage* a, void* context) {
    auto* seen = static_cast<CallbackSeen*>(context);
    seen->calls++;
    seen->idx = a->current_idx;
    seen->shown = shown(a);
    return UINT32_MAX;
}
} // namespace

TEST(AnimImage, FrameCallbackStopStartAndRewind) {
    std::string dir = board_with_files();
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {
        start_library();
        static CallbackSeen seen;
        AnimImage* a = anim_image_alloc(front_root());
        anim_image_set_frame_callback(a, 4, frame_callback, &seen);
        ASSERT_TRUE(anim_image_set_source(a, path("f25.anim").c_str()));
        EXPECT_EQ(run_for(a, 200), every(40, {1, 2, 3, 4, 5}));
        // Before frame 4 was read, once; the largest index never comes, over three loops
        EXPECT_EQ(seen.calls, 1u);
        EXPECT_EQ(seen.idx, 4u);
        EXPECT_EQ(seen.shown, 3);
        run_for(a, 1200);
        EXPECT_EQ(seen.calls, 1u);
        EXPECT_EQ(a->frame_callback_idx, UINT32_MAX);

        // Stop and start: paused with the file closed, then on from the frame after the last
        ASSERT_TRUE(anim_image_set_source(a, path("f25.anim").c_str()));
        run_for(a, 120);
        EXPECT_EQ(shown(a), 3);
        anim_image_stop(a);
        EXPECT_TRUE(lv_timer_get_paused(a->timer));
        EXPECT_FALSE(storage_file_is_open(a->file));
        EXPECT_EQ(run_for(a, 500), std::vector<Step>{});
        anim_image_start(a);
        EXPECT_TRUE(storage_file_is_open(a->file));
        EXPECT_EQ(run_for(a, 81), (std::vector<Step>{{1, 4}, {41, 5}, {81, 6}}));

        // Rewind: the waiting range is dropped and the next step shows the range's first frame
        anim_image_set_range(a, 8, 9, false, true);
        anim_image_rewind(a);
        EXPECT_EQ(a->has_waiting_range, false);
        EXPECT_EQ(run_for(a, 40), (std::vector<Step>{{40, 0}}));
        anim_image_free(a);
        EXPECT_EQ(log_lines, std::vector<std::string>{});
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

TEST(AnimImage, ContractViolationsHalt) {
    // A stand-in for the storage record: these cases never reach the card
    static const dolv::test::HaltCase cases[] = {
        {"a null parent", [] { anim_image_alloc(nullptr); }, "tovu_check failed"},
        {"a null widget", [] { anim_image_start(nullptr); }, "tovu_check failed"},
        {"a null widget's source", [] { anim_image_set_source(nullptr, "/ext/a.anim"); },
         "tovu_check failed"},
        {"a range that begins after its end",
         [] {
             static int storage;
             tovu_record_create(RECORD_STORAGE, &storage);
             start_library();
             anim_image_set_range(anim_image_alloc(front_root()), 5, 4, false, false);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases);
}
