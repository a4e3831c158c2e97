// Colour formats, draw buffers and the image decoders: descriptors in memory, the library's
// ".bin" files (the 12-byte header, the palette of indexed formats, then the rows) and PNG files
// and raw descriptors through lodepng. Every size a header claims is checked against the data
// that is there and against LV_IMAGE_DECODE_MAX_SIZE before memory is taken for the pixels.
#include "lv_image_private.h"

#include <lodepng.h>
#include <string.h>

/* lodepng's release of the buffers it returns (its allocator is not necessarily the firmware's). */
void lodepng_free(void* ptr);

/*---------------------------------------------------------------- colour formats */

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    // The result is 0 for formats without a fixed pixel size, such as RAW. header_set and
    // use_in_place take 0 to mean that the format cannot be laid out in rows, so a format added
    // here becomes acceptable to both.
    switch (cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2: return 2;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4: return 4;
        case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_L8: return 8;
        case LV_COLOR_FORMAT_RGB565: return 16;
        case LV_COLOR_FORMAT_RGB888: return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888: return 32;
        default: return 0;
    }
}

// Indexed formats count as having alpha because their palette entries are 32-bit colours that
// carry an alpha byte.
bool lv_color_format_has_alpha(lv_color_format_t cf) {
    return LV_COLOR_FORMAT_IS_INDEXED(cf) || LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf) || cf == LV_COLOR_FORMAT_ARGB8888 ||
           cf == LV_COLOR_FORMAT_RAW_ALPHA;
}

/*---------------------------------------------------------------- draw buffers */

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) {
    // Rounds up to whole bytes and adds no further alignment: 10 pixels of I1 give (10 + 7) / 8 =
    // 2 bytes, 3 pixels of RGB565 give 55 / 8 = 6.
    return (w * lv_color_format_get_bpp(cf) + 7) / 8;
}

// Palette entries take 4 bytes each, so I1 with a stride of 2 and 10 rows needs 2 * 4 + 20 = 28
// bytes. The sum is made in 64 bits so that it cannot wrap before the range check; callers must
// treat 0 as a failure, not as an empty image.
uint64_t lv_image_data_size(lv_color_format_t cf, uint32_t stride, uint32_t h) {
    uint64_t n = static_cast<uint64_t>(LV_COLOR_INDEXED_PALETTE_SIZE(cf)) * 4 + static_cast<uint64_t>(stride) * h;
    return n > UINT32_MAX ? 0 : n;
}

// Fills a header only after all checks pass, so a refused call leaves hd untouched. A stride of 0
// asks for tightly packed rows; a given stride may be larger than that, which leaves padding at
// the end of each row, but not smaller.
static bool header_set(lv_image_header_t* hd, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if (lv_color_format_get_bpp(cf) == 0 || w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF) {
        return false;
    }
    if (stride == 0) {
        stride = lv_draw_buf_width_to_stride(w, cf);
    }
    // The stride has the same 16-bit limit as the sides, which also bounds the width: 16384 pixels
    // of ARGB8888 would need 65536 bytes a row and are refused.
    if (stride < lv_draw_buf_width_to_stride(w, cf) || stride > 0xFFFF) {
        return false;
    }
    // This clears the flags too, so a buffer set up over the caller's memory is not marked as
    // allocated and lv_draw_buf_destroy leaves it alone.
    memset(hd, 0, sizeof *hd);
    hd->magic = LV_IMAGE_HEADER_MAGIC;
    hd->cf = cf;
    hd->w = w;
    hd->h = h;
    hd->stride = stride;
    return true;
}

lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size) {
    if (draw_buf == nullptr || data == nullptr || !header_set(&draw_buf->header, w, h, cf, stride)) {
        return LV_RESULT_INVALID;
    }
    // Uses the stride from the header, because the parameter may still be the 0 that header_set
    // replaced.
    uint64_t need = lv_image_data_size(cf, draw_buf->header.stride, h);
    if (need == 0 || data_size < need) {
        return LV_RESULT_INVALID;
    }
    draw_buf->data_size = data_size;
    draw_buf->data = static_cast<uint8_t*>(data);
    draw_buf->unaligned_data = data;
    return LV_RESULT_OK;
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    // Only the header of tmp is used: it validates the arguments and settles the stride, so that
    // the size is known before anything is allocated.
    lv_draw_buf_t tmp;
    if (!header_set(&tmp.header, w, h, cf, stride)) {
        return nullptr;
    }
    uint64_t size = lv_image_data_size(cf, tmp.header.stride, h);
    if (size == 0) {
        return nullptr;
    }
    // The record and the pixels are separate blocks. Both are requested before either is checked,
    // so the failure path has to release whichever one succeeded.
    lv_draw_buf_t* buf = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    void* data = lv_malloc_zeroed(static_cast<size_t>(size));
    if (buf == nullptr || data == nullptr) {
        lv_free(buf);
        lv_free(data);
        return nullptr;
    }
    // The result needs no check: the pointers are not null, and the same dimensions, stride and
    // size have just passed the same tests.
    lv_draw_buf_init(buf, w, h, cf, tmp.header.stride, data, static_cast<uint32_t>(size));
    // Must follow lv_draw_buf_init, which zeroes the flags. Without the allocated flag
    // lv_draw_buf_destroy would free nothing.
    buf->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    return buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if (draw_buf == nullptr) {
        return;
    }
    if (draw_buf->header.flags & LV_IMAGE_FLAGS_ALLOCATED) {
        // The pixels go first, since their address is read from the record that the next call
        // frees.
        lv_free(draw_buf->unaligned_data);
        lv_free(draw_buf);
    }
}

// Skips the palette, then whole rows by stride. For formats below 8 bits the result is the byte
// that holds the pixel, and the caller works out the bit: x = 5 in I4 gives 5 * 4 / 8 = byte 2.
// The coordinates are not checked against the buffer.
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y) {
    lv_color_format_t cf = static_cast<lv_color_format_t>(buf->header.cf);
    uint8_t* p = buf->data + LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4 + static_cast<size_t>(buf->header.stride) * y;
    return p + x * lv_color_format_get_bpp(cf) / 8;
}

// Zeroes the pixels of an area, or of the whole buffer when a is null. The palette is not touched,
// so in indexed formats cleared pixels show entry 0.
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a) {
    // Area coordinates are inclusive, so a buffer 320 pixels wide ends at x = 319. Intersecting
    // with this area is what keeps the writes below inside the buffer.
    lv_area_t all = {0, 0, static_cast<int32_t>(draw_buf->header.w) - 1, static_cast<int32_t>(draw_buf->header.h) - 1};
    lv_area_t c;
    if (a == nullptr) {
        c = all;
    } else if (!lv_area_intersect(&c, a, &all)) {
        return;
    }
    uint32_t bpp = lv_color_format_get_bpp(static_cast<lv_color_format_t>(draw_buf->header.cf));
    for (int32_t y = c.y1; y <= c.y2; y++) {
        uint8_t* row = static_cast<uint8_t*>(lv_draw_buf_goto_xy(draw_buf, 0, static_cast<uint32_t>(y)));
        if (bpp >= 8) {
            // Works one row at a time because the area may be narrower than the buffer and rows
            // may end in padding.
            memset(row + c.x1 * (bpp / 8), 0, static_cast<size_t>(lv_area_get_width(&c)) * (bpp / 8));
            continue;
        }
        for (int32_t x = c.x1; x <= c.x2; x++) {  // pixels of less than a byte, most significant first
            // For x = 5 in I2: bit = 10, so the pixel is in byte 1, and shift = 8 - 2 - 2 = 4. The
            // mask 3 << 4 = 0x30 clears that pixel and keeps the other three in the byte.
            uint32_t bit = static_cast<uint32_t>(x) * bpp;
            uint32_t shift = 8 - bpp - bit % 8;
            row[bit / 8] = static_cast<uint8_t>(row[bit / 8] & ~(((1u << bpp) - 1) << shift));
        }
    }
}

