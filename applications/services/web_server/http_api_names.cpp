// The one check of client-given asset names (see http_api.h), in a file of its own so that what
// uses it needs nothing else of the API.

#include "http_api.h"

bool http_api_is_asset_name_valid(struct mg_str name) {
    if (name.buf == NULL || name.len == 0) {
        return false;
    }
    bool dots_only = true;
    for (size_t i = 0; i < name.len; i++) {
        char ch = name.buf[i];
        if (ch == '/' || ch == '\\' || ch == '\0') {
            return false;
        }
        dots_only = dots_only && ch == '.';
    }
    return !dots_only;
}
