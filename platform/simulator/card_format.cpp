// The card image is checked, or made under a temporary name: the FAT library formats it through
// a disk driver of its own that reads and writes the image file, and copies the build's card
// assets onto it. This runs before the firmware starts and leaves the library as it found it:
// the driver unlinked, the volume table restored, no volume mounted.

#include "card_format.h"

#include "dolv/sim/state_folder.h"

#include "diskio.h"
#include "ff.h"
#include "ff_gen_drv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dolv::sim {

namespace {

constexpr uint64_t kBlock = 512;
constexpr uint64_t kSmallestCard = 1u << 20; // what the card model takes

// The image being made
struct NewImage {
    int fd = -1;
    uint64_t blocks = 0;
    std::string failure; // the first host error of a read or write
};
NewImage g_image;

DSTATUS card_initialize(BYTE) {
    return 0;
}

DSTATUS card_status(BYTE) {
    return 0;
}

bool transfer(bool write, BYTE* buff, DWORD sector, UINT count) {
    if (uint64_t(sector) + count > g_image.blocks) {
        return false;
    }
    size_t size = size_t(count) * kBlock;
    off_t at = off_t(uint64_t(sector) * kBlock);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write ? ::pwrite(g_image.fd, buff + done, size - done, at + off_t(done))
                          : ::pread(g_image.fd, buff + done, size - done, at + off_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (g_image.failure.empty()) {
                g_image.failure = std::string(write ? "cannot write" : "cannot read") + " block " +
                                  std::to_string(sector) + ": " +
                                  (n < 0 ? std::strerror(errno) : "the file ends early");
            }
            return false;
        }
        done += size_t(n);
    }
    return true;
}

DRESULT card_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
    if (uint64_t(sector) + count > g_image.blocks) return RES_PARERR;
    return transfer(false, buff, sector, count) ? RES_OK : RES_ERROR;
}

DRESULT card_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    if (uint64_t(sector) + count > g_image.blocks) return RES_PARERR;
    return transfer(true, const_cast<BYTE*>(buff), sector, count) ? RES_OK : RES_ERROR;
}

DRESULT card_ioctl(BYTE, BYTE cmd, void* buff) {
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<DWORD*>(buff) = DWORD(g_image.blocks);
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

// Partitions and formats the image being made and copies the assets onto it.
bool format_image(const std::vector<Asset>& assets, std::string& error) {
    uint64_t blocks = g_image.blocks;
    if (blocks <= kFirstPartition || blocks > 0xFFFFFFFFu) {
        error = "the card's size does not take the board's two partitions";
        return false;
    }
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
    return ok;
}

// Whether the folder holds a card image to use: false when there is none (or the damaged one was
// set aside). Stops the simulator when the image cannot be used.
bool existing_image_usable(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        state_failure("cannot use the card image " + path + ": " + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
        state_failure("the card image " + path + " is a link to nothing that can be used (" +
                      std::strerror(errno) + "); left as it is");
    }
    std::string what;
    if (S_ISDIR(st.st_mode)) {
        what = "it is a folder, not a card image file";
    } else if (!S_ISREG(st.st_mode)) {
        what = "it is not a regular file";
    } else if (st.st_size == 0) {
        what = "it is empty";
    } else if (uint64_t(st.st_size) % kBlock != 0) {
        what = "its " + std::to_string(st.st_size) +
               " bytes are not a whole number of 512-byte blocks";
    } else if (uint64_t(st.st_size) < kSmallestCard) {
        what = "its " + std::to_string(st.st_size) + " bytes are less than the smallest card (1 MiB)";
    }
    if (!what.empty()) {
        state_file_damaged(kCardImageFile, what); // stops, or sets it aside
        return false;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        state_failure("cannot open the card image " + path + ": " + std::strerror(errno) +
                      " (left as it is)");
    }
    uint8_t block[kBlock];
    ssize_t n = ::pread(fd, block, sizeof block, 0);
    int err = errno;
    ::close(fd);
    if (n != ssize_t(sizeof block)) {
        state_failure("cannot read the card image " + path + ": " +
                      (n < 0 ? std::strerror(err) : "it ends early") + " (left as it is)");
    }
    return true;
}

// Renames `from` to `to` without ever replacing what is there.
bool rename_new(const std::string& from, const std::string& to) {
    int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r != 0 && errno == EINVAL) {
        // A file system without that rename: a hard link fails on a taken name too.
        r = ::link(from.c_str(), to.c_str());
        if (r == 0) {
            ::unlink(from.c_str());
        }
    }
    return r == 0;
}

[[noreturn]] void fail_new_image(const std::string& temp, const std::string& message) {
    if (g_image.fd >= 0) {
        ::close(g_image.fd);
        g_image.fd = -1;
    }
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "dolv-sim: cannot remove the half-made card image %s: %s\n",
                     temp.c_str(), std::strerror(errno));
    }
    state_failure(message);
}

} // namespace

void prepare_card_image(uint64_t bytes, const std::string& assets_manifest) {
    const std::string& dir = opened_state_folder();
    std::string path = dir + "/" + kCardImageFile;
    if (existing_image_usable(path)) {
        return;
    }
    std::vector<Asset> assets;
    std::string error;
    if (!assets_manifest.empty() && !read_manifest(assets_manifest, assets, error)) {
        state_failure(error);
    }
    // The temporary name is the simulator's own in its locked folder: what a run stopped half way
    // left there goes (a file or a link; anything else is not ours to remove).
    std::string temp = dir + "/" + kCardImageTempFile;
    struct stat st;
    if (::lstat(temp.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || ::unlink(temp.c_str()) != 0) {
            state_failure("cannot make a new card image: " + temp +
                          " is in the way and cannot be removed" +
                          (S_ISDIR(st.st_mode) ? std::string(" (a folder)")
                                               : ": " + std::string(std::strerror(errno))));
        }
    }
    g_image = {};
    g_image.blocks = bytes / kBlock;
    g_image.fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (g_image.fd < 0) {
        state_failure("cannot create the new card image " + temp + ": " + std::strerror(errno));
    }
    if (::ftruncate(g_image.fd, off_t(g_image.blocks * kBlock)) != 0) {
        fail_new_image(temp, "cannot size the new card image " + temp + ": " + std::strerror(errno));
    }
    if (!format_image(assets, error)) {
        fail_new_image(temp, g_image.failure.empty()
                                 ? error
                                 : "the new card image " + temp + ": " + g_image.failure);
    }
    if (::fsync(g_image.fd) != 0) {
        fail_new_image(temp, "cannot flush the new card image " + temp + ": " + std::strerror(errno));
    }
    if (::close(g_image.fd) != 0) {
        g_image.fd = -1;
        fail_new_image(temp, "cannot write the new card image " + temp + ": " + std::strerror(errno));
    }
    g_image.fd = -1;
    if (!rename_new(temp, path)) {
        fail_new_image(temp, "cannot put the new card image in place as " + path + ": " +
                                 std::strerror(errno));
    }
    // The rename itself reaches the disk with the folder.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || ::fsync(dfd) != 0) {
        state_failure("cannot flush the state folder " + dir + ": " + std::strerror(errno));
    }
    ::close(dfd);
}

} // namespace dolv::sim
