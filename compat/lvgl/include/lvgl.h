// This project's own implementation of LVGL 9's public API, written from the library's public
// documentation; none of the library's own source is copied.
// The graphics library's public interface: objects and classes, events, styles and themes,
// layout, displays and rendering, timers, fonts and labels, and the file-system drivers; bars,
// focus groups, animations and scrolling in the headers included at the end.
// Configuration fixed for this firmware: software rendering in one render thread through the
// OS layer, a 16 ms refresh period, the default font lv_font_tiny5_8, default drive 'C'.
#ifndef LVGL_H
#define LVGL_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lv_os_custom.h"

#ifdef __cplusplus
extern "C" {
#endif

// Milliseconds between two refreshes: 16 gives 62.5 runs a second.
#define LV_DEF_REFR_PERIOD 16
#define LV_FS_DEFAULT_DRIVE_LETTER 'C'
#define LV_DRAW_THREAD_STACK_SIZE 4096

/*---------------------------------------------------------------- basic types */

typedef enum { LV_RESULT_INVALID = 0, LV_RESULT_OK } lv_result_t;

typedef uint8_t lv_opa_t;
enum {
    // Two names share 0 and two share 255, so a switch over these values can use only one name of
    // each pair.
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    // The steps are percentages of 255 with the fraction cut off: 10 % is 25.5 and becomes 25, 50
    // % is 127.5 and becomes 127.
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};

// Three bytes without alpha. Blue comes first, so the bytes lie in the same order as the low three
// bytes of lv_color_to_u32's result on a little-endian machine.
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

// Takes 0xRRGGBB and ignores the top byte: 0xFF8000 gives red 255, green 128, blue 0. A value from
// lv_color_to_u32 therefore converts back to the same colour.
static inline lv_color_t lv_color_hex(uint32_t c) {
    lv_color_t r;
    r.red = (uint8_t)((c >> 16) & 0xFF);
    r.green = (uint8_t)((c >> 8) & 0xFF);
    r.blue = (uint8_t)(c & 0xFF);
    return r;
}
static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}
static inline lv_color_t lv_color_white(void) { return lv_color_make(255, 255, 255); }
static inline lv_color_t lv_color_black(void) { return lv_color_make(0, 0, 0); }
// C has no == for structs, so the channels are compared one by one.
static inline bool lv_color_eq(lv_color_t a, lv_color_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
// Packs the colour as ARGB with alpha fixed at 0xFF, fully opaque: red 0x12, green 0x34, blue 0x56
// give 0xFF123456.
static inline uint32_t lv_color_to_u32(lv_color_t c) {
    return 0xFF000000u | ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}
uint8_t lv_color_luminance(lv_color_t c);

// Also carries pairs that are not positions: lv_text_get_size returns width in x and height in y,
// and lv_obj_get_scroll_end returns two scroll offsets.
typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

// Both corners belong to the area, so the width is x2 - x1 + 1: x1 = 0 and x2 = 9 span 10 pixels.
// An x2 below x1 means an empty area, which is how lv_obj_get_scrollbar_area reports that there is
// no scrollbar.
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t lv_area_get_width(const lv_area_t* area);
int32_t lv_area_get_height(const lv_area_t* area);
// Returns false when the two areas do not overlap; check that before using res as an area.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
// The radius rounds the holder's corners, so an area inside the holder's rectangle can still fail
// by sticking out at a corner. A radius of 0 compares plain rectangles.
bool lv_area_is_in(const lv_area_t* in, const lv_area_t* holder, int32_t radius);

/* Coordinates carry a type in their top bits: plain pixels, percentages and content size. */
#define LV_COORD_TYPE_SHIFT 29
// Covers bits 29 and 30 (0x60000000). Bit 31 stays outside the mask because it is the sign of a
// pixel value.
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_PX (0 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
// Both type bits must match, not just bit 29. A small negative pixel value has both set (-1 masks
// to 0x60000000, not 0x20000000), so it still counts as plain pixels.
#define LV_COORD_IS_SPEC(x) ((((int32_t)(x)) & LV_COORD_TYPE_MASK) == LV_COORD_TYPE_SPEC)
// Clears the type bits to get at the stored number. Use it on values that pass LV_COORD_IS_SPEC:
// on a negative pixel value it would clear bits that belong to the number.
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_MASK)
// 536870911, the largest pixel value that leaves the type bits clear; one more would set bit 29
// and read as a special value. The negative limit still has both type bits set and so stays a
// pixel value.
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
// Splits the stored percentages: 0 to 1000 stand for themselves, 1001 to 2000 for -1 to -1000.
#define LV_PCT_STORED_MAX 1000
// Stores a negative percentage as 1000 - x, since the type bits leave no room for a sign:
// LV_PCT(50) stores 50 and LV_PCT(-50) stores 1050. Keep x within -1000 to 1000, as 1001 would
// read back as -1. The argument is evaluated more than once, so it must have no side effects.
#define LV_PCT(x) (LV_COORD_SET_SPEC(((x) < 0 ? (LV_PCT_STORED_MAX - (x)) : (x))))
// The limit of 2000 keeps LV_SIZE_CONTENT, stored as 2001, from being taken for a percentage.
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= 2000)
// Undoes LV_PCT: a stored 1050 is above 1000 and gives 1000 - 1050 = -50, while a stored 50 is
// returned as it is. Only meaningful when LV_COORD_IS_PCT holds.
#define LV_COORD_GET_PCT(x) \
    (LV_COORD_PLAIN(x) > LV_PCT_STORED_MAX ? LV_PCT_STORED_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))
// The first number after the percentage range, so the two kinds of special value cannot collide.
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2001)
// A plain pixel value, 32767, with no type bits. It works as "as round as possible" because a
// radius is limited to half the shorter side when drawn.
#define LV_RADIUS_CIRCLE 0x7FFF

