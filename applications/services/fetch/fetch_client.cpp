// The download client: one HTTP/1.0 GET in the thread "FetchClient", polling its own manager of
// the networking library; the response head is handed over whole, the body piece by piece as it
// arrives (the library's HTTP parsing stops at the head).

#include "fetch.h"

#include "mongoose.h"
#include "mongoose_glue.h"
#include "network.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/thread.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Runs one GET per call of fetch_client_run in a thread of its own, which polls a private
// connection manager until the transfer ends. The manager's events drive it: the connect event
// sends the request, the head event switches the connection to raw bytes, read events hand over
// the body, and the close event reports the final state. Two semaphores carry the control: one
// ends the poll loop, the other shows that the client is idle. The callbacks run in the client's
// thread, so context and callbacks have to be set before the run, and the client may be freed only
// once it is idle again.
#define TAG "Fetch"

struct FetchClient {
    TovuThread* thread;
    Network* network;
    struct mg_mgr mgr;
    // Count 0 while the transfer runs and 1 otherwise. The thread takes it at its start, and
    // end_transfer gives it back to end the poll loop.
    TovuSemaphore* done_poll_semaphore;
    // Count 1 while the client is idle. fetch_client_run takes it, and the thread's state callback
    // gives it back after the thread has stopped.
    TovuSemaphore* is_processing_semaphore;
    TovuString* url;
    FetchClientStatus status;
    // Start of the current group of 12 body pieces. It moves on with each progress report, while
    // started_download_ticks stays at the arrival of the head for the speed over the whole body.
    uint32_t started_raw_ticks;
    uint32_t started_download_ticks;
    uint32_t delta_received_bytes;
    uint32_t count_receive_packets;
    FetchClientRawDataCallback callback_raw_data;
    FetchClientHeaderCallback callback_header;
    FetchClientErrorCallback callback_error;
    FetchClientStatusCallback callback_status;
    void* context;
    // One download's state, in the client's thread
    bool is_raw;       // the head has come: the bytes that follow are the body
    bool is_ended;     // the transfer has ended (done_poll_semaphore released)
};

