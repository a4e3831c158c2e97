// Drawing images: each pixel of the target inside the scaled image takes the source pixel under
// its centre (nearest), or with antialiasing on a scaled image the mix of the four around it;
// then recolouring, the opacity and the blend mode. Also the descriptor-based draw functions
// for layers (rectangles are in lv_draw.cpp), used by canvases and by classes' own drawing.
#include "lv_image_private.h"

#include <string.h>

/*---------------------------------------------------------------- pixels of each format */

static inline uint32_t bits_at(const uint8_t* row, int32_t x, uint32_t bpp) {
    // Pixels are packed from the high bits down. With 2 bits per pixel, x = 5 starts at bit 10, so
    // byte 1 is shifted right by 4 and its bits 5 and 4 are the value. At 8 bits the shift is 0
    // and the whole byte comes back.
    uint32_t bit = static_cast<uint32_t>(x) * bpp;
    uint32_t shift = 8 - bpp - bit % 8;
    return (row[bit / 8] >> shift) & ((1u << bpp) - 1);
}

/* The source pixel (x, y) as straight-alpha blue, green, red, alpha. */
static px32 fetch(const lv_image_task_dsc* img, int32_t x, int32_t y) {
    const uint8_t* row = img->data + static_cast<size_t>(img->stride) * static_cast<uint32_t>(y);
    // Opaque black is the starting value, so formats without alpha need to set only the colour,
    // and alpha-only formats only the alpha.
    px32 p = {0, 0, 0, 255};
    switch (img->cf) {
        case LV_COLOR_FORMAT_L8: p.b = p.g = p.r = row[x]; break;
        // The factors 255, 85 and 17 stretch the largest 1, 2 and 4 bit values (1, 3 and 15) to
        // exactly 255.
        case LV_COLOR_FORMAT_A1: p.a = static_cast<uint8_t>(bits_at(row, x, 1) * 255); break;
        case LV_COLOR_FORMAT_A2: p.a = static_cast<uint8_t>(bits_at(row, x, 2) * 85); break;
        case LV_COLOR_FORMAT_A4: p.a = static_cast<uint8_t>(bits_at(row, x, 4) * 17); break;
        case LV_COLOR_FORMAT_A8: p.a = row[x]; break;
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8: {
            uint32_t bpp = lv_color_format_get_bpp(static_cast<lv_color_format_t>(img->cf));
            // A palette entry replaces all four bytes, alpha included, so it must be stored in the
            // byte order of px32.
            memcpy(&p, img->palette + bits_at(row, x, bpp) * 4, 4);
            break;
        }
        case LV_COLOR_FORMAT_RGB565: {
            // The low byte comes first in memory. Each field is then scaled to 0..255, for example
            // a 5-bit 16 becomes 16 * 255 / 31 = 131.
            uint32_t v = static_cast<uint32_t>(row[x * 2] | row[x * 2 + 1] << 8);
            p.r = static_cast<uint8_t>(((v >> 11) & 0x1F) * 255 / 31);
            p.g = static_cast<uint8_t>(((v >> 5) & 0x3F) * 255 / 63);
            p.b = static_cast<uint8_t>((v & 0x1F) * 255 / 31);
            break;
        }
        case LV_COLOR_FORMAT_RGB888: p.b = row[x * 3], p.g = row[x * 3 + 1], p.r = row[x * 3 + 2]; break;
        case LV_COLOR_FORMAT_XRGB8888: p.b = row[x * 4], p.g = row[x * 4 + 1], p.r = row[x * 4 + 2]; break;
        case LV_COLOR_FORMAT_ARGB8888:
            memcpy(&p, row + x * 4, 4);
            // Premultiplied colour is divided by its alpha again, because the blending takes
            // straight alpha: red 64 at alpha 128 becomes 128. Alpha 0 would divide by zero and
            // 255 changes nothing, so both are left out; the cap catches colours larger than their
            // alpha.
            if (img->premultiplied && p.a != 0 && p.a != 255) {
                p.r = static_cast<uint8_t>(lv_min32(255, (p.r * 255 + p.a / 2) / p.a));
                p.g = static_cast<uint8_t>(lv_min32(255, (p.g * 255 + p.a / 2) / p.a));
                p.b = static_cast<uint8_t>(lv_min32(255, (p.b * 255 + p.a / 2) / p.a));
            }
            break;
        // An unknown format yields a transparent pixel, which the drawing loop skips.
        default: p.a = 0; break;
    }
    return p;
}

/* The mix of the four pixels around (u, v), in 1/256 pixels with pixel centres at +128;
   pixels outside the image count as transparent. */
