// The image on the emulated core: pictures on a card read through the library's drive over the
// storage service, shown on the front display; missing and broken files with the load-error
// picture; screenshots of both on both displays against reference pictures; the contract checks.
#include "image_i.h"

#include "assets_icons.h"
#include "lvgl_addons/lv_fs_storage.h"
#include "storage_test_util.h"
#include "widget_fixture.h"

#include <gtest/gtest.h>

#include <string>

using dolv::test::expect_halts;
using dolv::test::HaltCase;
using namespace storage_test;

namespace {

void put_file(Storage* storage, const char* path, const std::string& bytes) {
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    ASSERT_EQ(storage_file_write(file, bytes.data(), uint32_t(bytes.size())), bytes.size());
    storage_file_free(file);
}

// A ".bin" picture of w x h RGB888 pixels, all blue, green, red = b, g, r.
std::string bin_picture(uint16_t w, uint16_t h, uint8_t b, uint8_t g, uint8_t r) {
    uint16_t stride = uint16_t(w * 3);
    std::string f = {char(LV_IMAGE_HEADER_MAGIC), char(LV_COLOR_FORMAT_RGB888), 0, 0,
                     char(w & 0xFF), char(w >> 8), char(h & 0xFF), char(h >> 8),
                     char(stride & 0xFF), char(stride >> 8), 0, 0};
    for (int i = 0; i < w * h; i++) {
        f += {char(b), char(g), char(r)};
    }
    return f;
}

// A ".bin" picture of 16 x 8 RGB888 pixels: red rising to the right, green downwards, blue half.
std::string gradient_picture() {
    std::string f = bin_picture(16, 8, 0, 0, 0);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 16; x++) {
            size_t at = 12 + size_t(y * 16 + x) * 3;
            f[at] = char(0x80);
            f[at + 1] = char(y * 32 + 31);
            f[at + 2] = char(x * 16 + 15);
        }
    }
    return f;
}

// The displays, started afresh in each run.
widget_test::Displays* displays;

class ImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { board_ = new std::string(repartitioned_board()); }
    static void TearDownTestSuite() { delete board_; }

    // body runs with the library started on both displays and its drive registered; the card
    // holds "/ext/img/red.bin" (3 x 2), "/ext/img/green.bin" (4 x 5), "/ext/img/gradient.bin" (16 x
    // 8) and
    // "/ext/img/junk.bin".
    void run(std::function<void()> body) {
        dolv::test::CoreResult r = on_board(*board_, [body](Storage* storage) {
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/img"));
            put_file(storage, "/ext/img/red.bin", bin_picture(3, 2, 0, 0, 0xFF));
            put_file(storage, "/ext/img/green.bin", bin_picture(4, 5, 0, 0xFF, 0));
            put_file(storage, "/ext/img/junk.bin", std::string(40, 'j'));
            put_file(storage, "/ext/img/gradient.bin", gradient_picture());
            displays = widget_test::start();
            lv_storage_driver_init();
            body();
        });
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }

    static std::string* board_;
};
std::string* ImageTest::board_;

Widget* front_root() {
    return widget_test::root(displays->front);
}

// The front display's pixel (x, y) as 0xRRGGBB.
uint32_t front_pixel(int x, int y) {
    const uint8_t* p = &displays->front.frame[(y * 72 + x) * 3];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

struct Size {
    int32_t w, h;
};

void expect_shows(Image* image, const void* src, Size size) {
    EXPECT_EQ(lv_image_get_src(image->image) == &I_load_error_9x9, src == &I_load_error_9x9);
    lv_obj_update_layout(&image->base.base);
    EXPECT_EQ(widget_get_width(image_get_base(image)), size.w);
    EXPECT_EQ(widget_get_height(image_get_base(image)), size.h);
}

} // namespace

