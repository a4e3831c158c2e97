// Walking a directory entry by entry: the FAT12/16 root area, or a cluster chain checked for
// loops and, on exFAT, bounded by the directory's recorded size.

#include "core.h"

namespace ffimpl {

namespace {

DWORD first_cluster(const DIR* dp) {
    const FATFS* fs = dp->obj.fs;
    if (dp->obj.start) return dp->obj.start;
    // A start of 0 means the root. dirbase holds its first cluster on FAT32 and exFAT, but a
    // sector number on FAT12/16, where 0 is returned to mark the fixed root area.
    return fs->fs_type >= FS_FAT32 ? DWORD(fs->dirbase) : 0;
}

DWORD max_bytes(const FATFS* fs) { return fs->fs_type == FS_EXFAT ? kMaxExfatDirBytes : kMaxFatDirBytes; }

// An exFAT subdirectory has its size in its entry; the root and FAT directories end with
// their chain.
bool sized(const DIR* dp) { return dp->obj.fs->fs_type == FS_EXFAT && dp->obj.start != 0; }

// Appends a zeroed cluster to the directory.
FRESULT extend(DIR* dp, DWORD* added) {
    FATFS* fs = dp->obj.fs;
    // at_clust must be the directory's last cluster here; dir_advance calls this after finding no
    // successor.
    FRESULT res = grow_chain(fs, &dp->obj, dp->at_clust, added);
    if (res != FR_OK) return res;
    if (*added == 0) return FR_DENIED;
    LBA_t lba = cluster_lba(fs, *added);
    // Each sector is flushed at once because the cache holds a single one. Old data left in the
    // cluster would otherwise be read as entries.
    for (UINT i = 0; i < fs->csize && res == FR_OK; ++i) {
        res = cache_blank(fs, lba + i);
        if (res == FR_OK) res = cache_flush(fs);
    }
    if (res == FR_OK && sized(dp)) {
        dp->obj.objsize += cluster_bytes(fs);
        // The parent's entry needs the new size, and also the contiguous flag, which grow_chain
        // may have cleared. This reloads fs->xset, so a set being built there would be lost.
        res = xdir_record_size(fs, &dp->obj);
    }
    return res;
}

} // namespace

void dir_root(FATFS* fs, DIR* dp) {
    dp->obj = FFOBJID{};
    dp->obj.fs = fs;
    dp->obj.mount_id = fs->id;
    dp->obj.attr = AM_DIR;
}

FRESULT dir_rewind(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    dp->pos = 0;
    DWORD c = first_cluster(dp);
    // at_clust stays 0 throughout a walk of the fixed FAT12/16 root, and the other functions test
    // it for that case.
    dp->at_clust = c;
    if (c == 0) {
        dp->at_sect = fs->dirbase;
        return fs->n_rootdir ? FR_OK : FR_INT_ERR;
    }
    if (!cluster_valid(fs, c)) {
        dp->at_sect = 0;
        return FR_INT_ERR;
    }
    dp->at_sect = cluster_lba(fs, c);
    walk_begin(dp->walk, c);
    return FR_OK;
}

FRESULT dir_advance(DIR* dp, bool grow) {
    FATFS* fs = dp->obj.fs;
    // at_sect = 0 marks a walk that has ended; dir_rewind or dir_seek starts it again.
    if (dp->at_sect == 0) return FR_NO_FILE;
    DWORD ofs = dp->pos + kEntry;
    if (ofs >= max_bytes(fs)) {
        dp->at_sect = 0;
        return grow ? FR_DENIED : FR_NO_FILE;
    }
    if (ofs % kSector == 0) {
        if (dp->at_clust == 0) {
            if (ofs / kEntry >= fs->n_rootdir) {
                dp->at_sect = 0;
                return grow ? FR_DENIED : FR_NO_FILE;
            }
            dp->at_sect++;
        } else if ((ofs / kSector) % fs->csize != 0) {
            dp->at_sect++;
        } else {
            DWORD nxt = 0;
            // At the recorded size the directory ends, whatever its FAT link says, and nxt stays
            // 0.
            if (!sized(dp) || ofs < dp->obj.objsize) {
                FRESULT res = next_cluster(fs, &dp->obj, dp->at_clust, &nxt);
                if (res != FR_OK) return res;
            }
            if (nxt == 0) {
                if (!grow) {
                    dp->at_sect = 0;
                    return FR_NO_FILE;
                }
                FRESULT res = extend(dp, &nxt);
                if (res != FR_OK) return res;
            } else if (!walk_step(fs, dp->walk, nxt)) {
                return FR_INT_ERR;
            }
            dp->at_clust = nxt;
            dp->at_sect = cluster_lba(fs, nxt);
        }
    }
    // The position moves only once the step has succeeded.
    dp->pos = ofs;
    return FR_OK;
}

FRESULT dir_seek(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs % kEntry || ofs >= max_bytes(fs)) return FR_INT_ERR;
    FRESULT res = dir_rewind(dp);
    if (res != FR_OK) return res;
    if (dp->at_clust == 0) {
        if (ofs / kEntry >= fs->n_rootdir) return FR_INT_ERR;
    } else {
        if (sized(dp) && ofs >= dp->obj.objsize) return FR_INT_ERR;
        // The walk restarts from the first cluster, so the loop check covers the whole way to ofs.
        for (DWORD left = ofs; left >= cluster_bytes(fs); left -= cluster_bytes(fs)) {
            DWORD nxt;
            res = next_cluster(fs, &dp->obj, dp->at_clust, &nxt);
            if (res != FR_OK) return res;
            if (nxt == 0 || !walk_step(fs, dp->walk, nxt)) return FR_INT_ERR;
            dp->at_clust = nxt;
        }
        dp->at_sect = cluster_lba(fs, dp->at_clust);
    }
    // With 4096-byte clusters and 512-byte sectors, offset 5184 is one cluster on and 1088 bytes
    // in, which is sector 2; dir_entry adds the remaining 64. In the fixed root the remainder
    // leaves ofs unchanged, as it is below max_bytes.
    dp->at_sect += (ofs % (dp->at_clust ? cluster_bytes(fs) : max_bytes(fs))) / kSector;
    dp->pos = ofs;
    return FR_OK;
}

// The pointer goes into the shared cache, so it holds good only until another sector is loaded.
FRESULT dir_entry(DIR* dp, BYTE** entry) {
    if (dp->at_sect == 0) return FR_NO_FILE;
    FRESULT res = cache_load(dp->obj.fs, dp->at_sect);
    if (res == FR_OK) *entry = dp->obj.fs->cache + dp->pos % kSector;
    return res;
}

} // namespace ffimpl
