/* Networking library: HTTP, WebSocket, MQTT, SNTP and DNS on the TCP/IP stack's sockets.

   This is the project's own implementation of the Mongoose library's public API, written from the
   library's public documentation. It holds the parts the firmware calls; the names below are the
   API's. The platform supplies what the library asks of it (the library's hooks): its clock
   (mg_millis), random bytes (mg_random), log output (mg_log_prefix and mg_log) and, for the file
   routes, a file-system table (struct mg_fs).

   So far it has the connection manager over lwIP's sockets (a poll with a timeout, wake-ups
   from any other thread through a queue and a semaphore), HTTP servers (requests parsed with
   http-parser, replies whole or in chunks, headers and form variables, files and directories
   served through a file-system table, path sanity), client connections with TLS, WebSocket
   servers (the upgrade, frames received and sent), timers polled with the manager, an SNTP
   client over UDP client connections, JSON getters and string matching. Build
   options, as the library's: MG_DATA_SIZE (the user-data area of a connection),
   MG_MAX_RECV_SIZE (the most a receive buffer holds),
   MG_MAX_HTTP_HEADERS and MG_IO_SIZE (the step of buffer growth and of file reads). */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Logging ---------------------------------------------------------------------------- */

/** Log levels: a line is written when its level is at most the library's level. */
enum { MG_LL_NONE, MG_LL_ERROR, MG_LL_INFO, MG_LL_DEBUG, MG_LL_VERBOSE };

/** The library's level (MG_LL_ERROR until mg_log_set changes it). */
extern int mg_log_level;
void mg_log_set(int level);

/** Hooks: starts a line (level, reporting file, line and function), then finishes it. */
void mg_log_prefix(int ll, const char* file, int line, const char* fname);
void mg_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#define MG_LOG(level, args)                                                                        \
    do {                                                                                           \
        if ((level) <= mg_log_level) {                                                             \
            mg_log_prefix((level), __FILE__, __LINE__, __func__);                                  \
            mg_log args;                                                                           \
        }                                                                                          \
    } while (0)
#define MG_ERROR(args) MG_LOG(MG_LL_ERROR, args)
#define MG_INFO(args) MG_LOG(MG_LL_INFO, args)
#define MG_DEBUG(args) MG_LOG(MG_LL_DEBUG, args)
#define MG_VERBOSE(args) MG_LOG(MG_LL_VERBOSE, args)

/* ---- Clock and random numbers (hooks) --------------------------------------------------- */

/** Milliseconds since start. */
uint64_t mg_millis(void);

/** Fills the buffer with random bytes; true on success. */
bool mg_random(void* buf, size_t len);

/* ---- File systems ----------------------------------------------------------------------- */

/** Flags of stat's result and of open. */
enum { MG_FS_READ = 1, MG_FS_WRITE = 2, MG_FS_DIR = 4 };

/** A file system: the library serves and stores files through these ten operations. */
struct mg_fs {
    /** The entry's flags (0 when it does not exist); its size and modification time. */
    int (*st)(const char* path, size_t* size, time_t* mtime);
    /** Calls fn with each entry name of the directory. */
    void (*ls)(const char* path, void (*fn)(const char*, void*), void* userdata);
    /** A handle of the opened file, or NULL. */
    void* (*op)(const char* path, int flags);
    void (*cl)(void* fd);
    size_t (*rd)(void* fd, void* buf, size_t len);
    size_t (*wr)(void* fd, const void* buf, size_t len);
    size_t (*sk)(void* fd, size_t offset);
    bool (*mv)(const char* from, const char* to);
    bool (*rm)(const char* path);
    bool (*mkd)(const char* path);
};

/* ---- Build options ---------------------------------------------------------------------- */

#ifndef MG_DATA_SIZE
#define MG_DATA_SIZE 32
#endif
#ifndef MG_MAX_RECV_SIZE
#define MG_MAX_RECV_SIZE (3UL * 1024UL * 1024UL)
#endif
#ifndef MG_MAX_HTTP_HEADERS
#define MG_MAX_HTTP_HEADERS 30
#endif
#ifndef MG_IO_SIZE
#define MG_IO_SIZE 2048
#endif

/* ---- Strings ---------------------------------------------------------------------------- */

