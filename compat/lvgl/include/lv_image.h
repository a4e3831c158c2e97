// This project's own implementation of LVGL 9's public API, written from the library's public
// documentation; none of the library's own source is copied.
// Images: colour formats and draw buffers, image descriptors, image sources (files in the
// library's ".bin" format or PNG, read through the file-system drivers, and descriptors in
// memory), drawing into layers with descriptors, and the image object class.
#include "lvgl.h"

#ifndef LV_IMAGE_H
#define LV_IMAGE_H

#ifdef __cplusplus
extern "C" {
#endif

/*---------------------------------------------------------------- colours and formats */

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

static inline lv_color32_t lv_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    lv_color32_t c;
    c.blue = b;
    c.green = g;
    c.red = r;
    c.alpha = a;
    return c;
}
static inline lv_color32_t lv_color_to_32(lv_color_t color, lv_opa_t opa) {
    return lv_color32_make(color.red, color.green, color.blue, opa);
}

#define LV_COLOR_FORMAT_IS_INDEXED(cf) ((cf) >= LV_COLOR_FORMAT_I1 && (cf) <= LV_COLOR_FORMAT_I8)
#define LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf) ((cf) >= LV_COLOR_FORMAT_A1 && (cf) <= LV_COLOR_FORMAT_A8)
/* Entries of an indexed format's palette (4 bytes each: blue, green, red, alpha). */
#define LV_COLOR_INDEXED_PALETTE_SIZE(cf)                                                  \
    ((cf) == LV_COLOR_FORMAT_I1 ? 2 : (cf) == LV_COLOR_FORMAT_I2 ? 4 : (cf) == LV_COLOR_FORMAT_I4 ? 16 \
     : (cf) == LV_COLOR_FORMAT_I8 ? 256 : 0)

/* Bits a pixel; 0 for formats that have no pixels of their own (unknown, raw). */
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
bool lv_color_format_has_alpha(lv_color_format_t cf);

/*---------------------------------------------------------------- images and draw buffers */

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001, /* colours already multiplied by their alpha */
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010, /* the draw buffer's memory belongs to it */
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0020,
} lv_image_flags_t;

/* An image in memory. Indexed formats start with the palette; raw formats hold a PNG file. */
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

/* The largest image a file or raw descriptor may decode to, in bytes: bigger ones are refused
   before anything is allocated for their pixels. */
#define LV_IMAGE_DECODE_MAX_SIZE (256u * 1024u)

/* Rows are padded to whole bytes, with no further alignment. */
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
/* A buffer of w x h pixels (stride 0: the library's own), its palette first for indexed
   formats; null when the memory is not there. */
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
/* A buffer over memory of the caller's (data_size bytes, which must hold the image). */
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size);
/* The byte of pixel (x, y), after the palette. */
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y);
/* Sets the area's bytes (null: the whole image) to zero. */
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a);
lv_result_t lv_draw_buf_set_palette(lv_draw_buf_t* draw_buf, uint8_t index, lv_color32_t color);
bool lv_draw_buf_has_flag(const lv_draw_buf_t* draw_buf, lv_image_flags_t flag);
void lv_draw_buf_set_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag);
void lv_draw_buf_clear_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag);

typedef enum {
    LV_IMAGE_SRC_VARIABLE, /* an lv_image_dsc_t (or lv_draw_buf_t) */
    LV_IMAGE_SRC_FILE,     /* a path */
    LV_IMAGE_SRC_SYMBOL,   /* text of symbols: not drawn by this library */
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;
lv_image_src_t lv_image_src_get_type(const void* src);
/* The header of a source: decodes it to check it, so a source that cannot be drawn fails. */
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);

/*---------------------------------------------------------------- drawing into layers */

typedef struct {
    lv_obj_t* obj;
    lv_part_t part;
    lv_layer_t* layer;
    void* user_data;
} lv_draw_dsc_base_t;

/* The layer that draw tasks go to: a display's area being refreshed (given to LV_EVENT_DRAW_MAIN)
   or a canvas's buffer (lv_canvas_init_layer). */
