// Images: ".bin" files written here by an encoder of our own (the header as the library
// documents it: magic 0x19, colour format, 16-bit flags, width, height and stride, 16 reserved
// bits, little-endian; the palette of indexed formats; then the rows), PNG files and
// descriptors, read through the file-system driver and drawn; malformed files refused; and
// frames with scaled, recoloured and half-transparent images compared with test/ref.
//
// The references were made with DOLV_UPDATE_REFERENCES=1 and each checked by eye, scaled up:
// - front_images: on dark grey, from the left: the 8 x 8 ".bin" RGB888 picture (a white ring on
//   red with a green centre and a blue corner) at 1:1; the same PNG with its transparent corners
//   showing the grey; the PNG at twice its size, hard-edged (no antialiasing); at 1.5 times,
//   smoothed; recoloured fully red over its shape (the ring's brightness gone) and half
//   recoloured; the ".bin" picture at half opacity.
// - back_images: the front frame mirrored at twice its size (144 x 32, every front pixel a 2 x 2
//   block of its grey) in a box with a 1-pixel grey frame; below it an A8 ramp recoloured
//   white, an L8 file stretched to 40 x 8, and the I4 file at 1:1.
#include "lvgl_test.h"
#include "mem_fs.h"

#include "firmware_test.h"
#include "tovu/core/memmgr.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstring>
#include <string>
#include <vector>

using dolv::test::run_firmware;

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

// The header of a ".bin" file, 12 bytes.
std::vector<uint8_t> bin_header(uint8_t cf, uint16_t w, uint16_t h, uint16_t stride, uint16_t flags = 0,
                                uint8_t magic = 0x19) {
    return {magic, cf, uint8_t(flags), uint8_t(flags >> 8), uint8_t(w), uint8_t(w >> 8),
            uint8_t(h), uint8_t(h >> 8), uint8_t(stride), uint8_t(stride >> 8), 0, 0};
}

