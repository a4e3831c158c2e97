// The directory and volume calls: listing, status, free space, removing, creating and renaming,
// and the volume label.

#include "core.h"

#include <cstring>

using namespace ffimpl;

namespace {

bool exfat(const FATFS* fs) { return fs->fs_type == FS_EXFAT; }

// Mounts the path's volume and follows the path in it.
FRESULT find_path(const TCHAR* path, bool for_write, FATFS** fs, DIR* dj) {
    FRESULT res = open_volume(&path, fs, for_write);
    if (res != FR_OK) return res;
    dj->obj.fs = *fs;
    return resolve(dj, path);
}

// Opens the directory named by the resolved dj (the found object, or the directory itself).
FRESULT enter_found_dir(DIR* dj) {
    // The root has no entry to inspect, and dj already stands on it.
    if (dj->sfn[11] & kNameNone) return FR_OK;
    if (!(found_attr(dj) & AM_DIR)) return FR_NO_PATH;
    dir_enter(dj);
    return FR_OK;
}

// The FAT copy of the label in the boot sector (and FAT32's backup), which checkers compare with
// the root directory's.
FRESULT store_boot_label(FATFS* fs, const BYTE* name) {
    if (exfat(fs)) return FR_OK;
    bool f32 = fs->fs_type == FS_FAT32;
    UINT at = f32 ? bpb::VolLab32 : bpb::VolLab;
    UINT sig = f32 ? bpb::BootSig32 : bpb::BootSig;
    LBA_t sectors[2] = {fs->volbase, 0};
    UINT count = 1;
    FRESULT res = cache_load(fs, fs->volbase);
    if (res != FR_OK) return res;
    if (f32) {
        // The backup counts only when it is not 0 and lies before the first FAT: with 32 reserved
        // sectors, 6 is accepted and 40 is not.
        WORD backup = rd16(fs->cache + bpb::BkBootSec);
        if (backup && backup < fs->fatbase - fs->volbase) sectors[count++] = fs->volbase + backup;
    }
    for (UINT i = 0; i < count; ++i) {
        res = cache_load(fs, sectors[i]);
        if (res != FR_OK) return res;
        // A sector without both signatures has no label field to rely on, so it is passed over and
        // the call still succeeds.
        if (rd16(fs->cache + bpb::Signature) != 0xAA55 || fs->cache[sig] != 0x29) continue;
        std::memcpy(fs->cache + at, name, 11);
        cache_touch(fs);
    }
    return FR_OK;
}

} // namespace

extern "C" {

// Opens a directory and registers a read lock under its entry, where the lock_check of f_unlink
// and f_rename looks. The root has no entry and takes no lock.
FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp) return FR_INVALID_OBJECT;
    FATFS* fs;
    FRESULT res = open_volume(&path, &fs, false);
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
        return res;
    }
    dp->obj.fs = fs;
    res = resolve(dp, path);
    EntryKey key{};
    bool lock = res == FR_OK && !(dp->sfn[11] & kNameNone);
    // Taken before enter_found_dir, which turns dp from the entry in the parent into the directory
    // itself.
    if (lock) key = key_of_found(dp);
    if (res == FR_OK) res = enter_found_dir(dp);
    if (res == FR_OK) res = dir_rewind(dp);
    dp->obj.lock = 0;
    if (res == FR_OK && lock) {
        dp->obj.lock = lock_add(key, Access::read);
        if (!dp->obj.lock) res = FR_TOO_MANY_OPEN_FILES;
    }
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res != FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = check_object(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    // fs is cleared only after the lock slot is given back, so a failed release leaves the object
    // open.
    if (dp->obj.lock) res = lock_release(dp->obj.lock);
    if (res == FR_OK) dp->obj.fs = nullptr;
    return res;
}

// Returns one entry per call. The end of the directory is FR_OK with an empty fname, which is the
// caller's stop sign; a null fno restarts the listing, as f_rewinddir relies on.
FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = check_object(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (!fno) return dir_rewind(dp);
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    res = dir_read_next(dp, false);
    if (res == FR_NO_FILE) return FR_OK;
    if (res != FR_OK) return res;
    // Must run before the advance, since it describes the entry dp stands on. Meeting the end
    // while advancing is no error: this entry is valid and the next call reports the end.
    object_info(dp, fno);
    res = dir_advance(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    DIR dj;
    FRESULT res = find_path(path, false, &fs, &dj);
    // The root has no entry to describe. With a null fno the call is a plain existence test.
    if (res == FR_OK && (dj.sfn[11] & kNameNone)) res = FR_INVALID_NAME;
    if (res == FR_OK && fno) object_info(&dj, fno);
    return res;
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = open_volume(&path, &fs, false);
    if (res != FR_OK) return res;
    *fatfs = fs;
    // Catches both an unknown count, 0xFFFFFFFF, and an impossible one. With n_fatent 1002 there
    // are 1000 clusters, so 1000 is believed and 1001 leads to a full count, kept for later calls.
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD n;
        res = count_free(fs, &n);
        if (res != FR_OK) return res;
        fs->free_clst = n;
        fs->fsinfo_dirty = 1;
    }
    *nclst = fs->free_clst;
    return FR_OK;
}

FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    DIR dj;
    FRESULT res = find_path(path, true, &fs, &dj);
    if (res == FR_OK && (dj.sfn[11] & kNameNone)) res = FR_INVALID_NAME;
    if (res == FR_OK) res = lock_check(key_of_found(&dj), Access::remove);
    if (res != FR_OK) return res;
    BYTE attr = found_attr(&dj);
    if (attr & AM_RDO) return FR_DENIED;
    FFOBJID obj{};
    // Start cluster and size are set aside because dir_erase removes the entry that holds them.
    object_take(&dj, &obj);
    if (attr & AM_DIR) {
        // Only an empty directory goes
        DIR sub = dj;
        // A copy does the looking, so dj still points at the entry to erase. FR_NO_FILE is the
        // wanted result here; finding an entry refuses the removal.
        dir_enter(&sub);
        res = dir_rewind(&sub);
        if (res == FR_OK) res = dir_read_next(&sub, false);
        if (res == FR_OK) return FR_DENIED;
        if (res != FR_NO_FILE) return res;
        if (!exfat(fs)) obj.objsize = 0;
    }
    // Checked while nothing has changed yet, so a damaged chain stops the removal with the entry
    // intact.
    res = check_chain(fs, &obj, nullptr);
    if (res != FR_OK) return res;
    // The entries first: a cut before the chain is freed leaves lost clusters only
    res = dir_erase(&dj);
    if (res == FR_OK && obj.start) res = free_chain(fs, &obj, obj.start, 0, obj.objsize);
    if (res == FR_OK) res = volume_commit(fs);
    return res;
}

FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    DIR dj;
    FRESULT res = find_path(path, true, &fs, &dj);
    if (res == FR_OK) return (dj.sfn[11] & kNameNone) ? FR_INVALID_NAME : FR_EXIST;
    // FR_NO_FILE is the result wanted from the lookup: the parent exists and the last name is
    // free.
    if (res != FR_NO_FILE) return res;
    FFOBJID nd{};
    nd.fs = fs;
    DWORD c;
    res = grow_chain(fs, &nd, 0, &c);
    if (res != FR_OK) return res;
    if (c == 0) return FR_DENIED;
    // The new directory's cluster, zeroed, with the dot entries on FAT
    LBA_t lba = cluster_lba(fs, c);
    // Runs from the last sector down, so that the first one is in the cache at the end, ready for
    // the dot entries: with csize 8 the order is lba + 7 to lba + 0.
    for (UINT i = fs->csize; i-- > 0 && res == FR_OK;) {
        res = cache_blank(fs, lba + i);
        if (res != FR_OK || i != 0 || exfat(fs)) continue;
        for (UINT k = 0; k < 2; ++k) {
            BYTE* e = fs->cache + k * kEntry;
            std::memset(e, ' ', 11);
            e[0] = '.';
            if (k) e[1] = '.';
            e[sfn::Attr] = AM_DIR;
            wr32(e + sfn::CrtTime, kFixedTime);
            wr32(e + sfn::WrtTime, kFixedTime);
            wr16(e + sfn::LstAccDate, WORD(kFixedTime >> 16));
            // "." points to the new cluster and ".." to the parent's. The number is split in
            // halves, 0x00012345 into 0x2345 low and 0x0001 high, and the high half is written on
            // FAT32 alone.
            DWORD to = k ? dj.obj.start : c;
            wr16(e + sfn::FstClusLO, WORD(to));
            if (fs->fs_type == FS_FAT32) wr16(e + sfn::FstClusHI, WORD(to >> 16));
        }
    }
    // The cluster's contents go out before an entry names it, so an interruption costs a lost
    // cluster rather than a directory full of stale data.
    if (res == FR_OK) res = cache_flush(fs);
    if (res == FR_OK) res = dir_insert(&dj);
    if (res == FR_OK) {
        if (exfat(fs)) {
            BYTE* x = fs->xset;
            BYTE* st = x + kEntry;
            wr16(x + xent::FileAttributes, AM_DIR);
            // A single cluster is contiguous by nature, so no FAT chain is recorded. An exFAT
            // directory's length is its allocated size, hence a full cluster in both length
            // fields.
            st[xent::GeneralSecondaryFlags] = xent::kAllocationPossible | xent::kNoFatChain;
            wr32(st + xent::FirstCluster, c);
            wr64(st + xent::DataLength, cluster_bytes(fs));
            wr64(st + xent::ValidDataLength, cluster_bytes(fs));
            res = xset_store(&dj);
        } else {
            BYTE* e;
            res = dir_entry(&dj, &e);
            if (res == FR_OK) {
                e[sfn::Attr] = AM_DIR;
                wr16(e + sfn::FstClusLO, WORD(c));
                if (fs->fs_type == FS_FAT32) wr16(e + sfn::FstClusHI, WORD(c >> 16));
                cache_touch(fs);
            }
        }
    }
    if (res == FR_OK) return volume_commit(fs);
    nd.objsize = cluster_bytes(fs);
    // The result is ignored so that the caller sees the error that led here.
    free_chain(fs, &nd, c, 0, nd.objsize);
    return res;
}