static px32 fetch_bilinear(const lv_image_task_dsc* img, int32_t u, int32_t v) {
    // Moving by half a pixel makes the whole part name the upper left of the four pixels and the
    // fraction the weight of its neighbours. u = 128 gives pixel 0 alone; u = 0 gives x0 = -1 and
    // fx = 128, half outside and half pixel 0, which softens the edge.
    int32_t uc = u - 128, vc = v - 128;
    int32_t x0 = uc >> 8, y0 = vc >> 8;
    uint32_t fx = static_cast<uint32_t>(uc & 255), fy = static_cast<uint32_t>(vc & 255);
    uint32_t sr = 0, sg = 0, sb = 0, sa = 0;
    for (int32_t j = 0; j < 2; j++) {
        for (int32_t i = 0; i < 2; i++) {
            int32_t x = x0 + i, y = y0 + j;
            if (x < 0 || y < 0 || x >= img->w || y >= img->h) {
                continue;
            }
            uint32_t wgt = (i ? fx : 256 - fx) * (j ? fy : 256 - fy);  // sums to 65536
            px32 p = fetch(img, x, y);
            // Colours are weighted by alpha as well as by distance, so the colour of a transparent
            // pixel doesn't bleed into the mix. The largest product, 65536 * 255, still fits 32
            // bits.
            uint32_t wa = wgt * p.a;
            sr += wa / 255 * p.r / 256, sg += wa / 255 * p.g / 256, sb += wa / 255 * p.b / 256;
            sa += wa / 255;
        }
    }
    px32 out = {0, 0, 0, 0};
    // With no alpha there is no colour to recover, and the divisions below would be by zero.
    if (sa == 0) {
        return out;
    }
    // Four opaque pixels sum to 65536, which rounds to 256 and is capped at 255. Dividing the
    // colour sums by sa takes the alpha weight out again, giving straight alpha as fetch does.
    out.a = static_cast<uint8_t>(lv_min32(255, static_cast<int32_t>((sa + 128) >> 8)));
    out.r = static_cast<uint8_t>(lv_min32(255, static_cast<int32_t>(sr * 256 / sa)));
    out.g = static_cast<uint8_t>(lv_min32(255, static_cast<int32_t>(sg * 256 / sa)));
    out.b = static_cast<uint8_t>(lv_min32(255, static_cast<int32_t>(sb * 256 / sa)));
    return out;
}

// t runs from 0 (all bg) to 255 (all fg); adding 127 rounds to the nearest value.
static inline uint8_t mix(uint32_t fg, uint32_t bg, uint32_t t) { return static_cast<uint8_t>((fg * t + bg * (255 - t) + 127) / 255); }

/* Source coordinate (1/256 pixels) of the centre of target pixel d, for an image at a1 with the
   pivot at p (pixels, relative to a1) and the scale (256 = 1:1). */
static inline int32_t src_pos(int32_t d, int32_t a1, int32_t p, int32_t scale) {
    // Doubling keeps the half pixel of the centre in whole numbers. At scale 512 with the pivot at
    // 0, the fourth pixel has rel2 = 7 and gives 7 * 32768 / 512 = 448, which is 1.75 source
    // pixels and so pixel 1. The scale must not be 0.
    int64_t rel2 = 2 * static_cast<int64_t>(d - a1 - p) + 1;  // twice the distance from the pivot
    return static_cast<int32_t>(static_cast<int64_t>(p) * 256 + rel2 * 256 * 128 / scale);
}

