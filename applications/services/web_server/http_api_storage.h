/**
 * @file http_api_storage.h
 * The storage endpoints under "/api/storage": list, make and remove folders and files of the
 * card's volume "/ext", download a file and upload one (streamed to the card as it arrives).
 */
#pragma once

#include "web_server.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The longest path a client may give (after URL decoding). */
#define HTTP_API_STORAGE_PATH_MAX 63U

/** The "storage" row of the API and its list. */
void* http_api_storage_alloc(void);
void http_api_storage_free(void* context);
bool http_api_storage_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context);
bool http_api_storage_hdr_callback(const TovuString* path, struct mg_connection* c,
                                   struct mg_http_message* hm, void* context);

/** GET list?path=P: the folder's entries, sent as they are read. */
bool api_storage_list_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context);
/** POST mkdir?path=P: one folder level. */
bool api_storage_mkdir_callback(const TovuString* path, struct mg_connection* c,
                                struct mg_http_message* hm, void* context);
/** DELETE remove?path=P: a file, or a folder with everything in it (never the volume). */
bool api_storage_delete_callback(const TovuString* path, struct mg_connection* c,
                                 struct mg_http_message* hm, void* context);
/** GET read?path=P: the file as a download. */
bool api_storage_read_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context);
/** POST write?path=P, the body streamed to the file (header stage). */
bool api_storage_write_headers_callback(const TovuString* path, struct mg_connection* c,
                                        struct mg_http_message* hm, void* context);

#ifdef __cplusplus
}
#endif
