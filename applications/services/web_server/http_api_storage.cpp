// The storage endpoints: file access to the card's volume "/ext" for API clients. Listings go
// out as they are read, a chunk at a time while the send buffer has room; uploads are written
// batch by batch as they arrive.

#include "http_api_storage.h"

#include "http_api_upload.h"
#include "mongoose_glue.h"
#include "toolbox/path.h"
#include "storage.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TAG "HttpStorage"

namespace {

struct ApistorageCtx {
    HttpHandlersList_t handlers;
};

const HttpUploadKind kStorageWrite = {
    TAG,
    "Write len = %u path = %s",
    "Closing file after write data",
    false,
};

constexpr size_t kPathSize = HTTP_API_STORAGE_PATH_MAX + 1;
// An entry's name as a listing gives it: at most 63 bytes.
constexpr size_t kNameSize = 64;
// A listing adds entries while the send buffer holds less than this.
constexpr size_t kListWindow = 4U * MG_IO_SIZE;
// Entries are gathered into chunks of about this size.
constexpr size_t kChunkSize = 1024;

class StorageRecord {
public:
    StorageRecord() : storage_((Storage*)tovu_record_open(RECORD_STORAGE)) {}
    ~StorageRecord() { tovu_record_close(RECORD_STORAGE); }
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const { return storage_; }

private:
    Storage* storage_;
};

// The query variable "path": URL-decoded, at most 63 characters, one trailing '/' removed, on
// "/ext". A value holding a NUL is refused (the path would end early).
bool api_storage_parse_parameters(struct mg_http_message* hm, char (&path)[kPathSize]) {
    if (hm->query.len == 0) {
        return false;
    }
    int n = mg_http_get_var(&hm->query, "path", path, sizeof path);
    if (n <= 0 || strlen(path) != (size_t)n) {
        return false;
    }
    if (path[n - 1] == '/') {
        path[--n] = '\0';
    }
    return strncmp(path, STORAGE_EXT_PATH_PREFIX, strlen(STORAGE_EXT_PATH_PREFIX)) == 0;
}

// The volume itself: "/ext" and nothing after it but slashes.
bool is_volume_root(const char* path) {
    const char* rest = path + strlen(STORAGE_EXT_PATH_PREFIX);
    return rest[strspn(rest, "/")] == '\0';
}

// ---- Listing
// -------------------------------------------------------------------------------------

// A listing going out. The folder is open only while a chunk is made: between polls another
// request of this thread may need it (an open of a path held open waits for its close, which
// would never come). Each top-up reads past the entries already sent.
struct ListState {
    char path[kPathSize];
    uint32_t sent; // entries sent so far
    size_t chunk_len;
    char chunk[kChunkSize];
};

void list_flush(struct mg_connection* c, ListState* list) {
    if (list->chunk_len > 0) {
        mg_http_write_chunk(c, list->chunk, list->chunk_len);
        list->chunk_len = 0;
    }
}

void list_add(struct mg_connection* c, ListState* list, const char* text, size_t len) {
    if (list->chunk_len + len > sizeof list->chunk) {
        list_flush(c, list);
    }
    memcpy(list->chunk + list->chunk_len, text, len);
    list->chunk_len += len;
}

void list_end(struct mg_connection* c, bool whole) {
    ConnectionContext* ctx = web_srv_connection_context(c);
    ListState* list = (ListState*)ctx->context;
    if (whole) {
        list_add(c, list, "]}\n", 3);
        list_flush(c, list);
        mg_http_write_chunk(c, "", 0);
    } else {
        // Without its last chunk the client sees the body cut short, not a shorter listing
        c->is_closing = 1;
    }
    free(list);
    ctx->on_write = NULL;
    ctx->on_close = NULL;
    ctx->context = NULL;
}

void list_write_callback(struct mg_connection* c) {
    ListState* list = (ListState*)web_srv_connection_context(c)->context;
    if (list == NULL || c->is_closing || c->send.len >= kListWindow) {
        return;
    }
    StorageRecord storage;
    File* dir = storage_file_alloc(storage.get());
    if (!storage_dir_open(dir, list->path)) {
        storage_file_free(dir);
        list_end(c, false);
        return;
    }
    FileInfo info;
    char name[kNameSize];
    bool more = true;
    for (uint32_t skipped = 0; more && skipped < list->sent; skipped++) {
        more = storage_dir_read(dir, &info, name, sizeof name);
    }
    while (more && c->send.len + list->chunk_len < kListWindow) {
        more = storage_dir_read(dir, &info, name, sizeof name);
        if (!more) {
            break;
        }
        char entry[kNameSize + 64];
        int n = file_info_is_dir(&info)
                    ? snprintf(entry, sizeof entry, "%s{\"type\":\"dir\",\"name\":\"%s\"}",
                               list->sent > 0 ? "," : "", name)
                    : snprintf(entry, sizeof entry,
                               "%s{\"type\":\"file\",\"name\":\"%s\",\"size\":%lu}",
                               list->sent > 0 ? "," : "", name, (unsigned long)(uint32_t)info.size);
        list_add(c, list, entry, (size_t)n);
        list->sent++;
    }
    // The end of the folder reads as "no such entry"; anything else cut the listing short
    bool whole = !more && storage_file_get_error(dir) == FSE_NOT_EXIST;
    bool failed = !more && !whole;
    storage_dir_close(dir);
    storage_file_free(dir);
    if (failed) {
        TOVU_LOG_W(TAG, "Listing %s failed after %lu entries", list->path,
                   (unsigned long)list->sent);
        list_end(c, false);
    } else if (whole) {
        list_end(c, true);
    } else {
        list_flush(c, list);
    }
}

void list_close_callback(struct mg_connection* c) {
    ConnectionContext* ctx = web_srv_connection_context(c);
    free(ctx->context);
    ctx->on_write = NULL;
    ctx->on_close = NULL;
    ctx->context = NULL;
}

} // namespace