/*---------------------------------------------------------------- memory */

void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
// The block may move, so go on with the returned pointer and drop the old one.
void* lv_realloc(void* p, size_t new_size);
void lv_free(void* p);
void lv_memcpy(void* dst, const void* src, size_t len);
void lv_memset(void* dst, uint8_t v, size_t len);
void lv_memzero(void* dst, size_t len);
size_t lv_strlen(const char* str);
// The caller owns the copy and releases it with lv_free.
char* lv_strdup(const char* src);
// As with the standard snprintf, count includes the terminating zero: a count of 8 leaves room for
// 7 characters.
int lv_snprintf(char* buffer, size_t count, const char* format, ...);
// The argument list is used up by the call; take a va_copy first if it is needed again.
int lv_vsnprintf(char* buffer, size_t count, const char* format, va_list va);

/*---------------------------------------------------------------- OS layer (firmware provided) */
/* Threads are never deleted (lv_thread_delete halts) and mutexes neither: there is no
   lv_mutex_delete. */

typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

// lv_thread_t has fields for the callback and its user_data, and threads are never deleted, so
// keep the record in memory that lasts rather than on a stack.
lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);
lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
// Blocks until a signal comes. The record remembers an early signal in sync_pending, so a signal
// sent just before the wait is not lost. That is one flag and not a counter, so several early
// signals count as one, and sync_thread has room for one waiting thread.
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

/* The library's global lock, taken by the timer handler for each run. */
void lv_lock(void);
// Pairs with lv_lock. Other threads must hold the lock around their calls into the library, or
// they would change objects while lv_timer_handler is working on them.
void lv_unlock(void);

/*---------------------------------------------------------------- init, tick, log */

void lv_init(void);
void lv_deinit(void);
bool lv_is_initialized(void);

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);
// One of two time sources: either this callback returns the milliseconds, or lv_tick_inc is called
// regularly with the milliseconds passed.
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_delay_set_cb(lv_delay_cb_t cb);
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
// Unsigned subtraction keeps the result right when the 32-bit tick wraps after about 49.7 days:
// from 0xFFFFFFF0 to 0x10 is 32 ms. Compare times through this function and not with < on raw
// ticks.
uint32_t lv_tick_elaps(uint32_t prev_tick);
void lv_delay_ms(uint32_t ms);

typedef int8_t lv_log_level_t;
// Levels rise with importance, so a threshold can be tested with one comparison; NONE lies above
// all the others.
#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...);
// These are macros so that file, line and function are those of the calling code. The format
// string is the first of the variable arguments, so at least one argument is required.
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __FILE__, __LINE__, __func__, __VA_ARGS__)

/*---------------------------------------------------------------- timers */

typedef struct _lv_timer_t lv_timer_t;
typedef void (*lv_timer_cb_t)(lv_timer_t* timer);
// A node in a linked list of timers. A timer is due once at least period milliseconds have passed
// since last_run, both measured with the library's tick.
struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    // Runs left, with -1 for no limit. When it reaches 0, auto_delete decides whether the timer is
    // deleted or only paused.
    int32_t repeat_count;
    uint32_t paused : 1;
    uint32_t auto_delete : 1;
    lv_timer_t* next;
    uint32_t pass; /* the timer handler's run in which it last ran */
};

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
// Makes a timer without taking a callback or period; give it both with lv_timer_set_cb and
// lv_timer_set_period.
lv_timer_t* lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
// Makes the timer due at the next lv_timer_handler run instead of calling the callback here.
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
// Restarts the wait: the next run comes a full period from now. Calling it on each input turns a
// timer into an inactivity timeout.
void lv_timer_reset(lv_timer_t* timer);
void* lv_timer_get_user_data(lv_timer_t* timer);
bool lv_timer_get_paused(lv_timer_t* timer);
// Walks the timer list: null gives the first timer, and a null result marks the end.
lv_timer_t* lv_timer_get_next(lv_timer_t* timer);
void lv_timer_enable(bool en);
/* Runs the due timers under the global lock; returns the time until the next one is due. */
uint32_t lv_timer_handler(void);
/* Calls lv_timer_handler when the time it last reported has passed. */
void lv_timer_periodic_handler(void);

typedef void (*lv_async_cb_t)(void*);
// Runs the callback once from a later lv_timer_handler run, after the current event or draw code
// has returned. user_data must still be valid then.
lv_result_t lv_async_call(lv_async_cb_t async_xcb, void* user_data);
// A pending call is found by callback and user_data together, so pass the same pair as to
// lv_async_call.
lv_result_t lv_async_call_cancel(lv_async_cb_t async_xcb, void* user_data);

/*---------------------------------------------------------------- fonts */

typedef struct _lv_font_t lv_font_t;

// Each value equals the bits per pixel of the format: A1 is 1, A2 is 2, A4 is 4, A8 is 8.
typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
} lv_font_glyph_format_t;

// Filled by the glyph lookup and then handed to get_glyph_bitmap, which uses it to find the glyph
// again. Do not build one by hand or reuse it for another letter without a new lookup.
typedef struct {
    // The font that really holds the glyph: a fallback when the requested font lacks the letter.
    // The bitmap must be fetched from this font.
    const lv_font_t* resolved_font;
    uint16_t adv_w;  /* advance in pixels */
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    // Distance from the baseline up to the lower edge of the box; negative for letters that reach
    // below it. With line_height 8, base_line 2, box_h 5 and ofs_y 0 the box starts at row 8 - 2 -
    // 5 - 0 = 1 of the line.
    int16_t ofs_y;
    lv_font_glyph_format_t format;
    uint8_t is_placeholder : 1;
    uint32_t gid;
} lv_font_glyph_dsc_t;