lv_result_t lv_draw_buf_set_palette(lv_draw_buf_t* draw_buf, uint8_t index, lv_color32_t color) {
    lv_color_format_t cf = static_cast<lv_color_format_t>(draw_buf->header.cf);
    // Formats without a palette have a palette size of 0, so every index is refused and the pixels
    // cannot be overwritten by mistake.
    if (index >= LV_COLOR_INDEXED_PALETTE_SIZE(cf)) {
        return LV_RESULT_INVALID;
    }
    memcpy(draw_buf->data + index * 4u, &color, 4);
    return LV_RESULT_OK;
}

bool lv_draw_buf_has_flag(const lv_draw_buf_t* draw_buf, lv_image_flags_t flag) {
    // With several flags combined in one value, a single one being set is enough for true.
    return (draw_buf->header.flags & flag) != 0;
}
void lv_draw_buf_set_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag) { draw_buf->header.flags |= flag; }
void lv_draw_buf_clear_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag) { draw_buf->header.flags &= ~flag; }

/*---------------------------------------------------------------- sources */

lv_image_src_t lv_image_src_get_type(const void* src) {
    if (src == nullptr) {
        return LV_IMAGE_SRC_UNKNOWN;
    }
    // The first byte tells the kinds apart: a path starts with a printable ASCII character, a
    // symbol with a UTF-8 byte of 0x80 or more, and a descriptor with its header's magic, which
    // lies below 0x20.
    uint8_t first = *static_cast<const uint8_t*>(src);
    if (first >= 0x20 && first <= 0x7F) {
        return LV_IMAGE_SRC_FILE;
    }
    if (first >= 0x80) {
        return LV_IMAGE_SRC_SYMBOL;
    }
    return LV_IMAGE_SRC_VARIABLE;
}

// PNG data is recognised by these bytes, both in files and in raw descriptors; the file name's
// extension plays no part.
static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

/* Pixels in place, after checking that the header describes data that is all there. */
static lv_result_t use_in_place(const lv_image_header_t* hd, const uint8_t* data, uint32_t data_size,
                                lv_image_decoded* out, const char* what) {
    // Nothing is copied: on success out points into data, and out->owned is left for the caller to
    // set if the memory is to be freed with the image. On failure out is not written.
    lv_color_format_t cf = static_cast<lv_color_format_t>(hd->cf);
    if (hd->magic != LV_IMAGE_HEADER_MAGIC || lv_color_format_get_bpp(cf) == 0 || hd->w == 0 || hd->h == 0 ||
        hd->stride < lv_draw_buf_width_to_stride(hd->w, cf) || data == nullptr) {
        LV_LOG_WARN("%s: bad image header (magic 0x%02x, format 0x%02x, %ux%u, stride %u)", what,
                    static_cast<unsigned>(hd->magic), static_cast<unsigned>(hd->cf), static_cast<unsigned>(hd->w),
                    static_cast<unsigned>(hd->h), static_cast<unsigned>(hd->stride));
        return LV_RESULT_INVALID;
    }
    // Has to be refused before the size test, since compressed data would not hold the plain rows
    // that the size is computed for.
    if (hd->flags & LV_IMAGE_FLAGS_COMPRESSED) {
        LV_LOG_WARN("%s: compressed images are not supported", what);
        return LV_RESULT_INVALID;
    }
    uint64_t need = lv_image_data_size(cf, hd->stride, hd->h);
    if (need == 0 || data_size < need) {
        LV_LOG_WARN("%s: %u bytes of data, the header needs %u", what, static_cast<unsigned>(data_size),
                    static_cast<unsigned>(need));
        return LV_RESULT_INVALID;
    }
    out->header = *hd;
    // The palette comes first and the pixels follow it: in I4, 16 entries put the first row 64
    // bytes into the data.
    out->palette = LV_COLOR_FORMAT_IS_INDEXED(cf) ? data : nullptr;
    out->data = data + LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4;
    return LV_RESULT_OK;
}

