// The file and directory servers of the networking library, over a file-system table: files are
// streamed from the file system as the send buffer drains, never held whole. A file is not held
// open between polls either: each top-up opens it, seeks and closes it again, so two connections
// can stream the same file (a file system may make a second open of a file wait for its close).

#include "mongoose.h"
#include "mongoose_internal.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The longest file-system path the servers build.
constexpr size_t PATH_SIZE = 256;
// The send buffer is topped up to this while a file goes out.
constexpr size_t FILE_SEND_WINDOW = 2 * MG_IO_SIZE;

// ext is written without its dot and compared without regard to case, so "PNG" matches "png".
struct Mime {
    const char* ext;
    const char* type;
};

const Mime mime_types[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"wasm", "application/wasm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"gz", "application/gzip"},
    {"zip", "application/zip"},
    {"tar", "application/x-tar"},
    {"pdf", "application/pdf"},
};

// The type of path: from the extra mapping ("ext=type,ext=type") first, then the table.
struct mg_str guess_type(const char* path, const char* extra) {
    // A dot counts only after the last slash: "www/v1.2/readme" has no extension, and "app.js.gz"
    // has "gz".
    const char* dot = strrchr(path, '.');
    const char* slash = strrchr(path, '/');
    bool has_ext = dot != NULL && (slash == NULL || dot > slash);
    struct mg_str ext = has_ext ? mg_str(dot + 1) : mg_str_n("", 0);
    // The extra mapping's "*" stands for every extension, none included
    for (const char* p = extra; p != NULL && *p != '\0';) {
        const char* comma = strchr(p, ',');
        const char* end = comma != NULL ? comma : p + strlen(p);
        // The search stays within one entry, so an entry without "=" is skipped and does not
        // borrow the sign of the next.
        const char* eq = (const char*)memchr(p, '=', (size_t)(end - p));
        if (eq != NULL) {
            struct mg_str key = mg_str_n(p, (size_t)(eq - p));
            // The first match wins, so "*" belongs at the end: in "bin=a/b,*=c/d" the file x.bin
            // gets a/b and the others c/d, while a leading "*" would hide the entries after it.
            if (mg_strcmp(key, mg_str("*")) == 0 || (has_ext && mg_strcasecmp(key, ext) == 0)) {
                return mg_str_n(eq + 1, (size_t)(end - eq - 1));
            }
        }
        p = comma != NULL ? comma + 1 : end;
    }
    if (!has_ext) {
        return mg_str("text/plain; charset=utf-8");
    }
    for (const Mime& m : mime_types) {
        if (mg_strcasecmp(mg_str(m.ext), ext) == 0) {
            return mg_str(m.type);
        }
    }
    return mg_str("application/octet-stream");
}

// A file going out: the connection's HTTP handler waits meanwhile.
struct FileSend {
    struct mg_fs* fs;
    uint64_t offset;
    uint64_t left;
    mg_event_handler_t saved_pfn;
    void* saved_pfn_data;
    char path[PATH_SIZE];
};

void file_cb(struct mg_connection* c, int ev, void* ev_data);

// Gives the connection back to the handler it had before. f is freed here, so callers must not
// touch it afterwards.
void file_done(struct mg_connection* c, FileSend* f) {
    c->pfn = f->saved_pfn;
    c->pfn_data = f->saved_pfn_data;
    free(f);
}

