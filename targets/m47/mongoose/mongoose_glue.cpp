// The networking library's platform hooks and its storage-backed file system.

#include "mongoose_glue.h"

#include "storage.h"
#include "tovu_hal_random.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/mutex.h"
#include "tovu/core/thread.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/tovu_string.h"

#include <stdarg.h>
#include <stdlib.h>

// Supplies the web library with time, random bytes, log output and a table of file callbacks that
// end in storage service calls. Each file callback opens the storage record for its own duration,
// while the File returned by an open lives on as the library's descriptor until it is passed to
// the close callback. Between those two calls the file also has an entry in a mutex-guarded list,
// which later opens consult before they reach the storage service. A log line takes two calls, the
// prefix first and then the message with the line ending.
#define TAG "MongooseGlue"

// Entry names handed to a listing callback: at most 255 bytes.
#define HTTP_FS_NAME_SIZE 256

/* ---- Clock, random numbers, log lines ------------------------------------------------------ */

uint64_t mg_millis(void) {
    // The tick is widened before the multiplication so the product cannot wrap at 32 bits:
    // 5,000,000 ticks times 1000 is already above 4,294,967,295. Multiplying before dividing keeps
    // precision when the tick frequency is not 1000 Hz.
    return (uint64_t)tovu_get_tick() * 1000U / tovu_kernel_get_tick_frequency();
}

bool mg_random(void* buf, size_t len) {
    tovu_hal_random_fill_buf((uint8_t*)buf, (uint32_t)len);
    return true;
}

void mg_log_prefix(int ll, const char* file, int line, const char* fname) {
    (void)file;
    const char* colour = "\033[0m";
    const char* letter = " ";
    switch (ll) {
        case MG_LL_ERROR:
            colour = "\033[0;31m";
            letter = "E";
            break;
        case MG_LL_INFO:
            colour = "\033[0;32m";
            letter = "I";
            break;
        case MG_LL_DEBUG:
            colour = "\033[0;34m";
            letter = "D";
            break;
        case MG_LL_VERBOSE:
            colour = "\033[0;35m";
            letter = "T";
            break;
        default:
            break;
    }
    TovuString* prefix = tovu_string_alloc_printf(
        "%lu %s[%s][%s] \033[0m", (unsigned long)tovu_get_tick(), colour, letter, "Mongoose");
    tovu_string_cat_printf(prefix, "%s:%u ", fname != NULL ? fname : "", (unsigned)line);
    tovu_log_puts(tovu_string_get_cstr(prefix));
    tovu_string_free(prefix);
}

void mg_log(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    TovuString* message = tovu_string_alloc_vprintf(fmt, args);
    va_end(args);
    tovu_string_cat_str(message, "\r\n");
    tovu_log_puts(tovu_string_get_cstr(message));
    tovu_string_free(message);
}

/* ---- File system on the storage service ---------------------------------------------------- */