struct draw_layer;
struct _lv_layer_t {
    struct draw_layer* target;
    lv_area_t _clip_area;
    lv_area_t buf_area;
    lv_color_format_t color_format;
    void* draw_task_head; /* not null while tasks wait to be drawn */
    lv_obj_t* canvas;
    void** owned; /* images decoded for the layer's tasks, freed when it is finished */
    uint32_t owned_cnt;
    void* user_data;
};

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_color_t bg_color;
    lv_opa_t bg_opa;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side;
} lv_draw_rect_dsc_t;
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;
    const lv_font_t* font;
    lv_color_t color;
    lv_opa_t opa;
    int32_t letter_space;
    int32_t line_space;
    lv_text_align_t align;
    lv_text_flag_t flag;
} lv_draw_label_dsc_t;
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
/* The text within coords: lines break at line feeds and, between words, at the area's width. */
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);

#define LV_SCALE_NONE 256
typedef struct {
    lv_draw_dsc_base_t base;
    const void* src;
    int32_t rotation; /* not drawn: rotation is not supported */
    int32_t scale_x;
    int32_t scale_y;
    lv_point_t pivot; /* relative to coords' top-left */
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    uint8_t antialias;
} lv_draw_image_dsc_t;
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
/* The image at coords (its size at 1:1), scaled about the pivot. */
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);

/*---------------------------------------------------------------- the image object */

typedef enum {
    LV_IMAGE_ALIGN_DEFAULT = 0,
    LV_IMAGE_ALIGN_TOP_LEFT,
    LV_IMAGE_ALIGN_TOP_MID,
    LV_IMAGE_ALIGN_TOP_RIGHT,
    LV_IMAGE_ALIGN_BOTTOM_LEFT,
    LV_IMAGE_ALIGN_BOTTOM_MID,
    LV_IMAGE_ALIGN_BOTTOM_RIGHT,
    LV_IMAGE_ALIGN_LEFT_MID,
    LV_IMAGE_ALIGN_RIGHT_MID,
    LV_IMAGE_ALIGN_CENTER,
    LV_IMAGE_ALIGN_AUTO_TRANSFORM,
    LV_IMAGE_ALIGN_STRETCH,
    LV_IMAGE_ALIGN_TILE,
} lv_image_align_t;

extern const lv_obj_class_t lv_image_class;
lv_obj_t* lv_image_create(lv_obj_t* parent);
/* A path, an lv_image_dsc_t or null (no source). A source that cannot be decoded leaves the
   image without one (logged as a warning). */
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);
void lv_image_set_offset_x(lv_obj_t* obj, int32_t x);
void lv_image_set_offset_y(lv_obj_t* obj, int32_t y);
void lv_image_set_rotation(lv_obj_t* obj, int32_t angle);
void lv_image_set_pivot(lv_obj_t* obj, int32_t x, int32_t y);
void lv_image_set_scale(lv_obj_t* obj, uint32_t zoom);
void lv_image_set_scale_x(lv_obj_t* obj, uint32_t zoom);
void lv_image_set_scale_y(lv_obj_t* obj, uint32_t zoom);
void lv_image_set_antialias(lv_obj_t* obj, bool antialias);
void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align);
int32_t lv_image_get_offset_x(lv_obj_t* obj);
int32_t lv_image_get_offset_y(lv_obj_t* obj);
int32_t lv_image_get_rotation(lv_obj_t* obj);
void lv_image_get_pivot(lv_obj_t* obj, lv_point_t* pivot);
int32_t lv_image_get_scale(lv_obj_t* obj);
int32_t lv_image_get_scale_x(lv_obj_t* obj);
int32_t lv_image_get_scale_y(lv_obj_t* obj);
bool lv_image_get_antialias(lv_obj_t* obj);
lv_image_align_t lv_image_get_inner_align(lv_obj_t* obj);
int32_t lv_image_get_src_width(lv_obj_t* obj);
int32_t lv_image_get_src_height(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

#endif
