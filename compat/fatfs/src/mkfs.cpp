// Formatting (f_mkfs) and partitioning (f_fdisk). The layout is planned whole before anything is
// written, every write is checked against the volume's extent, and a new volume starts with
// cleared FATs, bitmap and root directory whatever the disk held before.

#include "core.h"
#include "diskio.h"

#include <cstring>

using namespace ffimpl;

namespace {

constexpr DWORD kTrack = 63; // the first partition's start, and sectors per track in CHS values

struct Extent {
    BYTE pdrv;
    LBA_t base;
    DWORD size;
};

// rel counts sectors from the start of the extent, not of the disk. It is 64-bit so that a sum
// computed by the caller is compared before it is narrowed to a disk address.
FRESULT put(const Extent& v, const BYTE* buf, QWORD rel) {
    if (rel >= v.size) return FR_INT_ERR;
    return disk_write(v.pdrv, buf, LBA_t(v.base + rel), 1) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT put_zeros(const Extent& v, BYTE* buf, QWORD rel, QWORD count) {
    // The caller's buffer is overwritten with zeros, so anything still needed from it must be
    // written or copied before this call.
    std::memset(buf, 0, kSector);
    for (QWORD i = 0; i < count; ++i) {
        FRESULT res = put(v, buf, rel + i);
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

// Built from the extent's base and size and a constant, so formatting the same extent again gives
// the same number.
DWORD serial_number(const Extent& v) { return kFixedTime ^ (v.size * 2654435761u) ^ v.base; }

// Rounds up to a multiple of block, which must not be zero: 195 with a block of 128 gives 256,
// while 256 stays 256.
DWORD align_up(QWORD lba, DWORD block) { return DWORD((lba + block - 1) / block * block); }

// ---- exFAT ----

FRESULT format_exfat(const Extent& v, DWORD spc, DWORD block, BYTE* buf) {
    if (v.size < 0x1000) return FR_MKFS_ABORTED;
    // Without a requested size, volumes below 256 MiB get 4 KiB clusters, those below 32 GiB get
    // 32 KiB, and larger ones 128 KiB.
    if (spc == 0) spc = v.size < 0x80000 ? 8 : v.size < 0x4000000 ? 64 : 256;
    if (spc > 0x8000) return FR_MKFS_ABORTED;
    const DWORD fat_off = 32;
    // Sized from the whole volume rather than from the heap, whose start depends on this very
    // length. The result may be slightly long but covers the final cluster count. For 0x100000
    // sectors and spc 64 it is 16386 entries, 65544 bytes, 129 sectors.
    const DWORD fat_len = DWORD(((QWORD(v.size) / spc + 2) * 4 + kSector - 1) / kSector);
    // The alignment applies to the address on the disk, hence the base is added and taken off
    // again. With base 63, a FAT of 100 sectors and block 128, 195 rounds up to 256 and heap_off
    // becomes 193.
    const DWORD heap_off = align_up(QWORD(v.base) + fat_off + fat_len, block) - v.base;
    // A large block on a small volume could push the heap far out; the format is refused once half
    // the volume would lie before it. This also keeps the subtraction below from going negative.
    if (heap_off >= v.size / 2) return FR_MKFS_ABORTED;
    const DWORD clusters = (v.size - heap_off) / spc;
    if (clusters < 16 || clusters > kMaxExfat) return FR_MKFS_ABORTED;
    const DWORD csz = spc * kSector;
    const DWORD bitmap_bytes = (clusters + 7) / 8;
    const UINT upcase_bytes = builtin_upcase_size();
    // Clusters 2 on: the bitmap, the up-case table, the root directory
    const DWORD n_bitmap = (bitmap_bytes + csz - 1) / csz;
    const DWORD n_upcase = (upcase_bytes + csz - 1) / csz;
    // The three objects lie back to back, so with one bitmap cluster and two up-case clusters the
    // table starts at cluster 3 and the root directory is cluster 5.
    const DWORD upcase_first = 2 + n_bitmap, root = upcase_first + n_upcase;
    const DWORD used = n_bitmap + n_upcase + 1;
    // Cluster numbers start at 2, so cluster 2 maps to heap_off itself. The result is relative to
    // the volume, as put expects.
    auto heap_sector = [&](DWORD cluster) { return QWORD(heap_off) + QWORD(cluster - 2) * spc; };

    FRESULT res;
    // Runs over the full clusters of the bitmap, not just its bytes, so the tail of the last
    // cluster is cleared too.
    for (DWORD s = 0; s < n_bitmap * spc; ++s) {
        std::memset(buf, 0, kSector);
        // Bit 0 of byte 0 stands for cluster 2. With four clusters in use the first byte becomes
        // 0x0F and the rest stay zero.
        for (UINT i = 0; i < kSector * 8; ++i)
            if (QWORD(s) * kSector * 8 + i < used) buf[i / 8] |= BYTE(1u << (i % 8));
        if ((res = put(v, buf, heap_sector(2) + s)) != FR_OK) return res;
    }
    // The last cluster of each of the three chains. In the example of clusters 2, 3 to 4 and 5
    // these are 2, 4 and 5, so entry 3 holds 4 and the others hold the end mark. Mounting checks
    // the bitmap and up-case chains for exactly this pattern.
    const DWORD ends[3] = {upcase_first - 1, root - 1, root};
    for (DWORD s = 0; s < fat_len; ++s) {
        std::memset(buf, 0, kSector);
        for (DWORD i = 0; i < kSector / 4; ++i) {
            DWORD c = s * (kSector / 4) + i;
            DWORD value = 0;
            if (c == 0) {
                value = 0xFFFFFFF8;
            } else if (c == 1 || c == ends[0] || c == ends[1] || c == ends[2]) {
                value = 0xFFFFFFFF;
            } else if (c >= 2 && c < root) {
                value = c + 1;
            }
            wr32(buf + i * 4, value);
        }
        if ((res = put(v, buf, fat_off + s)) != FR_OK) return res;
    }
    for (DWORD s = 0; s < n_upcase * spc; ++s) {
        std::memset(buf, 0, kSector);
        // Sectors past the end of the table are written as zeros, and the final partial sector is
        // zero after its n bytes.
        if (s * kSector < upcase_bytes) {
            UINT n = upcase_bytes - s * kSector < kSector ? upcase_bytes - s * kSector : kSector;
            builtin_upcase_bytes(s * kSector, buf, n);
        }
        if ((res = put(v, buf, heap_sector(upcase_first) + s)) != FR_OK) return res;
    }
    // The root directory: an empty label, the bitmap and the up-case table
    std::memset(buf, 0, kSector);
    // The label entry's character count stays zero, which means the volume has no name.
    buf[0] = xent::kLabel;
    BYTE* e = buf + kEntry;
    e[0] = xent::kBitmap;
    wr32(e + xent::FirstCluster, 2);
    wr64(e + xent::DataLength, bitmap_bytes);
    e += kEntry;
    e[0] = xent::kUpcase;
    wr32(e + xent::TableChecksum, builtin_upcase_checksum());
    wr32(e + xent::FirstCluster, upcase_first);
    wr64(e + xent::DataLength, upcase_bytes);
    if ((res = put(v, buf, heap_sector(root))) != FR_OK) return res;
    // The zeros after the three entries end the directory; old data left in these sectors could be
    // read as further entries.
    if ((res = put_zeros(v, buf, heap_sector(root) + 1, spc - 1)) != FR_OK) return res;

    // The boot region and its backup, the volume's mark, last
    BYTE shift = 0;
    while ((1u << shift) < spc) shift++;
    // The two copies are identical and take the sectors directly before and after each other at
    // the volume's start, ahead of the FAT at sector 32.
    for (UINT copy = 0; copy < 2; ++copy) {
        // The checksum runs across sectors 0 to 10 of one copy and is restarted for the next, so
        // it must be declared outside the sector loop.
        DWORD sum = 0;
        for (UINT i = 0; i < exboot::kRegionSectors; ++i) {
            std::memset(buf, 0, kSector);
            if (i == 0) {
                std::memcpy(buf, "\xEB\x76\x90" "EXFAT   ", 11);
                wr64(buf + exboot::PartitionOffset, v.base);
                wr64(buf + exboot::VolumeLength, v.size);
                wr32(buf + exboot::FatOffset, fat_off);
                wr32(buf + exboot::FatLength, fat_len);
                wr32(buf + exboot::ClusterHeapOffset, heap_off);
                wr32(buf + exboot::ClusterCount, clusters);
                wr32(buf + exboot::FirstClusterOfRootDirectory, root);
                wr32(buf + exboot::VolumeSerialNumber, serial_number(v));
                wr16(buf + exboot::FileSystemRevision, 0x100);
                buf[exboot::BytesPerSectorShift] = 9;
                buf[exboot::SectorsPerClusterShift] = shift;
                buf[exboot::NumberOfFats] = 1;
                buf[exboot::DriveSelect] = 0x80;
                buf[exboot::PercentInUse] = 0xFF;
                std::memset(buf + exboot::BootCode, 0xF4, bpb::Signature - exboot::BootCode);
                wr16(buf + exboot::BootCode, 0xFEEB); // a jump to itself
                wr16(buf + bpb::Signature, 0xAA55);
            } else if (i <= 8) {
                // Sectors 1 to 8 are the extended boot sectors, which carry their signature in the
                // last four bytes. Sectors 9 and 10 stay zero but still count in the checksum.
                wr32(buf + kSector - 4, 0xAA550000);
            } else if (i == 11) {
                // The checksum sector repeats the same 32-bit value through its whole length;
                // check_exfat_boot compares every copy.
                for (UINT j = 0; j < kSector; j += 4) wr32(buf + j, sum);
            }
            if (i < 11) {
                for (UINT j = 0; j < kSector; ++j) {
                    // The volume flags and the percentage in use may change during normal use
                    // without the checksum being renewed, so they are left out of it.
                    if (i == 0 && (j == exboot::VolumeFlags || j == exboot::VolumeFlags + 1 || j == exboot::PercentInUse))
                        continue;
                    // A rotation right by one bit, then the byte is added: a sum of 1 and a byte
                    // of 0 give 0x80000000. The checksum test at mounting has to use the same step
                    // and skip the same bytes.
                    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + buf[j];
                }
            }
            if ((res = put(v, buf, copy * exboot::kRegionSectors + i)) != FR_OK) return res;
        }
    }
    return FR_OK;
}

// ---- FAT12/16/32 ----

DWORD auto_spc(BYTE type, DWORD size) {
    // Doubling with each step of volume size: from 64 MiB on FAT32, from 2 MiB on FAT12/16
    DWORD unit = type == FS_FAT32 ? 0x20000 : 0x1000;
    // Each threshold reached doubles the cluster. A FAT32 volume of 0x200000 sectors is 16 units,
    // which reaches 1, 2, 4, 8 and 16, so it gets 32 sectors per cluster. With six steps the
    // largest answer is 64.
    static const DWORD steps32[] = {1, 2, 4, 8, 16, 32};
    static const DWORD steps16[] = {1, 4, 16, 64, 256, 512};
    const DWORD* steps = type == FS_FAT32 ? steps32 : steps16;
    DWORD spc = 1;
    for (UINT i = 0; i < 6 && steps[i] <= size / unit; ++i) spc <<= 1;
    return spc;
}

// A FAT12 entry takes one and a half bytes, rounded up for an odd count: 5 entries need 8 bytes.
QWORD fat_bytes(BYTE type, QWORD entries) {
    return type == FS_FAT32 ? entries * 4 : type == FS_FAT16 ? entries * 2 : (entries * 3 + 1) / 2;
}

// All sector values are relative to the volume. data is the first sector of the cluster heap, and
// rsv and fatsz already include the alignment padding.
struct FatPlan {
    BYTE type;
    DWORD spc, rsv, fatsz, root_secs, data, clusters;
};

// Finds a layout by trial: type and cluster size determine the FAT length, which determines the
// cluster count, which must in turn suit the type. Each round computes a full layout and either
// accepts it, changes one of the inputs or gives up. p is filled in only on success.
FRESULT plan_fat(const Extent& v, BYTE fmt, UINT nfats, UINT n_root, DWORD au, DWORD block, FatPlan* p) {
    bool want32 = (fmt & FM_FAT32) && !(fmt & FM_FAT);
    if (!want32 && !(fmt & FM_FAT)) return FR_INVALID_PARAMETER;
    // Zero means that FAT12 or FAT16 is still to be chosen. FAT32 is fixed from the start only
    // when FM_FAT is not also allowed.
    BYTE type = want32 ? FS_FAT32 : 0;
    DWORD spc = au;
    // The limit guarantees an end even if the adjustments do not settle.
    for (UINT round = 0; round < 32; ++round) {
        // An estimate that ignores the space taken by the FATs and the root directory; the exact
        // count further down may still move a volume from FAT16 to FAT12.
        if (type == 0) type = v.size / (spc ? spc : auto_spc(FS_FAT16, v.size)) < 4085 ? FS_FAT12 : FS_FAT16;
        DWORD s = spc ? spc : auto_spc(type, v.size);
        if (s > 128) return FR_MKFS_ABORTED;
        QWORD rsv = type == FS_FAT32 ? 32 : 1;
        QWORD root_secs = type == FS_FAT32 ? 0 : QWORD(n_root) * kEntry / kSector;
        // Counts clusters over the whole volume plus the two reserved entries, so the FAT is long
        // enough for the smaller heap that results.
        QWORD fatsz = (fat_bytes(type, QWORD(v.size) / s + 2) + kSector - 1) / kSector;
        QWORD data = rsv + nfats * fatsz + root_secs;
        // The cluster heap starts on an erase block of the disk: FAT32 moves its FATs (more
        // reserved sectors), FAT12/16 grow theirs
        QWORD pad = align_up(v.base + data, block) - (v.base + data);
        if (type == FS_FAT32) {
            rsv += pad;
        } else {
            // What does not divide evenly goes to the reserved area. A pad of 5 with two FATs adds
            // 2 sectors to each FAT and 1 reserved sector, moving the heap by exactly 5.
            fatsz += pad / nfats;
            rsv += pad % nfats;
        }
        data = rsv + nfats * fatsz + root_secs;
        // The reserved count has to fit its 16-bit boot sector field, and at least 16 clusters
        // must remain. The second test also keeps the subtraction below from wrapping.
        if (rsv > 0xFFFF || data + QWORD(s) * 16 > v.size) return FR_MKFS_ABORTED;
        QWORD clusters = (v.size - data) / s;
        bool auto_size = au == 0;
        if (type == FS_FAT32) {
            // Below 65525 clusters the volume would be read as FAT16, since the type follows from
            // the count alone. Smaller clusters raise the count, but a size given by the caller is
            // not altered.
            if (clusters < 65525) {
                if (auto_size && s > 1) {
                    spc = s / 2;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            if (clusters > kMaxFat32 - 1) return FR_MKFS_ABORTED;
        } else if (type == FS_FAT16) {
            // Too many clusters for FAT16. Automatic sizing first grows clusters up to 64 sectors,
            // then moves to FAT32 if that is allowed, and uses 128 sectors only as a last resort.
            if (clusters >= 65525) {
                if (auto_size && s < 64) {
                    spc = s * 2;
                    type = 0;
                    continue;
                }
                if (fmt & FM_FAT32) {
                    type = FS_FAT32;
                    // Goes back to the caller's size, or to 0, so that FAT32 starts from its own
                    // table instead of the large cluster FAT16 ended with.
                    spc = au;
                    continue;
                }
                if (auto_size && s < 128) {
                    spc = s * 2;
                    type = 0;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            // The estimate was too high. With 8200 sectors, one FAT, 512 root entries and no
            // padding, spc 2 suggests 4100 clusters, but the FAT16 layout leaves 4075. The next
            // round keeps spc 2 as FAT12, whose shorter FAT gives 4077, and is accepted.
            if (clusters < 4085) {
                type = FS_FAT12;
                spc = s;
                continue;
            }
        } else if (clusters >= 4085) {
            // The type stays FAT12 here; doubling the cluster brings the count down below its
            // limit.
            if (s < 128 && auto_size) {
                spc = s * 2;
                continue;
            }
            return FR_MKFS_ABORTED;
        }
        *p = FatPlan{type, s, DWORD(rsv), DWORD(fatsz), DWORD(root_secs), DWORD(data), DWORD(clusters)};
        return FR_OK;
    }
    return FR_MKFS_ABORTED;
}

// Writes the FATs and the root directory before the boot sector that points to them. part_type
// receives the matching partition type and is left alone on failure.
FRESULT format_fat(const Extent& v, BYTE fmt, UINT nfats, UINT n_root, DWORD au, DWORD block, BYTE* buf,
                   BYTE* part_type) {
    FatPlan p;
    FRESULT res = plan_fat(v, fmt, nfats, n_root, au, block, &p);
    if (res != FR_OK) return res;
    const bool f32 = p.type == FS_FAT32;
    // The FATs, then the root directory where the layout puts it
    for (UINT i = 0; i < nfats; ++i) {
        QWORD fat = QWORD(p.rsv) + QWORD(i) * p.fatsz;
        std::memset(buf, 0, kSector);
        if (f32) {
            wr32(buf + 0, 0x0FFFFFF8);
            wr32(buf + 4, 0x0FFFFFFF);
            wr32(buf + 8, 0x0FFFFFFF); // the root directory's cluster
        } else {
            // The first two entries are reserved. For FAT12 they fill three bytes, F8 FF FF, and
            // the fourth byte must be zero because it belongs to cluster 2, which is free.
            wr32(buf, p.type == FS_FAT12 ? 0x00FFFFF8 : 0xFFFFFFF8);
        }
        if ((res = put(v, buf, fat)) != FR_OK) return res;
        if ((res = put_zeros(v, buf, fat + 1, p.fatsz - 1)) != FR_OK) return res;
    }
    if (f32) {
        // On FAT32 the root directory is cluster 2, the first of the heap, so a whole cluster is
        // cleared. Otherwise it is the fixed area between the FATs and the heap.
        res = put_zeros(v, buf, p.data, p.spc);
    } else {
        res = put_zeros(v, buf, QWORD(p.rsv) + QWORD(nfats) * p.fatsz, p.root_secs);
    }
    if (res != FR_OK) return res;

    std::memset(buf, 0, kSector);
    std::memcpy(buf, "\xEB\xFE\x90" "MSDOS5.0", 11);
    wr16(buf + bpb::BytsPerSec, kSector);
    buf[bpb::SecPerClus] = BYTE(p.spc);
    wr16(buf + bpb::RsvdSecCnt, WORD(p.rsv));
    buf[bpb::NumFATs] = BYTE(nfats);
    wr16(buf + bpb::RootEntCnt, WORD(f32 ? 0 : n_root));
    // Just one of the two size fields is filled; the other stays zero, which tells a reader to use
    // its counterpart.
    if (v.size < 0x10000) {
        wr16(buf + bpb::TotSec16, WORD(v.size));
    } else {
        wr32(buf + bpb::TotSec32, v.size);
    }
    buf[bpb::Media] = 0xF8;
    wr16(buf + bpb::SecPerTrk, kTrack);
    wr16(buf + bpb::NumHeads, 255);
    wr32(buf + bpb::HiddSec, v.base);
    if (f32) {
        wr32(buf + bpb::FATSz32, p.fatsz);
        wr32(buf + bpb::RootClus, 2);
        wr16(buf + bpb::FSInfo, 1);
        wr16(buf + bpb::BkBootSec, 6);
        buf[bpb::DrvNum32] = 0x80;
        buf[bpb::BootSig32] = 0x29;
        wr32(buf + bpb::VolID32, serial_number(v));
        std::memcpy(buf + bpb::VolLab32, "NO NAME    FAT32   ", 19);
    } else {
        wr16(buf + bpb::FATSz16, WORD(p.fatsz));
        buf[bpb::DrvNum] = 0x80;
        buf[bpb::BootSig] = 0x29;
        wr32(buf + bpb::VolID, serial_number(v));
        std::memcpy(buf + bpb::VolLab, p.type == FS_FAT12 ? "NO NAME    FAT12   " : "NO NAME    FAT16   ", 19);
    }
    wr16(buf + bpb::Signature, 0xAA55);
    if (f32) {
        // The backup boot sector goes out first, while buf still holds the boot sector.
        if ((res = put(v, buf, 6)) != FR_OK) return res;
        // The work buffer may be a single sector, so the boot sector is kept aside while buf is
        // used for FSInfo.
        BYTE boot[kSector];
        std::memcpy(boot, buf, kSector);
        std::memset(buf, 0, kSector);
        wr32(buf + fsinfo::LeadSig, fsinfo::kLead);
        wr32(buf + fsinfo::StrucSig, fsinfo::kStruc);
        // The root directory already occupies cluster 2, so one cluster fewer is free and the
        // search for space starts at 3.
        wr32(buf + fsinfo::Free_Count, p.clusters - 1);
        wr32(buf + fsinfo::Nxt_Free, 3);
        wr32(buf + fsinfo::TrailSig, fsinfo::kTrail);
        if ((res = put(v, buf, 7)) != FR_OK || (res = put(v, buf, 1)) != FR_OK) return res;
        std::memcpy(buf, boot, kSector);
    }
    if ((res = put(v, buf, 0)) != FR_OK) return res;
    *part_type = f32 ? 0x0C : p.type == FS_FAT16 ? (v.size >= 0x10000 ? 0x06 : 0x04) : 0x01;
    return FR_OK;
}

// ---- Partition table ----

void chs(BYTE* out, DWORD lba) {
    // Sectors count from 1 while cylinders and heads count from 0: LBA 63 becomes cylinder 0, head
    // 1, sector 1.
    DWORD cyl = lba / kTrack / 255, head = lba / kTrack % 255, sec = lba % kTrack + 1;
    // Ten bits of cylinder end at 1023. Addresses beyond that get the highest values, stored as FE
    // FF FF, and the LBA fields then carry the real position.
    if (cyl > 1023) {
        cyl = 1023;
        head = 254;
        sec = kTrack;
    }
    out[0] = BYTE(head);
    // Bits 8 and 9 of the cylinder move to bits 6 and 7 of this byte, above the six-bit sector
    // number.
    out[1] = BYTE(((cyl >> 2) & 0xC0) | sec);
    out[2] = BYTE(cyl);
}

// A table of up to four partitions, sizes in sectors (or percent of the disk up to 100), from the
// first track on; each ends at the disk's end at the latest.
FRESULT write_partitions(BYTE pdrv, const LBA_t* plist, BYTE type, BYTE* buf) {
    DWORD disk = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &disk) != RES_OK) return FR_DISK_ERR;
    if (disk <= kTrack) return FR_MKFS_ABORTED;
    std::memset(buf, 0, kSector);
    QWORD start = kTrack;
    for (UINT i = 0; i < 4 && start < disk; ++i) {
        QWORD size = plist[i];
        // Dividing first drops the remainder: 50 percent of 1000050 sectors is 500000. The value
        // 100 takes the whole disk size, which the next line trims to what is left, so no sectors
        // are lost to rounding.
        if (size <= 100) size = size == 100 ? disk : QWORD(disk) / 100 * size;
        if (start + size > disk) size = disk - start;
        // A zero size ends the table, so later elements of plist are not looked at.
        if (size == 0) break;
        BYTE* e = buf + mbr::Table + i * mbr::EntrySize;
        e[mbr::Type] = type;
        wr32(e + mbr::StartLBA, DWORD(start));
        wr32(e + mbr::SizeLBA, DWORD(size));
        chs(e + mbr::StartCHS, DWORD(start));
        chs(e + mbr::EndCHS, DWORD(start + size - 1));
        start += size;
    }
    wr16(buf + bpb::Signature, 0xAA55);
    return disk_write(pdrv, buf, 0, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// The extent of partition part (1 to 4) as its table entry gives it: inside the disk, clear of
// the partition table and of the other partitions.
FRESULT partition_extent(BYTE pdrv, UINT part, DWORD disk, BYTE* buf, Extent* v) {
    // Leaves the partition table in buf. part must be at least 1, which f_mkfs ensures by calling
    // this for a non-zero part only.
    if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    if (rd16(buf + bpb::Signature) != 0xAA55) return FR_MKFS_ABORTED;
    if (part > 4) return FR_INVALID_PARAMETER;
    const BYTE* e = buf + mbr::Table + (part - 1) * mbr::EntrySize;
    if (e[mbr::Type] == 0) return FR_MKFS_ABORTED;
    QWORD start = rd32(e + mbr::StartLBA), size = rd32(e + mbr::SizeLBA);
    if (start == 0 || size == 0 || start + size > disk) return FR_INVALID_PARAMETER;
    for (UINT i = 0; i < 4; ++i) {
        const BYTE* o = buf + mbr::Table + i * mbr::EntrySize;
        QWORD os = rd32(o + mbr::StartLBA), on = rd32(o + mbr::SizeLBA);
        if (i == part - 1 || o[mbr::Type] == 0 || on == 0) continue;
        // Both ranges exclude their end, so partitions that merely touch are accepted: 63 to 1000
        // and 1000 to 2000 do not overlap.
        if (os < start + size && start < os + on) return FR_INVALID_PARAMETER;
    }
    *v = Extent{pdrv, LBA_t(start), DWORD(size)};
    return FR_OK;
}

} // namespace

extern "C" {

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    // The zeros select automatic values below: one FAT, 512 root entries, a cluster size chosen
    // from the volume size, and alignment as the disk reports it.
    static const MKFS_PARM defaults = {FM_ANY, 0, 0, 0, 0};
    int vol = drive_of(&path);
    if (vol < 0) return FR_INVALID_DRIVE;
    // The mounted state is dropped before the parameters are checked, so even a refused format
    // leaves the volume to be mounted again at its next use. Files opened earlier fail in
    // check_object.
    if (FATFS* fs = g_volumes[vol]) {
        locks_drop(fs);
        fs->fs_type = 0;
    }
    BYTE pdrv = VolToPart[vol].pd;
    UINT part = VolToPart[vol].pt;
    DSTATUS ds = disk_initialize(pdrv);
    if (ds & STA_NOINIT) return FR_NOT_READY;
    if (ds & STA_PROTECT) return FR_WRITE_PROTECTED;
    if (!opt) opt = &defaults;
    if (!work || len < kSector) return FR_NOT_ENOUGH_CORE;
    BYTE* buf = static_cast<BYTE*>(work);

    DWORD block = opt->align;
    if (block == 0 && disk_ioctl(pdrv, GET_BLOCK_SIZE, &block) != RES_OK) block = 1;
    // The alignment has to be a power of two of at most 32768 sectors; anything else, including
    // zero, turns into no alignment rather than an error.
    if (block == 0 || block > 0x8000 || (block & (block - 1))) block = 1;
    BYTE fmt = opt->fmt & (FM_ANY | FM_SFD);
    UINT nfats = (opt->n_fat == 1 || opt->n_fat == 2) ? opt->n_fat : 1;
    // The root directory must fill whole sectors, so counts that are not a multiple of the entries
    // per sector fall back to 512.
    UINT n_root = (opt->n_root >= 1 && opt->n_root <= 32768 && opt->n_root % (kSector / kEntry) == 0) ? opt->n_root : 512;
    // Bytes to sectors: 4096 gives 8. Sizes that are not a power of two, are above 16 MiB or are
    // below one sector become 0, meaning automatic.
    DWORD au = (opt->au_size <= 0x1000000 && !(opt->au_size & (opt->au_size - 1))) ? opt->au_size / kSector : 0;

    DWORD disk = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &disk) != RES_OK) return FR_DISK_ERR;
    Extent v;
    if (part) {
        FRESULT res = partition_extent(pdrv, part, disk, buf, &v);
        if (res != FR_OK) return res;
    } else {
        // Without FM_SFD the volume starts one track in, which leaves sector 0 for the partition
        // table written at the end.
        DWORD base = (fmt & FM_SFD) ? 0 : kTrack;
        if (disk <= base) return FR_MKFS_ABORTED;
        v = Extent{pdrv, base, disk - base};
    }
    if (v.size < 128) return FR_MKFS_ABORTED;

    // When both kinds are allowed, exFAT is taken from 32 GiB on, or for clusters above 128
    // sectors, which plan_fat would refuse.
    bool exfat = (fmt & FM_EXFAT) && ((fmt & FM_ANY) == FM_EXFAT || v.size >= 0x4000000 || au > 128);
    BYTE type = 0x07;
    FRESULT res = exfat ? format_exfat(v, au, block, buf) : format_fat(v, fmt, nfats, n_root, au, block, buf, &type);
    if (res != FR_OK) return res;

    if (part) {
        // Formatting has reused buf, so the table is read again. Just the type byte of this
        // partition changes.
        if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        buf[mbr::Table + (part - 1) * mbr::EntrySize + mbr::Type] = type;
        if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    } else if (!(fmt & FM_SFD)) {
        // One partition over the whole disk. It starts at kTrack and runs to the end, which is
        // exactly the extent formatted above.
        const LBA_t whole[4] = {100, 0, 0, 0};
        res = write_partitions(pdrv, whole, type, buf);
        if (res != FR_OK) return res;
    }
    // Writes may still be held back by the driver, so success is reported only after the flush.
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    DSTATUS stat = disk_initialize(pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (stat & STA_PROTECT) return FR_WRITE_PROTECTED;
    // Used when the caller passes no work area; a table needs a single sector.
    BYTE local[kSector];
    BYTE* buf = work ? static_cast<BYTE*>(work) : local;
    // Volumes mounted from this drive no longer describe it
    for (UINT v = 0; v < FF_VOLUMES; ++v) {
        if (g_volumes[v] && VolToPart[v].pd == pdrv) {
            locks_drop(g_volumes[v]);
            g_volumes[v]->fs_type = 0;
        }
    }
    // Every partition gets type 0x07 for now; f_mkfs on a partition later sets the type of the
    // file system it creates.
    FRESULT res = write_partitions(pdrv, ptbl, 0x07, buf);
    if (res == FR_OK && disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}

} // extern "C"
