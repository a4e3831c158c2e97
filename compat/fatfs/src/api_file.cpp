// The file calls: open, read, write, seek, truncate, sync and close.

#include "core.h"

#include <cstring>

using namespace ffimpl;

namespace {

// State bits kept in FIL::flag beside the access mode
constexpr BYTE kAtEnd = 0x20;   // open at the end (append)
constexpr BYTE kChanged = 0x40; // the entry needs rewriting
// f_sync looks only at kChanged before deciding to work, so whatever sets kDirty must set kChanged
// as well; f_write does both in the same pass of its loop.
constexpr BYTE kDirty = 0x80;   // buf holds data not yet written

// Makes the error stick to the open file: f_read, f_write, f_lseek and f_truncate return a nonzero
// err before doing anything else, and only a new f_open clears it.
FRESULT fail(FIL* fp, FRESULT res) {
    fp->err = BYTE(res);
    return res;
}

// Writes buf back to the sector it came from. When the write fails kDirty stays set, so the data
// is still counted as unwritten and a later flush tries again.
FRESULT flush_buffer(FATFS* fs, FIL* fp) {
    if (!(fp->flag & kDirty)) return FR_OK;
    FRESULT res = write_sectors(fs, fp->buf, fp->buf_sect, 1);
    if (res == FR_OK) fp->flag &= BYTE(~kDirty);
    return res;
}

// Makes buf hold sector lba (read unless the file has no data there yet).
FRESULT hold_sector(FATFS* fs, FIL* fp, LBA_t lba, bool read) {
    if (fp->buf_sect == lba) return FR_OK;
    FRESULT res = flush_buffer(fs, fp);
    if (res != FR_OK) return res;
    // From here until the load succeeds buf matches no sector. Without this, a failed read would
    // leave half-replaced contents under the old number, and the next call for that sector would
    // accept them.
    fp->buf_sect = 0;
    if (read) {
        res = read_sectors(fs, fp->buf, lba, 1);
        if (res != FR_OK) return res;
    } else {
        // The sector holds no file data yet, so the bytes around what the caller writes go to disk
        // as zeros instead of leftovers from the sector buffered before.
        std::memset(fp->buf, 0, sizeof fp->buf);
    }
    fp->buf_sect = lba;
    return FR_OK;
}

// The entry of a new or emptied file, written through the cache.
FRESULT write_entry(DIR* dj, const FFOBJID* obj, BYTE attr) {
    FATFS* fs = dj->obj.fs;
    if (fs->fs_type == FS_EXFAT) {
        BYTE* x = fs->xset;
        BYTE* st = x + kEntry;
        wr16(x + xent::FileAttributes, attr);
        wr32(x + xent::LastModifiedTimestamp, kFixedTime);
        wr32(x + xent::LastAccessedTimestamp, kFixedTime);
        x[xent::LastModified10ms] = 0;
        // The no-FAT-chain flag is set only when there is a first cluster; an empty file has no
        // run for it to describe.
        st[xent::GeneralSecondaryFlags] =
            BYTE(xent::kAllocationPossible | ((obj->start && obj->contiguous) ? xent::kNoFatChain : 0));
        wr32(st + xent::FirstCluster, obj->start);
        wr64(st + xent::DataLength, obj->objsize);
        wr64(st + xent::ValidDataLength, obj->objsize);
        return xset_store(dj);
    }
    BYTE* e;
    FRESULT res = dir_entry(dj, &e);
    if (res != FR_OK) return res;
    e[sfn::Attr] = attr;
    wr16(e + sfn::FstClusLO, WORD(obj->start));
    // Only FAT32 has cluster numbers wider than 16 bits; the other FAT types get zero in the high
    // half.
    wr16(e + sfn::FstClusHI, fs->fs_type == FS_FAT32 ? WORD(obj->start >> 16) : 0);
    // The size fits in 32 bits here because seek_to and f_write stop at 0xFFFFFFFF on volumes that
    // are not exFAT.
    wr32(e + sfn::FileSize, DWORD(obj->objsize));
    wr32(e + sfn::WrtTime, kFixedTime);
    wr16(e + sfn::LstAccDate, WORD(kFixedTime >> 16));
    cache_touch(fs);
    return FR_OK;
}

// Moves fp to ofs (at most the size unless writing), following or, when writing, growing the
// chain.
FRESULT seek_to(FATFS* fs, FIL* fp, FSIZE_t ofs) {
    bool writing = fp->flag & FA_WRITE;
    if (ofs > fp->obj.objsize && !writing) ofs = fp->obj.objsize;
    if (fs->fs_type != FS_EXFAT && ofs > 0xFFFFFFFF) ofs = 0xFFFFFFFF;
    // Position 0 has no byte before it and so no current cluster; f_read and f_write take
    // obj.start when fptr is 0.
    if (ofs == 0) {
        fp->fptr = 0;
        fp->cur_clust = 0;
        return FR_OK;
    }
    DWORD csz = cluster_bytes(fs);
    // On a cluster boundary cur_clust stays on the cluster just finished, and f_read and f_write
    // step on from there. With 4096-byte clusters, ofs 4096 gives index 0 and ofs 4097 gives index
    // 1.
    QWORD target = (ofs - 1) / csz; // index of the cluster holding the byte before ofs
    QWORD idx;
    DWORD c;
    // A target at or after the current cluster is reached from there; a target behind it needs a
    // walk from the start, since links only lead forward. Moving from 8192 to 12000 with 4096-byte
    // clusters starts at index 1 and takes one step.
    if (fp->fptr > 0 && fp->cur_clust && target >= (fp->fptr - 1) / csz) {
        idx = (fp->fptr - 1) / csz;
        c = fp->cur_clust;
    } else {
        idx = 0;
        c = fp->obj.start;
        if (c == 0) {
            if (!writing) return FR_INT_ERR;
            FRESULT res = grow_chain(fs, &fp->obj, 0, &c);
            if (res != FR_OK) return res;
            // No cluster was free for an empty file: the position stays at 0 and the call still
            // succeeds, so the caller has to look at fptr to notice.
            if (c == 0) {
                fp->fptr = 0;
                fp->cur_clust = 0;
                return FR_OK;
            }
            fp->flag |= kChanged;
        }
    }
    FSIZE_t size_before = fp->obj.objsize;
    bool grown = false;
    DWORD walk[4];
    walk_begin(walk, c);
    while (idx < target) {
        DWORD nxt;
        FRESULT res = next_cluster(fs, &fp->obj, c, &nxt);
        if (res != FR_OK) return res;
        if (nxt == 0) {
            // A reader's ofs was already cut to the file size, so a chain ending before the target
            // is shorter than the size claims.
            if (!writing) return FR_INT_ERR;
            res = grow_chain(fs, &fp->obj, c, &nxt);
            if (res != FR_OK) return res;
            if (nxt == 0) {
                // For example, with idx 1 and 4096-byte clusters the position becomes 8192, and c
                // is still the cluster holding byte 8191, as cur_clust must be.
                ofs = (idx + 1) * csz; // the volume is full: stop at the end of what is there
                break;
            }
            fp->flag |= kChanged;
            grown = true;
            // A contiguous run is as long as its size says: cover the new cluster for now
            if (fp->obj.objsize < (idx + 2) * csz) fp->obj.objsize = (idx + 2) * csz;
        } else if (!walk_step(fs, walk, nxt)) {
            return FR_INT_ERR;
        }
        c = nxt;
        idx++;
    }
    // Replaces the rounded-up size used during growth with the real one. Seeking a 100-byte file
    // to 10000 with 4096-byte clusters raises the size to 12288 for the walk and leaves it at
    // 10000; a file that was already longer than ofs keeps its size.
    if (grown) fp->obj.objsize = size_before > ofs ? size_before : ofs;
    fp->fptr = ofs;
    fp->cur_clust = c;
    return FR_OK;
}

} // namespace