typedef enum { LV_FONT_SUBPX_NONE, LV_FONT_SUBPX_HOR, LV_FONT_SUBPX_VER, LV_FONT_SUBPX_BOTH } lv_font_subpx_t;

// A font is two functions plus data they interpret: the first measures a glyph, the second unpacks
// its pixels. Drawing calls them in that order for each letter.
struct _lv_font_t {
    // letter_next is there for kerning, which changes the advance according to the letter that
    // follows; pass 0 at the end of the text. A false result means the font has no such glyph.
    bool (*get_glyph_dsc)(const lv_font_t*, lv_font_glyph_dsc_t*, uint32_t letter, uint32_t letter_next);
    /* Unpacks the glyph into an 8-bit coverage map of box_w x box_h bytes. */
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t*, uint8_t* bitmap_out);
    int32_t line_height;
    // Measured from the bottom of the line upwards, not from the top.
    int32_t base_line;
    uint8_t subpx : 2;
    int8_t underline_position;
    int8_t underline_thickness;
    // Untyped because only the font's own functions read it; for the fmt_txt functions it points
    // to an lv_font_fmt_txt_dsc_t.
    const void* dsc;
    // The font to try next when a letter is missing. The chain ends at null and must not lead back
    // to an earlier font, or the search would not end.
    const lv_font_t* fallback;
    void* user_data;
};

/* The bitmap font format of the font converter ("fmt_txt"). */
typedef struct {
    // Byte offset of the glyph in glyph_bitmap. Twenty bits limit a font's bitmap data to 1 MiB,
    // and the 12 bits of adv_w, which share the same word, limit an advance to just under 256
    // pixels: 96 means 96 / 16 = 6.
    uint32_t bitmap_index : 20;
    uint32_t adv_w : 12; /* in 1/16 pixel */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

// How a letter becomes a glyph id. FORMAT0 types index a continuous range by letter - range_start;
// SPARSE types search unicode_list for that difference. TINY types add the index straight to
// glyph_id_start, while FULL types first look it up in glyph_id_ofs_list.
typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,
} lv_font_fmt_txt_cmap_type_t;

// Maps one range of letters to glyph ids. With type FORMAT0_TINY, range_start 0x20 and
// glyph_id_start 1, the letter 'A' (0x41) gives 1 + 0x21 = 34.
typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    // Offsets from range_start, not whole code points, which is why 16 bits are enough. They must
    // be in ascending order for the binary search.
    const uint16_t* unicode_list;
    // Untyped because the entry size depends on type: 8-bit offsets for FORMAT0_FULL, 16-bit ones
    // for SPARSE_FULL.
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

// Kerning as a list of single pairs: the pair at index n in glyph_ids has its value at index n in
// values. The pairs must stay sorted, as they are found by binary search.
typedef struct {
    const void* glyph_ids; /* pairs of left/right ids, 1 or 2 bytes each */
    const int8_t* values;
    uint32_t pair_cnt : 30;
    uint32_t glyph_ids_size : 2; /* 0: 1 byte, 1: 2 bytes */
} lv_font_fmt_txt_kern_pair_t;

// Kerning by groups of similar letters. Each glyph id maps to a left and a right class, and class
// 0 means no kerning. The value is at (left - 1) * right_class_cnt + (right - 1): left 2 and right
// 3 with 5 right classes read index 7.
typedef struct {
    const int8_t* class_pair_values; /* left_class_cnt x right_class_cnt */
    const uint8_t* left_class_mapping;
    const uint8_t* right_class_mapping;
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_txt_kern_classes_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 2,
} lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;
    const lv_font_fmt_txt_cmap_t* cmaps;
    // Points to lv_font_fmt_txt_kern_classes_t when kern_classes is 1 and to
    // lv_font_fmt_txt_kern_pair_t when it is 0; the bit and the pointer must be set together. Null
    // means no kerning.
    const void* kern_dsc;
    // A scale of 16 leaves the kerning values unchanged.
    uint16_t kern_scale; /* kerning values are multiplied by this / 16 */
    // The four bit fields fill 16 bits exactly (9 + 4 + 1 + 2), so widening one of them makes the
    // record larger. A font can have up to 511 character maps.
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next);
// Needs a descriptor already filled by a glyph lookup, and bitmap_out with room for box_w x box_h
// bytes.
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, uint8_t* bitmap_out);
// Tries the font itself and then its fallbacks, recording the one that matched in resolved_font.
// Use this rather than the font's own get_glyph_dsc, which knows nothing of the fallbacks.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next);
// Includes the kerning towards letter_next, so the width of a text is the sum of these only if
// each call gets the real next letter.
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);
const lv_font_t* lv_font_get_default(void);

// The semicolon is part of the macro, so uses are written without one.
#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;
/* The default font (the configuration's LV_FONT_DEFAULT), one of the firmware's fonts. */
LV_FONT_DECLARE(lv_font_tiny5_8)
#define LV_FONT_DEFAULT (&lv_font_tiny5_8)

/* Unicode text. */
uint32_t lv_text_utf8_next(const char* txt, uint32_t* i);
// Bytes in the character that starts with this byte: 1 for 'a', 2 for 0xC3. A byte that cannot
// start a character gives 0, which a loop advancing by this value has to handle.
uint32_t lv_text_utf8_size(uint8_t first_byte);
// Counts characters and not bytes: "é" has length 1 here and 2 in lv_strlen.
uint32_t lv_text_get_encoded_length(const char* txt);

// Bits that can be combined. EXPAND ignores max_width, so only line breaks in the text itself
// start a new line.
typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_RECOLOR = 0x01,
    LV_TEXT_FLAG_EXPAND = 0x02,
    LV_TEXT_FLAG_FIT = 0x04,
} lv_text_flag_t;