namespace {

constexpr uint32_t kClientStack = 8192;
constexpr uint32_t kPollMs = 1000;
// Body pieces between two progress reports.
constexpr uint32_t kPacketsPerReport = 12;
// The largest CA bundle read into memory.
constexpr size_t kCaBundleMax = 1024 * 1024;

// Bytes per second over bytes received in the ticks since start (64-bit: no overflow, and
// never a division by zero).
uint32_t bytes_per_second(uint32_t bytes, uint32_t start, uint32_t now) {
    // The added 1 keeps the divisor above zero when both ticks are equal. At 1000 ticks per
    // second, 30000 bytes from tick 1000 to tick 1999 give 30000 * 1000 / (999 + 1) = 30000 bytes
    // per second. The difference is taken in 32 bits, so it stays right when the tick counter
    // wraps once.
    uint64_t speed =
        (uint64_t)bytes * tovu_kernel_get_tick_frequency() / ((uint64_t)(now - start) + 1);
    return speed > UINT32_MAX ? UINT32_MAX : (uint32_t)speed;
}

void report_error(FetchClient* client, const char* error) {
    TOVU_LOG_E(TAG, "%s", error);
    if (client->callback_error != NULL) {
        client->callback_error(error, client->context);
    }
}

void report_status(FetchClient* client) {
    if (client->callback_status != NULL) {
        client->callback_status(client->status.total_download_size,
                                client->status.received_download_size,
                                client->status.speed_bytes_per_sec, client->context);
    }
}

// Several events can end one transfer, for example an error followed by the close. The flag lets
// the first one release the semaphore and turns later calls into no-ops; it also silences the
// reports of the events that still follow.
void end_transfer(FetchClient* client) {
    if (!client->is_ended) {
        client->is_ended = true;
        tovu_semaphore_release(client->done_poll_semaphore);
    }
}

// The whole CA bundle, NUL-terminated; NULL when it is missing, empty, too large or unreadable.
char* read_ca_bundle(size_t* size) {
    struct mg_fs* fs = http_fs_get();
    size_t length = 0;
    if ((fs->st(FETCH_CA_BUNDLE_PATH, &length, NULL) & MG_FS_DIR) != 0 || length == 0 ||
        length > kCaBundleMax) {
        return NULL;
    }
    char* bundle = static_cast<char*>(malloc(length + 1));
    if (bundle == NULL) {
        return NULL;
    }
    void* fd = fs->op(FETCH_CA_BUNDLE_PATH, MG_FS_READ);
    size_t got = 0;
    if (fd != NULL) {
        size_t n;
        // A read may return less than was asked for, so reading goes on until the whole length is
        // there. A file that failed to open, or that ends early, leaves got below length and is
        // refused as a whole below.
        while (got < length && (n = fs->rd(fd, bundle + got, length - got)) > 0) {
            got += n;
        }
        fs->cl(fd);
    }
    if (got != length) {
        free(bundle);
        return NULL;
    }
    bundle[length] = '\0';
    *size = length;
    return bundle;
}

void on_connect(FetchClient* client, struct mg_connection* c) {
    const char* url = tovu_string_get_cstr(client->url);
    struct mg_str host = mg_url_host(url);
    if (mg_url_is_ssl(url)) {
        if (!fetch_tls_start(c, url)) {
            report_error(client, "Failed to read CA certificate bundle");
            c->is_closing = 1;
            end_transfer(client);
            return;
        }
        // A failed TLS start has already raised MG_EV_ERROR, which reported the error and ended
        // the transfer, so no request is written to this connection.
        if (c->is_closing) {
            return; // the error has been reported
        }
    }
    // The host is a slice of the URL without a terminator, hence the printed length. Asking with
    // HTTP/1.0 means that the body comes without chunked framing and that the server closes the
    // connection at its end, which is why the raw bytes can be handed on as they are.
    mg_printf(c, "GET %s HTTP/1.0\r\nHost: %.*s\r\nUser-Agent: %s\r\nAccept: */*\r\n\r\n",
              mg_url_uri(url), (int)host.len, host.buf, FETCH_USER_AGENT);
}

void on_head(FetchClient* client, struct mg_connection* c, struct mg_http_message* hm) {
    if (client->callback_header != NULL) {
        client->callback_header(hm->head.buf, hm->head.len, client->context);
    }
    client->started_download_ticks = tovu_get_tick();
    client->started_raw_ticks = client->started_download_ticks;
    client->status.total_download_size = 0;
    struct mg_str* length = mg_http_get_header(hm, "Content-Length");
    if (length != NULL) {
        uint64_t total = 0;
        // The limit is tested before each digit, so total * 10 cannot overflow 64 bits. "1500"
        // becomes 1, 15, 150, 1500; "12a" jumps to UINT64_MAX at the letter, and "4294967296"
        // passes UINT32_MAX at its last digit, so both are refused. An empty value gives 0, the
        // same as no announced length.
        for (size_t i = 0; i < length->len && total <= UINT32_MAX; i++) {
            char ch = length->buf[i];
            total = ch >= '0' && ch <= '9' ? total * 10 + (uint64_t)(ch - '0') : UINT64_MAX;
        }
        if (total > UINT32_MAX) {
            report_error(client, "Announced length is not a size this client handles");
            c->is_closing = 1;
            end_transfer(client);
            return;
        }
        client->status.total_download_size = (uint32_t)total;
    }
    // Raw body handling: the head leaves the buffer and the library parses no more
    mg_iobuf_del(&c->recv, 0, hm->head.len);
    // The header fields point into the receive buffer, so they had to be read before the head was
    // deleted from it. Body bytes that arrived together with the head stay in the buffer and are
    // handed over by the next read or close event.
    c->pfn = NULL;
    client->is_raw = true;
}

void on_body_piece(FetchClient* client, struct mg_connection* c) {
    size_t length = c->recv.len;
    // Bytes that arrive after the transfer has ended are thrown away uncounted, so callbacks get
    // no data after an error.
    if (length == 0 || client->is_ended) {
        mg_iobuf_del(&c->recv, 0, length);
        return;
    }
    client->status.received_download_size += (uint32_t)length;
    client->delta_received_bytes += (uint32_t)length;
    // The 12th, 24th, 36th piece and so on trigger a report. Its speed covers only the pieces
    // since the report before, so the window's start and byte count begin anew here.
    if (++client->count_receive_packets % kPacketsPerReport == 0) {
        uint32_t now = tovu_get_tick();
        client->status.speed_bytes_per_sec =
            bytes_per_second(client->delta_received_bytes, client->started_raw_ticks, now);
        client->started_raw_ticks = now;
        client->delta_received_bytes = 0;
        report_status(client);
    }
    if (client->callback_raw_data != NULL) {
        client->callback_raw_data(c->recv.buf, length, client->context);
    }
    // The piece has to leave the buffer once it is handled; otherwise the next read event would
    // deliver and count it again.
    mg_iobuf_del(&c->recv, 0, length);
}

// Decides how the download went when the connection closes. Without a head it failed; with one,
// the final status goes out first and then, if the body is short, the error. With 1000 bytes
// announced and 600 received, the message is "Connection closed after 600 of 1000 bytes". When no
// length was announced, the close itself is the normal end of the body.
void on_close(FetchClient* client) {
    if (client->is_ended) {
        return;
    }
    if (!client->is_raw) {
        report_error(client, "Connection closed before a response came");
        end_transfer(client);
        return;
    }
    client->status.speed_bytes_per_sec = bytes_per_second(
        client->status.received_download_size, client->started_download_ticks, tovu_get_tick());
    report_status(client);
    const uint32_t total = client->status.total_download_size;
    const uint32_t received = client->status.received_download_size;
    if (total != 0 && received < total) {
        char message[80];
        snprintf(message, sizeof message, "Connection closed after %lu of %lu bytes",
                 (unsigned long)received, (unsigned long)total);
        report_error(client, message);
    }
    end_transfer(client);
}

void fetch_client_event(struct mg_connection* c, int ev, void* ev_data) {
    FetchClient* client = static_cast<FetchClient*>(c->fn_data);
    switch (ev) {
        case MG_EV_ERROR:
            if (!client->is_ended) {
                report_error(client, static_cast<const char*>(ev_data));
                end_transfer(client);
            }
            break;
        case MG_EV_CONNECT:
            on_connect(client, c);
            break;
        case MG_EV_HTTP_HDRS:
            on_head(client, c, static_cast<struct mg_http_message*>(ev_data));
            break;
        case MG_EV_READ:
            if (client->is_raw) {
                on_body_piece(client, c);
            }
            break;
        case MG_EV_HTTP_MSG:
            // A whole message without raw handling (not taken over at its head)
            c->is_draining = 1;
            end_transfer(client);
            break;
        case MG_EV_CLOSE:
            // Bytes still in the buffer are delivered before on_close compares the received count
            // with the announced one; otherwise a complete body could be taken for a short one.
            if (client->is_raw && c->recv.len > 0) {
                on_body_piece(client, c);
            }
            on_close(client);
            break;
        default:
            break;
    }
}

// A URL the request line can carry: no spaces or control characters.
bool is_url_sendable(const char* url) {
    // A space would split the request line, and a line break would end it and turn the rest of the
    // URL into header lines. The cast to unsigned char lets bytes from 0x80 up pass even where
    // char is signed.
    for (const char* p = url; *p != '\0'; p++) {
        if ((unsigned char)*p <= ' ' || *p == 0x7f) {
            return false;
        }
    }
    return true;
}

int32_t fetch_client_thread(void* context) {
    FetchClient* client = static_cast<FetchClient*>(context);
    // Brings the count from 1 to 0, so that the loop below keeps polling until end_transfer
    // releases it. Without this the loop would end before its first poll.
    tovu_check(tovu_semaphore_acquire(client->done_poll_semaphore, TovuWaitForever) ==
               TovuStatusOk);
    client->network = static_cast<Network*>(tovu_record_open(RECORD_NETWORK));
    network_init_current_thread(client->network);
    mg_mgr_init(&client->mgr);
    const char* url = tovu_string_get_cstr(client->url);
    if (!is_url_sendable(url) || mg_http_connect(&client->mgr, url, fetch_client_event,
                                                 client) == NULL) {
        // No connection exists here, so no event will ever end the transfer. Ending it by hand
        // makes the loop below stop at its first test.
        report_error(client, "Invalid URL");
        end_transfer(client);
    }
    while (tovu_semaphore_acquire(client->done_poll_semaphore, 0) != TovuStatusOk) {
        mg_mgr_poll(&client->mgr, kPollMs);
        tovu_thread_yield();
    }
    tovu_semaphore_release(client->done_poll_semaphore); // ready for the next download
    // Connections still open are closed here, which raises their close event once more. The client
    // is still valid then, and is_ended keeps on_close from reporting a second result.
    mg_mgr_free(&client->mgr);
    network_deinit_current_thread(client->network);
    tovu_record_close(RECORD_NETWORK);
    return 0;
}

// Cleans up once the thread has stopped. The semaphore is released last, because from then on
// another thread may start the next download or free the client.
void fetch_client_thread_state(TovuThread* thread, TovuThreadState state, void* context) {
    FetchClient* client = static_cast<FetchClient*>(context);
    if (state == TovuThreadStateStopped) {
        tovu_thread_free(thread);
        client->thread = NULL;
        tovu_semaphore_release(client->is_processing_semaphore);
    }
}

} // namespace

