// The C library's file streams of the firmware, as the device's C library builds them on the
// system calls: fopen's mode becomes the device's open flags, every other call goes straight to
// its system call. The streams are unbuffered; each read or write is one system call.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
int _open(const char* path, int flags, int mode);
int _close(int fd);
int _read(int fd, char* buffer, int count);
int _write(int fd, const char* buffer, int count);
int _lseek(int fd, int offset, int whence);
}

namespace {

// Open flags as the device's C library numbers them.
constexpr int kWriteOnly = 0x0001;
constexpr int kReadWrite = 0x0002;
constexpr int kAppend = 0x0008;
constexpr int kCreate = 0x0200;
constexpr int kTruncate = 0x0400;
constexpr int kExclusive = 0x0800;

// What the FILE pointers handed out here really point to. They fit only the functions below; the
// host library's own stdio calls would misread them.
struct Stream {
    int fd;
    bool eof;
    bool error;
};

Stream* stream_of(FILE* file) {
    return reinterpret_cast<Stream*>(file);
}

// fopen's mode string: "r", "w", "a", each with an optional "+", "b" and (after w) "x".
bool flags_of(const char* mode, int* flags) {
    int f = 0;
    switch (mode[0]) {
        case 'r':
            f = 0;
            break;
        case 'w':
            f = kWriteOnly | kCreate | kTruncate;
            break;
        case 'a':
            f = kWriteOnly | kCreate | kAppend;
            break;
        default:
            return false;
    }
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        if (*c == '+') {
            // Swaps only the access mode and keeps the other flags: "w+" turns 0x0601 into 0x0602.
            f = (f & ~kWriteOnly) | kReadWrite;
        } else if (*c == 'x' && (f & kTruncate)) {
            // Only 'w' sets kTruncate, so "rx" and "ax" fall through to the next branch and are
            // refused.
            f |= kExclusive;
        } else if (*c != 'b') {
            return false;
        }
    }
    *flags = f;
    return true;
}

} // namespace

extern "C" {

FILE* dolv_fw_fopen(const char* path, const char* mode) {
    int flags = 0;
    if (path == nullptr || mode == nullptr || !flags_of(mode, &flags)) {
        return nullptr;
    }
    int fd = _open(path, flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    Stream* s = new (std::nothrow) Stream{fd, false, false};
    if (s == nullptr) {
        // No stream owns the descriptor yet, so it has to be closed here or it would leak.
        _close(fd);
        return nullptr;
    }
    return reinterpret_cast<FILE*>(s);
}

// The stream is freed even when _close reports a failure, so the pointer must not be used again
// either way.
int dolv_fw_fclose(FILE* file) {
    Stream* s = stream_of(file);
    int result = _close(s->fd);
    delete s;
    return result;
}

// Returns whole items only: 10 bytes read with size 4 give 2, though the last 2 bytes are in the
// buffer and the file position has moved past them.
size_t dolv_fw_fread(void* buffer, size_t size, size_t count, FILE* file) {
    Stream* s = stream_of(file);
    if (size == 0 || count == 0) {
        return 0;
    }
    size_t wanted = size * count;
    size_t done = 0;
    while (done < wanted) {
        // The system call takes its count as an int, so a request is cut into pieces of at most 1
        // GiB.
        size_t chunk = wanted - done > 0x40000000U ? 0x40000000U : wanted - done;
        int n = _read(s->fd, static_cast<char*>(buffer) + done, static_cast<int>(chunk));
        if (n < 0) {
            s->error = true;
            break;
        }
        done += static_cast<size_t>(n);
        // A short read counts as the end of the file. A read that ends exactly at the last byte
        // leaves eof clear; the next one gets 0 bytes and sets it.
        if (static_cast<size_t>(n) < chunk) {
            s->eof = true;
            break;
        }
    }
    return done / size;
}

size_t dolv_fw_fwrite(const void* buffer, size_t size, size_t count, FILE* file) {
    Stream* s = stream_of(file);
    if (size == 0 || count == 0) {
        return 0;
    }
    size_t wanted = size * count;
    size_t done = 0;
    while (done < wanted) {
        size_t chunk = wanted - done > 0x40000000U ? 0x40000000U : wanted - done;
        int n = _write(s->fd, static_cast<const char*>(buffer) + done, static_cast<int>(chunk));
        // Unlike a short read, a short write is an error; the bytes that did get out still count
        // towards the result.
        if (n < 0 || static_cast<size_t>(n) < chunk) {
            s->error = true;
            if (n > 0) {
                done += static_cast<size_t>(n);
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done / size;
}

int dolv_fw_fseek(FILE* file, long offset, int whence) {
    Stream* s = stream_of(file);
    // Where long is 64 bits wide, an offset beyond int would be cut by the cast below and seek to
    // the wrong place.
    if (offset < -0x7fffffffL - 1 || offset > 0x7fffffffL) {
        return -1;
    }
    if (_lseek(s->fd, static_cast<int>(offset), whence) < 0) {
        return -1;
    }
    // Only a seek that worked clears eof, and error stays set until a rewind.
    s->eof = false;
    return 0;
}

long dolv_fw_ftell(FILE* file) {
    // Moving by 0 from the current position (whence 1) changes nothing and returns the offset.
    return _lseek(stream_of(file)->fd, 0, 1);
}

void dolv_fw_rewind(FILE* file) {
    Stream* s = stream_of(file);
    // There is no result to report a failed seek with; both flags are cleared regardless.
    _lseek(s->fd, 0, 0);
    s->eof = false;
    s->error = false;
}

int dolv_fw_feof(FILE* file) {
    return stream_of(file)->eof ? 1 : 0;
}

int dolv_fw_ferror(FILE* file) {
    return stream_of(file)->error ? 1 : 0;
}

} // extern "C"
