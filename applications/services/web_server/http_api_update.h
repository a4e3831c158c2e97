/**
 * @file http_api_update.h
 * POST /api/update?name=NAME: an update package (a plain tar archive) as the raw request body of
 * exactly Content-Length bytes, at most 40 MiB. The body is stored in /ext/update/upload.tar,
 * unpacked into /ext/update/NAME ("firmware" without a name or with one over 31 characters),
 * its manifest validated and the pointer file written; the boot mode becomes Update and the
 * chip resets 100 ms after the accepted reply's connection has closed. Unpacking and validating
 * block the web server's thread.
 *
 * One installation runs at a time: an upload while another (or the "update" command's) runs is
 * refused with 409 before it touches the card. A name that is not one plain folder name ('/',
 * '\\', control characters, "." or a beginning "..", nothing but spaces) is refused with 400.
 * Whatever the outcome, the connection closes after the reply; the temporary archive, and the
 * staging folder of an upload that was not accepted, are removed then (only what this upload
 * made).
 */
#pragma once

#include "web_server.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The largest package an upload takes. */
#define HTTP_API_UPDATE_MAX_SIZE 0x2800000U
/** The longest package name; a longer one gives the default. */
#define HTTP_API_UPDATE_NAME_MAX 31U
#define HTTP_API_UPDATE_DEFAULT_NAME "firmware"

/** Header stage of POST /api/update (the exact path only). */
bool http_api_update_hdr_callback(const TovuString* path, struct mg_connection* c,
                                  struct mg_http_message* hm, void* context);

/** The row of the API table. */
#define HTTP_API_UPDATE_ROW                                                                        \
    {"update", "POST", HttpHandlerCustom, {.custom = {NULL, NULL, NULL, http_api_update_hdr_callback}}}

#ifdef __cplusplus
}
#endif