/** A piece of text that need not end with a NUL: its start and length. */
struct mg_str {
    char* buf;
    size_t len;
};

/** The whole of a NUL-terminated text (an empty piece for NULL). */
struct mg_str mg_str_s(const char* s);
struct mg_str mg_str_n(const char* s, size_t n);
#define mg_str(s) mg_str_s(s)

/** Comparisons: like strcmp, and without regard to ASCII case. */
int mg_strcmp(const struct mg_str str1, const struct mg_str str2);
int mg_strcasecmp(const struct mg_str str1, const struct mg_str str2);
int mg_ncasecmp(const char* s1, const char* s2, size_t len);

/** Glob matching: '?' one character, '*' any run without '/', '#' any run. The pieces that the
    wildcards matched are stored in caps (one more than wildcards, the last empty), or NULL. */
bool mg_match(struct mg_str str, struct mg_str pattern, struct mg_str* caps);

/** Decodes %XX escapes (and '+' as a space when is_form_url_encoded) into dst, NUL-terminated:
    the decoded length, or -1 when dst is too small or an escape is malformed. */
int mg_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len,
                  int is_form_url_encoded);

/* ---- Buffers ---------------------------------------------------------------------------- */

/** A growable byte buffer: its bytes, its capacity, the bytes used, the growth step. */
struct mg_iobuf {
    unsigned char* buf;
    size_t size, len, align;
};

/** Inserts len bytes of buf at ofs (buf NULL: zeroes), growing the buffer: the new length, or 0
    when the memory could not be had (the buffer is unchanged then). */
size_t mg_iobuf_add(struct mg_iobuf* io, size_t ofs, const void* buf, size_t len);
/** Removes len bytes at ofs: the bytes removed. */
size_t mg_iobuf_del(struct mg_iobuf* io, size_t ofs, size_t len);
bool mg_iobuf_resize(struct mg_iobuf* io, size_t size);
void mg_iobuf_free(struct mg_iobuf* io);

/* ---- Connections and the manager -------------------------------------------------------- */

/** Events, in the library's order; ev_data of each as noted. */
enum {
    MG_EV_ERROR,     /* const char* error message */
    MG_EV_OPEN,      /* NULL */
    MG_EV_POLL,      /* uint64_t* milliseconds now */
    MG_EV_RESOLVE,   /* NULL */
    MG_EV_CONNECT,   /* NULL */
    MG_EV_ACCEPT,    /* NULL */
    MG_EV_TLS_HS,    /* NULL */
    MG_EV_READ,      /* long* bytes read */
    MG_EV_WRITE,     /* long* bytes written */
    MG_EV_CLOSE,     /* NULL */
    MG_EV_HTTP_HDRS, /* struct mg_http_message* (no body yet) */
    MG_EV_HTTP_MSG,  /* struct mg_http_message* */
    MG_EV_WS_OPEN,   /* struct mg_http_message* the upgrade request */
    MG_EV_WS_MSG,    /* struct mg_ws_message* */
    MG_EV_WS_CTL,    /* struct mg_ws_message* */
    MG_EV_MQTT_CMD,  /* struct mg_mqtt_message* */
    MG_EV_MQTT_MSG,  /* struct mg_mqtt_message* */
    MG_EV_MQTT_OPEN, /* int* connection status */
    MG_EV_SNTP_TIME, /* int64_t* milliseconds since the epoch */
    MG_EV_WAKEUP,    /* struct mg_str* the data given to mg_wakeup */
    MG_EV_USER       /* first event number free for the application */
};

/** An address: IPv4 in the first four bytes, port in network order. */
struct mg_addr {
    uint8_t ip[16];
    uint16_t port;
    uint8_t scope_id;
    bool is_ip6;
};

/** Reads an address text: IPv4 in dotted decimal, or IPv6 (RFC 4291 text, "::" and a dotted
    IPv4 tail included, optionally in brackets); the bytes in network order (IPv4 in the first
    four, the rest zero), is_ip6 set by the form. False, addr unchanged, for anything else. The
    port and scope are left as they are. */
bool mg_aton(struct mg_str str, struct mg_addr* addr);