/* PNG data into ARGB8888 (straight alpha) of our own. */
static lv_result_t decode_png(const uint8_t* in, size_t size, lv_image_decoded* out, const char* what) {
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned w = 0, h = 0;
    // Reads only the PNG's header, so the dimensions can be checked before the decoder allocates
    // memory for the pixels.
    unsigned err = lodepng_inspect(&w, &h, &state, in, size);
    if (err == 0 && (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF ||
                     static_cast<uint64_t>(w) * h * 4 > LV_IMAGE_DECODE_MAX_SIZE)) {
        lodepng_state_cleanup(&state);
        LV_LOG_WARN("%s: PNG of %ux%u pixels is too large", what, w, h);
        return LV_RESULT_INVALID;
    }
    uint8_t* rgba = nullptr;
    if (err == 0) {
        // lodepng converts to this layout whatever the file's own colour type and depth, so a
        // single conversion loop below is enough.
        state.info_raw.colortype = LCT_RGBA;
        state.info_raw.bitdepth = 8;
        // Caps the inflated data by the dimensions just checked: 8 bytes a pixel, as in 16-bit
        // RGBA, and one filter byte a row. For 100x50 that is 50 * 801 = 40050 bytes, however much
        // the compressed stream would unpack to.
        state.decoder.zlibsettings.max_output_size = static_cast<size_t>(h) * (static_cast<size_t>(w) * 8 + 1);
        err = lodepng_decode(&rgba, &w, &h, &state, in, size);
    }
    lodepng_state_cleanup(&state);
    if (err != 0) {
        if (rgba != nullptr) {
            lodepng_free(rgba);
        }
        LV_LOG_WARN("%s: PNG not decoded: %s", what, lodepng_error_text(err));
        return LV_RESULT_INVALID;
    }
    size_t n = static_cast<size_t>(w) * h;
    // The pixels move into lv_malloc'd memory because lv_image_decoded_free releases them with
    // lv_free, while lodepng's buffer must go back through lodepng_free.
    uint8_t* px = static_cast<uint8_t*>(lv_malloc(n * 4));
    if (px == nullptr) {
        lodepng_free(rgba);
        LV_LOG_WARN("%s: no memory for %ux%u pixels", what, w, h);
        return LV_RESULT_INVALID;
    }
    // lodepng delivers R, G, B, A, while ARGB8888 lies in memory as B, G, R, A, so red and blue
    // change places: opaque red FF 00 00 FF becomes 00 00 FF FF.
    for (size_t i = 0; i < n; i++) {
        px[i * 4] = rgba[i * 4 + 2];
        px[i * 4 + 1] = rgba[i * 4 + 1];
        px[i * 4 + 2] = rgba[i * 4];
        px[i * 4 + 3] = rgba[i * 4 + 3];
    }
    lodepng_free(rgba);
    header_set(&out->header, w, h, LV_COLOR_FORMAT_ARGB8888, 0);
    out->data = px;
    out->owned = px;
    out->palette = nullptr;
    return LV_RESULT_OK;
}

// A short read counts as a failure even when the file system reports success.
static bool read_all(lv_fs_file_t* f, void* buf, uint32_t n) {
    uint32_t br = 0;
    return lv_fs_read(f, buf, n, &br) == LV_FS_RES_OK && br == n;
}

