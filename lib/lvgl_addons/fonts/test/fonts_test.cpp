// The firmware's fonts read back through the graphics library's glyph interface: line height,
// base line and exactly their characters; every glyph inside its line, the printable ones with
// pixels; kerning of lv_font_cubic_12. Each test run also saves a specimen of every font, four
// or eight times enlarged, as $DOLV_TEST_OUTPUT/fonts/<font>.png for a person to look at.
#include "lvgl_addons/fonts.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using Chars = std::set<uint32_t>;

Chars range(uint32_t first, uint32_t last) {
    Chars c;
    for (uint32_t u = first; u <= last; u++) {
        c.insert(u);
    }
    return c;
}

Chars operator+(Chars a, const Chars& b) {
    a.insert(b.begin(), b.end());
    return a;
}

const Chars latin = range(0x20, 0x7E);
// Russian needs Ё and ё besides U+0410 to U+044F
const Chars cyrillic = range(0x410, 0x44F) + Chars{0x401, 0x451};
const Chars arrows = {0x25B6, 0x25B9, 0x25C3};
const Chars digits_colon = range(0x30, 0x3A);

struct FontCase {
    const char* name;
    const lv_font_t* font;
    int32_t line_height;
    int32_t base_line;
    Chars chars;
    const char* sample; // a line of text for the specimen
};

const std::vector<FontCase>& fonts() {
    static const std::vector<FontCase> all = {
        {"lv_font_tiny_6", &lv_font_tiny_6, 5, 1, range(0x20, 0x7F), "Play 25:00 {ok} [x] #3"},
        {"lv_font_tiny5_8", &lv_font_tiny5_8, 9, 3, latin + cyrillic + Chars{0x221E} + arrows,
         "Работа повреждён Ёж \xE2\x88\x9E \xE2\x96\xB6\xE2\x96\xB9\xE2\x97\x83 Quick fox 12:34"},
        {"lv_font_cubic_12", &lv_font_cubic_12, 14, 4, latin + cyrillic + Chars{0x221E},
         "AVATAR To Гарь Тот ёлка Ёж \xE2\x88\x9E"},
        {"lv_font_ark_regular_10", &lv_font_ark_regular_10, 12, 2, latin + cyrillic + arrows,
         "Focus 25 min \xE2\x96\xB6 Отдых ещё Ё"},
        {"lv_font_ark_regular_20", &lv_font_ark_regular_20, 24, 4, latin + cyrillic + arrows,
         "Work 25:00 \xE2\x96\xB6 Пауза ё"},
        {"lv_font_ark_numerals_regular_10", &lv_font_ark_numerals_regular_10, 7, 0,
         digits_colon + Chars{'h', 'm'}, "1h25m12:34"},
        {"lv_font_ark_numerals_condensed_10", &lv_font_ark_numerals_condensed_10, 7, 0,
         digits_colon, "12:34:56"},
        {"lv_font_ark_numerals_small_10", &lv_font_ark_numerals_small_10, 5, -2, digits_colon,
         "09:58"},
        {"lv_font_somybmp_7", &lv_font_somybmp_7, 5, -1, range(0x2F, 0x39), "3/8/10/12"},
    };
    return all;
}

bool printable_with_pixels(uint32_t u) {
    return u != 0x20 && u != 0x7F;
}

TEST(LvglFonts, MetricsAndExactlyTheirCharacters) {
    for (const FontCase& f : fonts()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(lv_font_get_line_height(f.font), f.line_height);
        EXPECT_EQ(f.font->base_line, f.base_line);
        EXPECT_EQ(f.font->fallback, nullptr);
        const auto* dsc = static_cast<const lv_font_fmt_txt_dsc_t*>(f.font->dsc);
        EXPECT_EQ(dsc->bpp, 1);

        Chars present;
        for (uint32_t u = 1; u < 0x3000; u++) {
            lv_font_glyph_dsc_t g;
            if (lv_font_get_glyph_dsc(f.font, &g, u, 0)) {
                present.insert(u);
                EXPECT_EQ(g.resolved_font, f.font);
            }
        }
        EXPECT_EQ(present, f.chars);
    }
}

