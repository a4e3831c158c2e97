// Sector I/O within a mounted volume and the volume's sector cache.

#include "core.h"
#include "diskio.h"

#include <cstring>

namespace ffimpl {

namespace {

// Moves sectors between a mounted volume and its drive, refusing ranges outside the volume, and
// keeps one sector cached in the FATFS object. Loading or blanking another sector first flushes a
// dirty one, so at most one write is pending. volume_commit flushes, updates FSInfo through the
// same cache and then syncs the drive.
constexpr LBA_t kNoSector = 0xFFFFFFFF;

bool inside(const FATFS* fs, LBA_t lba, UINT n) {
    // vol_end is exclusive. The 64-bit sum keeps a start near 0xFFFFFFFF from wrapping into range.
    return n != 0 && lba >= fs->volbase && QWORD(lba) + n <= fs->vol_end;
}

} // namespace

FRESULT read_sectors(FATFS* fs, BYTE* buf, LBA_t lba, UINT n) {
    if (!inside(fs, lba, n)) return FR_INT_ERR;
    return disk_read(fs->pdrv, buf, lba, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT write_sectors(FATFS* fs, const BYTE* buf, LBA_t lba, UINT n) {
    if (!inside(fs, lba, n)) return FR_INT_ERR;
    return disk_write(fs->pdrv, buf, lba, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT cache_flush(FATFS* fs) {
    if (!fs->cache_dirty) return FR_OK;
    LBA_t lba = fs->cache_lba;
    FRESULT res = write_sectors(fs, fs->cache, lba, 1);
    if (res != FR_OK) return res;
    // Cleared after the write succeeds, so a failed one stays pending.
    fs->cache_dirty = 0;
    // The second FAT mirrors the first
    if (fs->n_fats == 2 && lba >= fs->fatbase && lba - fs->fatbase < fs->fsize)
        res = write_sectors(fs, fs->cache, lba + fs->fsize, 1);
    return res;
}

FRESULT cache_load(FATFS* fs, LBA_t lba) {
    if (lba == fs->cache_lba) return FR_OK;
    FRESULT res = cache_flush(fs);
    if (res != FR_OK) return res;
    // A failed read may leave the buffer half filled, so the old sector number must not match any
    // more.
    fs->cache_lba = kNoSector;
    res = read_sectors(fs, fs->cache, lba, 1);
    if (res == FR_OK) fs->cache_lba = lba;
    return res;
}

FRESULT cache_blank(FATFS* fs, LBA_t lba) {
    FRESULT res = cache_flush(fs);
    if (res != FR_OK) return res;
    if (!inside(fs, lba, 1)) return FR_INT_ERR;
    // Nothing is read, since the old content is to be replaced; the zeros reach the disk at the
    // next flush.
    std::memset(fs->cache, 0, kSector);
    fs->cache_lba = lba;
    fs->cache_dirty = 1;
    return FR_OK;
}

FRESULT volume_commit(FATFS* fs) {
    FRESULT res = cache_flush(fs);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_FAT32 && fs->fsinfo_lba && fs->fsinfo_dirty) {
        res = cache_load(fs, fs->fsinfo_lba);
        if (res != FR_OK) return res;
        BYTE* s = fs->cache;
        // Rewritten whole when it had lost its signatures
        if (rd32(s + fsinfo::LeadSig) != fsinfo::kLead || rd32(s + fsinfo::StrucSig) != fsinfo::kStruc) {
            std::memset(s, 0, kSector);
            wr32(s + fsinfo::LeadSig, fsinfo::kLead);
            wr32(s + fsinfo::StrucSig, fsinfo::kStruc);
            wr32(s + fsinfo::TrailSig, fsinfo::kTrail);
        }
        wr32(s + fsinfo::Free_Count, fs->free_clst);
        // 0xFFFFFFFF marks the hint as unknown.
        wr32(s + fsinfo::Nxt_Free, cluster_valid(fs, fs->last_clst) ? fs->last_clst : 0xFFFFFFFF);
        cache_touch(fs);
        res = cache_flush(fs);
        if (res != FR_OK) return res;
        // Stays set on earlier errors, so the next commit tries again.
        fs->fsinfo_dirty = 0;
    }
    return disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

} // namespace ffimpl
