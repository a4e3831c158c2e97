// Bitmap fonts in the font converter's format, UTF-8 and text measuring.
#include "lv_private.h"

#include <string.h>

// Turns text into glyph metrics and coverage pixels. A letter goes through lv_font_get_glyph_dsc,
// which asks the font and then its fallbacks; the fmt_txt callback maps the letter to a glyph id,
// adds kerning and fills the descriptor. lv_font_get_bitmap_fmt_txt then reads the font and glyph
// id left in that descriptor, so it needs a successful lookup first. The UTF-8 functions at the
// end supply the letters one at a time from a byte index that the caller keeps.
const lv_font_t* lv_font_get_default(void) { return LV_FONT_DEFAULT; }

// Maps a letter to its glyph id; 0 stands for not found, which callers test for. The ranges are
// tried in table order and the first hit wins.
static uint32_t find_gid(const lv_font_fmt_txt_dsc_t* fd, uint32_t letter) {
    if (letter == 0) {
        return 0;
    }
    for (uint32_t i = 0; i < fd->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t* c = &fd->cmaps[i];
        // For a letter below range_start this unsigned difference wraps round, so the next line
        // compares the letter itself as well.
        uint32_t rcp = letter - c->range_start;
        if (letter < c->range_start || rcp >= c->range_length) {
            continue;
        }
        switch (c->type) {
            // Ids run in step with the letters: with range_start 0x20 and glyph_id_start 1, letter
            // 0x41 gives rcp 33 and glyph 34.
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY: return c->glyph_id_start + rcp;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
                return c->glyph_id_start + static_cast<const uint8_t*>(c->glyph_id_ofs_list)[rcp];
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
                // the list is sorted: binary search
                int32_t lo = 0, hi = static_cast<int32_t>(c->list_length) - 1;
                while (lo <= hi) {
                    int32_t mid = (lo + hi) / 2;
                    uint32_t v = c->unicode_list[mid];
                    if (v == rcp) {
                        // The tiny form numbers its glyphs by position in the list, while the full
                        // form looks up a 16-bit offset at that position.
                        if (c->type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) {
                            return c->glyph_id_start + static_cast<uint32_t>(mid);
                        }
                        return c->glyph_id_start + static_cast<const uint16_t*>(c->glyph_id_ofs_list)[mid];
                    }
                    if (v < rcp) {
                        lo = mid + 1;
                    } else {
                        hi = mid - 1;
                    }
                }
                // This leaves the switch, not the loop: a letter missing from a sparse list may
                // still be found in a later range.
                break;
            }
        }
    }
    return 0;
}

/* Kerning between two glyphs in 1/16 pixel. */
static int32_t kern_value(const lv_font_fmt_txt_dsc_t* fd, uint32_t gid_left, uint32_t gid_right) {
    if (fd->kern_dsc == nullptr || gid_left == 0 || gid_right == 0) {
        return 0;
    }
    int32_t v = 0;
    if (fd->kern_classes == 0) {
        // the pairs are sorted by left, then right glyph id
        const lv_font_fmt_txt_kern_pair_t* kp = static_cast<const lv_font_fmt_txt_kern_pair_t*>(fd->kern_dsc);
        // The left id sits in the high half, so plain integer order equals the order of the pairs:
        // left 5 and right 7 give 0x00050007, below any pair whose left id is 6.
        uint32_t want = (gid_left << 16) | gid_right;
        int32_t lo = 0, hi = static_cast<int32_t>(kp->pair_cnt) - 1;
        while (lo <= hi) {
            int32_t mid = (lo + hi) / 2;
            uint32_t l, r;
            // Size 0 means the ids are stored as bytes, other values mean 16-bit ids; both hold
            // left and right alternately.
            if (kp->glyph_ids_size == 0) {
                const uint8_t* ids = static_cast<const uint8_t*>(kp->glyph_ids);
                l = ids[mid * 2];
                r = ids[mid * 2 + 1];
            } else {
                const uint16_t* ids = static_cast<const uint16_t*>(kp->glyph_ids);
                l = ids[mid * 2];
                r = ids[mid * 2 + 1];
            }
            uint32_t have = (l << 16) | r;
            if (have == want) {
                v = kp->values[mid];
                break;
            }
            if (have < want) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
    } else {
        const lv_font_fmt_txt_kern_classes_t* kc = static_cast<const lv_font_fmt_txt_kern_classes_t*>(fd->kern_dsc);
        uint8_t lc = kc->left_class_mapping[gid_left];
        uint8_t rc = kc->right_class_mapping[gid_right];
        // Class 0 means the glyph takes no part in kerning, so rows and columns count from class
        // 1. With 10 right classes, left 2 and right 3 read entry 1 * 10 + 2 = 12.
        if (lc > 0 && rc > 0) {
            v = kc->class_pair_values[(lc - 1) * kc->right_class_cnt + (rc - 1)];
        }
    }
    // The scale is in sixteenths: 16 keeps the value, and -10 with scale 24 gives -240 >> 4 = -15.
    return (v * static_cast<int32_t>(fd->kern_scale)) >> 4;
}

// The get_glyph_dsc callback for converter fonts. It returns false without touching the descriptor
// when the font lacks the letter, which lets the caller go on to a fallback font.
bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* out, uint32_t letter,
                                   uint32_t letter_next) {
    const lv_font_fmt_txt_dsc_t* fd = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    uint32_t gid = find_gid(fd, letter);
    if (gid == 0) {
        return false;
    }
    const lv_font_fmt_txt_glyph_dsc_t* g = &fd->glyph_dsc[gid];
    int32_t adv16 = static_cast<int32_t>(g->adv_w);
    // A next letter that this font lacks has glyph id 0, for which kern_value gives no kerning.
    if (letter_next != 0) {
        adv16 += kern_value(fd, gid, find_gid(fd, letter_next));
    }
    // Advance and kerning are summed in sixteenths and rounded once to the nearest pixel: 135
    // gives 8, 136 gives 9.
    int32_t adv = (adv16 + 8) >> 4;
    out->resolved_font = font;
    // The field is unsigned, so a negative sum from strong kerning is held at 0 instead of
    // wrapping to a huge width.
    out->adv_w = static_cast<uint16_t>(adv < 0 ? 0 : adv);
    out->box_w = g->box_w;
    out->box_h = g->box_h;
    out->ofs_x = g->ofs_x;
    out->ofs_y = g->ofs_y;
    out->format = static_cast<lv_font_glyph_format_t>(fd->bpp);
    out->is_placeholder = 0;
    out->gid = gid;
    return true;
}

