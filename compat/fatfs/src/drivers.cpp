// Generic driver link layer and the disk I/O layer on top of it: each physical drive is a linked
// driver with its logical unit.

#include "ff_gen_drv.h"

namespace {
// The slot index is the physical drive number that the disk_ functions take.
Disk_drvTypeDef g_drives = {};
}

extern "C" {

uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, BYTE lun) {
    // The return value is 0 for success and 1 for failure, here when the table is full or no
    // driver is given.
    if (g_drives.nbr >= FF_VOLUMES || !drv) return 1;
    uint8_t n = g_drives.nbr;
    // Clearing the flag makes the next disk_initialize call reach the newly linked driver.
    g_drives.is_initialized[n] = 0;
    g_drives.drv[n] = drv;
    g_drives.lun[n] = lun;
    g_drives.nbr = uint8_t(n + 1);
    // path receives four bytes including the terminator, such as "2:/" for slot 2; a null path
    // skips this.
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
    if (!path || g_drives.nbr == 0) return 1;
    // A character below '0' wraps to a large unsigned number, which the range test then rejects.
    uint8_t n = uint8_t(path[0] - '0');
    if (n >= g_drives.nbr || !g_drives.drv[n]) return 1;
    g_drives.drv[n] = nullptr;
    g_drives.lun[n] = 0;
    g_drives.is_initialized[n] = 0;
    g_drives.nbr = uint8_t(g_drives.nbr - 1);
    return 0;
}

uint8_t FATFS_UnLinkDriver(char* path) { return FATFS_UnLinkDriverEx(path, 0); }

uint8_t FATFS_GetAttachedDriversNbr(void) { return g_drives.nbr; }

DSTATUS disk_status(BYTE pdrv) {
    if (pdrv >= FF_VOLUMES || !g_drives.drv[pdrv]) return STA_NOINIT;
    return g_drives.drv[pdrv]->disk_status(g_drives.lun[pdrv]);
}

DSTATUS disk_initialize(BYTE pdrv) {
    if (pdrv >= FF_VOLUMES || !g_drives.drv[pdrv]) return STA_NOINIT;
    // The flag is set only after a result of 0, so a failed start is tried again on the next call.
    // Once it is set, further calls just report the driver's status.
    if (g_drives.is_initialized[pdrv] == 0) {
        DSTATUS stat = g_drives.drv[pdrv]->disk_initialize(g_drives.lun[pdrv]);
        if (stat == 0) g_drives.is_initialized[pdrv] = 1;
        return stat;
    }
    return g_drives.drv[pdrv]->disk_status(g_drives.lun[pdrv]);
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    // An unlinked drive is refused here; otherwise the driver's own result is passed back
    // unchanged, as in the two functions below.
    if (pdrv >= FF_VOLUMES || !g_drives.drv[pdrv]) return RES_PARERR;
    return g_drives.drv[pdrv]->disk_read(g_drives.lun[pdrv], buff, sector, count);
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv >= FF_VOLUMES || !g_drives.drv[pdrv]) return RES_PARERR;
    return g_drives.drv[pdrv]->disk_write(g_drives.lun[pdrv], buff, sector, count);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv >= FF_VOLUMES || !g_drives.drv[pdrv]) return RES_PARERR;
    return g_drives.drv[pdrv]->disk_ioctl(g_drives.lun[pdrv], cmd, buff);
}

} // extern "C"
