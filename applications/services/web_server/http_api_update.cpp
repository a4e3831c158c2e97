// The update upload: the connection is taken over at the header stage, the body streamed into
// the temporary archive, then (in the web server's thread) unpacked into the package's staging
// folder, validated and installed; the reset follows the accepted reply's close.

#include "http_api_update.h"

#include "storage.h"
#include "tar_archive.h"
#include "toolbox/path.h"
#include "update_install.h"
#include "update_manifest.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <tovu_hal_nvm.h>
#include <tovu_hal_power.h>

#include <stdlib.h>
#include <string.h>

#define TAG "HttpApiUpdate"

namespace {

constexpr uint32_t kResetDelayMs = 100;

// One upload's state, from its header stage to its connection's close.
struct HttpUpdateHandlerCtx {
    Storage* storage;
    TovuString* package_name_param;
    TovuString* temp_tar_path;
    TovuString* final_staging_path;
    TovuString* manifest_full_path;
    File* temp_tar_file_handle;
    uint32_t total_file_size;
    uint32_t received_file_size;
    bool file_fully_received;
    bool reboot_initiated;
    bool staging_dir_created;
    // What this upload made and holds: its close undoes only that
    bool temp_tar_created;
    bool install_locked;
};

HttpUpdateHandlerCtx* context_alloc() {
    HttpUpdateHandlerCtx* ctx = (HttpUpdateHandlerCtx*)calloc(1, sizeof *ctx);
    tovu_check(ctx != NULL);
    ctx->storage = (Storage*)tovu_record_open(RECORD_STORAGE);
    ctx->package_name_param = tovu_string_alloc();
    ctx->temp_tar_path = tovu_string_alloc_printf("%s/%s", UPDATE_INSTALL_STAGING_ROOT,
                                                  UPDATE_INSTALL_TEMP_TAR_NAME);
    ctx->final_staging_path = tovu_string_alloc();
    ctx->manifest_full_path = tovu_string_alloc();
    ctx->temp_tar_file_handle = storage_file_alloc(ctx->storage);
    return ctx;
}

void context_free(HttpUpdateHandlerCtx* ctx) {
    storage_file_free(ctx->temp_tar_file_handle);
    tovu_string_free(ctx->manifest_full_path);
    tovu_string_free(ctx->final_staging_path);
    tovu_string_free(ctx->temp_tar_path);
    tovu_string_free(ctx->package_name_param);
    tovu_record_close(RECORD_STORAGE);
    free(ctx);
}

// Every reply closes the connection once it has been sent.
void reply_error(struct mg_connection* c, int status, const char* message) {
    mg_http_reply(c, status, HTTP_JSON_HEADERS "Connection: close\r\n", "{\"error\":\"%s\"}\n",
                  message);
    c->is_draining = 1;
}

// The package's folder under the staging root must be one plain folder name: a '/' or '\'
// would leave it, "." or a name of spaces (which the path join trims away) would make it the
// staging root itself, and control characters have no place in a name.
bool is_package_name_valid(const char* name, size_t length) {
    bool blank = true;
    for (size_t i = 0; i < length; i++) {
        unsigned char ch = (unsigned char)name[i];
        if (ch < 0x20 || ch == 0x7F || ch == '/' || ch == '\\') {
            return false;
        }
        blank = blank && ch == ' ';
    }
    return !blank && strcmp(name, ".") != 0 && strncmp(name, "..", 2) != 0;
}

// The announced body length: false when there is none, it is not a number, or the body comes
// chunked (it has no length to wait for).
bool body_length(struct mg_http_message* hm, uint64_t* length) {
    struct mg_str* value = mg_http_get_header(hm, "Content-Length");
    if (value == NULL || value->len == 0 || mg_http_get_header(hm, "Transfer-Encoding") != NULL) {
        return false;
    }
    uint64_t n = 0;
    for (size_t i = 0; i < value->len; i++) {
        char ch = value->buf[i];
        if (ch < '0' || ch > '9') {
            return false;
        }
        if (n > (UINT64_MAX - 9) / 10) {
            n = UINT64_MAX; // larger than any limit
            continue;
        }
        n = n * 10 + (uint64_t)(ch - '0');
    }
    *length = n;
    return true;
}

// Unpacks, validates and installs the received archive; false after a failure's reply.
bool process_package(struct mg_connection* c, HttpUpdateHandlerCtx* ctx) {
    Storage* storage = ctx->storage;
    const char* temp_path = tovu_string_get_cstr(ctx->temp_tar_path);
    TOVU_LOG_I(TAG, "File upload complete. Processing update package.");
    path_concat(UPDATE_INSTALL_STAGING_ROOT, tovu_string_get_cstr(ctx->package_name_param),
                ctx->final_staging_path);
    const char* staging = tovu_string_get_cstr(ctx->final_staging_path);
    TOVU_LOG_I(TAG, "Final staging path: %s", staging);
    bool cleared = true;
    if (storage_dir_exists(storage, staging)) {
        TOVU_LOG_I(TAG, "Cleaning up directory recursively: %s", staging);
        cleared = storage_simply_remove_recursive(storage, staging);
    }
    // A folder that could not be cleared holds something open: unpacking into it would wait
    if (!cleared || storage_common_mkdir(storage, staging) != FSE_OK) {
        TOVU_LOG_E(TAG, "Failed to create package directory: %s", staging);
        reply_error(c, 500, "Failed to create package directory for update.");
        return false;
    }
    ctx->staging_dir_created = true;

    TarArchive* archive = tar_archive_alloc(storage);
    bool unpacked = false;
    if (!tar_archive_open(archive, temp_path, TarOpenModeRead)) {
        TOVU_LOG_E(TAG, "Failed to open TAR file %s", temp_path);
    } else if (!tar_archive_unpack_to(archive, staging, NULL)) {
        TOVU_LOG_E(TAG, "Failed to unpack TAR contents to %s", staging);
    } else {
        unpacked = true;
    }
    tar_archive_free(archive);
    if (!unpacked) {
        reply_error(c, 500, "Failed to unpack update TAR.");
        return false;
    }

    tovu_string_printf(ctx->manifest_full_path, "%s/%s", staging, UPDATE_MANIFEST_DEFAULT_NAME);
    const char* manifest = tovu_string_get_cstr(ctx->manifest_full_path);
    if (!storage_file_exists(storage, manifest)) {
        TOVU_LOG_E(TAG, "Manifest file not found: %s", manifest);
        reply_error(c, 400, "Bad Request");
        return false;
    }
    TOVU_LOG_I(TAG, "Manifest found: %s", manifest);

    UpdateConfig* config = update_config_alloc();
    UpdateConfigValidation result = update_config_load(config, manifest);
    update_config_free(config);
    if (result != UpdateConfigValidationOK) {
        const char* text = update_config_validation_get_error_str(result);
        TOVU_LOG_E(TAG, "Update package validation failed: %s (Code: %d)", text, int(result));
        mg_http_reply(c, 400, HTTP_JSON_HEADERS "Connection: close\r\n",
                      "{\"error\":\"Update package validation failed: %s\"}\n", text);
        c->is_draining = 1;
        return false;
    }
    TOVU_LOG_I(TAG, "Update package validation successful.");

    // The pointer file's open would wait for a reader that holds it (one of this thread's own
    // connections, say): it is removed first, which fails instead while it is open
    FS_Error removed = storage_common_remove(storage, UPDATE_MANIFEST_POINTER_FILE_PATH);
    if ((removed != FSE_OK && removed != FSE_NOT_EXIST) ||
        !update_config_write_pointer_file(storage, manifest)) {
        TOVU_LOG_E(TAG, "Failed to write update pointer file.");
        reply_error(c, 500, "Failed to finalize update configuration.");
        return false;
    }
    TOVU_LOG_I(TAG, "Update pointer file written successfully.");
    tovu_hal_nvm_set_boot_mode(TovuHalNvmBootModeUpdate);
    ctx->reboot_initiated = true;
    TOVU_LOG_I(TAG, "Reboot pending");
    mg_http_reply(c, 200, HTTP_JSON_HEADERS "Connection: close\r\n",
                  "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n");
    c->is_draining = 1;
    return true;
}

void on_data(struct mg_connection* c, struct mg_iobuf* recv) {
    HttpUpdateHandlerCtx* ctx = (HttpUpdateHandlerCtx*)web_srv_connection_context(c)->context;
    if (c->is_draining) {
        mg_iobuf_del(recv, 0, recv->len); // answered: what still comes is dropped
        return;
    }
    if (ctx == NULL || !storage_file_is_open(ctx->temp_tar_file_handle)) {
        TOVU_LOG_E(TAG, "on_data: Context or file handle invalid/closed. Draining.");
        mg_iobuf_del(recv, 0, recv->len);
        c->is_draining = 1;
        return;
    }
    size_t length = recv->len;
    if (length == 0) {
        return;
    }
    TOVU_LOG_D(TAG, "on_data: Received %zu bytes. Total received: %zu / %zu", length,
               (size_t)(ctx->received_file_size + length), (size_t)ctx->total_file_size);
    if (length > ctx->total_file_size - ctx->received_file_size) {
        TOVU_LOG_E(TAG, "on_data: Received more data than expected. Expected %zu, got %zu more.",
                   (size_t)ctx->total_file_size,
                   (size_t)(ctx->received_file_size + length - ctx->total_file_size));
        reply_error(c, 413, "Payload Too Large");
        storage_file_close(ctx->temp_tar_file_handle);
        mg_iobuf_del(recv, 0, recv->len);
        return;
    }
    uint32_t written = storage_file_write(ctx->temp_tar_file_handle, recv->buf, (uint32_t)length);
    if (written != length) {
        TOVU_LOG_E(TAG, "on_data: Failed to write data to temp TAR file. Wrote %zu of %zu.",
                   (size_t)written, length);
        reply_error(c, 500, "Failed to save update package (write error).");
        storage_file_close(ctx->temp_tar_file_handle);
        mg_iobuf_del(recv, 0, recv->len);
        return;
    }
    ctx->received_file_size += (uint32_t)length;
    mg_iobuf_del(recv, 0, length);
    if (ctx->received_file_size < ctx->total_file_size) {
        return;
    }
    TOVU_LOG_I(TAG, "on_data: All data received (%zu bytes)", (size_t)ctx->received_file_size);
    // A close that fails has not stored the archive whole
    if (!storage_file_close(ctx->temp_tar_file_handle)) {
        TOVU_LOG_E(TAG, "on_data: Failed to close temp TAR file: %s",
                   storage_file_get_error_desc(ctx->temp_tar_file_handle));
        reply_error(c, 500, "Failed to save update package (write error).");
        return;
    }
    ctx->file_fully_received = true;
    if (!process_package(c, ctx)) {
        TOVU_LOG_E(TAG, "on_data: package handling failed.");
    }
}

void on_close(struct mg_connection* c) {
    ConnectionContext* connection = web_srv_connection_context(c);
    HttpUpdateHandlerCtx* ctx = (HttpUpdateHandlerCtx*)connection->context;
    connection->on_close = NULL;
    connection->on_data = NULL;
    connection->context = NULL;
    if (ctx == NULL) {
        return;
    }
    TOVU_LOG_D(TAG, "on_close");
    if (storage_file_is_open(ctx->temp_tar_file_handle)) {
        storage_file_close(ctx->temp_tar_file_handle);
    }
    const char* temp_path = tovu_string_get_cstr(ctx->temp_tar_path);
    if (ctx->temp_tar_created && storage_file_exists(ctx->storage, temp_path)) {
        TOVU_LOG_I(TAG, "Cleaning up temp file: %s", temp_path);
        storage_simply_remove(ctx->storage, temp_path);
    }
    if (ctx->staging_dir_created && !ctx->reboot_initiated) {
        const char* staging = tovu_string_get_cstr(ctx->final_staging_path);
        TOVU_LOG_I(TAG, "Cleaning up staging directory: %s", staging);
        storage_simply_remove_recursive(ctx->storage, staging);
    }
    bool reboot = ctx->reboot_initiated;
    // An accepted package keeps the lock to the reset: nothing else installs meanwhile
    if (ctx->install_locked && !reboot) {
        update_install_unlock();
    }
    context_free(ctx);
    if (reboot) {
        TOVU_LOG_I(TAG, "Rebooting device now after response sent and connection closed.");
        tovu_delay_ms(kResetDelayMs);
        tovu_hal_power_reset();
    }
}

// The header stage's checks and the temporary archive; false after a refusal's reply.
bool start_upload(struct mg_connection* c, struct mg_http_message* hm, HttpUpdateHandlerCtx* ctx) {
    char name[HTTP_API_UPDATE_NAME_MAX + 1];
    int n = mg_http_get_var(&hm->query, "name", name, sizeof name);
    if (n > 0) {
        tovu_string_set_str(ctx->package_name_param, name);
        if (!is_package_name_valid(name, (size_t)n)) {
            TOVU_LOG_E(TAG, "on_headers: Refusing a package name that is not one folder name");
            reply_error(c, 400, "Bad Request");
            return false;
        }
        TOVU_LOG_I(TAG, "on_headers: Update package name from query: '%s'", name);
    } else {
        tovu_string_set_str(ctx->package_name_param, HTTP_API_UPDATE_DEFAULT_NAME);
        TOVU_LOG_I(TAG, "on_headers: Update package name not provided, using default: '%s'",
                   HTTP_API_UPDATE_DEFAULT_NAME);
    }

    uint64_t length = 0;
    if (!body_length(hm, &length) || length == 0) {
        TOVU_LOG_W(TAG, "on_headers: Content-Length is 0 or missing/invalid. No file to upload?");
        reply_error(c, 400, "Bad Request");
        return false;
    }
    if (length > HTTP_API_UPDATE_MAX_SIZE) {
        TOVU_LOG_E(TAG, "on_headers: File size %zu exceeds max %u.",
                   (size_t)(length > SIZE_MAX ? SIZE_MAX : length), HTTP_API_UPDATE_MAX_SIZE);
        reply_error(c, 413, "Payload Too Large");
        return false;
    }
    ctx->total_file_size = (uint32_t)length;
    TOVU_LOG_I(TAG, "on_headers: Expecting file of size: %zu bytes", (size_t)length);

    if (!update_install_try_lock()) {
        TOVU_LOG_E(TAG, "on_headers: Another update is being installed");
        reply_error(c, 409, "Another update is being installed.");
        return false;
    }
    ctx->install_locked = true;

    if (!storage_dir_exists(ctx->storage, UPDATE_INSTALL_STAGING_ROOT) &&
        !storage_simply_mkdir(ctx->storage, UPDATE_INSTALL_STAGING_ROOT)) {
        TOVU_LOG_E(TAG, "on_headers: Failed to create staging root directory: %s",
                   UPDATE_INSTALL_STAGING_ROOT);
        reply_error(c, 500, "Failed to create update staging directory.");
        return false;
    }
    const char* temp_path = tovu_string_get_cstr(ctx->temp_tar_path);
    if (!update_install_open_new_file(ctx->temp_tar_file_handle, temp_path)) {
        TOVU_LOG_E(TAG, "on_headers: Failed to open temp TAR file for writing: %s", temp_path);
        reply_error(c, 500, "Failed to save update package (file open error).");
        return false;
    }
    ctx->temp_tar_created = true;
    TOVU_LOG_I(TAG, "on_headers: Opened temp TAR file for writing: %s", temp_path);
    return true;
}

} // namespace

bool http_api_update_hdr_callback(const TovuString* path, struct mg_connection* c,
                                  struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    TOVU_LOG_I(TAG, "on_headers: Received update request for URI: %.*s", (int)hm->uri.len,
               hm->uri.buf);
    HttpUpdateHandlerCtx* ctx = context_alloc();
    // The close cleans up after every outcome, a refusal here included
    ConnectionContext* connection = web_srv_connection_context(c);
    connection->on_close = on_close;
    connection->context = ctx;
    if (!start_upload(c, hm, ctx)) {
        return true;
    }
    // The body is raw bytes from here: the head leaves the buffer and HTTP parsing stops
    connection->on_data = on_data;
    size_t offset = (size_t)((const unsigned char*)hm->head.buf - c->recv.buf);
    tovu_check(offset + hm->head.len <= c->recv.len);
    mg_iobuf_del(&c->recv, offset, hm->head.len);
    c->pfn = NULL;
    on_data(c, &c->recv);
    return true;
}
