// The web server's root routes. Rows are tried in order; the API and WebSocket rows join with
// their modules.

#include "web_server.h"

const HttpHandler handlers_root[] = {
    {"", "GET", HttpHandlerDir, {.file = {"/assets/www/", NULL, HTTP_CORS_HEADERS}}},
};

const size_t handlers_root_count = sizeof handlers_root / sizeof handlers_root[0];