typedef enum { LV_TEXT_ALIGN_AUTO, LV_TEXT_ALIGN_LEFT, LV_TEXT_ALIGN_CENTER, LV_TEXT_ALIGN_RIGHT } lv_text_align_t;

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);

/*---------------------------------------------------------------- styles */

typedef uint32_t lv_part_t;
typedef uint16_t lv_state_t;
// A part and a set of states joined by |. States use the low 16 bits and parts the bits above, so
// neither disturbs the other: LV_PART_KNOB | LV_STATE_PRESSED is 0x030020.
typedef uint32_t lv_style_selector_t;

// Each state is one bit, so an object can be in several at once, for example focused and pressed
// (0x0022).
enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_ANY = 0xFFFF,
};

// Parts are numbers and not bits: LV_PART_SCROLLBAR | LV_PART_INDICATOR equals LV_PART_KNOB. Name
// one part per selector and compare parts with ==.
enum {
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000,
};

typedef enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    // The OUT values place an object outside the edges of another one and are meant for
    // lv_obj_align_to; the values before them place it inside.
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

typedef enum { LV_GRAD_DIR_NONE, LV_GRAD_DIR_VER, LV_GRAD_DIR_HOR } lv_grad_dir_t;

// One bit for each side, so sides can be combined; FULL is 1 + 2 + 4 + 8 = 15.
typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
} lv_border_side_t;

typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
    LV_LAYOUT_GRID,
} lv_layout_t;

// Flow values are built from these bits, and a row is the absence of the column bit.
// LV_FLEX_FLOW_COLUMN_WRAP_REVERSE is 1 + 4 + 8 = 13, so each property can be tested with &.
#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

// The SPACE values share out the free room. For three items with 24 pixels to spare, BETWEEN
// leaves 12 in each gap and none at the ends, AROUND leaves 8 in the gaps and 4 at the ends, and
// EVENLY leaves 6 everywhere.
typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

/* Style properties. Inherited ones (text and opacity-independent text settings) take the
   parent's value when no style of the object sets them. */
typedef enum {
    // Names no property, so a zero-filled entry cannot be mistaken for a real one.
    LV_STYLE_PROP_INV = 0,
    LV_STYLE_WIDTH,
    LV_STYLE_HEIGHT,
    LV_STYLE_MIN_WIDTH,
    LV_STYLE_MAX_WIDTH,
    LV_STYLE_MIN_HEIGHT,
    LV_STYLE_MAX_HEIGHT,
    LV_STYLE_X,
    LV_STYLE_Y,
    LV_STYLE_ALIGN,
    LV_STYLE_RADIUS,
    LV_STYLE_PAD_TOP,
    LV_STYLE_PAD_BOTTOM,
    LV_STYLE_PAD_LEFT,
    LV_STYLE_PAD_RIGHT,
    LV_STYLE_PAD_ROW,
    LV_STYLE_PAD_COLUMN,
    LV_STYLE_MARGIN_TOP,
    LV_STYLE_MARGIN_BOTTOM,
    LV_STYLE_MARGIN_LEFT,
    LV_STYLE_MARGIN_RIGHT,
    LV_STYLE_TRANSLATE_X,
    LV_STYLE_TRANSLATE_Y,
    LV_STYLE_BG_COLOR,
    LV_STYLE_BG_OPA,
    LV_STYLE_BG_GRAD_COLOR,
    LV_STYLE_BG_GRAD_DIR,
    LV_STYLE_BORDER_COLOR,
    LV_STYLE_BORDER_OPA,
    LV_STYLE_BORDER_WIDTH,
    LV_STYLE_BORDER_SIDE,
    LV_STYLE_TEXT_COLOR,
    LV_STYLE_TEXT_OPA,
    LV_STYLE_TEXT_FONT,
    LV_STYLE_TEXT_LETTER_SPACE,
    LV_STYLE_TEXT_LINE_SPACE,
    LV_STYLE_TEXT_ALIGN,
    LV_STYLE_IMAGE_OPA,
    LV_STYLE_IMAGE_RECOLOR,
    LV_STYLE_IMAGE_RECOLOR_OPA,
    LV_STYLE_OPA,
    LV_STYLE_BLEND_MODE,
    LV_STYLE_CLIP_CORNER,
    LV_STYLE_LAYOUT,
    LV_STYLE_FLEX_FLOW,
    LV_STYLE_FLEX_MAIN_PLACE,
    LV_STYLE_FLEX_CROSS_PLACE,
    LV_STYLE_FLEX_TRACK_PLACE,
    LV_STYLE_FLEX_GROW,
    LV_STYLE_ANIM_DURATION,
    // Must stay last, as it bounds the property numbers. A property added before it also needs a
    // line in LV__STYLE_LIST to get its setters and getters.
    LV_STYLE_PROP_COUNT,
} lv_style_prop_t;

// The value does not record which member was written; the property decides. Read it through the
// member given for that property in LV__STYLE_LIST.
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

// A list of property and value entries that grows as properties are set. The style owns the array,
// so copying the struct would leave two styles sharing it.
typedef struct {
    lv_style_const_prop_t* values;
    uint16_t prop_cnt;
    // Marks a style that went through lv_style_init, which lets uninitialised memory be told from
    // an empty style.
    uint16_t sentinel;
} lv_style_t;

