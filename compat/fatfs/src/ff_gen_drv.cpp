// Generic driver link layer and the disk I/O layer on top of it: each physical drive is a linked
// driver with its logical unit.

#include "ff_gen_drv.h"

namespace {
// Zero initialization leaves the drv pointers null, and the disk functions below take null as an
// empty slot. The drv, lun and is_initialized arrays run in parallel, indexed by physical drive
// number.
Disk_drvTypeDef disk = {};
}

extern "C" {

// The slot number is the current count, so the first driver linked gets drive 0 and the path
// "0:/". A non-null path needs room for four chars. Only the pointer drv is stored, so the
// descriptor must outlive the link.
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, BYTE lun) {
    if (disk.nbr >= FF_VOLUMES || !drv) return 1;
    uint8_t n = disk.nbr;
    disk.is_initialized[n] = 0;
    disk.drv[n] = drv;
    disk.lun[n] = lun;
    disk.nbr = uint8_t(n + 1);
    if (path) {
        path[0] = char('0' + n);
        path[1] = ':';
        path[2] = '/';
        path[3] = 0;
    }
    return 0;
}

uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path) { return FATFS_LinkDriverEx(drv, path, 0); }

uint8_t FATFS_UnLinkDriverEx(char* path, BYTE lun) {
    (void)lun;
    if (!path || disk.nbr == 0) return 1;
    // A character below '0' wraps to a large value ('/' gives 255), so the single upper bound
    // check also rejects it.
    uint8_t n = uint8_t(path[0] - '0');
    if (n >= disk.nbr || !disk.drv[n]) return 1;
    disk.drv[n] = nullptr;
    disk.lun[n] = 0;
    disk.is_initialized[n] = 0;
    disk.nbr = uint8_t(disk.nbr - 1);
    return 0;
}

uint8_t FATFS_UnLinkDriver(char* path) { return FATFS_UnLinkDriverEx(path, 0); }

uint8_t FATFS_GetAttachedDriversNbr(void) { return disk.nbr; }

DSTATUS disk_status(BYTE pdrv) {
    if (pdrv >= FF_VOLUMES || !disk.drv[pdrv]) return STA_NOINIT;
    return disk.drv[pdrv]->disk_status(disk.lun[pdrv]);
}

DSTATUS disk_initialize(BYTE pdrv) {
    if (pdrv >= FF_VOLUMES || !disk.drv[pdrv]) return STA_NOINIT;
    if (disk.is_initialized[pdrv] == 0) {
        DSTATUS stat = disk.drv[pdrv]->disk_initialize(disk.lun[pdrv]);
        // Only a zero status is latched. After a failure the next call runs the driver's
        // initialization again, while after success it just reports the current status.
        if (stat == 0) disk.is_initialized[pdrv] = 1;
        return stat;
    }
    return disk.drv[pdrv]->disk_status(disk.lun[pdrv]);
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv >= FF_VOLUMES || !disk.drv[pdrv]) return RES_PARERR;
    return disk.drv[pdrv]->disk_read(disk.lun[pdrv], buff, sector, count);
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv >= FF_VOLUMES || !disk.drv[pdrv]) return RES_PARERR;
    return disk.drv[pdrv]->disk_write(disk.lun[pdrv], buff, sector, count);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv >= FF_VOLUMES || !disk.drv[pdrv]) return RES_PARERR;
    return disk.drv[pdrv]->disk_ioctl(disk.lun[pdrv], cmd, buff);
}

} // extern "C"