// Tops the send buffer up from the file; fd is the file opened already, or NULL.
void file_fill(struct mg_connection* c, FileSend* f, void* fd) {
    // Nothing to do, but a descriptor handed in belongs to this function and is closed on this way
    // out as on the others.
    if (f->left == 0 || c->send.len >= FILE_SEND_WINDOW || c->is_closing) {
        if (fd != NULL) {
            f->fs->cl(fd);
        }
        return;
    }
    if (fd == NULL) {
        fd = f->fs->op(f->path, MG_FS_READ);
    }
    // A file just opened stands at 0, so the first fill needs no seek. The file may have vanished
    // since the last poll. The headers are out already, so no error status can be sent and closing
    // early is the remaining signal.
    if (fd == NULL || (f->offset > 0 && f->fs->sk(fd, (size_t)f->offset) == 0)) {
        if (fd != NULL) {
            f->fs->cl(fd);
        }
        // The reply promised more than the file gives: the peer must not take it as whole
        mg_error(c, "%s: cannot go on at %" PRIu64, f->path, f->offset);
        return;
    }
    // The window is tested before each chunk, so the buffer may pass it: from one byte below 2 *
    // MG_IO_SIZE, a full chunk brings it to 3 * MG_IO_SIZE - 1 at most.
    while (f->left > 0 && c->send.len < FILE_SEND_WINDOW && !c->is_closing) {
        size_t chunk = f->left < MG_IO_SIZE ? (size_t)f->left : MG_IO_SIZE;
        size_t old = c->send.len;
        // Makes room at the end of the send buffer and reads straight into it, which saves a
        // second buffer for the chunk.
        if (mg_iobuf_add(&c->send, old, NULL, chunk) == 0) {
            mg_error(c, "out of memory sending a file");
            break;
        }
        size_t n = f->fs->rd(fd, c->send.buf + old, chunk);
        // Set back to what was really read: a short read must not send the unused part of the
        // room. When nothing was read the old length returns.
        c->send.len = old + n;
        if (n == 0) {
            // The file ended before the promised length, for instance because it was shortened
            // meanwhile. Filling up with other bytes would corrupt the reply, so the connection
            // ends.
            mg_error(c, "%s: read failed, %" PRIu64 " bytes left", f->path, f->left);
            break;
        }
        f->offset += n;
        f->left -= n;
    }
    // Closed before file_done, which frees f and with it the way to f->fs.
    f->fs->cl(fd);
    if (f->left == 0) {
        file_done(c, f);
    }
}

void file_cb(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    FileSend* f = (FileSend*)c->pfn_data;
    if (ev == MG_EV_CLOSE) {
        mg_http_file_abort(c);
    } else if (ev == MG_EV_WRITE || ev == MG_EV_POLL) {
        file_fill(c, f, NULL);
    }
}

void reply_not_found(struct mg_connection* c, const struct mg_http_serve_opts* opts) {
    mg_http_reply(c, 404, opts->extra_headers, "Not found\n");
}

bool segment_starts_dot_dot(const char* path) {
    return !mg_path_is_sane(mg_str(path));
}

// A page under construction. Once an addition fails, failed stays set and later ones do nothing,
// so reply_listing tests it once at the end.
struct Listing {
    struct mg_iobuf out;
    bool failed;
};

void listing_add(Listing* l, const char* text, size_t len) {
    if (!l->failed && mg_iobuf_add(&l->out, l->out.len, text, len) == 0) {
        l->failed = true;
    }
}

// The same text serves inside a double-quoted attribute and as page text, hence the quote mark
// among the escaped characters.
void listing_add_escaped(Listing* l, const char* name) {
    for (const char* p = name; *p != '\0'; p++) {
        switch (*p) {
            case '<': listing_add(l, "&lt;", 4); break;
            case '>': listing_add(l, "&gt;", 4); break;
            case '&': listing_add(l, "&amp;", 5); break;
            case '"': listing_add(l, "&quot;", 6); break;
            default: listing_add(l, p, 1); break;
        }
    }
}

void listing_entry(const char* name, void* userdata) {
    Listing* l = (Listing*)userdata;
    // The numbers are the lengths of the literals without their NUL and must be changed along with
    // the text; this one counts 13 characters.
    listing_add(l, "<li><a href=\"", 13);
    listing_add_escaped(l, name);
    listing_add(l, "\">", 2);
    listing_add_escaped(l, name);
    listing_add(l, "</a></li>\n", 10);
}

