// Growable byte buffers of the networking library, on the firmware's heap.

#include "mongoose.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Any align above 1 works, not just powers of two: size 100 with align 64 gives 163 / 64 * 64 =
// 128.
size_t round_up(size_t size, size_t align) {
    return align <= 1 ? size : (size + align - 1) / align * align;
}

} // namespace

// Sets the capacity, not the length; shrinking below len cuts the contents. A real change moves
// the bytes, so pointers into the old buf go stale.
bool mg_iobuf_resize(struct mg_iobuf* io, size_t size) {
    if (size == 0) {
        mg_iobuf_free(io);
        return true;
    }
    size = round_up(size, io->align);
    if (size == io->size) {
        return true;
    }
    // The old buffer is released only after this succeeds, so a failed resize leaves io as it was.
    unsigned char* buf = (unsigned char*)calloc(1, size);
    if (buf == NULL) {
        MG_ERROR(("%lu bytes: out of memory", (unsigned long)size));
        return false;
    }
    size_t keep = io->len < size ? io->len : size;
    if (keep > 0) {
        memcpy(buf, io->buf, keep);
    }
    free(io->buf);
    io->buf = buf;
    io->size = size;
    io->len = keep;
    return true;
}

// Inserts at ofs and returns the new total length, not the count added; 0 means nothing was
// changed.
size_t mg_iobuf_add(struct mg_iobuf* io, size_t ofs, const void* buf, size_t len) {
    if (ofs > io->len || len > SIZE_MAX - io->len) {
        return 0;
    }
    size_t needed = io->len + len;
    if (needed > io->size && !mg_iobuf_resize(io, needed)) {
        return 0;
    }
    // The tail moves first, or the new bytes would overwrite it.
    if (ofs < io->len) {
        memmove(io->buf + ofs + len, io->buf + ofs, io->len - ofs);
    }
    if (len > 0) {
        if (buf != NULL) {
            memcpy(io->buf + ofs, buf, len);
        } else {
            memset(io->buf + ofs, 0, len);
        }
    }
    io->len += len;
    return io->len;
}

// Returns the count removed, clamped to what follows ofs; the capacity stays.
size_t mg_iobuf_del(struct mg_iobuf* io, size_t ofs, size_t len) {
    if (ofs >= io->len) {
        return 0;
    }
    if (len > io->len - ofs) {
        len = io->len - ofs;
    }
    memmove(io->buf + ofs, io->buf + ofs + len, io->len - ofs - len);
    io->len -= len;
    return len;
}

void mg_iobuf_free(struct mg_iobuf* io) {
    free(io->buf);
    io->buf = NULL;
    io->size = 0;
    io->len = 0;
}