TEST(LvglFonts, GlyphsFitTheirLineAndHavePixels) {
    for (const FontCase& f : fonts()) {
        SCOPED_TRACE(f.name);
        // the line runs from base_line pixels below the base line to the rest above it
        const int32_t low = -f.base_line;
        const int32_t high = f.line_height - f.base_line;
        for (uint32_t u : f.chars) {
            SCOPED_TRACE(testing::Message() << "U+" << std::hex << u);
            lv_font_glyph_dsc_t g;
            ASSERT_TRUE(lv_font_get_glyph_dsc(f.font, &g, u, 0));
            EXPECT_GT(g.adv_w, 0);
            EXPECT_LE(g.adv_w, 2 * f.line_height);
            if (g.box_w == 0 || g.box_h == 0) {
                EXPECT_FALSE(printable_with_pixels(u)) << "no pixels";
                continue;
            }
            EXPECT_GE(g.ofs_y, low);
            EXPECT_LE(g.ofs_y + g.box_h, high);
            // the pixels stay near the pen's advance: at most one pixel into a neighbour
            EXPECT_GE(g.ofs_x, -1);
            EXPECT_LE(g.ofs_x + g.box_w, g.adv_w + 1);
            std::vector<uint8_t> px(size_t(g.box_w) * g.box_h);
            ASSERT_NE(g.resolved_font->get_glyph_bitmap(&g, px.data()), nullptr);
            int ink = 0;
            for (uint8_t p : px) {
                EXPECT_TRUE(p == 0 || p == 255);
                ink += p != 0;
            }
            // the box is trimmed to the pixels: none of its edges is empty
            EXPECT_GT(ink, 0);
            auto at = [&](int x, int y) { return px[size_t(y) * g.box_w + x] != 0; };
            bool top = false, bottom = false, left = false, right = false;
            for (int x = 0; x < g.box_w; x++) {
                top |= at(x, 0);
                bottom |= at(x, g.box_h - 1);
            }
            for (int y = 0; y < g.box_h; y++) {
                left |= at(0, y);
                right |= at(g.box_w - 1, y);
            }
            EXPECT_TRUE(top && bottom && left && right);
        }
    }
}

TEST(LvglFonts, GlyphsStandOnTheBaseLine) {
    // capitals stand on the base line and descenders go below it
    for (const FontCase& f : fonts()) {
        if (f.chars.count('p') == 0) {
            continue;
        }
        SCOPED_TRACE(f.name);
        lv_font_glyph_dsc_t a, p;
        ASSERT_TRUE(lv_font_get_glyph_dsc(f.font, &a, 'A', 0));
        ASSERT_TRUE(lv_font_get_glyph_dsc(f.font, &p, 'p', 0));
        EXPECT_EQ(a.ofs_y, 0);
        EXPECT_LT(p.ofs_y, 0);
        EXPECT_GE(p.ofs_y, -f.base_line);
    }
    // the digits of the numeral fonts fill their line, standing where its base line puts them
    struct Digit {
        const lv_font_t* font;
        int32_t ofs_y;
    };
    const Digit digits[] = {{&lv_font_ark_numerals_regular_10, 0},
                            {&lv_font_ark_numerals_condensed_10, 0},
                            {&lv_font_ark_numerals_small_10, 2},
                            {&lv_font_somybmp_7, 1}};
    for (const Digit& d : digits) {
        for (uint32_t u = '0'; u <= '9'; u++) {
            lv_font_glyph_dsc_t g;
            ASSERT_TRUE(lv_font_get_glyph_dsc(d.font, &g, u, 0));
            EXPECT_EQ(g.ofs_y, d.ofs_y) << char(u);
            EXPECT_EQ(g.box_h, lv_font_get_line_height(d.font)) << char(u);
        }
    }
}

// A glyph's pixels, and how many runs of ink its top row has.
struct Drawn {
    lv_font_glyph_dsc_t dsc;
    std::vector<uint8_t> px;

