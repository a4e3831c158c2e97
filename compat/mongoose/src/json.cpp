// JSON getters of the networking library: a value found by its path ("$", "$.a.b", "$.a[2]"),
// numbers, strings (unescaped into memory of their own) and the members of an object or array
// one by one. Nothing is parsed ahead of what a lookup needs: the value found is checked whole,
// the text before it as far as the walk to it goes.

#include "mongoose.h"

#include <stdlib.h>
#include <string.h>

namespace {

// A scan's result: the offset just past the value, or a negative MG_JSON_* error.
using Result = long;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t skip_space(struct mg_str s, size_t pos) {
    while (pos < s.len && is_space(s.buf[pos])) {
        pos++;
    }
    return pos;
}

int hex_digit(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The four hex digits at pos, or -1.
long hex4(struct mg_str s, size_t pos) {
    if (pos + 4 > s.len) {
        return -1;
    }
    long value = 0;
    for (size_t i = 0; i < 4; i++) {
        int d = hex_digit(s.buf[pos + i]);
        if (d < 0) {
            return -1;
        }
        value = value * 16 + d;
    }
    return value;
}

Result scan_string(struct mg_str s, size_t pos) {
    if (pos >= s.len || s.buf[pos] != '"') {
        return MG_JSON_INVALID;
    }
    for (pos++; pos < s.len; pos++) {
        unsigned char c = (unsigned char)s.buf[pos];
        if (c == '"') {
            return (Result)(pos + 1);
        }
        if (c < 0x20) {
            return MG_JSON_INVALID;
        }
        if (c == '\\') {
            if (pos + 1 >= s.len) {
                return MG_JSON_INVALID;
            }
            char e = s.buf[pos + 1];
            if (e == 'u') {
                if (hex4(s, pos + 2) < 0) {
                    return MG_JSON_INVALID;
                }
                pos += 5;
            } else if (strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
                pos++;
            } else {
                return MG_JSON_INVALID;
            }
        }
    }
    return MG_JSON_INVALID;
}

Result scan_number(struct mg_str s, size_t pos) {
    if (pos < s.len && s.buf[pos] == '-') {
        pos++;
    }
    if (pos >= s.len || !is_digit(s.buf[pos])) {
        return MG_JSON_INVALID;
    }
    if (s.buf[pos] == '0') {
        pos++;
    } else {
        while (pos < s.len && is_digit(s.buf[pos])) {
            pos++;
        }
    }
    if (pos < s.len && s.buf[pos] == '.') {
        pos++;
        if (pos >= s.len || !is_digit(s.buf[pos])) {
            return MG_JSON_INVALID;
        }
        while (pos < s.len && is_digit(s.buf[pos])) {
            pos++;
        }
    }
    if (pos < s.len && (s.buf[pos] == 'e' || s.buf[pos] == 'E')) {
        pos++;
        if (pos < s.len && (s.buf[pos] == '+' || s.buf[pos] == '-')) {
            pos++;
        }
        if (pos >= s.len || !is_digit(s.buf[pos])) {
            return MG_JSON_INVALID;
        }
        while (pos < s.len && is_digit(s.buf[pos])) {
            pos++;
        }
    }
    return (Result)pos;
}

Result scan_literal(struct mg_str s, size_t pos, const char* word) {
    size_t n = strlen(word);
    if (pos + n > s.len || memcmp(s.buf + pos, word, n) != 0) {
        return MG_JSON_INVALID;
    }
    return (Result)(pos + n);
}

Result scan_value(struct mg_str s, size_t pos, int depth);

// The members of the object or array at pos, one by one: the step after the opening bracket
// (first true) or after a member. Gives the key (objects) and the value of the next member, or
// false at the closing bracket (end set past it) or on an error (end set to it).
struct Walk {
    struct mg_str s;
    bool object;
    int depth;
    size_t pos; // where the next member (or the closing bracket) may start
    bool first;
    Result end;
};

bool walk_start(Walk* w, struct mg_str s, size_t pos, int depth) {
    w->s = s;
    w->depth = depth;
    w->first = true;
    w->object = false;
    w->end = MG_JSON_INVALID;
    if (pos >= s.len || (s.buf[pos] != '{' && s.buf[pos] != '[')) {
        return false;
    }
    if (depth >= MG_JSON_MAX_DEPTH) {
        w->end = MG_JSON_TOO_DEEP;
        return false;
    }
    w->object = s.buf[pos] == '{';
    w->pos = pos + 1;
    return true;
}

bool walk_next(Walk* w, struct mg_str* key, size_t* value, size_t* value_end) {
    struct mg_str s = w->s;
    size_t pos = skip_space(s, w->pos);
    char close = w->object ? '}' : ']';
    if (pos < s.len && s.buf[pos] == close && w->first) {
        w->end = (Result)(pos + 1);
        return false;
    }
    if (!w->first) {
        if (pos < s.len && s.buf[pos] == close) {
            w->end = (Result)(pos + 1);
            return false;
        }
        if (pos >= s.len || s.buf[pos] != ',') {
            w->end = MG_JSON_INVALID;
            return false;
        }
        pos = skip_space(s, pos + 1);
    }
    w->first = false;
    *key = mg_str_n(NULL, 0);
    if (w->object) {
        Result key_end = scan_string(s, pos);
        if (key_end < 0) {
            w->end = key_end;
            return false;
        }
        *key = mg_str_n(s.buf + pos, (size_t)key_end - pos);
        pos = skip_space(s, (size_t)key_end);
        if (pos >= s.len || s.buf[pos] != ':') {
            w->end = MG_JSON_INVALID;
            return false;
        }
        pos = skip_space(s, pos + 1);
    }
    Result end = scan_value(s, pos, w->depth + 1);
    if (end < 0) {
        w->end = end;
        return false;
    }
    *value = pos;
    *value_end = (size_t)end;
    w->pos = (size_t)end;
    return true;
}

Result scan_value(struct mg_str s, size_t pos, int depth) {
    if (pos >= s.len) {
        return MG_JSON_INVALID;
    }
    switch (s.buf[pos]) {
        case '"':
            return scan_string(s, pos);
        case '{':
        case '[': {
            Walk w;
            if (!walk_start(&w, s, pos, depth)) {
                return w.end;
            }
            struct mg_str key;
            size_t value = 0, value_end = 0;
            while (walk_next(&w, &key, &value, &value_end)) {
            }
            return w.end;
        }
        case 't':
            return scan_literal(s, pos, "true");
        case 'f':
            return scan_literal(s, pos, "false");
        case 'n':
            return scan_literal(s, pos, "null");
        default:
            return scan_number(s, pos);
    }
}

// Whether the key token (with its quotes) is the name given.
bool key_is(struct mg_str key, const char* name, size_t length) {
    return key.len == length + 2 && memcmp(key.buf + 1, name, length) == 0;
}

// Appends the code point as UTF-8; false for one that is no character.
bool put_utf8(unsigned long cp, char* out, size_t* n) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    if (cp < 0x80) {
        out[(*n)++] = (char)cp;
    } else if (cp < 0x800) {
        out[(*n)++] = (char)(0xC0 | (cp >> 6));
        out[(*n)++] = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out[(*n)++] = (char)(0xE0 | (cp >> 12));
        out[(*n)++] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[(*n)++] = (char)(0x80 | (cp & 0x3F));
    } else {
        out[(*n)++] = (char)(0xF0 | (cp >> 18));
        out[(*n)++] = (char)(0x80 | ((cp >> 12) & 0x3F));
        out[(*n)++] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[(*n)++] = (char)(0x80 | (cp & 0x3F));
    }
    return true;
}

// The string token's text, unescaped, into out (at least the token's length): its length, or
// -1 when an escape gives no character (a NUL or a lone surrogate).
long unescape(struct mg_str token, char* out) {
    size_t n = 0;
    for (size_t i = 1; i + 1 < token.len; i++) {
        char c = token.buf[i];
        if (c != '\\') {
            out[n++] = c;
            continue;
        }
        char e = token.buf[++i];
        const char* from = "\"\\/bfnrt";
        const char* to = "\"\\/\b\f\n\r\t";
        const char* at = strchr(from, e);
        if (e != 'u') {
            out[n++] = to[at - from];
            continue;
        }
        unsigned long cp = (unsigned long)hex4(token, i + 1);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < token.len && token.buf[i + 1] == '\\' &&
            token.buf[i + 2] == 'u') {
            long low = hex4(token, i + 3);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + ((unsigned long)low - 0xDC00);
                i += 6;
            }
        }
        if (!put_utf8(cp, out, &n)) {
            return -1;
        }
    }
    return (long)n;
}

