/* Disk I/O layer of the FAT file-system library: what a storage driver provides.

   This is the project's own implementation of the FatFs library's public API, written from the
   library's public documentation and the published descriptions of the on-disk formats
   (Microsoft's FAT description, the exFAT format description). */
#ifndef DISKIO_DEFINED
#define DISKIO_DEFINED

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;

typedef enum {
    RES_OK = 0, /* successful */
    RES_ERROR,  /* read/write error */
    RES_WRPRT,  /* write protected */
    RES_NOTRDY, /* not ready */
    RES_PARERR  /* invalid parameter */
} DRESULT;

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

/* Disk status bits */
#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

/* Generic commands of disk_ioctl */
#define CTRL_SYNC 0
#define GET_SECTOR_COUNT 1
#define GET_SECTOR_SIZE 2
#define GET_BLOCK_SIZE 3
#define CTRL_TRIM 4

#ifdef __cplusplus
}
#endif

#endif
