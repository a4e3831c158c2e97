// Strings of the networking library: pieces, comparisons, glob matching, URL decoding.

#include "mongoose.h"

#include <string.h>

namespace {

int lower(int c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which mg_url_decode tests for
// before it combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (lower(c) >= 'a' && lower(c) <= 'f') {
        return lower(c) - 'a' + 10;
    }
    return -1;
}

} // namespace

struct mg_str mg_str_s(const char* s) {
    struct mg_str str = {(char*)s, s == NULL ? 0 : strlen(s)};
    return str;
}

struct mg_str mg_str_n(const char* s, size_t n) {
    struct mg_str str = {(char*)s, n};
    return str;
}

// Ignores case for ASCII letters only. A NUL at the same place in both strings ends the comparison
// as equal, so len may exceed their lengths.
int mg_ncasecmp(const char* s1, const char* s2, size_t len) {
    for (size_t i = 0; i < len; i++) {
        int diff = lower((unsigned char)s1[i]) - lower((unsigned char)s2[i]);
        if (diff != 0 || s1[i] == '\0') {
            return diff;
        }
    }
    return 0;
}

int mg_strcmp(const struct mg_str str1, const struct mg_str str2) {
    size_t n = str1.len < str2.len ? str1.len : str2.len;
    // memcmp is skipped for an empty piece, because mg_str_s(NULL) gives one whose buf is NULL.
    int diff = n == 0 ? 0 : memcmp(str1.buf, str2.buf, n);
    if (diff != 0) {
        return diff;
    }
    // With an equal common part the shorter piece sorts first: "ab" against "abc" gives -1.
    return str1.len < str2.len ? -1 : str1.len > str2.len ? 1 : 0;
}

int mg_strcasecmp(const struct mg_str str1, const struct mg_str str2) {
    size_t n = str1.len < str2.len ? str1.len : str2.len;
    for (size_t i = 0; i < n; i++) {
        int diff = lower((unsigned char)str1.buf[i]) - lower((unsigned char)str2.buf[i]);
        if (diff != 0) {
            return diff;
        }
    }
    return str1.len < str2.len ? -1 : str1.len > str2.len ? 1 : 0;
}

// The whole text must match. caps, when given, needs one entry per wildcard plus one for the
// terminator; its pieces point into s, and a failed match may leave some of them written.
bool mg_match(struct mg_str s, struct mg_str p, struct mg_str* caps) {
    // i in the text, j in the pattern, k the number of the next wildcard. The last '*' or '#'
    // seen (at pattern index star, its capture number star_k, its text from star_i) is widened
    // by one character whenever what follows it fails to match.
    size_t i = 0, j = 0, k = 0;
    bool have_star = false;
    size_t star = 0, star_k = 0, star_i = 0, star_len = 0;
    while (i < s.len || j < p.len) {
        if (j < p.len && (p.buf[j] == '*' || p.buf[j] == '#')) {
            have_star = true;
            star = j;
            star_k = k;
            star_i = i;
            star_len = 0;
            if (caps != NULL) {
                caps[k] = mg_str_n(s.buf + i, 0);
            }
            k++;
            j++;
        } else if (j < p.len && i < s.len && (p.buf[j] == '?' || p.buf[j] == s.buf[i])) {
            if (p.buf[j] == '?') {
                if (caps != NULL) {
                    caps[k] = mg_str_n(s.buf + i, 1);
                }
                k++;
            }
            i++;
            j++;
        } else if (have_star && star_i + star_len < s.len &&
                   (p.buf[star] == '#' || s.buf[star_i + star_len] != '/')) {
            // For text "aab" and pattern "*ab", the empty '*' fails at the second 'a', so it grows
            // to "a" and the rest then matches "ab".
            star_len++;
            if (caps != NULL) {
                caps[star_k].len = star_len;
            }
            i = star_i + star_len;
            j = star + 1;
            // Going back to the number after the star makes the '?' captures behind it be written
            // again on the new attempt.
            k = star_k + 1;
        } else {
            return false;
        }
    }
    if (caps != NULL) {
        // An entry with a NULL buf marks the end of the captures.
        caps[k] = mg_str_n(NULL, 0);
    }
    return true;
}

int mg_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len,
                  int is_form_url_encoded) {
    size_t i = 0, j = 0;
    if (dst == NULL || dst_len == 0) {
        return -1;
    }
    // One byte of dst stays free for the NUL, so a dst_len of 4 holds three decoded characters.
    for (; i < src_len && j + 1 < dst_len; i++, j++) {
        if (src[i] == '%') {
            // Both digits must lie within src_len, so "%4" at the end is refused.
            if (i + 2 >= src_len || hex_value(src[i + 1]) < 0 || hex_value(src[i + 2]) < 0) {
                dst[0] = '\0';
                return -1;
            }
            // "%2F" becomes 2 << 4 | 15 = 47, which is '/'. The loop's own step passes the third
            // character.
            dst[j] = (char)(hex_value(src[i + 1]) << 4 | hex_value(src[i + 2]));
            i += 2;
        } else if (is_form_url_encoded && src[i] == '+') {
            dst[j] = ' ';
        } else {
            dst[j] = src[i];
        }
    }
    // Source left over means that dst was too small: the result is refused, not cut short.
    if (i < src_len) {
        dst[0] = '\0';
        return -1;
    }
    dst[j] = '\0';
    return (int)j;
}