struct mg_connection;
struct mg_timer;
typedef void (*mg_event_handler_t)(struct mg_connection*, int ev, void* ev_data);

/** The connection manager: every connection, polled by one thread. */
struct mg_mgr {
    struct mg_connection* conns; /* the list of connections */
    unsigned long nextid;        /* the id of the next connection */
    void* userdata;              /* the application's */
    void* wakeup;                /* the library's: mg_wakeup's queue, NULL until mg_wakeup_init */
    struct mg_timer* timers;     /* the timers polled with the manager (mg_timer_add) */
};

struct mg_connection {
    struct mg_connection* next; /* the manager's list */
    struct mg_mgr* mgr;
    struct mg_addr loc, rem;    /* local address (the one the peer reached) and the peer's */
    void* fd;                   /* the socket */
    unsigned long id;           /* unique within the manager, never 0 */
    struct mg_iobuf recv;       /* bytes received and not yet consumed */
    struct mg_iobuf send;       /* bytes to send */
    mg_event_handler_t fn;      /* the user's event handler */
    void* fn_data;              /* its data */
    mg_event_handler_t pfn;     /* the protocol's handler (NULL: detached) */
    void* pfn_data;             /* its data */
    char data[MG_DATA_SIZE];    /* free for the user, zeroed on a new connection */
    unsigned is_listening : 1;
    unsigned is_client : 1;
    unsigned is_accepted : 1;
    unsigned is_udp : 1;
    unsigned is_websocket : 1;
    unsigned is_draining : 1;   /* close once the send buffer is empty */
    unsigned is_closing : 1;    /* close at the end of this poll */
    unsigned is_full : 1;       /* the receive buffer reached MG_MAX_RECV_SIZE */
    unsigned is_resp : 1;       /* a reply is being sent (a file): requests wait */
    unsigned is_readable : 1;
    unsigned is_writable : 1;
    unsigned is_hdrs_done : 1;  /* the library's: the headers event of the buffered request ran */
    unsigned is_unread : 1;     /* the library's: refused with input the peer may still send */
    unsigned is_lingering : 1;  /* the library's: sent all, reading and dropping input */
    unsigned is_eof : 1;        /* the library's: the peer sent its end */
    unsigned is_connecting : 1; /* a client's connect is under way (no MG_EV_CONNECT yet) */
    unsigned is_tls : 1;        /* the connection's bytes go through TLS (mg_tls_init) */
    unsigned is_tls_hs : 1;     /* the TLS handshake is under way */
    uint64_t linger_until;      /* the library's: when a lingering connection closes anyway */
    void* tls;                  /* the library's: the TLS state of an is_tls connection */
};

void mg_mgr_init(struct mg_mgr* mgr);
/** Waits up to ms milliseconds for network activity or a wake-up, then runs the events due. */
void mg_mgr_poll(struct mg_mgr* mgr, int ms);
/** Closes every connection (each gets MG_EV_CLOSE) and the wake-up sockets. */
void mg_mgr_free(struct mg_mgr* mgr);

/** Lets other threads wake the manager (mg_wakeup); false when its queue cannot be made. */
bool mg_wakeup_init(struct mg_mgr* mgr);
/** From any thread (not an interrupt), registered with the network or not: queues a copy of
    buf (at most 512 bytes) and ends the manager's wait, whose poll then gives the connection
    with the id MG_EV_WAKEUP with it. False when it could not be queued (64 wait already); a
    stale id is simply not found. */
bool mg_wakeup(struct mg_mgr* mgr, unsigned long id, const void* buf, size_t len);

