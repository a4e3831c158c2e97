// The web server's root routes, tried in order: the API (access control and version gate
// first), the WebSocket test route, then static files.

#include "http_api.h"
#include "http_websocket.h"

const HttpHandler handlers_root[] = {
    {"/api", "*", HttpHandlerCustom,
     {.custom = {http_api_root_alloc, http_api_root_free, http_api_root_callback,
                 http_api_root_hdr_callback}}},
    {"/api", "OPTIONS", HttpHandlerCustom,
     {.custom = {NULL, NULL, http_api_options_callback, NULL}}},
    {"/ws_test", "GET", HttpHandlerCustom,
     {.custom = {http_websocket_alloc, http_websocket_free, http_websocket_callback, NULL}}},
    {"", "GET", HttpHandlerDir, {.file = {"/assets/www/", NULL, HTTP_CORS_HEADERS}}},
};

const size_t handlers_root_count = sizeof handlers_root / sizeof handlers_root[0];
