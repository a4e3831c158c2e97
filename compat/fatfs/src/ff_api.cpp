// FAT file-system library: the public calls on volumes, files and directories.

#include "diskio.h"
#include "ff.h"
#include "ff_internal.h"
#include "ff_util.h"

#include <cstring>

using namespace fatfs_internal;

// Implements FAT and exFAT volume operations on top of a shared sector window and disk driver
// calls. Path-based calls first go through mount_volume and usually follow_path, while calls on an
// open file or directory start with validate. File data passes through the one-sector buffer in
// the file object, or straight to the caller's memory for whole sectors, and directory and FAT
// sectors pass through fs->win, so moving the window invalidates what a pointer into it refers to.
// On exFAT, fs->dirbuf holds the current entry set in the same shared way. Written data and sizes
// reach the directory entry only in f_sync, which f_close calls.
#define LEAVE(res) return (res)
// Stores the error in the file object before returning it, so later reads, writes, seeks and
// truncations report the same failure instead of continuing from a half-updated position. Only a
// new f_open resets it in this code. The do-while wrapper makes the macro a single statement after
// an unbraced if.
#define ABORT(fp, res)                                                                                                 \
    do {                                                                                                               \
        (fp)->err = BYTE(res);                                                                                         \
        return (res);                                                                                                  \
    } while (0)

extern "C" {

// Swaps the work area registered for a drive. A null fs just unregisters the old one. Unless opt
// is 1 the disk is not touched here, and mounting is left to the first call that goes through
// mount_volume.
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    // get_ldnumber advances the pointer it is given, so it works on a copy and the original path
    // stays whole for mount_volume below.
    const TCHAR* rp = path;
    int vol = get_ldnumber(&rp);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* cfs = FatFs[vol];
    if (cfs) {
        // The outgoing work area loses its open-file locks and its type, so it no longer counts as
        // mounted even if the caller keeps the memory.
        clear_share(cfs);
        cfs->fs_type = 0;
    }
    if (fs) {
        fs->pdrv = VolToPart[vol].pd;
        fs->ldrv = BYTE(vol);
        fs->fs_type = 0;
    }
    FatFs[vol] = fs;
    if (!fs || opt != 1) return FR_OK;
    FATFS* mfs;
    return mount_volume(&path, &mfs, 0);
}