// Inserts the new entry before erasing the old one, so an interruption between the two leaves two
// names rather than none. The data stays where it is; the new entry takes over its allocation.
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    drive_of(&path_new); // the new name is on the same volume
    FATFS* fs;
    FRESULT res = open_volume(&path_old, &fs, true);
    if (res != FR_OK) return res;
    DIR djo;
    djo.obj.fs = fs;
    res = resolve(&djo, path_old);
    if (res == FR_OK && (djo.sfn[11] & kNameNone)) res = FR_INVALID_NAME;
    if (res == FR_OK) res = lock_check(key_of_found(&djo), Access::remove);
    if (res != FR_OK) return res;
    FFOBJID moved{};
    object_take(&djo, &moved);
    bool is_dir = found_attr(&djo) & AM_DIR;
    // Holds the file and stream entries on exFAT, the short entry on FAT. They are copied now
    // because handling the new name reuses the same xset and cache.
    BYTE saved[2 * kEntry];
    if (exfat(fs)) {
        std::memcpy(saved, fs->xset, 2 * kEntry);
    } else {
        BYTE* e;
        res = dir_entry(&djo, &e);
        if (res != FR_OK) return res;
        std::memcpy(saved, e, kEntry);
    }
    DIR djn;
    djn.obj.fs = fs;
    // A directory may not move into itself
    res = resolve(&djn, path_new, is_dir ? moved.start : 0);
    if (res == FR_OK) {
        EntryKey a = key_of_found(&djo), b = key_of_found(&djn);
        // Finding the very entry being renamed counts as a free name, which allows a change of
        // case alone, such as readme.txt to README.TXT.
        res = (djn.sfn[11] & kNameNone) ? FR_INVALID_NAME : (a.dir == b.dir && a.ofs == b.ofs) ? FR_NO_FILE : FR_EXIST;
    }
    if (res != FR_NO_FILE) return res;
    res = dir_insert(&djn);
    if (res != FR_OK) return res;
    if (exfat(fs)) {
        BYTE* x = fs->xset;
        // The object's attributes, times and allocation under the new name
        std::memcpy(x + 4, saved + 4, kEntry - 4);
        // Length and hash describe the name, not the object, so the new name's values are put back
        // after the old stream entry is copied over them.
        BYTE name_len = x[kEntry + xent::NameLength];
        WORD hash = rd16(x + kEntry + xent::NameHash);
        std::memcpy(x + kEntry, saved + kEntry, kEntry);
        x[kEntry + xent::NameLength] = name_len;
        wr16(x + kEntry + xent::NameHash, hash);
        if (!is_dir) x[xent::FileAttributes] |= AM_ARC;
        res = xset_store(&djn);
    } else {
        BYTE* e;
        res = dir_entry(&djn, &e);
        if (res == FR_OK) {
            // Copying starts behind the name, so the short name made for the new path stays.
            std::memcpy(e + sfn::CrtTimeTenth, saved + sfn::CrtTimeTenth, kEntry - sfn::CrtTimeTenth);
            e[sfn::Attr] = BYTE(saved[sfn::Attr] | (is_dir ? 0 : AM_ARC));
            cache_touch(fs);
        }
        if (res == FR_OK && is_dir && djn.obj.start != djo.obj.start) {
            // The moved directory's ".." names its new parent
            LBA_t lba = cluster_lba(fs, moved.start);
            res = lba ? cache_load(fs, lba) : FR_INT_ERR;
            BYTE* dd = fs->cache + kEntry;
            if (res == FR_OK && dd[0] == '.' && dd[1] == '.') {
                wr16(dd + sfn::FstClusLO, WORD(djn.obj.start));
                if (fs->fs_type == FS_FAT32) wr16(dd + sfn::FstClusHI, WORD(djn.obj.start >> 16));
                cache_touch(fs);
            }
        }
    }
    if (res == FR_OK) res = dir_erase(&djo);
    if (res == FR_OK) res = volume_commit(fs);
    return res;
}

