// One download run for the "fetch" command and for fetch_download_file: the client's thread
// hands over body text, progress reports and error lines; this thread prints them (the server's
// bytes made safe for the terminal) and saves nothing itself: the client writes the file.

#include "fetch.h"

#include "args.h"

#include "tovu/core/check.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/stream_buffer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Runs a download in the client's thread and shows it in the caller's. The callbacks put response
// text and error lines into two stream buffers and progress into a queue; fetch_run empties all
// three and prints until the client is idle and both buffers are empty. With a path, the body goes
// straight from the callback into the file, and the error flag decides at the end whether the file
// stays. The shared state lives on fetch_run's stack, so the function must not return before the
// client's thread is gone.
constexpr size_t kBufferRxSize = 4096;
constexpr size_t kBufferErrorSize = 1024;
constexpr uint32_t kStatusQueueLength = 10;
constexpr uint32_t kStatusWaitMs = 200;
constexpr size_t kPrintPiece = 256;
// Above this many bytes the progress line counts in kB.
constexpr uint32_t kKilobyteThreshold = 2048;
constexpr int kBarWidth = 20;

// Shared by two threads: the client's thread is the one writer of the buffers and the queue, and
// the command's thread the one reader. The error flag is set in the client's thread and read by
// the command once that thread has ended.
struct Fetch {
    TovuStreamBuffer* buffer_rx;    // the server's text to print
    FetchClient* fetch_client;
    TovuMessageQueue* status_queue; // FetchClientStatus reports
    FetchFileSave* file_save;       // the file the body goes to, or NULL
    bool error;
    TovuStreamBuffer* buffer_error; // the fetcher's own (coloured) error lines
};

// Blocks while the buffer is full, which slows the download to the speed of printing. The reader
// therefore has to keep draining until the client is done, or the client's thread would hang here
// and never finish.
void send_all(TovuStreamBuffer* buffer, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        size_t sent = tovu_stream_buffer_send(buffer, p, length, TovuWaitForever);
        p += sent;
        length -= sent;
    }
}

// Callbacks, in the "FetchClient" thread.

