// Tar reading over caller-supplied streams: the ustar header block (512 bytes, octal fields, a
// checksum over the block with its own field counted as spaces), entries padded to 512-byte
// blocks, and an all-zero block at the end.

#include "microtar.h"

#include <cstring>

namespace {

// The reader walks an archive one header at a time: mtar_read_header loads and checks a block,
// mtar_read_data hands out the entry's bytes, and mtar_next moves to the following header. All
// three share the position and entry sizes kept in mtar_t, so a header has to be read before its
// data. mtar_find and mtar_foreach run this cycle themselves after a rewind to 0.
constexpr uint64_t kBlock = 512;

// Offsets and sizes of the header's fields (POSIX ustar).
struct Field {
    size_t offset;
    size_t size;
};
constexpr Field kName = {0, 100};
constexpr Field kMode = {100, 8};
constexpr Field kOwner = {108, 8};
constexpr Field kSize = {124, 12};
constexpr Field kMtime = {136, 12};
constexpr Field kChecksum = {148, 8};
constexpr Field kType = {156, 1};
constexpr Field kLinkname = {157, 100};
constexpr Field kMagic = {257, 6};
constexpr Field kPrefix = {345, 155};

// Treats a short count as a failure and advances pos only after a full read.
int read_bytes(mtar_t* tar, void* data, unsigned size) {
    int n = tar->read(tar, data, size);
    if (n < 0) {
        return n;
    }
    if (unsigned(n) != size) {
        return MTAR_EREADFAIL;
    }
    tar->pos += size;
    return MTAR_ESUCCESS;
}

// Gives the space that data takes with its padding: 1000 becomes 1511 / 512 * 512 = 1024, while 0
// and 1024 stay as they are. The sum must not wrap, which mtar_next checks beforehand.
uint64_t round_up(uint64_t n) {
    return (n + kBlock - 1) / kBlock * kBlock;
}

// An octal number field: leading spaces, octal digits up to a space or NUL. False when it holds
// anything else or does not fit 64 bits.
bool parse_octal(const uint8_t* block, Field f, uint64_t& out) {
    const uint8_t* p = block + f.offset;
    const uint8_t* end = p + f.size;
    while (p < end && *p == ' ') {
        ++p;
    }
    uint64_t value = 0;
    bool digits = false;
    for (; p < end && *p >= '0' && *p <= '7'; ++p) {
        // Another shift by three would push set bits out of the top.
        if (value > (UINT64_MAX >> 3)) {
            return false;
        }
        // "0000644" runs through 6, 52 and 420.
        value = (value << 3) | uint64_t(*p - '0');
        digits = true;
    }
    // Only padding may follow the digits, so "12 3" is refused instead of being read as 12.
    for (; p < end; ++p) {
        if (*p != ' ' && *p != '\0') {
            return false;
        }
    }
    // A blank field counts as 0, not as an error.
    out = digits ? value : 0;
    return true;
}

// The size field: octal, or the base-256 form (first byte 0x80) that tools use beyond 8 GiB.
bool parse_size(const uint8_t* block, uint64_t& out) {
    const uint8_t* p = block + kSize.offset;
    if (p[0] != 0x80) {
        return parse_octal(block, kSize, out);
    }
    uint64_t value = 0;
    for (size_t i = 1; i < kSize.size; ++i) {
        // The field has 11 value bytes, so the leading ones must be zero for the number to fit 64
        // bits.
        if (value > (UINT64_MAX >> 8)) {
            return false;
        }
        // Most significant byte first: a tail of 02 00 00 00 00 gives 2 << 32, which is 8 GiB.
        value = (value << 8) | p[i];
    }
    out = value;
    return true;
}

void copy_text(char* out, const uint8_t* block, Field f) {
    size_t n = strnlen(reinterpret_cast<const char*>(block + f.offset), f.size);
    memcpy(out, block + f.offset, n);
    out[n] = '\0';
}

int parse_header(const uint8_t* block, mtar_header_t* h) {
    // This test must precede the checksum: an all-zero block stores 0 but sums to 256 (eight
    // spaces of 32), so the archive's end would look like damage.
    bool zeros = true;
    for (uint64_t i = 0; i < kBlock && zeros; ++i) {
        zeros = block[i] == 0;
    }
    if (zeros) {
        return MTAR_ENULLRECORD;
    }
    // The checksum counts its own field as spaces; old tools summed signed bytes.
    uint64_t stored = 0;
    if (!parse_octal(block, kChecksum, stored)) {
        return MTAR_EBADCHKSUM;
    }
    uint64_t unsigned_sum = 0;
    int64_t signed_sum = 0;
    for (uint64_t i = 0; i < kBlock; ++i) {
        bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.size;
        uint8_t b = in_field ? uint8_t(' ') : block[i];
        unsigned_sum += b;
        // A byte of 0xC3 adds 195 to one sum and -61 to the other; the sums differ only when a
        // byte is 0x80 or above.
        signed_sum += int8_t(b);
    }
    if (stored != unsigned_sum && int64_t(stored) != signed_sum) {
        return MTAR_EBADCHKSUM;
    }

    uint64_t mode = 0, owner = 0, mtime = 0;
    if (!parse_octal(block, kMode, mode) || !parse_octal(block, kOwner, owner) ||
        !parse_size(block, h->size) || !parse_octal(block, kMtime, mtime)) {
        return MTAR_EFAILURE;
    }
    h->mode = unsigned(mode);
    h->owner = unsigned(owner);
    h->mtime = unsigned(mtime);
    h->type = block[kType.offset];

    char name[101];
    copy_text(name, block, kName);
    h->name[0] = '\0';
    // Only five magic bytes are compared, leaving the sixth unchecked. Without the magic, the
    // prefix bytes are ignored.
    if (memcmp(block + kMagic.offset, "ustar", 5) == 0 && block[kPrefix.offset] != 0) {
        copy_text(h->name, block, kPrefix);
        strcat(h->name, "/");
    }
    // The longest result, 155 + 1 + 100 characters and a NUL, exactly fills h->name.
    strcat(h->name, name);
    copy_text(h->linkname, block, kLinkname);
    return MTAR_ESUCCESS;
}

} // namespace

