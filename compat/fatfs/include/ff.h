/* FAT file-system library: FAT12, FAT16, FAT32 and exFAT volumes with long names. */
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

/* Volume object */
typedef struct {
    BYTE fs_type;   /* 0: not mounted, else FS_FAT12 to FS_EXFAT */
    BYTE pdrv;      /* physical drive */
    BYTE ldrv;      /* logical drive */
    BYTE n_fats;    /* number of FATs */
    BYTE wflag;     /* window dirty */
    BYTE fsi_flag;  /* FSInfo dirty (bit 0), FSInfo disabled (bit 7) */
    WORD id;        /* mount id: objects opened before a remount are stale */
    WORD n_rootdir; /* root entries (FAT12/16) */
    WORD csize;     /* sectors per cluster */
    DWORD last_clst;  /* last allocated cluster */
    DWORD free_clst;  /* free clusters (0xFFFFFFFF: unknown) */
    DWORD n_fatent;   /* clusters + 2 */
    DWORD fsize;      /* sectors per FAT */
    LBA_t volbase;    /* volume start */
    LBA_t fatbase;    /* FAT start */
    LBA_t dirbase;    /* root directory start (sector, or cluster on FAT32/exFAT) */
    LBA_t database;   /* data area start */
    LBA_t bitbase;    /* exFAT allocation bitmap start */
    LBA_t winsect;    /* sector in win[] */
    BYTE win[FF_MAX_SS];
    BYTE dirbuf[19 * 32]; /* exFAT entry set being worked on */
} FATFS;

/* Object identification shared by files and directories */
typedef struct {
    FATFS* fs;
    WORD id;
    BYTE attr;
    BYTE stat;      /* exFAT: 0 chain of unknown state, 2 contiguous (no FAT chain), 3 FAT chain */
    DWORD sclust;
    FSIZE_t objsize;
    DWORD n_cont;   /* exFAT: size of the first fragment less 1 (contiguous objects) */
    DWORD n_frag;
    DWORD c_scl;    /* exFAT: containing directory start cluster */
    DWORD c_size;   /* exFAT: containing directory size and chain state */
    DWORD c_ofs;    /* exFAT: offset of the entry set in the containing directory */
    UINT lockid;
} FFOBJID;

/* File object */
typedef struct {
    FFOBJID obj;
    BYTE flag;
    BYTE err;
    FSIZE_t fptr;
    DWORD clust;
    LBA_t sect;
    LBA_t dir_sect;
    UINT dir_ofs;
    BYTE buf[FF_MAX_SS];
} FIL;

/* Directory object */
typedef struct {
    FFOBJID obj;
    DWORD dptr;
    DWORD clust;
    LBA_t sect;
    UINT dir_ofs;
    BYTE fn[12];
    DWORD blk_ofs;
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
    BYTE fmt;     /* FM_FAT, FM_FAT32, FM_EXFAT and FM_SFD bits */
    BYTE n_fat;   /* number of FATs (1 or 2; 0: 1) */
    UINT align;   /* data area alignment in sectors (0: the disk's block size) */
    UINT n_root;  /* root entries on FAT12/16 (0: 512) */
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

/* Upper case of a character (Unicode), as the library compares long names */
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
