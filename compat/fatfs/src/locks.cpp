// The table of open objects: any number of readers or one writer per object, and none of them
// while it is removed or renamed.

#include "core.h"

namespace ffimpl {

namespace {

struct OpenObject {
    // Null marks a free slot; the other fields may then hold stale values, so lock_add rewrites
    // the whole entry when it takes one.
    const FATFS* fs;
    DWORD dir;
    DWORD ofs;
    UINT readers;
    bool writer;
};

OpenObject g_open[FF_FS_LOCK];

OpenObject* find(const EntryKey& key) {
    for (auto& o : g_open)
        if (o.fs && o.fs == key.fs && o.dir == key.dir && o.ofs == key.ofs) return &o;
    return nullptr;
}

} // namespace

EntryKey key_of_found(const DIR* dp) {
    bool ex = dp->obj.fs->fs_type == FS_EXFAT;
    return EntryKey{dp->obj.fs, dp->obj.start, ex ? dp->found_ofs : dp->pos};
}

// Changes nothing in the table. An object already listed admits at most another reader; an absent
// one needs a free slot, except for removal, which occupies none.
FRESULT lock_check(const EntryKey& key, Access acc) {
    if (const OpenObject* o = find(key)) return (acc == Access::read && !o->writer) ? FR_OK : FR_LOCKED;
    return (acc == Access::remove || lock_room()) ? FR_OK : FR_TOO_MANY_OPEN_FILES;
}

bool lock_room() {
    for (const auto& o : g_open)
        if (!o.fs) return true;
    return false;
}

// Returns the slot index plus one, so that 0 can mean failure: g_open[0] gives 1. Readers of one
// object share a slot and therefore a number.
BYTE lock_add(const EntryKey& key, Access acc) {
    OpenObject* o = find(key);
    if (o) {
        if (acc != Access::read || o->writer) return 0;
    } else {
        for (auto& f : g_open) {
            if (!f.fs) {
                o = &f;
                break;
            }
        }
        if (!o) return 0;
        *o = OpenObject{key.fs, key.dir, key.ofs, 0, false};
    }
    if (acc == Access::read) {
        o->readers++;
    } else {
        o->writer = true;
    }
    return BYTE(o - g_open + 1);
}

FRESULT lock_release(BYTE lock) {
    if (lock == 0 || lock > FF_FS_LOCK || !g_open[lock - 1].fs) return FR_INT_ERR;
    OpenObject& o = g_open[lock - 1];
    if (o.writer) {
        o.writer = false;
    } else if (o.readers) {
        o.readers--;
    }
    // The last holder frees the slot: with two readers, the first release leaves readers at 1 and
    // the key in place.
    if (!o.writer && o.readers == 0) o.fs = nullptr;
    return FR_OK;
}

// Frees the slots whatever their counts; lock_release then answers FR_INT_ERR for their numbers
// until a slot is taken again.
void locks_drop(const FATFS* fs) {
    for (auto& o : g_open)
        if (o.fs == fs) o.fs = nullptr;
}

} // namespace ffimpl