const char* mtar_strerror(int err) {
    switch (err) {
        case MTAR_ESUCCESS:
            return "success";
        case MTAR_EFAILURE:
            return "failure";
        case MTAR_EOPENFAIL:
            return "could not open";
        case MTAR_EREADFAIL:
            return "could not read";
        case MTAR_EWRITEFAIL:
            return "could not write";
        case MTAR_ESEEKFAIL:
            return "could not seek";
        case MTAR_EBADCHKSUM:
            return "bad checksum";
        case MTAR_ENULLRECORD:
            return "null record";
        case MTAR_ENOTFOUND:
            return "file not found";
        default:
            return "unknown error";
    }
}

int mtar_close(mtar_t* tar) {
    return tar->close != nullptr ? tar->close(tar) : MTAR_ESUCCESS;
}

// Leaves the entry's sizes alone, so mtar_rewind and mtar_next clear remaining_data before calling
// it.
int mtar_seek(mtar_t* tar, uint64_t pos) {
    int err = tar->seek(tar, pos);
    tar->pos = pos;
    return err;
}

int mtar_rewind(mtar_t* tar) {
    tar->remaining_data = 0;
    tar->last_header = 0;
    tar->last_size = 0;
    return mtar_seek(tar, 0);
}

int mtar_read_header(mtar_t* tar, mtar_header_t* header) {
    uint8_t block[kBlock];
    // The entry state is reset before the read, so after a failed header mtar_read_data returns 0
    // instead of bytes counted for the previous entry.
    tar->last_header = tar->pos;
    tar->last_size = 0;
    tar->remaining_data = 0;
    int err = read_bytes(tar, block, unsigned(kBlock));
    if (err != MTAR_ESUCCESS) {
        return err;
    }
    // Parsing into a local copy leaves the caller's header untouched on failure.
    mtar_header_t parsed = {};
    err = parse_header(block, &parsed);
    if (err != MTAR_ESUCCESS) {
        return err;
    }
    *header = parsed;
    tar->last_size = parsed.size;
    tar->remaining_data = parsed.size;
    return MTAR_ESUCCESS;
}

int mtar_next(mtar_t* tar) {
    // 64-bit arithmetic: even the largest size field moves forward, never round to behind.
    if (tar->last_size > UINT64_MAX - tar->last_header - 2 * kBlock) {
        return MTAR_ESEEKFAIL;
    }
    // Computed from the header, not from pos, so it holds however much data was read: a header at
    // 1024 with size 1000 leads to 1024 + 512 + 1024 = 2560.
    uint64_t next = tar->last_header + kBlock + round_up(tar->last_size);
    // Going backwards is refused because the stream may be unable to do it.
    if (next < tar->pos) {
        return MTAR_ESEEKFAIL;
    }
    tar->remaining_data = 0;
    return mtar_seek(tar, next);
}

// The first entry with exactly this name wins, and the stream is left at its data, ready for
// mtar_read_data. A null header just tests for presence.
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* header) {
    int err = mtar_rewind(tar);
    if (err != MTAR_ESUCCESS) {
        return err;
    }
    mtar_header_t h;
    while ((err = mtar_read_header(tar, &h)) == MTAR_ESUCCESS) {
        if (strcmp(h.name, name) == 0) {
            if (header != nullptr) {
                *header = h;
            }
            return MTAR_ESUCCESS;
        }
        err = mtar_next(tar);
        if (err != MTAR_ESUCCESS) {
            return err;
        }
    }
    return err == MTAR_ENULLRECORD ? MTAR_ENOTFOUND : err;
}

int mtar_read_data(mtar_t* tar, void* ptr, unsigned size) {
    // Capping at the remaining data keeps padding out of the result: 1000 bytes read through a
    // 600-byte buffer come as 600, 400, then 0.
    uint64_t n = size < tar->remaining_data ? size : tar->remaining_data;
    if (n == 0) {
        return 0;
    }
    int err = read_bytes(tar, ptr, unsigned(n));
    if (err != MTAR_ESUCCESS) {
        return err;
    }
    tar->remaining_data -= n;
    return int(n);
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* param) {
    int err = mtar_rewind(tar);
    if (err != MTAR_ESUCCESS) {
        return err;
    }
    mtar_header_t h;
    while (true) {
        err = mtar_read_header(tar, &h);
        if (err == MTAR_ENULLRECORD) {
            return MTAR_ESUCCESS;
        }
        if (err != MTAR_ESUCCESS) {
            return err;
        }
        // The callback may read all, part or none of the data, but must not move this tar to
        // another header, since mtar_next continues from the last one read.
        int r = cb(tar, &h, param);
        if (r != 0) {
            return r;
        }
        err = mtar_next(tar);
        if (err != MTAR_ESUCCESS) {
            return err;
        }
    }
}
