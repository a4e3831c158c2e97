/**
 * @file http_api.h
 * The API under "/api": its root rows (access control, version gate, the OPTIONS answer), the
 * version query, the access setting endpoint and the table of the API's routes.
 *
 * Every "/api" request passes the header stage of the root row first: a client is let in when
 * it is trusted by its addresses (a computer on the USB network, the device itself over
 * loopback) or the access setting lets it in (mode enabled, or mode key with the right token),
 * and when it asks for a compatible API version (major 0) or none. The setting is the device's
 * one ApiAccess (lib/api_access), which the TCP command line shares.
 */
#pragma once

#include "web_server.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The API version of this firmware. */
#define HTTP_API_VERSION_MAJOR 0U
#define HTTP_API_VERSION_MINOR 0U
#define HTTP_API_VERSION_PATCH 0U

/** The longest token and version texts a WebSocket upgrade's query may give. */
#define HTTP_API_QUERY_TOKEN_MAX 10U
#define HTTP_API_QUERY_VERSION_MAX 7U

/** The "/api" row's context: builds the API list, reads the access setting from
 *  "/data/access.json" and publishes it as the record "api_access". Web server thread. */
void* http_api_root_alloc(void);
void http_api_root_free(void* context);

/** Header stage of every "/api" request: access check, version gate, then the API list. */
bool http_api_root_hdr_callback(const TovuString* path, struct mg_connection* c,
                                struct mg_http_message* hm, void* context);
/** Request stage of every "/api" request: the access endpoint, then the API list. */
bool http_api_root_callback(const TovuString* path, struct mg_connection* c,
                            struct mg_http_message* hm, void* context);
/** The OPTIONS answer of any path under "/api" that no API row took. */
bool http_api_options_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context);
/** GET /api/version. */
bool http_api_version_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context);

/** Whether a client-given name may be one component of a path under "/ext/assets" (an
 *  app_id, or an asset file's own name): not empty, no '/' or '\\', not dots only. Every
 *  endpoint that builds an asset path from a client's values checks each of them with this
 *  before it touches the card. */
bool http_api_is_asset_name_valid(struct mg_str name);

/** The API's routes, walked by the "/api" row. */
extern const HttpHandler handlers_api_root[];
extern const size_t handlers_api_root_count;

#ifdef __cplusplus
}
#endif
