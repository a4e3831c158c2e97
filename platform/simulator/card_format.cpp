// The FAT library formats the card through a disk driver of its own that reaches the card's
// storage directly. It runs before the firmware starts and leaves the library as it found it:
// the driver unlinked, the volume table restored, no volume mounted.

#include "card_format.h"

#include "diskio.h"
#include "ff.h"
#include "ff_gen_drv.h"

#include <cstring>

namespace dolv::sim {

namespace {

Sdmmc* g_card = nullptr;

DSTATUS card_initialize(BYTE) {
    return 0;
}

DSTATUS card_status(BYTE) {
    return 0;
}

DRESULT card_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
    if (uint64_t(sector) + count > g_card->block_count()) return RES_PARERR;
    for (UINT i = 0; i < count; ++i) g_card->read_block(uint64_t(sector) + i, buff + 512 * i);
    return RES_OK;
}

DRESULT card_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    if (uint64_t(sector) + count > g_card->block_count()) return RES_PARERR;
    for (UINT i = 0; i < count; ++i) g_card->write_block(uint64_t(sector) + i, buff + 512 * i);
    return RES_OK;
}

DRESULT card_ioctl(BYTE, BYTE cmd, void* buff) {
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<DWORD*>(buff) = DWORD(g_card->block_count());
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = 512;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buff) = 512; // as the board's disk glue answers
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

const Diskio_drvTypeDef card_driver = {card_initialize, card_status, card_read, card_write, card_ioctl};

constexpr LBA_t kFirstPartition = 0x80000;

} // namespace

bool format_new_card(Sdmmc& sdmmc, std::string& error) {
    uint64_t blocks = sdmmc.block_count();
    if (blocks <= kFirstPartition || blocks > 0xFFFFFFFFu) {
        error = "the card's size does not take the board's two partitions";
        return false;
    }
    g_card = &sdmmc;
    char path[4] = {};
    if (FATFS_GetAttachedDriversNbr() != 0 || FATFS_LinkDriver(&card_driver, path) != 0 ||
        path[0] != '0') {
        error = "the FAT library's first drive is taken";
        return false;
    }
    PARTITION saved[FF_VOLUMES];
    std::memcpy(saved, VolToPart, sizeof saved);
    VolToPart[0] = {0, 1};
    VolToPart[1] = {0, 2};
    static BYTE work[512];
    LBA_t table[] = {kFirstPartition, LBA_t(blocks) - kFirstPartition, 0};
    MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    FRESULT r = f_fdisk(0, table, work);
    if (r != FR_OK) {
        error = "cannot partition the card (FAT library result " + std::to_string(int(r)) + ")";
    } else if ((r = f_mkfs("0:", &exfat, work, sizeof work)) != FR_OK) {
        error = "cannot format the card's first partition (FAT library result " + std::to_string(int(r)) + ")";
    } else if ((r = f_mkfs("1:", &exfat, work, sizeof work)) != FR_OK) {
        error = "cannot format the card's second partition (FAT library result " + std::to_string(int(r)) + ")";
    }
    std::memcpy(VolToPart, saved, sizeof saved);
    FATFS_UnLinkDriver(path);
    g_card = nullptr;
    return r == FR_OK;
}

} // namespace dolv::sim
