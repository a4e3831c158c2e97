/* Configuration of the FAT file-system library for the board: long names in UTF-8 at the API,
   exFAT, two volumes on partitions of one drive, formatting and partitioning, labels, file
   sharing control, no clock (every entry gets the fixed time below).

   This is the project's own implementation of the FatFs library's public API, written from the
   library's public documentation and the published descriptions of the on-disk formats
   (Microsoft's FAT description, the exFAT format description). */
#ifndef FFCONF_DEF
#define FFCONF_DEF 80286

#define FF_FS_READONLY 0
#define FF_FS_MINIMIZE 0
#define FF_USE_FIND 0
#define FF_USE_MKFS 1
#define FF_USE_FASTSEEK 0
#define FF_USE_EXPAND 0
#define FF_USE_CHMOD 0
#define FF_USE_LABEL 1
#define FF_USE_FORWARD 0
#define FF_USE_STRFUNC 0

#define FF_CODE_PAGE 437
#define FF_USE_LFN 2
#define FF_MAX_LFN 255
#define FF_LFN_UNICODE 2 /* UTF-8 */
#define FF_LFN_BUF 765   /* room for 255 UTF-16 units in UTF-8 */
#define FF_SFN_BUF 12
#define FF_FS_RPATH 0

#define FF_VOLUMES 2
#define FF_STR_VOLUME_ID 0
#define FF_MULTI_PARTITION 1

#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_LBA64 0
#define FF_MIN_GPT 0x10000000
#define FF_USE_TRIM 0

#define FF_FS_TINY 0
#define FF_FS_EXFAT 1
#define FF_FS_NORTC 1
#define FF_NORTC_MON 2
#define FF_NORTC_MDAY 23
#define FF_NORTC_YEAR 2024
#define FF_FS_NOFSINFO 0
#define FF_FS_LOCK 16
#define FF_FS_REENTRANT 0

#endif