/** Appends to the send buffer: true when all of it fitted. */
bool mg_send(struct mg_connection* c, const void* buf, size_t len);
size_t mg_printf(struct mg_connection* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
size_t mg_vprintf(struct mg_connection* c, const char* fmt, va_list* ap);

/** Calls the connection's protocol handler, then its user handler. */
void mg_call(struct mg_connection* c, int ev, void* ev_data);
/** Logs the error, gives MG_EV_ERROR and closes the connection. */
void mg_error(struct mg_connection* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

/** Connects to url ("tcp://HOST:PORT", "http://HOST[:PORT]", "https://HOST[:PORT]"; the port
    by default 80, 443 for https and wss), HOST a dotted IPv4 address or a name looked up with the
    TCP/IP stack's DNS resolver: the connection (MG_EV_OPEN, MG_EV_RESOLVE, then MG_EV_CONNECT
    once the peer accepted), or NULL when no connection could be made. The look-up and the start
    of the connect run inside this call, so their error (MG_EV_ERROR, then MG_EV_CLOSE at the
    next poll) may reach fn before it returns. "udp://HOST:PORT" (the port is needed) makes a
    UDP connection (is_udp) that takes datagrams from that peer only: MG_EV_CONNECT comes inside
    this call, each datagram received is one MG_EV_READ, and what is queued with mg_send goes out
    as one datagram. */
struct mg_connection* mg_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                 void* fn_data);

/* ---- Timers ---------------------------------------------------------------------------- */

/** Flags of a timer: it fires once (MG_TIMER_ONCE) or every period (MG_TIMER_REPEAT), and with
    MG_TIMER_RUN_NOW also at the first poll after it was made. MG_TIMER_CALLED is the library's:
    set once the timer has fired. */
#define MG_TIMER_ONCE 0
#define MG_TIMER_REPEAT 1
#define MG_TIMER_RUN_NOW 2
#define MG_TIMER_CALLED 4

/** A software timer, run by the thread that polls its list. */
struct mg_timer {
    uint64_t period_ms; /* the period (or the delay of a one-shot timer) */
    uint64_t expire;    /* when it fires next, in mg_millis; the user may move it (a repeating
                           timer then goes on from there) */
    unsigned flags;     /* MG_TIMER_* */
    void (*fn)(void*);  /* called with arg when the timer fires */
    void* arg;
    struct mg_timer* next;
};

/** Puts the timer at the head of the list: it first fires milliseconds from now (at the first
    poll with MG_TIMER_RUN_NOW). */
void mg_timer_init(struct mg_timer** head, struct mg_timer* timer, uint64_t milliseconds,
                   unsigned flags, void (*fn)(void*), void* arg);
/** Takes the timer off the list (its memory stays the caller's); a timer that is not on the list
    is left alone. A timer's callback may take any timer off, itself included. */
void mg_timer_free(struct mg_timer** head, struct mg_timer* timer);
/** Fires every timer of the list that is due at now_ms (each at most once). Timers put on the
    list by a callback wait for the next poll. */
void mg_timer_poll(struct mg_timer** head, uint64_t now_ms);
/** A timer of the manager, in memory of its own: polled by mg_mgr_poll, whose wait ends when a
    timer is due. Taken off with mg_timer_free(&mgr->timers, t), then free(t); mg_mgr_free frees
    those still there. A one-shot timer is taken off the list as it fires and freed by the
    library once its callback has returned: its pointer is not used (nor freed) after it fired.
    NULL without memory. */
struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags,
                              void (*fn)(void*), void* arg);

/* ---- URLs ------------------------------------------------------------------------------- */

/** The host of "scheme://[user@]HOST[:PORT][/path]" (no scheme: the text up to ':' or '/'). */
struct mg_str mg_url_host(const char* url);
/** The port of the URL: the one given, else the scheme's default (80 for http, ws and none; 443
    for https and wss; 1883 for mqtt; 8883 for mqtts), 0 for another scheme without a port. */
unsigned short mg_url_port(const char* url);
/** The path and query of the URL ("/" when it has none). */
const char* mg_url_uri(const char* url);
/** True for the schemes that use TLS: https, wss, mqtts, ssl, tls. */
int mg_url_is_ssl(const char* url);

/* ---- TLS -------------------------------------------------------------------------------- */

/** TLS options of a client connection. */
struct mg_tls_opts {
    struct mg_str ca;      /* trusted certificates, PEM (one or many) or one DER; empty: the peer
                              is not verified */
    struct mg_str cert;    /* the client's certificate, PEM (its own first, then those that
                              chain it to the server's CA) or one DER; or empty */
    struct mg_str key;     /* its private key (PEM or DER, unencrypted); empty when cert is */
    struct mg_str name;    /* the name the server's certificate must carry (also sent as SNI) */
    int skip_verification; /* accept any server certificate */
};