// A ".bin" file of w x h pixels given as RGBA, with `pad` bytes after each row. Indexed
// formats get the palette `pal` and the pixels are indices into it (their r); alpha-only
// formats take the pixels' a; L8 their r.
std::vector<uint8_t> bin_file(uint8_t cf, int w, int h, const std::vector<Rgba>& px, int pad,
                              const std::vector<Rgba>& pal = {}) {
    int bpp = 0;
    switch (cf) {
        case 0x07: case 0x0B: bpp = 1; break;
        case 0x08: case 0x0C: bpp = 2; break;
        case 0x09: case 0x0D: bpp = 4; break;
        case 0x06: case 0x0A: case 0x0E: bpp = 8; break;
        case 0x12: bpp = 16; break;
        case 0x0F: bpp = 24; break;
        default: bpp = 32; break;
    }
    int stride = (w * bpp + 7) / 8 + pad;
    std::vector<uint8_t> out = bin_header(cf, uint16_t(w), uint16_t(h), uint16_t(stride));
    for (const Rgba& p : pal) {
        out.insert(out.end(), {p.b, p.g, p.r, p.a});
    }
    for (int y = 0; y < h; y++) {
        std::vector<uint8_t> row(size_t(stride), 0xEE);  // padding bytes that must not show
        if (bpp < 8) {
            std::fill(row.begin(), row.begin() + (w * bpp + 7) / 8, 0);
        }
        for (int x = 0; x < w; x++) {
            const Rgba& p = px[size_t(y * w + x)];
            uint8_t* q = &row[size_t(x * bpp / 8)];
            switch (cf) {
                case 0x0F: q[0] = p.b, q[1] = p.g, q[2] = p.r; break;
                case 0x10: q[0] = p.b, q[1] = p.g, q[2] = p.r, q[3] = p.a; break;
                case 0x11: q[0] = p.b, q[1] = p.g, q[2] = p.r, q[3] = 0x00; break;  // X: ignored
                case 0x12: {
                    uint16_t v = uint16_t((p.r >> 3) << 11 | (p.g >> 2) << 5 | (p.b >> 3));
                    q[0] = uint8_t(v), q[1] = uint8_t(v >> 8);
                    break;
                }
                case 0x06: q[0] = p.r; break;
                case 0x0E: q[0] = p.a; break;
                case 0x0A: q[0] = p.r; break;
                default: {  // sub-byte pixels, the leftmost in the top bits
                    int v = cf >= 0x0B ? p.a >> (8 - bpp) : p.r;
                    int shift = 8 - bpp - (x * bpp) % 8;
                    *q = uint8_t(*q | v << shift);
                    break;
                }
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<uint8_t> png_file(int w, int h, const std::vector<Rgba>& px) {
    std::vector<uint8_t> raw;
    for (const Rgba& p : px) {
        raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(lodepng::encode(out, raw, unsigned(w), unsigned(h), LCT_RGBA, 8), 0u);
    return out;
}

// The 8 x 8 test picture: red with a white ring, a green centre, a blue top-right corner and
// (for the PNG) transparent corners elsewhere.
std::vector<Rgba> picture(bool transparent_corners) {
    std::vector<Rgba> px;
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            int dx = 2 * x - 7, dy = 2 * y - 7, d = dx * dx + dy * dy;
            Rgba c = {200, 0, 0, 255};
            if (d >= 18 && d <= 34) c = {255, 255, 255, 255};
            if (d <= 2) c = {0, 255, 0, 255};
            if (transparent_corners && d >= 90) c = {0, 0, 0, 0};
            if (x == 7 && y == 0) c = {0, 0, 255, 255};
            px.push_back(c);
        }
    }
    return px;
}

std::vector<std::string> logged;
void log_cb(lv_log_level_t, const char* buf) { logged.push_back(buf); }

lv_obj_t* screen(const lvtest::Display& d, uint32_t colour) {
    lv_obj_t* scr = d.screen();
    lv_obj_set_style_bg_color(scr, lv_color_hex(colour), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    return scr;
}

lv_obj_t* image(lv_obj_t* parent, const void* src, int32_t x, int32_t y) {
    lv_obj_t* img = lv_image_create(parent);
    lv_image_set_src(img, src);
    lv_obj_set_pos(img, x, y);
    return img;
}

} // namespace

// Every format a ".bin" file can hold, with padded rows, drawn at 1:1 over black: each screen
// pixel is the encoded colour (alpha formats: over black, within rounding).
TEST(LvglImage, BinFilesOfEachFormat) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lvtest::mem_fs_register();
        lv_obj_t* scr = screen(front, 0x000000);
        const int w = 5, h = 3;
        std::vector<Rgba> colours, greys, alphas, indices;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                colours.push_back({uint8_t(x * 60), uint8_t(y * 120), uint8_t(255 - x * 50), uint8_t(255 - (x + w * y) * 15)});
                greys.push_back({uint8_t(x * 60 + y * 10), 0, 0, 255});
                alphas.push_back({0, 0, 0, uint8_t(x * 60 + y * 5)});
                indices.push_back({uint8_t((x + y) % 4), 0, 0, 255});
            }
        }
        const std::vector<Rgba> pal = {{255, 0, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 0, 0, 0}};
        std::vector<Rgba> pal16(16, Rgba{9, 9, 9, 255}), pal256(256, Rgba{7, 7, 7, 255});
        std::copy(pal.begin(), pal.end(), pal16.begin());
        std::copy(pal.begin(), pal.end(), pal256.begin());
        std::vector<Rgba> full565;  // colours whose channels survive 5/6 bits exactly
        for (const Rgba& c : colours) full565.push_back({uint8_t(c.r > 127 ? 255 : 0), uint8_t(c.g > 127 ? 255 : 0), uint8_t(c.b > 127 ? 255 : 0), 255});
        std::vector<Rgba> bw;  // I1 indices
        for (const Rgba& c : indices) bw.push_back({uint8_t(c.r & 1), 0, 0, 255});
        std::vector<Rgba> a1, a4;
        for (const Rgba& c : alphas) a1.push_back({0, 0, 0, uint8_t(c.a > 127 ? 255 : 0)}), a4.push_back({0, 0, 0, uint8_t(c.a / 17 * 17)});
        struct Case {
            const char* name;
            uint8_t cf;
            const std::vector<Rgba>* px;
            const std::vector<Rgba>* pal;
            bool alpha;  // compare over black within rounding
        };
        const std::vector<Rgba> none;
        const std::vector<Rgba> pal2(pal.begin(), pal.begin() + 2);
        const Case cases[] = {
            {"rgb888", 0x0F, &colours, &none, false},   {"xrgb8888", 0x11, &colours, &none, false},
            {"argb8888", 0x10, &colours, &none, true},  {"rgb565", 0x12, &full565, &none, false},
            {"l8", 0x06, &greys, &none, false},         {"a8", 0x0E, &alphas, &none, true},
            {"a4", 0x0D, &a4, &none, true},             {"a1", 0x0B, &a1, &none, true},
            {"i1", 0x07, &bw, &pal2, false},            {"i2", 0x08, &indices, &pal, false},
            {"i4", 0x09, &indices, &pal16, false},      {"i8", 0x0A, &indices, &pal256, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::string path = std::string("/ext/") + c.name + ".bin";
            lvtest::mem_fs_put(path, bin_file(c.cf, w, h, *c.px, 3, *c.pal));
            lv_image_header_t hd;
            ASSERT_EQ(lv_image_decoder_get_info(path.c_str(), &hd), LV_RESULT_OK);
            EXPECT_EQ(hd.cf, c.cf);
            EXPECT_EQ(hd.w, 5u);
            EXPECT_EQ(hd.h, 3u);
            lv_obj_t* img = image(scr, path.c_str(), 10, 4);
            lv_obj_set_style_image_recolor(img, lv_color_white(), 0);  // the colour of alpha-only formats
            EXPECT_STREQ(static_cast<const char*>(lv_image_get_src(img)), path.c_str());
            front.refresh();
            EXPECT_EQ(lv_obj_get_width(img), 5);
            EXPECT_EQ(lv_obj_get_height(img), 3);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    Rgba p = (*c.px)[size_t(y * w + x)];
                    if (c.pal->size() > 0) p = (*c.pal)[p.r];
                    if (c.cf == 0x06) p.g = p.b = p.r;
                    if (c.cf == 0x11 || c.cf == 0x0F) p.a = 255;
                    if (c.cf >= 0x0B && c.cf <= 0x0E) p.r = p.g = p.b = 255;
                    const uint8_t* q = &front.frame[size_t((4 + y) * 72 + 10 + x) * 3];
                    int want[3] = {p.b * p.a / 255, p.g * p.a / 255, p.r * p.a / 255};
                    for (int k = 0; k < 3; k++) {
                        EXPECT_NEAR(q[k], want[k], c.alpha ? 1 : 0) << "x " << x << " y " << y << " channel " << k;
                    }
                }
            }
            EXPECT_EQ(front.frame[size_t(4 * 72 + 15) * 3], 0);  // nothing beside the image
            lv_obj_delete(img);
        }
    });
    EXPECT_CORE_PASSED(r);
}