// Call it once before any other use. On a style that already holds properties it would forget the
// array without freeing it; use lv_style_reset there.
void lv_style_init(lv_style_t* style);
void lv_style_reset(lv_style_t* style);
// Replaces the value if the property is already set. Objects that use the style are not told; call
// lv_obj_report_style_change after changing a style in use.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
// Returns false and gives no value when the style does not set the property; that is different
// from a property set to 0.
bool lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag);
// Marks properties for which the parent is asked when the object's own styles set none.
#define LV_STYLE_PROP_FLAG_INHERITABLE 0x01
// Marks properties whose change can move or resize objects, so a redraw alone is not enough.
#define LV_STYLE_PROP_FLAG_LAYOUT_UPDATE 0x02

// Turns one line of the list into one declaration: width gives void lv_style_set_width(lv_style_t*
// style, int32_t value). PROP and field are not used here, but every macro passed to the list must
// accept all four arguments.
#define LV__STYLE_SETTERS(name, PROP, type, field)                            \
    void lv_style_set_##name(lv_style_t* style, type value);
// The one table of style properties, in the order of lv_style_prop_t. Each line gives the name
// used in functions, the ending of the LV_STYLE_ constant, the C type and the member of
// lv_style_value_t that holds it. It is expanded here for styles and again below for objects, so a
// changed type alters both interfaces.
#define LV__STYLE_LIST(F_)                                                       \
    F_(width, WIDTH, int32_t, num)                                               \
    F_(height, HEIGHT, int32_t, num)                                             \
    F_(min_width, MIN_WIDTH, int32_t, num)                                       \
    F_(max_width, MAX_WIDTH, int32_t, num)                                       \
    F_(min_height, MIN_HEIGHT, int32_t, num)                                     \
    F_(max_height, MAX_HEIGHT, int32_t, num)                                     \
    F_(x, X, int32_t, num)                                                       \
    F_(y, Y, int32_t, num)                                                       \
    F_(align, ALIGN, lv_align_t, num)                                            \
    F_(radius, RADIUS, int32_t, num)                                             \
    F_(pad_top, PAD_TOP, int32_t, num)                                           \
    F_(pad_bottom, PAD_BOTTOM, int32_t, num)                                     \
    F_(pad_left, PAD_LEFT, int32_t, num)                                         \
    F_(pad_right, PAD_RIGHT, int32_t, num)                                       \
    F_(pad_row, PAD_ROW, int32_t, num)                                           \
    F_(pad_column, PAD_COLUMN, int32_t, num)                                     \
    F_(margin_top, MARGIN_TOP, int32_t, num)                                     \
    F_(margin_bottom, MARGIN_BOTTOM, int32_t, num)                               \
    F_(margin_left, MARGIN_LEFT, int32_t, num)                                   \
    F_(margin_right, MARGIN_RIGHT, int32_t, num)                                 \
    F_(translate_x, TRANSLATE_X, int32_t, num)                                   \
    F_(translate_y, TRANSLATE_Y, int32_t, num)                                   \
    F_(bg_color, BG_COLOR, lv_color_t, color)                                    \
    F_(bg_opa, BG_OPA, lv_opa_t, num)                                            \
    F_(bg_grad_color, BG_GRAD_COLOR, lv_color_t, color)                          \
    F_(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t, num)                             \
    F_(border_color, BORDER_COLOR, lv_color_t, color)                            \
    F_(border_opa, BORDER_OPA, lv_opa_t, num)                                    \
    F_(border_width, BORDER_WIDTH, int32_t, num)                                 \
    F_(border_side, BORDER_SIDE, lv_border_side_t, num)                          \
    F_(text_color, TEXT_COLOR, lv_color_t, color)                                \
    F_(text_opa, TEXT_OPA, lv_opa_t, num)                                        \
    F_(text_font, TEXT_FONT, const lv_font_t*, ptr)                              \
    F_(text_letter_space, TEXT_LETTER_SPACE, int32_t, num)                       \
    F_(text_line_space, TEXT_LINE_SPACE, int32_t, num)                           \
    F_(text_align, TEXT_ALIGN, lv_text_align_t, num)                             \
    F_(image_opa, IMAGE_OPA, lv_opa_t, num)                                      \
    F_(image_recolor, IMAGE_RECOLOR, lv_color_t, color)                          \
    F_(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t, num)                      \
    F_(opa, OPA, lv_opa_t, num)                                                  \
    F_(blend_mode, BLEND_MODE, lv_blend_mode_t, num)                             \
    F_(clip_corner, CLIP_CORNER, bool, num)                                      \
    F_(layout, LAYOUT, uint16_t, num)                                            \
    F_(flex_flow, FLEX_FLOW, lv_flex_flow_t, num)                                \
    F_(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t, num)                   \
    F_(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t, num)                 \
    F_(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t, num)                 \
    F_(flex_grow, FLEX_GROW, uint8_t, num)                                       \
    F_(anim_duration, ANIM_DURATION, uint32_t, num)
// No semicolons are needed, as each expanded declaration brings its own.
LV__STYLE_LIST(LV__STYLE_SETTERS)
void lv_style_set_pad_all(lv_style_t* style, int32_t value);
// These shorthands have no property of their own: each writes several, here the left and right
// padding. A later call for a single side overrides only that side.
void lv_style_set_pad_hor(lv_style_t* style, int32_t value);
void lv_style_set_pad_ver(lv_style_t* style, int32_t value);
// The gaps between children in a layout: row and column padding together.
void lv_style_set_pad_gap(lv_style_t* style, int32_t value);
void lv_style_set_margin_hor(lv_style_t* style, int32_t value);
void lv_style_set_margin_ver(lv_style_t* style, int32_t value);
void lv_style_set_margin_all(lv_style_t* style, int32_t value);
void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height);

/*---------------------------------------------------------------- events */