/* Unpacks the glyph's bits (rows packed back to back, most significant bit first) into one
   coverage byte a pixel. */
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, uint8_t* bitmap_out) {
    // The bits come from the font that resolved the letter, which may be a fallback of the one the
    // text uses. The output buffer needs box_w * box_h bytes.
    const lv_font_fmt_txt_dsc_t* fd = static_cast<const lv_font_fmt_txt_dsc_t*>(g_dsc->resolved_font->dsc);
    if (fd->bitmap_format != LV_FONT_FMT_TXT_PLAIN) {
        return nullptr;  // compressed fonts are not used
    }
    const lv_font_fmt_txt_glyph_dsc_t* g = &fd->glyph_dsc[g_dsc->gid];
    const uint8_t* src = fd->glyph_bitmap + g->bitmap_index;
    uint32_t bpp = fd->bpp;
    uint32_t n = static_cast<uint32_t>(g->box_w) * g->box_h;
    uint32_t maxv = (1u << bpp) - 1;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t bit = i * bpp;
        // With 2 bits a pixel, pixel 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4.
        // One byte is read per pixel, so the depth must be 1, 2, 4 or 8, where no pixel crosses a
        // byte.
        uint32_t v = (src[bit >> 3] >> (8 - bpp - (bit & 7))) & maxv;
        // Stretches the value to the full range: at 4 bits, 5 becomes 85 and 15 becomes 255.
        bitmap_out[i] = static_cast<uint8_t>(v * 255 / maxv);
    }
    return bitmap_out;
}

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next) {
    // The callback gets the fallback font itself, so its own tables are searched. A null font
    // skips the loop and counts as not found.
    for (const lv_font_t* f = font; f != nullptr; f = f->fallback) {
        if (f->get_glyph_dsc(f, dsc_out, letter, letter_next)) {
            return true;
        }
    }
    // After a failure the widths are 0 and resolved_font is null, so such a descriptor must not be
    // passed on for its bitmap.
    memset(dsc_out, 0, sizeof *dsc_out);
    return false;
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    return lv_font_get_glyph_dsc(font, &g, letter, letter_next) ? g.adv_w : 0;
}

int32_t lv_font_get_line_height(const lv_font_t* font) { return font->line_height; }

/*---------------------------------------------------------------- UTF-8 */

uint32_t lv_text_utf8_size(uint8_t c) {
    // Judges by the lead byte alone. A stray continuation byte or an invalid lead counts as 1, so
    // a scan still moves forward.
    if ((c & 0x80) == 0) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

/* The letter at *i, advancing *i past it; a malformed sequence gives its first byte alone. */
uint32_t lv_text_utf8_next(const char* txt, uint32_t* i) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(txt) + *i;
    uint32_t n = lv_text_utf8_size(s[0]);
    if (n == 1) {
        (*i)++;
        return s[0];
    }
    // The mask keeps the lead byte's payload: for n = 3 it is 0x0F, so E2 82 AC builds up 0x2,
    // 0x82 and then 0x20AC.
    uint32_t cp = s[0] & (0x7F >> n);
    for (uint32_t k = 1; k < n; k++) {
        // The terminating zero is no continuation byte either, so a sequence cut off by the end of
        // the text stops here before reading past it.
        if ((s[k] & 0xC0) != 0x80) {
            (*i)++;
            return s[0];
        }
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    *i += n;
    return cp;
}

// Counts letters, not bytes; a malformed byte counts as one letter. The terminator is tested
// before each step because lv_text_utf8_next would advance past it.
uint32_t lv_text_get_encoded_length(const char* txt) {
    uint32_t i = 0, n = 0;
    while (txt[i] != '\0') {
        lv_text_utf8_next(txt, &i);
        n++;
    }
    return n;
}