// Files and descriptors that do not hold what their headers claim are refused with a warning:
// the image gets no source and nothing is drawn; nothing near the claimed size is allocated.
TEST(LvglImage, MalformedSourcesAreRefused) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lvtest::mem_fs_register();
        lv_log_register_print_cb(log_cb);
        lv_obj_t* scr = screen(front, 0x000000);

        std::vector<uint8_t> good_bin = bin_file(0x0F, 8, 8, picture(false), 0);
        std::vector<uint8_t> good_png = png_file(8, 8, picture(true));
        auto with = [](std::vector<uint8_t> v, size_t at, std::vector<uint8_t> bytes) {
            std::copy(bytes.begin(), bytes.end(), v.begin() + long(at));
            return v;
        };
        auto cut = [](std::vector<uint8_t> v, size_t n) { return std::vector<uint8_t>(v.begin(), v.begin() + long(n)); };
        // the PNG's IHDR chunk: width at 16, height at 20, its CRC at 29 (over bytes 12-28)
        auto ihdr = [](std::vector<uint8_t> v, uint32_t w, uint32_t h, bool fix_crc) {
            for (int i = 0; i < 4; i++) {
                v[size_t(16 + i)] = uint8_t(w >> (24 - 8 * i));
                v[size_t(20 + i)] = uint8_t(h >> (24 - 8 * i));
            }
            if (fix_crc) {
                uint32_t crc = lodepng_crc32(&v[12], 17);
                for (int i = 0; i < 4; i++) v[size_t(29 + i)] = uint8_t(crc >> (24 - 8 * i));
            }
            return v;
        };
        std::vector<uint8_t> big_bin = bin_header(0x10, 400, 400, 1600);  // 640,000 bytes of pixels, all there
        big_bin.resize(12 + 640000, 0x80);
        std::vector<Rgba> big_px(400 * 400, Rgba{1, 2, 3, 4});
        struct Case {
            const char* name;
            std::vector<uint8_t> bytes;
            const char* warning;  // part of the warning
        };
        const Case cases[] = {
            {"empty", {}, "too short"},
            {"header cut", cut(good_bin, 11), "too short"},
            {"pixels cut by a byte", cut(good_bin, good_bin.size() - 1), "needs"},
            {"wrong magic", with(good_bin, 0, {0x18}), "not an image"},
            {"unknown format", with(good_bin, 1, {0x55}), "bad image header"},
            {"raw format in a file", with(good_bin, 1, {0x01}), "bad image header"},
            {"width 0", with(good_bin, 4, {0, 0}), "bad image header"},
            {"height 0", with(good_bin, 6, {0, 0}), "bad image header"},
            {"stride below the width", with(good_bin, 8, {23, 0}), "bad image header"},
            {"wider than the data", with(good_bin, 4, {9, 0}), "bad image header"},  // stride 24 < 27
            {"taller than the data", with(good_bin, 6, {9, 0}), "needs"},
            {"huge", bin_header(0x10, 65535, 65535, 65535 * 4 > 65535 ? 0 : 0), "too large"},
            {"huge with stride", bin_header(0x0F, 30000, 30000, 60000), "too large"},
            {"over the limit, all there", big_bin, "too large"},
            {"compressed", with(good_bin, 2, {0x08, 0}), "compressed"},
            {"png cut in half", cut(good_png, good_png.size() / 2), "PNG not decoded"},
            {"png cut after the signature", cut(good_png, 12), "PNG not decoded"},
            {"png wider than its data", ihdr(good_png, 9, 8, true), "PNG not decoded"},
            {"png size with a bad CRC", ihdr(good_png, 4, 4, false), "PNG not decoded"},
            {"png huge", ihdr(good_png, 30000, 30000, true), "too large"},
            {"png width 0", ihdr(good_png, 0, 8, true), "PNG not decoded"},
            {"png over the limit", png_file(400, 400, big_px), "too large"},
            {"png garbage", with(cut(good_png, 40), 8, {1, 2, 3, 4, 5, 6, 7, 8}), "PNG not decoded"},
        };
        size_t min_free = memmgr_get_minimum_free_heap();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            lvtest::mem_fs_put("/ext/bad", c.bytes);
            logged.clear();
            lv_image_header_t hd;
            EXPECT_EQ(lv_image_decoder_get_info("/ext/bad", &hd), LV_RESULT_INVALID);
            ASSERT_FALSE(logged.empty());
            EXPECT_NE(logged[0].find(c.warning), std::string::npos) << logged[0];
            lv_obj_t* img = image(scr, "/ext/bad", 0, 0);
            EXPECT_EQ(lv_image_get_src(img), nullptr);
            lv_obj_update_layout(img);
            EXPECT_EQ(lv_obj_get_width(img), 0);
            lv_obj_delete(img);
        }
        // the 640,000-byte images were refused before their pixels were read or decoded
        EXPECT_LT(min_free - memmgr_get_minimum_free_heap(), 64u * 1024u);
        lv_image_header_t hd;
        EXPECT_EQ(lv_image_decoder_get_info("/ext/missing.bin", &hd), LV_RESULT_INVALID);

        // a failed source leaves the one before in place
        lvtest::mem_fs_put("/ext/good.png", good_png);
        lv_obj_t* img = image(scr, "/ext/good.png", 0, 0);
        lv_image_set_src(img, "/ext/bad");
        EXPECT_STREQ(static_cast<const char*>(lv_image_get_src(img)), "/ext/good.png");
        lv_image_set_src(img, nullptr);
        EXPECT_EQ(lv_image_get_src(img), nullptr);

        // descriptors: data shorter than the header says, a bad magic, raw data that is no PNG
        static uint8_t data[8 * 8 * 3];
        lv_image_dsc_t dsc;
        memset(&dsc, 0, sizeof dsc);
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = LV_COLOR_FORMAT_RGB888;
        dsc.header.w = 8;
        dsc.header.h = 8;
        dsc.header.stride = 24;
        dsc.data = data;
        dsc.data_size = sizeof data - 1;
        EXPECT_EQ(lv_image_decoder_get_info(&dsc, &hd), LV_RESULT_INVALID);
        dsc.data_size = sizeof data;
        EXPECT_EQ(lv_image_decoder_get_info(&dsc, &hd), LV_RESULT_OK);
        dsc.header.magic = 0x18;
        EXPECT_EQ(lv_image_decoder_get_info(&dsc, &hd), LV_RESULT_INVALID);
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = LV_COLOR_FORMAT_RAW_ALPHA;
        EXPECT_EQ(lv_image_decoder_get_info(&dsc, &hd), LV_RESULT_INVALID);
        dsc.data = good_png.data();
        dsc.data_size = uint32_t(good_png.size());
        ASSERT_EQ(lv_image_decoder_get_info(&dsc, &hd), LV_RESULT_OK);  // a PNG in memory
        EXPECT_EQ(hd.w, 8u);
        EXPECT_EQ(hd.cf, LV_COLOR_FORMAT_ARGB8888);
        lv_log_register_print_cb(nullptr);
    });
    EXPECT_CORE_PASSED(r);
}