// Resolves the path, creates or empties the entry if the mode asks for it, takes a share lock,
// then fills in the file object. On failure fp->obj.fs is null, which marks the object as not
// open.
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, mode);
    if (res == FR_OK) {
        DIR dj;
        dj.obj.fs = fs;
        res = follow_path(&dj, path);
        if (res == FR_OK) {
            if (dj.fn[NSFLAG] & NS_NONAME) {
                res = FR_INVALID_NAME;
            } else {
                // Any bit besides FA_READ, including the create flags, counts as write access for
                // sharing, because creating or emptying a file changes it.
                res = chk_share(&dj, (mode & ~FA_READ) ? 1 : 0);
            }
        }
        if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
            if (res != FR_OK) {
                // The lock table is checked for room before the entry is registered. Otherwise a
                // full table would leave a new empty file on disk that this call could not open.
                if (res == FR_NO_FILE) res = enq_share() ? dir_register(&dj) : FR_TOO_MANY_OPEN_FILES;
                // Forces the initialisation below for an entry that was just made, even when the
                // caller passed only FA_OPEN_ALWAYS or FA_CREATE_NEW. With an existing file
                // FA_OPEN_ALWAYS leaves this bit clear, so the contents survive.
                mode |= FA_CREATE_ALWAYS;
            } else {
                if (dj.obj.attr & (AM_RDO | AM_DIR)) {
                    res = FR_DENIED;
                } else if (mode & FA_CREATE_NEW) {
                    res = FR_EXIST;
                }
            }
            if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
                if (fs->fs_type == FS_EXFAT) {
                    fp->obj.fs = fs;
                    // Takes the old start cluster and size from dirbuf into fp->obj before the
                    // fields are cleared; they are needed to free the old chain afterwards.
                    init_alloc_info(fs, &fp->obj);
                    // The two clears skip bytes 0-1 and 32-37, which hold the entry types, the
                    // entry count, the name length and the name hash. These describe the name,
                    // which stays the same when a file is emptied.
                    std::memset(fs->dirbuf + 2, 0, 30);
                    std::memset(fs->dirbuf + 38, 0, 26);
                    fs->dirbuf[XDIR_Attr] = AM_ARC;
                    st_dword(fs->dirbuf + XDIR_CrtTime, kFixedTime);
                    st_dword(fs->dirbuf + XDIR_ModTime, kFixedTime);
                    st_dword(fs->dirbuf + XDIR_AccTime, kFixedTime);
                    fs->dirbuf[XDIR_GenFlags] = 1;
                    // The emptied entry is stored before its clusters are freed, so a failure in
                    // between leaves unreferenced clusters rather than an entry pointing at free
                    // ones.
                    res = store_xdir(&dj);
                    if (res == FR_OK && fp->obj.sclust != 0) {
                        res = remove_chain(&fp->obj, fp->obj.sclust, 0);
                        fs->last_clst = fp->obj.sclust - 1;
                    }
                } else {
                    BYTE* dir = fs->win + dj.dir_ofs;
                    res = move_window(fs, dj.sect);
                    if (res == FR_OK) {
                        // The old start cluster must be read before st_clust overwrites it with 0,
                        // or the chain could no longer be found and freed.
                        DWORD cl = ld_clust(fs, dir);
                        st_dword(dir + DIR_CrtTime, kFixedTime);
                        st_dword(dir + DIR_ModTime, kFixedTime);
                        st_word(dir + DIR_LstAccDate, WORD(kFixedTime >> 16));
                        dir[DIR_Attr] = AM_ARC;
                        st_clust(fs, dir, 0);
                        st_dword(dir + DIR_FileSize, 0);
                        fs->wflag = 1;
                        if (cl != 0) {
                            // remove_chain loads FAT sectors into the window, so the directory
                            // sector number is saved here and the window is moved back to it
                            // afterwards.
                            LBA_t sc = fs->winsect;
                            res = remove_chain(&dj.obj, cl, 0);
                            if (res == FR_OK) {
                                res = move_window(fs, sc);
                                // Makes the next free-cluster search begin at the space just
                                // released: with cl = 50 the hint becomes 49, and the search
                                // continues from 50.
                                fs->last_clst = cl - 1;
                            }
                        }
                    }
                }
            }
        } else {
            if (res == FR_OK) {
                if (dj.obj.attr & AM_DIR) {
                    res = FR_NO_FILE;
                } else if ((mode & FA_WRITE) && (dj.obj.attr & AM_RDO)) {
                    res = FR_DENIED;
                }
            }
        }
        if (res == FR_OK) {
            // An emptied or new file counts as modified even if nothing is written, so closing it
            // still updates its directory entry.
            if (mode & FA_CREATE_ALWAYS) mode |= FA_MODIFIED;
            fp->dir_sect = dj.sect;
            fp->dir_ofs = dj.dir_ofs;
            fp->obj.lockid = inc_share(&dj, (mode & ~FA_READ) ? 1 : 0);
            // chk_share or enq_share has already found this lock possible, so a zero id here means
            // the lock table is inconsistent, not merely full.
            if (!fp->obj.lockid) res = FR_INT_ERR;
        }
        if (res == FR_OK) {
            if (fs->fs_type == FS_EXFAT) {
                fp->obj.c_scl = dj.obj.sclust;
                // Packs the parent directory's size and its contiguous flag into one word. The low
                // byte is free because directory sizes are whole clusters: size 4096 with the flag
                // set gives 0x1002. f_sync hands this record to load_obj_xdir to find the entry
                // set again.
                fp->obj.c_size = (DWORD(dj.obj.objsize) & 0xFFFFFF00) | (dj.obj.stat & 2);
                fp->obj.c_ofs = dj.blk_ofs;
                init_alloc_info(fs, &fp->obj);
            } else {
                res = move_window(fs, dj.sect);
                fp->obj.sclust = ld_clust(fs, fs->win + dj.dir_ofs);
                fp->obj.objsize = ld_dword(fs->win + dj.dir_ofs + DIR_FileSize);
                fp->obj.stat = 0;
            }
            fp->obj.fs = fs;
            fp->obj.id = fs->id;
            fp->flag = mode;
            fp->err = 0;
            // Sector 0 stands for an empty buffer, since file data never lives there. Reads and
            // writes compare fp->sect with the wanted sector to decide whether to load.
            fp->sect = 0;
            fp->fptr = 0;
            fp->clust = 0;
            std::memset(fp->buf, 0, sizeof fp->buf);
            if (res == FR_OK && (mode & FA_SEEKEND) && fp->obj.objsize > 0) {
                fp->fptr = fp->obj.objsize;
                DWORD bcs = DWORD(fs->csize) * SS;
                DWORD clst = fp->obj.sclust;
                FSIZE_t ofs;
                // Walks to the cluster holding the last byte. With 4096-byte clusters and a
                // 10000-byte file, ofs goes 10000, 5904, 1808, so two links are followed. The test
                // is > and not >=, so a file that exactly fills its clusters stops on its last
                // cluster instead of running off the chain.
                for (ofs = fp->obj.objsize; res == FR_OK && ofs > bcs; ofs -= bcs) {
                    clst = get_fat(&fp->obj, clst);
                    if (clst <= 1) res = FR_INT_ERR;
                    if (clst == 0xFFFFFFFF) res = FR_DISK_ERR;
                }
                fp->clust = clst;
                // A partly filled last sector must be in the buffer before appending, or its
                // existing bytes would be lost on write-back. In the 10000-byte example that is
                // sector 1808 / 512 = 3 of the cluster. A size ending on a sector boundary needs
                // no load.
                if (res == FR_OK && ofs % SS) {
                    LBA_t sc = clst2sect(fs, clst);
                    if (sc == 0) {
                        res = FR_INT_ERR;
                    } else {
                        fp->sect = sc + DWORD(ofs / SS);
                        if (disk_read(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) res = FR_DISK_ERR;
                    }
                }
            }
            // The lock was already taken, so a late failure has to give it back or the file would
            // stay locked with no open object to close.
            if (res != FR_OK) dec_share(fp->obj.lockid);
        }
    }
    if (res != FR_OK) fp->obj.fs = nullptr;
    return res;
}

// Reads up to btr bytes, clipped at end of file, so a short count in *br with FR_OK means the end
// was reached. Whole sectors go directly into the caller's memory and the unaligned head and tail
// go through fp->buf. *br advances per finished piece, so it is also valid after an error.
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    BYTE* rbuff = static_cast<BYTE*>(buff);
    *br = 0;
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return FRESULT(fp->err);
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (btr > remain) btr = UINT(remain);
    for (UINT rcnt; btr > 0; btr -= rcnt, *br += rcnt, rbuff += rcnt, fp->fptr += rcnt) {
        if (fp->fptr % SS == 0) {
            // Sector index within the cluster; the mask works because csize is a power of two.
            // With 8 sectors per cluster and fptr 10240, sector 20 & 7 gives 4.
            UINT csect = UINT(fp->fptr / SS & (fs->csize - 1u));
            if (csect == 0) {
                // The cluster link is followed only when the pointer sits on a cluster boundary
                // and more data is wanted. Until then fp->clust still names the cluster just
                // finished, which f_lseek and f_truncate rely on.
                DWORD clst = (fp->fptr == 0) ? fp->obj.sclust : get_fat(&fp->obj, fp->clust);
                if (clst < 2) ABORT(fp, FR_INT_ERR);
                if (clst == 0xFFFFFFFF) ABORT(fp, FR_DISK_ERR);
                fp->clust = clst;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) ABORT(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btr / SS;
            if (cc > 0) {
                // Clusters need not be adjacent on disk, so one transfer stops at the cluster's
                // end: from sector 5 of 8, a request for 8 sectors becomes 3 and the loop handles
                // the rest.
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_read(fs->pdrv, rbuff, sect, cc) != RES_OK) ABORT(fp, FR_DISK_ERR);
                // The disk copy is stale if the buffered sector is dirty and inside the range just
                // read, so it is patched from the buffer. The unsigned subtraction tests both
                // bounds at once: for sectors 100 to 102, buffered 101 gives 1 < 3, while 99 wraps
                // to a huge value and is skipped.
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc)
                    std::memcpy(rbuff + (fp->sect - sect) * SS, fp->buf, SS);
                rcnt = SS * cc;
                // continue still runs the loop's step expression, which advances the counters and
                // the file pointer by rcnt.
                continue;
            }
            if (fp->sect != sect) {
                // The buffer may hold written data not yet on disk, so it has to be flushed before
                // another sector replaces it.
                if (fp->flag & FA_DIRTY) {
                    if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
                    fp->flag &= BYTE(~FA_DIRTY);
                }
                if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        rcnt = SS - UINT(fp->fptr % SS);
        if (rcnt > btr) rcnt = btr;
        std::memcpy(rbuff, fp->buf + fp->fptr % SS, rcnt);
    }
    return FR_OK;
}