typedef enum {
    // As a filter it matches every event code, so such a callback has to look at the code itself.
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_CLICKED,
    LV_EVENT_KEY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_REFRESH,
    // The MAIN events come before the children are drawn and the POST events after them, so what a
    // POST handler draws lies on top of the children.
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_CREATE, /* never sent to objects */
    // Sent while the object still exists: the place to free what its user data points to.
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_STATE_CHANGED, /* param: the lv_state_t before */
    LV_EVENT_LAYOUT_CHANGED,
    // Asks how large the object's own content is. The parameter is an lv_point_t that the handler
    // enlarges to fit.
    LV_EVENT_GET_SELF_SIZE,
    LV_EVENT_INVALIDATE_AREA,
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    // Codes from lv_event_register_id start after this one, so new built-in codes belong before
    // it.
    LV_EVENT_LAST,
    // A flag and not a code: combined with a filter by |, it runs the callback before the class's
    // own handler. Codes must stay below 0x8000.
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

typedef struct _lv_event_t lv_event_t;
typedef void (*lv_event_cb_t)(lv_event_t* e);
typedef struct _lv_event_dsc_t lv_event_dsc_t;

uint32_t lv_event_register_id(void);
lv_event_code_t lv_event_get_code(lv_event_t* e);
// The object the event was first sent to. While an event bubbles up this stays the same, and
// lv_event_get_current_target gives the object whose callback is running.
void* lv_event_get_target(lv_event_t* e);
void* lv_event_get_current_target(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
/* The layer to draw on, in LV_EVENT_DRAW_MAIN (and its clip area). */
typedef struct _lv_layer_t lv_layer_t;
lv_layer_t* lv_event_get_layer(lv_event_t* e);
// Skips the remaining callbacks of the current object, whereas lv_event_stop_bubbling only keeps
// the event from its parents.
void lv_event_stop_processing(lv_event_t* e);

/*---------------------------------------------------------------- objects */

typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_obj_style_t lv_obj_style_t;

// INHERIT is 0, so a class definition that leaves the field out takes the setting of its base
// class.
typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;
typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;
typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

// Classes form a chain through base_class. Constructors run from the base class to the derived one
// and destructors the other way, so each can rely on its base being set up.
struct _lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    // Handles events for this class only; it passes an event on to the base class by calling
    // lv_obj_event_base.
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    // May be a special coordinate as well as pixels, such as LV_SIZE_CONTENT or LV_PCT(100).
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    // Size in bytes of the widget's whole record, including the lv_obj_t at its start; 0 takes the
    // base class's size. Sixteen bits limit it to 65535.
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

typedef enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1L << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 20),
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = (1L << 21),
    LV_OBJ_FLAG_LAYOUT_1 = (1L << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1L << 26),
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    LV_OBJ_FLAG_USER_4 = (1L << 30),
} lv_obj_flag_t;

typedef enum {
    // AUTO shows the bar when the content is larger than the object, ACTIVE only while it is being
    // scrolled.
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

typedef enum {
    // Names the edge, or the centre, of a child that is lined up with the same place in the
    // scrolled parent.
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

// One bit for each direction, so they combine: HOR is 3, VER is 12, ALL is 15.
typedef enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

typedef enum { LV_ANIM_OFF, LV_ANIM_ON } lv_anim_enable_t;

/* The object record. Widget classes put it first in their own instance record. */
struct _lv_obj_t {
    const lv_obj_class_t* class_p;
    // Null for a screen, which is the root of its tree.
    lv_obj_t* parent;
    // The order is also the drawing order: later children cover earlier ones.
    lv_obj_t** children;
    uint32_t child_cnt;
    lv_obj_style_t* styles;
    uint32_t style_cnt;
    lv_event_dsc_t* event_list;
    void* user_data;
    lv_display_t* disp; /* set on screens and the display's layers */
    // Absolute position on the display, not relative to the parent, so moving or scrolling a
    // parent changes the coords of everything below it.
    lv_area_t coords;
    int32_t scroll_x; /* how far the content is scrolled: positive moves it left/up */
    int32_t scroll_y;
    int32_t self_w; /* cached content size reported by the class (labels) */
    int32_t self_h;
    uint32_t flags;
    lv_state_t state;
    // This and the next four fields hold enum values in single bytes to keep the record small.
    uint8_t scrollbar_mode;
    uint8_t scroll_dir;
    uint8_t scroll_snap_x;
    uint8_t scroll_snap_y;
    uint8_t layout_inv : 1;
    // Set when a layout decides the width, as with flex grow; a width set by hand then has no
    // effect. h_layout does the same for the height.
    uint8_t w_layout : 1;
    uint8_t h_layout : 1;
    uint8_t is_deleting : 1;
    uint8_t being_laid_out : 1;
};

extern const lv_obj_class_t lv_obj_class;

// A null parent creates a screen. The parent owns the new object and deletes it along with itself.
lv_obj_t* lv_obj_create(lv_obj_t* parent);
// The first of two steps: it allocates the object and links it to its parent.
// lv_obj_class_init_obj must follow to run the constructors and apply the theme.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
void lv_obj_class_init_obj(lv_obj_t* obj);
// Calls the event handler of class_p's base class. Pass the class whose handler is making the call
// and not the object's own class, or a derived widget would call the same handler again without
// end. LV_RESULT_INVALID means the object was deleted; do not touch it afterwards.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
// Deletes all children too. In an event handler of the object itself or of one of its children,
// use lv_obj_delete_async, which waits until the event is over.
void lv_obj_delete(lv_obj_t* obj);
void lv_obj_delete_async(lv_obj_t* obj);
// Deletes the children and keeps the object itself.
void lv_obj_clean(lv_obj_t* obj);
bool lv_obj_is_valid(const lv_obj_t* obj);

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
// True only for exactly this class; lv_obj_has_class also accepts classes derived from it.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
// Negative indexes count from the end, so -1 is the last child. Returns null when there is no such
// child.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
int32_t lv_obj_get_index(const lv_obj_t* obj);
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent);
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
// Makes the object the last child, so it is drawn over its siblings; lv_obj_move_background makes
// it the first.
void lv_obj_move_foreground(lv_obj_t* obj);
void lv_obj_move_background(lv_obj_t* obj);

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v);
// With several flags given, all of them must be set; lv_obj_has_flag_any is satisfied by one.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
// Removes one registration of the callback, while lv_obj_remove_event_cb_with_user_data removes
// every match and returns their number.
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data);
// Runs the handlers before it returns. LV_RESULT_INVALID means the object was deleted by one of
// them, so the caller must stop using it.
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);