TEST_F(ImageTest, ClassAndPictureOnTheDisplay) {
    run([] {
        EXPECT_STREQ(image_lvgl_class.name, "widget-image");
        EXPECT_EQ(image_lvgl_class.base_class, &widget_lvgl_class);
        Image* image = image_alloc(front_root());
        EXPECT_TRUE(lv_obj_check_type(&image->base.base, &image_lvgl_class));
        EXPECT_EQ(lv_obj_get_child_count(&image->base.base), 1u);
        EXPECT_TRUE(lv_obj_check_type(image->image, &lv_image_class));

        EXPECT_TRUE(image_set_source(image, "/ext/img/red.bin"));
        expect_shows(image, nullptr, {3, 2});
        displays->front.refresh();
        EXPECT_EQ(front_pixel(0, 0), 0xFF0000u);
        EXPECT_EQ(front_pixel(2, 1), 0xFF0000u);
        EXPECT_EQ(front_pixel(3, 0), 0u); // beyond the picture
        // the drive's own prefix names the same file
        EXPECT_TRUE(image_set_source(image, "C:/ext/img/green.bin"));
        expect_shows(image, nullptr, {4, 5});
        displays->front.refresh();
        EXPECT_EQ(front_pixel(3, 4), 0x00FF00u);
        image_free(image);
        EXPECT_EQ(lv_obj_get_child_count(displays->front.screen()), 0u);
    });
}

// A missing file and one that is not a picture show the 9 x 9 load-error picture, never the
// previous picture; a good file afterwards shows again.
TEST_F(ImageTest, LoadErrorPicture) {
    run([] {
        Image* image = image_alloc(front_root());
        struct Case {
            const char* path;
            bool shows;
            Size size;
        };
        for (Case c : {Case{"/ext/img/red.bin", true, {3, 2}}, Case{"/ext/img/none.bin", false, {9, 9}},
                       Case{"/ext/img/green.bin", true, {4, 5}}, Case{"/ext/img/junk.bin", false, {9, 9}},
                       Case{"/ext/none/red.bin", false, {9, 9}},
                       // not file paths to the library: never read as pictures in memory
                       Case{"", false, {9, 9}}, Case{"\x01x", false, {9, 9}}, Case{"\xEF\x80\x80", false, {9, 9}},
                       Case{"/ext/img/red.bin", true, {3, 2}}}) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(image_set_source(image, c.path), c.shows);
            expect_shows(image, c.shows ? nullptr : &I_load_error_9x9, c.size);
        }
        image_set_source(image, "/ext/img/none.bin");
        displays->front.refresh();
        EXPECT_NE(front_pixel(0, 0), 0u);     // the picture's ring
        EXPECT_NE(front_pixel(0, 0), 0xFF0000u); // not the red picture shown before
        image_free(image);
    });
}

// The image's pictures: a picture file from the card, and the load-error picture for a missing
// file.
TEST_F(ImageTest, Screenshots) {
    run([] {
        widget_test::expect_screenshots(
            displays,
            {
                {"image_picture",
                 [](Widget* root, const lvtest::Display&) {
                     EXPECT_TRUE(image_set_source(image_alloc(root), "/ext/img/gradient.bin"));
                 }},
                {"image_load_error",
                 [](Widget* root, const lvtest::Display&) {
                     EXPECT_FALSE(image_set_source(image_alloc(root), "/ext/img/none.bin"));
                 }},
            });
    });
}

TEST(Image, ContractViolationsHalt) {
    static const HaltCase cases[] = {
        {"null parent", [] { image_alloc(nullptr); }, "tovu_check failed"},
        {"null image", [] { image_set_source(nullptr, "/ext/x.bin"); }, "tovu_check failed"},
        {"null base", [] { image_get_base(nullptr); }, "tovu_check failed"},
        {"null path",
         [] {
             displays = widget_test::start();
             image_set_source(image_alloc(front_root()), nullptr);
         },
         "tovu_check failed"},
    };
    expect_halts(cases);
}