// A path step into a value that is not the container it needs: too deep, not found (the value
// is sound but of another kind) or invalid.
int not_there(struct mg_str json, size_t pos, int depth, const Walk& w) {
    if (w.end == MG_JSON_TOO_DEEP) {
        return MG_JSON_TOO_DEEP;
    }
    Result end = scan_value(json, pos, depth);
    return end < 0 ? (int)end : MG_JSON_NOT_FOUND;
}

} // namespace

int mg_json_get(struct mg_str json, const char* path, int* toklen) {
    if (toklen != nullptr) {
        *toklen = 0;
    }
    if (json.buf == nullptr || path == nullptr || path[0] != '$' || json.len > (size_t)INT32_MAX) {
        return MG_JSON_INVALID;
    }
    const char* p = path + 1;
    size_t pos = skip_space(json, 0);
    int depth = 0;
    while (*p != '\0') {
        Walk w;
        if (*p == '.') {
            const char* name = ++p;
            while (*p != '\0' && *p != '.' && *p != '[') {
                p++;
            }
            size_t length = (size_t)(p - name);
            if (!walk_start(&w, json, pos, depth) || !w.object) {
                return not_there(json, pos, depth, w);
            }
            struct mg_str key;
            size_t value = 0, value_end = 0;
            bool found = false;
            while (walk_next(&w, &key, &value, &value_end)) {
                if (key_is(key, name, length)) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                return w.end < 0 ? (int)w.end : MG_JSON_NOT_FOUND;
            }
            pos = value;
        } else if (*p == '[') {
            size_t index = 0;
            bool digits = false;
            for (p++; is_digit(*p); p++) {
                index = index * 10 + (size_t)(*p - '0');
                digits = true;
                if (index > json.len) {
                    return MG_JSON_NOT_FOUND; // more members than the text could hold
                }
            }
            if (!digits || *p != ']') {
                return MG_JSON_INVALID;
            }
            p++;
            if (!walk_start(&w, json, pos, depth) || w.object) {
                return not_there(json, pos, depth, w);
            }
            struct mg_str key;
            size_t value = 0, value_end = 0;
            bool found = false;
            for (size_t i = 0; walk_next(&w, &key, &value, &value_end); i++) {
                if (i == index) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                return w.end < 0 ? (int)w.end : MG_JSON_NOT_FOUND;
            }
            pos = value;
        } else {
            return MG_JSON_INVALID;
        }
        depth++;
    }
    Result end = scan_value(json, pos, depth);
    if (end < 0) {
        return (int)end;
    }
    if (toklen != nullptr) {
        *toklen = (int)((size_t)end - pos);
    }
    return (int)pos;
}