void fetch_error(Fetch* fetch, const char* error) {
    char line[160];
    int n = snprintf(line, sizeof line, "\033[31mError: \033[0m%s\r\n", error);
    if (n > 0) {
        // snprintf returns the length the whole line would have had. For a line of 200 characters
        // only 159 are in the array, so that many are sent, without the line end.
        send_all(fetch->buffer_error, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    }
    fetch->error = true;
}

void on_error(const char* error, void* context) {
    fetch_error(static_cast<Fetch*>(context), error);
}

void on_header(const char* head, size_t length, void* context) {
    Fetch* fetch = static_cast<Fetch*>(context);
    if (fetch->file_save == NULL) {
        send_all(fetch->buffer_rx, head, length);
        return;
    }
    // Only a success is saved: "HTTP/1.x NNN ..."
    const char* space = static_cast<const char*>(memchr(head, ' ', length));
    int status = 0;
    // Makes sure that three characters follow the space before they are read. For "HTTP/1.1 404
    // Not Found" the space is at index 8 and the digits give 4, 40, 404. A head without a space or
    // digits there gives a status outside 200 to 299 and fails too.
    if (space != NULL && (size_t)(space - head) + 4 <= length) {
        for (int i = 1; i <= 3 && space[i] >= '0' && space[i] <= '9'; i++) {
            status = status * 10 + (space[i] - '0');
        }
    }
    // Redirects such as 301 count as failures as well, since they are not followed. The download
    // runs on to its end, but the error flag keeps its body out of the file.
    if (status < 200 || status > 299) {
        char message[48];
        snprintf(message, sizeof message, "Server answered with status %d", status);
        fetch_error(fetch, message);
    }
}

void on_raw_data(const uint8_t* data, size_t length, void* context) {
    Fetch* fetch = static_cast<Fetch*>(context);
    if (fetch->file_save == NULL) {
        send_all(fetch->buffer_rx, data, length);
    } else if (!fetch->error && !fetch_file_save_write(fetch->file_save, data, length)) {
        fetch_error(fetch, "Failed to write to the file");
    }
}

void on_status(uint32_t total, uint32_t received, uint32_t speed, void* context) {
    Fetch* fetch = static_cast<Fetch*>(context);
    if (fetch->file_save == NULL) {
        return; // a printed response has no progress line
    }
    FetchClientStatus status = {total, received, speed};
    // A full queue drops the report: the next one says more
    (void)tovu_message_queue_put(fetch->status_queue, &status, 0);
}

// Output, in the command's thread.

void print_progress(const FetchClientStatus* status) {
    const uint64_t total = status->total_download_size;
    const uint64_t received = status->received_download_size;
    const double speed_kb = status->speed_bytes_per_sec / 1024.0;
    if (total > 0) {
        const bool kb = total > kKilobyteThreshold;
        const char* unit = kb ? "kB" : "B";
        const size_t shown_total = (size_t)(kb ? total / 1024 : total);
        const size_t shown_received = (size_t)(kb ? received / 1024 : received);
        printf("\033[42m\033[30m\rDownloaded: [%3d%%]\033[0m [", (int)(received * 100 / total));
        uint64_t filled = received * kBarWidth / total;
        // Draws exactly 20 cells, even if the server sends more than it announced.
        for (int i = 0; i < kBarWidth; i++) {
            putchar((uint64_t)i < filled ? '=' : ' ');
        }
        printf("] %8.2f kB/s, %zu%s/%zu%s        ", speed_kb, shown_received, unit, shown_total,
               unit);
    } else {
        printf("\033[42m\033[30m\rDownloaded: \033[0m%8.2fkB/s, Total: %zukB        ", speed_kb,
               (size_t)(received / 1024));
    }
    fflush(stdout);
}

// The server's bytes: line ends and printable characters as they are, every other byte (the
// escape character among them) as " [xx] ", so that the server cannot drive the terminal.
void print_server_text(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        const uint8_t b = data[i];
        // Bytes from 128 up pass, so UTF-8 text stays readable. A tab is not among the exceptions
        // and appears as " [09] ".
        if (b == '\n' || b == '\r' || (b >= 32 && b != 127)) {
            putchar(b);
        } else {
            printf(" [%02x] ", b);
        }
    }
}

// Prints what waits in the buffer; true when there was something.
bool drain(TovuStreamBuffer* buffer, bool escape) {
    uint8_t piece[kPrintPiece];
    bool any = false;
    size_t n;
    while ((n = tovu_stream_buffer_receive(buffer, piece, sizeof piece, 0)) > 0) {
        any = true;
        if (escape) {
            print_server_text(piece, n);
        } else {
            printf("%.*s", (int)n, reinterpret_cast<const char*>(piece));
        }
    }
    if (any) {
        fflush(stdout);
    }
    return any;
}