/** Puts TLS (Mbed TLS) on a client connection, usually from MG_EV_CONNECT: bytes queued with
    mg_send go out once the handshake has succeeded (then MG_EV_TLS_HS); a failed handshake or
    certificate check is an MG_EV_ERROR that says why, and closes the connection; so is a
    client certificate or key that does not parse, or a key that is not the certificate's.
    The options' texts are copied. */
void mg_tls_init(struct mg_connection* c, const struct mg_tls_opts* opts);

/* ---- SNTP ------------------------------------------------------------------------------- */

/** Connects to an SNTP server (url "udp://HOST:PORT"; NULL: the library's default,
    "udp://time.google.com:123") as mg_connect does, and sends a request (mg_sntp_request) once
    connected. A reply gives MG_EV_SNTP_TIME (ev_data int64_t*: the server's transmit time in
    milliseconds since 1970) when it is a server's reply (mode 4) of at least 48 bytes with a
    leap indicator other than 3, a stratum of 1 to 15, the originate time of our last request
    and a transmit time that is not zero; any other is refused (MG_EV_ERROR, saying why) and the
    time never comes. The first reply closes the connection; without one it closes 3 s after it
    opened (at the first poll past that). NULL when no connection could be made. */
struct mg_connection* mg_sntp_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                      void* fn_data);
/** Sends a request on an SNTP connection; only a reply to this one is taken from then on. */
void mg_sntp_request(struct mg_connection* c);

/* ---- HTTP ------------------------------------------------------------------------------- */

struct mg_http_header {
    struct mg_str name;
    struct mg_str value;
};

/** A request as received; every piece points into the connection's receive buffer. */
struct mg_http_message {
    struct mg_str method, uri, query, proto;
    struct mg_http_header headers[MG_MAX_HTTP_HEADERS];
    struct mg_str body;    /* the body (chunked bodies decoded in place) */
    struct mg_str head;    /* request line and headers */
    struct mg_str message; /* head and body */
};

/** A WebSocket message: its payload and the frame's first byte. */
struct mg_ws_message {
    struct mg_str data;
    uint8_t flags;
};

/** WebSocket frame opcodes. */
enum {
    WEBSOCKET_OP_CONTINUE = 0,
    WEBSOCKET_OP_TEXT = 1,
    WEBSOCKET_OP_BINARY = 2,
    WEBSOCKET_OP_CLOSE = 8,
    WEBSOCKET_OP_PING = 9,
    WEBSOCKET_OP_PONG = 10,
};

/** Options of the file and directory servers. */
struct mg_http_serve_opts {
    const char* root_dir;      /* the folder served */
    const char* ssi_pattern;   /* server-side includes: not supported, must be NULL */
    const char* extra_headers; /* header lines added to every reply ("Name: value\r\n"...) */
    const char* mime_types;    /* extra mapping "ext1=type1,ext2=type2", checked first */
    const char* page404;       /* a custom not-found page: not supported, must be NULL */
    struct mg_fs* fs;          /* the file system */
};

/** Connects to an HTTP server (as mg_connect): its responses give MG_EV_HTTP_HDRS once the head
    has arrived and MG_EV_HTTP_MSG once the whole message has (the body by Content-Length, by
    its chunks, decoded in place, or everything up to the close when neither is given; another
    transfer coding, malformed chunks or a body larger than MG_MAX_RECV_SIZE are an error, after
    which nothing is given). A
    handler that takes the received bytes over in MG_EV_HTTP_HDRS (deletes from c->recv, or
    sets c->pfn to NULL) stops the parsing: the body then comes as MG_EV_READ. In a response
    message, method is the protocol ("HTTP/1.1"), uri the status code and proto the reason. */
struct mg_connection* mg_http_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                      void* fn_data);

/** The status code of a response (0 when it has none). */
int mg_http_status(const struct mg_http_message* hm);

/** Parses the head of a request or a response (a response starts with "HTTP/") in s: the
    head's length, 0 while it is incomplete, -1 when it is not HTTP. */
int mg_http_parse(const char* s, size_t len, struct mg_http_message* hm);

/** Listens on url ("http://ADDR[:PORT]", port 80 by default): the listener, or NULL. Accepted
    connections get fn and fn_data. */