/* Styles on objects. */
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
// A null style matches any style, and LV_PART_ANY and LV_STATE_ANY widen the selector in the same
// way.
bool lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
// Refreshes every object that uses the style; null stands for all styles.
void lv_obj_report_style_change(lv_style_t* style);
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
// Writes to the object's own local style, which takes precedence over styles added with
// lv_obj_add_style.
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
// Takes the part back out of a selector: 0x030020 gives LV_PART_KNOB here and LV_STATE_PRESSED
// from lv_obj_style_get_selector_state.
lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector);
lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector);
// Multiplies the opacities of the object and its parents: 127 inside a parent with 127 gives about
// 63.
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part);

// Declares a setter and a getter for each property. The setter takes a selector with states, but
// the getter takes only a part, because the object's current state chooses among the values.
#define LV__OBJ_STYLE_ACCESSORS(name, PROP, type, field)                                 \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector); \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part);
LV__STYLE_LIST(LV__OBJ_STYLE_ACCESSORS)
void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height, lv_style_selector_t selector);
/* The padding and, where border_side draws it, the border on one side. */
int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part);
// A right padding of 4 and a border of 1 drawn on that side give 5.
int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part);

/* Themes. */
typedef struct _lv_theme_t lv_theme_t;
typedef void (*lv_theme_apply_cb_t)(lv_theme_t*, lv_obj_t*);
// apply_cb gives a new object its styles. Where a parent theme is set, it is applied first, so
// this theme only has to add or override.
struct _lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t* parent;
    void* user_data;
    lv_display_t* disp;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint32_t flags;
};
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
void lv_theme_apply(lv_obj_t* obj);
void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent);
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb);
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj);

/* Position, size and layout. */
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
// Sets the size inside padding and border: 50 with a padding of 4 and a border of 1 on both sides
// gives an object 60 wide.
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
// Computes the position once. Unlike lv_obj_align, it is not kept up when the base or the object
// later moves or changes size, so call it again then.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
// Setters only mark the layout as dirty and it is computed before the next refresh. Call this
// first when a size or position is to be read right after a change; otherwise the getters return
// the old values.
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_refresh_self_size(lv_obj_t* obj);

// Relative to the parent's content area, while lv_obj_get_coords gives absolute positions.
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
int32_t lv_obj_get_self_width(const lv_obj_t* obj);
int32_t lv_obj_get_self_height(const lv_obj_t* obj);

// Also switches the object to the flex layout, so lv_obj_set_layout is not needed as well.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
// Shares the free room on the track by weight: grow values 1 and 2 with 90 pixels left get 30 and
// 60. A value of 0 keeps the object's own size.
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);

/* Scrolling. */
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
// These four return how far the content can still be scrolled towards that side. The value can be
// negative when the content is smaller than the object or is scrolled past its end.
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(lv_obj_t* obj);
void lv_obj_scroll_by(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
// Limits the movement so that the content does not go past its ends; lv_obj_scroll_by does not.
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
// Scrolls the direct parent only. For nested scrolling containers use
// lv_obj_scroll_to_view_recursive.
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);

/* Redrawing. */
void lv_obj_invalidate(const lv_obj_t* obj);
// The area is in absolute coordinates. It is only recorded here and drawn at the next refresh.
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
bool lv_obj_is_visible(const lv_obj_t* obj);

/*---------------------------------------------------------------- displays and rendering */

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
} lv_color_format_t;
// Bytes a pixel: 2 for RGB565, 3 for RGB888, 4 for ARGB8888. Formats of less than a byte are
// rounded up to 1, so compute row sizes for those from their bits.
uint8_t lv_color_format_get_size(lv_color_format_t cf);

// PARTIAL draws piece by piece into a buffer that may be smaller than the screen. DIRECT and FULL
// need a buffer of screen size; DIRECT redraws only the changed areas in it, FULL redraws
// everything.
typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    LV_DISPLAY_RENDER_MODE_DIRECT,
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

/* The header of images and draw buffers, 12 bytes as stored at the start of a ".bin" file. */
typedef struct {
    // The fields add up to 96 bits and match the stored file byte for byte, so their order and
    // widths must not change.
    uint32_t magic : 8; /* LV_IMAGE_HEADER_MAGIC */
    uint32_t cf : 8;    /* lv_color_format_t */
    uint32_t flags : 16; /* lv_image_flags_t */
    uint32_t w : 16;
    uint32_t h : 16;
    // Can be more than the width times the pixel size when rows are padded. Step from row to row
    // with this value: an RGB565 image 10 pixels wide needs at least 20.
    uint32_t stride : 16; /* bytes a row */
    uint32_t reserved_2 : 16;
} lv_image_header_t;

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    // Start of the pixels, aligned for drawing. unaligned_data is the address that was allocated,
    // and the one to free.
    uint8_t* data;
    void* unaligned_data;
} lv_draw_buf_t;