// Walks the visible target pixels and maps each back into the source, so enlarging leaves no
// holes. area gives the unscaled position; scaling happens around the pivot.
void lv_draw_image_execute(draw_layer* target, const lv_area_t* clip, const lv_area_t* area,
                           const lv_image_task_dsc* img, lv_opa_t opa, uint8_t blend_mode) {
    if (img->scale_x <= 0 || img->scale_y <= 0 || opa == 0) {
        return;
    }
    // the scaled image's box
    int32_t px = img->pivot.x, py = img->pivot.y;
    // The near edges round down and the far edges up, with -1 because areas include their last
    // pixel. A width of 10 with pivot 5 at scale 384 spans -3 to 12 relative to area. The box may
    // thus be slightly too large, and the range checks below drop what lies outside the source.
    lv_area_t box = {area->x1 + px + static_cast<int32_t>((static_cast<int64_t>(-px) * img->scale_x) >> 8),
                     area->y1 + py + static_cast<int32_t>((static_cast<int64_t>(-py) * img->scale_y) >> 8),
                     area->x1 + px + static_cast<int32_t>((static_cast<int64_t>(img->w - px) * img->scale_x + 255) >> 8) - 1,
                     area->y1 + py + static_cast<int32_t>((static_cast<int64_t>(img->h - py) * img->scale_y + 255) >> 8) - 1};
    lv_area_t c;
    // Cutting to the target's own area as well as to the clip keeps every write inside its buffer.
    if (!lv_area_intersect(&c, &box, clip) || !lv_area_intersect(&c, &c, &target->area)) {
        return;
    }
    bool alpha_only = LV_COLOR_FORMAT_IS_ALPHA_ONLY(img->cf);
    // At 1:1 the centres of source and target pixels coincide, so mixing would only return the
    // same pixel at a higher cost.
    bool smooth = img->antialias && (img->scale_x != 256 || img->scale_y != 256);
    int32_t lw = lv_area_get_width(&target->area);
    for (int32_t y = c.y1; y <= c.y2; y++) {
        int32_t v = src_pos(y, area->y1, py, img->scale_y);
        int32_t sy = v >> 8;
        // Only nearest sampling can drop the row here; when smoothing, a row just outside may
        // still take part of an edge pixel.
        if (!smooth && (sy < 0 || sy >= img->h)) {
            continue;
        }
        // The row pointer is offset by the target's left edge, so it is indexed with the same
        // absolute x as the areas.
        px32* row = target->buf + static_cast<size_t>(y - target->area.y1) * static_cast<size_t>(lw) - target->area.x1;
        for (int32_t x = c.x1; x <= c.x2; x++) {
            int32_t u = src_pos(x, area->x1, px, img->scale_x);
            px32 p;
            if (smooth) {
                p = fetch_bilinear(img, u, v);
            } else {
                int32_t sx = u >> 8;
                if (sx < 0 || sx >= img->w) {
                    continue;
                }
                p = fetch(img, sx, sy);
            }
            if (p.a == 0) {
                continue;
            }
            lv_color_t col = lv_color_make(p.r, p.g, p.b);
            // Alpha-only images carry no colour, so they take recolor in full, whatever
            // recolor_opa says.
            if (alpha_only) {
                col = img->recolor;
            } else if (img->recolor_opa > 0) {
                col = lv_color_make(mix(img->recolor.red, p.r, img->recolor_opa),
                                    mix(img->recolor.green, p.g, img->recolor_opa),
                                    mix(img->recolor.blue, p.b, img->recolor_opa));
            }
            lv_draw_px_blend(&row[x], col, static_cast<uint32_t>(p.a) * opa / 255, blend_mode);
        }
    }
}

/*---------------------------------------------------------------- descriptors */

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    // Clearing comes first, so fields not set below are zero; the init functions for labels and
    // images work the same way.
    memset(dsc, 0, sizeof *dsc);
    dsc->bg_color = lv_color_white();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_color = lv_color_black();
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    // text stays null, and lv_draw_label draws nothing until the caller sets it.
    memset(dsc, 0, sizeof *dsc);
    dsc->color = lv_color_black();
    dsc->opa = LV_OPA_COVER;
    dsc->font = lv_font_get_default();
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    memset(dsc, 0, sizeof *dsc);
    // The scales need a real default, since lv_draw_image_execute draws nothing at scale 0.
    dsc->scale_x = LV_SCALE_NONE;
    dsc->scale_y = LV_SCALE_NONE;
    dsc->opa = LV_OPA_COVER;
    dsc->recolor = lv_color_black();
    dsc->antialias = 1;
}

/* Keeps a decoded image until the layer is finished. */
static bool layer_own(lv_layer_t* layer, void* p) {
    // The list grows by one entry per image. layer->owned is replaced only after success, so a
    // failed allocation keeps the earlier entries, and p still belongs to the caller.
    void** list = static_cast<void**>(lv_realloc(layer->owned, sizeof(void*) * (layer->owned_cnt + 1)));
    if (list == nullptr) {
        return false;
    }
    layer->owned = list;
    list[layer->owned_cnt++] = p;
    return true;
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->src == nullptr || dsc->opa == 0) {
        return;
    }
    lv_image_decoded d;
    if (lv_image_decode(dsc->src, &d) != LV_RESULT_OK) {
        return;
    }
    if (d.owned != nullptr) {
        // decoded for this drawing: only a canvas layer outlives the call until its tasks run
        if (layer->canvas == nullptr || !layer_own(layer, d.owned)) {
            LV_LOG_WARN("a decoded image can only be drawn into a canvas layer");
            lv_image_decoded_free(&d);
            return;
        }
    }
    lv_image_task_dsc t;
    memset(&t, 0, sizeof t);
    // This must come before the area is computed, which uses the t.w and t.h of the decoded image.
    lv_image_task_set_pixels(&t, &d);
    t.scale_x = dsc->scale_x;
    t.scale_y = dsc->scale_y;
    t.pivot = dsc->pivot;
    t.recolor = dsc->recolor;
    t.recolor_opa = dsc->recolor_opa;
    t.antialias = dsc->antialias;
    // Only the top left corner of coords counts; the size is the image's own. An image 64 wide at
    // x1 = 10 covers 10 to 73.
    lv_area_t a = {coords->x1, coords->y1, coords->x1 + t.w - 1, coords->y1 + t.h - 1};
    lv_draw_image_task(layer, &t, &a, dsc->opa, dsc->blend_mode);
}

