// Names: path components from UTF-8 to UTF-16, short names (8.3) derived from long ones, their
// numeric tails and checksums, and the exFAT name hash.

#include "core.h"

#include <cstring>

namespace ffimpl {

WCHAR g_name[kMaxName + 1];
UINT g_name_len;

DWORD utf8_next(const char*& p) {
    const BYTE* s = reinterpret_cast<const BYTE*>(p);
    DWORD c = s[0];
    UINT extra;
    DWORD least;
    if (c < 0x80) {
        p += 1;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        c &= 0x1F;
        extra = 1;
        least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F;
        extra = 2;
        least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07;
        extra = 3;
        least = 0x10000;
    } else {
        return 0xFFFFFFFF;
    }
    for (UINT i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0xFFFFFFFF;
        c = (c << 6) | (s[i] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFFFFFF;
    p += extra + 1;
    return c;
}

bool utf16_to_utf8(const WCHAR* in, UINT n, char* out, UINT size) {
    if (size == 0) return false;
    UINT o = 0;
    for (UINT i = 0; i < n && in[i]; ++i) {
        DWORD c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        }
        static const BYTE lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
        BYTE seq[4];
        UINT len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        for (UINT k = len - 1; k > 0; --k, c >>= 6) seq[k] = BYTE(0x80 | (c & 0x3F));
        seq[0] = BYTE(lead[len] | c);
        if (o + len + 1 > size) {
            out[0] = 0;
            return false;
        }
        std::memcpy(out + o, seq, len);
        o += len;
    }
    out[o] = 0;
    return true;
}

namespace {

bool separator(DWORD c) { return c == '/' || c == '\\'; }

// Characters a long name may not hold, and those a short name replaces with '_'
bool forbidden(WCHAR c) { return c < 0x80 && std::strchr("\"*:<>?|\x7F", int(c)) != nullptr; }
bool short_replaced(WCHAR c) { return c >= 0x80 || std::strchr("+,;=[]", int(c)) != nullptr; }

// Fills count characters of an 8.3 part from name[from, to); returns the case seen (1 lower,
// 2 upper) and sets lossy when characters were dropped or replaced.
UINT short_part(const WCHAR* name, UINT from, UINT to, BYTE* out, UINT count, bool* lossy) {
    UINT n = 0, cases = 0;
    for (UINT k = from; k < to; ++k) {
        WCHAR w = name[k];
        if (w == ' ' || w == '.') {
            *lossy = true;
            continue;
        }
        if (n == count) {
            *lossy = true;
            break;
        }
        if (short_replaced(w)) {
            w = '_';
            *lossy = true;
        } else if (w >= 'a' && w <= 'z') {
            cases |= 1;
            w = WCHAR(w - 'a' + 'A');
        } else if (w >= 'A' && w <= 'Z') {
            cases |= 2;
        }
        out[n++] = BYTE(w);
    }
    return cases;
}

} // namespace

FRESULT parse_component(DIR* dp, const TCHAR** path) {
    const char* p = *path;
    UINT len = 0;
    DWORD c;
    for (;;) {
        c = utf8_next(p);
        if (c == 0xFFFFFFFF) return FR_INVALID_NAME;
        if (c < ' ' || separator(c)) break;
        if (forbidden(WCHAR(c))) return FR_INVALID_NAME;
        UINT units = c >= 0x10000 ? 2 : 1;
        if (len + units > kMaxName) return FR_INVALID_NAME;
        if (units == 2) {
            g_name[len++] = WCHAR(0xD800 + ((c - 0x10000) >> 10));
            g_name[len++] = WCHAR(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            g_name[len++] = WCHAR(c);
        }
    }
    BYTE flags = 0;
    if (c < ' ') {
        p--; // stay on the terminator
        flags = kNameLast;
    } else {
        while (separator(BYTE(*p))) p++;
        if (BYTE(*p) < ' ') flags = kNameLast;
    }
    *path = p;
    // Trailing spaces and periods are no part of a name
    while (len && (g_name[len - 1] == ' ' || g_name[len - 1] == '.')) len--;
    if (len == 0) return FR_INVALID_NAME;
    g_name[len] = 0;
    g_name_len = len;

    // The short name: body before the last period, extension after it
    BYTE* sfn = dp->sfn;
    std::memset(sfn, ' ', 11);
    bool lossy = false;
    UINT from = 0;
    while (g_name[from] == ' ' || g_name[from] == '.') from++;
    if (from) lossy = true;
    UINT dot = len;
    for (UINT k = from; k < len; ++k)
        if (g_name[k] == '.') dot = k;
    UINT body = short_part(g_name, from, dot, sfn, 8, &lossy);
    UINT ext = dot < len ? short_part(g_name, dot + 1, len, sfn + 8, 3, &lossy) : 0;
    if (sfn[0] == ' ') lossy = true;
    if (sfn[0] == sfn::kDeleted) sfn[0] = sfn::kKanjiE5;
    if (lossy) {
        flags |= kNameLossy | kNameLong;
    } else if (body == 3 || ext == 3) {
        flags |= kNameLong; // mixed case in one part: only a long name keeps it
    } else {
        if (body == 1) flags |= kNameLowBody;
        if (ext == 1) flags |= kNameLowExt;
    }
    sfn[11] = flags;
    return FR_OK;
}

void short_name_tail(BYTE* sfn, const BYTE* base, UINT seq, const WCHAR* lfn, UINT len) {
    std::memcpy(sfn, base, 11);
    // Beyond a few plain numbers the tail mixes in a hash of the long name, so that many similar
    // names do not have to try every number in turn.
    DWORD n = seq;
    bool hex = seq > 4;
    if (hex) {
        DWORD h = 0x811C9DC5u;
        for (UINT i = 0; i < len; ++i) h = (h ^ lfn[i]) * 0x01000193u;
        n = (h ^ (seq * 0x9E3779B1u)) & 0xFFFF;
    }
    char digits[8];
    UINT nd = 0;
    do {
        DWORD d = n % (hex ? 16 : 10);
        digits[nd++] = char(d < 10 ? '0' + d : 'A' + d - 10);
        n /= hex ? 16 : 10;
    } while (n && nd < 6);
    UINT used = 0;
    while (used < 8 && sfn[used] != ' ') used++;
    UINT at = used + nd + 1 > 8 ? 8 - nd - 1 : used;
    sfn[at++] = '~';
    while (nd) sfn[at++] = BYTE(digits[--nd]);
    while (at < 8) sfn[at++] = ' ';
}

BYTE short_name_sum(const BYTE* sfn) {
    BYTE sum = 0;
    for (UINT i = 0; i < 11; ++i) sum = BYTE(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    return sum;
}

WORD name_hash(const FATFS* fs, const WCHAR* name, UINT len) {
    WORD h = 0;
    for (UINT i = 0; i < len; ++i) {
        WCHAR u = fold(fs, name[i]);
        h = WORD(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u & 0xFF));
        h = WORD(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u >> 8));
    }
    return h;
}

} // namespace ffimpl