// label needs 34 bytes on exFAT and 12 on FAT. Either output may be null to skip it, and a volume
// without a label gives an empty string.
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = open_volume(&path, &fs, false);
    if (res != FR_OK) return res;
    if (label) {
        DIR dj;
        dir_root(fs, &dj);
        res = dir_rewind(&dj);
        if (res == FR_OK) res = dir_read_next(&dj, true);
        if (res == FR_NO_FILE) {
            label[0] = 0;
            res = FR_OK;
        } else if (res == FR_OK) {
            BYTE* e;
            res = dir_entry(&dj, &e);
            if (res == FR_OK && exfat(fs)) {
                WCHAR units[11];
                // The cap keeps a bad stored count from running past units. A 16-bit unit takes at
                // most 3 bytes in UTF-8, so 11 * 3 plus the terminator gives the 34 below.
                UINT n = e[xent::CharacterCount] > 11 ? 11 : e[xent::CharacterCount];
                for (UINT i = 0; i < n; ++i) units[i] = rd16(e + xent::VolumeLabel + i * 2);
                utf16_to_utf8(units, n, label, 34);
            } else if (res == FR_OK) {
                UINT n = 11;
                while (n && e[n - 1] == ' ') n--;
                for (UINT i = 0; i < n; ++i) label[i] = e[i] < 0x80 ? char(e[i]) : '?';
                label[n] = 0;
            }
        }
    }
    if (res == FR_OK && vsn) {
        res = cache_load(fs, fs->volbase);
        if (res == FR_OK) {
            UINT at = exfat(fs) ? exboot::VolumeSerialNumber : fs->fs_type == FS_FAT32 ? bpb::VolID32 : bpb::VolID;
            *vsn = rd32(fs->cache + at);
        }
    }
    return res;
}

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = open_volume(&label, &fs, true);
    if (res != FR_OK) return res;
    BYTE name[22];
    UINT n = 0; // characters
    if (exfat(fs)) {
        std::memset(name, 0, sizeof name);
        while (*label) {
            DWORD c = utf8_next(label);
            // strchr converts its argument to char, so without the c < 0x80 test U+012F would be
            // cut to 0x2F and refused as a slash. The n test rejects a twelfth character.
            if (c == 0xFFFFFFFF || c >= 0x10000 || c < ' ' || (c < 0x80 && std::strchr("\"*/:<>?\\|\x7F", int(c))) ||
                n >= 11)
                return FR_INVALID_NAME;
            wr16(name + n * 2, WORD(c));
            n++;
        }
    } else {
        std::memset(name, ' ', 11);
        while (*label) {
            DWORD c = utf8_next(label);
            if (c == 0xFFFFFFFF || c >= 0x80 || c < ' ' || std::strchr("\"*+,.:;<=>?[]|/\\\x7F", int(c)) || n >= 11)
                return FR_INVALID_NAME;
            if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
            name[n++] = BYTE(c);
        }
        if (name[0] == sfn::kDeleted) return FR_INVALID_NAME;
        while (n && name[n - 1] == ' ') n--;
    }
    DIR dj;
    dir_root(fs, &dj);
    res = dir_rewind(&dj);
    if (res == FR_OK) res = dir_read_next(&dj, true);
    // Stays null when there is no label and none is wanted; the root directory is then left alone.
    BYTE* e = nullptr;
    if (res == FR_OK) {
        res = dir_entry(&dj, &e);
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (n) {
            res = dir_find_free(&dj, 1);
            if (res == FR_OK) res = dir_entry(&dj, &e);
            if (res == FR_OK) {
                std::memset(e, 0, kEntry);
                if (exfat(fs)) {
                    e[0] = xent::kLabel;
                } else {
                    e[sfn::Attr] = kAttrVolume;
                    wr32(e + sfn::WrtTime, kFixedTime);
                }
            }
        }
    }
    if (res != FR_OK) return res;
    if (e) {
        // An empty label sets the count to 0 on exFAT but marks the entry deleted on FAT. As e
        // points into the cached sector, this must be done before store_boot_label loads another.
        if (exfat(fs)) {
            e[xent::CharacterCount] = BYTE(n);
            std::memcpy(e + xent::VolumeLabel, name, 22);
        } else if (n) {
            std::memcpy(e, name, 11);
        } else {
            e[0] = sfn::kDeleted;
        }
        cache_touch(fs);
    }
    res = store_boot_label(fs, n ? name : reinterpret_cast<const BYTE*>("NO NAME    "));
    if (res == FR_OK) res = volume_commit(fs);
    return res;
}

// The folding table takes 16-bit values, so higher code points come back unchanged.
DWORD ff_wtoupper(DWORD uni) { return uni < 0x10000 ? DWORD(fold_builtin(WCHAR(uni))) : uni; }

} // extern "C"