// Writes through the same aligned and buffered paths as f_read, allocating clusters as the pointer
// crosses into them. A full disk is not reported as an error: the call returns FR_OK and *bw is
// smaller than btw, so callers must compare the two.
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    const BYTE* wbuff = static_cast<const BYTE*>(buff);
    *bw = 0;
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return FRESULT(fp->err);
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    // FAT stores sizes in 32 bits, so a write that would wrap is shortened. With fptr 0xFFFFF000
    // and btw 0x2000 the sum wraps to 0x1000, and btw becomes 0xFFF, ending at the largest size.
    // exFAT is exempt.
    if (fs->fs_type != FS_EXFAT && DWORD(fp->fptr + btw) < DWORD(fp->fptr)) btw = UINT(0xFFFFFFFF - DWORD(fp->fptr));
    for (UINT wcnt; btw > 0; btw -= wcnt, *bw += wcnt, wbuff += wcnt, fp->fptr += wcnt,
                             fp->obj.objsize = (fp->fptr > fp->obj.objsize) ? fp->fptr : fp->obj.objsize) {
        if (fp->fptr % SS == 0) {
            UINT csect = UINT(fp->fptr / SS & (fs->csize - 1u));
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    // An empty file has no cluster yet; passing 0 starts a new chain. At later
                    // boundaries create_chain gets the current cluster and returns the next one,
                    // extending the chain if it has ended.
                    if (clst == 0) clst = create_chain(&fp->obj, 0);
                } else {
                    clst = create_chain(&fp->obj, fp->clust);
                }
                // No free cluster: leave the loop with what was written so far, and still mark the
                // file modified below.
                if (clst == 0) break;
                if (clst == 1) ABORT(fp, FR_INT_ERR);
                if (clst == 0xFFFFFFFF) ABORT(fp, FR_DISK_ERR);
                fp->clust = clst;
                if (fp->obj.sclust == 0) fp->obj.sclust = clst;
            }
            if (fp->flag & FA_DIRTY) {
                if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
                fp->flag &= BYTE(~FA_DIRTY);
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) ABORT(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btw / SS;
            if (cc > 0) {
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_write(fs->pdrv, wbuff, sect, cc) != RES_OK) ABORT(fp, FR_DISK_ERR);
                // A direct write that covers the buffered sector makes the buffer outdated. The
                // new bytes are copied in and the dirty flag dropped, or a later flush would put
                // old data over the new.
                if (fp->sect - sect < cc) {
                    std::memcpy(fp->buf, wbuff + (fp->sect - sect) * SS, SS);
                    fp->flag &= BYTE(~FA_DIRTY);
                }
                wcnt = SS * cc;
                continue;
            }
            // Existing data has to be loaded before part of the sector is overwritten. At or past
            // the end of file there is nothing to preserve, so the read is skipped.
            if (fp->sect != sect && fp->fptr < fp->obj.objsize) {
                if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        wcnt = SS - UINT(fp->fptr % SS);
        if (wcnt > btw) wcnt = btw;
        std::memcpy(fp->buf + fp->fptr % SS, wbuff, wcnt);
        fp->flag |= FA_DIRTY;
    }
    fp->flag |= FA_MODIFIED;
    return FR_OK;
}

// Writes the buffered sector first, then the start cluster, size and times into the directory
// entry, and finally flushes the volume. It returns at once if nothing was modified, and does not
// check fp->err.
FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_MODIFIED)) return FR_OK;
    if (fp->flag & FA_DIRTY) {
        if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) return FR_DISK_ERR;
        fp->flag &= BYTE(~FA_DIRTY);
    }
    if (fs->fs_type == FS_EXFAT) {
        DIR dj;
        // dirbuf may meanwhile hold another file's entry set, so this file's own set is loaded
        // again through the parent location saved in f_open.
        res = load_obj_xdir(&dj, &fp->obj);
        if (res == FR_OK) {
            fs->dirbuf[XDIR_Attr] |= AM_ARC;
            // Bit 0 marks the cluster fields as in use, and bit 1 carries over whether the file is
            // one contiguous run without a FAT chain.
            fs->dirbuf[XDIR_GenFlags] = BYTE(1 | (fp->obj.stat & 2));
            st_dword(fs->dirbuf + XDIR_FstClus, fp->obj.sclust);
            st_qword(fs->dirbuf + XDIR_FileSize, fp->obj.objsize);
            st_qword(fs->dirbuf + XDIR_ValidFileSize, fp->obj.objsize);
            st_dword(fs->dirbuf + XDIR_ModTime, kFixedTime);
            fs->dirbuf[XDIR_ModTime10] = 0;
            st_dword(fs->dirbuf + XDIR_AccTime, kFixedTime);
            res = store_xdir(&dj);
            if (res == FR_OK) {
                res = sync_fs(fs);
                fp->flag &= BYTE(~FA_MODIFIED);
            }
        }
        return res;
    }
    // dir_sect and dir_ofs were recorded by f_open, so no path lookup is needed to reach the
    // entry.
    res = move_window(fs, fp->dir_sect);
    if (res == FR_OK) {
        BYTE* dir = fs->win + fp->dir_ofs;
        dir[DIR_Attr] |= AM_ARC;
        st_clust(fs, dir, fp->obj.sclust);
        st_dword(dir + DIR_FileSize, DWORD(fp->obj.objsize));
        st_dword(dir + DIR_ModTime, kFixedTime);
        st_word(dir + DIR_LstAccDate, WORD(kFixedTime >> 16));
        fs->wflag = 1;
        res = sync_fs(fs);
        fp->flag &= BYTE(~FA_MODIFIED);
    }
    return res;
}

