/*
 * Tar archive reading with microtar's API: this project's own implementation of that library's
 * public interface, written from its documentation and the POSIX ustar format, not from its
 * source.
 *
 * The caller supplies the stream through four callbacks in the mtar_t (read, write, seek,
 * close) and the context in `stream`. Differences from the original, which the firmware relies
 * on:
 *  - positions and sizes are 64-bit, so an entry near 8 GiB cannot wrap the next header's
 *    position;
 *  - read and write callbacks return the number of bytes moved (the size asked for) or a
 *    negative MTAR_E* code; seek and close return MTAR_ESUCCESS or a negative code;
 *  - mtar_read_data returns the number of bytes read (at most what is left of the entry) or a
 *    negative code;
 *  - a ustar header's prefix field is joined to its name ("prefix/name"), so names up to 255
 *    bytes read whole;
 *  - mtar_foreach walks the entries from the start;
 *  - the stream only moves forward (or back to 0 by mtar_rewind): reading a header moves to
 *    its data, and mtar_next skips what is left of the entry, so a stream that cannot seek
 *    back (a decompressor) can be read;
 *  - no function opens files by name (the firmware has no stdio files).
 */
#ifndef MICROTAR_H
#define MICROTAR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7,
    MTAR_ENOTFOUND = -8,
};

enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
};

/** Longest name an entry can carry: a 155-byte prefix, a slash and a 100-byte name. */
#define MTAR_NAME_MAX 256

typedef struct {
    unsigned mode;
    unsigned owner;
    uint64_t size;
    unsigned mtime;
    unsigned type;
    char name[MTAR_NAME_MAX + 1];
    char linkname[101];
} mtar_header_t;

typedef struct mtar_t mtar_t;

struct mtar_t {
    int (*read)(mtar_t* tar, void* data, unsigned size);
    int (*write)(mtar_t* tar, const void* data, unsigned size);
    int (*seek)(mtar_t* tar, uint64_t pos);
    int (*close)(mtar_t* tar);
    void* stream;
    uint64_t pos;
    uint64_t remaining_data;
    uint64_t last_header;
    uint64_t last_size; /**< the data size of the last header read */
};

typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* param);

const char* mtar_strerror(int err);

int mtar_close(mtar_t* tar);
int mtar_seek(mtar_t* tar, uint64_t pos);
int mtar_rewind(mtar_t* tar);
/** Moves to the header after the entry of the last header read. */
int mtar_next(mtar_t* tar);
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* header);
/** Reads the header at the current position and moves to its data; MTAR_ENULLRECORD at the
 * end-of-archive block, MTAR_EBADCHKSUM for a damaged header. */
int mtar_read_header(mtar_t* tar, mtar_header_t* header);
/** Reads up to `size` bytes of the current entry's data; the count, 0 at its end, or a
 * negative code. */
int mtar_read_data(mtar_t* tar, void* ptr, unsigned size);
/** Calls `cb` for every entry from the start, in order; a non-zero result stops the walk and
 * is returned. The end-of-archive block ends it with MTAR_ESUCCESS. */
int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* param);

#ifdef __cplusplus
}
#endif

#endif
