/* FAT file-system library: FAT12, FAT16, FAT32 and exFAT volumes with long names.

   This is the project's own implementation of the FatFs library's public API, written from the
   library's public documentation and the published descriptions of the on-disk formats
   (Microsoft's FAT description, the exFAT format description). The names below are the API's;
   the objects' contents past the fields that the API documents are this implementation's own. */
#ifndef FF_DEFINED
#define FF_DEFINED 80286

#include <stdint.h>

#include "ffconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef WORD WCHAR;
typedef char TCHAR;
#define _T(x) x
#define _TEXT(x) x

typedef QWORD FSIZE_t;
typedef DWORD LBA_t;

/* Logical drive to physical drive and partition (1 to 4; 0 finds the volume itself) */
typedef struct {
    BYTE pd;
    BYTE pt;
} PARTITION;
extern PARTITION VolToPart[];

/* One run of an up-case mapping: count units from first on, step apart (1 or 2), each mapped
   to itself plus delta (modulo 0x10000). */
typedef struct {
    WORD first;
    WORD count;
    WORD delta;
    WORD step;
} FF_CASERUN;

#define FF_CASERUNS_MAX 256

/* Volume object. The documented fields come first: the type, the cluster size in sectors, the
   FAT entry count (clusters + 2), the free cluster count (0xFFFFFFFF while unknown) and the
   regions' first sectors. */
typedef struct {
    BYTE fs_type;     /* 0: not mounted, else FS_FAT12 to FS_EXFAT */
    BYTE pdrv;        /* physical drive */
    BYTE ldrv;        /* logical drive */
    BYTE n_fats;      /* number of FATs */
    WORD id;          /* mount number: objects opened before a remount are stale */
    WORD n_rootdir;   /* root entries (FAT12/16) */
    WORD csize;       /* sectors per cluster */
    DWORD n_fatent;   /* clusters + 2 */
    DWORD fsize;      /* sectors per FAT */
    DWORD free_clst;  /* free clusters (0xFFFFFFFF: unknown) */
    DWORD last_clst;  /* where the next allocation starts looking */
    LBA_t volbase;    /* volume start */
    LBA_t fatbase;    /* first FAT */
    LBA_t dirbase;    /* root directory: its sector (FAT12/16) or cluster (FAT32, exFAT) */
    LBA_t database;   /* cluster heap */

    /* The library's own state */
    LBA_t vol_end;     /* first sector past the volume */
    LBA_t bitmap_lba;  /* exFAT allocation bitmap */
    LBA_t fsinfo_lba;  /* FAT32 FSInfo sector (0: none) */
    LBA_t cache_lba;   /* sector held in cache (0xFFFFFFFF: none) */
    BYTE cache_dirty;
    BYTE fsinfo_dirty;
    WORD case_runs;    /* exFAT: runs of the volume's up-case table in case_map */
    BYTE cache[FF_MAX_SS];
    BYTE xset[19 * 32];    /* exFAT: the entry set being worked on */
    FF_CASERUN case_map[FF_CASERUNS_MAX];
} FATFS;

/* What files and directories share: the object itself and where its entry is */
typedef struct {
    FATFS* fs;
    WORD mount_id;    /* the volume's id when the object was opened */
    BYTE attr;
    BYTE contiguous;  /* exFAT: the data is one run without a FAT chain */
    DWORD start;      /* first cluster (0: none) */
    FSIZE_t objsize;  /* size in bytes (exFAT directories: their allocated size) */
    DWORD dir_start;  /* containing directory: first cluster (0: the root) */
    DWORD dir_size;   /* exFAT: its size in bytes (0: the root, which follows its chain) */
    BYTE dir_contig;  /* exFAT: it is one run without a FAT chain */
    BYTE lock;        /* slot in the table of open objects + 1 (0: none) */
    DWORD entry_ofs;  /* offset of the object's entry (exFAT: of its set) in that directory */
    LBA_t entry_lba;  /* FAT: sector of the short entry */
    UINT entry_byte;  /* FAT: the entry's offset in that sector */
} FFOBJID;

/* File object */
typedef struct {
    FFOBJID obj;
    BYTE flag;     /* access mode and state bits */
    BYTE err;      /* the error that stopped the file (0: none) */
    FSIZE_t fptr;  /* read/write position */
    DWORD cur_clust; /* cluster holding the byte before fptr (0: none yet) */
    LBA_t buf_sect;  /* sector held in buf (0: none) */
    BYTE buf[FF_MAX_SS];
} FIL;

/* Directory object */
typedef struct {
    FFOBJID obj;
    DWORD pos;         /* offset of the current entry */
    DWORD at_clust;    /* its cluster (0: the FAT12/16 root area) */
    LBA_t at_sect;     /* its sector (0: past the end) */
    DWORD walk[4];     /* loop check of the cluster walk */
    DWORD found_ofs;   /* offset of the found object's first entry */
    BYTE sfn[12];      /* short name of the looked-up name, and its flags */
} DIR;

/* File information */
typedef struct {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[FF_SFN_BUF + 1];
    TCHAR fname[FF_LFN_BUF + 1];
} FILINFO;

/* Format parameters */
typedef struct {
    BYTE fmt;      /* FM_FAT, FM_FAT32, FM_EXFAT and FM_SFD bits */
    BYTE n_fat;    /* number of FATs (1 or 2; 0: 1) */
    UINT align;    /* data area alignment in sectors (0: the disk's block size) */
    UINT n_root;   /* root entries on FAT12/16 (0: 512) */
    DWORD au_size; /* cluster size in bytes (0: automatic) */
} MKFS_PARM;

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,
    FR_INT_ERR,
    FR_NOT_READY,
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,
    FR_EXIST,
    FR_INVALID_OBJECT,
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER
} FRESULT;

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

/* Upper case of a character (Unicode), as the library compares long names on FAT volumes */
DWORD ff_wtoupper(DWORD uni);

#define f_unmount(path) f_mount(0, path, 0)
#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)

/* File access mode and open method flags (f_open) */
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

/* Format options (f_mkfs) */
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

/* File system types */
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

/* File attribute bits */
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

#ifdef __cplusplus
}
#endif

#endif
