#include "tovu/core/log.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/mutex.h"
#include "tovu/core/tovu_string.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct TovuLogHandlerItem {
    TovuLogHandler handler;
    TovuLogHandlerItem* next;
};

struct TovuLogParams {
    TovuLogLevel log_level;
    TovuMutex* mutex;                // recursive; a whole line is written under it
    TovuLogHandlerItem* tx_handlers; // newest first
};

TovuLogParams tovu_log = {TovuLogLevelInfo, nullptr, nullptr};

// Nesting depth of the log lock taken by this module. Interrupts read it beside the mutex's
// owner: before the scheduler runs the lock has no owner task, yet it is held.
volatile uint32_t tovu_log_lock_depth = 0;

struct TovuLogLevelDescription {
    const char* name;
    TovuLogLevel level;
};

constexpr TovuLogLevelDescription TOVU_LOG_LEVEL_DESCRIPTIONS[] = {
    {"default", TovuLogLevelDefault}, {"none", TovuLogLevelNone},   {"error", TovuLogLevelError},
    {"warn", TovuLogLevelWarn},       {"info", TovuLogLevelInfo},   {"debug", TovuLogLevelDebug},
    {"trace", TovuLogLevelTrace},
};

struct TovuLogDecoration {
    const char* letter;
    const char* colour;
};

TovuLogDecoration decoration_of(TovuLogLevel level) {
    switch (level) {
    case TovuLogLevelError:
        return {"E", "\033[0;31m"};
    case TovuLogLevelWarn:
        return {"W", "\033[0;33m"};
    case TovuLogLevelInfo:
        return {"I", "\033[0;32m"};
    case TovuLogLevelDebug:
        return {"D", "\033[0;34m"};
    case TovuLogLevelTrace:
        return {"T", "\033[0;35m"};
    default:
        return {" ", "\033[0m"};
    }
}

// Takes the log lock from a thread: waiting without limit once the scheduler runs (failure is a
// contract violation), without waiting before. Returns whether it was taken.
bool log_lock() {
    if (tovu_kernel_is_running()) {
        tovu_check(tovu_mutex_acquire(tovu_log.mutex, TovuWaitForever) == TovuStatusOk);
    } else if (tovu_mutex_acquire(tovu_log.mutex, 0) != TovuStatusOk) {
        return false;
    }
    tovu_log_lock_depth = tovu_log_lock_depth + 1;
    return true;
}

void log_unlock() {
    tovu_log_lock_depth = tovu_log_lock_depth - 1;
    tovu_check(tovu_mutex_release(tovu_log.mutex) == TovuStatusOk);
}

void call_handlers(const uint8_t* data, size_t size) {
    TovuLogHandlerItem* item = tovu_log.tx_handlers;
    while (item) {
        // Read on before the call: a handler may remove itself.
        TovuLogHandlerItem* next = item->next;
        item->handler.callback(data, size, item->handler.context);
        item = next;
    }
}

inline bool same_handler(const TovuLogHandler& a, const TovuLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

} // namespace

