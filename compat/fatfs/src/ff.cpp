// FAT file-system library: volumes, clusters, directories, names and the file calls.

#include "ff.h"

#include "diskio.h"
#include "ff_internal.h"
#include "ff_util.h"

#include <cstring>

using namespace fatfs_internal;

namespace fatfs_internal {

FATFS* FatFs[FF_VOLUMES];
WORD Fsid;
WCHAR LfnBuf[FF_MAX_LFN + 1];

namespace {

struct FileSem {
    FATFS* fs;
    DWORD clu;
    DWORD ofs;
    UINT ctr;
};
FileSem Files[FF_FS_LOCK];

constexpr BYTE LfnOfs[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

} // namespace

// ---- Sector window -------------------------------------------------------------------------

FRESULT sync_window(FATFS* fs) {
    if (!fs->wflag) return FR_OK;
    LBA_t wsect = fs->winsect;
    if (disk_write(fs->pdrv, fs->win, wsect, 1) != RES_OK) return FR_DISK_ERR;
    fs->wflag = 0;
    if (wsect - fs->fatbase < fs->fsize && fs->n_fats == 2) {
        if (disk_write(fs->pdrv, fs->win, wsect + fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

FRESULT move_window(FATFS* fs, LBA_t sect) {
    if (sect == fs->winsect) return FR_OK;
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (disk_read(fs->pdrv, fs->win, sect, 1) != RES_OK) {
        fs->winsect = 0xFFFFFFFF;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        std::memset(fs->win, 0, SS);
        st_dword(fs->win + 0, 0x41615252);
        st_dword(fs->win + 484, 0x61417272);
        st_dword(fs->win + 488, fs->free_clst);
        st_dword(fs->win + 492, fs->last_clst);
        st_dword(fs->win + 508, 0xAA550000);
        fs->winsect = fs->volbase + 1;
        if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
        fs->fsi_flag = 0;
    }
    if (disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

LBA_t clst2sect(FATFS* fs, DWORD clst) {
    clst -= 2;
    if (clst >= fs->n_fatent - 2) return 0;
    return fs->database + LBA_t(fs->csize) * clst;
}

// ---- FAT and allocation bitmap -------------------------------------------------------------

DWORD get_fat(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) return 1;
    switch (fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return 0xFFFFFFFF;
        UINT wc = fs->win[bc % SS];
        bc++;
        if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return 0xFFFFFFFF;
        wc |= UINT(fs->win[bc % SS]) << 8;
        return (clst & 1) ? (wc >> 4) : (wc & 0xFFF);
    }
    case FS_FAT16:
        if (move_window(fs, fs->fatbase + clst / (SS / 2)) != FR_OK) return 0xFFFFFFFF;
        return ld_word(fs->win + clst * 2 % SS);
    case FS_FAT32:
        if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) return 0xFFFFFFFF;
        return ld_dword(fs->win + clst * 4 % SS) & 0x0FFFFFFF;
    case FS_EXFAT:
        if (obj->stat & 2) { // contiguous object without a FAT chain
            DWORD cofs = clst - obj->sclust;
            DWORD clen = obj->objsize ? DWORD((obj->objsize - 1) / SS / fs->csize) : 0;
            if (obj->sclust == 0 || cofs > clen) return 1;
            return cofs == clen ? 0x7FFFFFFF : clst + 1;
        }
        if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) return 0xFFFFFFFF;
        return ld_dword(fs->win + clst * 4 % SS) & 0x7FFFFFFF;
    default:
        return 1;
    }
}

FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        res = move_window(fs, fs->fatbase + bc / SS);
        if (res != FR_OK) return res;
        BYTE* p = fs->win + bc++ % SS;
        *p = (clst & 1) ? BYTE((*p & 0x0F) | (BYTE(val) << 4)) : BYTE(val);
        fs->wflag = 1;
        res = move_window(fs, fs->fatbase + bc / SS);
        if (res != FR_OK) return res;
        p = fs->win + bc % SS;
        *p = (clst & 1) ? BYTE(val >> 4) : BYTE((*p & 0xF0) | (BYTE(val >> 8) & 0x0F));
        fs->wflag = 1;
        return FR_OK;
    }
    case FS_FAT16:
        res = move_window(fs, fs->fatbase + clst / (SS / 2));
        if (res != FR_OK) return res;
        st_word(fs->win + clst * 2 % SS, WORD(val));
        fs->wflag = 1;
        return FR_OK;
    case FS_FAT32:
    case FS_EXFAT:
        res = move_window(fs, fs->fatbase + clst / (SS / 4));
        if (res != FR_OK) return res;
        if (fs->fs_type == FS_FAT32) val = (val & 0x0FFFFFFF) | (ld_dword(fs->win + clst * 4 % SS) & 0xF0000000);
        st_dword(fs->win + clst * 4 % SS, val);
        fs->wflag = 1;
        return FR_OK;
    default:
        return FR_INT_ERR;
    }
}

// First cluster of a run of free clusters found from clst on (0: none, 0xFFFFFFFF: disk error).
static DWORD find_bitmap(FATFS* fs, DWORD clst) {
    clst -= 2;
    if (clst >= fs->n_fatent - 2) clst = 0;
    DWORD scl = clst, val = clst;
    for (;;) {
        if (move_window(fs, fs->bitbase + val / 8 / SS) != FR_OK) return 0xFFFFFFFF;
        UINT i = val / 8 % SS;
        BYTE bm = BYTE(1 << (val % 8));
        do {
            do {
                if (!(fs->win[i] & bm)) return val + 2;
                bm = BYTE(bm << 1);
                if (++val >= fs->n_fatent - 2) {
                    val = 0;
                    bm = 0;
                    i = SS;
                }
                if (val == scl) return 0;
            } while (bm);
            bm = 1;
        } while (++i < SS);
    }
}

static FRESULT change_bitmap(FATFS* fs, DWORD clst, DWORD ncl, bool bv) {
    clst -= 2;
    for (; ncl; --ncl, ++clst) {
        FRESULT res = move_window(fs, fs->bitbase + clst / 8 / SS);
        if (res != FR_OK) return res;
        BYTE* p = fs->win + clst / 8 % SS;
        BYTE bm = BYTE(1 << (clst % 8));
        if (bool(*p & bm) == bv) return FR_INT_ERR;
        *p ^= bm;
        fs->wflag = 1;
    }
    return FR_OK;
}

// Gives a contiguous exFAT object a FAT chain, so that it can grow where the heap allows.
static FRESULT chain_contiguous(FFOBJID* obj, DWORD last) {
    if (!(obj->stat & 2)) return FR_OK;
    for (DWORD c = obj->sclust; c < last; ++c) {
        FRESULT res = put_fat(obj->fs, c, c + 1);
        if (res != FR_OK) return res;
    }
    if (last) {
        FRESULT res = put_fat(obj->fs, last, 0xFFFFFFFF);
        if (res != FR_OK) return res;
    }
    obj->stat = BYTE(obj->stat & ~2);
    return FR_OK;
}

FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst) {
    FATFS* fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    if (pclst != 0 && (fs->fs_type != FS_EXFAT || !(obj->stat & 2))) {
        res = put_fat(fs, pclst, 0xFFFFFFFF);
        if (res != FR_OK) return res;
    }
    do {
        DWORD nxt = get_fat(obj, clst);
        if (nxt == 0) break;
        if (nxt == 1) return FR_INT_ERR;
        if (nxt == 0xFFFFFFFF) return FR_DISK_ERR;
        if (fs->fs_type != FS_EXFAT) {
            res = put_fat(fs, clst, 0);
        } else {
            res = change_bitmap(fs, clst, 1, false);
        }
        if (res != FR_OK) return res;
        if (fs->free_clst < fs->n_fatent - 2) {
            fs->free_clst++;
            fs->fsi_flag |= 1;
        }
        clst = nxt;
    } while (clst < fs->n_fatent);
    if (fs->fs_type == FS_EXFAT && pclst == 0) obj->stat = BYTE(obj->stat & ~2);
    return FR_OK;
}