// Sends the finished pixels of one area to the screen. lv_display_flush_ready must be called once
// px_map is no longer needed, here or later from a transfer's end; until then the library does not
// reuse the buffer.
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
lv_display_t* lv_display_get_next(lv_display_t* disp);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
// buf_size is in bytes for each buffer. buf2 may be null; with two buffers one can be drawn while
// the other is being sent.
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_flush_ready(lv_display_t* disp);
// One refresh can flush several pieces. Test this in the flush callback to update the panel only
// after the last of them.
bool lv_display_flush_is_last(lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp);
uint32_t lv_display_get_draw_buf_size(lv_display_t* disp);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
bool lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb, void* user_data);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
// Drawing goes from the bottom layer over the active screen and the top layer to the system layer,
// so the system layer covers all else. The layers stay in place when another screen is loaded.
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
// The previous screen is not deleted; whoever created it must delete it or keep it for later.
void lv_screen_load(lv_obj_t* scr);
// This and the layer functions below use the default display.
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);

/* Redraws the display's invalidated areas now (null: every display). */
void lv_refr_now(lv_display_t* disp);
void lv_display_refr_timer(lv_timer_t* timer);
void lv_refr_set_disp_refreshing(lv_display_t* disp);
lv_display_t* lv_refr_get_disp_refreshing(void);
// A null area drops the areas recorded so far instead of adding one.
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p);

/*---------------------------------------------------------------- labels */

typedef enum {
    LV_LABEL_LONG_WRAP,
    LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR,
    LV_LABEL_LONG_CLIP,
} lv_label_long_mode_t;

extern const lv_obj_class_t lv_label_class;
lv_obj_t* lv_label_create(lv_obj_t* parent);
// The label keeps its own copy, so the caller's text may be changed or freed afterwards.
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...);
// Keeps only the pointer, so the text must exist as long as the label shows it. After changing the
// text in place, set it again to update the label's size.
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
// Lets the text carry colours, as in "#ff0000 red# text"; with it off the marks are shown as they
// are.
void lv_label_set_recolor(lv_obj_t* obj, bool en);
// Points into the label and must not be freed. Setting a new text can make the pointer invalid.
char* lv_label_get_text(const lv_obj_t* obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
bool lv_label_get_recolor(const lv_obj_t* obj);

/*---------------------------------------------------------------- file system */

typedef enum {
    LV_FS_RES_OK = 0,
    LV_FS_RES_HW_ERR,
    LV_FS_RES_FS_ERR,
    LV_FS_RES_NOT_EX,
    LV_FS_RES_FULL,
    LV_FS_RES_LOCKED,
    LV_FS_RES_DENIED,
    LV_FS_RES_BUSY,
    LV_FS_RES_TOUT,
    LV_FS_RES_NOT_IMP,
    LV_FS_RES_OUT_OF_MEM,
    LV_FS_RES_INV_PARAM,
    LV_FS_RES_UNKNOWN,
} lv_fs_res_t;

// Two bits: WR | RD opens for both.
typedef enum { LV_FS_MODE_WR = 0x01, LV_FS_MODE_RD = 0x02 } lv_fs_mode_t;
typedef enum { LV_FS_SEEK_SET = 0x00, LV_FS_SEEK_CUR = 0x01, LV_FS_SEEK_END = 0x02 } lv_fs_whence_t;

typedef struct _lv_fs_drv_t lv_fs_drv_t;
// A table of functions that serves one drive letter. Fill it after lv_fs_drv_init and keep it in
// lasting memory, because lv_fs_drv_register stores the pointer and not a copy.
struct _lv_fs_drv_t {
    char letter;
    uint32_t cache_size;
    bool (*ready_cb)(lv_fs_drv_t* drv);
    // Gets the path without the drive letter. The returned pointer is handed to the other file
    // callbacks as file_p, and null means that opening failed.
    void* (*open_cb)(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode);
    lv_fs_res_t (*close_cb)(lv_fs_drv_t* drv, void* file_p);
    // br receives the bytes really read. Fewer than btr together with LV_FS_RES_OK means the end
    // of the file, not an error.
    lv_fs_res_t (*read_cb)(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br);
    lv_fs_res_t (*write_cb)(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw);
    lv_fs_res_t (*seek_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence);
    lv_fs_res_t (*tell_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p);
    void* (*dir_open_cb)(lv_fs_drv_t* drv, const char* path);
    // Gives one entry a call. Directory names start with '/', and an empty name marks the end of
    // the listing.
    lv_fs_res_t (*dir_read_cb)(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len);
    lv_fs_res_t (*dir_close_cb)(lv_fs_drv_t* drv, void* rddir_p);
    void* user_data;
};

typedef struct {
    void* file_d;
    lv_fs_drv_t* drv;
} lv_fs_file_t;

typedef struct {
    void* dir_d;
    lv_fs_drv_t* drv;
} lv_fs_dir_t;

// Sets every field to its default. Call it before filling the record, as it would wipe callbacks
// set earlier.
void lv_fs_drv_init(lv_fs_drv_t* drv);
void lv_fs_drv_register(lv_fs_drv_t* drv);
lv_fs_drv_t* lv_fs_get_drv(char letter);
bool lv_fs_is_ready(char letter);
// The letter at the start of the path chooses the driver, as in "C:/dir/file"; without one the
// default drive letter is used. Close the file only if this returned LV_FS_RES_OK.
lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode);
lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p);
// br may be null when the count is not wanted, but a short read then goes unnoticed.
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br);
lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw);
lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos);
lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path);
lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len);
lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p);

#ifdef __cplusplus
}
#endif

#include "lv_anim.h"
#include "lv_color_op.h"
#include "lv_group.h"
#include "lv_bar.h"
#include "lv_obj_scroll.h"
#include "lv_canvas.h" /* images, draw buffers, drawing into layers and canvases */

#endif
