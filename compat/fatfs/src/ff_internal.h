// Layout constants and the internal functions shared by the library's sources.
#pragma once

#include "ff.h"

namespace fatfs_internal {

constexpr UINT SS = 512;
// One sector holds 512 / 32 = 16 directory entries.
constexpr UINT SZDIRE = 32;
// Limit in bytes, not entries: 0x200000 / 32 = 65536 entries. MAX_DIR_EX is likewise in bytes.
constexpr DWORD MAX_DIR = 0x200000;
constexpr DWORD MAX_DIR_EX = 0x10000000;
// The FAT type follows from the cluster count alone, so these limits decide how wide a table entry
// is read: up to 4085 clusters is FAT12, up to 65525 is FAT16.
constexpr DWORD MAX_FAT12 = 0xFF5;
constexpr DWORD MAX_FAT16 = 0xFFF5;
constexpr DWORD MAX_FAT32 = 0x0FFFFFF5;
constexpr DWORD MAX_EXFAT = 0x7FFFFFFD;

// The fixed time stamp of every entry: 2024-02-23 00:00:00.
constexpr DWORD kFixedTime = DWORD(((FF_NORTC_YEAR - 1980) << 9) | (FF_NORTC_MON << 5) | FF_NORTC_MDAY) << 16;

// Internal file flags
constexpr BYTE FA_SEEKEND = 0x20;
// This bit and FA_DIRTY lie above the open mode bits of ff.h, so they can share one flag byte with
// them.
constexpr BYTE FA_MODIFIED = 0x40;
constexpr BYTE FA_DIRTY = 0x80;

constexpr BYTE AM_VOL = 0x08;
// Combines the read-only, hidden, system and volume bits. Since AM_VOL is contained in it, a long
// name entry must be recognized by comparing the masked attribute for equality, not by testing a
// single bit.
constexpr BYTE AM_LFN = 0x0F;
constexpr BYTE AM_MASK = 0x3F;
// AM_MASK without AM_VOL: 0x3F - 0x08 = 0x37.
constexpr BYTE AM_MASKX = 0x37;

// Name status flags in fn[NSFLAG]
constexpr UINT NSFLAG = 11;
// The NS_ flags are single bits that combine in one byte, and the eight of them fill it, so
// another flag would need a wider field.
constexpr BYTE NS_LOSS = 0x01;
constexpr BYTE NS_LFN = 0x02;
constexpr BYTE NS_LAST = 0x04;
constexpr BYTE NS_BODY = 0x08;
constexpr BYTE NS_EXT = 0x10;
constexpr BYTE NS_DOT = 0x20;
constexpr BYTE NS_NOLFN = 0x40;
constexpr BYTE NS_NONAME = 0x80;

constexpr BYTE DDEM = 0xE5;
// Stored in place of a first name byte that really is 0xE5, which would otherwise mark the entry
// as deleted. It has to be turned back on reading.
constexpr BYTE RDDEM = 0x05;
// Or'ed into the order number of the last part of a long name, which comes first on disk. At 13
// characters an entry, a 20 character name takes two entries, starting with 0x42.
constexpr BYTE LLEF = 0x40;

// exFAT entry types
constexpr BYTE ET_BITMAP = 0x81;
constexpr BYTE ET_UPCASE = 0x82;
constexpr BYTE ET_VLABEL = 0x83;
// Bit 7 of an exFAT type means in use. Clearing it deletes the entry but keeps its kind: 0x85
// becomes 0x05.
constexpr BYTE ET_FILEDIR = 0x85;
constexpr BYTE ET_STREAM = 0xC0;
constexpr BYTE ET_FILENAME = 0xC1;

// Boot sector fields
constexpr UINT BS_JmpBoot = 0;
constexpr UINT BS_OEMName = 3;
// Offsets are in bytes and many fields are unaligned, as here at 11, so they must be loaded
// bytewise in little-endian order, not through a cast pointer.
constexpr UINT BPB_BytsPerSec = 11;
constexpr UINT BPB_SecPerClus = 13;
constexpr UINT BPB_RsvdSecCnt = 14;
constexpr UINT BPB_NumFATs = 16;
constexpr UINT BPB_RootEntCnt = 17;
constexpr UINT BPB_TotSec16 = 19;
constexpr UINT BPB_Media = 21;
constexpr UINT BPB_FATSz16 = 22;
constexpr UINT BPB_SecPerTrk = 24;
constexpr UINT BPB_NumHeads = 26;
constexpr UINT BPB_HiddSec = 28;
constexpr UINT BPB_TotSec32 = 32;
constexpr UINT BS_DrvNum = 36;
constexpr UINT BS_BootSig = 38;
constexpr UINT BS_VolID = 39;
constexpr UINT BS_VolLab = 43;
constexpr UINT BS_FilSysType = 54;
// Same offset as BS_DrvNum: from byte 36 on, FAT32 and FAT12/16 lay out the sector differently, so
// the type must be known before these fields are read.
constexpr UINT BPB_FATSz32 = 36;
constexpr UINT BPB_ExtFlags32 = 40;
constexpr UINT BPB_FSVer32 = 42;
constexpr UINT BPB_RootClus32 = 44;
constexpr UINT BPB_FSInfo32 = 48;
constexpr UINT BPB_BkBootSec32 = 50;
constexpr UINT BS_DrvNum32 = 64;
constexpr UINT BS_BootSig32 = 66;
constexpr UINT BS_VolID32 = 67;
constexpr UINT BS_VolLab32 = 71;
constexpr UINT BS_FilSysType32 = 82;
constexpr UINT BS_55AA = 510;

// Start of a range that is zero on exFAT, up to BPB_VolOfsEx (64 - 11 = 53 bytes). It covers the
// classic BPB fields, so such a volume cannot pass as FAT.
constexpr UINT BPB_ZeroedEx = 11;
constexpr UINT BPB_VolOfsEx = 64;
constexpr UINT BPB_TotSecEx = 72;
constexpr UINT BPB_FatOfsEx = 80;
constexpr UINT BPB_FatSzEx = 84;
constexpr UINT BPB_DataOfsEx = 88;
constexpr UINT BPB_NumClusEx = 92;
constexpr UINT BPB_RootClusEx = 96;
constexpr UINT BPB_VolIDEx = 100;
constexpr UINT BPB_FSVerEx = 104;
constexpr UINT BPB_VolFlagEx = 106;
// Holds a power of two exponent, not a size: 9 means 512 bytes. BPB_SecPerClusEx is an exponent
// too.
constexpr UINT BPB_BytsPerSecEx = 108;
constexpr UINT BPB_SecPerClusEx = 109;
constexpr UINT BPB_NumFATsEx = 110;
constexpr UINT BPB_DrvNumEx = 111;
constexpr UINT BPB_PercInUseEx = 112;

constexpr UINT FSI_LeadSig = 0;
constexpr UINT FSI_StrucSig = 484;
constexpr UINT FSI_Free_Count = 488;
constexpr UINT FSI_Nxt_Free = 492;

// Four entries of SZ_PTE bytes end at 446 + 4 * 16 = 510, just where BS_55AA begins.
constexpr UINT MBR_Table = 446;
constexpr UINT SZ_PTE = 16;
constexpr UINT PTE_Boot = 0;
constexpr UINT PTE_StHead = 1;
constexpr UINT PTE_StSec = 2;
constexpr UINT PTE_StCyl = 3;
constexpr UINT PTE_System = 4;
constexpr UINT PTE_EdHead = 5;
constexpr UINT PTE_EdSec = 6;
constexpr UINT PTE_EdCyl = 7;
constexpr UINT PTE_StLba = 8;
constexpr UINT PTE_SizLba = 12;

// Directory entry fields
constexpr UINT DIR_Name = 0;
constexpr UINT DIR_Attr = 11;
constexpr UINT DIR_NTres = 12;
constexpr UINT DIR_CrtTime = 14;
constexpr UINT DIR_LstAccDate = 18;
// Upper half of the start cluster, with the lower half in DIR_FstClusLO: cluster 0x00012345 is
// stored as 0x0001 and 0x2345. Only FAT32 uses this half.
constexpr UINT DIR_FstClusHI = 20;
constexpr UINT DIR_ModTime = 22;
constexpr UINT DIR_FstClusLO = 26;
constexpr UINT DIR_FileSize = 28;
constexpr UINT LDIR_Ord = 0;
// Deliberately the same offset as DIR_Attr, so the attribute can be checked before knowing whether
// the entry is short or long.
constexpr UINT LDIR_Attr = 11;
constexpr UINT LDIR_Type = 12;
constexpr UINT LDIR_Chksum = 13;
constexpr UINT LDIR_FstClusLO = 26;

// exFAT entry set fields (in fs->dirbuf)
constexpr UINT XDIR_Type = 0;
constexpr UINT XDIR_NumLabel = 1;
constexpr UINT XDIR_Label = 2;
constexpr UINT XDIR_CaseSum = 4;
constexpr UINT XDIR_NumSec = 1;
constexpr UINT XDIR_SetSum = 2;
constexpr UINT XDIR_Attr = 4;
constexpr UINT XDIR_CrtTime = 8;
constexpr UINT XDIR_ModTime = 12;
constexpr UINT XDIR_AccTime = 16;
constexpr UINT XDIR_CrtTime10 = 20;
constexpr UINT XDIR_ModTime10 = 21;
constexpr UINT XDIR_CrtTZ = 22;
constexpr UINT XDIR_ModTZ = 23;
constexpr UINT XDIR_AccTZ = 24;
// From 32 on, offsets reach into the second entry of the set, the stream entry: 33 is its byte 1.
constexpr UINT XDIR_GenFlags = 33;
constexpr UINT XDIR_NumName = 35;
constexpr UINT XDIR_NameHash = 36;
constexpr UINT XDIR_ValidFileSize = 40;
constexpr UINT XDIR_FstClus = 52;
constexpr UINT XDIR_FileSize = 56;

extern FATFS* FatFs[FF_VOLUMES];
extern WCHAR LfnBuf[FF_MAX_LFN + 1];

FRESULT sync_window(FATFS* fs);
FRESULT move_window(FATFS* fs, LBA_t sect);
FRESULT sync_fs(FATFS* fs);
LBA_t clst2sect(FATFS* fs, DWORD clst);
DWORD get_fat(FFOBJID* obj, DWORD clst);
FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val);
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst);
DWORD create_chain(FFOBJID* obj, DWORD clst);
FRESULT dir_sdi(DIR* dp, DWORD ofs);
FRESULT dir_next(DIR* dp, int stretch);
FRESULT dir_alloc(DIR* dp, UINT n_ent);
DWORD ld_clust(FATFS* fs, const BYTE* dir);
void st_clust(FATFS* fs, BYTE* dir, DWORD cl);
BYTE sum_sfn(const BYTE* dir);
WORD xdir_sum(const BYTE* dir);
WORD xname_sum(const WCHAR* name);
void init_alloc_info(FATFS* fs, FFOBJID* obj);
FRESULT load_obj_xdir(DIR* dp, const FFOBJID* obj);
FRESULT store_xdir(DIR* dp);
FRESULT dir_read(DIR* dp, int vol);
FRESULT dir_find(DIR* dp);
FRESULT reload_lfn(DIR* dp);
FRESULT dir_register(DIR* dp);
FRESULT dir_remove(DIR* dp);
void get_fileinfo(DIR* dp, FILINFO* fno);
FRESULT create_name(DIR* dp, const TCHAR** path);
FRESULT follow_path(DIR* dp, const TCHAR* path);
int get_ldnumber(const TCHAR** path);
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, BYTE mode);
FRESULT validate(FFOBJID* obj, FATFS** rfs);
FRESULT chk_share(DIR* dp, int acc);
bool enq_share();
UINT inc_share(DIR* dp, int acc);
FRESULT dec_share(UINT i);
void clear_share(FATFS* fs);

} // namespace fatfs_internal