DWORD create_chain(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst;
        if (scl == 0 || scl >= fs->n_fatent) scl = 1;
    } else {
        DWORD cs = get_fat(obj, clst);
        if (cs < 2) return 1;
        if (cs == 0xFFFFFFFF) return cs;
        if (cs < fs->n_fatent) return cs;
        scl = clst;
    }
    if (fs->free_clst == 0) return 0;
    DWORD ncl;
    if (fs->fs_type == FS_EXFAT) {
        ncl = find_bitmap(fs, scl);
        if (ncl == 0 || ncl == 0xFFFFFFFF) return ncl;
        if (change_bitmap(fs, ncl, 1, true) != FR_OK) return 0xFFFFFFFF;
        if (clst != 0 && chain_contiguous(obj, clst) != FR_OK) return 0xFFFFFFFF;
        if (put_fat(fs, ncl, 0xFFFFFFFF) != FR_OK) return 0xFFFFFFFF;
        if (clst != 0 && put_fat(fs, clst, ncl) != FR_OK) return 0xFFFFFFFF;
    } else {
        ncl = scl;
        for (;;) {
            ncl++;
            if (ncl >= fs->n_fatent) {
                ncl = 2;
                if (ncl > scl) return 0;
            }
            DWORD cs = get_fat(obj, ncl);
            if (cs == 0) break;
            if (cs == 1 || cs == 0xFFFFFFFF) return cs;
            if (ncl == scl) return 0;
        }
        if (put_fat(fs, ncl, 0xFFFFFFFF) != FR_OK) return 0xFFFFFFFF;
        if (clst != 0 && put_fat(fs, clst, ncl) != FR_OK) return 0xFFFFFFFF;
    }
    fs->last_clst = ncl;
    if (fs->free_clst <= fs->n_fatent - 2) fs->free_clst--;
    fs->fsi_flag |= 1;
    return ncl;
}

// ---- Directory positioning -----------------------------------------------------------------

