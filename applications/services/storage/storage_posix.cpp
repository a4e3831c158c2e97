// The system calls of the C library's file streams over the storage client: a table from
// descriptors to storage files, filled from the lowest free descriptor up.

#include "storage_posix.h"

#include "libc_stat.h"
#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define TAG "StoragePosix"

namespace {

// The descriptor map: slot i holds the file of descriptor i (null when free); the slots grow on
// demand, so the lowest free descriptor is the first empty slot.
struct StoragePosix {
    Storage* storage;
    File** files;
    uint32_t capacity;
};

StoragePosix* storage_posix = nullptr;

StoragePosix* posix(void) {
    tovu_check(storage_posix != nullptr);
    return storage_posix;
}

File* storage_posix_file(int fd) {
    StoragePosix* p = posix();
    if (fd < 0 || (uint32_t)fd >= p->capacity || p->files[fd] == nullptr) {
        tovu_crash("StoragePosix: descriptor not open");
    }
    return p->files[fd];
}

uint16_t storage_posix_add(File* file) {
    StoragePosix* p = posix();
    uint32_t fd = 0;
    while (fd < p->capacity && p->files[fd] != nullptr) {
        ++fd;
    }
    if (fd >= STORAGE_POSIX_MAX_FILES) {
        tovu_crash("StoragePosix: too many open files");
    }
    if (fd == p->capacity) {
        uint32_t capacity = p->capacity == 0 ? 4U : p->capacity * 2U;
        if (capacity > STORAGE_POSIX_MAX_FILES) {
            capacity = STORAGE_POSIX_MAX_FILES;
        }
        File** files = static_cast<File**>(realloc(p->files, capacity * sizeof(File*)));
        tovu_check(files != nullptr);
        memset(files + p->capacity, 0, (capacity - p->capacity) * sizeof(File*));
        p->files = files;
        p->capacity = capacity;
    }
    p->files[fd] = file;
    return (uint16_t)fd;
}

FS_AccessMode storage_posix_access_mode(int flags) {
    if (flags & STORAGE_POSIX_O_WRONLY) {
        return FSAM_WRITE;
    }
    if (flags & STORAGE_POSIX_O_RDWR) {
        return FSAM_READ_WRITE;
    }
    return FSAM_READ;
}

// The usual meanings: create with truncate makes the file new, create with exclusive fails on an
// existing one, create alone keeps an existing one; append positions at the end (creating the
// file: the storage service's append mode always does); truncate alone is applied after opening.
FS_OpenMode storage_posix_open_mode(int flags) {
    bool create = flags & STORAGE_POSIX_O_CREAT;
    if (create && (flags & STORAGE_POSIX_O_EXCL)) {
        return FSOM_CREATE_NEW;
    }
    if (create && (flags & STORAGE_POSIX_O_TRUNC)) {
        return FSOM_CREATE_ALWAYS;
    }
    if (flags & STORAGE_POSIX_O_APPEND) {
        return FSOM_OPEN_APPEND;
    }
    if (create) {
        return FSOM_OPEN_ALWAYS;
    }
    return FSOM_OPEN_EXISTING;
}

} // namespace

extern "C" {

void storage_posix_api_init(Storage* storage) {
    tovu_check(storage != nullptr);
    if (storage_posix != nullptr) {
        tovu_crash("StoragePosix: already set up");
    }
    StoragePosix* p = static_cast<StoragePosix*>(calloc(1, sizeof(StoragePosix)));
    tovu_check(p != nullptr);
    p->storage = storage;
    storage_posix = p;
}

int _open(const char* path, int flags, int mode) {
    (void)mode;
    File* file = storage_file_alloc(posix()->storage);
    FS_AccessMode access_mode = storage_posix_access_mode(flags);
    FS_OpenMode open_mode = storage_posix_open_mode(flags);
    bool ok = storage_file_open(file, path, access_mode, open_mode);
    if (ok && open_mode == FSOM_OPEN_EXISTING && (flags & STORAGE_POSIX_O_TRUNC) &&
        access_mode != FSAM_READ) {
        ok = storage_file_truncate(file);
    }
    if (!ok) {
        TOVU_LOG_T(TAG, "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, error %d",
                   path, flags, (int)access_mode, (int)open_mode, (int)storage_file_get_error(file));
        storage_file_free(file);
        return -1;
    }
    uint16_t fd = storage_posix_add(file);
    TOVU_LOG_T(TAG, "Opened file %s, file %p", path, (void*)file);
    return fd;
}

int _close(int fd) {
    File* file = storage_posix_file(fd);
    TOVU_LOG_T(TAG, "close %p", (void*)file);
    storage_file_close(file);
    storage_file_free(file);
    posix()->files[fd] = nullptr;
    return 0;
}

int _read(int fd, char* buffer, int count) {
    File* file = storage_posix_file(fd);
    TOVU_LOG_T(TAG, "read %p, count %d", (void*)file, count);
    if (count <= 0) {
        return 0;
    }
    return (int)storage_file_read(file, buffer, (uint32_t)count);
}

int _write(int fd, const char* buffer, int count) {
    File* file = storage_posix_file(fd);
    TOVU_LOG_T(TAG, "write %p, count %d", (void*)file, count);
    if (count <= 0) {
        return 0;
    }
    return (int)storage_file_write(file, buffer, (uint32_t)count);
}

int _lseek(int fd, int offset, int whence) {
    File* file = storage_posix_file(fd);
    TOVU_LOG_T(TAG, "lseek %p, pos %d, whence %d", (void*)file, offset, whence);
    int64_t position = (int64_t)(uint32_t)storage_file_tell(file);
    int64_t size = (int64_t)(uint32_t)storage_file_size(file);
    int64_t target = 0;
    switch (whence) {
        case 0:
            target = offset;
            break;
        case 1:
            target = position + offset;
            break;
        case 2:
            target = size + offset;
            if (target < 0) {
                target = 0;
            }
            break;
        default:
            target = 0;
            break;
    }
    // A target before the start or beyond the 32-bit range is no position of the file.
    if (target < 0 || target > INT32_MAX) {
        return -1;
    }
    if (!storage_file_seek(file, (uint32_t)target, true)) {
        return -1;
    }
    return (int)target;
}

int _fstat(int fd, struct stat* st) {
    File* file = storage_posix_file(fd);
    TOVU_LOG_T(TAG, "fstat %p", (void*)file);
    libc_stat_regular_file(st, (uint32_t)storage_file_size(file));
    return 0;
}

int _isatty(int fd) {
    (void)fd;
    return 0;
}

int sniprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

int _fflush_r(struct _reent* reent, FILE* stream) {
    (void)reent;
    return fflush(stream);
}

} // extern "C"
