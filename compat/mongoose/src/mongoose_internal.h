// What the networking library's parts share and its users do not see.
#pragma once

#include "mongoose.h"

/** A new connection at the head of the manager's list (no socket yet), or NULL. */
struct mg_connection* mg_alloc_conn(struct mg_mgr* mgr);

/** A listener on url ("scheme://A.B.C.D[:PORT]", port 80 when none). */
struct mg_connection* mg_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                void* fn_data);

/** The address of "scheme://A.B.C.D[:PORT]": false when it is not one. */
bool mg_parse_listen_url(const char* url, struct mg_addr* addr);
/** The reason phrase of a status code ("OK" for codes it does not know). */
const char* mg_http_status_text(int code);

/** Ends a file being sent on the connection (closes it, gives the HTTP handler back). */
void mg_http_file_abort(struct mg_connection* c);
