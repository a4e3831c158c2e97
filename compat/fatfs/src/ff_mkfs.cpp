// FAT file-system library: creating a volume with f_mkfs and a partition table with f_fdisk.

#include "diskio.h"
#include "ff.h"
#include "ff_internal.h"
#include "ff_util.h"

#include <cstring>
#include <vector>

using namespace fatfs_internal;

namespace {

// Writes an empty FAT12, FAT16, FAT32 or exFAT volume as raw sectors, and writes MBR partition
// tables. f_mkfs settles the options and the volume's start and size, then hands them to
// mkfs_exfat or mkfs_fat; the partition table is updated after the formatter succeeds. One
// caller-supplied sector buffer serves every step, so its previous content is lost each time.
// Without a preset partition, f_mkfs and create_partition must agree that the volume starts at
// this sector, one 63-sector track into the drive.
constexpr UINT N_SEC_TRACK = 63;

// Writes count sectors of the same content starting at sect.
bool fill_sectors(BYTE pdrv, const BYTE* buf, LBA_t sect, DWORD count) {
    // A count of 0 succeeds without writing, which callers need when a FAT or a root cluster is a
    // single sector long.
    for (DWORD i = 0; i < count; ++i)
        if (disk_write(pdrv, buf, sect + i, 1) != RES_OK) return false;
    return true;
}

// No clock is read: the same start and size give the same serial number each time. The
// multiplication wraps at 32 bits.
DWORD serial_number(LBA_t b_vol, DWORD sz_vol) { return kFixedTime ^ (sz_vol * 2654435761u) ^ b_vol; }

// The exFAT up-case table in its compressed form: runs of identity mappings become 0xFFFF and the
// run length.
std::vector<BYTE> make_upcase_table() {
    std::vector<BYTE> out;
    auto put = [&](WCHAR w) {
        out.push_back(BYTE(w));
        out.push_back(BYTE(w >> 8));
    };
    // Wider than a UTF-16 unit, so the loop can reach 0x10000 and end.
    DWORD c = 0;
    while (c < 0x10000) {
        DWORD run = 0;
        while (c + run < 0x10000 && wtoupper(WCHAR(c + run)) == WCHAR(c + run)) run++;
        // A marker and its length take two units, so shorter runs are written out as they are. The
        // table opens with 0xFFFF, 0x0061 for the 97 units before 'a', then 'A' to 'Z'. Unit 0x100
        // stands alone, because 0x101 maps back to it.
        if (run >= 3) {
            put(0xFFFF);
            put(WCHAR(run));
            c += run;
            continue;
        }
        put(wtoupper(WCHAR(c)));
        c++;
    }
    return out;
}

// Rotates the 32-bit sum right by one bit before adding each byte, so byte order matters. With sum
// 1 and byte 2 the result is 0x80000002. The boot region checksum uses the same step.
DWORD upcase_sum(const std::vector<BYTE>& t) {
    DWORD sum = 0;
    for (BYTE b : t) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b;
    return sum;
}

// Places the FAT after the boot regions, then a cluster heap that begins with the bitmap, the
// up-case table and the root directory, back to back from cluster 2. Expects sz_blk and sz_au to
// be powers of two (sz_au may be 0 for automatic), which f_mkfs ensures.
FRESULT mkfs_exfat(BYTE pdrv, LBA_t b_vol, DWORD sz_vol, DWORD sz_au, DWORD sz_blk, BYTE* buf) {
    if (sz_vol < 0x1000) return FR_MKFS_ABORTED;
    if (sz_au == 0) {
        // Automatic size: 4 KiB clusters, 32 KiB from 256 MiB upwards, and 128 KiB from 32 GiB
        // upwards.
        sz_au = 8;
        if (sz_vol >= 0x80000) sz_au = 64;
        if (sz_vol >= 0x4000000) sz_au = 256;
    }
    // The two 12-sector boot regions take sectors 0 to 23, so the FAT at 32 clears both.
    LBA_t b_fat = b_vol + 32;
    // Four bytes per cluster plus two reserved entries, counted from the whole volume and so
    // slightly generous. For 0x80000 sectors and 64-sector clusters: 8194 entries are 32776 bytes,
    // or 65 sectors.
    DWORD sz_fat = DWORD(((QWORD(sz_vol) / sz_au + 2) * 4 + SS - 1) / SS);
    LBA_t b_data = (b_fat + sz_fat + sz_blk - 1) & ~LBA_t(sz_blk - 1);
    // Gives up when alignment and the FAT would use half the volume or more before the first
    // cluster.
    if (b_data - b_vol >= sz_vol / 2) return FR_MKFS_ABORTED;
    DWORD n_clst = (sz_vol - (b_data - b_vol)) / sz_au;
    if (n_clst < 16 || n_clst > MAX_EXFAT) return FR_MKFS_ABORTED;
    DWORD szb_bit = (n_clst + 7) / 8;
    DWORD csz = sz_au * SS;
    // Cluster counts of the bitmap, the up-case table and the root directory, in their order on
    // disk.
    DWORD clen[3];
    clen[0] = (szb_bit + csz - 1) / csz;
    std::vector<BYTE> upcase = make_upcase_table();
    DWORD szb_case = DWORD(upcase.size());
    clen[1] = (szb_case + csz - 1) / csz;
    clen[2] = 1;
    DWORD sum_case = upcase_sum(upcase);

    // Allocation bitmap: the bitmap, the up-case table and the root directory in use
    DWORD nbit = clen[0] + clen[1] + clen[2];
    LBA_t sect = b_data;
    for (DWORD s = 0; s < clen[0] * sz_au; ++s) {
        std::memset(buf, 0, SS);
        for (UINT i = 0; i < SS * 8; ++i) {
            // Bit 0 stands for cluster 2, the first in the heap. With one cluster for each of the
            // three items, nbit is 3 and the first byte becomes 0x07.
            DWORD bit = s * SS * 8 + i;
            if (bit < nbit) buf[i / 8] |= BYTE(1 << (i % 8));
        }
        if (disk_write(pdrv, buf, sect++, 1) != RES_OK) return FR_DISK_ERR;
    }
    // FAT: media and end entries, then the chains of the bitmap, the up-case table and the root
    DWORD ends[3] = {2 + clen[0], 2 + clen[0] + clen[1], 2 + clen[0] + clen[1] + clen[2]};
    // Runs on across sectors, so it is the cluster number of the entry being written.
    DWORD clu = 0;
    for (DWORD s = 0; s < sz_fat; ++s) {
        std::memset(buf, 0, SS);
        for (UINT i = 0; i < SS / 4; ++i, ++clu) {
            DWORD v = 0;
            if (clu == 0) {
                v = 0xFFFFFFF8;
            } else if (clu == 1) {
                v = 0xFFFFFFFF;
            } else if (clu < ends[2]) {
                // Each value in ends is one past the last cluster of a chain. If the bitmap has
                // two clusters, ends[0] is 4: entry 2 holds 3 and entry 3 holds the end mark.
                bool last = clu + 1 == ends[0] || clu + 1 == ends[1] || clu + 1 == ends[2];
                v = last ? 0xFFFFFFFF : clu + 1;
            }
            st_dword(buf + i * 4, v);
        }
        if (disk_write(pdrv, buf, b_fat + s, 1) != RES_OK) return FR_DISK_ERR;
    }
    // Up-case table
    sect = b_data + LBA_t(sz_au) * clen[0];
    for (DWORD s = 0; s < clen[1] * sz_au; ++s) {
        std::memset(buf, 0, SS);
        for (UINT i = 0; i < SS; ++i) {
            DWORD o = s * SS + i;
            // The rest of the last cluster is zero padding; the directory entry records the exact
            // byte length.
            if (o < szb_case) buf[i] = upcase[o];
        }
        if (disk_write(pdrv, buf, sect++, 1) != RES_OK) return FR_DISK_ERR;
    }
    // Root directory: volume label (none), bitmap and up-case table entries
    sect = b_data + LBA_t(sz_au) * (clen[0] + clen[1]);
    std::memset(buf, 0, SS);
    buf[0] = ET_VLABEL;
    buf[SZDIRE] = ET_BITMAP;
    st_dword(buf + SZDIRE + 20, 2);
    st_qword(buf + SZDIRE + 24, szb_bit);
    buf[SZDIRE * 2] = ET_UPCASE;
    st_dword(buf + SZDIRE * 2 + 4, sum_case);
    st_dword(buf + SZDIRE * 2 + 20, 2 + clen[0]);
    st_qword(buf + SZDIRE * 2 + 24, szb_case);
    if (disk_write(pdrv, buf, sect++, 1) != RES_OK) return FR_DISK_ERR;
    // Zero entry types end the directory, so the rest of the root cluster must not keep old data.
    std::memset(buf, 0, SS);
    if (!fill_sectors(pdrv, buf, sect, sz_au - 1)) return FR_DISK_ERR;

    // Boot region and its backup
    for (UINT n = 0; n < 2; ++n) {
        LBA_t base = b_vol + n * 12;
        // Restarts for each copy, so both regions carry the same checksum.
        DWORD sum = 0;
        for (UINT i = 0; i < 12; ++i) {
            std::memset(buf, 0, SS);
            if (i == 0) {
                std::memcpy(buf + BS_JmpBoot, "\xEB\x76\x90" "EXFAT   ", 11);
                st_qword(buf + BPB_VolOfsEx, b_vol);
                st_qword(buf + BPB_TotSecEx, sz_vol);
                st_dword(buf + BPB_FatOfsEx, DWORD(b_fat - b_vol));
                st_dword(buf + BPB_FatSzEx, sz_fat);
                st_dword(buf + BPB_DataOfsEx, DWORD(b_data - b_vol));
                st_dword(buf + BPB_NumClusEx, n_clst);
                st_dword(buf + BPB_RootClusEx, 2 + clen[0] + clen[1]);
                st_dword(buf + BPB_VolIDEx, serial_number(b_vol, sz_vol));
                st_word(buf + BPB_FSVerEx, 0x100);
                buf[BPB_BytsPerSecEx] = 9;
                // The field holds a power of two: 64 sectors per cluster are stored as 6.
                BYTE shift = 0;
                while ((1u << shift) < sz_au) shift++;
                buf[BPB_SecPerClusEx] = shift;
                buf[BPB_NumFATsEx] = 1;
                buf[BPB_DrvNumEx] = 0x80;
                buf[BPB_PercInUseEx] = 0xFF;
                std::memset(buf + 120, 0xF4, 390);
                // The jump at the start of the sector lands here (2 + 0x76 = 120), on the bytes EB
                // FE, a jump to itself.
                st_word(buf + 120, 0xFEEB);
                st_word(buf + BS_55AA, 0xAA55);
            } else if (i <= 8) {
                st_dword(buf + SS - 4, 0xAA550000);
            } else if (i == 11) {
                // The last sector of the region repeats the checksum of the 11 sectors before it.
                for (UINT j = 0; j < SS; j += 4) st_dword(buf + j, sum);
                if (disk_write(pdrv, buf, base + i, 1) != RES_OK) return FR_DISK_ERR;
                break;
            }
            for (UINT j = 0; j < SS; ++j) {
                // Volume flags and percent in use may change while the volume is in use, so they
                // are left out and the checksum stays valid.
                if (i == 0 && (j == BPB_VolFlagEx || j == BPB_VolFlagEx + 1 || j == BPB_PercInUseEx)) continue;
                sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + buf[j];
            }
            if (disk_write(pdrv, buf, base + i, 1) != RES_OK) return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

// Settles FAT type, cluster size and area sizes in a loop, because each depends on the others, and
// writes nothing until they fit. A sz_au of 0 allows the loop to choose and adjust the cluster
// size.
FRESULT mkfs_fat(BYTE pdrv, LBA_t b_vol, DWORD sz_vol, BYTE fsopt, UINT n_fat, UINT n_root, DWORD sz_au,
                 DWORD sz_blk, BYTE* buf, BYTE* sys_out) {
    static const WORD cst[] = {1, 4, 16, 64, 256, 512, 0};
    static const WORD cst32[] = {1, 2, 4, 8, 16, 32, 0};
    if (sz_au > 128) sz_au = 128;
    BYTE fsty;
    // When both FAT and FAT32 are allowed, FAT16 is tried first and the loop may move on to FAT32.
    if ((fsopt & FM_FAT32) && !(fsopt & FM_FAT)) {
        fsty = FS_FAT32;
    } else {
        if (!(fsopt & FM_FAT)) return FR_INVALID_PARAMETER;
        fsty = FS_FAT16;
    }
    DWORD pau, n_clst, sz_fat, sz_rsv, sz_dir;
    LBA_t b_fat, b_data;
    for (;;) {
        pau = sz_au;
        if (fsty == FS_FAT32) {
            if (pau == 0) {
                // Counts units of 64 MiB; each threshold reached doubles the cluster. For 1 GiB, n
                // is 16, five thresholds are met and pau becomes 32.
                DWORD n = sz_vol / 0x20000;
                UINT i;
                for (i = 0, pau = 1; cst32[i] && cst32[i] <= n; ++i, pau <<= 1) {
                }
            }
            n_clst = sz_vol / pau;
            sz_fat = (n_clst * 4 + 8 + SS - 1) / SS;
            sz_rsv = 32;
            sz_dir = 0;
            if (n_clst <= MAX_FAT16 || n_clst > MAX_FAT32) return FR_MKFS_ABORTED;
        } else {
            if (pau == 0) {
                // Counts units of 2 MiB here. For 32 MiB, n is 16, which meets 1, 4 and 16, so pau
                // becomes 8.
                DWORD n = sz_vol / 0x1000;
                UINT i;
                for (i = 0, pau = 1; cst[i] && cst[i] <= n; ++i, pau <<= 1) {
                }
            }
            n_clst = sz_vol / pau;
            DWORD n;
            // This first count ignores the space taken by the FATs and the root directory, so the
            // type is provisional. FAT12 needs one and a half bytes per cluster, plus three for
            // the two reserved entries.
            if (n_clst > MAX_FAT12) {
                n = n_clst * 2 + 4;
            } else {
                fsty = FS_FAT12;
                n = (n_clst * 3 + 1) / 2 + 3;
            }
            sz_fat = (n + SS - 1) / SS;
            sz_rsv = 1;
            sz_dir = n_root * SZDIRE / SS;
        }
        b_fat = b_vol + sz_rsv;
        b_data = b_fat + sz_fat * n_fat + sz_dir;
        // Align the data area to the erase block
        DWORD n = DWORD(((b_data + sz_blk - 1) & ~LBA_t(sz_blk - 1)) - b_data);
        // FAT32 takes the alignment gap into its reserved area, while FAT12 and FAT16 enlarge
        // their FATs. With two FATs and a gap of 5, one sector becomes reserved and each FAT grows
        // by 2.
        if (fsty == FS_FAT32) {
            sz_rsv += n;
            b_fat += n;
        } else {
            if (n % n_fat) {
                n--;
                sz_rsv++;
                b_fat++;
            }
            sz_fat += n / n_fat;
        }
        if (sz_vol < b_data + pau * 16 - b_vol) return FR_MKFS_ABORTED;
        // Counts again with the real overhead, since the final count decides whether the type is
        // valid.
        n_clst = (sz_vol - sz_rsv - sz_fat * n_fat - sz_dir) / pau;
        if (fsty == FS_FAT32 && n_clst <= MAX_FAT16) {
            // Half the cluster size roughly doubles the count. Setting sz_au also makes this the
            // last retry; at one sector per cluster, halving gives 0 and the attempt ends.
            if (sz_au == 0 && (sz_au = pau / 2) != 0) continue;
            return FR_MKFS_ABORTED;
        }
        if (fsty == FS_FAT16) {
            if (n_clst > MAX_FAT16) {
                // Too many clusters for FAT16: larger clusters up to 64 sectors come first, then
                // FAT32 if allowed, and 128-sector clusters as the last resort.
                if (sz_au == 0 && (pau * 2) <= 64) {
                    sz_au = pau * 2;
                    continue;
                }
                if (fsopt & FM_FAT32) {
                    fsty = FS_FAT32;
                    // Lets the FAT32 pass pick its own cluster size instead of inheriting the one
                    // that failed for FAT16.
                    sz_au = 0;
                    continue;
                }
                if (sz_au == 0 && (sz_au = pau * 2) <= 128) continue;
                return FR_MKFS_ABORTED;
            }
            // The provisional count was above the FAT12 limit but overhead brought it below.
            // Doubling the cluster halves the count, so the next pass settles on FAT12.
            if (n_clst <= MAX_FAT12) {
                if (sz_au == 0 && (sz_au = pau * 2) <= 128) continue;
                return FR_MKFS_ABORTED;
            }
        }
        if (fsty == FS_FAT12 && n_clst > MAX_FAT12) return FR_MKFS_ABORTED;
        break;
    }

    // FAT area and root directory first; the boot sector that makes it a volume last
    for (UINT i = 0; i < n_fat; ++i) {
        std::memset(buf, 0, SS);
        if (fsty == FS_FAT32) {
            // Two reserved entries, then an end mark for cluster 2, the root directory.
            st_dword(buf + 0, 0xFFFFFFF8);
            st_dword(buf + 4, 0xFFFFFFFF);
            st_dword(buf + 8, 0x0FFFFFFF);
        } else {
            // Covers the two reserved entries: three bytes in FAT12, four in FAT16.
            st_dword(buf + 0, (fsty == FS_FAT12) ? 0x00FFFFF8 : 0xFFFFFFF8);
        }
        if (disk_write(pdrv, buf, b_fat + i * sz_fat, 1) != RES_OK) return FR_DISK_ERR;
        std::memset(buf, 0, SS);
        if (!fill_sectors(pdrv, buf, b_fat + i * sz_fat + 1, sz_fat - 1)) return FR_DISK_ERR;
    }
    std::memset(buf, 0, SS);
    DWORD nsect = (fsty == FS_FAT32) ? pau : sz_dir;
    LBA_t root = (fsty == FS_FAT32) ? b_data : b_fat + LBA_t(sz_fat) * n_fat;
    if (!fill_sectors(pdrv, buf, root, nsect)) return FR_DISK_ERR;

    std::memset(buf, 0, SS);
    std::memcpy(buf + BS_JmpBoot, "\xEB\xFE\x90" "MSDOS5.0", 11);
    st_word(buf + BPB_BytsPerSec, SS);
    buf[BPB_SecPerClus] = BYTE(pau);
    st_word(buf + BPB_RsvdSecCnt, WORD(sz_rsv));
    buf[BPB_NumFATs] = BYTE(n_fat);
    st_word(buf + BPB_RootEntCnt, WORD((fsty == FS_FAT32) ? 0 : n_root));
    // Just one of the two size fields is filled; the other stays zero, which tells readers where
    // to look.
    if (sz_vol < 0x10000) {
        st_word(buf + BPB_TotSec16, WORD(sz_vol));
    } else {
        st_dword(buf + BPB_TotSec32, sz_vol);
    }
    buf[BPB_Media] = 0xF8;
    st_word(buf + BPB_SecPerTrk, 63);
    st_word(buf + BPB_NumHeads, 255);
    st_dword(buf + BPB_HiddSec, b_vol);
    DWORD vsn = serial_number(b_vol, sz_vol);
    if (fsty == FS_FAT32) {
        st_dword(buf + BS_VolID32, vsn);
        st_dword(buf + BPB_FATSz32, sz_fat);
        st_dword(buf + BPB_RootClus32, 2);
        st_word(buf + BPB_FSInfo32, 1);
        st_word(buf + BPB_BkBootSec32, 6);
        buf[BS_DrvNum32] = 0x80;
        buf[BS_BootSig32] = 0x29;
        std::memcpy(buf + BS_VolLab32, "NO NAME    " "FAT32   ", 19);
    } else {
        st_dword(buf + BS_VolID, vsn);
        st_word(buf + BPB_FATSz16, WORD(sz_fat));
        buf[BS_DrvNum] = 0x80;
        buf[BS_BootSig] = 0x29;
        std::memcpy(buf + BS_VolLab, fsty == FS_FAT12 ? "NO NAME    " "FAT12   " : "NO NAME    " "FAT16   ", 19);
    }
    st_word(buf + BS_55AA, 0xAA55);
    if (fsty == FS_FAT32) {
        if (disk_write(pdrv, buf, b_vol + 6, 1) != RES_OK) return FR_DISK_ERR;
        // A separate buffer, because buf still holds the boot sector that is written again at the
        // end.
        BYTE fsi[SS];
        std::memset(fsi, 0, SS);
        st_dword(fsi + FSI_LeadSig, 0x41615252);
        st_dword(fsi + FSI_StrucSig, 0x61417272);
        // One cluster is already taken by the root directory.
        st_dword(fsi + FSI_Free_Count, n_clst - 1);
        st_dword(fsi + FSI_Nxt_Free, 2);
        st_word(fsi + BS_55AA, 0xAA55);
        if (disk_write(pdrv, fsi, b_vol + 7, 1) != RES_OK) return FR_DISK_ERR;
        if (disk_write(pdrv, fsi, b_vol + 1, 1) != RES_OK) return FR_DISK_ERR;
    }
    if (disk_write(pdrv, buf, b_vol, 1) != RES_OK) return FR_DISK_ERR;

    if (fsty == FS_FAT32) {
        *sys_out = 0x0C;
    } else if (fsty == FS_FAT16) {
        *sys_out = (sz_vol >= 0x10000) ? 0x06 : 0x04;
    } else {
        *sys_out = 0x01;
    }
    return FR_OK;
}

// Writes an MBR holding the partitions of plst (sizes in sectors, or percentages up to 100).
FRESULT create_partition(BYTE pdrv, const LBA_t* plst, BYTE sys, BYTE* buf) {
    DWORD sz_drv;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) return FR_DISK_ERR;
    UINT n_sc = N_SEC_TRACK, n_hd;
    // Doubles the heads until the cylinders number at most 1024; 0x200000 sectors give 64 heads
    // and 520 cylinders. A result of 256 or more becomes 255, the most used here.
    for (n_hd = 8; n_hd != 0 && sz_drv / n_hd / n_sc > 1024; n_hd *= 2) {
    }
    if (n_hd == 0 || n_hd > 255) n_hd = 255;
    std::memset(buf, 0, SS);
    BYTE* pte = buf + MBR_Table;
    DWORD s_lba = n_sc, n_lba;
    for (UINT i = 0; i < 4 && s_lba != 0 && s_lba < sz_drv; ++i, s_lba += n_lba) {
        n_lba = plst[i];
        // A share is taken of the whole drive, not of what remains. 100 is handled apart so that
        // dividing first loses no sectors.
        if (n_lba <= 100) n_lba = (n_lba == 100) ? sz_drv : sz_drv / 100 * n_lba;
        // Cuts a partition off at the end of the drive, also when the 32-bit sum wraps. A size of
        // 0 ends the list, so later entries are ignored.
        if (s_lba + n_lba > sz_drv || s_lba + n_lba < s_lba) n_lba = sz_drv - s_lba;
        if (n_lba == 0) break;
        st_dword(pte + PTE_StLba, s_lba);
        st_dword(pte + PTE_SizLba, n_lba);
        pte[PTE_System] = sys;
        DWORD cy = s_lba / n_sc / n_hd;
        DWORD hd = s_lba / n_sc % n_hd;
        DWORD sc = s_lba % n_sc + 1;
        pte[PTE_StHead] = BYTE(hd);
        // Cylinder bits 8 and 9 share the sector byte. Cylinder 0x2A5 puts 0x80 here and 0xA5 in
        // the cylinder byte.
        pte[PTE_StSec] = BYTE((cy >> 2 & 0xC0) | sc);
        pte[PTE_StCyl] = BYTE(cy);
        DWORD e = s_lba + n_lba - 1;
        cy = e / n_sc / n_hd;
        hd = e / n_sc % n_hd;
        sc = e % n_sc + 1;
        // An end beyond cylinder 1023 can't be expressed, so the highest address is stored; the
        // LBA fields keep the real extent.
        if (cy > 1023) {
            cy = 1023;
            hd = n_hd - 1;
            sc = n_sc;
        }
        pte[PTE_EdHead] = BYTE(hd);
        pte[PTE_EdSec] = BYTE((cy >> 2 & 0xC0) | sc);
        pte[PTE_EdCyl] = BYTE(cy);
        pte += SZ_PTE;
    }
    st_word(buf + BS_55AA, 0xAA55);
    // Replaces the whole sector, so earlier entries and boot code are gone.
    if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

} // namespace

extern "C" {

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    static const MKFS_PARM defopt = {FM_ANY, 0, 0, 0, 0};
    int vol = get_ldnumber(&path);
    if (vol < 0) return FR_INVALID_DRIVE;
    // A mounted volume is invalidated before the drive is even checked, so it stays unmounted if
    // formatting fails later.
    if (FatFs[vol]) FatFs[vol]->fs_type = 0;
    BYTE pdrv = VolToPart[vol].pd;
    // 0 means the drive has no preset partition; 1 to 4 select an existing MBR entry.
    UINT ipart = VolToPart[vol].pt;
    DSTATUS ds = disk_initialize(pdrv);
    if (ds & STA_NOINIT) return FR_NOT_READY;
    if (ds & STA_PROTECT) return FR_WRITE_PROTECTED;
    if (!opt) opt = &defopt;
    DWORD sz_blk = opt->align;
    if (sz_blk == 0 && disk_ioctl(pdrv, GET_BLOCK_SIZE, &sz_blk) != RES_OK) sz_blk = 1;
    // Alignment is done with bit masks, which need a power of two; other values fall back to 1
    // instead of failing. The upper limit keeps the FAT32 reserved count within its 16-bit field.
    if (sz_blk == 0 || sz_blk > 0x8000 || (sz_blk & (sz_blk - 1))) sz_blk = 1;
    BYTE fsopt = opt->fmt & (FM_ANY | FM_SFD);
    UINT n_fat = (opt->n_fat >= 1 && opt->n_fat <= 2) ? opt->n_fat : 1;
    // Root entries must fill whole sectors, or the division in mkfs_fat would drop some. Unusable
    // values become 512.
    UINT n_root = (opt->n_root >= 1 && opt->n_root <= 32768 && (opt->n_root % (SS / SZDIRE)) == 0) ? opt->n_root : 512;
    DWORD sz_au = (opt->au_size <= 0x1000000 && (opt->au_size & (opt->au_size - 1)) == 0) ? opt->au_size : 0;
    // From bytes to sectors: 4096 becomes 8, and a size below one sector becomes 0, meaning
    // automatic.
    sz_au /= SS;
    if (!work || len < SS) return FR_NOT_ENOUGH_CORE;
    BYTE* buf = static_cast<BYTE*>(work);

    LBA_t b_vol;
    DWORD sz_vol;
    if (ipart != 0) {
        if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        if (ld_word(buf + BS_55AA) != 0xAA55 || ipart > 4) return FR_MKFS_ABORTED;
        const BYTE* pte = buf + MBR_Table + (ipart - 1) * SZ_PTE;
        if (!pte[PTE_System]) return FR_MKFS_ABORTED;
        b_vol = ld_dword(pte + PTE_StLba);
        sz_vol = ld_dword(pte + PTE_SizLba);
    } else {
        if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_vol) != RES_OK) return FR_DISK_ERR;
        b_vol = (fsopt & FM_SFD) ? 0 : N_SEC_TRACK;
        // Guards the unsigned subtraction below against wrapping.
        if (sz_vol < b_vol) return FR_MKFS_ABORTED;
        sz_vol -= b_vol;
    }
    if (sz_vol < 128) return FR_MKFS_ABORTED;

    // When other formats are allowed too, exFAT is taken from 32 GiB upwards or for clusters over
    // 64 KiB, which mkfs_fat would cut to 128 sectors.
    bool exfat = (fsopt & FM_EXFAT) && ((fsopt & FM_ANY) == FM_EXFAT || sz_vol >= 0x4000000 || sz_au > 128);
    BYTE sys;
    FRESULT res;
    if (exfat) {
        res = mkfs_exfat(pdrv, b_vol, sz_vol, sz_au, sz_blk, buf);
        sys = 0x07;
    } else {
        res = mkfs_fat(pdrv, b_vol, sz_vol, fsopt, n_fat, n_root, sz_au, sz_blk, buf, &sys);
    }
    if (res != FR_OK) return res;

    if (ipart != 0) {
        // Read again because the formatter has overwritten buf. Just the type byte changes, so the
        // other partitions keep their entries.
        if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        buf[MBR_Table + (ipart - 1) * SZ_PTE + PTE_System] = sys;
        if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    } else if (!(fsopt & FM_SFD)) {
        // 100 percent is cut to the space after the first track, which matches the b_vol and
        // sz_vol already formatted.
        LBA_t plst[4] = {100, 0, 0, 0};
        res = create_partition(pdrv, plst, sys, buf);
        if (res != FR_OK) return res;
    }
    if (disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    DSTATUS stat = disk_initialize(pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (stat & STA_PROTECT) return FR_WRITE_PROTECTED;
    BYTE local[SS];
    // A null work area is allowed here, unlike in f_mkfs; one sector on the stack replaces it.
    BYTE* buf = work ? static_cast<BYTE*>(work) : local;
    // Mounted volumes of this drive no longer describe the disk
    for (UINT v = 0; v < FF_VOLUMES; ++v)
        if (FatFs[v] && VolToPart[v].pd == pdrv) FatFs[v]->fs_type = 0;
    // No file system is created, so each entry gets the same type; f_mkfs on a partition later
    // stores the type that fits.
    FRESULT res = create_partition(pdrv, ptbl, 0x07, buf);
    if (res == FR_OK && disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}

} // extern "C"