bool mg_json_get_num(struct mg_str json, const char* path, double* v) {
    int length = 0;
    int offset = mg_json_get(json, path, &length);
    if (offset < 0 || length == 0) {
        return false;
    }
    char first = json.buf[offset];
    if (first != '-' && !is_digit(first)) {
        return false;
    }
    // strtod wants a terminated text: a copy of the token (JSON numbers hold no other bytes)
    char small[64];
    char* text = (size_t)length < sizeof small ? small : (char*)malloc((size_t)length + 1);
    memcpy(text, json.buf + offset, (size_t)length);
    text[length] = '\0';
    double value = strtod(text, nullptr);
    if (text != small) {
        free(text);
    }
    if (v != nullptr) {
        *v = value;
    }
    return true;
}

char* mg_json_get_str(struct mg_str json, const char* path) {
    int length = 0;
    int offset = mg_json_get(json, path, &length);
    if (offset < 0 || length < 2 || json.buf[offset] != '"') {
        return nullptr;
    }
    char* out = (char*)malloc((size_t)length);
    long n = unescape(mg_str_n(json.buf + offset, (size_t)length), out);
    if (n < 0) {
        free(out);
        return nullptr;
    }
    out[n] = '\0';
    return out;
}

size_t mg_json_next(struct mg_str obj, size_t ofs, struct mg_str* key, struct mg_str* val) {
    Walk w;
    if (!walk_start(&w, obj, 0, 0)) {
        return 0;
    }
    if (ofs != 0) {
        if (ofs >= obj.len) {
            return 0;
        }
        w.pos = ofs;
        w.first = false;
    }
    struct mg_str k;
    size_t value = 0, value_end = 0;
    if (!walk_next(&w, &k, &value, &value_end)) {
        return 0;
    }
    if (key != nullptr) {
        *key = k;
    }
    if (val != nullptr) {
        *val = mg_str_n(obj.buf + value, value_end - value);
    }
    return value_end;
}
