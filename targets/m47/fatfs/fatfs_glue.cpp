// The card's disk driver for the FAT library. The card is brought up by the storage service:
// until then (and after a failed transfer, which marks it not alive) the disk is not initialised.

#include "fatfs_glue.h"

#include "tovu_hal_sdmmc.h"

#include "diskio.h"

#include "tovu/core/log.h"

namespace {

#define TAG "FatFsGlue"

constexpr uint32_t kTransferTimeoutMs = 10000;
// A failed transfer is tried again after the card was brought up anew, at most this often: a
// transient fault passes, a card that is gone fails after these tries.
constexpr unsigned kTransferRetries = 2;

DSTATUS driver_initialize(BYTE lun) {
    (void)lun;
    return 0;
}

DSTATUS driver_status(BYTE lun) {
    (void)lun;
    return tovu_hal_sd_alive() ? 0 : STA_NOINIT;
}

// One block transfer, tried again on a card brought up anew after a failure that gave a live
// card up (a refused range keeps it alive, and a card never brought up stays so: neither is
// tried again).
template <typename Transfer>
DRESULT transfer(Transfer io, DWORD sector, UINT count) {
    bool was_alive = tovu_hal_sd_alive();
    for (unsigned attempt = 0;; ++attempt) {
        if (io()) return RES_OK;
        if (!was_alive || tovu_hal_sd_alive() || attempt == kTransferRetries) return RES_ERROR;
        TOVU_LOG_W(TAG, "Transfer of %u blocks at %lu failed, bringing the card up again (%u of %u)",
                   count, (unsigned long)sector, attempt + 1, kTransferRetries);
        if (!tovu_hal_sdmmc_init_card()) return RES_ERROR;
    }
}

DRESULT driver_read(BYTE lun, BYTE* buff, DWORD sector, UINT count) {
    (void)lun;
    return transfer([=] { return tovu_hal_sdmmc_read_blocks(buff, sector, count, kTransferTimeoutMs); }, sector,
                    count);
}

DRESULT driver_write(BYTE lun, const BYTE* buff, DWORD sector, UINT count) {
    (void)lun;
    return transfer([=] { return tovu_hal_sdmmc_write_blocks(buff, sector, count, kTransferTimeoutMs); }, sector,
                    count);
}

DRESULT driver_ioctl(BYTE lun, BYTE cmd, void* buff) {
    if (driver_status(lun) & STA_NOINIT) return RES_NOTRDY;
    TovuHalSdInfo info;
    tovu_hal_sdmmc_get_card_info(&info);
    switch (cmd) {
        case CTRL_SYNC:
            // Done once the card has programmed what was written to it
            return tovu_hal_sdmmc_sync(kTransferTimeoutMs) ? RES_OK : RES_ERROR;
        case GET_SECTOR_COUNT:
            *static_cast<DWORD*>(buff) = info.logical_block_count;
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = WORD(info.logical_block_size);
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD*>(buff) = info.logical_block_size;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

} // namespace

extern "C" {

// The library's volume 0 is the card's first partition, volume 1 its second, both on drive 0.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

const Diskio_drvTypeDef sd_fatfs_driver = {
    driver_initialize, driver_status, driver_read, driver_write, driver_ioctl,
};

uint8_t fatfs_init(char* path, uint8_t logical_unit) {
    return FATFS_LinkDriverEx(&sd_fatfs_driver, path, logical_unit);
}

} // extern "C"