// The bundle is read anew for each connection and held only for the duration of the mg_tls_init
// call. A true result means that TLS was started, not that it succeeded: the caller still has to
// look at is_closing.
bool fetch_tls_start(struct mg_connection* c, const char* url) {
    tovu_check(c != NULL && url != NULL);
    size_t size = 0;
    char* bundle = read_ca_bundle(&size);
    if (bundle == NULL) {
        return false;
    }
    struct mg_tls_opts opts = {};
    opts.ca = mg_str_n(bundle, size);
    opts.name = mg_url_host(url);
    mg_tls_init(c, &opts);
    free(bundle);
    return true;
}

FetchClient* fetch_client_alloc(void) {
    // Zeroed memory leaves the callbacks NULL, and each is tested before its call, so a caller
    // sets just the ones it needs.
    FetchClient* client = static_cast<FetchClient*>(calloc(1, sizeof(FetchClient)));
    tovu_check(client);
    client->done_poll_semaphore = tovu_semaphore_alloc(1, 1);
    client->is_processing_semaphore = tovu_semaphore_alloc(1, 1);
    client->url = tovu_string_alloc();
    return client;
}

void fetch_client_free(FetchClient* client) {
    tovu_check(client);
    tovu_check(fetch_client_is_processing_done(client));
    tovu_semaphore_free(client->done_poll_semaphore);
    tovu_semaphore_free(client->is_processing_semaphore);
    tovu_string_free(client->url);
    free(client);
}