// ---- Routes
// --------------------------------------------------------------------------------------

bool api_storage_list_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    char target[kPathSize];
    bool opened = false;
    if (api_storage_parse_parameters(hm, target)) {
        StorageRecord storage;
        File* dir = storage_file_alloc(storage.get());
        opened = storage_dir_open(dir, target);
        if (opened) {
            storage_dir_close(dir);
        }
        storage_file_free(dir);
    }
    if (!opened) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    ListState* list = (ListState*)calloc(1, sizeof *list);
    tovu_check(list != NULL);
    memcpy(list->path, target, sizeof list->path);
    ConnectionContext* ctx = web_srv_connection_context(c);
    ctx->on_write = list_write_callback;
    ctx->on_close = list_close_callback;
    ctx->context = list;
    mg_printf(c, "HTTP/1.1 200 OK\r\n%sTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
              HTTP_JSON_HEADERS);
    // Requests behind it are not read: the connection closes once the listing is sent
    c->is_draining = 1;
    list_add(c, list, "{\"list\":[", 9);
    list_write_callback(c);
    return true;
}

bool api_storage_mkdir_callback(const TovuString* path, struct mg_connection* c,
                                struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    char target[kPathSize];
    if (api_storage_parse_parameters(hm, target) && http_fs_get()->mkd(target)) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}

bool api_storage_delete_callback(const TovuString* path, struct mg_connection* c,
                                 struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    char target[kPathSize];
    bool removed = false;
    // The volume itself is never emptied: its root cannot go, and all inside it would first
    if (api_storage_parse_parameters(hm, target) && !is_volume_root(target)) {
        StorageRecord storage;
        removed = storage_simply_remove_recursive(storage.get(), target);
    }
    if (removed) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}

bool api_storage_read_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    char target[kPathSize];
    bool exists = false;
    if (api_storage_parse_parameters(hm, target)) {
        StorageRecord storage;
        exists = storage_file_exists(storage.get(), target);
    }
    if (!exists) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    TovuString* full = tovu_string_alloc_set_str(target);
    TovuString* name = tovu_string_alloc();
    path_extract_filename(full, name, false);
    // The name goes into a quoted header value: quotes, backslashes and controls would break it
    for (size_t i = 0; i < tovu_string_size(name); i++) {
        char ch = tovu_string_get_char(name, i);
        if (ch == '"' || ch == '\\' || (unsigned char)ch < 0x20 || ch == 0x7f) {
            tovu_string_set_char(name, i, '_');
        }
    }
    TovuString* headers = tovu_string_alloc_printf(
        "Content-Disposition: attachment; filename=\"%s\"\r\n", tovu_string_get_cstr(name));
    struct mg_http_serve_opts opts = {};
    opts.extra_headers = tovu_string_get_cstr(headers);
    opts.mime_types = "*=application/octet-stream";
    opts.fs = http_fs_get();
    mg_http_serve_file(c, hm, target, &opts);
    tovu_string_free(headers);
    tovu_string_free(name);
    tovu_string_free(full);
    return true;
}

bool api_storage_write_headers_callback(const TovuString* path, struct mg_connection* c,
                                        struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    char target[kPathSize];
    if (!api_storage_parse_parameters(hm, target)) {
        http_upload_refuse(c, 400, "Bad Request");
        return true;
    }
    http_upload_start(&kStorageWrite, target, c, hm);
    return true;
}

namespace {

// The module's routes, in the order they are tried.
const HttpHandler handlers_storage[] = {
    {"write",
     "POST",
     HttpHandlerCustom,
     {.custom = {NULL, NULL, NULL, api_storage_write_headers_callback}}},
    {"read", "GET", HttpHandlerCustom, {.custom = {NULL, NULL, api_storage_read_callback, NULL}}},
    {"remove",
     "DELETE",
     HttpHandlerCustom,
     {.custom = {NULL, NULL, api_storage_delete_callback, NULL}}},
    {"mkdir",
     "POST",
     HttpHandlerCustom,
     {.custom = {NULL, NULL, api_storage_mkdir_callback, NULL}}},
    {"list", "GET", HttpHandlerCustom, {.custom = {NULL, NULL, api_storage_list_callback, NULL}}},
};

} // namespace

void* http_api_storage_alloc(void) {
    ApistorageCtx* ctx = (ApistorageCtx*)calloc(1, sizeof *ctx);
    tovu_check(ctx != NULL);
    http_handler_add_table(&ctx->handlers, handlers_storage,
                           sizeof handlers_storage / sizeof handlers_storage[0]);
    return ctx;
}

void http_api_storage_free(void* context) {
    ApistorageCtx* ctx = (ApistorageCtx*)context;
    http_handler_list_free(&ctx->handlers);
    free(ctx);
}

bool http_api_storage_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    return http_handle_request(path, &((ApistorageCtx*)context)->handlers, c, hm);
}

bool http_api_storage_hdr_callback(const TovuString* path, struct mg_connection* c,
                                   struct mg_http_message* hm, void* context) {
    return http_handle_headers(path, &((ApistorageCtx*)context)->handlers, c, hm);
}