extern "C" {

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    // Cleared before anything can fail, so that a refused open does not leave fp tied to a volume
    // from earlier use.
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    const BYTE creating = FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW;
    // The creating modes count as changes even without FA_WRITE, because they can add or empty an
    // entry; this decides both how the volume is opened and which lock is asked for.
    bool changes = mode & (FA_WRITE | creating);
    FATFS* fs;
    FRESULT res = open_volume(&path, &fs, changes);
    if (res != FR_OK) return res;
    DIR dj;
    dj.obj.fs = fs;
    res = resolve(&dj, path);
    // The path was resolved but names no entry in a directory, so there is nothing that could be
    // opened as a file.
    if (res == FR_OK && (dj.sfn[11] & kNameNone)) res = FR_INVALID_NAME;
    Access acc = changes ? Access::write : Access::read;
    // Checked before the directory or the clusters are touched, so a conflict with another open
    // object is reported while the file is still whole. The lock itself is taken further down,
    // once the entry is settled.
    if (res == FR_OK) res = lock_check(key_of_found(&dj), acc);
    bool fresh = false, empty_it = false;
    if (mode & creating) {
        if (res == FR_NO_FILE) {
            // Room for the lock is checked before the entry is inserted; otherwise a full lock
            // table would fail the open and still leave a new empty file behind.
            res = lock_room() ? dir_insert(&dj) : FR_TOO_MANY_OPEN_FILES;
            if (res == FR_OK) {
                FFOBJID none{};
                res = write_entry(&dj, &none, AM_ARC);
            }
            fresh = true;
        } else if (res == FR_OK) {
            BYTE attr = found_attr(&dj);
            // Tested before FA_CREATE_NEW, so an existing directory or read-only file gives
            // FR_DENIED, not FR_EXIST.
            if (attr & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            } else {
                empty_it = mode & FA_CREATE_ALWAYS;
            }
        }
    } else if (res == FR_OK) {
        BYTE attr = found_attr(&dj);
        if (attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) return res;

    object_take(&dj, &fp->obj);
    fp->obj.lock = 0;
    // The valid part of an exFAT file cannot be longer than the file. This reads fs->xset, so the
    // set must still be the one found for this path.
    if (fs->fs_type == FS_EXFAT && rd64(fs->xset + kEntry + xent::ValidDataLength) > fp->obj.objsize) res = FR_INT_ERR;
    if (res == FR_OK) res = check_chain(fs, &fp->obj, nullptr);
    if (res == FR_OK && empty_it) {
        // The entry loses the data first; a cut before the chain is freed leaves lost
        // clusters, never a file over free ones
        FFOBJID old = fp->obj;
        // The copy in old keeps the first cluster, size and contiguous flag, which free_chain
        // needs after they are zeroed here.
        fp->obj.start = 0;
        fp->obj.objsize = 0;
        fp->obj.contiguous = 0;
        res = write_entry(&dj, &fp->obj, AM_ARC);
        if (res == FR_OK && old.start) {
            res = free_chain(fs, &old, old.start, 0, old.objsize);
            // Points just before the released chain, so that a search continuing from last_clst
            // meets the freed clusters first.
            if (cluster_valid(fs, old.start)) fs->last_clst = old.start - 1;
        }
    }
    if (res == FR_OK) {
        fp->obj.lock = lock_add(key_of_found(&dj), acc);
        if (!fp->obj.lock) res = FR_INT_ERR;
    }
    if (res != FR_OK) {
        fp->obj.fs = nullptr;
        return res;
    }
    fp->flag = BYTE(mode & (FA_READ | FA_WRITE));
    // A new or emptied file counts as changed even if nothing is ever written, so that f_sync and
    // f_close still commit the volume.
    if (fresh || empty_it) fp->flag |= kChanged;
    fp->err = 0;
    fp->fptr = 0;
    fp->cur_clust = 0;
    // Zero stands for no sector held, so the first hold_sector call always loads.
    fp->buf_sect = 0;
    if ((mode & kAtEnd) && fp->obj.objsize) {
        res = seek_to(fs, fp, fp->obj.objsize);
        // When the file ends inside a sector, that sector is loaded so appended bytes join the
        // existing ones. With 512-byte sectors, a size of 1000 leaves the position 488 bytes into
        // the file's second sector.
        if (res == FR_OK && fp->fptr % kSector) {
            LBA_t lba = cluster_lba(fs, fp->cur_clust) + LBA_t(fp->fptr / kSector % fs->csize);
            res = hold_sector(fs, fp, lba, true);
        }
        if (res != FR_OK) {
            // The lock was already added above, so a failure at this point has to give it back.
            lock_release(fp->obj.lock);
            fp->obj.fs = nullptr;
        }
    }
    return res;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    *br = 0;
    FATFS* fs;
    FRESULT res = check_object(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return FRESULT(fp->err);
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    BYTE* out = static_cast<BYTE*>(buff);
    FSIZE_t left = fp->obj.objsize > fp->fptr ? fp->obj.objsize - fp->fptr : 0;
    if (btr > left) btr = UINT(left);
    while (btr) {
        UINT in_sector = UINT(fp->fptr % kSector);
        UINT sect_in_clust = UINT(fp->fptr / kSector % fs->csize);
        // Only at a cluster boundary does the current cluster change; until then cur_clust is
        // still the previous one.
        if (in_sector == 0 && sect_in_clust == 0) {
            DWORD c;
            if (fp->fptr == 0) {
                c = fp->obj.start;
            } else {
                res = next_cluster(fs, &fp->obj, fp->cur_clust, &c);
                if (res != FR_OK) return fail(fp, res);
            }
            // The size promises more data here, so the end of the chain or an impossible cluster
            // number is an error, not the end of the file.
            if (!cluster_valid(fs, c)) return fail(fp, FR_INT_ERR);
            fp->cur_clust = c;
        }
        LBA_t lba = cluster_lba(fs, fp->cur_clust) + sect_in_clust;
        UINT n;
        if (in_sector == 0 && btr >= kSector) {
            // Whole sectors straight into the caller's buffer
            UINT count = btr / kSector;
            // One transfer stays inside the cluster, because the next one may lie elsewhere on the
            // disk. With 8 sectors per cluster, starting at sector 5, at most 3 are read.
            if (count > fs->csize - sect_in_clust) count = fs->csize - sect_in_clust;
            res = read_sectors(fs, out, lba, count);
            if (res != FR_OK) return fail(fp, res);
            // The buffer is newer than the disk, so its sector is patched into the result. The
            // subtraction is unsigned: a buf_sect below lba wraps to a huge value, so one
            // comparison tests both ends of the range.
            if ((fp->flag & kDirty) && fp->buf_sect - lba < count)
                std::memcpy(out + (fp->buf_sect - lba) * kSector, fp->buf, kSector);
            n = count * kSector;
        } else {
            res = hold_sector(fs, fp, lba, true);
            if (res != FR_OK) return fail(fp, res);
            n = kSector - in_sector;
            if (n > btr) n = btr;
            std::memcpy(out, fp->buf + in_sector, n);
        }
        out += n;
        btr -= n;
        *br += n;
        fp->fptr += n;
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    *bw = 0;
    FATFS* fs;
    FRESULT res = check_object(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return FRESULT(fp->err);
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    // Outside exFAT the file may not pass 0xFFFFFFFF bytes; the request is shortened, and the
    // caller learns of it from *bw.
    if (fs->fs_type != FS_EXFAT && fp->fptr + btw > 0xFFFFFFFF) btw = UINT(0xFFFFFFFF - fp->fptr);
    const BYTE* in = static_cast<const BYTE*>(buff);
    while (btw) {
        UINT in_sector = UINT(fp->fptr % kSector);
        UINT sect_in_clust = UINT(fp->fptr / kSector % fs->csize);
        if (in_sector == 0 && sect_in_clust == 0) {
            DWORD c = 0;
            if (fp->fptr == 0) {
                c = fp->obj.start;
                if (c == 0) res = grow_chain(fs, &fp->obj, 0, &c);
            } else {
                res = next_cluster(fs, &fp->obj, fp->cur_clust, &c);
                if (res == FR_OK && c == 0) res = grow_chain(fs, &fp->obj, fp->cur_clust, &c);
            }
            if (res != FR_OK) return fail(fp, res);
            // A full volume returns FR_OK with *bw below btw and sets no lasting error, so callers
            // must compare the two counts.
            if (c == 0) break; // the volume is full
            fp->cur_clust = c;
        }
        LBA_t lba = cluster_lba(fs, fp->cur_clust) + sect_in_clust;
        UINT n;
        if (in_sector == 0 && btw >= kSector) {
            UINT count = btw / kSector;
            if (count > fs->csize - sect_in_clust) count = fs->csize - sect_in_clust;
            res = write_sectors(fs, in, lba, count);
            if (res != FR_OK) return fail(fp, res);
            if (fp->buf_sect - lba < count) {
                // The buffered sector was overwritten: keep the buffer the same as the disk
                std::memcpy(fp->buf, in + (fp->buf_sect - lba) * kSector, kSector);
                // The buffered change is now out of date; left dirty, a later flush would write it
                // over the new data.
                fp->flag &= BYTE(~kDirty);
            }
            n = count * kSector;
        } else {
            // The old contents matter only if the sector starts before the end of the file. With
            // 512-byte sectors and a size of 1024, writing at 1000 reads the sector at 512, while
            // writing at 1024 starts from zeros.
            res = hold_sector(fs, fp, lba, fp->fptr - in_sector < fp->obj.objsize);
            if (res != FR_OK) return fail(fp, res);
            n = kSector - in_sector;
            if (n > btw) n = btw;
            std::memcpy(fp->buf + in_sector, in, n);
            fp->flag |= kDirty;
        }
        in += n;
        btw -= n;
        *bw += n;
        fp->fptr += n;
        if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
        fp->flag |= kChanged;
    }
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = check_object(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & kChanged)) return FR_OK;
    // The data goes out before the entry that describes it.
    res = flush_buffer(fs, fp);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_EXFAT) {
        DIR dj;
        // The entry set buffer belongs to the volume, not to the file, and may hold another file's
        // set by now; the attributes used below must come from this file's own.
        res = xset_reload(&dj, &fp->obj);
        if (res == FR_OK) res = write_entry(&dj, &fp->obj, BYTE(fs->xset[xent::FileAttributes] | AM_ARC));
    } else {
        res = cache_load(fs, fp->obj.entry_lba);
        if (res == FR_OK) {
            BYTE* e = fs->cache + fp->obj.entry_byte;
            e[sfn::Attr] |= AM_ARC;
            wr16(e + sfn::FstClusLO, WORD(fp->obj.start));
            if (fs->fs_type == FS_FAT32) wr16(e + sfn::FstClusHI, WORD(fp->obj.start >> 16));
            wr32(e + sfn::FileSize, DWORD(fp->obj.objsize));
            wr32(e + sfn::WrtTime, kFixedTime);
            wr16(e + sfn::LstAccDate, WORD(kFixedTime >> 16));
            cache_touch(fs);
        }
    }
    if (res == FR_OK) res = volume_commit(fs);
    // Cleared only after the commit succeeds, so a failed sync can be repeated.
    if (res == FR_OK) fp->flag &= BYTE(~kChanged);
    return res;
}

FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    // If the sync fails the file stays open and keeps its lock, so the caller can try to close it
    // again.
    if (res != FR_OK) return res;
    FATFS* fs;
    res = check_object(&fp->obj, &fs);
    if (res == FR_OK) res = lock_release(fp->obj.lock);
    if (res == FR_OK) fp->obj.fs = nullptr;
    return res;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = check_object(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return FRESULT(fp->err);
    res = seek_to(fs, fp, ofs);
    if (res != FR_OK) return fail(fp, res);
    // seek_to sets the size only when it added clusters. Moving a 100-byte file to 3000 inside its
    // one 4096-byte cluster adds none, so the size is raised here.
    if ((fp->flag & FA_WRITE) && fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
        fp->flag |= kChanged;
    }
    if (fp->fptr % kSector) {
        LBA_t lba = cluster_lba(fs, fp->cur_clust) + LBA_t(fp->fptr / kSector % fs->csize);
        res = hold_sector(fs, fp, lba, true);
        if (res != FR_OK) return fail(fp, res);
    }
    return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = check_object(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return FRESULT(fp->err);
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr >= fp->obj.objsize) return FR_OK;
    FSIZE_t old_size = fp->obj.objsize;
    if (fp->fptr == 0) {
        if (fp->obj.start) res = free_chain(fs, &fp->obj, fp->obj.start, 0, old_size);
        fp->obj.start = 0;
        fp->obj.contiguous = 0;
        fp->cur_clust = 0;
    } else {
        DWORD nxt;
        // cur_clust holds the last byte that is kept, even on a cluster boundary, so everything
        // after it can go.
        res = next_cluster(fs, &fp->obj, fp->cur_clust, &nxt);
        if (res == FR_OK && nxt) res = free_chain(fs, &fp->obj, nxt, fp->cur_clust, old_size);
    }
    // Lowered only after the chain calls, because the length of a contiguous run is taken from its
    // size.
    fp->obj.objsize = fp->fptr;
    fp->flag |= kChanged;
    if (res == FR_OK) res = flush_buffer(fs, fp);
    if (res != FR_OK) return fail(fp, res);
    return FR_OK;
}

} // extern "C"