// ".bin" and PNG images at 1:1, scaled up hard-edged and smoothed, recoloured and half
// transparent on the front display.
TEST(LvglImage, ScaledAndRecolouredOnTheFront) {
    auto r = run_firmware([] {
        lvtest::Display front;
        lvtest::start(&front, nullptr);
        lvtest::mem_fs_register();
        lvtest::mem_fs_put("/ext/pic.bin", bin_file(0x0F, 8, 8, picture(false), 0));
        lvtest::mem_fs_put("/ext/pic.png", png_file(8, 8, picture(true)));
        lv_obj_t* scr = screen(front, 0x303030);
        image(scr, "/ext/pic.bin", 0, 0);
        image(scr, "C:/ext/pic.png", 9, 0);
        lv_obj_t* x2 = image(scr, "/ext/pic.png", 18, 0);
        lv_obj_set_size(x2, 16, 16);
        lv_image_set_scale(x2, 512);
        lv_image_set_antialias(x2, false);
        lv_obj_t* x15 = image(scr, "/ext/pic.png", 35, 2);
        lv_obj_set_size(x15, 12, 12);
        lv_image_set_scale(x15, 384);  // about the centre, the default pivot
        lv_obj_t* red = image(scr, "/ext/pic.png", 48, 0);
        lv_obj_set_style_image_recolor(red, lv_color_hex(0xFF0000), 0);
        lv_obj_set_style_image_recolor_opa(red, LV_OPA_COVER, 0);
        lv_obj_t* half = image(scr, "/ext/pic.png", 48, 8);
        lv_obj_set_style_image_recolor(half, lv_color_hex(0x0000FF), 0);
        lv_obj_set_style_image_recolor_opa(half, LV_OPA_50, 0);
        lv_obj_t* faint = image(scr, "/ext/pic.bin", 57, 0);
        lv_obj_set_style_image_opa(faint, LV_OPA_50, 0);
        front.refresh();
        lvtest::expect_frame(front, "front_images");
        auto px = [&](int x, int y) { return &front.frame[size_t(y * 72 + x) * 3]; };
        // hard-edged 2:1: each source pixel is a 2 x 2 block (the blue corner at source x 7)
        for (int y = 0; y < 2; y++) {
            for (int x = 32; x < 34; x++) {
                EXPECT_EQ(px(x, y)[0], 0xFF) << x << "," << y;
                EXPECT_EQ(px(x, y)[2], 0x00);
            }
        }
        EXPECT_EQ(px(31, 0)[2], 200);    // source x 6, y 0: red
        EXPECT_EQ(px(18, 0)[2], 0x30);   // source x 0, y 0: a transparent corner
        EXPECT_EQ(px(0, 0)[2], 200);     // the .bin's red corner, opaque
        EXPECT_EQ(px(9, 0)[2], 0x30);    // the PNG's transparent corner
        EXPECT_EQ(px(57, 0)[2], (200 * 128 + 0x30 * 127 + 127) / 255);  // half opacity over grey
    });
    EXPECT_CORE_PASSED(r);
}