    int top_row_runs() const {
        int runs = 0;
        for (int x = 0; x < dsc.box_w; x++) {
            bool ink = px[size_t(x)] != 0;
            runs += ink && (x == 0 || px[size_t(x) - 1] == 0);
        }
        return runs;
    }
    bool operator==(const Drawn& o) const {
        return dsc.box_w == o.dsc.box_w && dsc.box_h == o.dsc.box_h && dsc.ofs_x == o.dsc.ofs_x &&
               dsc.ofs_y == o.dsc.ofs_y && px == o.px;
    }
};

Drawn drawn(const lv_font_t* font, uint32_t u) {
    Drawn d;
    EXPECT_TRUE(lv_font_get_glyph_dsc(font, &d.dsc, u, 0));
    d.px.resize(size_t(d.dsc.box_w) * d.dsc.box_h);
    if (!d.px.empty()) {
        d.dsc.resolved_font->get_glyph_bitmap(&d.dsc, d.px.data());
    }
    return d;
}

// Ё and ё are their letters with two dots on top: not the plain letter (as a font whose line
// leaves no room above a capital may draw it), whose top is a bar or an arc.
TEST(LvglFonts, IoHasItsDotsInEveryCyrillicFont) {
    int fonts_with_io = 0;
    for (const FontCase& f : fonts()) {
        if (f.chars.count(0x401) == 0) {
            continue;
        }
        SCOPED_TRACE(f.name);
        fonts_with_io++;
        for (auto [dotted, plain] : {std::pair<uint32_t, uint32_t>{0x401, 0x415}, {0x451, 0x435}}) {
            SCOPED_TRACE(testing::Message() << "U+" << std::hex << dotted);
            Drawn with_dots = drawn(f.font, dotted);
            Drawn without = drawn(f.font, plain);
            EXPECT_FALSE(with_dots == without);
            EXPECT_EQ(with_dots.top_row_runs(), 2);
            EXPECT_EQ(without.top_row_runs(), 1);
            // the same letter below its dots: as wide, on the same base line
            EXPECT_EQ(with_dots.dsc.adv_w, without.dsc.adv_w);
            EXPECT_EQ(with_dots.dsc.ofs_y, without.dsc.ofs_y);
        }
    }
    EXPECT_EQ(fonts_with_io, 4); // tiny5_8, cubic_12 and the two ark_regular
}

TEST(LvglFonts, Cubic12Kerns) {
    struct Pair {
        uint32_t left, right;
        int32_t change; // pixels against the advance without a neighbour
    };
    const Pair pairs[] = {{'A', 'V', -1}, {'V', 'A', -1}, {'T', 'o', -1}, {0x413, 0x430, -1}, // Г а
                          {'A', 'B', 0},  {'o', 'T', 0}};
    for (const Pair& p : pairs) {
        int32_t alone = lv_font_get_glyph_width(&lv_font_cubic_12, p.left, 0);
        EXPECT_EQ(lv_font_get_glyph_width(&lv_font_cubic_12, p.left, p.right), alone + p.change)
            << std::hex << p.left << " " << p.right;
    }
    // the other fonts have no kerning
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_tiny5_8, 'A', 'V'),
              lv_font_get_glyph_width(&lv_font_tiny5_8, 'A', 0));
}

TEST(LvglFonts, Tiny58IsTheLibrarysDefault) {
    EXPECT_EQ(lv_font_get_default(), &lv_font_tiny5_8);
}

// A specimen: every character of the font in rows of 16, then the sample text with kerning.
// Each line's box is shaded, its base line marked; the glyphs are white.
class Specimen {
public:
    Specimen(const FontCase& f, int cols) : f_(f) {
        int lines = int((f.chars.size() + cols - 1) / cols) + 1;
        cell_ = 0;
        for (uint32_t u : f.chars) {
            cell_ = std::max(cell_, int(lv_font_get_glyph_width(f.font, u, 0)));
        }
        cell_ += 1;
        w_ = std::max(cols * cell_, sample_width()) + 2 * margin;
        h_ = lines * f.line_height + 2 * margin;
        rgb_.assign(size_t(w_) * h_ * 3, 0);
        for (int line = 0; line < lines; line++) {
            int top = margin + line * f.line_height;
            fill_row_span(top, f.line_height, line % 2 ? 0x20 : 0x30);
            int base = top + f.line_height - f.base_line; // first row below the base line
            if (base >= 0 && base < h_) {
                for (int x = 0; x < w_; x++) {
                    set(x, base, 0x00, 0x50, 0x90);
                }
            }
        }
        int i = 0;
        for (uint32_t u : f.chars) {
            int line = i / cols;
            draw(u, margin + (i % cols) * cell_, margin + line * f.line_height);
            i++;
        }
        int x = margin;
        int top = margin + (lines - 1) * f.line_height;
        uint32_t at = 0;
        uint32_t u = lv_text_utf8_next(f.sample, &at);
        while (u != 0) {
            uint32_t next = lv_text_utf8_next(f.sample, &at);
            draw(u, x, top);
            x += lv_font_get_glyph_width(f.font, u, next);
            u = next;
        }
    }

