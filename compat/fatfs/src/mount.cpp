// Mounting: finding the volume on the drive, checking every region of its layout against the
// partition and the disk before anything is read or written through it.

#include "core.h"
#include "diskio.h"

#include <cstring>

namespace ffimpl {

// The registered object of each logical drive, or null. Memory belongs to the caller of f_mount;
// an entry says nothing about being mounted, which fs_type tells.
FATFS* g_volumes[FF_VOLUMES];

namespace {

// Numbers the successful mounts, so that an object opened under an earlier mount can be told apart
// by check_object.
WORD g_mount_seq;

// How far into the exFAT root directory the bitmap and up-case entries are looked for
constexpr DWORD kSystemEntriesBytes = 4096 * kEntry;

// other is a sector with a boot signature but no recognised volume, so it may hold a partition
// table; none has neither.
enum class Boot { fat, exfat, other, none };

// Reads a sector of the disk while no volume is known (bounded by the disk only).
FRESULT probe_read(FATFS* fs, LBA_t lba, QWORD disk_end) {
    // The cached sector is disowned before the read, so a failed read cannot leave old contents
    // posing as a valid sector.
    fs->cache_lba = 0xFFFFFFFF;
    fs->cache_dirty = 0;
    if (QWORD(lba) >= disk_end) return FR_NO_FILESYSTEM;
    if (disk_read(fs->pdrv, fs->cache, lba, 1) != RES_OK) return FR_DISK_ERR;
    fs->cache_lba = lba;
    return FR_OK;
}

// Zero does not count as a power of two.
bool pow2(DWORD v) { return v && !(v & (v - 1)); }

// The exFAT and FAT32 names count only together with the signature. The parameter block test does
// without the signature, and because it demands root entries and a 16-bit FAT length it matches
// FAT12 and FAT16 layouts.
Boot classify(const BYTE* s) {
    bool signature = rd16(s + bpb::Signature) == 0xAA55;
    if (signature && !std::memcmp(s, "\xEB\x76\x90" "EXFAT   ", 11)) return Boot::exfat;
    bool jump = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9 || s[0] == 0xE8;
    if (jump) {
        if (signature && !std::memcmp(s + bpb::FilSysType32, "FAT32   ", 8)) return Boot::fat;
        // Volumes without the type text: a plausible parameter block
        WORD tot16 = rd16(s + bpb::TotSec16);
        if (rd16(s + bpb::BytsPerSec) == kSector && pow2(s[bpb::SecPerClus]) && rd16(s + bpb::RsvdSecCnt) != 0 &&
            (s[bpb::NumFATs] == 1 || s[bpb::NumFATs] == 2) && rd16(s + bpb::RootEntCnt) != 0 &&
            (tot16 >= 128 || (tot16 == 0 && rd32(s + bpb::TotSec32) >= 0x10000)) && rd16(s + bpb::FATSz16) != 0)
            return Boot::fat;
    }
    return signature ? Boot::other : Boot::none;
}

// Where the volume may lie: its first sector and the first sector past its room.
struct Room {
    LBA_t start;
    QWORD end;
};

// With part 0 it accepts a volume that starts at sector 0, or else the first partition that looks
// like one. With part 1 to 4 it looks at that entry alone. On success the volume's boot sector is
// left in the cache for the mount functions.
FRESULT find_volume(FATFS* fs, UINT part, Room* room, Boot* kind) {
    // The disk's first sector, then its size, which bounds everything else
    fs->cache_lba = 0xFFFFFFFF;
    fs->cache_dirty = 0;
    if (disk_read(fs->pdrv, fs->cache, 0, 1) != RES_OK) return FR_DISK_ERR;
    fs->cache_lba = 0;
    DWORD disk_sectors = 0;
    if (disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &disk_sectors) != RES_OK || disk_sectors == 0) return FR_DISK_ERR;
    QWORD disk_end = disk_sectors;
    FRESULT res;
    Boot first = classify(fs->cache);
    if (part == 0 && (first == Boot::fat || first == Boot::exfat)) {
        *room = {0, disk_end};
        *kind = first;
        return FR_OK;
    }
    if (first != Boot::other || part > 4) return FR_NO_FILESYSTEM;
    // Copied out of the cache first, because probing a partition overwrites the table.
    Room entries[4];
    for (UINT i = 0; i < 4; ++i) {
        const BYTE* e = fs->cache + mbr::Table + i * mbr::EntrySize;
        LBA_t start = rd32(e + mbr::StartLBA);
        DWORD size = rd32(e + mbr::SizeLBA);
        // An entry reaching past the disk is treated as absent. The sum is 64-bit, so a large
        // start and size cannot wrap round.
        bool usable = e[mbr::Type] != 0 && start != 0 && size != 0 && QWORD(start) + size <= disk_end;
        entries[i] = usable ? Room{start, QWORD(start) + size} : Room{0, 0};
    }
    for (UINT i = part ? part - 1 : 0; i < 4; ++i) {
        if (entries[i].end) {
            res = probe_read(fs, entries[i].start, disk_end);
            if (res != FR_OK) return res;
            Boot b = classify(fs->cache);
            if (b == Boot::fat || b == Boot::exfat) {
                *room = entries[i];
                *kind = b;
                return FR_OK;
            }
        }
        // A partition that was asked for by number is not replaced by another one.
        if (part) break;
    }
    return FR_NO_FILESYSTEM;
}

// Expects the boot sector in the cache. Every field is derived from it and checked before fs_type
// is set, since s points into the cache and loading another sector replaces what it shows.
FRESULT mount_fat(FATFS* fs, const Room& room) {
    const BYTE* s = fs->cache;
    QWORD base = room.start;
    DWORD spc = s[bpb::SecPerClus];
    QWORD rsv = rd16(s + bpb::RsvdSecCnt);
    DWORD nfats = s[bpb::NumFATs];
    DWORD nroot = rd16(s + bpb::RootEntCnt);
    QWORD total = rd16(s + bpb::TotSec16) ? rd16(s + bpb::TotSec16) : rd32(s + bpb::TotSec32);
    QWORD fatsz = rd16(s + bpb::FATSz16) ? rd16(s + bpb::FATSz16) : rd32(s + bpb::FATSz32);
    if (rd16(s + bpb::BytsPerSec) != kSector || !pow2(spc) || spc > 128 || rsv == 0 || (nfats != 1 && nfats != 2) ||
        (nroot * kEntry) % kSector || fatsz == 0)
        return FR_NO_FILESYSTEM;
    // The room ends at the partition's or the disk's end, so a boot sector claiming more sectors
    // than that is refused.
    if (total == 0 || base + total > room.end) return FR_NO_FILESYSTEM;
    QWORD rootsecs = nroot * kEntry / kSector;
    QWORD system = rsv + nfats * fatsz + rootsecs;
    if (system + spc > total) return FR_NO_FILESYSTEM;
    QWORD nclst = (total - system) / spc;
    // The type depends on the cluster count alone, not on the text in the boot sector. With 8200
    // sectors in all, 1 reserved, one FAT of 13 and 512 root entries, system is 46; at 2 sectors
    // per cluster that leaves 4077 clusters, so FAT12.
    BYTE type = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;
    if (nclst > kMaxFat32 - 1) return FR_NO_FILESYSTEM;
    QWORD need; // bytes of FAT for every cluster
    if (type == FS_FAT32) {
        if (nroot != 0 || rd16(s + bpb::FATSz16) != 0 || rd16(s + bpb::FSVer) != 0) return FR_NO_FILESYSTEM;
        need = (nclst + 2) * 4;
    } else {
        if (nroot == 0 || rd16(s + bpb::FATSz16) == 0) return FR_NO_FILESYSTEM;
        need = type == FS_FAT16 ? (nclst + 2) * 2 : ((nclst + 2) * 3 + 1) / 2;
    }
    // Each cluster needs its entry inside the FAT, or a lookup would run into the next region. The
    // 4077 clusters above need 6119 bytes and 13 sectors hold 6656.
    if (fatsz * kSector < need) return FR_NO_FILESYSTEM;
    // One past the highest cluster number: 100 clusters are numbered 2 to 101, so the value is
    // 102.
    fs->n_fatent = DWORD(nclst + 2);
    if (type == FS_FAT32) {
        DWORD root = rd32(s + bpb::RootClus);
        if (!cluster_valid(fs, root)) return FR_NO_FILESYSTEM;
        // A cluster number here, but a sector address on FAT12 and FAT16, where the root directory
        // has a fixed place.
        fs->dirbase = root;
    } else {
        fs->dirbase = LBA_t(base + rsv + nfats * fatsz);
    }
    fs->csize = WORD(spc);
    fs->n_fats = BYTE(nfats);
    fs->n_rootdir = WORD(nroot);
    fs->fsize = DWORD(fatsz);
    fs->volbase = LBA_t(base);
    fs->fatbase = LBA_t(base + rsv);
    fs->database = LBA_t(base + system);
    fs->vol_end = LBA_t(base + total);
    // All ones means that the free count is not known yet.
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsinfo_lba = 0;
    fs->fsinfo_dirty = 0;
    fs->fs_type = type;
    if (type == FS_FAT32) {
        // Read from the boot sector before cache_load replaces it. A position outside the reserved
        // area is ignored, and the volume then works without the FSInfo hints.
        DWORD at = rd16(s + bpb::FSInfo);
        if (at >= 1 && at < rsv) {
            fs->fsinfo_lba = LBA_t(base + at);
            FRESULT res = cache_load(fs, fs->fsinfo_lba);
            if (res != FR_OK) return res;
            const BYTE* f = fs->cache;
            if (rd32(f + fsinfo::LeadSig) == fsinfo::kLead && rd32(f + fsinfo::StrucSig) == fsinfo::kStruc &&
                rd32(f + fsinfo::TrailSig) == fsinfo::kTrail) {
                // Hints only: a count the FAT cannot hold, or none at all (0 is what an emptied
                // or damaged sector says as easily as a full volume), is counted again.
                DWORD nfree = rd32(f + fsinfo::Free_Count);
                if (nfree != 0 && nfree <= nclst) fs->free_clst = nfree;
                DWORD next = rd32(f + fsinfo::Nxt_Free);
                if (cluster_valid(fs, next)) fs->last_clst = next;
            }
        }
    }
    return FR_OK;
}

// Sectors 0 to 10 of the boot region against the checksum sector 11.
FRESULT check_exfat_boot(FATFS* fs, const Room& room) {
    // The sum carries on over all eleven sectors, and the skipped bytes match those format_exfat
    // leaves out.
    DWORD sum = 0;
    for (UINT i = 0; i < 11; ++i) {
        FRESULT res = probe_read(fs, room.start + i, room.end);
        if (res != FR_OK) return res;
        for (UINT j = 0; j < kSector; ++j) {
            if (i == 0 && (j == exboot::VolumeFlags || j == exboot::VolumeFlags + 1 || j == exboot::PercentInUse))
                continue;
            sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + fs->cache[j];
        }
    }
    FRESULT res = probe_read(fs, room.start + 11, room.end);
    if (res != FR_OK) return res;
    for (UINT j = 0; j < kSector; j += 4)
        if (rd32(fs->cache + j) != sum) return FR_NO_FILESYSTEM;
    // The loop has replaced the cache, and mount_exfat parses the boot sector from there, so it is
    // read once more.
    return probe_read(fs, room.start, room.end);
}

// An exFAT system object (bitmap, up-case table) stored as a run of clusters of its FAT chain.
bool system_run(FATFS* fs, DWORD first, QWORD bytes, FRESULT* res) {
    *res = FR_OK;
    // A false result with res at FR_OK means the layout is wrong; a read failure shows in res.
    // Callers need both to choose between FR_NO_FILESYSTEM and the error itself.
    if (!cluster_valid(fs, first) || bytes == 0) return false;
    QWORD n = (bytes + cluster_bytes(fs) - 1) / cluster_bytes(fs);
    if (first + n > fs->n_fatent) return false;
    for (DWORD c = first; c < first + n; ++c) {
        DWORD v;
        *res = fat_get(fs, c, &v);
        if (*res != FR_OK) return false;
        // Each entry must name the next cluster and the last must be the end mark. A table of 5000
        // bytes at cluster 3 with 4 KiB clusters takes two, so entry 3 must hold 4 and entry 4
        // 0xFFFFFFFF. Consecutive clusters let the object be addressed from its first sector.
        if (v != (c + 1 == first + n ? 0xFFFFFFFF : c + 1)) return false;
    }
    return true;
}

FRESULT mount_exfat(FATFS* fs, const Room& room) {
    FRESULT res = check_exfat_boot(fs, room);
    if (res != FR_OK) return res;
    const BYTE* s = fs->cache;
    // exFAT keeps zeros where a FAT volume has its parameter block.
    for (UINT i = exboot::MustBeZero; i < exboot::PartitionOffset; ++i)
        if (s[i]) return FR_NO_FILESYSTEM;
    if ((rd16(s + exboot::FileSystemRevision) >> 8) != 1 || s[exboot::BytesPerSectorShift] != 9 ||
        s[exboot::SectorsPerClusterShift] > 15 || s[exboot::NumberOfFats] != 1)
        return FR_NO_FILESYSTEM;
    QWORD base = room.start;
    QWORD length = rd64(s + exboot::VolumeLength);
    QWORD fat = rd32(s + exboot::FatOffset);
    QWORD fatlen = rd32(s + exboot::FatLength);
    QWORD heap = rd32(s + exboot::ClusterHeapOffset);
    QWORD nclst = rd32(s + exboot::ClusterCount);
    DWORD spc = 1u << s[exboot::SectorsPerClusterShift];
    if (length < 2048 || base + length > room.end) return FR_NO_FILESYSTEM;
    // The two boot regions of 12 sectors each come before the FAT, hence the minimum of 24; the
    // FAT must end before the heap.
    if (fat < 24 || fatlen == 0 || fat + fatlen > heap || heap > length) return FR_NO_FILESYSTEM;
    if (nclst == 0 || nclst > kMaxExfat || heap + nclst * spc > length) return FR_NO_FILESYSTEM;
    // A FAT sector holds 128 entries, and two more than the cluster count are needed.
    if (fatlen * (kSector / 4) < nclst + 2) return FR_NO_FILESYSTEM;
    fs->n_fatent = DWORD(nclst + 2);
    DWORD root = rd32(s + exboot::FirstClusterOfRootDirectory);
    if (!cluster_valid(fs, root)) return FR_NO_FILESYSTEM;
    fs->csize = WORD(spc);
    fs->n_fats = 1;
    fs->n_rootdir = 0;
    fs->fsize = DWORD(fatlen);
    fs->volbase = LBA_t(base);
    fs->fatbase = LBA_t(base + fat);
    fs->database = LBA_t(base + heap);
    fs->dirbase = root;
    fs->vol_end = LBA_t(base + length);
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsinfo_lba = 0;
    fs->fsinfo_dirty = 0;
    fs->fs_type = FS_EXFAT; // for the directory walk below; cleared again on failure

    // The allocation bitmap and the up-case table, from the root directory, where formatting
    // puts them first
    DIR dj;
    dir_root(fs, &dj);
    res = dir_rewind(&dj);
    bool have_bitmap = false, have_upcase = false;
    DWORD up_first = 0, up_sum = 0;
    QWORD up_size = 0;
    // Stops once both entries are found, at the end mark or at the search limit, so a long or
    // looping directory cannot hold up mounting.
    while (res == FR_OK && !(have_bitmap && have_upcase) && dj.pos < kSystemEntriesBytes) {
        BYTE* e;
        res = dir_entry(&dj, &e);
        if (res != FR_OK) break;
        if (e[0] == xent::kEnd) break;
        // Bit 0 of the flags marks the bitmap that belongs to a second FAT, which is passed over.
        if (e[0] == xent::kBitmap && !have_bitmap && !(e[1] & 1)) {
            DWORD first = rd32(e + xent::FirstCluster);
            QWORD size = rd64(e + xent::DataLength);
            // One bit per cluster, rounded up: 100 clusters need at least 13 bytes.
            if (size < (nclst + 7) / 8) return FR_NO_FILESYSTEM;
            FRESULT rr;
            if (!system_run(fs, first, size, &rr)) return rr != FR_OK ? rr : FR_NO_FILESYSTEM;
            fs->bitmap_lba = cluster_lba(fs, first);
            have_bitmap = true;
        } else if (e[0] == xent::kUpcase && !have_upcase) {
            up_first = rd32(e + xent::FirstCluster);
            up_size = rd64(e + xent::DataLength);
            up_sum = rd32(e + xent::TableChecksum);
            have_upcase = true;
        }
        if (res == FR_OK) res = dir_advance(&dj, false);
    }
    // Running off the end of the directory is no failure in itself; the test for both entries
    // decides.
    if (res == FR_NO_FILE) res = FR_OK;
    if (res != FR_OK) return res == FR_INT_ERR ? FR_NO_FILESYSTEM : res;
    if (!have_bitmap || !have_upcase) return FR_NO_FILESYSTEM;
    // At most 65536 two-byte units, one for each UTF-16 value.
    if (up_size < 2 || up_size > 0x20000) return FR_NO_FILESYSTEM;
    FRESULT rr;
    if (!system_run(fs, up_first, up_size, &rr)) return rr != FR_OK ? rr : FR_NO_FILESYSTEM;
    return load_upcase(fs, up_first, up_size, up_sum);
}

// Write protection is not tested here, so a protected disk can be mounted for reading; open_volume
// refuses writers.
FRESULT mount(FATFS* fs, int vol) {
    fs->fs_type = 0;
    fs->pdrv = VolToPart[vol].pd;
    DSTATUS stat = disk_initialize(fs->pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    Room room;
    Boot kind;
    FRESULT res = find_volume(fs, VolToPart[vol].pt, &room, &kind);
    if (res == FR_OK) {
        fs->cache_lba = room.start; // the boot sector, still in the cache
        res = kind == Boot::exfat ? mount_exfat(fs, room) : mount_fat(fs, room);
    }
    // fs_type may have been set before a late step failed, so it is cleared and the cache
    // forgotten; the next use starts afresh.
    if (res != FR_OK) {
        fs->fs_type = 0;
        fs->cache_lba = 0xFFFFFFFF;
        fs->cache_dirty = 0;
        return res;
    }
    // Objects stamped with the previous number are now stale, which is why their locks can be
    // dropped with them.
    fs->id = ++g_mount_seq;
    locks_drop(fs);
    return FR_OK;
}

} // namespace

// Moves path past a drive prefix: "1:/a.txt" gives 1 and leaves "/a.txt". Without a colon before
// the first separator the drive is 0 and path stays as it is. Longer names such as "12:" and
// digits from FF_VOLUMES on give -1.
int drive_of(const TCHAR** path) {
    const TCHAR* p = *path;
    if (!p) return -1;
    const TCHAR* t = p;
    while (BYTE(*t) >= ' ' && *t != ':' && *t != '/' && *t != '\\') t++;
    if (*t != ':') return 0;
    if (t - p == 1 && p[0] >= '0' && p[0] < '0' + FF_VOLUMES) {
        *path = t + 1;
        return p[0] - '0';
    }
    return -1;
}

// Mounts on demand. A mounted volume is used as it stands while the drive reports itself
// initialised; otherwise it is mounted again, which makes objects opened before invalid. rfs is
// set even when mounting then fails, so the result must be checked first.
FRESULT open_volume(const TCHAR** path, FATFS** rfs, bool for_write) {
    *rfs = nullptr;
    int vol = drive_of(path);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* fs = g_volumes[vol];
    if (!fs) return FR_NOT_ENABLED;
    *rfs = fs;
    if (fs->fs_type) {
        DSTATUS stat = disk_status(fs->pdrv);
        if (!(stat & STA_NOINIT)) return (for_write && (stat & STA_PROTECT)) ? FR_WRITE_PROTECTED : FR_OK;
    }
    FRESULT res = mount(fs, vol);
    if (res != FR_OK) return res;
    // Asked again because the drive has just been initialised by mount.
    if (for_write && (disk_status(fs->pdrv) & STA_PROTECT)) return FR_WRITE_PROTECTED;
    return FR_OK;
}

FRESULT check_object(const FFOBJID* obj, FATFS** rfs) {
    *rfs = nullptr;
    // A zero fs_type catches volumes dropped by f_mount, f_mkfs or f_fdisk, and the number catches
    // those mounted again since the object was opened.
    if (!obj || !obj->fs || !obj->fs->fs_type || obj->mount_id != obj->fs->id) return FR_INVALID_OBJECT;
    if (disk_status(obj->fs->pdrv) & STA_NOINIT) return FR_INVALID_OBJECT;
    *rfs = obj->fs;
    return FR_OK;
}

} // namespace ffimpl

extern "C" FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    using namespace ffimpl;
    // A copy, because drive_of moves the pointer and open_volume below has to see the drive prefix
    // again.
    const TCHAR* rp = path;
    int vol = drive_of(&rp);
    if (vol < 0) return FR_INVALID_DRIVE;
    if (FATFS* old = g_volumes[vol]) {
        locks_drop(old);
        old->fs_type = 0;
    }
    if (fs) {
        fs->fs_type = 0;
        fs->pdrv = VolToPart[vol].pd;
        fs->ldrv = BYTE(vol);
        fs->cache_lba = 0xFFFFFFFF;
        fs->cache_dirty = 0;
    }
    // Registered before the mount attempt, since open_volume finds the object through this table.
    // A null fs just unregisters the drive.
    g_volumes[vol] = fs;
    // Unless opt is 1 nothing is read yet, and the first open_volume mounts. If an immediate mount
    // fails, fs stays registered and a later call tries again.
    if (!fs || opt != 1) return FR_OK;
    FATFS* mfs;
    return open_volume(&path, &mfs, false);
}
