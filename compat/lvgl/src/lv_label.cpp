// Labels: static or copied text, long modes wrap and clip, recolouring, letter and line space,
// alignment. Lines break after break characters when a width limit is given, inside a word only
// when the word alone is too wide, and always at a line feed.
#include "lv_private.h"

#include <stdio.h>
#include <string.h>

struct lv_label_t {
    lv_obj_t obj;
    char* text;
    uint8_t static_txt : 1;
    uint8_t recolor : 1;
    uint8_t long_mode;
};

static void lv_label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_label_t* l = reinterpret_cast<lv_label_t*>(obj);
    l->text = nullptr;
    l->static_txt = 1;
    l->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

static void free_text(lv_label_t* l) {
    if (!l->static_txt && l->text != nullptr) {
        lv_free(l->text);
    }
    l->text = nullptr;
}

static void lv_label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    free_text(reinterpret_cast<lv_label_t*>(obj));
}

static void lv_label_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_label_class = {
    &lv_obj_class, lv_label_constructor, lv_label_destructor, lv_label_event, nullptr, "label", LV_SIZE_CONTENT,
    LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_label_t), 0,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

static void text_changed(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    lv_obj_refresh_self_size(obj);
    lv_obj_mark_layout_as_dirty(obj);
    if (obj->parent != nullptr) {
        lv_obj_mark_layout_as_dirty(obj->parent);
    }
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* l = reinterpret_cast<lv_label_t*>(obj);
    if (text == nullptr) {
        text_changed(obj);  // the text itself changed in place
        return;
    }
    if (text == l->text) {
        text_changed(obj);
        return;
    }
    char* copy = lv_strdup(text);
    free_text(l);
    l->text = copy;
    l->static_txt = 0;
    text_changed(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    va_list va2;
    va_copy(va2, va);
    int n = vsnprintf(nullptr, 0, fmt, va);
    va_end(va);
    char* buf = static_cast<char*>(lv_malloc(static_cast<size_t>(n < 0 ? 0 : n) + 1));
    vsnprintf(buf, static_cast<size_t>(n < 0 ? 0 : n) + 1, fmt, va2);
    va_end(va2);
    lv_label_t* l = reinterpret_cast<lv_label_t*>(obj);
    free_text(l);
    l->text = buf;
    l->static_txt = 0;
    text_changed(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* l = reinterpret_cast<lv_label_t*>(obj);
    free_text(l);
    l->text = const_cast<char*>(text);
    l->static_txt = 1;
    text_changed(obj);
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    reinterpret_cast<lv_label_t*>(obj)->long_mode = long_mode;
    text_changed(obj);
}

void lv_label_set_recolor(lv_obj_t* obj, bool en) {
    reinterpret_cast<lv_label_t*>(obj)->recolor = en;
    text_changed(obj);
}

char* lv_label_get_text(const lv_obj_t* obj) {
    const lv_label_t* l = reinterpret_cast<const lv_label_t*>(obj);
    return l->text != nullptr ? l->text : const_cast<char*>("");
}
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return static_cast<lv_label_long_mode_t>(reinterpret_cast<const lv_label_t*>(obj)->long_mode);
}
bool lv_label_get_recolor(const lv_obj_t* obj) { return reinterpret_cast<const lv_label_t*>(obj)->recolor; }

/*---------------------------------------------------------------- text layout */

static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* A recolour command at txt[i]: "#RRGGBB " opens a coloured run, a lone "#" closes it. Returns its
   length (0: not a command). */
static uint32_t recolor_cmd(const char* txt, uint32_t i, bool in_color, lv_color_t* color) {
    if (txt[i] != '#') {
        return 0;
    }
    if (in_color) {
        return 1;
    }
    uint32_t v = 0;
    for (uint32_t k = 1; k <= 6; k++) {
        int h = hexval(txt[i + k]);
        if (h < 0) {
            return 0;
        }
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    if (txt[i + 7] != ' ') {
        return 0;
    }
    *color = lv_color_hex(v);
    return 8;
}

struct text_ctx {
    const char* txt;
    const lv_font_t* font;
    int32_t letter_space;
    bool recolor;
};

/* Width of txt[start, end) in pixels: advances with kerning and letter space between letters. */
static int32_t span_width(const text_ctx* c, uint32_t start, uint32_t end) {
    int32_t w = 0;
    uint32_t i = start;
    bool in_color = false;
    bool any = false;
    while (i < end) {
        lv_color_t col;
        uint32_t cmd = c->recolor ? recolor_cmd(c->txt, i, in_color, &col) : 0;
        if (cmd > 0) {
            in_color = !in_color;
            i += cmd;
            continue;
        }
        uint32_t letter = lv_text_utf8_next(c->txt, &i);
        uint32_t j = i;
        uint32_t next = i < end ? lv_text_utf8_next(c->txt, &j) : 0;
        w += lv_font_get_glyph_width(c->font, letter, next) + c->letter_space;
        any = true;
    }
    return any ? w - c->letter_space : 0;
}

/* The characters after which a line may break (the configuration's LV_TXT_BREAK_CHARS). */
static bool is_break_char(uint32_t letter) {
    static const char breaks[] = " ,.;:-_)]}";
    return letter != 0 && letter < 0x80 && strchr(breaks, static_cast<int>(letter)) != nullptr;
}

/* End of the line that starts at start, and where the next line starts. A line breaks after
   the last break character that fits (it stays on the line, a space too, and counts in its
   width); a break character that does not fit starts the next line; a word too long for a line
   of its own is cut where it reaches the width; a line feed always ends the line. The width is
   summed as the letters come: the width up to a letter is what span_width gives for that span. */
static void line_break(const text_ctx* c, uint32_t start, int32_t max_w, uint32_t* line_end, uint32_t* next_start) {
    const char* t = c->txt;
    uint32_t i = start;
    uint32_t after_break = UINT32_MAX;  // just after the last break character on the line
    bool in_color = false;
    int32_t done = 0;  // the letters before i, each with its advance towards the next and the letter space
    bool any = false;
    while (t[i] != '\0' && t[i] != '\n') {
        lv_color_t col;
        uint32_t cmd = c->recolor ? recolor_cmd(t, i, in_color, &col) : 0;
        if (cmd > 0) {
            in_color = !in_color;
            i += cmd;
            continue;
        }
        uint32_t j = i;
        uint32_t letter = lv_text_utf8_next(t, &j);
        int32_t upto = done + lv_font_get_glyph_width(c->font, letter, 0);
        if (any && upto > max_w) {
            if (is_break_char(letter) || after_break == UINT32_MAX) {
                *line_end = i;
                *next_start = i;
            } else {
                *line_end = after_break;
                *next_start = after_break;
            }
            return;
        }
        if (is_break_char(letter)) {
            after_break = j;
        }
        uint32_t k = j;
        uint32_t next = t[j] != '\0' ? lv_text_utf8_next(t, &k) : 0;
        done += lv_font_get_glyph_width(c->font, letter, next) + c->letter_space;
        any = true;
        i = j;
    }
    *line_end = i;
    *next_start = t[i] == '\n' ? i + 1 : i;
}

static void text_size(const text_ctx* c, int32_t line_space, int32_t max_w, lv_point_t* size) {
    size->x = 0;
    size->y = 0;
    if (c->txt == nullptr || c->font == nullptr) {
        return;
    }
    uint32_t start = 0;
    int32_t lines = 0;
    for (;;) {
        uint32_t end, next;
        line_break(c, start, max_w, &end, &next);
        size->x = lv_max32(size->x, span_width(c, start, end));
        lines++;
        if (c->txt[next] == '\0' && next == end) {
            break;
        }
        if (c->txt[next] == '\0') {
            // a text ending in a line feed has an empty last line
            if (c->txt[end] == '\n') {
                lines++;
            }
            break;
        }
        start = next;
    }
    size->y = lines * c->font->line_height + (lines - 1) * line_space;
}

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    text_ctx c = {text, font, letter_space, (flag & LV_TEXT_FLAG_RECOLOR) != 0};
    text_size(&c, line_space, (flag & LV_TEXT_FLAG_EXPAND) ? LV_COORD_MAX : max_width, size_res);
}

static text_ctx label_ctx(const lv_obj_t* obj) {
    const lv_label_t* l = reinterpret_cast<const lv_label_t*>(obj);
    text_ctx c = {lv_label_get_text(obj), lv_obj_get_style_text_font(obj, 0), lv_obj_get_style_text_letter_space(obj, 0),
                  l->recolor != 0};
    return c;
}

/* Clipped labels never wrap: their lines end only at line feeds. */
static int32_t wrap_width(const lv_obj_t* obj, int32_t max_w) {
    return reinterpret_cast<const lv_label_t*>(obj)->long_mode == LV_LABEL_LONG_CLIP ? LV_COORD_MAX : max_w;
}

static void lv_label_measure(lv_obj_t* obj, int32_t max_w, lv_point_t* size) {
    max_w = wrap_width(obj, max_w);
    text_ctx c = label_ctx(obj);
    text_size(&c, lv_obj_get_style_text_line_space(obj, 0), max_w, size);
    if (c.txt[0] == '\0') {
        size->x = 0;
    }
}

/* The size the text takes without a given width: wrapped only at the maximum width, when that
   is in pixels. */
static void lv_label_get_self_size(lv_obj_t* obj, lv_point_t* size) {
    int32_t ws = lv_obj_get_style_width(obj, 0);
    int32_t max_w = LV_COORD_MAX;
    if (ws == LV_SIZE_CONTENT) {
        int32_t mw = lv_obj_get_style_max_width(obj, 0);
        if (!LV_COORD_IS_SPEC(mw)) {
            max_w = mw;
        }
    } else if (lv_area_get_width(&obj->coords) > 0) {
        max_w = lv_obj_get_content_width(obj);
    }
    lv_label_measure(obj, max_w, size);
}

static void lv_label_draw(lv_obj_t* obj, lv_layer_t* layer) {
    const lv_area_t* clip = &layer->_clip_area;
    text_ctx c = label_ctx(obj);
    if (c.txt[0] == '\0' || c.font == nullptr) {
        return;
    }
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_area_t text_clip;
    if (!lv_area_intersect(&text_clip, clip, &obj->coords)) {
        return;
    }
    int32_t max_w = lv_area_get_width(&content);
    int32_t break_w = wrap_width(obj, max_w);
    lv_color_t base_color = lv_obj_get_style_text_color(obj, 0);
    lv_opa_t opa = lv_obj_get_style_text_opa(obj, 0);
    if (opa == 0) {
        return;
    }
    int32_t line_space = lv_obj_get_style_text_line_space(obj, 0);
    lv_text_align_t align = lv_obj_get_style_text_align(obj, 0);
    int32_t y = content.y1;
    uint32_t start = 0;
    bool in_color = false;
    lv_color_t run_color = base_color;
    for (;;) {
        uint32_t end, next;
        line_break(&c, start, break_w, &end, &next);
        int32_t x = content.x1;
        if (align == LV_TEXT_ALIGN_CENTER) {
            x += (max_w - span_width(&c, start, end)) / 2;
        } else if (align == LV_TEXT_ALIGN_RIGHT) {
            x += max_w - span_width(&c, start, end);
        }
        if (y > text_clip.y2) {
            break;
        }
        if (y + c.font->line_height > text_clip.y1) {
            uint32_t i = start;
            while (i < end) {
                lv_color_t col;
                uint32_t cmd = c.recolor ? recolor_cmd(c.txt, i, in_color, &col) : 0;
                if (cmd > 0) {
                    in_color = !in_color;
                    run_color = in_color ? col : base_color;
                    i += cmd;
                    continue;
                }
                uint32_t letter = lv_text_utf8_next(c.txt, &i);
                uint32_t j = i;
                uint32_t nl = i < end ? lv_text_utf8_next(c.txt, &j) : 0;
                if (letter != ' ') {
                    lv_draw_glyph_task(layer, c.font, letter, nl, x, y, run_color, opa);
                }
                x += lv_font_get_glyph_width(c.font, letter, nl) + c.letter_space;
            }
        } else if (c.recolor) {
            // keep track of coloured runs in lines above the clip
            for (uint32_t i = start; i < end;) {
                lv_color_t col;
                uint32_t cmd = recolor_cmd(c.txt, i, in_color, &col);
                if (cmd > 0) {
                    in_color = !in_color;
                    run_color = in_color ? col : base_color;
                    i += cmd;
                } else {
                    lv_text_utf8_next(c.txt, &i);
                }
            }
        }
        if (c.txt[next] == '\0') {
            break;
        }
        start = next;
        y += c.font->line_height + line_space;
    }
}

static void lv_label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    if (lv_obj_event_base(&lv_label_class, e) != LV_RESULT_OK) {
        return;
    }
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    switch (lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            lv_self_size_t* s = static_cast<lv_self_size_t*>(lv_event_get_param(e));
            lv_point_t p;
            if (s->avail_w == LV_SELF_SIZE_AUTO) {
                lv_label_get_self_size(obj, &p);
            } else {
                lv_label_measure(obj, s->avail_w, &p);
            }
            s->size.x = lv_max32(s->size.x, p.x);
            s->size.y = lv_max32(s->size.y, p.y);
            break;
        }
        case LV_EVENT_DRAW_MAIN:
            lv_label_draw(obj, lv_event_get_layer(e));
            break;
        default:
            break;
    }
}