struct mg_connection* mg_http_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                     void* fn_data);

/** Sends a whole reply: status line, headers (lines each ending "\r\n", or NULL), the body's
    length and the body. */
void mg_http_reply(struct mg_connection* c, int status_code, const char* headers,
                   const char* body_fmt, ...) __attribute__((format(printf, 4, 5)));

/** The value of the header with that name (ASCII case ignored), or NULL. */
struct mg_str* mg_http_get_header(struct mg_http_message* hm, const char* name);

/** The decoded value of the variable name in a query or form body ("a=1&b=2"), NUL-terminated:
    its length, or -1 (no source or name), -2 (no destination), -3 (does not fit or malformed),
    -4 (no such variable). */
int mg_http_get_var(const struct mg_str* buf, const char* name, char* dst, size_t dst_len);

/** Serves one file (GET and HEAD; ETag and If-None-Match), its type from its extension: the
    extra mapping first, where "*" stands for any extension (or none), then the library's own. */
void mg_http_serve_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                        const struct mg_http_serve_opts* opts);
/** Serves the request's path below opts->root_dir: a file, a folder's index.html or a listing
    of it; paths with a segment starting "..", in any encoding, or with a backslash are refused
    (400). */
void mg_http_serve_dir(struct mg_connection* c, struct mg_http_message* hm,
                       const struct mg_http_serve_opts* opts);

/* ---- JSON ------------------------------------------------------------------------------ */

/** Errors of mg_json_get; a path goes at most MG_JSON_MAX_DEPTH containers deep. */
enum { MG_JSON_TOO_DEEP = -1, MG_JSON_INVALID = -2, MG_JSON_NOT_FOUND = -3 };
#ifndef MG_JSON_MAX_DEPTH
#define MG_JSON_MAX_DEPTH 30
#endif

/** The value at path ("$" the whole text, "$.name" an object's member, "$[N]" an array's, in
    any chain, "$.a[1].b"): its offset in json and, in toklen, its length; or an error. */
int mg_json_get(struct mg_str json, const char* path, int* toklen);
/** The number at path; false when there is none (or it is not a number). */
bool mg_json_get_num(struct mg_str json, const char* path, double* v);
/** The string at path, unescaped ("\uXXXX" as UTF-8) into memory of its own that the caller
    frees; NULL when there is none, it is not a string or it escapes a NUL. */
char* mg_json_get_str(struct mg_str json, const char* path);
/** Walks an object's or an array's members: from ofs 0, each call gives the next member's key
    (a string token with its quotes; empty in an array) and value, and the ofs of the next call;
    0 when there are no more (or the text is broken). */
size_t mg_json_next(struct mg_str obj, size_t ofs, struct mg_str* key, struct mg_str* val);
/** False when a segment of the path (between '/' or '\\') starts with "..". */
bool mg_path_is_sane(const struct mg_str path);

/** One chunk of a reply sent with "Transfer-Encoding: chunked" (its size line, the bytes and
    the line end); a chunk of length 0 ends the body. */
void mg_http_write_chunk(struct mg_connection* c, const char* buf, size_t len);
void mg_http_printf_chunk(struct mg_connection* c, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* ---- WebSocket -------------------------------------------------------------------------- */

/** Upgrades the connection of a request holding "Sec-WebSocket-Key" to WebSocket: the 101 reply
    (with the extra header lines of fmt, "Name: value\r\n"..., or none when NULL), then
    MG_EV_WS_OPEN. From then on every data message (fragments joined) gives MG_EV_WS_MSG and every
    control frame MG_EV_WS_CTL; a ping is answered with a pong and a close with a close, after
    which the connection ends. A frame that breaks the protocol (unmasked, reserved bits, a
    control frame over 125 bytes or fragmented, fragments out of order) or a message over
    MG_MAX_RECV_SIZE ends it with a close frame. Without the key: 426, and the connection ends. */
void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...);

/** Queues one unmasked frame with the opcode (WEBSOCKET_OP_*): its length with the header, or 0
    when it did not fit. */
size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op);

/* ---- MQTT ------------------------------------------------------------------------------ */