void reply_listing(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                   const struct mg_http_serve_opts* opts) {
    char title[PATH_SIZE];
    if (mg_url_decode(hm->uri.buf, hm->uri.len, title, sizeof title, 0) < 0) {
        title[0] = '\0';
    }
    // The page is built apart from c->send because Content-Length goes out before it, and because
    // a failure can then still become a plain 500 reply.
    Listing l = {};
    l.out.align = MG_IO_SIZE;
    listing_add(&l, "<!DOCTYPE html>\n<html><head><title>Index of ", 44);
    listing_add_escaped(&l, title);
    listing_add(&l, "</title></head><body><h1>Index of ", 34);
    listing_add_escaped(&l, title);
    listing_add(&l, "</h1>\n<ul>\n", 11);
    opts->fs->ls(path, listing_entry, &l);
    listing_add(&l, "</ul></body></html>\n", 20);
    if (l.failed) {
        mg_iobuf_free(&l.out);
        mg_http_reply(c, 500, opts->extra_headers, "Out of memory\n");
        return;
    }
    mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n%sContent-Length: %lu\r\n\r\n",
              opts->extra_headers != NULL ? opts->extra_headers : "", (unsigned long)l.out.len);
    // HEAD gets the headers of the full reply, the length included, but no body.
    if (mg_strcasecmp(hm->method, mg_str("HEAD")) != 0) {
        mg_send(c, l.out.buf, l.out.len);
    }
    mg_iobuf_free(&l.out);
}

} // namespace

bool mg_path_is_sane(const struct mg_str path) {
    // Refuses a segment that merely begins with "..": "/a/../b" fails at index 3 and "/..x" fails
    // too, while "/a..b" passes. Writing i + 1 < len keeps the look-ahead in bounds and avoids a
    // wrap for an empty path.
    for (size_t i = 0; i + 1 < path.len; i++) {
        bool segment_start = i == 0 || path.buf[i - 1] == '/' || path.buf[i - 1] == '\\';
        if (segment_start && path.buf[i] == '.' && path.buf[i + 1] == '.') {
            return false;
        }
    }
    return true;
}

void mg_http_file_abort(struct mg_connection* c) {
    // The handler tells whether pfn_data is a FileSend, so a call on a connection that sends no
    // file changes nothing. Bytes already queued stay in the send buffer.
    if (c->pfn == file_cb) {
        FileSend* f = (FileSend*)c->pfn_data;
        file_done(c, f);
    }
}

void mg_http_serve_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                        const struct mg_http_serve_opts* opts) {
    struct mg_fs* fs = opts->fs;
    const char* extra = opts->extra_headers != NULL ? opts->extra_headers : "";
    size_t size = 0;
    time_t mtime = 0;
    int flags = fs != NULL ? fs->st(path, &size, &mtime) : 0;
    if (fs == NULL) {
        mg_http_reply(c, 500, opts->extra_headers, "No file system\n");
        return;
    }
    if (flags == 0 || (flags & MG_FS_DIR)) {
        reply_not_found(c, opts);
        return;
    }
    char etag[48];
    // Time and size in hex: an mtime of 95 and a size of 4096 give "5f.1000" within its quotes. A
    // change to either makes a new tag.
    snprintf(etag, sizeof etag, "\"%" PRIx64 ".%" PRIx64 "\"", (uint64_t)mtime, (uint64_t)size);
    struct mg_str* inm = mg_http_get_header(hm, "If-None-Match");
    // Compares the whole header, so a list of tags or "*" does not match and the file is sent in
    // full.
    if (inm != NULL && mg_strcmp(*inm, mg_str(etag)) == 0) {
        mg_printf(c, "HTTP/1.1 304 Not Modified\r\nEtag: %s\r\n%sContent-Length: 0\r\n\r\n", etag,
                  extra);
        return;
    }
    // Opened before any header is queued, so a failure can still be answered with 404. The length
    // test also covers the strcpy into f->path below.
    void* fd = strlen(path) < PATH_SIZE ? fs->op(path, MG_FS_READ) : NULL;
    if (fd == NULL) {
        reply_not_found(c, opts);
        return;
    }
    struct mg_str type = guess_type(path, opts->mime_types);
    mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Type: %.*s\r\nEtag: %s\r\n%sContent-Length: %lu\r\n\r\n",
              (int)type.len, type.buf, etag, extra, (unsigned long)size);
    // An empty file must stop here: file_fill returns at once when left is 0, without reaching
    // file_done, and the saved handler would not come back.
    if (mg_strcasecmp(hm->method, mg_str("HEAD")) == 0 || size == 0) {
        fs->cl(fd);
        return;
    }
    FileSend* f = (FileSend*)calloc(1, sizeof *f);
    if (f == NULL) {
        fs->cl(fd);
        // The 200 headers are queued by now, so the reply cannot be turned into an error status
        // and the connection is ended instead.
        mg_error(c, "out of memory sending a file");
        return;
    }
    f->fs = fs;
    strcpy(f->path, path);
    f->left = size;
    f->saved_pfn = c->pfn;
    f->saved_pfn_data = c->pfn_data;
    c->pfn = file_cb;
    c->pfn_data = f;
    // The first fill uses the descriptor opened above. A small file may be finished within this
    // call, which frees f, so nothing may use f after it.
    file_fill(c, f, fd);
}

