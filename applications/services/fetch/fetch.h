/**
 * @file fetch.h
 * The file fetcher: downloads a URL over HTTP or HTTPS (an HTTP/1.0 GET), in a thread of its own
 * ("FetchClient") with the networking library's client on the TCP/IP stack. HTTPS servers are
 * checked against the CA bundle FETCH_CA_BUNDLE_PATH and the URL's host name.
 *
 * - The "fetch <url> [path]" command prints the response (head and body) or, with a path, saves
 *   the body to that file under "/ext" or "/bkp" with a progress line.
 * - fetch_download_file does the same into a file for other commands (the progress lines go to
 *   the calling thread's standard output).
 * - The client (fetch_client_*) reports the response head, the body in pieces, errors and
 *   progress through callbacks, which run in the "FetchClient" thread.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "pipe.h"
#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The CA certificates (PEM) that HTTPS servers are checked against. */
#define FETCH_CA_BUNDLE_PATH "/ext/apps_assets/ca/cacert.pem"

/** The User-Agent header of every request. */
#define FETCH_USER_AGENT                                                                           \
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "            \
    "Chrome/138.0.0.0 Safari/537.36"

/** A download's progress: the announced body length (0 when none was announced), the body
 *  bytes received, and the speed in bytes per second. */
typedef struct {
    uint32_t total_download_size;
    uint32_t received_download_size;
    uint32_t speed_bytes_per_sec;
} FetchClientStatus;

typedef struct FetchClient FetchClient;

/** A piece of the body. */
typedef void (*FetchClientRawDataCallback)(const uint8_t* data, size_t length, void* context);
/** The response head (status line and headers, with its empty line). */
typedef void (*FetchClientHeaderCallback)(const char* head, size_t length, void* context);
/** Why the download failed. */
typedef void (*FetchClientErrorCallback)(const char* error, void* context);
/** Progress: every 12th body piece (the speed over those pieces) and at the end (the speed
 *  over the whole body). */
typedef void (*FetchClientStatusCallback)(uint32_t total, uint32_t received, uint32_t speed,
                                          void* context);

struct mg_connection;

/** Puts TLS on the networking library's client connection `c` (usually at MG_EV_CONNECT), its
 *  server checked against the CA bundle FETCH_CA_BUNDLE_PATH and the host of `url`. False when
 *  the bundle is missing, empty, too large or unreadable: then the connection is left as it is.
 *  A failed start of TLS closes the connection with the library's error, as mg_tls_init does. */
bool fetch_tls_start(struct mg_connection* c, const char* url);

FetchClient* fetch_client_alloc(void);
/** Halts the system while a download runs. */
void fetch_client_free(FetchClient* client);
void fetch_client_set_context(FetchClient* client, void* context);
void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientRawDataCallback callback);
void fetch_client_set_callback_header(FetchClient* client, FetchClientHeaderCallback callback);
void fetch_client_set_callback_error(FetchClient* client, FetchClientErrorCallback callback);
void fetch_client_set_callback_status(FetchClient* client, FetchClientStatusCallback callback);
/** Starts downloading url ("http://" or "https://" host, optional port and path) in the thread
 *  "FetchClient". Halts the system when a download of this client already runs. */
void fetch_client_run(FetchClient* client, const char* url);
/** True when no download runs: the last one has ended and its thread is gone. */
bool fetch_client_is_processing_done(FetchClient* client);

/** Downloads url (plain HTTP when it has no scheme) into the file at path (under "/ext" or
 *  "/bkp"), printing the progress to the thread's standard output. True when the whole body
 *  was saved with a 2xx status; on failure the file is removed. */
bool fetch_download_file(const char* url, const char* path);

/** A file being written with a download's body. */
typedef struct FetchFileSave FetchFileSave;

/** Creates (or empties) the file at path, whose folder must lie on "/ext" or "/bkp" (aliases
 *  such as "/data" are refused), with its missing folders: NULL on failure (logged). */
FetchFileSave* fetch_file_save_alloc(const char* path);
/** Appends a piece: false when it was not all written (or the file is not open). */
bool fetch_file_save_write(FetchFileSave* file_save, const uint8_t* data, size_t length);
/** Closes and removes the file. */
void fetch_file_save_remove(FetchFileSave* file_save);
/** Closes the file and frees the object. */
void fetch_file_save_free(FetchFileSave* file_save);

#ifdef __cplusplus
}
#endif

/** The "fetch" command, "fetch <url> [path]" (a row of the command table, which declares it as a
 *  C++ function). */
void fetch_command(PipeSide* pipe, TovuString* args, void* context);
