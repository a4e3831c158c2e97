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

/* Client connections (client.cpp): the connect of c has ended (its socket became writable);
   gives MG_EV_CONNECT, or the error. */
void mg_connect_done(struct mg_connection* c);

/* TLS (tls.cpp), for the manager's poll: one step of the handshake; whether the last step
   waits for room in the socket; decrypted bytes waiting; reading and writing through TLS
   (the byte count, 0 at the peer's end, -1 with errno EWOULDBLOCK to try later or another errno
   after the error was given); freeing the state when the connection closes. */
void mg_tls_handshake(struct mg_connection* c);
bool mg_tls_wants_write(struct mg_connection* c);
size_t mg_tls_pending(struct mg_connection* c);
long mg_tls_recv(struct mg_connection* c, void* buf, size_t len);
long mg_tls_send(struct mg_connection* c, const void* buf, size_t len);
void mg_tls_free(struct mg_connection* c);

/** The manager's wake-ups (wakeup.cpp). While the poll waits (between begin and end) a
    mg_wakeup ends the wait; a wake-up queued before begin makes the wait end at once. */
void* mg_wakeup_wait_begin(struct mg_mgr* mgr);
void mg_wakeup_wait_end(struct mg_mgr* mgr, void* lent);
/** Gives each wake-up queued so far to the connection with its id (MG_EV_WAKEUP). */
void mg_wakeup_deliver(struct mg_mgr* mgr);
/** Drops what is queued and frees the queue (mg_mgr_free). */
void mg_wakeup_free(struct mg_mgr* mgr);

/* Timers (timer.cpp), for the manager's poll: the wait shortened to when the next timer is due
   (ms < 0: no limit of its own); firing the due ones; freeing them all (mg_mgr_free). */
int mg_timer_wait_ms(struct mg_mgr* mgr, int ms);
void mg_timer_poll(struct mg_mgr* mgr, uint64_t now);
void mg_timer_free_all(struct mg_mgr* mgr);
