// Address texts: mg_aton reads an IPv4 address in dotted decimal or an IPv6 address in the text
// forms of RFC 4291 (eight groups, "::" for one run of zero groups, a dotted IPv4 tail,
// optionally in brackets).

#include "mongoose.h"

#include <string.h>

namespace {

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Gives 0 to 15, or -1 for a character that is not a hex digit; parse_ip6 tests the sign to find
// where a group ends.
int hex_value(char ch) {
    if (is_digit(ch)) {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

// Four decimal numbers of 1 to 3 digits, each up to 255, joined by dots: the whole text.
bool parse_ip4(const char* s, size_t len, uint8_t out[4]) {
    size_t i = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (i >= len || s[i] != '.') {
                return false;
            }
            i++;
        }
        unsigned value = 0;
        size_t digits = 0;
        while (i < len && is_digit(s[i]) && digits < 3) {
            value = value * 10U + (unsigned)(s[i] - '0');
            i++;
            digits++;
        }
        // The loop stops after three digits, so value stays at most 999 and a fourth digit is
        // caught here: "256" fails on its value, "1234" on its length.
        if (digits == 0 || value > 255 || (i < len && is_digit(s[i]))) {
            return false;
        }
        out[part] = (uint8_t)value;
    }
    return i == len;
}

// Collects the written groups in order and notes in gap how many stood before "::", then spreads
// them over eight. out is written only on success.
bool parse_ip6(const char* s, size_t len, uint8_t out[16]) {
    uint16_t groups[8] = {};
    int count = 0;
    int gap = -1; // where "::" stands, in groups
    size_t i = 0;
    // The loop expects a group first, so a leading "::" is taken here. "::" alone skips the loop
    // and gives sixteen zero bytes.
    if (len >= 2 && s[0] == ':' && s[1] == ':') {
        gap = 0;
        i = 2;
    } else if (len >= 1 && s[0] == ':') {
        return false;
    }
    while (i < len) {
        // A dotted IPv4 tail stands for the last two groups
        const char* dot = (const char*)memchr(s + i, '.', len - i);
        const char* colon = (const char*)memchr(s + i, ':', len - i);
        if (dot != NULL && colon == NULL) {
            uint8_t v4[4];
            if (count > 6 || !parse_ip4(s + i, len - i, v4)) {
                return false;
            }
            groups[count++] = (uint16_t)((v4[0] << 8) | v4[1]);
            groups[count++] = (uint16_t)((v4[2] << 8) | v4[3]);
            i = len;
            break;
        }
        unsigned value = 0;
        size_t digits = 0;
        while (i < len && hex_value(s[i]) >= 0 && digits < 4) {
            value = (value << 4) | (unsigned)hex_value(s[i]);
            i++;
            digits++;
        }
        if (digits == 0 || count >= 8 || (i < len && s[i] != ':')) {
            return false;
        }
        groups[count++] = (uint16_t)value;
        if (i == len) {
            break;
        }
        i++; // the ':'
        if (i < len && s[i] == ':') {
            if (gap >= 0) {
                return false; // a second "::"
            }
            gap = count;
            i++;
        } else if (i == len) {
            return false; // a trailing single ':'
        }
    }
    // Without "::" all eight groups must be written; with it at most seven, so that it stands for
    // at least one.
    if (gap < 0 ? count != 8 : count > 7) {
        return false;
    }
    uint16_t full[8] = {};
    if (gap < 0) {
        memcpy(full, groups, sizeof full);
    } else {
        // For "1::2:3", count is 3 and gap 1, so tail is 2: group 0 is 1, groups 6 and 7 are 2 and
        // 3, and those between stay zero.
        int tail = count - gap;
        memcpy(full, groups, (size_t)gap * sizeof groups[0]);
        memcpy(full + 8 - tail, groups + gap, (size_t)tail * sizeof groups[0]);
    }
    for (int g = 0; g < 8; g++) {
        out[2 * g] = (uint8_t)(full[g] >> 8);
        out[2 * g + 1] = (uint8_t)full[g];
    }
    return true;
}

} // namespace

// Tries IPv4 first, then IPv6. When neither fits, addr is left untouched.
bool mg_aton(struct mg_str str, struct mg_addr* addr) {
    if (addr == NULL || str.buf == NULL) {
        return false;
    }
    const char* s = str.buf;
    size_t len = str.len;
    uint8_t ip[16] = {};
    if (parse_ip4(s, len, ip)) {
        // An IPv4 address fills only the first four bytes; the rest are cleared so nothing of an
        // earlier address remains.
        memset(addr->ip, 0, sizeof addr->ip);
        memcpy(addr->ip, ip, 4);
        addr->is_ip6 = false;
        return true;
    }
    if (len >= 2 && s[0] == '[' && s[len - 1] == ']') {
        s++;
        len -= 2;
    }
    if (parse_ip6(s, len, ip)) {
        memcpy(addr->ip, ip, sizeof addr->ip);
        addr->is_ip6 = true;
        return true;
    }
    return false;
}
