// The assets endpoints: one file uploaded into a client's folder under "/ext/assets", or the
// whole folder removed; and the one way an asset path is made from a client's values.

#include "http_api_assets.h"

#include "http_api.h"
#include "http_api_upload.h"
#include "mongoose_glue.h"
#include "storage.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"

#include <stdlib.h>

#define TAG "HttpAssets"

namespace {

struct ApiAssetsCtx {
    HttpHandlersList_t handlers;
};

const HttpUploadKind kAssetsUpload = {
    TAG,
    "Upload len = %u path = %s",
    "Closing file after upload data",
    true,
};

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

// The module's routes, in the order they are tried.
const HttpHandler handlers_assets[] = {
    {"upload",
     "POST",
     HttpHandlerCustom,
     {.custom = {NULL, NULL, NULL, api_assets_upload_headers_callback}}},
    {"upload",
     "DELETE",
     HttpHandlerCustom,
     {.custom = {NULL, NULL, api_assets_delete_callback, NULL}}},
};

const size_t handlers_assets_count = sizeof handlers_assets / sizeof handlers_assets[0];

void* http_api_assets_alloc(void) {
    ApiAssetsCtx* ctx = (ApiAssetsCtx*)calloc(1, sizeof *ctx);
    tovu_check(ctx != NULL);
    http_handler_add_table(&ctx->handlers, handlers_assets, handlers_assets_count);
    // One level: "/ext" is the volume, always there once the card is
    (void)http_fs_get()->mkd(HTTP_API_ASSETS_FOLDER);
    return ctx;
}

void http_api_assets_free(void* context) {
    ApiAssetsCtx* ctx = (ApiAssetsCtx*)context;
    http_handler_list_free(&ctx->handlers);
    free(ctx);
}

bool http_api_assets_callback(const TovuString* path, struct mg_connection* c,
                              struct mg_http_message* hm, void* context) {
    return http_handle_request(path, &((ApiAssetsCtx*)context)->handlers, c, hm);
}

bool http_api_assets_hdr_callback(const TovuString* path, struct mg_connection* c,
                                  struct mg_http_message* hm, void* context) {
    return http_handle_headers(path, &((ApiAssetsCtx*)context)->handlers, c, hm);
}

bool api_assets_upload_headers_callback(const TovuString* path, struct mg_connection* c,
                                        struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    TovuString* target = tovu_string_alloc();
    switch (http_api_asset_path_from_query(&hm->query, "file", target)) {
        case HttpApiAssetPathOk:
            http_upload_start(&kAssetsUpload, tovu_string_get_cstr(target), c, hm);
            break;
        case HttpApiAssetPathUnsafe:
            // As a path with a ".." segment: nothing is opened
            http_upload_refuse(c, 500, "Failed to open file for writing");
            break;
        default:
            http_upload_refuse(c, 400, "Bad Request");
            break;
    }
    tovu_string_free(target);
    return true;
}

bool api_assets_delete_callback(const TovuString* path, struct mg_connection* c,
                                struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    TovuString* folder = tovu_string_alloc();
    bool removed = false;
    if (http_api_asset_path_from_query(&hm->query, NULL, folder) == HttpApiAssetPathOk) {
        Storage* storage = (Storage*)tovu_record_open(RECORD_STORAGE);
        removed = storage_simply_remove_recursive(storage, tovu_string_get_cstr(folder));
        tovu_record_close(RECORD_STORAGE);
    }
    tovu_string_free(folder);
    if (removed) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}
