// URLs as the networking library splits them: "scheme://[user[:password]@]host[:port][/uri]".

#include "mongoose.h"

#include <string.h>

namespace {

// Where the host starts: after "://" (and a user part), or at the start without a scheme.
const char* host_start(const char* url) {
    // A URL without "://" is read from its first character, so "files.lab:8080/x" gives the host
    // "files.lab".
    const char* p = strstr(url, "://");
    p = p != NULL ? p + 3 : url;
    // The search for '@' stops at the first '/', '?' or '#', so an '@' inside a path or query is
    // not taken for the end of a user part.
    const char* end = p + strcspn(p, "/?#");
    const char* at = (const char*)memchr(p, '@', (size_t)(end - p));
    return at != NULL ? at + 1 : p;
}

// The host and port part: up to the path, query or fragment.
size_t authority_len(const char* host) {
    return strcspn(host, "/?#");
}

bool has_scheme(const char* url, const char* scheme) {
    size_t n = strlen(scheme);
    return mg_ncasecmp(url, scheme, n) == 0 && strncmp(url + n, "://", 3) == 0;
}

} // namespace

// The result is a piece of a longer text, to be read by its length; mg_url_port goes on reading
// where it ends.
struct mg_str mg_url_host(const char* url) {
    const char* host = host_start(url);
    size_t len = authority_len(host);
    // An IPv6 host is full of colons, so its end is the bracket: "[fe80::1]:82" gives "fe80::1".
    if (len > 0 && host[0] == '[') {
        const char* close = (const char*)memchr(host, ']', len);
        if (close != NULL) {
            return mg_str_n(host + 1, (size_t)(close - host - 1));
        }
    }
    const char* colon = (const char*)memchr(host, ':', len);
    return mg_str_n(host, colon != NULL ? (size_t)(colon - host) : len);
}

unsigned short mg_url_port(const char* url) {
    struct mg_str host = mg_url_host(url);
    const char* after = host.buf + host.len;
    if (*after == ']') {
        after++;
    }
    if (*after == ':') {
        unsigned long port = 0;
        const char* p = after + 1;
        // Leaving the loop once the value passes 65535 keeps a long row of digits from
        // overflowing.
        for (; *p >= '0' && *p <= '9' && port <= 65535; p++) {
            port = port * 10 + (unsigned long)(*p - '0');
        }
        // The digits must run up to the end of the authority: "80x" gives 0, not 80.
        bool ends = *p == '\0' || *p == '/' || *p == '?' || *p == '#';
        return (port > 0 && port <= 65535 && ends) ? (unsigned short)port : 0;
    }
    if (has_scheme(url, "https") || has_scheme(url, "wss")) {
        return 443;
    }
    if (has_scheme(url, "mqtt")) {
        return 1883;
    }
    if (has_scheme(url, "mqtts")) {
        return 8883;
    }
    if (strstr(url, "://") == NULL || has_scheme(url, "http") || has_scheme(url, "ws")) {
        return 80;
    }
    return 0;
}

const char* mg_url_uri(const char* url) {
    const char* host = host_start(url);
    const char* rest = host + authority_len(host);
    return *rest == '/' ? rest : "/";
}

int mg_url_is_ssl(const char* url) {
    return has_scheme(url, "https") || has_scheme(url, "wss") || has_scheme(url, "mqtts") ||
           has_scheme(url, "ssl") || has_scheme(url, "tls");
}