void mg_http_serve_dir(struct mg_connection* c, struct mg_http_message* hm,
                       const struct mg_http_serve_opts* opts) {
    struct mg_fs* fs = opts->fs;
    if (fs == NULL || opts->root_dir == NULL) {
        mg_http_reply(c, 500, opts->extra_headers, "No file system\n");
        return;
    }
    char path[PATH_SIZE];
    size_t root_len = strlen(opts->root_dir);
    // The decoded URI brings its own leading slash, so "/www/" becomes "/www", and "/" becomes
    // empty.
    while (root_len > 0 && opts->root_dir[root_len - 1] == '/') {
        root_len--;
    }
    // Leaves at least half of the path for the URI and keeps the size passed to mg_url_decode from
    // wrapping below zero.
    if (root_len >= sizeof path / 2) {
        mg_http_reply(c, 500, opts->extra_headers, "Root too long\n");
        return;
    }
    memcpy(path, opts->root_dir, root_len);
    // Room for "index.html" and its NUL, 11 bytes, is held back: a 4-byte root leaves 256 - 4 - 11
    // = 241 for the decoded URI. A URI that does not fit fails to decode and is refused below.
    int n = mg_url_decode(hm->uri.buf, hm->uri.len, path + root_len, sizeof path - root_len -
                                                                    sizeof "index.html", 0);
    // The decoded path stays below the root: no NUL, no backslash, no segment starting ".."
    const char* uri = path + root_len;
    // Tested after decoding, because "%2e%2e" shows its dots only then. A decoded "%00" makes
    // strlen shorter than n. The n <= 0 test comes first, so the rest look at a decoded string
    // only.
    if (n <= 0 || uri[0] != '/' || strlen(uri) != (size_t)n || strchr(uri, '\\') != NULL ||
        segment_starts_dot_dot(uri) || memchr(hm->uri.buf, '\\', hm->uri.len) != NULL) {
        MG_INFO(("%lu refusing path %.*s", c->id, (int)hm->uri.len, hm->uri.buf));
        mg_http_reply(c, 400, opts->extra_headers, "Invalid path\n");
        return;
    }
    int flags = fs->st(path, NULL, NULL);
    if (flags == 0) {
        reply_not_found(c, opts);
        return;
    }
    if (!(flags & MG_FS_DIR)) {
        mg_http_serve_file(c, hm, path, opts);
        return;
    }
    // Links in a listing or an index page are relative, and a browser resolves them within this
    // directory only when its address ends in a slash.
    if (hm->uri.len == 0 || hm->uri.buf[hm->uri.len - 1] != '/') {
        mg_printf(c, "HTTP/1.1 301 Moved Permanently\r\nLocation: %.*s/\r\n%sContent-Length: 0\r\n\r\n",
                  (int)hm->uri.len, hm->uri.buf,
                  opts->extra_headers != NULL ? opts->extra_headers : "");
        return;
    }
    size_t len = strlen(path);
    snprintf(path + len, sizeof path - len, "index.html");
    int index = fs->st(path, NULL, NULL);
    // An index file takes the place of the listing; a directory of that name does not.
    if (index != 0 && !(index & MG_FS_DIR)) {
        mg_http_serve_file(c, hm, path, opts);
        return;
    }
    // Cuts "index.html" off again, so that the directory itself is listed.
    path[len] = '\0';
    reply_listing(c, hm, path, opts);
}
