/*
 * Collects log lines and event types in global lists and lets a test thread block on thread flags
 * until the loader or an application gets somewhere. start_loader comes first: it makes the
 * calling thread the waiter and returns the loader that stop_and_wait and send_raw work on.
 */
#include "loader_test_util.h"

#include "glimmet.h"

#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <gtest/gtest.h>

namespace loader_test {

std::vector<std::string> log_lines;
std::vector<int> loader_events;

namespace {

void capture(const uint8_t* data, size_t size, void*) {
    // Kept between calls: a line may arrive in pieces and is stored only once its \r\n is found.
    static std::string pending;
    pending.append(reinterpret_cast<const char*>(data), size);
    size_t end;
    while ((end = pending.find("\r\n")) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        std::string plain;
        for (size_t i = 0; i < line.size(); i++) {
            if (line[i] == '\033') {
                // Skips a sequence such as \033[0m up to its m; without an m the rest of the line
                // is dropped.
                i = line.find('m', i);
                if (i == std::string::npos) {
                    break;
                }
                continue;
            }
            plain.push_back(line[i]);
        }
        // Searched after the colours are gone, since their sequences contain a [ too.
        size_t tag = plain.find('[');
        log_lines.push_back(tag == std::string::npos ? plain : plain.substr(tag));
    }
}

void on_loader_event(const void* message, void*) {
    LoaderEventType type = static_cast<const LoaderEvent*>(message)->type;
    loader_events.push_back(type);
    if (type == LoaderEventTypeApplicationStopped) {
        tovu_thread_flags_set(loader_test_waiter, kAppStopped);
    }
}

} // namespace

size_t log_index(const std::string& line) {
    for (size_t i = 0; i < log_lines.size(); i++) {
        if (log_lines[i] == line) {
            return i;
        }
    }
    return SIZE_MAX;
}

bool wait_flag(uint32_t flag) {
    uint32_t seen = tovu_thread_flags_wait(flag, TovuFlagWaitAny, 5000);
    return (seen & TovuFlagError) == 0 && (seen & flag) != 0;
}

Loader* start_loader() {
    loader_test_waiter = tovu_thread_get_current_id();
    // Added before the services start, so that their first lines are captured.
    tovu_log_add_handler(TovuLogHandler{capture, nullptr});
    glimmet_init_services();
    Loader* loader = static_cast<Loader*>(tovu_record_open(RECORD_LOADER));
    tovu_pubsub_subscribe(loader_get_pubsub(loader), on_loader_event, nullptr);
    return loader;
}

std::string text(const TovuString* string) {
    return tovu_string_get_cstr(string);
}

void stop_and_wait(Loader* loader) {
    // A failed ASSERT returns from this function only; the calling test runs on.
    ASSERT_EQ(loader_stop(loader), LoaderStatusOk);
    ASSERT_TRUE(wait_flag(kAppStopped));
}

void send_raw(Loader* loader, LoaderMessage message) {
    message.api_lock = api_lock_alloc_locked();
    tovu_message_queue_put(loader->queue, &message, TovuWaitForever);
    // Blocks until the receiver unlocks the request, so results are ready on return.
    api_lock_wait_unlock_and_free(message.api_lock);
}
} // namespace loader_test