/** MQTT 3.1.1 control packet types. */
enum {
    MQTT_CMD_CONNECT = 1,
    MQTT_CMD_CONNACK = 2,
    MQTT_CMD_PUBLISH = 3,
    MQTT_CMD_PUBACK = 4,
    MQTT_CMD_PUBREC = 5,
    MQTT_CMD_PUBREL = 6,
    MQTT_CMD_PUBCOMP = 7,
    MQTT_CMD_SUBSCRIBE = 8,
    MQTT_CMD_SUBACK = 9,
    MQTT_CMD_UNSUBSCRIBE = 10,
    MQTT_CMD_UNSUBACK = 11,
    MQTT_CMD_PINGREQ = 12,
    MQTT_CMD_PINGRESP = 13,
    MQTT_CMD_DISCONNECT = 14,
};

/** Options of the connect, of a subscription and of a publication (each uses its own). */
struct mg_mqtt_opts {
    struct mg_str user;      /* connect: the user name, or empty */
    struct mg_str pass;      /* connect: the password (sent only with a user name) */
    struct mg_str client_id; /* connect: the client id; empty: a random one */
    struct mg_str topic;     /* subscription: the filter; publication: the topic */
    struct mg_str message;   /* publication: the payload */
    uint8_t qos;             /* subscription: the maximum QoS; publication: its QoS (0 to 2) */
    uint8_t version;         /* connect: 4 (MQTT 3.1.1), or 0 for it; no other is spoken */
    uint16_t keepalive;      /* connect: the keep-alive in seconds (0: none): a PINGREQ once
                                nothing was sent for so long, and the connection ends when
                                CONNACK or an answer to the PINGREQ has not come within it */
    bool retain;             /* publication: the retain flag */
    bool clean;              /* connect: a clean session */
};

/** A packet received; every piece points into the connection's receive buffer. */
struct mg_mqtt_message {
    struct mg_str topic; /* PUBLISH: its topic */
    struct mg_str data;  /* PUBLISH: its payload */
    struct mg_str dgram; /* the whole packet */
    uint16_t id;         /* the packet id (PUBLISH with QoS 1 or 2, acknowledgements, SUBACK) */
    uint8_t cmd;         /* MQTT_CMD_* */
    uint8_t qos;         /* PUBLISH: its QoS */
    uint8_t ack;         /* CONNACK: the return code; SUBACK: the first granted QoS (0x80:
                            refused) */
};

/** Connects to an MQTT broker at url ("mqtt://HOST[:1883]" or "mqtts://HOST[:8883]"; TLS is
    the application's, with mg_tls_init at MG_EV_CONNECT) and sends CONNECT with the options
    once the connection (and its handshake) is up. Events: MG_EV_MQTT_CMD (mg_mqtt_message*)
    for every packet received, then MG_EV_MQTT_OPEN (int* the return code) for CONNACK and
    MG_EV_MQTT_MSG (mg_mqtt_message*) for a PUBLISH. A refused connect (return code other
    than 0) closes the connection after MG_EV_MQTT_OPEN. QoS 1 PUBLISHes are acknowledged;
    a QoS 2 PUBLISH is acknowledged (PUBREC) and given once: a resend with the same packet id
    before the broker's PUBREL is not given again. A broker's PUBREC of a publication gets
    its PUBREL, its PUBREL its PUBCOMP. A packet that breaks the protocol (malformed, of a
    kind a broker does not send, anything before CONNACK), a packet larger than
    MG_MAX_RECV_SIZE or more than 64 QoS 2 messages awaiting release end the connection with
    MG_EV_ERROR. NULL as mg_connect. */
struct mg_connection* mg_mqtt_connect(struct mg_mgr* mgr, const char* url,
                                      const struct mg_mqtt_opts* opts, mg_event_handler_t fn,
                                      void* fn_data);
/** Subscribes to opts->topic with the maximum QoS opts->qos. */
void mg_mqtt_sub(struct mg_connection* c, const struct mg_mqtt_opts* opts);
/** Publishes opts->message on opts->topic with opts->qos and opts->retain: the packet id (0
    for QoS 0, or when the publication could not be queued; then MG_EV_ERROR says why). */
uint16_t mg_mqtt_pub(struct mg_connection* c, const struct mg_mqtt_opts* opts);

#ifdef __cplusplus
}
#endif
