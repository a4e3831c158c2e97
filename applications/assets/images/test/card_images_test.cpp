// The images the build draws for the card, on the emulated core: every one put on a card at its
// path is shown by the image widget through the library's drive over the storage service, as
// large as its name says; a few pixels of the front's true-colour and the back's indexed grey
// pictures are checked on the displays, and a menu icon as the back theme draws it.
#include "image_i.h"
#include "menu_i.h"

#include "assets_icons.h"
#include "lvgl_addons/lv_fs_storage.h"
#include "lvgl_addons/lv_themes.h"
#include "lvgl_test.h"
#include "storage_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace storage_test;

namespace {

struct CardFile {
    std::string path;  // on the card, "/ext/..."
    std::string bytes;
    int32_t w, h;      // from the name
};

// Every file the build drew, with its card path (its path below the output folder).
std::vector<CardFile> drawn_files() {
    std::vector<CardFile> files;
    const std::filesystem::path root(CARD_IMAGES_DIR);
    const std::regex size_in_name(R"(_(\d+)x(\d+)\.bin$)");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::string path = "/" + std::filesystem::relative(entry.path(), root).generic_string();
        std::smatch m;
        if (!std::regex_search(path, m, size_in_name)) {
            ADD_FAILURE() << path << ": no size in the name";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back({path, std::string(std::istreambuf_iterator<char>(in), {}), std::stoi(m[1]), std::stoi(m[2])});
    }
    return files;
}

void mkdirs(Storage* storage, const std::string& path) {
    // below the volume "/ext"
    for (size_t at = path.find('/', 5); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string folder = path.substr(0, at);
        if (!storage_dir_exists(storage, folder.c_str())) {
            ASSERT_TRUE(storage_simply_mkdir(storage, folder.c_str())) << folder;
        }
    }
}

void put_file(Storage* storage, const CardFile& f) {
    mkdirs(storage, f.path);
    // from memory the card's DMA reaches, as the firmware's own buffers are
    void* buffer = dma_memory(f.bytes.size());
    std::memcpy(buffer, f.bytes.data(), f.bytes.size());
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, f.path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) << f.path;
    ASSERT_EQ(storage_file_write(file, buffer, uint32_t(f.bytes.size())), f.bytes.size());
    storage_file_free(file);
}

lvtest::Display front, back;

// The pixel (x, y) of a display: 0xRRGGBB on the front, the grey level on the back.
uint32_t pixel(const lvtest::Display& d, int x, int y) {
    if (d.cf == LV_COLOR_FORMAT_L8) {
        return d.frame[size_t(y * d.w + x)];
    }
    const uint8_t* p = &d.frame[size_t(y * d.w + x) * 3];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

class CardImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        board_ = new std::string(repartitioned_board());
        files_ = new std::vector<CardFile>(drawn_files());
    }
    static void TearDownTestSuite() {
        delete board_;
        delete files_;
    }

    // body runs with every drawn file on the card, the library started on both displays (the
    // back one with its theme) and its drive registered.
    void run(std::function<void()> body) {
        ASSERT_FALSE(files_->empty());
        dolv::test::CoreResult r = on_board(*board_, [body](Storage* storage) {
            for (const CardFile& f : *files_) {
                put_file(storage, f);
            }
            lvtest::start(&front, &back);
            lv_display_set_theme(back.disp, lv_theme_back_alloc(back.disp));
            lv_storage_driver_init();
            body();
        });
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }

    static std::string* board_;
    static std::vector<CardFile>* files_;
};
std::string* CardImages::board_;
std::vector<CardFile>* CardImages::files_;

} // namespace

TEST_F(CardImages, EveryDrawnImageShowsAtItsNamedSize) {
    run([] {
        Image* image = image_alloc(reinterpret_cast<Widget*>(back.screen()));
        for (const CardFile& f : *files_) {
            SCOPED_TRACE(f.path);
            EXPECT_TRUE(image_set_source(image, f.path.c_str()));
            EXPECT_NE(lv_image_get_src(image->image), &I_load_error_9x9);
            lv_obj_update_layout(&image->base.base);
            EXPECT_EQ(widget_get_width(image_get_base(image)), f.w);
            EXPECT_EQ(widget_get_height(image_get_base(image)), f.h);
        }
        image_free(image);
    });
}

