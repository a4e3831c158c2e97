/**
 * @file web_server.h
 * The web server "WebSrv": HTTP (and WebSocket) on TCP port 80 of every interface. One thread
 * runs the networking library's manager and routes every request through constant tables of
 * HttpHandler rows; every route callback runs in that thread.
 */
#pragma once

#include "tovu/core/tovu_string.h"

#include <mongoose.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The header block of static files and of the OPTIONS reply. */
#define HTTP_CORS_HEADERS                                                                          \
    "Access-Control-Allow-Origin: *\r\n"                                                           \
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"                            \
    "Access-Control-Allow-Headers: *\r\n"
/** The header block of JSON replies. */
#define HTTP_JSON_HEADERS HTTP_CORS_HEADERS "Content-Type: application/json\r\n"

/** The largest request body held whole in memory (uploads stream theirs to storage). */
#define WEB_SRV_MAX_BODY_SIZE (16U * 1024U)

typedef enum {
    HttpHandlerCustom = 0, /**< callbacks */
    HttpHandlerFile = 1,   /**< one file */
    HttpHandlerDir = 2,    /**< a directory tree */
} HttpHandlerType;

/** A route's callback: (remaining path, connection, message, route context) → handled. */
typedef bool (*HttpHandlerCallback)(const TovuString* path, struct mg_connection* c,
                                    struct mg_http_message* hm, void* context);

/** One route; the tables are constant data. */
typedef struct {
    const char* uri;    /**< path prefix; "" matches every path */
    const char* method; /**< glob pattern (mg_match) of the request method */
    uint8_t type;       /**< HttpHandlerType */
    union {
        struct {
            void* (*ctx_alloc)(void);
            void (*ctx_free)(void* context);
            HttpHandlerCallback on_request;
            HttpHandlerCallback on_headers;
        } custom;
        struct {
            const char* path;              /**< the file, or the directory root */
            const char* mime_types_custom; /**< extra MIME mapping, or NULL */
            const char* extra_headers;     /**< header lines of every reply, or NULL */
        } file;
    };
} HttpHandler;

/** A row in a list, with the context its ctx_alloc returned (NULL for rows without one). */
typedef struct HttpHandlerInstance {
    const HttpHandler* handler;
    void* context;
    struct HttpHandlerInstance* next;
} HttpHandlerInstance;

/** A list of route instances, walked in table order. */
typedef struct {
    HttpHandlerInstance* head;
} HttpHandlersList_t;

/** The handler record of a connection, overlaid on the library's user-data area. */
typedef struct {
    union {
        void (*on_open)(struct mg_connection* c);                        /**< ws: upgraded */
        void (*on_data)(struct mg_connection* c, struct mg_iobuf* recv); /**< raw: taken over */
    };
    void (*on_message)(struct mg_connection* c, struct mg_ws_message* wm); /**< ws */
    void (*on_close)(struct mg_connection* c);
    void (*on_wakeup)(struct mg_connection* c, const void* data, size_t length);
    void* context; /**< the route's context or the upload's own state */
    /** A reply streamed as it is made: called after each write and at each poll of a connection
     *  that is not a WebSocket, to add more while the send buffer has room. */
    void (*on_write)(struct mg_connection* c);
} ConnectionContext;

/** The handler record of a connection. */
static inline ConnectionContext* web_srv_connection_context(struct mg_connection* c) {
    return (ConnectionContext*)(void*)c->data;
}

/** The library manager, for threads that reach a connection with mg_wakeup. */
struct mg_mgr* web_srv_get_mgr(void);

/** Adds a row at the head of the list, calling its ctx_alloc first (custom rows). */
void http_handler_add(HttpHandlersList_t* list, const HttpHandler* handler);

/** Adds every row of a table, so that the list is walked in table order. */
void http_handler_add_table(HttpHandlersList_t* list, const HttpHandler* table, size_t count);

/** Frees the list's instances and, through each row's ctx_free, their contexts. */
void http_handler_list_free(HttpHandlersList_t* list);

/** Request stage: the first matching row that handles the request; true when one did. */
bool http_handle_request(const TovuString* path, HttpHandlersList_t* list,
                         struct mg_connection* c, struct mg_http_message* hm);

/** Header stage: the same over rows with a headers callback. */
bool http_handle_headers(const TovuString* path, HttpHandlersList_t* list,
                         struct mg_connection* c, struct mg_http_message* hm);

/** The library's event callback of the listener and of every accepted connection. */
void http_event_handler(struct mg_connection* c, int ev, void* ev_data);

/** Reply conventions: 200 {"result":"OK"}. */
void http_reply_ok(struct mg_connection* c);
/** Reply conventions: the status and {"error":"<message>"}. */
void http_reply_error(struct mg_connection* c, int status, const char* message);

/** The root routes (a constant table) and their number. */
extern const HttpHandler handlers_root[];
extern const size_t handlers_root_count;

#ifdef __cplusplus
}
#endif

/** The service entry (a row of the services table, which declares it as a C++ function); its
    argument is ignored; never returns. */
int32_t web_srv_start(void* p);
