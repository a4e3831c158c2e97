// The assets endpoints: one file uploaded into a client's folder under "/ext/assets", or the
// whole folder removed.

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

// Holds the one list that both stages walk: the upload acts at the header stage, the delete at the
// request stage.
struct ApiAssetsCtx {
    HttpHandlersList_t handlers;
};

const HttpUploadKind kAssetsUpload = {
    TAG,
    "Upload len = %u path = %s",
    "Closing file after upload data",
    true,
};

} // namespace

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

// The result of mkd is dropped, so the module starts whether the folder was made, already existed
// or could not be made.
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
    // The list is a member of ctx, so it must be released before ctx is.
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

// Takes the upload once the headers are in, so the body can be streamed instead of collected in
// memory. A refused request also returns true, because it has been answered.
bool api_assets_upload_headers_callback(const TovuString* path, struct mg_connection* c,
                                        struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    TovuString* target = tovu_string_alloc();
    // "app_id=demo&file=a.png" gives "/ext/assets/demo/a.png". A missing or overlong value falls
    // to the default case and gets 400.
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
    // Freed as soon as the upload has started, so http_upload_start must not keep the pointer it
    // was given.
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
    // The NULL variable name asks for the client's folder alone. The path is set only on
    // HttpApiAssetPathOk, so this test keeps an unset path away from the recursive removal.
    if (http_api_asset_path_from_query(&hm->query, NULL, folder) == HttpApiAssetPathOk) {
        Storage* storage = (Storage*)tovu_record_open(RECORD_STORAGE);
        removed = storage_simply_remove_recursive(storage, tovu_string_get_cstr(folder));
        tovu_record_close(RECORD_STORAGE);
    }
    tovu_string_free(folder);
    // A bad app_id and a failed removal both leave removed false and get the same 400.
    if (removed) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}
