// Byte-order helpers, name conversions and the case table shared by the library's sources.
#pragma once

#include "ff.h"

#include <cstring>

namespace fatfs_internal {

inline WORD ld_word(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
inline DWORD ld_dword(const BYTE* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
inline QWORD ld_qword(const BYTE* p) { return QWORD(ld_dword(p)) | (QWORD(ld_dword(p + 4)) << 32); }
inline void st_word(BYTE* p, WORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
inline void st_dword(BYTE* p, DWORD v) {
    st_word(p, WORD(v));
    st_word(p + 2, WORD(v >> 16));
}
inline void st_qword(BYTE* p, QWORD v) {
    st_dword(p, DWORD(v));
    st_dword(p + 4, DWORD(v >> 32));
}

// Upper case of a UTF-16 unit, the mapping both the name comparison and the exFAT up-case table
// written by the formatter use (Basic Latin, Latin-1, Latin Extended-A, Greek and Cyrillic).
inline WCHAR wtoupper(WCHAR c) {
    if (c >= 'a' && c <= 'z') return WCHAR(c - 0x20);
    if (c < 0x80) return c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return WCHAR(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Pairs: even upper, odd lower, except the shifted runs 0x139-0x148 and 0x179-0x17E.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : WCHAR(c - 1);
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        return (c & 1) ? WCHAR(c - 1) : c;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return WCHAR(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return WCHAR(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return WCHAR(c - 0x50);
    return c;
}

// Decodes one UTF-8 character; returns 0xFFFFFFFF on a malformed sequence.
inline DWORD utf8_next(const char*& p) {
    const BYTE* s = reinterpret_cast<const BYTE*>(p);
    DWORD c = s[0];
    int n;
    if (c < 0x80) {
        p += 1;
        return c;
    }
    if ((c & 0xE0) == 0xC0) {
        c &= 0x1F;
        n = 1;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F;
        n = 2;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07;
        n = 3;
    } else {
        return 0xFFFFFFFF;
    }
    for (int i = 1; i <= n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0xFFFFFFFF;
        c = (c << 6) | (s[i] & 0x3F);
    }
    if ((n == 1 && c < 0x80) || (n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
        return 0xFFFFFFFF;
    p += n + 1;
    return c;
}

// Converts UTF-16 text to UTF-8 into out (size bytes, terminated); false when it does not fit.
inline bool utf16_to_utf8(const WCHAR* in, UINT n, char* out, UINT size) {
    UINT o = 0;
    for (UINT i = 0; i < n && in[i]; ++i) {
        DWORD c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        }
        BYTE tmp[4];
        UINT len;
        if (c < 0x80) {
            tmp[0] = BYTE(c);
            len = 1;
        } else if (c < 0x800) {
            tmp[0] = BYTE(0xC0 | (c >> 6));
            tmp[1] = BYTE(0x80 | (c & 0x3F));
            len = 2;
        } else if (c < 0x10000) {
            tmp[0] = BYTE(0xE0 | (c >> 12));
            tmp[1] = BYTE(0x80 | ((c >> 6) & 0x3F));
            tmp[2] = BYTE(0x80 | (c & 0x3F));
            len = 3;
        } else {
            tmp[0] = BYTE(0xF0 | (c >> 18));
            tmp[1] = BYTE(0x80 | ((c >> 12) & 0x3F));
            tmp[2] = BYTE(0x80 | ((c >> 6) & 0x3F));
            tmp[3] = BYTE(0x80 | (c & 0x3F));
            len = 4;
        }
        if (o + len + 1 > size) {
            if (size) out[0] = 0;
            return false;
        }
        std::memcpy(out + o, tmp, len);
        o += len;
    }
    if (size == 0) return false;
    out[o] = 0;
    return true;
}

} // namespace fatfs_internal