/* Text: lines end at line feeds and, at the last space that keeps them within the width (or
   inside a word too long for a line of its own), at the area's width. */
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->text == nullptr || dsc->font == nullptr || dsc->opa == 0) {
        return;
    }
    // The layer's clip is narrowed to the label while its glyphs are added, so the old one is kept
    // for putting back.
    lv_area_t saved_clip = layer->_clip_area;
    if (!lv_area_intersect(&layer->_clip_area, &saved_clip, coords)) {
        return;
    }
    const char* txt = dsc->text;
    int32_t max_w = lv_area_get_width(coords);
    int32_t y = coords->y1;
    uint32_t start = 0;
    while (txt[start] != '\0' && y <= coords->y2) {
        // find the line's end: [start, end), the next line at next
        uint32_t i = start, end = start, next = start, last_space = UINT32_MAX;
        int32_t w = 0;
        // Measures letter by letter until the text ends, a line feed comes or the next letter no
        // longer fits.
        for (;;) {
            if (txt[i] == '\0') {
                end = next = i;
                break;
            }
            if (txt[i] == '\n') {
                end = i;
                // The line feed belongs to neither line. Two in a row give an empty line, which
                // still moves y down.
                next = i + 1;
                break;
            }
            uint32_t j = i;
            uint32_t letter = lv_text_utf8_next(txt, &j);
            uint32_t k = j;
            // The following letter is passed along because the glyph's width can depend on it; 0
            // stands for none.
            uint32_t nl = txt[j] != '\0' ? lv_text_utf8_next(txt, &k) : 0;
            int32_t gw = lv_font_get_glyph_width(dsc->font, letter, nl);
            // The test i > start lets a line take one letter even if it is wider than the area, so
            // each pass moves forward. With a width of 50 and letters of 10, "abc defg" overflows
            // at e and goes back to the space: "abc", then "defg".
            if (w + gw > max_w && i > start) {
                if (last_space != UINT32_MAX) {
                    end = last_space;
                    next = last_space + 1;
                } else {
                    end = next = i;
                }
                break;
            }
            if (letter == ' ') {
                last_space = i;
            }
            w += gw + dsc->letter_space;
            i = j;
        }
        // its width, for the alignment
        int32_t lw = 0;
        // Letter spacing counts only between letters, so the last one adds none and centred or
        // right-aligned text isn't shifted by it.
        for (uint32_t p = start; p < end;) {
            uint32_t letter = lv_text_utf8_next(txt, &p);
            uint32_t q = p;
            uint32_t nl = p < end ? lv_text_utf8_next(txt, &q) : 0;
            lw += lv_font_get_glyph_width(dsc->font, letter, nl) + (p < end ? dsc->letter_space : 0);
        }
        int32_t x = coords->x1;
        if (dsc->align == LV_TEXT_ALIGN_CENTER) {
            x += (max_w - lw) / 2;
        } else if (dsc->align == LV_TEXT_ALIGN_RIGHT) {
            x += max_w - lw;
        }
        for (uint32_t p = start; p < end;) {
            uint32_t letter = lv_text_utf8_next(txt, &p);
            uint32_t q = p;
            uint32_t nl = p < end ? lv_text_utf8_next(txt, &q) : 0;
            // Spaces need no glyph task, but still advance x below.
            if (letter != ' ') {
                lv_draw_glyph_task(layer, dsc->font, letter, nl, x, y, dsc->color, dsc->opa);
            }
            x += lv_font_get_glyph_width(dsc->font, letter, nl) + dsc->letter_space;
        }
        y += dsc->font->line_height + dsc->line_space;
        start = next;
    }
    // Later drawing into this layer must not be cut to this label's area.
    layer->_clip_area = saved_clip;
    // The head receives the target's pointer, and only when tasks are waiting there; otherwise it
    // keeps its value.
    if (layer->target->own_tasks != nullptr && lv_draw_layer_has_tasks(layer->target)) {
        layer->draw_task_head = layer->target;
    }
}