// Syncs before releasing the lock. If the sync fails, the object stays open and locked so the
// caller can still see the failure and try again.
FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    if (res == FR_OK) {
        FATFS* fs;
        res = validate(&fp->obj, &fs);
        if (res == FR_OK) {
            res = dec_share(fp->obj.lockid);
            if (res == FR_OK) fp->obj.fs = nullptr;
        }
    }
    return res;
}

// Moves the file pointer, extending the chain when a writable file is moved past its end. On a
// full disk it returns FR_OK with the pointer short of the target, so callers must check fp->fptr.
// The contents of an extended area are not set here.
FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res == FR_OK) res = FRESULT(fp->err);
    if (res == FR_OK && fs->fs_type == FS_EXFAT) {
        // exFAT files may reach any 64-bit size
    } else if (res == FR_OK && ofs >= 0x100000000ull) {
        ofs = 0xFFFFFFFF;
    }
    if (res != FR_OK) return res;
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        DWORD bcs = DWORD(fs->csize) * SS;
        DWORD clst;
        // If the target lies in the current cluster or a later one, the walk starts from fp->clust
        // rather than the beginning, since chains only link forward. The -1 keeps a pointer on a
        // boundary with the cluster before it, matching what fp->clust holds then.
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            // Rounds down to the start of the current cluster and makes ofs relative to it. Going
            // from 5000 to 9000 with 4096-byte clusters, fptr becomes 4096 and ofs 4904; one link
            // later they are 8192 and 808, which add up to 9000.
            fp->fptr = (ifptr - 1) & ~FSIZE_t(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            if (clst == 0) {
                clst = create_chain(&fp->obj, 0);
                if (clst == 1) ABORT(fp, FR_INT_ERR);
                if (clst == 0xFFFFFFFF) ABORT(fp, FR_DISK_ERR);
                fp->obj.sclust = clst;
            }
            fp->clust = clst;
        }
        if (clst != 0) {
            while (ofs > bcs) {
                ofs -= bcs;
                fp->fptr += bcs;
                if (fp->flag & FA_WRITE) {
                    // A contiguous exFAT file has no FAT links, so its chain is worked out from
                    // the size. The size therefore has to grow before create_chain is asked to
                    // extend the file.
                    if (fs->fs_type == FS_EXFAT && fp->fptr > fp->obj.objsize) {
                        fp->obj.objsize = fp->fptr;
                        fp->flag |= FA_MODIFIED;
                    }
                    clst = create_chain(&fp->obj, clst);
                    if (clst == 0) {
                        // The disk is full, so the remaining distance is dropped and the pointer
                        // stays at the end of the last cluster obtained.
                        ofs = 0;
                        break;
                    }
                } else {
                    clst = get_fat(&fp->obj, clst);
                }
                if (clst == 0xFFFFFFFF) ABORT(fp, FR_DISK_ERR);
                if (clst <= 1 || clst >= fs->n_fatent) ABORT(fp, FR_INT_ERR);
                fp->clust = clst;
            }
            fp->fptr += ofs;
            if (ofs % SS) {
                nsect = clst2sect(fs, clst);
                if (nsect == 0) ABORT(fp, FR_INT_ERR);
                nsect += DWORD(ofs / SS);
            }
        }
    }
    if (fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    // The buffer is loaded only when the pointer lands inside a sector. On a sector boundary
    // f_read and f_write choose and load the sector themselves.
    if (fp->fptr % SS && nsect != fp->sect) {
        if (fp->flag & FA_DIRTY) {
            if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
            fp->flag &= BYTE(~FA_DIRTY);
        }
        if (disk_read(fs->pdrv, fp->buf, nsect, 1) != RES_OK) ABORT(fp, FR_DISK_ERR);
        fp->sect = nsect;
    }
    return FR_OK;
}

// Cuts the file at the current pointer and frees the clusters behind it. The new size is only in
// memory until f_sync or f_close.
FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return FRESULT(fp->err);
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr < fp->obj.objsize) {
        if (fp->fptr == 0) {
            res = remove_chain(&fp->obj, fp->obj.sclust, 0);
            fp->obj.sclust = 0;
        } else {
            // fp->clust is the last cluster to keep, even with the pointer exactly on a cluster
            // boundary. A link at or above n_fatent marks the end of the chain, so there is
            // nothing to free; otherwise fp->clust is passed along to become the new end.
            DWORD ncl = get_fat(&fp->obj, fp->clust);
            res = FR_OK;
            if (ncl == 0xFFFFFFFF) res = FR_DISK_ERR;
            if (ncl == 1) res = FR_INT_ERR;
            if (res == FR_OK && ncl < fs->n_fatent) res = remove_chain(&fp->obj, ncl, fp->clust);
        }
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
        if (res == FR_OK && (fp->flag & FA_DIRTY)) {
            if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) {
                res = FR_DISK_ERR;
            } else {
                fp->flag &= BYTE(~FA_DIRTY);
            }
        }
        if (res != FR_OK) ABORT(fp, res);
    }
    return res;
}

