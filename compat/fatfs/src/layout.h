// On-disk layouts: byte offsets of the fields of boot sectors and directory entries, named as
// Microsoft's FAT description and the exFAT format description name them, and little-endian access.
#pragma once

#include "ff.h"

namespace ffimpl {

constexpr UINT kSector = 512;
constexpr UINT kEntry = 32;

inline WORD rd16(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
inline DWORD rd32(const BYTE* p) { return DWORD(rd16(p)) | (DWORD(rd16(p + 2)) << 16); }
inline QWORD rd64(const BYTE* p) { return QWORD(rd32(p)) | (QWORD(rd32(p + 4)) << 32); }
inline void wr16(BYTE* p, WORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
inline void wr32(BYTE* p, DWORD v) {
    wr16(p, WORD(v));
    wr16(p + 2, WORD(v >> 16));
}
inline void wr64(BYTE* p, QWORD v) {
    wr32(p, DWORD(v));
    wr32(p + 4, DWORD(v >> 32));
}

// FAT boot sector (BPB) and FSInfo sector
namespace bpb {
constexpr UINT jmpBoot = 0, OEMName = 3, BytsPerSec = 11, SecPerClus = 13, RsvdSecCnt = 14, NumFATs = 16,
               RootEntCnt = 17, TotSec16 = 19, Media = 21, FATSz16 = 22, SecPerTrk = 24, NumHeads = 26,
               HiddSec = 28, TotSec32 = 32;
// FAT12/16 extended fields
constexpr UINT DrvNum = 36, BootSig = 38, VolID = 39, VolLab = 43, FilSysType = 54;
// FAT32 fields
constexpr UINT FATSz32 = 36, ExtFlags = 40, FSVer = 42, RootClus = 44, FSInfo = 48, BkBootSec = 50,
               DrvNum32 = 64, BootSig32 = 66, VolID32 = 67, VolLab32 = 71, FilSysType32 = 82;
constexpr UINT Signature = 510; // 0x55 0xAA
} // namespace bpb

namespace fsinfo {
constexpr UINT LeadSig = 0, StrucSig = 484, Free_Count = 488, Nxt_Free = 492, TrailSig = 508;
constexpr DWORD kLead = 0x41615252, kStruc = 0x61417272, kTrail = 0xAA550000;
} // namespace fsinfo

// Master boot record partition table
namespace mbr {
constexpr UINT Table = 446, EntrySize = 16;
constexpr UINT BootIndicator = 0, StartCHS = 1, Type = 4, EndCHS = 5, StartLBA = 8, SizeLBA = 12;
} // namespace mbr

// exFAT main boot sector
namespace exboot {
constexpr UINT JumpBoot = 0, FileSystemName = 3, MustBeZero = 11, PartitionOffset = 64, VolumeLength = 72,
               FatOffset = 80, FatLength = 84, ClusterHeapOffset = 88, ClusterCount = 92,
               FirstClusterOfRootDirectory = 96, VolumeSerialNumber = 100, FileSystemRevision = 104,
               VolumeFlags = 106, BytesPerSectorShift = 108, SectorsPerClusterShift = 109, NumberOfFats = 110,
               DriveSelect = 111, PercentInUse = 112, BootCode = 120;
constexpr UINT kRegionSectors = 12; // boot, 8 extended boot, OEM parameters, reserved, checksum
} // namespace exboot

// FAT short-name entry and long-name entry
namespace sfn {
constexpr UINT Name = 0, Attr = 11, NTRes = 12, CrtTimeTenth = 13, CrtTime = 14, CrtDate = 16, LstAccDate = 18,
               FstClusHI = 20, WrtTime = 22, WrtDate = 24, FstClusLO = 26, FileSize = 28;
constexpr BYTE kDeleted = 0xE5, kKanjiE5 = 0x05;
constexpr BYTE kLowerBody = 0x08, kLowerExt = 0x10; // NTRes case bits
} // namespace sfn

namespace lfn {
constexpr UINT Ord = 0, Attr = 11, Type = 12, Chksum = 13, FstClusLO = 26;
constexpr BYTE kLast = 0x40;
constexpr UINT kChars = 13;
constexpr BYTE kCharAt[kChars] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
} // namespace lfn

// Attribute bits the API does not name
constexpr BYTE kAttrVolume = 0x08, kAttrLongName = 0x0F, kAttrMask = 0x3F;

// exFAT directory entries (offsets within one entry; in an entry set the stream extension is the
// second entry, at +32)
namespace xent {
constexpr BYTE kEnd = 0x00, kInUse = 0x80;
constexpr BYTE kBitmap = 0x81, kUpcase = 0x82, kLabel = 0x83, kFile = 0x85, kStream = 0xC0, kName = 0xC1;
// file entry
constexpr UINT SecondaryCount = 1, SetChecksum = 2, FileAttributes = 4, CreateTimestamp = 8,
               LastModifiedTimestamp = 12, LastAccessedTimestamp = 16, Create10ms = 20, LastModified10ms = 21,
               CreateUtcOffset = 22, LastModifiedUtcOffset = 23, LastAccessedUtcOffset = 24;
// stream extension entry
constexpr UINT GeneralSecondaryFlags = 1, NameLength = 3, NameHash = 4, ValidDataLength = 8, FirstCluster = 20,
               DataLength = 24;
constexpr BYTE kAllocationPossible = 0x01, kNoFatChain = 0x02;
// file name entry
constexpr UINT FileName = 2;
constexpr UINT kNameChars = 15;
// volume label entry
constexpr UINT CharacterCount = 1, VolumeLabel = 2;
// up-case table entry
constexpr UINT TableChecksum = 4;
constexpr UINT kMaxSet = 19; // file, stream and 17 name entries (255 characters)
} // namespace xent

constexpr UINT kMaxName = 255;
constexpr DWORD kMaxFatDirBytes = 0x200000;    // 65536 entries
constexpr DWORD kMaxExfatDirBytes = 0x10000000; // 256 MiB
constexpr DWORD kMaxFat12 = 0xFF5, kMaxFat16 = 0xFFF5, kMaxFat32 = 0x0FFFFFF5, kMaxExfat = 0x7FFFFFFD;

// The fixed time stamp of every entry: 2024-02-23 00:00:00.
constexpr DWORD kFixedTime = DWORD(((FF_NORTC_YEAR - 1980) << 9) | (FF_NORTC_MON << 5) | FF_NORTC_MDAY) << 16;

} // namespace ffimpl
