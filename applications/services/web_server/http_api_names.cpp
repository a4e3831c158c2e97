// The one check of client-given asset names (see http_api.h) and the one way an asset path is
// made from a client's values (http_api_assets.h), in a file of their own so that what uses them
// needs nothing else of the API.

#include "http_api.h"
#include "http_api_assets.h"

namespace {

// The variable's value when present and within the limit.
bool query_name(const struct mg_str* query, const char* variable, char* out, size_t size,
                struct mg_str* name) {
    int n = mg_http_get_var(query, variable, out, size);
    if (n < 0) {
        return false;
    }
    *name = mg_str_n(out, (size_t)n);
    return true;
}

} // namespace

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

HttpApiAssetPath http_api_asset_path(struct mg_str app_id, struct mg_str file, TovuString* path) {
    if (app_id.len > HTTP_API_ASSET_NAME_MAX || file.len > HTTP_API_ASSET_NAME_MAX) {
        return HttpApiAssetPathMissing;
    }
    bool folder_only = file.buf == NULL;
    if (!http_api_is_asset_name_valid(app_id) ||
        (!folder_only && !http_api_is_asset_name_valid(file))) {
        return HttpApiAssetPathUnsafe;
    }
    tovu_string_printf(path, "%s/%.*s", HTTP_API_ASSETS_FOLDER, (int)app_id.len, app_id.buf);
    if (!folder_only) {
        tovu_string_cat_printf(path, "/%.*s", (int)file.len, file.buf);
    }
    return HttpApiAssetPathOk;
}

HttpApiAssetPath http_api_asset_path_from_query(const struct mg_str* query,
                                                const char* file_variable, TovuString* path) {
    char app_id[HTTP_API_ASSET_NAME_MAX + 1];
    char file[HTTP_API_ASSET_NAME_MAX + 1];
    struct mg_str app_id_name = mg_str_n(NULL, 0);
    struct mg_str file_name = mg_str_n(NULL, 0);
    if (query == NULL || query->len == 0 ||
        !query_name(query, "app_id", app_id, sizeof app_id, &app_id_name) ||
        (file_variable != NULL &&
         !query_name(query, file_variable, file, sizeof file, &file_name))) {
        return HttpApiAssetPathMissing;
    }
    return http_api_asset_path(app_id_name, file_name, path);
}