// Colours land where the pictures put them: red and blue not swapped on the front, palette
// indices of one, two and four bits on the back, transparent pixels showing the black beneath.
TEST_F(CardImages, PixelsOnTheDisplays) {
    struct Probe {
        std::string path;
        bool on_front;
        int x, y;
        uint32_t expected;
    };
    const std::string dolv = "/ext/apps_assets/dolv/images/", debug = "/ext/apps_assets/debug/images/",
                      status_bar = "/ext/apps_assets/status_bar/images/";
    const std::vector<Probe> probes = {
        {debug + "lab_test_front_display_72x16.bin", true, 5, 0, 0xFF0000},   // the red bar (RGB888)
        {debug + "lab_test_front_display_72x16.bin", true, 45, 1, 0x0000FF},  // the blue bar
        {debug + "lab_test_front_display_72x16.bin", true, 70, 15, 0xFFFFFF}, // the ramp's white end
        {debug + "lab_test_front_display_72x16.bin", true, 0, 3, 0x000000},
        {dolv + "tick_red_6x5.bin", true, 5, 0, 0xFF2020},                    // ARGB8888
        {dolv + "tick_red_6x5.bin", true, 0, 0, 0x000000},                    // transparent
        {status_bar + "ble_6x8.bin", false, 2, 0, 0xFF},                       // I1: the rune's spine
        {status_bar + "ble_6x8.bin", false, 0, 0, 0x00},                       // I1: transparent
        {status_bar + "usb_8x12.bin", false, 2, 1, 0x77},                      // I2: a hole of the plug
        {status_bar + "usb_8x12.bin", false, 1, 0, 0xFF},
        {dolv + "active_indicator_left_28x7.bin", false, 0, 3, 0xBB},          // I4: the faint end
        {dolv + "active_indicator_left_28x7.bin", false, 6, 3, 0x66},
    };
    run([&probes] {
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.path + " at " + std::to_string(p.x) + ", " + std::to_string(p.y));
            lvtest::Display& d = p.on_front ? front : back;
            Image* image = image_alloc(reinterpret_cast<Widget*>(d.screen()));
            ASSERT_TRUE(image_set_source(image, p.path.c_str()));
            d.refresh();
            EXPECT_EQ(pixel(d, p.x, p.y), p.expected);
            image_free(image);
            d.refresh();
        }
    });
}

// The back theme recolours a menu's icons: grey on a black item, black on the selected white one,
// in the picture's shape both times (its transparent pixels show the item beneath).
TEST_F(CardImages, BackMenuIconsTakeTheThemesColours) {
    run([] {
        const char* icon = "/ext/apps_assets/dolv/images/start_12x12.bin";
        Menu* menu = menu_alloc(reinterpret_cast<Widget*>(back.screen()));
        menu_add_item(menu, "START", nullptr, icon, 0, nullptr, nullptr);
        menu_add_item(menu, "AGAIN", nullptr, icon, 1, nullptr, nullptr);
        back.refresh();
        // per item: {grey level: pixels} inside its icon
        std::map<uint32_t, int> seen[2];
        for (uint32_t i = 0; i < 2; i++) {
            auto* item = reinterpret_cast<MenuItem*>(lv_obj_get_child(&menu->base.base, int32_t(i)));
            ASSERT_NE(lv_image_get_src(item->icon), nullptr);
            lv_area_t a;
            lv_obj_get_coords(item->icon, &a);
            ASSERT_EQ(lv_area_get_width(&a), 12);
            ASSERT_EQ(lv_area_get_height(&a), 12);
            for (int32_t y = a.y1; y <= a.y2; y++) {
                for (int32_t x = a.x1; x <= a.x2; x++) {
                    seen[i][pixel(back, x, y)]++;
                }
            }
        }
        EXPECT_EQ(seen[0].size(), 2u); // the selected item: black sign on white
        EXPECT_EQ(seen[1].size(), 2u); // the other: grey sign on black
        EXPECT_GT(seen[0][0x00], 20);
        EXPECT_EQ(seen[0][0x00], seen[1][0xAA]);
        EXPECT_EQ(seen[0][0xFF], seen[1][0x00]);
        menu_free(menu);
    });
}