    // Writes the picture, `scale` times enlarged.
    void save(const std::string& path, int scale) const {
        std::vector<uint8_t> big(size_t(w_) * scale * h_ * scale * 3);
        for (int y = 0; y < h_ * scale; y++) {
            for (int x = 0; x < w_ * scale; x++) {
                for (int c = 0; c < 3; c++) {
                    big[(size_t(y) * w_ * scale + x) * 3 + c] =
                        rgb_[(size_t(y / scale) * w_ + x / scale) * 3 + c];
                }
            }
        }
        unsigned err =
            lodepng::encode(path, big, unsigned(w_ * scale), unsigned(h_ * scale), LCT_RGB, 8);
        ASSERT_EQ(err, 0u) << path << ": " << lodepng_error_text(err);
    }

private:
    static constexpr int margin = 2;

    int sample_width() const {
        int w = 0;
        uint32_t at = 0;
        uint32_t u = lv_text_utf8_next(f_.sample, &at);
        while (u != 0) {
            uint32_t next = lv_text_utf8_next(f_.sample, &at);
            w += lv_font_get_glyph_width(f_.font, u, next);
            u = next;
        }
        return w;
    }

    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) {
            return;
        }
        uint8_t* p = &rgb_[(size_t(y) * w_ + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }

    void fill_row_span(int top, int height, uint8_t grey) {
        for (int y = top; y < top + height; y++) {
            for (int x = 0; x < w_; x++) {
                set(x, y, grey, grey, grey);
            }
        }
    }

    // The glyph as the library places it: its box's bottom row ofs_y above the base line.
    void draw(uint32_t u, int pen_x, int line_top) {
        lv_font_glyph_dsc_t g;
        if (!lv_font_get_glyph_dsc(f_.font, &g, u, 0) || g.box_w == 0) {
            return;
        }
        std::vector<uint8_t> px(size_t(g.box_w) * g.box_h);
        g.resolved_font->get_glyph_bitmap(&g, px.data());
        int x0 = pen_x + g.ofs_x;
        int y0 = line_top + (f_.line_height - f_.base_line) - g.box_h - g.ofs_y;
        for (int y = 0; y < g.box_h; y++) {
            for (int x = 0; x < g.box_w; x++) {
                if (px[size_t(y) * g.box_w + x] != 0) {
                    set(x0 + x, y0 + y, 0xFF, 0xFF, 0xFF);
                }
            }
        }
    }

    const FontCase& f_;
    int cell_ = 0;
    int w_ = 0;
    int h_ = 0;
    std::vector<uint8_t> rgb_;
};

TEST(LvglFonts, SpecimensForPeopleToLookAt) {
    const char* out = std::getenv("DOLV_TEST_OUTPUT");
    if (out == nullptr || *out == '\0') {
        GTEST_SKIP() << "DOLV_TEST_OUTPUT is not set (ctest sets it)";
    }
    std::filesystem::path dir = std::filesystem::path(out) / "fonts";
    std::filesystem::create_directories(dir);
    for (const FontCase& f : fonts()) {
        std::string path = (dir / (std::string(f.name) + ".png")).string();
        Specimen(f, 16).save(path, f.line_height < 10 ? 8 : 4);
        EXPECT_GT(std::filesystem::file_size(path), 0u) << path;
    }
}

} // namespace