extern "C" {

void tovu_log_init(void) {
    tovu_check(tovu_log.mutex == nullptr);
    tovu_log.log_level = TovuLogLevelInfo;
    tovu_log.tx_handlers = nullptr;
    tovu_log.mutex = tovu_mutex_alloc(TovuMutexTypeRecursive);
    tovu_check(tovu_log.mutex != nullptr);
}

bool tovu_log_add_handler(TovuLogHandler handler) {
    tovu_check(handler.callback != nullptr);
    tovu_check(tovu_log.mutex != nullptr);
    tovu_check(log_lock());
    bool present = false;
    for (TovuLogHandlerItem* item = tovu_log.tx_handlers; item; item = item->next) {
        if (same_handler(item->handler, handler)) {
            present = true;
            break;
        }
    }
    if (!present) {
        auto* item = static_cast<TovuLogHandlerItem*>(malloc(sizeof(TovuLogHandlerItem)));
        tovu_check(item != nullptr);
        item->handler = handler;
        item->next = tovu_log.tx_handlers;
        tovu_log.tx_handlers = item;
    }
    log_unlock();
    return !present;
}

bool tovu_log_remove_handler(TovuLogHandler handler) {
    tovu_check(tovu_log.mutex != nullptr);
    tovu_check(log_lock());
    bool removed = false;
    TovuLogHandlerItem** link = &tovu_log.tx_handlers;
    while (*link) {
        TovuLogHandlerItem* item = *link;
        if (same_handler(item->handler, handler)) {
            *link = item->next;
            free(item);
            removed = true;
        } else {
            link = &item->next;
        }
    }
    log_unlock();
    return removed;
}

void tovu_log_print_format(TovuLogLevel level, const char* tag, const char* format, ...) {
    tovu_check(tag != nullptr);
    tovu_check(format != nullptr);
    if (level > tovu_log.log_level) {
        return;
    }
    // Formatted lines are written by threads only; an interrupt has the raw output.
    if (tovu_log.mutex == nullptr || tovu_kernel_is_irq_or_masked()) {
        return;
    }
    if (!log_lock()) {
        return;
    }
    TovuLogDecoration decoration = decoration_of(level);
    TovuString* line = tovu_string_alloc();
    // Room for the head and a typical message, so that each is formatted in one pass.
    tovu_string_reserve(line, 95);
    // The kernel tick is one millisecond.
    tovu_string_printf(line, "%lu %s[%s][%s] \033[0m", (unsigned long)tovu_get_tick(),
                       decoration.colour, decoration.letter, tag);
    tovu_log_puts(tovu_string_get_cstr(line));

    va_list args;
    va_start(args, format);
    tovu_string_vprintf(line, format, args);
    va_end(args);
    tovu_log_tx(reinterpret_cast<const uint8_t*>(tovu_string_get_cstr(line)),
                tovu_string_size(line));
    tovu_string_free(line);

    tovu_log_puts("\r\n");
    log_unlock();
}

void tovu_log_tx(const uint8_t* data, size_t size) {
    tovu_check(data != nullptr || size == 0);
    if (size == 0 || tovu_log.mutex == nullptr) {
        // Before tovu_log_init there are no handlers.
        return;
    }
    if (tovu_kernel_is_irq_or_masked()) {
        // Interrupts and masked code cannot wait: write only while no thread holds the lock.
        if (tovu_log_lock_depth == 0 && tovu_mutex_get_owner(tovu_log.mutex) == nullptr) {
            call_handlers(data, size);
        }
        return;
    }
    if (!log_lock()) {
        return;
    }
    call_handlers(data, size);
    log_unlock();
}

void tovu_log_puts(const char* data) {
    tovu_check(data != nullptr);
    tovu_log_tx(reinterpret_cast<const uint8_t*>(data), strlen(data));
}

void tovu_log_putu32(uint32_t value) {
    char digits[11];
    char* p = digits + sizeof digits;
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    tovu_log_puts(p);
}

void tovu_log_puthex32(uint32_t value) {
    char digits[9];
    char* p = digits + sizeof digits;
    *--p = '\0';
    do {
        *--p = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value);
    tovu_log_puts(p);
}

void tovu_log_set_level(TovuLogLevel level) {
    tovu_check(level <= TovuLogLevelTrace);
    tovu_log.log_level = level == TovuLogLevelDefault ? TovuLogLevelInfo : level;
}

TovuLogLevel tovu_log_get_level(void) {
    return tovu_log.log_level;
}

bool tovu_log_level_to_string(TovuLogLevel level, const char** str) {
    tovu_check(str != nullptr);
    for (const TovuLogLevelDescription& row : TOVU_LOG_LEVEL_DESCRIPTIONS) {
        if (row.level == level) {
            *str = row.name;
            return true;
        }
    }
    return false;
}

bool tovu_log_level_from_string(const char* str, TovuLogLevel* level) {
    tovu_check(str != nullptr);
    tovu_check(level != nullptr);
    for (const TovuLogLevelDescription& row : TOVU_LOG_LEVEL_DESCRIPTIONS) {
        if (strcmp(row.name, str) == 0) {
            *level = row.level;
            return true;
        }
    }
    return false;
}

} // extern "C"