bool fetch_run(const char* url_given, const char* path) {
    TovuString* url = tovu_string_alloc_set_str(url_given);
    if (strstr(url_given, "://") == NULL) {
        tovu_string_printf(url, "http://%s", url_given);
    }
    Fetch fetch = {};
    if (path != NULL) {
        // The file is opened before the client is created, so an unusable path ends the command
        // without any network traffic.
        fetch.file_save = fetch_file_save_alloc(path);
        if (fetch.file_save == NULL) {
            printf("\033[31mError: Failed to open file %s\r\n\033[0m", path);
            tovu_string_free(url);
            return false;
        }
    }
    fetch.buffer_rx = tovu_stream_buffer_alloc(kBufferRxSize, 1);
    fetch.buffer_error = tovu_stream_buffer_alloc(kBufferErrorSize, 1);
    fetch.status_queue = tovu_message_queue_alloc(kStatusQueueLength, sizeof(FetchClientStatus));
    fetch.fetch_client = fetch_client_alloc();
    fetch_client_set_context(fetch.fetch_client, &fetch);
    fetch_client_set_callback_raw_data(fetch.fetch_client, on_raw_data);
    fetch_client_set_callback_header(fetch.fetch_client, on_header);
    fetch_client_set_callback_error(fetch.fetch_client, on_error);
    fetch_client_set_callback_status(fetch.fetch_client, on_status);
    fetch_client_run(fetch.fetch_client, tovu_string_get_cstr(url));

    static const char kSpinner[] = "|/-\\";
    size_t spin = 0;
    bool waiting = true;
    FetchClientStatus status;
    for (;;) {
        // The idle state has to be read before the buffers. Once it is true nothing more is
        // written, so buffers found empty afterwards stay empty. In the other order the thread
        // could send its last lines and end between the two tests, and they would be lost.
        const bool done = fetch_client_is_processing_done(fetch.fetch_client);
        if (done && tovu_stream_buffer_bytes_available(fetch.buffer_rx) == 0 &&
            tovu_stream_buffer_bytes_available(fetch.buffer_error) == 0) {
            break;
        }
        const bool pending = tovu_stream_buffer_bytes_available(fetch.buffer_rx) > 0 ||
                             tovu_stream_buffer_bytes_available(fetch.buffer_error) > 0;
        // With nothing to print, the queue wait of 200 ms paces the loop and the spinner. With
        // text pending there is no wait, so the client is not held up by a full buffer.
        if (tovu_message_queue_get(fetch.status_queue, &status, pending ? 0 : kStatusWaitMs) ==
            TovuStatusOk) {
            print_progress(&status);
            waiting = false;
        } else if (!pending && waiting && !done) {
            printf("\rWaiting... %c", kSpinner[spin++ % 4]);
            fflush(stdout);
        }
        if (pending) {
            if (waiting) {
                // Overwrites the "Waiting..." line with spaces and returns to its start, so that
                // the text does not begin behind its remains.
                printf("\r                      \r");
                waiting = false;
            }
            drain(fetch.buffer_rx, true);
            drain(fetch.buffer_error, false);
        }
    }
    // The last report (the speed over the whole download)
    bool last = false;
    // Empties the queue and keeps the newest report in status, so older ones are not printed one
    // after another.
    while (tovu_message_queue_get(fetch.status_queue, &status, 0) == TovuStatusOk) {
        last = true;
    }
    if (last) {
        print_progress(&status);
    }
    printf("\r\n");

    // Stays false for a response that was only printed; true means that a file was saved without
    // an error.
    bool result = false;
    if (fetch.file_save != NULL) {
        if (fetch.error) {
            fetch_file_save_remove(fetch.file_save);
            printf("\033[31mError: Failed to save file to %s\r\n\033[0m", path);
        } else {
            printf("\033[32mFile successfully saved to %s\r\n\033[0m", path);
            result = true;
        }
        fetch_file_save_free(fetch.file_save);
    }
    fflush(stdout);
    // The client goes before the queue and buffers that its callbacks use. The loop above ended
    // with the client idle, which fetch_client_free insists on.
    fetch_client_free(fetch.fetch_client);
    tovu_message_queue_free(fetch.status_queue);
    tovu_stream_buffer_free(fetch.buffer_error);
    tovu_stream_buffer_free(fetch.buffer_rx);
    tovu_string_free(url);
    return result;
}

} // namespace

bool fetch_download_file(const char* url, const char* path) {
    tovu_check(url);
    tovu_check(path);
    return fetch_run(url, path);
}

void fetch_command(PipeSide* pipe, TovuString* args, void* context) {
    (void)pipe;
    (void)context;
    TovuString* url = tovu_string_alloc();
    TovuString* path = tovu_string_alloc();
    if (!args_read_string_and_trim(args, url)) {
        printf("Usage:\r\n");
        printf("fetch <url> [path]: url is an http:// or https:// address with an optional "
               ":port; path is a file under /ext or /bkp to save the response to\r\n");
    } else {
        const bool to_file = args_read_string_and_trim(args, path);
        // Without a second argument the path is NULL, which selects printing instead of saving.
        // The result is not needed here, since fetch_run has already printed the outcome.
        fetch_run(tovu_string_get_cstr(url), to_file ? tovu_string_get_cstr(path) : NULL);
    }
    tovu_string_free(path);
    tovu_string_free(url);
}