// Resolves the path to a directory and sets the read position to its first entry. FR_NO_FILE is
// turned into FR_NO_PATH, as the missing item is a directory.
FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp) return FR_INVALID_OBJECT;
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res == FR_OK) {
        dp->obj.fs = fs;
        res = follow_path(dp, path);
        if (res == FR_OK) {
            // A path with no final name is the root directory, which has no entry of its own to
            // read a cluster or attributes from.
            if (!(dp->fn[NSFLAG] & NS_NONAME)) {
                if (dp->obj.attr & AM_DIR) {
                    if (fs->fs_type == FS_EXFAT) {
                        dp->obj.c_scl = dp->obj.sclust;
                        dp->obj.c_size = (DWORD(dp->obj.objsize) & 0xFFFFFF00) | (dp->obj.stat & 2);
                        dp->obj.c_ofs = dp->blk_ofs;
                        init_alloc_info(fs, &dp->obj);
                    } else {
                        dp->obj.sclust = ld_clust(fs, fs->win + dp->dir_ofs);
                    }
                } else {
                    res = FR_NO_PATH;
                }
            }
            if (res == FR_OK) {
                dp->obj.id = fs->id;
                res = dir_sdi(dp, 0);
                dp->obj.lockid = 0;
                // The root is identified by cluster 0 and takes no lock, since it cannot be
                // removed or renamed. lockid stays 0 and f_closedir then skips the release.
                if (res == FR_OK && dp->obj.sclust != 0) {
                    dp->obj.lockid = inc_share(dp, 0);
                    if (!dp->obj.lockid) res = FR_TOO_MANY_OPEN_FILES;
                }
            }
        }
        if (res == FR_NO_FILE) res = FR_NO_PATH;
    }
    if (res != FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res == FR_OK) {
        if (dp->obj.lockid) res = dec_share(dp->obj.lockid);
        if (res == FR_OK) dp->obj.fs = nullptr;
    }
    return res;
}

// Returns one item per call, then steps past it. A null fno rewinds to the first entry instead.
FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res != FR_OK) return res;
    if (!fno) return dir_sdi(dp, 0);
    res = dir_read(dp, 0);
    // Reaching the end is not an error. get_fileinfo still runs so that fno reflects the end of
    // the directory, and callers detect it from the empty name.
    if (res == FR_NO_FILE) res = FR_OK;
    if (res == FR_OK) {
        get_fileinfo(dp, fno);
        res = dir_next(dp, 0);
        if (res == FR_NO_FILE) res = FR_OK;
    }
    return res;
}

// Looks up one item without opening it. A null fno makes this a plain existence test; the root has
// no entry and gives FR_INVALID_NAME.
FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res == FR_OK) {
        DIR dj;
        dj.obj.fs = fs;
        res = follow_path(&dj, path);
        if (res == FR_OK) {
            if (dj.fn[NSFLAG] & NS_NONAME) {
                res = FR_INVALID_NAME;
            } else if (fno) {
                res = reload_lfn(&dj);
                if (res == FR_OK) get_fileinfo(&dj, fno);
            }
        }
    }
    return res;
}

// Returns the cached free-cluster count when it is plausible, otherwise scans the allocation data
// once and caches the result. The scan can be slow on large volumes.
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    *fatfs = fs;
    // A volume has n_fatent - 2 usable clusters, as numbering starts at 2. A cached value above
    // that means the count is unknown.
    if (fs->free_clst <= fs->n_fatent - 2) {
        *nclst = fs->free_clst;
        return FR_OK;
    }
    DWORD nfree = 0;
    // FAT12 entries are 12 bits and can straddle two sectors, so they are read through get_fat
    // rather than straight from the window.
    if (fs->fs_type == FS_FAT12) {
        FFOBJID obj{};
        obj.fs = fs;
        for (DWORD clst = 2; clst < fs->n_fatent; ++clst) {
            DWORD stat = get_fat(&obj, clst);
            if (stat == 0xFFFFFFFF) return FR_DISK_ERR;
            if (stat == 1) return FR_INT_ERR;
            if (stat == 0) nfree++;
        }
    } else if (fs->fs_type == FS_EXFAT) {
        // exFAT keeps one bit per cluster, set when in use, so the inverted byte has a 1 for each
        // free cluster. clst also stops the inner loop, so padding bits in the last byte are not
        // counted: 20 clusters use two full bytes and 4 bits of a third.
        DWORD clst = fs->n_fatent - 2;
        LBA_t sect = fs->bitbase;
        UINT i = 0;
        while (clst) {
            if (i == 0) {
                res = move_window(fs, sect++);
                if (res != FR_OK) return res;
            }
            BYTE bm = BYTE(~fs->win[i]);
            for (UINT b = 8; b && clst; --b, --clst) {
                nfree += bm & 1u;
                bm >>= 1;
            }
            i = (i + 1) % SS;
        }
    } else {
        DWORD clst = fs->n_fatent;
        LBA_t sect = fs->fatbase;
        UINT i = 0;
        UINT esz = fs->fs_type == FS_FAT16 ? 2 : 4;
        while (clst) {
            if (i == 0) {
                res = move_window(fs, sect++);
                if (res != FR_OK) return res;
            }
            DWORD v = esz == 2 ? ld_word(fs->win + i) : (ld_dword(fs->win + i) & 0x0FFFFFFF);
            // Entries 0 and 1 are reserved and must not count. With n_fatent 10, clst is 10 and 9
            // for those two and 8 down to 1 for the real clusters, so the limit of 8 excludes
            // exactly the reserved pair.
            if (v == 0 && clst <= fs->n_fatent - 2) nfree++;
            i = (i + esz) % SS;
            clst--;
        }
    }
    *nclst = nfree;
    fs->free_clst = nfree;
    // Marks the free count as changed so that a later sync can store it in the FAT32 information
    // sector.
    fs->fsi_flag |= 1;
    return FR_OK;
}