// Once the file is open, every branch runs down to the single lv_fs_close at the end. res starts
// as invalid, so a branch that only logs has already failed; keep early returns out of the middle.
static lv_result_t decode_file(const char* path, lv_image_decoded* out) {
    lv_fs_file_t f;
    if (lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) {
        LV_LOG_WARN("%s: cannot open", path);
        return LV_RESULT_INVALID;
    }
    uint32_t size = 0;
    // Twelve bytes hold either the whole ".bin" header or the PNG signature and a little more, so
    // one read settles which format it is.
    uint8_t head[12];
    lv_result_t res = LV_RESULT_INVALID;
    if (lv_fs_seek(&f, 0, LV_FS_SEEK_END) != LV_FS_RES_OK || lv_fs_tell(&f, &size) != LV_FS_RES_OK ||
        lv_fs_seek(&f, 0, LV_FS_SEEK_SET) != LV_FS_RES_OK) {
        LV_LOG_WARN("%s: cannot find the size", path);
    } else if (size < sizeof head || !read_all(&f, head, sizeof head)) {
        LV_LOG_WARN("%s: too short for an image (%u bytes)", path, static_cast<unsigned>(size));
    } else if (memcmp(head, png_signature, sizeof png_signature) == 0) {
        // a PNG file is read whole; one larger than any image we accept is not read at all
        if (size > LV_IMAGE_DECODE_MAX_SIZE + 65536u) {
            LV_LOG_WARN("%s: PNG file of %u bytes is too large", path, static_cast<unsigned>(size));
        } else {
            uint8_t* in = static_cast<uint8_t*>(lv_malloc(size));
            if (in == nullptr) {
                LV_LOG_WARN("%s: no memory for %u bytes", path, static_cast<unsigned>(size));
            } else {
                // The file position is already past these 12 bytes, so they are copied and reading
                // goes on from there instead of seeking back.
                memcpy(in, head, sizeof head);
                if (!read_all(&f, in + sizeof head, size - sizeof head)) {
                    LV_LOG_WARN("%s: read failed", path);
                } else {
                    res = decode_png(in, size, out, path);
                }
                // The input can go even after a success, because decode_png leaves its result in
                // memory of its own.
                lv_free(in);
            }
        }
    } else {
        // the ".bin" header, little-endian: magic, colour format, flags (16 bits), width, height,
        // stride (16 bits each), reserved (16 bits)
        lv_image_header_t hd;
        memset(&hd, 0, sizeof hd);
        // Fields are put together byte by byte, so neither the processor's byte order nor the
        // layout of lv_image_header_t matters: 0x40 then 0x01 gives a width of 320.
        hd.magic = head[0];
        hd.cf = head[1];
        hd.flags = static_cast<uint32_t>(head[2] | head[3] << 8);
        hd.w = static_cast<uint32_t>(head[4] | head[5] << 8);
        hd.h = static_cast<uint32_t>(head[6] | head[7] << 8);
        hd.stride = static_cast<uint32_t>(head[8] | head[9] << 8);
        lv_color_format_t cf = static_cast<lv_color_format_t>(hd.cf);
        // A file may leave its stride at 0, meaning rows without padding. Descriptors in memory
        // get no such help: use_in_place refuses a stride of 0.
        if (hd.stride == 0 && hd.magic == LV_IMAGE_HEADER_MAGIC) {
            hd.stride = lv_draw_buf_width_to_stride(hd.w, cf);
        }
        // A size beyond 32 bits comes back as 0 and so passes the "too large" test below; the
        // branch after it catches the 0.
        uint64_t need = lv_image_data_size(cf, hd.stride, hd.h);
        if (hd.magic != LV_IMAGE_HEADER_MAGIC) {
            LV_LOG_WARN("%s: not an image (first byte 0x%02x)", path, head[0]);
        } else if (need > LV_IMAGE_DECODE_MAX_SIZE) {
            LV_LOG_WARN("%s: image of %ux%u is too large", path, static_cast<unsigned>(hd.w),
                        static_cast<unsigned>(hd.h));
        } else if (need == 0 || need > size - sizeof head) {
            // a bad header or a file cut short: use_in_place reports which before anything is read
            res = use_in_place(&hd, head, static_cast<uint32_t>(size - sizeof head), out, path);
            if (res == LV_RESULT_OK) {
                res = LV_RESULT_INVALID;
                LV_LOG_WARN("%s: image of %u bytes is cut short", path, static_cast<unsigned>(size));
            }
            // out must not leave this function with a pointer to head, which is a local array.
            memset(out, 0, sizeof *out);
        } else {
            // Only the bytes the header calls for are allocated and read; anything after them in
            // the file is ignored.
            uint8_t* data = static_cast<uint8_t*>(lv_malloc(static_cast<size_t>(need)));
            if (data == nullptr) {
                LV_LOG_WARN("%s: no memory for %u bytes", path, static_cast<unsigned>(need));
            } else if (!read_all(&f, data, static_cast<uint32_t>(need))) {
                LV_LOG_WARN("%s: read failed", path);
                lv_free(data);
            } else if ((res = use_in_place(&hd, data, static_cast<uint32_t>(need), out, path)) != LV_RESULT_OK) {
                lv_free(data);
            } else {
                // Ownership passes to out only now that all checks are done; until then the
                // branches above free data themselves. owned keeps the start of the block, which
                // out->data does not for indexed formats: in I8 it lies 1024 bytes further on.
                out->owned = data;
            }
        }
    }
    lv_fs_close(&f);
    return res;
}