static FRESULT dir_clear(FATFS* fs, DWORD clst) {
    if (sync_window(fs) != FR_OK) return FR_DISK_ERR;
    LBA_t sect = clst2sect(fs, clst);
    fs->winsect = sect;
    std::memset(fs->win, 0, SS);
    for (UINT n = 0; n < fs->csize; ++n) {
        if (disk_write(fs->pdrv, fs->win, sect + n, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

FRESULT dir_sdi(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs >= DWORD(fs->fs_type == FS_EXFAT ? MAX_DIR_EX : MAX_DIR) || ofs % SZDIRE) return FR_INT_ERR;
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type >= FS_FAT32) clst = DWORD(fs->dirbase);
    if (clst == 0) {
        if (ofs / SZDIRE >= fs->n_rootdir) return FR_INT_ERR;
        dp->sect = fs->dirbase;
    } else {
        DWORD csz = DWORD(fs->csize) * SS;
        while (ofs >= csz) {
            clst = get_fat(&dp->obj, clst);
            if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
            if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
            ofs -= csz;
        }
        dp->sect = clst2sect(fs, clst);
    }
    dp->clust = clst;
    if (dp->sect == 0) return FR_INT_ERR;
    dp->sect += ofs / SS;
    dp->dir_ofs = ofs % SS;
    return FR_OK;
}

FRESULT dir_next(DIR* dp, int stretch) {
    FATFS* fs = dp->obj.fs;
    DWORD ofs = dp->dptr + SZDIRE;
    if (ofs >= DWORD(fs->fs_type == FS_EXFAT ? MAX_DIR_EX : MAX_DIR)) dp->sect = 0;
    if (dp->sect == 0) return FR_NO_FILE;
    if (ofs % SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if (((ofs / SS) & (fs->csize - 1u)) == 0) {
            DWORD clst = get_fat(&dp->obj, dp->clust);
            if (clst <= 1) return FR_INT_ERR;
            if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(&dp->obj, dp->clust);
                if (clst == 0) return FR_DENIED;
                if (clst == 1) return FR_INT_ERR;
                if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
                if (dir_clear(fs, clst) != FR_OK) return FR_DISK_ERR;
                if (fs->fs_type == FS_EXFAT) dp->obj.stat |= 4;
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir_ofs = ofs % SS;
    return FR_OK;
}

FRESULT dir_alloc(DIR* dp, UINT n_ent) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res == FR_OK) {
        UINT n = 0;
        do {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) break;
            BYTE c = fs->win[dp->dir_ofs];
            bool free_entry = fs->fs_type == FS_EXFAT ? !(c & 0x80) : (c == DDEM || c == 0);
            if (free_entry) {
                if (++n == n_ent) break;
            } else {
                n = 0;
            }
            res = dir_next(dp, 1);
        } while (res == FR_OK);
    }
    if (res == FR_NO_FILE) res = FR_DENIED;
    return res;
}

DWORD ld_clust(FATFS* fs, const BYTE* dir) {
    DWORD cl = ld_word(dir + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) cl |= DWORD(ld_word(dir + DIR_FstClusHI)) << 16;
    return cl;
}

void st_clust(FATFS* fs, BYTE* dir, DWORD cl) {
    st_word(dir + DIR_FstClusLO, WORD(cl));
    if (fs->fs_type == FS_FAT32) st_word(dir + DIR_FstClusHI, WORD(cl >> 16));
}

// ---- Long names ----------------------------------------------------------------------------

static bool cmp_lfn(const WCHAR* lfnbuf, const BYTE* dir) {
    if (ld_word(dir + LDIR_FstClusLO) != 0) return false;
    UINT i = ((dir[LDIR_Ord] & 0x3F) - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; ++s) {
        WCHAR uc = ld_word(dir + LfnOfs[s]);
        if (wc) {
            if (i >= FF_MAX_LFN + 1 || wtoupper(uc) != wtoupper(lfnbuf[i++])) return false;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    if ((dir[LDIR_Ord] & LLEF) && wc && lfnbuf[i]) return false;
    return true;
}

static bool pick_lfn(WCHAR* lfnbuf, const BYTE* dir) {
    if (ld_word(dir + LDIR_FstClusLO) != 0) return false;
    UINT i = ((dir[LDIR_Ord] & ~LLEF) - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; ++s) {
        WCHAR uc = ld_word(dir + LfnOfs[s]);
        if (wc) {
            if (i >= FF_MAX_LFN + 1) return false;
            lfnbuf[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    if (dir[LDIR_Ord] & LLEF && wc) {
        if (i >= FF_MAX_LFN + 1) return false;
        lfnbuf[i] = 0;
    }
    return true;
}

static void put_lfn(const WCHAR* lfn, BYTE* dir, BYTE ord, BYTE sum) {
    dir[LDIR_Chksum] = sum;
    dir[LDIR_Attr] = AM_LFN;
    dir[LDIR_Type] = 0;
    st_word(dir + LDIR_FstClusLO, 0);
    UINT i = (ord - 1u) * 13;
    WCHAR wc = 0;
    for (UINT s = 0; s < 13; ++s) {
        if (wc != 0xFFFF) wc = lfn[i++];
        st_word(dir + LfnOfs[s], wc);
        if (wc == 0) wc = 0xFFFF;
    }
    if (wc == 0xFFFF || !lfn[i]) ord |= LLEF;
    dir[LDIR_Ord] = ord;
}

static void gen_numname(BYTE* dst, const BYTE* src, const WCHAR* lfn, UINT seq) {
    std::memcpy(dst, src, 11);
    if (seq > 5) {
        DWORD sreg = seq;
        while (*lfn) {
            WCHAR wc = *lfn++;
            for (int i = 0; i < 16; ++i) {
                sreg = (sreg << 1) + (wc & 1);
                wc >>= 1;
                if (sreg & 0x10000) sreg ^= 0x11021;
            }
        }
        seq = UINT(sreg);
    }
    BYTE ns[8];
    UINT i = 7;
    do {
        BYTE c = BYTE((seq % 16) + '0');
        seq /= 16;
        if (c > '9') c += 7;
        ns[i--] = c;
    } while (i && seq);
    ns[i] = '~';
    UINT j;
    for (j = 0; j < i && dst[j] != ' '; ++j) {
    }
    do {
        dst[j++] = (i < 8) ? ns[i++] : ' ';
    } while (j < 8);
}

// Reads the stored long name of the entry found by dir_find into LfnBuf (the search leaves the
// name as it was asked for there), so that callers see the name's own case.
FRESULT reload_lfn(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (fs->fs_type == FS_EXFAT || dp->blk_ofs == 0xFFFFFFFF) return FR_OK;
    DIR t = *dp;
    FRESULT res = dir_sdi(&t, dp->blk_ofs);
    while (res == FR_OK && t.dptr < dp->dptr) {
        res = move_window(fs, t.sect);
        if (res != FR_OK) break;
        const BYTE* e = fs->win + t.dir_ofs;
        if ((e[DIR_Attr] & AM_MASK) == AM_LFN && !pick_lfn(LfnBuf, e)) return FR_INT_ERR;
        res = dir_next(&t, 0);
    }
    if (res == FR_OK) res = move_window(fs, dp->sect);
    return res;
}

BYTE sum_sfn(const BYTE* dir) {
    BYTE sum = 0;
    for (UINT n = 0; n < 11; ++n) sum = BYTE((sum >> 1) + (sum << 7) + dir[n]);
    return sum;
}

// ---- exFAT entry sets ----------------------------------------------------------------------

WORD xdir_sum(const BYTE* dir) {
    UINT szblk = (dir[XDIR_NumSec] + 1u) * SZDIRE;
    WORD sum = 0;
    for (UINT i = 0; i < szblk; ++i) {
        if (i == XDIR_SetSum) {
            ++i;
            continue;
        }
        sum = WORD(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + dir[i]);
    }
    return sum;
}

WORD xname_sum(const WCHAR* name) {
    WORD sum = 0;
    WCHAR chr;
    while ((chr = *name++) != 0) {
        chr = wtoupper(chr);
        sum = WORD(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (chr & 0xFF));
        sum = WORD(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (chr >> 8));
    }
    return sum;
}

// Loads the entry set that starts at the current position into fs->dirbuf.
static FRESULT load_xdir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* dirb = fs->dirbuf;
    FRESULT res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    if (fs->win[dp->dir_ofs] != ET_FILEDIR) return FR_INT_ERR;
    std::memcpy(dirb, fs->win + dp->dir_ofs, SZDIRE);
    UINT sz_ent = (dirb[XDIR_NumSec] + 1u) * SZDIRE;
    if (sz_ent < 3 * SZDIRE || sz_ent > 19 * SZDIRE) return FR_INT_ERR;
    res = dir_next(dp, 0);
    if (res == FR_NO_FILE) res = FR_INT_ERR;
    if (res != FR_OK) return res;
    res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    if (fs->win[dp->dir_ofs] != ET_STREAM) return FR_INT_ERR;
    std::memcpy(dirb + SZDIRE, fs->win + dp->dir_ofs, SZDIRE);
    if (sz_ent < (2 + (dirb[XDIR_NumName] + 14u) / 15) * SZDIRE) return FR_INT_ERR;
    for (UINT i = 2 * SZDIRE; i < sz_ent; i += SZDIRE) {
        res = dir_next(dp, 0);
        if (res == FR_NO_FILE) res = FR_INT_ERR;
        if (res != FR_OK) return res;
        res = move_window(fs, dp->sect);
        if (res != FR_OK) return res;
        if (fs->win[dp->dir_ofs] != ET_FILENAME && i < (2 + (dirb[XDIR_NumName] + 14u) / 15) * SZDIRE)
            return FR_INT_ERR;
        std::memcpy(dirb + i, fs->win + dp->dir_ofs, SZDIRE);
    }
    if (xdir_sum(dirb) != ld_word(dirb + XDIR_SetSum)) return FR_INT_ERR;
    return FR_OK;
}

void init_alloc_info(FATFS* fs, FFOBJID* obj) {
    obj->sclust = ld_dword(fs->dirbuf + XDIR_FstClus);
    obj->objsize = ld_qword(fs->dirbuf + XDIR_FileSize);
    obj->stat = BYTE(fs->dirbuf[XDIR_GenFlags] & 2);
    obj->n_frag = 0;
}

FRESULT load_obj_xdir(DIR* dp, const FFOBJID* obj) {
    dp->obj.fs = obj->fs;
    dp->obj.sclust = obj->c_scl;
    dp->obj.stat = BYTE(obj->c_size & 2);
    dp->obj.objsize = obj->c_size & 0xFFFFFF00;
    dp->obj.n_frag = 0;
    dp->blk_ofs = obj->c_ofs;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    if (res == FR_OK) res = load_xdir(dp);
    return res;
}

FRESULT store_xdir(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* dirb = fs->dirbuf;
    st_word(dirb + XDIR_SetSum, xdir_sum(dirb));
    UINT nent = dirb[XDIR_NumSec] + 1u;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        std::memcpy(fs->win + dp->dir_ofs, dirb, SZDIRE);
        fs->wflag = 1;
        if (--nent == 0) break;
        dirb += SZDIRE;
        res = dir_next(dp, 0);
    }
    return (res == FR_OK || res == FR_DISK_ERR) ? res : FR_INT_ERR;
}

static void create_xdir(BYTE* dirb, const WCHAR* lfn) {
    std::memset(dirb, 0, sizeof(FATFS::dirbuf));
    dirb[XDIR_Type] = ET_FILEDIR;
    dirb[XDIR_Type + SZDIRE] = ET_STREAM;
    UINT i = SZDIRE * 2;
    BYTE nlen = 0, nc1 = 0;
    WCHAR wc = 1;
    do {
        dirb[i++] = ET_FILENAME;
        dirb[i++] = 0;
        do {
            if (wc != 0 && (wc = lfn[nlen]) != 0) nlen++;
            st_word(dirb + i, wc);
            i += 2;
        } while (i % SZDIRE != 0);
        nc1++;
    } while (lfn[nlen]);
    dirb[XDIR_NumName] = nlen;
    dirb[XDIR_NumSec] = BYTE(1 + nc1);
    st_word(dirb + XDIR_NameHash, xname_sum(lfn));
}

// ---- Directory reading, search, registration and removal -----------------------------------

FRESULT dir_read(DIR* dp, int vol) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    BYTE ord = 0xFF, sum = 0xFF;
    while (dp->sect) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE* dir = fs->win + dp->dir_ofs;
        BYTE b = dir[DIR_Name];
        if (b == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            if (vol) {
                if (b == ET_VLABEL) break;
            } else if (b == ET_FILEDIR) {
                dp->blk_ofs = dp->dptr;
                res = load_xdir(dp);
                if (res == FR_OK) dp->obj.attr = BYTE(fs->dirbuf[XDIR_Attr] & AM_MASK);
                break;
            }
        } else {
            BYTE a = dir[DIR_Attr] & AM_MASK;
            if (b == DDEM || b == '.' || int((a & ~AM_ARC) == AM_VOL) != vol) {
                ord = 0xFF;
            } else if (a == AM_LFN) {
                if (b & LLEF) {
                    sum = dir[LDIR_Chksum];
                    b &= BYTE(~LLEF);
                    ord = b;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (b == ord && sum == dir[LDIR_Chksum] && pick_lfn(LfnBuf, dir)) ? BYTE(ord - 1) : 0xFF;
            } else {
                if (ord != 0 || sum != sum_sfn(dir)) dp->blk_ofs = 0xFFFFFFFF;
                dp->obj.attr = a;
                break;
            }
        }
        res = dir_next(dp, 0);
        if (res != FR_OK) break;
    }
    if (res != FR_OK) dp->sect = 0;
    return res;
}

FRESULT dir_find(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_EXFAT) {
        WORD hash = xname_sum(LfnBuf);
        while ((res = dir_read(dp, 0)) == FR_OK) {
            if (ld_word(fs->dirbuf + XDIR_NameHash) == hash) {
                UINT nc = fs->dirbuf[XDIR_NumName], di = SZDIRE * 2, ni = 0;
                for (; nc; --nc, di += 2, ++ni) {
                    if ((di % SZDIRE) == 0) di += 2;
                    if (wtoupper(ld_word(fs->dirbuf + di)) != wtoupper(LfnBuf[ni])) break;
                }
                if (nc == 0 && !LfnBuf[ni]) return FR_OK;
            }
            res = dir_next(dp, 0);
            if (res != FR_OK) break;
        }
        return res;
    }
    BYTE ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    do {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE* dir = fs->win + dp->dir_ofs;
        BYTE c = dir[DIR_Name];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE a = dir[DIR_Attr] & AM_MASK;
        dp->obj.attr = a;
        if (c == DDEM || ((a & AM_VOL) && a != AM_LFN)) {
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        } else if (a == AM_LFN) {
            if (!(dp->fn[NSFLAG] & NS_NOLFN)) {
                if (c & LLEF) {
                    sum = dir[LDIR_Chksum];
                    c &= BYTE(~LLEF);
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && sum == dir[LDIR_Chksum] && cmp_lfn(LfnBuf, dir)) ? BYTE(ord - 1) : 0xFF;
            }
        } else {
            if (ord == 0 && sum == sum_sfn(dir)) break;
            if (!(dp->fn[NSFLAG] & NS_LOSS) && !std::memcmp(dir, dp->fn, 11)) break;
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        }
        res = dir_next(dp, 0);
    } while (res == FR_OK);
    return res;
}

FRESULT dir_register(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (dp->fn[NSFLAG] & (NS_DOT | NS_NONAME)) return FR_INVALID_NAME;
    UINT len = 0;
    while (LfnBuf[len]) len++;
    FRESULT res;
    if (fs->fs_type == FS_EXFAT) {
        UINT n_ent = (len + 14) / 15 + 2;
        res = dir_alloc(dp, n_ent);
        if (res != FR_OK) return res;
        dp->blk_ofs = dp->dptr - SZDIRE * (n_ent - 1);
        if (dp->obj.stat & 4) { // the directory grew: record its new size in its own entry
            dp->obj.stat = BYTE(dp->obj.stat & ~4);
            if (dp->obj.sclust != 0) {
                DIR dj;
                res = load_obj_xdir(&dj, &dp->obj);
                if (res != FR_OK) return res;
                dp->obj.objsize += QWORD(fs->csize) * SS;
                st_qword(fs->dirbuf + XDIR_FileSize, dp->obj.objsize);
                st_qword(fs->dirbuf + XDIR_ValidFileSize, dp->obj.objsize);
                fs->dirbuf[XDIR_GenFlags] = BYTE(1 | (dp->obj.stat & 2));
                res = store_xdir(&dj);
                if (res != FR_OK) return res;
            }
        }
        create_xdir(fs->dirbuf, LfnBuf);
        return FR_OK;
    }
    BYTE sn[12];
    std::memcpy(sn, dp->fn, 12);
    if (sn[NSFLAG] & NS_LOSS) {
        dp->fn[NSFLAG] = NS_NOLFN;
        UINT n;
        for (n = 1; n < 100; ++n) {
            gen_numname(dp->fn, sn, LfnBuf, n);
            res = dir_find(dp);
            if (res != FR_OK) break;
        }
        if (n == 100) return FR_DENIED;
        if (res != FR_NO_FILE) return res;
        dp->fn[NSFLAG] = sn[NSFLAG];
    }
    UINT n_ent = (sn[NSFLAG] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    res = dir_alloc(dp, n_ent);
    if (res == FR_OK && --n_ent) {
        res = dir_sdi(dp, dp->dptr - n_ent * SZDIRE);
        if (res == FR_OK) {
            BYTE sum = sum_sfn(dp->fn);
            do {
                res = move_window(fs, dp->sect);
                if (res != FR_OK) break;
                put_lfn(LfnBuf, fs->win + dp->dir_ofs, BYTE(n_ent), sum);
                fs->wflag = 1;
                res = dir_next(dp, 0);
            } while (res == FR_OK && --n_ent);
        }
    }
    if (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res == FR_OK) {
            BYTE* dir = fs->win + dp->dir_ofs;
            std::memset(dir, 0, SZDIRE);
            std::memcpy(dir + DIR_Name, dp->fn, 11);
            dir[DIR_NTres] = dp->fn[NSFLAG] & (NS_BODY | NS_EXT);
            fs->wflag = 1;
        }
    }
    return res;
}

FRESULT dir_remove(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    DWORD last = dp->dptr;
    FRESULT res = (dp->blk_ofs == 0xFFFFFFFF) ? FR_OK : dir_sdi(dp, dp->blk_ofs);
    if (res == FR_OK) {
        do {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) break;
            if (fs->fs_type == FS_EXFAT) {
                fs->win[dp->dir_ofs] &= 0x7F;
            } else {
                fs->win[dp->dir_ofs] = DDEM;
            }
            fs->wflag = 1;
            if (dp->dptr >= last) break;
            res = dir_next(dp, 0);
        } while (res == FR_OK);
        if (res == FR_NO_FILE) res = FR_INT_ERR;
    }
    return res;
}

void get_fileinfo(DIR* dp, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if (dp->sect == 0) return;
    if (fs->fs_type == FS_EXFAT) {
        const BYTE* d = fs->dirbuf;
        WCHAR name[FF_MAX_LFN + 1];
        UINT nc = d[XDIR_NumName], ni = 0;
        for (UINT si = SZDIRE * 2; ni < nc && ni < FF_MAX_LFN; si += 2) {
            if (si % SZDIRE == 0) si += 2;
            name[ni++] = ld_word(d + si);
        }
        name[ni] = 0;
        if (!utf16_to_utf8(name, ni, fno->fname, sizeof fno->fname)) {
            fno->fname[0] = '?';
            fno->fname[1] = 0;
        }
        fno->fattrib = BYTE(d[XDIR_Attr] & AM_MASKX);
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld_qword(d + XDIR_FileSize);
        fno->ftime = ld_word(d + XDIR_ModTime);
        fno->fdate = ld_word(d + XDIR_ModTime + 2);
        return;
    }
    const BYTE* dir = fs->win + dp->dir_ofs;
    if (dp->blk_ofs != 0xFFFFFFFF) {
        UINT n = 0;
        while (n <= FF_MAX_LFN && LfnBuf[n]) n++;
        if (!utf16_to_utf8(LfnBuf, n, fno->fname, sizeof fno->fname)) fno->fname[0] = 0;
    }
    // The short name, with the case flags applied when it stands for the name itself
    char sfn[13], sfn_case[13];
    UINT si = 0, di = 0;
    BYTE lcf = NS_BODY;
    while (si < 11) {
        BYTE c = dir[si++];
        if (c == ' ') continue;
        if (c == RDDEM) c = DDEM;
        if (si == 9) {
            sfn[di] = '.';
            sfn_case[di++] = '.';
            lcf = NS_EXT;
        }
        char out = (c < 0x80) ? char(c) : '?';
        sfn[di] = out;
        sfn_case[di++] = (out >= 'A' && out <= 'Z' && (dir[DIR_NTres] & lcf)) ? char(out + 0x20) : out;
    }
    sfn[di] = sfn_case[di] = 0;
    std::memcpy(fno->altname, sfn, di + 1);
    if (!fno->fname[0]) std::memcpy(fno->fname, sfn_case, di + 1);
    fno->fattrib = dir[DIR_Attr] & AM_MASKX;
    fno->fsize = ld_dword(dir + DIR_FileSize);
    fno->ftime = ld_word(dir + DIR_ModTime);
    fno->fdate = ld_word(dir + DIR_ModTime + 2);
}

// ---- Names and paths -----------------------------------------------------------------------

FRESULT create_name(DIR* dp, const TCHAR** path) {
    const char* p = *path;
    WCHAR* lfn = LfnBuf;
    UINT di = 0;
    DWORD uc;
    WCHAR wc = 0;
    for (;;) {
        uc = utf8_next(p);
        if (uc == 0xFFFFFFFF) return FR_INVALID_NAME;
        if (uc >= 0x10000) {
            if (di >= FF_MAX_LFN - 1) return FR_INVALID_NAME;
            lfn[di++] = WCHAR(0xD800 + ((uc - 0x10000) >> 10));
            wc = WCHAR(0xDC00 + ((uc - 0x10000) & 0x3FF));
        } else {
            wc = WCHAR(uc);
        }
        if (wc < ' ' || wc == '/' || wc == '\\') break;
        if (wc < 0x80 && std::strchr("\"*:<>?|\x7F", int(wc))) return FR_INVALID_NAME;
        if (di >= FF_MAX_LFN) return FR_INVALID_NAME;
        lfn[di++] = wc;
    }
    BYTE cf = 0;
    if (wc < ' ') {
        cf = NS_LAST;
    } else {
        while (*p == '/' || *p == '\\') p++;
        if (BYTE(*p) < ' ') cf = NS_LAST;
    }
    *path = p;
    while (di) {
        wc = lfn[di - 1];
        if (wc != ' ' && wc != '.') break;
        di--;
    }
    lfn[di] = 0;
    if (di == 0) return FR_INVALID_NAME;

    // The short name: upper case, characters outside the 8.3 set replaced, leading spaces and
    // periods and embedded spaces dropped, eight characters before the last period and three
    // after it; any change asks for a long name with a numeric tail.
    BYTE* fn = dp->fn;
    std::memset(fn, ' ', 11);
    UINT si = 0;
    while (lfn[si] == ' ' || lfn[si] == '.') si++;
    if (si > 0) cf |= NS_LOSS | NS_LFN;
    int lastdot = -1;
    for (UINT k = si; k < di; ++k)
        if (lfn[k] == '.') lastdot = int(k);
    UINT i = 0, ni = 8;
    BYTE b = 0;
    for (UINT k = si; k < di; ++k) {
        WCHAR w = lfn[k];
        if (int(k) == lastdot) {
            i = 8;
            ni = 11;
            b = BYTE(b << 2);
            continue;
        }
        if (w == ' ' || w == '.') {
            cf |= NS_LOSS | NS_LFN;
            continue;
        }
        if (i >= ni) {
            cf |= NS_LOSS | NS_LFN;
            if (ni == 11 || lastdot < 0 || int(k) > lastdot) break;
            k = UINT(lastdot) - 1;
            continue;
        }
        if (w >= 0x80 || std::strchr("+,;=[]", int(w))) {
            w = '_';
            cf |= NS_LOSS | NS_LFN;
        } else if (w >= 'A' && w <= 'Z') {
            b |= 2;
        } else if (w >= 'a' && w <= 'z') {
            b |= 1;
            w = WCHAR(w - 0x20);
        }
        fn[i++] = BYTE(w);
    }
    if (ni == 8) b = BYTE(b << 2);
    if ((b & 0x0C) == 0x0C || (b & 0x03) == 0x03) cf |= NS_LFN;
    if (!(cf & NS_LFN)) {
        if (b & 0x01) cf |= NS_EXT;
        if (b & 0x04) cf |= NS_BODY;
    }
    if (fn[0] == DDEM) fn[0] = RDDEM;
    fn[NSFLAG] = cf;
    return FR_OK;
}

FRESULT follow_path(DIR* dp, const TCHAR* path) {
    FATFS* fs = dp->obj.fs;
    while (*path == '/' || *path == '\\') path++;
    dp->obj.sclust = 0;
    dp->obj.stat = 0;
    dp->obj.objsize = 0;
    dp->obj.n_frag = 0;
    dp->obj.c_scl = 0;
    dp->obj.c_size = 0;
    dp->obj.c_ofs = 0;
    dp->obj.attr = AM_DIR;
    FRESULT res;
    if (BYTE(*path) < ' ') {
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        res = create_name(dp, &path);
        if (res != FR_OK) break;
        res = dir_find(dp);
        BYTE ns = dp->fn[NSFLAG];
        if (res != FR_OK) {
            if (res == FR_NO_FILE && !(ns & NS_LAST)) res = FR_NO_PATH;
            break;
        }
        if (ns & NS_LAST) break;
        if (!(dp->obj.attr & AM_DIR)) {
            res = FR_NO_PATH;
            break;
        }
        if (fs->fs_type == FS_EXFAT) {
            dp->obj.c_scl = dp->obj.sclust;
            dp->obj.c_size = (DWORD(dp->obj.objsize) & 0xFFFFFF00) | (dp->obj.stat & 2);
            dp->obj.c_ofs = dp->blk_ofs;
            init_alloc_info(fs, &dp->obj);
        } else {
            dp->obj.sclust = ld_clust(fs, fs->win + dp->dir_ofs);
        }
    }
    return res;
}

int get_ldnumber(const TCHAR** path) {
    const TCHAR* tp = *path;
    if (!tp) return -1;
    const TCHAR* tt = tp;
    while (BYTE(*tt) >= ' ' && *tt != ':' && *tt != '/' && *tt != '\\') tt++;
    if (*tt != ':') return 0;
    if (tt - tp == 1 && tp[0] >= '0' && tp[0] < '0' + FF_VOLUMES) {
        *path = tt + 1;
        return tp[0] - '0';
    }
    return -1;
}

// ---- Mounting ------------------------------------------------------------------------------

// 0: FAT boot sector, 1: exFAT boot sector, 2: boot record that is no volume, 3: not a boot
// record, 4: disk error.
static UINT check_fs(FATFS* fs, LBA_t sect) {
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    if (move_window(fs, sect) != FR_OK) return 4;
    WORD sign = ld_word(fs->win + BS_55AA);
    if (sign == 0xAA55 && !std::memcmp(fs->win + BS_JmpBoot, "\xEB\x76\x90" "EXFAT   ", 11)) return 1;
    BYTE b = fs->win[BS_JmpBoot];
    if (b == 0xEB || b == 0xE9 || b == 0xE8) {
        if (sign == 0xAA55 && !std::memcmp(fs->win + BS_FilSysType32, "FAT32   ", 8)) return 0;
        WORD w = ld_word(fs->win + BPB_BytsPerSec);
        b = fs->win[BPB_SecPerClus];
        if ((w & (w - 1)) == 0 && w == SS && b != 0 && (b & (b - 1)) == 0 && ld_word(fs->win + BPB_RsvdSecCnt) != 0 &&
            UINT(fs->win[BPB_NumFATs]) - 1 <= 1 && ld_word(fs->win + BPB_RootEntCnt) != 0 &&
            (ld_word(fs->win + BPB_TotSec16) >= 128 || ld_dword(fs->win + BPB_TotSec32) >= 0x10000) &&
            ld_word(fs->win + BPB_FATSz16) != 0)
            return 0;
    }
    return sign == 0xAA55 ? 2 : 3;
}

static UINT find_volume_sector(FATFS* fs, UINT part) {
    UINT fmt = check_fs(fs, 0);
    if (fmt != 2 && (fmt >= 3 || part == 0)) return fmt;
    if (part > 4) return 3;
    DWORD mbr_pt[4];
    for (UINT i = 0; i < 4; ++i) mbr_pt[i] = ld_dword(fs->win + MBR_Table + i * SZ_PTE + PTE_StLba);
    UINT i = part ? part - 1 : 0;
    do {
        fmt = mbr_pt[i] ? check_fs(fs, mbr_pt[i]) : 3;
    } while (part == 0 && fmt >= 2 && ++i < 4);
    return fmt;
}

FRESULT mount_volume(const TCHAR** path, FATFS** rfs, BYTE mode) {
    *rfs = nullptr;
    int vol = get_ldnumber(path);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* fs = FatFs[vol];
    if (!fs) return FR_NOT_ENABLED;
    *rfs = fs;
    mode &= BYTE(~FA_READ);
    if (fs->fs_type != 0) {
        DSTATUS stat = disk_status(fs->pdrv);
        if (!(stat & STA_NOINIT)) {
            if (mode && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    fs->fs_type = 0;
    fs->pdrv = VolToPart[vol].pd;
    DSTATUS stat = disk_initialize(fs->pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (mode && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
    UINT fmt = find_volume_sector(fs, VolToPart[vol].pt);
    if (fmt == 4) return FR_DISK_ERR;
    if (fmt >= 2) return FR_NO_FILESYSTEM;
    LBA_t bsect = fs->winsect;
    BYTE* w = fs->win;
    if (fmt == 1) {
        UINT i;
        for (i = BPB_ZeroedEx; i < BPB_ZeroedEx + 53 && w[i] == 0; ++i) {
        }
        if (i < BPB_ZeroedEx + 53) return FR_NO_FILESYSTEM;
        if (ld_word(w + BPB_FSVerEx) != 0x100) return FR_NO_FILESYSTEM;
        if (w[BPB_BytsPerSecEx] != 9) return FR_NO_FILESYSTEM;
        QWORD maxlba = ld_qword(w + BPB_TotSecEx) + bsect;
        if (maxlba >= 0x100000000ull) return FR_NO_FILESYSTEM;
        fs->fsize = ld_dword(w + BPB_FatSzEx);
        fs->n_fats = w[BPB_NumFATsEx];
        if (fs->n_fats != 1) return FR_NO_FILESYSTEM;
        if (w[BPB_SecPerClusEx] > 15) return FR_NO_FILESYSTEM;
        fs->csize = WORD(1u << w[BPB_SecPerClusEx]);
        DWORD nclst = ld_dword(w + BPB_NumClusEx);
        if (nclst > MAX_EXFAT) return FR_NO_FILESYSTEM;
        fs->n_fatent = nclst + 2;
        fs->volbase = bsect;
        fs->database = bsect + ld_dword(w + BPB_DataOfsEx);
        fs->fatbase = bsect + ld_dword(w + BPB_FatOfsEx);
        if (maxlba < QWORD(fs->database) + QWORD(nclst) * fs->csize) return FR_NO_FILESYSTEM;
        fs->dirbase = ld_dword(w + BPB_RootClusEx);
        // The allocation bitmap entry in the root directory
        FFOBJID obj{};
        obj.fs = fs;
        DWORD clst = DWORD(fs->dirbase);
        DWORD bcl = 0;
        for (UINT guard = 0; !bcl && guard < 64; ++guard) {
            LBA_t sect = clst2sect(fs, clst);
            if (!sect) return FR_NO_FILESYSTEM;
            for (UINT s = 0; s < fs->csize && !bcl; ++s) {
                if (move_window(fs, sect + s) != FR_OK) return FR_DISK_ERR;
                for (UINT o = 0; o < SS; o += SZDIRE) {
                    if (w[o] == ET_BITMAP) {
                        bcl = ld_dword(w + o + 20);
                        break;
                    }
                    if (w[o] == 0) return FR_NO_FILESYSTEM;
                }
            }
            if (!bcl) {
                clst = get_fat(&obj, clst);
                if (clst == 0xFFFFFFFF) return FR_DISK_ERR;
                if (clst < 2 || clst >= fs->n_fatent) return FR_NO_FILESYSTEM;
            }
        }
        if (bcl < 2 || bcl >= fs->n_fatent) return FR_NO_FILESYSTEM;
        fs->bitbase = fs->database + LBA_t(fs->csize) * (bcl - 2);
        fs->last_clst = fs->free_clst = 0xFFFFFFFF;
        fs->fsi_flag = 0x80;
        fmt = FS_EXFAT;
    } else {
        if (ld_word(w + BPB_BytsPerSec) != SS) return FR_NO_FILESYSTEM;
        DWORD fasize = ld_word(w + BPB_FATSz16);
        if (fasize == 0) fasize = ld_dword(w + BPB_FATSz32);
        fs->fsize = fasize;
        fs->n_fats = w[BPB_NumFATs];
        if (fs->n_fats != 1 && fs->n_fats != 2) return FR_NO_FILESYSTEM;
        fasize *= fs->n_fats;
        fs->csize = w[BPB_SecPerClus];
        if (fs->csize == 0 || (fs->csize & (fs->csize - 1))) return FR_NO_FILESYSTEM;
        fs->n_rootdir = ld_word(w + BPB_RootEntCnt);
        if (fs->n_rootdir % (SS / SZDIRE)) return FR_NO_FILESYSTEM;
        DWORD tsect = ld_word(w + BPB_TotSec16);
        if (tsect == 0) tsect = ld_dword(w + BPB_TotSec32);
        WORD nrsv = ld_word(w + BPB_RsvdSecCnt);
        if (nrsv == 0) return FR_NO_FILESYSTEM;
        DWORD sysect = nrsv + fasize + fs->n_rootdir / (SS / SZDIRE);
        if (tsect < sysect) return FR_NO_FILESYSTEM;
        DWORD nclst = (tsect - sysect) / fs->csize;
        if (nclst == 0) return FR_NO_FILESYSTEM;
        fmt = 0;
        if (nclst <= MAX_FAT32) fmt = FS_FAT32;
        if (nclst <= MAX_FAT16) fmt = FS_FAT16;
        if (nclst <= MAX_FAT12) fmt = FS_FAT12;
        if (fmt == 0) return FR_NO_FILESYSTEM;
        fs->n_fatent = nclst + 2;
        fs->volbase = bsect;
        fs->fatbase = bsect + nrsv;
        fs->database = bsect + sysect;
        DWORD szbfat;
        if (fmt == FS_FAT32) {
            if (ld_word(w + BPB_FSVer32) != 0) return FR_NO_FILESYSTEM;
            if (fs->n_rootdir != 0) return FR_NO_FILESYSTEM;
            fs->dirbase = ld_dword(w + BPB_RootClus32);
            szbfat = fs->n_fatent * 4;
        } else {
            if (fs->n_rootdir == 0) return FR_NO_FILESYSTEM;
            fs->dirbase = fs->fatbase + fasize;
            szbfat = (fmt == FS_FAT16) ? fs->n_fatent * 2 : fs->n_fatent * 3 / 2 + (fs->n_fatent & 1);
        }
        if (fs->fsize < (szbfat + (SS - 1)) / SS) return FR_NO_FILESYSTEM;
        fs->last_clst = fs->free_clst = 0xFFFFFFFF;
        fs->fsi_flag = 0x80;
        if (fmt == FS_FAT32 && ld_word(w + BPB_FSInfo32) == 1 && move_window(fs, bsect + 1) == FR_OK) {
            fs->fsi_flag = 0;
            if (ld_word(w + BS_55AA) == 0xAA55 && ld_dword(w + FSI_LeadSig) == 0x41615252 &&
                ld_dword(w + FSI_StrucSig) == 0x61417272) {
                fs->free_clst = ld_dword(w + FSI_Free_Count);
                fs->last_clst = ld_dword(w + FSI_Nxt_Free);
                if (fs->free_clst > fs->n_fatent - 2) fs->free_clst = 0xFFFFFFFF;
            }
        }
    }
    fs->fs_type = BYTE(fmt);
    fs->id = ++Fsid;
    clear_share(fs);
    return FR_OK;
}

FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    FRESULT res = FR_INVALID_OBJECT;
    if (obj && obj->fs && obj->fs->fs_type && obj->id == obj->fs->id) {
        if (!(disk_status(obj->fs->pdrv) & STA_NOINIT)) res = FR_OK;
    }
    *rfs = (res == FR_OK) ? obj->fs : nullptr;
    return res;
}

// ---- File sharing control ------------------------------------------------------------------

FRESULT chk_share(DIR* dp, int acc) {
    UINT i, be = 0;
    for (i = 0; i < FF_FS_LOCK; ++i) {
        if (Files[i].fs) {
            if (Files[i].fs == dp->obj.fs && Files[i].clu == dp->obj.sclust && Files[i].ofs == dp->dptr) break;
        } else {
            be = 1;
        }
    }
    if (i == FF_FS_LOCK) return (!be && acc != 2) ? FR_TOO_MANY_OPEN_FILES : FR_OK;
    return (acc != 0 || Files[i].ctr == 0x100) ? FR_LOCKED : FR_OK;
}

bool enq_share() {
    for (UINT i = 0; i < FF_FS_LOCK; ++i)
        if (!Files[i].fs) return true;
    return false;
}

UINT inc_share(DIR* dp, int acc) {
    UINT i;
    for (i = 0; i < FF_FS_LOCK; ++i) {
        if (Files[i].fs == dp->obj.fs && Files[i].clu == dp->obj.sclust && Files[i].ofs == dp->dptr) break;
    }
    if (i == FF_FS_LOCK) {
        for (i = 0; i < FF_FS_LOCK && Files[i].fs; ++i) {
        }
        if (i == FF_FS_LOCK) return 0;
        Files[i].fs = dp->obj.fs;
        Files[i].clu = dp->obj.sclust;
        Files[i].ofs = dp->dptr;
        Files[i].ctr = 0;
    }
    if (acc >= 1 && Files[i].ctr) return 0;
    Files[i].ctr = acc ? 0x100 : Files[i].ctr + 1;
    return i + 1;
}

FRESULT dec_share(UINT i) {
    if (--i < FF_FS_LOCK) {
        UINT n = Files[i].ctr;
        if (n == 0x100) n = 0;
        if (n > 0) n--;
        Files[i].ctr = n;
        if (n == 0) Files[i].fs = nullptr;
        return FR_OK;
    }
    return FR_INT_ERR;
}

void clear_share(FATFS* fs) {
    for (UINT i = 0; i < FF_FS_LOCK; ++i)
        if (Files[i].fs == fs) Files[i].fs = nullptr;
}

} // namespace fatfs_internal
