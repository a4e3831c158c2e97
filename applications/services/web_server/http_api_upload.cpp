// Uploads streamed to a file: the connection is taken over at the header stage, every batch of
// body bytes is written as it arrives and dropped, and the reply goes once the announced length
// is written (or a write falls short).

#include "http_api_upload.h"

#include "mongoose_glue.h"
#include "toolbox/path.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Opens path for a new body: an old file is removed first (the file system's open appends), its
// parent folder made (one level). NULL when the target is a folder, an old file stays, or the
// open fails: appending to an old file would give a wrong file.
void* open_for_upload(struct mg_fs* fs, const char* path) {
    int flags = fs->st(path, NULL, NULL);
    if (flags & MG_FS_DIR) {
        return NULL;
    }
    if (flags != 0 && !fs->rm(path)) {
        return NULL;
    }
    TovuString* parent = tovu_string_alloc();
    path_extract_dirname(path, parent);
    if (!tovu_string_empty(parent)) {
        (void)fs->mkd(tovu_string_get_cstr(parent));
    }
    tovu_string_free(parent);
    return fs->op(path, MG_FS_WRITE);
}

void finish(struct mg_connection* c, HttpUploadCtx* upload, struct mg_iobuf* recv) {
    TOVU_LOG_I(upload->kind->tag, "%s", upload->kind->closing_text);
    http_fs_get()->cl(upload->file);
    upload->file = NULL;
    c->is_draining = 1;
    mg_iobuf_del(recv, 0, recv->len);
}

} // namespace

void http_upload_refuse(struct mg_connection* c, int status, const char* message) {
    mg_http_reply(c, status, HTTP_JSON_HEADERS "Connection: close\r\n", "{\"error\":\"%s\"}\n",
                  message);
    c->is_draining = 1;
}

void http_upload_start(const HttpUploadKind* kind, const char* path, struct mg_connection* c,
                       struct mg_http_message* hm) {
    // A body without a length (chunked) gives no end to wait for: refused before the old file
    // is touched
    if (mg_http_get_header(hm, "Content-Length") == NULL) {
        http_upload_refuse(c, 411, "Length Required");
        return;
    }
    TOVU_LOG_I(kind->tag, kind->start_format, (unsigned)hm->body.len, path);
    void* file = NULL;
    if (!kind->check_sanity || mg_path_is_sane(mg_str(path))) {
        file = open_for_upload(http_fs_get(), path);
    }
    if (file == NULL) {
        // Refused before the body is read: the library drains what the client still sends
        http_upload_refuse(c, 500, "Failed to open file for writing");
        return;
    }
    HttpUploadCtx* upload = (HttpUploadCtx*)calloc(1, sizeof *upload);
    tovu_check(upload != NULL);
    upload->len_remain = hm->body.len;
    upload->file = file;
    upload->kind = kind;
    ConnectionContext* ctx = web_srv_connection_context(c);
    ctx->on_data = http_upload_data_callback;
    ctx->on_close = http_upload_close_callback;
    ctx->context = upload;
    // The head leaves the receive buffer; what follows it is body, not HTTP
    size_t offset = (size_t)((const unsigned char*)hm->head.buf - c->recv.buf);
    size_t head_len = hm->head.len;
    tovu_check(offset + head_len <= c->recv.len);
    mg_iobuf_del(&c->recv, offset, head_len);
    c->pfn = NULL;
    http_upload_data_callback(c, &c->recv);
}

void http_upload_data_callback(struct mg_connection* c, struct mg_iobuf* recv) {
    HttpUploadCtx* upload = (HttpUploadCtx*)web_srv_connection_context(c)->context;
    if (upload == NULL || upload->file == NULL) {
        return;
    }
    if (recv->len > 0) {
        size_t n = recv->len < upload->len_remain ? recv->len : upload->len_remain;
        size_t written = n > 0 ? http_fs_get()->wr(upload->file, recv->buf, n) : 0;
        if (written != n) {
            TOVU_LOG_E(upload->kind->tag, "Failed to write file chunk");
            http_reply_error(c, 500, "Failed to write file chunk");
            finish(c, upload, recv);
            return;
        }
        upload->len_remain -= n;
        TOVU_LOG_T(upload->kind->tag, "Wrote %zu bytes to file, remaining %zu bytes", n,
                   upload->len_remain);
    }
    if (upload->len_remain == 0) {
        http_reply_ok(c);
        finish(c, upload, recv);
        return;
    }
    mg_iobuf_del(recv, 0, recv->len);
}

void http_upload_close_callback(struct mg_connection* c) {
    ConnectionContext* ctx = web_srv_connection_context(c);
    HttpUploadCtx* upload = (HttpUploadCtx*)ctx->context;
    if (upload != NULL && upload->file != NULL) {
        http_fs_get()->cl(upload->file);
    }
    free(upload);
    ctx->on_close = NULL;
    ctx->on_data = NULL;
    ctx->context = NULL;
}