// Removes a file or an empty directory. The entry goes first and the clusters after it, so an
// interruption leaves lost clusters instead of an entry that points at reusable space.
FRESULT f_unlink(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    DIR dj, sdj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK) res = chk_share(&dj, 2);
    DWORD dclst = 0;
    FFOBJID obj{};
    if (res == FR_OK) {
        if (dj.fn[NSFLAG] & NS_NONAME) {
            res = FR_INVALID_NAME;
        } else if (dj.obj.attr & AM_RDO) {
            res = FR_DENIED;
        }
    }
    if (res == FR_OK) {
        obj.fs = fs;
        if (fs->fs_type == FS_EXFAT) {
            init_alloc_info(fs, &obj);
            // The start cluster is taken now because scanning the directory below reuses the
            // window and dirbuf that hold this entry.
            dclst = obj.sclust;
        } else {
            dclst = ld_clust(fs, fs->win + dj.dir_ofs);
        }
        // A directory may be removed only if empty: finding any entry means FR_DENIED, and
        // FR_NO_FILE is the result wanted here.
        if (dj.obj.attr & AM_DIR) {
            sdj.obj.fs = fs;
            sdj.obj.sclust = dclst;
            sdj.obj.objsize = obj.objsize;
            sdj.obj.stat = obj.stat;
            res = dir_sdi(&sdj, 0);
            if (res == FR_OK) {
                res = dir_read(&sdj, 0);
                if (res == FR_OK) res = FR_DENIED;
                if (res == FR_NO_FILE) res = FR_OK;
            }
        }
    }
    if (res == FR_OK) {
        res = dir_remove(&dj);
        if (res == FR_OK && dclst != 0) {
            if (fs->fs_type == FS_EXFAT) {
                res = remove_chain(&obj, dclst, 0);
            } else {
                res = remove_chain(&dj.obj, dclst, 0);
            }
        }
        if (res == FR_OK) res = sync_fs(fs);
    }
    return res;
}

// Allocates and clears one cluster, writes the dot entries on FAT, and only then registers the
// name, so the new name never leads to uninitialised contents. If a step before or including
// registration fails, the cluster is given back.
FRESULT f_mkdir(const TCHAR* path) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK) res = (dj.fn[NSFLAG] & NS_NONAME) ? FR_INVALID_NAME : FR_EXIST;
    // FR_NO_FILE is the one outcome that allows creation: the parent exists and the name is free.
    if (res != FR_NO_FILE) return res;
    FFOBJID sobj{};
    sobj.fs = fs;
    DWORD dcl = create_chain(&sobj, 0);
    res = FR_OK;
    if (dcl == 0) res = FR_DENIED;
    if (dcl == 1) res = FR_INT_ERR;
    if (dcl == 0xFFFFFFFF) res = FR_DISK_ERR;
    if (res == FR_OK) {
        // The window is about to be reused for another sector without being loaded, so pending
        // changes in it must be written out first.
        if (sync_window(fs) != FR_OK) res = FR_DISK_ERR;
    }
    if (res == FR_OK) {
        LBA_t sect = clst2sect(fs, dcl);
        fs->winsect = sect;
        std::memset(fs->win, 0, SS);
        // Sectors 1 and up are zeroed directly on disk. Sector 0 stays in the window, since on FAT
        // it still receives the dot entries. Zeroed entries mark the end of a directory, so old
        // data there would otherwise show up as files.
        for (UINT n = 1; n < fs->csize && res == FR_OK; ++n) {
            if (disk_write(fs->pdrv, fs->win, sect + n, 1) != RES_OK) res = FR_DISK_ERR;
        }
        if (fs->fs_type != FS_EXFAT) {
            BYTE* dir = fs->win;
            std::memset(dir + DIR_Name, ' ', 11);
            dir[DIR_Name] = '.';
            dir[DIR_Attr] = AM_DIR;
            st_dword(dir + DIR_CrtTime, kFixedTime);
            st_dword(dir + DIR_ModTime, kFixedTime);
            st_word(dir + DIR_LstAccDate, WORD(kFixedTime >> 16));
            st_clust(fs, dir, dcl);
            // The second entry starts as a copy of the first; a second dot and the parent's
            // cluster turn it into the parent link.
            std::memcpy(dir + SZDIRE, dir, SZDIRE);
            dir[SZDIRE + 1] = '.';
            st_clust(fs, dir + SZDIRE, dj.obj.sclust);
        }
        fs->wflag = 1;
        if (res == FR_OK) res = sync_window(fs);
        if (res == FR_OK) res = dir_register(&dj);
    }
    if (res == FR_OK) {
        if (fs->fs_type == FS_EXFAT) {
            st_dword(fs->dirbuf + XDIR_CrtTime, kFixedTime);
            st_dword(fs->dirbuf + XDIR_ModTime, kFixedTime);
            st_dword(fs->dirbuf + XDIR_AccTime, kFixedTime);
            st_dword(fs->dirbuf + XDIR_FstClus, dcl);
            // An exFAT directory records its size, which is one cluster here. FAT directories
            // leave the size field at 0.
            st_qword(fs->dirbuf + XDIR_FileSize, QWORD(fs->csize) * SS);
            st_qword(fs->dirbuf + XDIR_ValidFileSize, QWORD(fs->csize) * SS);
            fs->dirbuf[XDIR_GenFlags] = 1;
            fs->dirbuf[XDIR_Attr] = AM_DIR;
            res = store_xdir(&dj);
        } else {
            res = move_window(fs, dj.sect);
            if (res == FR_OK) {
                BYTE* dir = fs->win + dj.dir_ofs;
                // dir_register has already written the 11 name bytes, so only the part after them
                // is reset.
                std::memset(dir + DIR_Attr, 0, SZDIRE - DIR_Attr);
                dir[DIR_NTres] = dj.fn[NSFLAG] & (NS_BODY | NS_EXT);
                dir[DIR_Attr] = AM_DIR;
                st_dword(dir + DIR_CrtTime, kFixedTime);
                st_dword(dir + DIR_ModTime, kFixedTime);
                st_word(dir + DIR_LstAccDate, WORD(kFixedTime >> 16));
                st_clust(fs, dir, dcl);
                fs->wflag = 1;
            }
        }
        if (res == FR_OK) res = sync_fs(fs);
    } else {
        remove_chain(&sobj, dcl, 0);
    }
    return res;
}