namespace {

// The record "storage", open for the length of one operation.
// A length for the storage calls, which take 32 bits (the whole of a length on the device).
uint32_t storage_length(size_t length) {
    // The clamp matters where size_t is 64 bits: a length of 5 GiB becomes 4,294,967,295 instead
    // of being cut to its low 32 bits, 1 GiB. Reads and writes return the count the storage call
    // gives, so the caller can see a shorter transfer.
    uint64_t wide = length; // size_t is 32 bits on the device
    return wide > UINT32_MAX ? UINT32_MAX : (uint32_t)wide;
}

// Pairs each record open with one close on every return path. Copying is disabled because a second
// destructor would close the record once too often.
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

// Returns the flag bits, or 0 on failure with both outputs untouched. Either output pointer may be
// null.
int fs_stat(const char* path, size_t* size, time_t* mtime) {
    TOVU_LOG_D(TAG, "fs_stat: %s", path);
    StorageRecord storage;
    FileInfo info = {};
    if (storage_common_stat(storage.get(), path, &info) != FSE_OK) {
        return 0;
    }
    // The table's size is 32 bits wide on the device: a larger file has no size it could give
    if (info.size > UINT32_MAX) {
        TOVU_LOG_W(TAG, "fs_stat: %s: too large", path);
        return 0;
    }
    uint32_t timestamp = 0;
    // A missing timestamp does not fail the stat; the file is reported with time 0.
    if (storage_common_timestamp(storage.get(), path, &timestamp) != FSE_OK) {
        timestamp = 0;
    }
    if (size != NULL) {
        *size = (size_t)info.size;
    }
    if (mtime != NULL) {
        *mtime = (time_t)(uint64_t)timestamp;
    }
    return MG_FS_READ | MG_FS_WRITE | (file_info_is_dir(&info) ? MG_FS_DIR : 0);
}

void fs_list(const char* path, void (*fn)(const char*, void*), void* userdata) {
    TOVU_LOG_D(TAG, "fs_list: %s", path);
    StorageRecord storage;
    File* dir = storage_file_alloc(storage.get());
    if (storage_dir_open(dir, path)) {
        FileInfo info;
        char name[HTTP_FS_NAME_SIZE];
        // The one name buffer is overwritten by each read, so a callback that keeps a name must
        // copy it. The callback runs while the directory and the storage record are still open.
        while (storage_dir_read(dir, &info, name, sizeof name)) {
            fn(name, userdata);
        }
        storage_dir_close(dir);
    }
    storage_file_free(dir);
}

// The files the table holds open, with the thread that opened each. The storage service makes an
// open of a path held open wait for its close: for the thread holding it (an upload between two
// polls of the web server) that close would never come, so such an open fails at once.
struct OpenFile {
    File* file;
    TovuThreadId owner;
    TovuString* path;
    OpenFile* next;
};

OpenFile* open_files = NULL;

// The lock of open_files, made by its first user.
class OpenFilesLock {
public:
    // The constructor blocks without a timeout until the mutex is free, and the mutex is held
    // until the end of the enclosing scope.
    OpenFilesLock() : mutex_(get()) { tovu_mutex_acquire(mutex_, TovuWaitForever); }
    ~OpenFilesLock() { tovu_mutex_release(mutex_); }
    OpenFilesLock(const OpenFilesLock&) = delete;
    OpenFilesLock& operator=(const OpenFilesLock&) = delete;

private:
    static TovuMutex* get() {
        static TovuMutex* mutex = NULL;
        TovuMutex* made = NULL;
        if (mutex == NULL) {
            // The allocation is done before the critical section, so two threads may each make a
            // mutex. The second null test lets just one be published; the other thread keeps its
            // own in made and frees it below.
            made = tovu_mutex_alloc(TovuMutexTypeNormal);
            TOVU_CRITICAL_ENTER();
            if (mutex == NULL) {
                mutex = made;
                made = NULL;
            }
            TOVU_CRITICAL_EXIT();
        }
        if (made != NULL) {
            tovu_mutex_free(made);
        }
        return mutex;
    }
    TovuMutex* mutex_;
};

bool held_by_current_thread(Storage* storage, const char* path) {
    TovuThreadId current = tovu_thread_get_current_id();
    OpenFilesLock lock;
    for (OpenFile* f = open_files; f != NULL; f = f->next) {
        // The owner is compared first, so paths opened by other threads are not compared. The
        // storage service judges equivalence, which also catches another spelling such as
        // INDEX.html for index.html.
        if (f->owner == current &&
            storage_common_equivalent_path(storage, tovu_string_get_cstr(f->path), path)) {
            return true;
        }
    }
    return false;
}

void* fs_open(const char* path, int flags) {
    TOVU_LOG_D(TAG, "fs_open: %s (flags: 0x%x)", path, (unsigned)flags);
    if (flags & MG_FS_DIR) {
        TOVU_LOG_W(TAG, "TODO: %s MG_FS_DIR", "fs_open");
        return NULL;
    }
    StorageRecord storage;
    if (held_by_current_thread(storage.get(), path)) {
        TOVU_LOG_W(TAG, "fs_open: %s: held open by this thread", path);
        return NULL;
    }
    File* file = storage_file_alloc(storage.get());
    // The write flag decides alone: flags 0x3 and write without read both open for reading and
    // writing in append mode. Without it the file must already exist.
    bool opened = (flags & MG_FS_WRITE)
                      ? storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_APPEND)
                      : storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if (!opened) {
        storage_file_free(file);
        return NULL;
    }
    OpenFile* entry = (OpenFile*)malloc(sizeof *entry);
    tovu_check(entry != NULL);
    entry->file = file;
    entry->owner = tovu_thread_get_current_id();
    entry->path = tovu_string_alloc_set_str(path);
    // The list is locked only after the storage open has returned, so an open that waits on
    // another thread's file does not keep that thread's fs_close from taking the lock. The lock is
    // released before the record closes, as locals are destroyed in reverse order.
    OpenFilesLock lock;
    entry->next = open_files;
    open_files = entry;
    return file;
}