// The back display: a descriptor over the front display's draw buffer shown at twice its size
// (as the timer card mirrors the front), an A8 file recoloured, an L8 file stretched and the
// I4 file at 1:1.
TEST(LvglImage, MirrorOfTheFrontOnTheBack) {
    auto r = run_firmware([] {
        lvtest::Display front, back;
        lvtest::start(&front, &back);
        lvtest::mem_fs_register();
        lv_obj_t* fs = screen(front, 0x000000);
        for (int i = 0; i < 6; i++) {
            lv_obj_t* o = lv_obj_create(fs);
            lv_obj_remove_style_all(o);
            lv_obj_set_pos(o, i * 12, i * 2);
            lv_obj_set_size(o, 12, 4);
            lv_obj_set_style_bg_color(o, lv_color_hex(0x204060u * uint32_t(i + 1)), 0);
            lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
        }
        front.refresh();

        lv_obj_t* bs = screen(back, 0x000000);
        lv_obj_t* box = lv_obj_create(bs);
        lv_obj_remove_style_all(box);
        lv_obj_set_pos(box, 4, 2);
        lv_obj_set_size(box, 148, 36);
        lv_obj_set_style_pad_all(box, 1, 0);
        lv_obj_set_style_border_width(box, 1, 0);
        lv_obj_set_style_border_color(box, lv_color_hex(0x808080), 0);
        static lv_image_dsc_t mirror;
        memset(&mirror, 0, sizeof mirror);
        mirror.header.magic = LV_IMAGE_HEADER_MAGIC;
        mirror.header.cf = LV_COLOR_FORMAT_RGB888;
        mirror.header.w = 72;
        mirror.header.h = 16;
        mirror.header.stride = 216;
        mirror.data_size = 3456;
        mirror.data = lv_display_get_buf_active(front.disp)->data;
        lv_obj_t* m = lv_image_create(box);
        lv_image_set_src(m, &mirror);
        lv_obj_set_size(m, 144, 32);
        lv_image_set_scale_x(m, 512);
        lv_image_set_scale_y(m, 513);
        lv_image_set_inner_align(m, LV_IMAGE_ALIGN_TOP_LEFT);
        lv_image_set_pivot(m, 0, 0);
        lv_image_set_antialias(m, false);

        std::vector<Rgba> ramp, idx;
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 32; x++) {
                ramp.push_back({0, 0, 0, uint8_t(x * 8 + 7)});
                idx.push_back({uint8_t((x / 2 + y) % 16), 0, 0, 255});
            }
        }
        std::vector<Rgba> pal16;
        for (int i = 0; i < 16; i++) pal16.push_back({uint8_t(i * 17), uint8_t(255 - i * 17), 128, uint8_t(i == 0 ? 0 : 255)});
        lvtest::mem_fs_put("/ext/ramp.bin", bin_file(0x0E, 32, 8, ramp, 0));
        const std::vector<Rgba> grey8 = {{16, 0, 0, 255},  {80, 0, 0, 255},  {144, 0, 0, 255}, {208, 0, 0, 255},
                                         {240, 0, 0, 255}, {176, 0, 0, 255}, {112, 0, 0, 255}, {48, 0, 0, 255}};
        lvtest::mem_fs_put("/ext/grey.bin", bin_file(0x06, 4, 2, grey8, 1));
        lvtest::mem_fs_put("/ext/i4.bin", bin_file(0x09, 32, 8, idx, 0, pal16));
        lv_obj_t* a8 = image(bs, "/ext/ramp.bin", 4, 44);
        lv_obj_set_style_image_recolor(a8, lv_color_white(), 0);
        lv_obj_t* st = image(bs, "/ext/grey.bin", 40, 44);
        lv_obj_set_size(st, 40, 8);
        lv_image_set_inner_align(st, LV_IMAGE_ALIGN_STRETCH);
        image(bs, "/ext/i4.bin", 84, 44);
        back.refresh();
        lvtest::expect_frame(back, "back_images");
        // every front pixel is a 2 x 2 block of its grey, the front's last row included
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 72; x++) {
                const uint8_t* f = &front.frame[size_t(y * 72 + x) * 3];
                uint8_t grey = lv_color_luminance(lv_color_make(f[2], f[1], f[0]));
                for (int k = 0; k < 4; k++) {
                    int bx = 6 + 2 * x + k % 2, by = 4 + 2 * y + k / 2;
                    ASSERT_EQ(back.frame[size_t(by * 160 + bx)], grey) << "front " << x << "," << y;
                }
            }
        }
    });
    EXPECT_CORE_PASSED(r);
}