// Gives the item a second entry under the new name, then deletes the old entry. File data is not
// moved and the cluster chain is untouched. Both names must be on the volume of path_old.
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    // Skips a drive prefix on the new path; the drive it names is not compared with the old one.
    get_ldnumber(&path_new);
    FATFS* fs;
    FRESULT res = mount_volume(&path_old, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    DIR djo, djn;
    djo.obj.fs = fs;
    res = follow_path(&djo, path_old);
    if (res == FR_OK && (djo.fn[NSFLAG] & (NS_DOT | NS_NONAME))) res = FR_INVALID_NAME;
    if (res == FR_OK) res = chk_share(&djo, 2);
    if (res != FR_OK) return res;
    BYTE buf[SZDIRE * 2];
    if (fs->fs_type == FS_EXFAT) {
        // Looking up the new path overwrites dirbuf, so the old file and stream entries, 64 bytes,
        // are kept aside with the attributes, times, cluster and size.
        std::memcpy(buf, fs->dirbuf, SZDIRE * 2);
        djn = djo;
        res = follow_path(&djn, path_new);
        // Finding the very same entry is allowed and treated as a free name, which makes changes
        // of letter case possible. Any other existing item gives FR_EXIST.
        if (res == FR_OK) res = (djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr) ? FR_NO_FILE : FR_EXIST;
        if (res == FR_NO_FILE) {
            res = dir_register(&djn);
            if (res == FR_OK) {
                // The entry count, name length and hash belong to the new name, so they are saved
                // before the old contents are copied over them and then put back.
                BYTE nf = fs->dirbuf[XDIR_NumSec], nn = fs->dirbuf[XDIR_NumName];
                WORD nh = ld_word(fs->dirbuf + XDIR_NameHash);
                std::memcpy(fs->dirbuf, buf, SZDIRE * 2);
                fs->dirbuf[XDIR_NumSec] = nf;
                fs->dirbuf[XDIR_NumName] = nn;
                st_word(fs->dirbuf + XDIR_NameHash, nh);
                if (!(fs->dirbuf[XDIR_Attr] & AM_DIR)) fs->dirbuf[XDIR_Attr] |= AM_ARC;
                res = store_xdir(&djn);
            }
        }
    } else {
        // Keeps 21 bytes from the attribute at offset 11 to the end of the 32-byte entry. Byte 12,
        // which describes the letter case of the short name, is later skipped by copying 19 bytes
        // from buf + 2 to offset 13, so the new name keeps its own.
        std::memcpy(buf, fs->win + djo.dir_ofs + DIR_Attr, 21);
        djn = djo;
        res = follow_path(&djn, path_new);
        if (res == FR_OK) res = (djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr) ? FR_NO_FILE : FR_EXIST;
        if (res == FR_NO_FILE) {
            res = dir_register(&djn);
            if (res == FR_OK) res = move_window(fs, djn.sect);
            if (res == FR_OK) {
                BYTE* dir = fs->win + djn.dir_ofs;
                std::memcpy(dir + 13, buf + 2, 19);
                dir[DIR_Attr] = buf[0];
                if (!(dir[DIR_Attr] & AM_DIR)) dir[DIR_Attr] |= AM_ARC;
                fs->wflag = 1;
                // A directory moved to another parent still has a parent link to the old one in
                // its second entry, so that link is redirected. A rename within the same parent
                // needs no change.
                if ((dir[DIR_Attr] & AM_DIR) && djo.obj.sclust != djn.obj.sclust) {
                    LBA_t sect = clst2sect(fs, ld_clust(fs, dir));
                    if (sect == 0) {
                        res = FR_INT_ERR;
                    } else {
                        res = move_window(fs, sect);
                        BYTE* dd = fs->win + SZDIRE;
                        if (res == FR_OK && dd[1] == '.') {
                            st_clust(fs, dd, djn.obj.sclust);
                            fs->wflag = 1;
                        }
                    }
                }
            }
        }
    }
    if (res == FR_OK) {
        // Until this succeeds both names refer to the same clusters, so only the entry is removed
        // here; freeing the chain would destroy the renamed item.
        res = dir_remove(&djo);
        if (res == FR_OK) res = sync_fs(fs);
    }
    return res;
}

// Returns the label from the root directory and the serial number from the boot sector. Either
// output may be null to skip it, and a volume without a label gives an empty string.
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res == FR_OK && label) {
        DIR dj;
        dj.obj.fs = fs;
        // Cluster 0 selects the root directory; the 1 passed to dir_read asks for the label entry
        // instead of ordinary items.
        dj.obj.sclust = 0;
        dj.obj.stat = 0;
        dj.obj.objsize = 0;
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) {
            res = dir_read(&dj, 1);
            if (res == FR_OK) {
                const BYTE* dir = fs->win + dj.dir_ofs;
                if (fs->fs_type == FS_EXFAT) {
                    WCHAR name[12];
                    UINT nc = dir[XDIR_NumLabel] > 11 ? 11 : dir[XDIR_NumLabel];
                    for (UINT i = 0; i < nc; ++i) name[i] = ld_word(dir + XDIR_Label + i * 2);
                    name[nc] = 0;
                    // 11 UTF-16 units take at most 3 UTF-8 bytes each, so with the terminator the
                    // caller's buffer needs 34 bytes.
                    utf16_to_utf8(name, nc, label, 34);
                } else {
                    UINT n = 11;
                    while (n && dir[n - 1] == ' ') n--;
                    // Bytes outside ASCII depend on a code page, so they are shown as question
                    // marks rather than converted.
                    for (UINT i = 0; i < n; ++i) label[i] = (dir[i] < 0x80) ? char(dir[i]) : '?';
                    label[n] = 0;
                }
            }
        }
        if (res == FR_NO_FILE) {
            label[0] = 0;
            res = FR_OK;
        }
    }
    if (res == FR_OK && vsn) {
        res = move_window(fs, fs->volbase);
        if (res == FR_OK) {
            UINT di = fs->fs_type == FS_EXFAT ? BPB_VolIDEx : fs->fs_type == FS_FAT32 ? BS_VolID32 : BS_VolID;
            *vsn = ld_dword(fs->win + di);
        }
    }
    return res;
}

