/**
 * @file http_api_assets.h
 * The assets endpoints under "/api/assets": a client's files in its own folder
 * "/ext/assets/<app_id>" (upload one file, remove the folder), and the one rule by which every
 * endpoint builds an asset path from a client's values.
 */
#pragma once

#include "web_server.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The folder of every client's asset folder; the assets module makes it at start. */
#define HTTP_API_ASSETS_FOLDER "/ext/assets"
/** The longest app id or asset file name a client may give. */
#define HTTP_API_ASSET_NAME_MAX 31U

typedef enum {
    HttpApiAssetPathOk = 0,
    HttpApiAssetPathMissing, /**< no query, a variable missing or longer than the limit */
    HttpApiAssetPathUnsafe,  /**< a value that is not one safe path component */
} HttpApiAssetPath;

/**
 * The path of a client's asset, "/ext/assets/<app_id>/<file>", or of its folder
 * "/ext/assets/<app_id>" when file is an empty piece (buf NULL). Each value must be at most
 * HTTP_API_ASSET_NAME_MAX characters and pass http_api_is_asset_name_valid; path is set only
 * when the answer is HttpApiAssetPathOk.
 */
HttpApiAssetPath http_api_asset_path(struct mg_str app_id, struct mg_str file, TovuString* path);

/**
 * The same from a query: the URL-decoded variables "app_id" and file_variable (the folder alone
 * when file_variable is NULL).
 */
HttpApiAssetPath http_api_asset_path_from_query(const struct mg_str* query,
                                                const char* file_variable, TovuString* path);

/** The "assets" row of the API: its list, and "/ext/assets" made at start. */
void* http_api_assets_alloc(void);
void http_api_assets_free(void* context);
bool http_api_assets_callback(const TovuString* path, struct mg_connection* c,
                              struct mg_http_message* hm, void* context);
bool http_api_assets_hdr_callback(const TovuString* path, struct mg_connection* c,
                                  struct mg_http_message* hm, void* context);

/** POST /api/assets/upload?app_id=A&file=F, the body streamed to the file (header stage). */
bool api_assets_upload_headers_callback(const TovuString* path, struct mg_connection* c,
                                        struct mg_http_message* hm, void* context);
/** DELETE /api/assets/upload?app_id=A: the client's folder with everything in it. */
bool api_assets_delete_callback(const TovuString* path, struct mg_connection* c,
                                struct mg_http_message* hm, void* context);

#ifdef __cplusplus
}
#endif
