// The FAT library formats the card through a disk driver of its own that reaches the card's
// storage directly, and copies the build's card assets onto it. It runs before the firmware
// starts and leaves the library as it found it: the driver unlinked, the volume table restored,
// no volume mounted.

#include "card_format.h"

#include "diskio.h"
#include "ff.h"
#include "ff_gen_drv.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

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

std::string fat_error(const char* what, const std::string& name, FRESULT r) {
    return std::string(what) + " " + name + " (FAT library result " + std::to_string(int(r)) + ")";
}

// The drive of a card path: "/bkp/..." is the first partition ("0:"), "/ext/..." the second
// ("1:"). Empty when the path is not a plain file path below one of them.
std::string drive_path(const std::string& card_path) {
    std::string drive;
    if (card_path.rfind("/bkp/", 0) == 0) {
        drive = "0:";
    } else if (card_path.rfind("/ext/", 0) == 0) {
        drive = "1:";
    } else {
        return "";
    }
    std::string rest = card_path.substr(4);
    if (rest.size() < 2 || rest.back() == '/' || rest.find("//") != std::string::npos ||
        rest.find("/./") != std::string::npos || rest.find("/../") != std::string::npos ||
        rest.size() > 240) {
        return "";
    }
    return drive + rest;
}

struct Asset {
    std::string card_path;
    std::string file;
};

// Reads the manifest: a first line "dolv-card-assets 1", then "<card path>\t<file>" a line.
bool read_manifest(const std::string& manifest, std::vector<Asset>& assets, std::string& error) {
    std::ifstream in(manifest);
    if (!in) {
        error = "cannot read the card assets manifest " + manifest;
        return false;
    }
    std::string line;
    if (!std::getline(in, line) || line != "dolv-card-assets 1") {
        error = "the card assets manifest " + manifest + " does not start with \"dolv-card-assets 1\"";
        return false;
    }
    for (unsigned number = 2; std::getline(in, line); ++number) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size() ||
            drive_path(line.substr(0, tab)).empty()) {
            error = "line " + std::to_string(number) + " of the card assets manifest " + manifest +
                    " is not a card path below /ext/ or /bkp/, a tab and a file";
            return false;
        }
        assets.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return true;
}

// Creates the folders of a drive path that do not exist yet.
FRESULT make_folders(const std::string& path, std::string& failed) {
    for (size_t slash = path.find('/', 3); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        FRESULT r = f_mkdir(folder.c_str());
        if (r != FR_OK && r != FR_EXIST) {
            failed = folder;
            return r;
        }
    }
    return FR_OK;
}

// Copies one file of the build onto the mounted card; a file already there is an error (two
// assets with one card path).
bool copy_asset(const Asset& asset, std::string& error) {
    std::string target = drive_path(asset.card_path);
    std::ifstream in(asset.file, std::ios::binary);
    if (!in) {
        error = "cannot read the card asset " + asset.file + " (for " + asset.card_path + ")";
        return false;
    }
    std::string failed;
    FRESULT r = make_folders(target, failed);
    if (r != FR_OK) {
        error = fat_error("cannot make the card folder", failed, r);
        return false;
    }
    static FIL file;
    r = f_open(&file, target.c_str(), FA_WRITE | FA_CREATE_NEW);
    if (r != FR_OK) {
        error = fat_error("cannot create", asset.card_path, r);
        return false;
    }
    static char buffer[16384];
    bool ok = true;
    while (ok) {
        in.read(buffer, sizeof buffer);
        std::streamsize n = in.gcount();
        if (n <= 0) {
            break;
        }
        UINT written = 0;
        r = f_write(&file, buffer, UINT(n), &written);
        if (r != FR_OK || written != UINT(n)) {
            error = r != FR_OK ? fat_error("cannot write", asset.card_path, r)
                               : "the card is full: cannot write " + asset.card_path;
            ok = false;
        }
    }
    if (ok && in.bad()) {
        error = "cannot read the card asset " + asset.file;
        ok = false;
    }
    r = f_close(&file);
    if (ok && r != FR_OK) {
        error = fat_error("cannot finish", asset.card_path, r);
        ok = false;
    }
    return ok;
}

bool copy_assets(const std::vector<Asset>& assets, std::string& error) {
    static FATFS volumes[2];
    bool mounted[2] = {};
    bool ok = true;
    for (const Asset& asset : assets) {
        int volume = asset.card_path[1] == 'b' ? 0 : 1;
        const char* drive = volume == 0 ? "0:" : "1:";
        if (!mounted[volume]) {
            FRESULT r = f_mount(&volumes[volume], drive, 1);
            if (r != FR_OK) {
                error = fat_error("cannot mount the new card's volume", volume == 0 ? "/bkp" : "/ext", r);
                ok = false;
                break;
            }
            mounted[volume] = true;
        }
        if (!copy_asset(asset, error)) {
            ok = false;
            break;
        }
    }
    for (int volume = 0; volume < 2; ++volume) {
        if (mounted[volume]) {
            f_mount(nullptr, volume == 0 ? "0:" : "1:", 0);
        }
    }
    return ok;
}

} // namespace

bool format_new_card(Sdmmc& sdmmc, const std::string& assets_manifest, std::string& error) {
    std::vector<Asset> assets;
    if (!assets_manifest.empty() && !read_manifest(assets_manifest, assets, error)) {
        return false;
    }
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
    bool ok = r == FR_OK && copy_assets(assets, error);
    std::memcpy(VolToPart, saved, sizeof saved);
    FATFS_UnLinkDriver(path);
    g_card = nullptr;
    return ok;
}

} // namespace dolv::sim