// FAT volumes keep a copy of the label in the boot sector (and its FAT32 backup), which the
// system's checkers compare with the root directory's.
static FRESULT store_boot_label(FATFS* fs, const BYTE* dirvn, UINT len) {
    // exFAT has no label field in its boot sector. On FAT the caller must have set wflag for its
    // directory change already, because move_window below writes that sector out before loading
    // the boot sector.
    if (fs->fs_type == FS_EXFAT) return FR_OK;
    UINT ofs = fs->fs_type == FS_FAT32 ? BS_VolLab32 : BS_VolLab;
    LBA_t sects[2] = {fs->volbase, fs->volbase + 6};
    for (UINT i = 0; i < (fs->fs_type == FS_FAT32 ? 2u : 1u); ++i) {
        FRESULT res = move_window(fs, sects[i]);
        if (res != FR_OK) return res;
        if (ld_word(fs->win + BS_55AA) != 0xAA55 || fs->win[ofs - 5] != 0x29) continue; // no extended boot signature: no label field
        if (len) {
            std::memcpy(fs->win + ofs, dirvn, 11);
        } else {
            std::memcpy(fs->win + ofs, "NO NAME    ", 11);
        }
        fs->wflag = 1;
    }
    return FR_OK;
}

// Sets, replaces or removes the volume label. The text is fully checked and converted before the
// root directory is touched, so an invalid label changes nothing. An optional drive prefix is
// consumed by mount_volume.
FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = mount_volume(&label, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    BYTE dirvn[22];
    UINT di = 0;
    const char* bad = "\"*+,.:;<=>?[]|/\\\x7F";
    if (fs->fs_type == FS_EXFAT) {
        std::memset(dirvn, 0, sizeof dirvn);
        while (*label) {
            DWORD dc = utf8_next(label);
            // Labels hold up to 11 UTF-16 units, stored as 22 bytes, so characters beyond 0xFFFF
            // are refused. The control-character test comes before strchr, which would match its
            // own terminator for 0.
            if (dc == 0xFFFFFFFF || dc >= 0x10000 || dc < ' ' || (dc < 0x80 && std::strchr("\"*/:<>?\\|\x7F", int(dc))) ||
                di >= 22)
                return FR_INVALID_NAME;
            st_word(dirvn + di, WORD(dc));
            di += 2;
        }
    } else {
        std::memset(dirvn, ' ', 11);
        while (*label) {
            DWORD dc = utf8_next(label);
            // FAT labels are limited to 11 ASCII characters and are stored in upper case, padded
            // with the spaces set above.
            if (dc == 0xFFFFFFFF || dc >= 0x80 || dc < ' ' || std::strchr(bad, int(dc)) || di >= 11)
                return FR_INVALID_NAME;
            if (dc >= 'a' && dc <= 'z') dc -= 0x20;
            dirvn[di++] = BYTE(dc);
        }
        if (dirvn[0] == DDEM) return FR_INVALID_NAME;
        while (di && dirvn[di - 1] == ' ') di--;
    }
    DIR dj;
    dj.obj.fs = fs;
    dj.obj.sclust = 0;
    dj.obj.stat = 0;
    dj.obj.objsize = 0;
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) {
        res = dir_read(&dj, 1);
        if (res == FR_OK) {
            BYTE* dir = fs->win + dj.dir_ofs;
            if (fs->fs_type == FS_EXFAT) {
                dir[XDIR_NumLabel] = BYTE(di / 2);
                std::memcpy(dir + XDIR_Label, dirvn, 22);
            } else if (di) {
                std::memcpy(dir, dirvn, 11);
            } else {
                // An empty FAT label is removed by marking its entry deleted. On exFAT the entry
                // stays, with a length of 0.
                dir[DIR_Name] = DDEM;
            }
            fs->wflag = 1;
            res = store_boot_label(fs, dirvn, di);
            if (res == FR_OK) res = sync_fs(fs);
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
            // With no label present, an empty new one needs no work; otherwise one entry is
            // allocated in the root.
            if (di) {
                res = dir_alloc(&dj, 1);
                if (res == FR_OK) {
                    BYTE* dir = fs->win + dj.dir_ofs;
                    std::memset(dir, 0, SZDIRE);
                    if (fs->fs_type == FS_EXFAT) {
                        dir[XDIR_Type] = ET_VLABEL;
                        dir[XDIR_NumLabel] = BYTE(di / 2);
                        std::memcpy(dir + XDIR_Label, dirvn, 22);
                    } else {
                        dir[DIR_Attr] = AM_VOL;
                        std::memcpy(dir, dirvn, 11);
                        st_dword(dir + DIR_ModTime, kFixedTime);
                    }
                    fs->wflag = 1;
                    res = store_boot_label(fs, dirvn, di);
                    if (res == FR_OK) res = sync_fs(fs);
                }
            }
        }
    }
    return res;
}

DWORD ff_wtoupper(DWORD uni) {
    // Characters above 0xFFFF pass through unchanged, since narrowing them to WCHAR would turn
    // 0x10061 into 0x0061, a different letter.
    return uni < 0x10000 ? DWORD(wtoupper(WCHAR(uni))) : uni;
}

} // extern "C"