lv_result_t lv_image_decode(const void* src, lv_image_decoded* out) {
    // Makes out empty for every failure below and leaves owned null for descriptors used in place.
    // Whatever out held before is forgotten, so an earlier image has to be freed first.
    memset(out, 0, sizeof *out);
    switch (lv_image_src_get_type(src)) {
        case LV_IMAGE_SRC_FILE: return decode_file(static_cast<const char*>(src), out);
        case LV_IMAGE_SRC_VARIABLE: {
            const lv_image_dsc_t* dsc = static_cast<const lv_image_dsc_t*>(src);
            // Raw formats hold an encoded file and have no bits per pixel, so use_in_place would
            // refuse them; they have to be picked out first. The size of the result comes from the
            // PNG, not from the descriptor.
            if (dsc->header.magic == LV_IMAGE_HEADER_MAGIC &&
                (dsc->header.cf == LV_COLOR_FORMAT_RAW || dsc->header.cf == LV_COLOR_FORMAT_RAW_ALPHA)) {
                if (dsc->data == nullptr || dsc->data_size < sizeof png_signature ||
                    memcmp(dsc->data, png_signature, sizeof png_signature) != 0) {
                    LV_LOG_WARN("image descriptor: raw data is not a PNG");
                    return LV_RESULT_INVALID;
                }
                return decode_png(dsc->data, dsc->data_size, out, "image descriptor");
            }
            return use_in_place(&dsc->header, dsc->data, dsc->data_size, out, "image descriptor");
        }
        // Null sources and symbols end here.
        default:
            LV_LOG_WARN("unknown kind of image source");
            return LV_RESULT_INVALID;
    }
}

// Palette and pixels share the one owned block, so a single release covers both. Zeroing the
// record then drops the pointers into it, and a second call finds nothing left to free.
void lv_image_decoded_free(lv_image_decoded* d) {
    lv_free(d->owned);
    memset(d, 0, sizeof *d);
}

// Decodes the whole image just to read its header, so it costs as much time and memory as
// lv_image_decode and fails in the same cases. For a PNG the header describes the decoded ARGB8888
// pixels. On failure header is not written.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    lv_image_decoded d;
    if (lv_image_decode(src, &d) != LV_RESULT_OK) {
        return LV_RESULT_INVALID;
    }
    *header = d.header;
    // Comes after the copy because it zeroes d.header as well.
    lv_image_decoded_free(&d);
    return LV_RESULT_OK;
}

// The task borrows the pointers and takes no ownership, so d must not be freed until the task has
// been drawn.
void lv_image_task_set_pixels(lv_image_task_dsc* t, const lv_image_decoded* d) {
    t->data = d->data;
    t->palette = d->palette;
    t->stride = d->header.stride;
    t->w = static_cast<int32_t>(d->header.w);
    t->h = static_cast<int32_t>(d->header.h);
    t->cf = static_cast<uint8_t>(d->header.cf);
    t->premultiplied = (d->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) != 0;
}