void fs_close(void* fd) {
    TOVU_LOG_D(TAG, "fs_close: fd=%p", fd);
    StorageRecord storage;
    OpenFile* entry = NULL;
    {
        OpenFilesLock lock;
        // Walking the links rather than the entries lets the head and a middle entry be removed
        // the same way. The inner scope drops the lock before the storage close, and the entry is
        // gone before the File is freed, so a new File at the same address cannot match an old
        // entry.
        for (OpenFile** link = &open_files; *link != NULL; link = &(*link)->next) {
            if ((*link)->file == (File*)fd) {
                entry = *link;
                *link = entry->next;
                break;
            }
        }
    }
    if (entry != NULL) {
        tovu_string_free(entry->path);
        free(entry);
    }
    storage_file_close((File*)fd);
    storage_file_free((File*)fd);
}

size_t fs_read(void* fd, void* buf, size_t len) {
    StorageRecord storage;
    size_t result = storage_file_read((File*)fd, buf, storage_length(len));
    TOVU_LOG_T(TAG, "fs_read: fd=%p, len=%zu, result=%zu", fd, len, result);
    return result;
}

size_t fs_write(void* fd, const void* buf, size_t len) {
    TOVU_LOG_T(TAG, "fs_write: fd=%p, len=%zu", fd, len);
    StorageRecord storage;
    size_t result = storage_file_write((File*)fd, buf, storage_length(len));
    TOVU_LOG_T(TAG, "fs_write: result=%zu", result);
    return result;
}

size_t fs_seek(void* fd, size_t offset) {
    StorageRecord storage;
    uint64_t wide = offset; // size_t is 32 bits on the device
    // The result is 1 or 0 for success, not the new position: a seek to offset 7 returns 1. An
    // offset above 32 bits gives 0 without calling the storage service.
    size_t result = wide <= UINT32_MAX && storage_file_seek((File*)fd, (uint32_t)wide, true);
    TOVU_LOG_D(TAG, "fs_seek: fd=%p, offset=%zu, result=%zu", fd, offset, result);
    return result;
}

bool fs_rename(const char* from, const char* to) {
    TOVU_LOG_D(TAG, "fs_rename: %s -> %s", from, to);
    StorageRecord storage;
    TOVU_LOG_W(TAG, "TODO: %s", "fs_rename");
    return false;
}

bool fs_remove(const char* path) {
    TOVU_LOG_D(TAG, "fs_remove: %s", path);
    StorageRecord storage;
    return storage_common_remove(storage.get(), path) == FSE_OK;
}

bool fs_mkdir(const char* path) {
    TOVU_LOG_D(TAG, "fs_mkdir: %s", path);
    StorageRecord storage;
    FS_Error error = storage_common_mkdir(storage.get(), path);
    TOVU_LOG_D(TAG, "fs_mkdir: result=%d", (int)error);
    return error == FSE_OK;
}

// The initialisers are positional, so their order must follow the members of mg_fs.
struct mg_fs http_fs = {
    fs_stat, fs_list, fs_open, fs_close, fs_read, fs_write, fs_seek, fs_rename, fs_remove, fs_mkdir,
};

} // namespace

struct mg_fs* http_fs_get(void) {
    return &http_fs;
}