// Like the callback setters below, this writes without a lock while the client's thread reads the
// value, so it belongs before fetch_client_run.
void fetch_client_set_context(FetchClient* client, void* context) {
    client->context = context;
}

void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientRawDataCallback callback) {
    client->callback_raw_data = callback;
}

void fetch_client_set_callback_header(FetchClient* client, FetchClientHeaderCallback callback) {
    client->callback_header = callback;
}

void fetch_client_set_callback_error(FetchClient* client, FetchClientErrorCallback callback) {
    client->callback_error = callback;
}

void fetch_client_set_callback_status(FetchClient* client, FetchClientStatusCallback callback) {
    client->callback_status = callback;
}

void fetch_client_run(FetchClient* client, const char* url) {
    tovu_check(client);
    tovu_check(url);
    tovu_string_set_str(client->url, url);
    // Waits zero ticks: if a download still holds the semaphore, the check fails and halts the
    // system instead of queueing the new one.
    tovu_check(tovu_semaphore_acquire(client->is_processing_semaphore, 0) == TovuStatusOk);
    // The state of the last download is cleared before the new thread exists, since that thread
    // works on these fields without a lock. Context and callbacks are kept from run to run.
    client->status = FetchClientStatus{};
    client->started_raw_ticks = 0;
    client->started_download_ticks = 0;
    client->delta_received_bytes = 0;
    client->count_receive_packets = 0;
    client->is_raw = false;
    client->is_ended = false;
    client->thread = tovu_thread_alloc_ex("FetchClient", kClientStack, fetch_client_thread, client);
    tovu_thread_set_state_callback(client->thread, fetch_client_thread_state);
    tovu_thread_set_state_context(client->thread, client);
    tovu_thread_start(client->thread);
}

bool fetch_client_is_processing_done(FetchClient* client) {
    tovu_check(client);
    // Only looks at the count and takes nothing, so it can be asked repeatedly. It is also true
    // before the first run.
    return tovu_semaphore_get_count(client->is_processing_semaphore) == 1;
}
