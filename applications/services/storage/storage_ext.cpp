// The FAT driver of the card's volumes: the driver table on the FAT library, the library's
// results as storage errors, formatting one volume, repartitioning the card and its information.

#include "storage_i.h"

#include "fatfs_glue.h"
#include "tovu_hal_sdmmc.h"

#include "ff.h"
#include "diskio.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <stdlib.h>
#include <string.h>

// Connects the storage service to the FAT library: each volume carries a pointer to one shared
// table of driver functions, and those functions find the volume's work area and drive prefix
// through the volume's data pointer. Initialisation must come first, because it creates that data
// and installs the table; mounting then makes the volume usable. An open file or directory lives
// in a heap object held by the service's registry, created on open and released on close. File and
// directory operations leave their outcome in the File, while path and volume operations return
// it, both through the same translation of library results.
#define TAG "StorageExt"

namespace {

constexpr const char* kVolumeLabel = "Glimmet SD";
static_assert(STORAGE_NAME_BUFFER_SIZE == FF_LFN_BUF + 1, "a name buffer holds the library's longest name");
constexpr LBA_t kBackupSectors = 0x80000; // 256 MiB

struct SDData {
    FATFS* fs;
    char* path; // "0:/" or "1:/", written when the volume is linked
};

SDData* sd_data(StorageData* storage) {
    return static_cast<SDData*>(storage->data);
}

// Keeps both codes in the File: the library's raw result for diagnosis and the translated one for
// callers. Returning the translated code lets an operation record its outcome and compare it with
// FSE_OK in one expression.
FS_Error set_error(File* file, FRESULT result) {
    file->internal_error_id = int32_t(result);
    file->error_id = storage_ext_parse_error(int32_t(result));
    return file->error_id;
}

void fill_info(const FILINFO& fno, FileInfo* fileinfo) {
    if (fileinfo != nullptr) {
        fileinfo->flags = (fno.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
        fileinfo->size = fno.fsize;
    }
}

// ---- Files ---------------------------------------------------------------------------------------

bool storage_ext_file_open(StorageData* storage, File* file, const char* path,
                           FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // The library's file object must outlive this call, so it is on the heap and the registry
    // entry refers to it. It is attached before f_open and stays attached when f_open fails;
    // storage_ext_file_close is what frees it.
    FIL* fil = static_cast<FIL*>(malloc(sizeof(FIL)));
    tovu_check(fil != nullptr);
    memset(fil, 0, sizeof *fil);
    // Access and open flags are translated bit by bit and combined. With no open flag matched, the
    // mode keeps only its access bits, which FatFs takes as opening an existing file and failing
    // when there is none.
    BYTE mode = 0;
    if (access_mode & FSAM_READ) mode |= FA_READ;
    if (access_mode & FSAM_WRITE) mode |= FA_WRITE;
    if (open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if (open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if (open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if (open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;
    storage_set_file_data(storage, file, fil);
    return set_error(file, f_open(fil, path, mode)) == FSE_OK;
}

bool storage_ext_file_close(StorageData* storage, File* file) {
    FIL* fil = static_cast<FIL*>(storage_get_file_data(storage, file));
    // The result is taken before the memory goes, and the object is freed even when f_close
    // reports an error. Clearing the registry's pointer afterwards keeps it from referring to
    // freed memory.
    FRESULT result = f_close(fil);
    free(fil);
    storage_set_file_data(storage, file, nullptr);
    return set_error(file, result) == FSE_OK;
}

uint32_t storage_ext_file_read(StorageData* storage, File* file, void* buff, uint32_t bytes_to_read) {
    UINT done = 0;
    set_error(file, f_read(static_cast<FIL*>(storage_get_file_data(storage, file)), buff, bytes_to_read, &done));
    return done;
}

uint32_t storage_ext_file_write(StorageData* storage, File* file, const void* buff,
                                uint32_t bytes_to_write) {
    UINT done = 0;
    // On a full volume f_write returns FR_OK with a count below the request, so the error code
    // alone doesn't show a short write; the returned count has to be compared with bytes_to_write.
    set_error(file,
              f_write(static_cast<FIL*>(storage_get_file_data(storage, file)), buff, bytes_to_write, &done));
    return done;
}

bool storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = static_cast<FIL*>(storage_get_file_data(storage, file));
    // The offset is unsigned, so a relative seek moves forward only: at position 100 an offset of
    // 20 gives 120. Going back needs from_start with an absolute position.
    FSIZE_t target = from_start ? FSIZE_t(offset) : f_tell(fil) + offset;
    return set_error(file, f_lseek(fil, target)) == FSE_OK;
}

uint64_t storage_ext_file_tell(StorageData* storage, File* file) {
    // f_tell only reads the open object and has no result of its own, so the File's error is reset
    // here; otherwise an earlier failure would still be showing after this call.
    set_error(file, FR_OK);
    return f_tell(static_cast<FIL*>(storage_get_file_data(storage, file)));
}

bool storage_ext_file_truncate(StorageData* storage, File* file) {
    return set_error(file, f_truncate(static_cast<FIL*>(storage_get_file_data(storage, file)))) == FSE_OK;
}

uint64_t storage_ext_file_size(StorageData* storage, File* file) {
    set_error(file, FR_OK);
    return f_size(static_cast<FIL*>(storage_get_file_data(storage, file)));
}

bool storage_ext_file_sync(StorageData* storage, File* file) {
    return set_error(file, f_sync(static_cast<FIL*>(storage_get_file_data(storage, file)))) == FSE_OK;
}

bool storage_ext_file_eof(StorageData* storage, File* file) {
    set_error(file, FR_OK);
    return f_eof(static_cast<FIL*>(storage_get_file_data(storage, file)));
}

// ---- Directories ---------------------------------------------------------------------------------

bool storage_ext_dir_open(StorageData* storage, File* file, const char* path) {
    // Same ownership as for files: the directory object is attached before f_opendir, remains
    // attached on failure, and is freed by storage_ext_dir_close.
    DIR* dir = static_cast<DIR*>(malloc(sizeof(DIR)));
    tovu_check(dir != nullptr);
    memset(dir, 0, sizeof *dir);
    storage_set_file_data(storage, file, dir);
    return set_error(file, f_opendir(dir, path)) == FSE_OK;
}

bool storage_ext_dir_close(StorageData* storage, File* file) {
    DIR* dir = static_cast<DIR*>(storage_get_file_data(storage, file));
    FRESULT result = f_closedir(dir);
    free(dir);
    storage_set_file_data(storage, file, nullptr);
    return set_error(file, result) == FSE_OK;
}

bool storage_ext_dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name,
                          uint16_t name_length) {
    static FILINFO fno; // only the service thread reads directories
    // Cleared before each read, so an entry that couldn't be read gives an empty name and zero
    // information instead of those of the previous call.
    memset(&fno, 0, sizeof fno);
    set_error(file, f_readdir(static_cast<DIR*>(storage_get_file_data(storage, file)), &fno));
    fill_info(fno, fileinfo);
    if (name != nullptr && name_length > 0) {
        size_t n = strlen(fno.fname);
        // One byte is kept for the terminator. With name_length 4 and a name of the bytes 61 62 C3
        // A9, n falls from 4 to 3; byte 3 is a continuation byte, so n drops to 2, where C3 starts
        // a character, and the result is "ab".
        if (n > size_t(name_length - 1)) {
            n = name_length - 1;
            // A name cut short ends before a whole character, never inside one
            while (n > 0 && (static_cast<unsigned char>(fno.fname[n]) & 0xC0U) == 0x80U) n--;
        }
        memcpy(name, fno.fname, n);
        name[n] = '\0';
    }
    // FatFs reports the end of a directory as success with an empty name. That is turned into
    // FSE_NOT_EXIST so a reading loop ends on a false return, while internal_error_id still holds
    // FR_OK and tells the end from a real failure.
    if (file->error_id == FSE_OK && fno.fname[0] == '\0') file->error_id = FSE_NOT_EXIST;
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_rewind(StorageData* storage, File* file) {
    (void)storage;
    // Passing a null FILINFO to f_readdir is the library's way to rewind: no entry is read, and
    // the next read starts again at the first one.
    return set_error(file, f_readdir(static_cast<DIR*>(storage_get_file_data(storage, file)), nullptr)) ==
           FSE_OK;
}

// ---- Common --------------------------------------------------------------------------------------

FS_Error storage_ext_common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    (void)storage;
    static FILINFO fno;
    memset(&fno, 0, sizeof fno);
    FRESULT result = f_stat(path, &fno);
    // The caller's structure is written only on success; after an error it keeps its previous
    // content.
    if (result == FR_OK) fill_info(fno, fileinfo);
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_remove(StorageData* storage, const char* path) {
    (void)storage;
    // f_unlink also removes directories, but only empty ones; a directory with entries gives
    // FR_DENIED, seen by the caller as FSE_DENIED.
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_mkdir(StorageData* storage, const char* path) {
    (void)storage;
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_rename(StorageData* storage, const char* old_path, const char* new_path) {
    (void)storage;
    return storage_ext_parse_error(f_rename(old_path, new_path));
}

FS_Error storage_ext_common_fs_info(StorageData* storage, const char* fs_path, uint64_t* total_space,
                                    uint64_t* free_space) {
    (void)fs_path;
    SDData* data = sd_data(storage);
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    FRESULT result = f_getfree(data->path, &free_clusters, &fs);
    if (result == FR_OK) {
        // n_fatent counts two reserved table entries besides the clusters, and csize is in sectors
        // of 512 bytes. With n_fatent 1002 and csize 64 the total is 1000 * 64 * 512 = 32768000
        // bytes. Widening to 64 bits before multiplying keeps volumes above 4 GiB from
        // overflowing.
        if (total_space != nullptr) *total_space = uint64_t(fs->n_fatent - 2) * fs->csize * 512U;
        if (free_space != nullptr) *free_space = uint64_t(free_clusters) * fs->csize * 512U;
    }
    return storage_ext_parse_error(result);
}

// One step of a path as the library names entries: repeated separators ('/' or '\') are one,
// trailing spaces and dots of a name are not part of it, and letters compare in upper case.
struct PathReader {
    const char* p;

    // The next name as upper-cased characters into out (at most cap); false at the end. A name
    // longer than cap (which no volume holds) has a length above cap.
    bool next(uint32_t* out, size_t cap, size_t* len) {
        while (*p == '/' || *p == '\\') p++;
        if (*p == '\0') return false;
        // n counts every character of the name, while kept is the count up to the last one that is
        // neither a space nor a dot. For "a.txt. " n ends at 7 and kept at 5; the inner dot
        // survives because letters follow it.
        size_t n = 0, kept = 0;
        while (*p != '\0' && *p != '/' && *p != '\\') {
            uint32_t c = decode();
            // Characters past cap are counted but not stored, so the buffer can't overrun and the
            // caller recognises an overlong name by its length.
            if (n < cap) out[n] = ff_wtoupper(c);
            n++;
            if (c != ' ' && c != '.') kept = n;
        }
        *len = kept;
        return true;
    }

    // Reads one UTF-8 character and moves p past it. The lead byte gives the number of following
    // bytes; C3 A9 has one, so 03 shifted left by six and joined with 29 gives E9. Each following
    // byte is checked before the next is looked at, so a sequence cut off by the terminator never
    // reads beyond the string.
    uint32_t decode() {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
        uint32_t c = s[0];
        unsigned extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra == 0) {
            p++;
            return c;
        }
        c &= 0x3FU >> extra;
        for (unsigned i = 1; i <= extra; ++i) {
            if ((s[i] & 0xC0) != 0x80) { // malformed: the byte as it is
                p++;
                return s[0];
            }
            c = (c << 6) | (s[i] & 0x3F);
        }
        p += extra + 1;
        return c;
    }
};

// Walks both paths in step, one name at a time, and stops at the first difference.
// "0:/Docs//a.txt." and "0:\docs\A.TXT" both yield "0:", "DOCS" and "A.TXT" and are equal; if one
// path ends before the other, they differ. The name buffers are static, so calls must not overlap.
bool storage_ext_equivalent_path(const char* path1, const char* path2) {
    PathReader a{path1}, b{path2};
    static uint32_t na[256], nb[256];
    for (;;) {
        size_t la = 0, lb = 0;
        bool ma = a.next(na, 256, &la), mb = b.next(nb, 256, &lb);
        if (ma != mb) return false;
        if (!ma) return true;
        // Names longer than the volume's longest compare as unequal: neither can name an entry
        if (la > 256 || lb > 256) return false;
        if (la != lb || memcmp(na, nb, la * sizeof na[0]) != 0) return false;
    }
}

// ---- Volume --------------------------------------------------------------------------------------

FS_Error storage_ext_format(StorageData* storage) {
    SDData* data = sd_data(storage);
    static BYTE work[512];
    MKFS_PARM options = {FM_ANY, 0, 0, 0, 0};
    // The status follows the steps: not accessible while formatting, no file system until the
    // label is written, not mounted until the mount succeeds. An early return leaves the status of
    // the last step reached, so it shows how far the format got.
    storage->status = StorageStatusNotAccessible;
    FRESULT result = f_mkfs(data->path, &options, work, sizeof work);
    if (result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusNoFS;
    // The label goes to the volume that the prefix names: "1:" and the label
    char label[16] = {data->path[0], data->path[1], '\0'};
    strcat(label, kVolumeLabel);
    result = f_setlabel(label);
    if (result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusNotMounted;
    result = f_mount(data->fs, data->path, 1);
    if (result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusOK;
    return FSE_OK;
}

// Gathers two independent sets of data: the volume's label and sizes from the library, and the
// card's identity from the hardware layer. The identity is filled in even when the volume can't be
// read, so an error return may still come with valid card fields. Whatever couldn't be obtained
// stays zero.
FS_Error storage_ext_info(StorageData* storage, SDInfo* info) {
    SDData* data = sd_data(storage);
    memset(info, 0, sizeof *info);
    FRESULT result = f_getlabel(data->path, info->label, nullptr);
    if (result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(data->path, &free_clusters, &fs);
        if (result == FR_OK) {
            info->fs_type = fs->fs_type >= FS_FAT12 && fs->fs_type <= FS_EXFAT ? SDFsType(fs->fs_type)
                                                                               : FST_UNKNOWN;
            // Sectors become KiB by dividing by 1024 before multiplying by 512, which rounds down
            // to a multiple of 512 KiB: 1000000 sectors give 976 * 512 = 499712.
            info->kb_total = uint32_t(uint64_t(fs->n_fatent - 2) * fs->csize / 1024U * 512U);
            info->kb_free = uint32_t(uint64_t(free_clusters) * fs->csize / 1024U * 512U);
            info->cluster_size = fs->csize;
            info->sector_size = 512;
        }
    }
    TovuHalSdInfo card;
    if (tovu_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof info->oem_id);
        memcpy(info->product_name, card.product_name, sizeof info->product_name);
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

const char* storage_ext_prefix(StorageData* storage) {
    return sd_data(storage)->path;
}

// The initialisers are positional and must follow the member order of the FS_Api structures.
// Several neighbours share a signature, such as remove and mkdir or mount, unmount and format, so
// swapping them would compile and call the wrong operation.
const FS_Api fs_api = {
    {storage_ext_file_open, storage_ext_file_close, storage_ext_file_read, storage_ext_file_write,
     storage_ext_file_seek, storage_ext_file_tell, storage_ext_file_truncate, storage_ext_file_size,
     storage_ext_file_sync, storage_ext_file_eof},
    {storage_ext_dir_open, storage_ext_dir_close, storage_ext_dir_read, storage_ext_dir_rewind},
    {storage_ext_common_stat, storage_ext_common_remove, storage_ext_common_mkdir,
     storage_ext_common_fs_info, storage_ext_equivalent_path, storage_ext_common_rename},
    {storage_ext_mount, storage_ext_unmount, storage_ext_format, storage_ext_info,
     storage_ext_prefix},
};

} // namespace

extern "C" {

// Several library results share one storage error, so the translation can't be reversed. A volume
// without a file system looks like a missing file, and results not listed, such as disk errors,
// become FSE_INTERNAL.
FS_Error storage_ext_parse_error(int32_t error) {
    switch (error) {
        case FR_OK:
            return FSE_OK;
        case FR_NOT_READY:
            return FSE_NOT_READY;
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_NO_FILESYSTEM:
            return FSE_NOT_EXIST;
        case FR_INVALID_NAME:
            return FSE_INVALID_NAME;
        case FR_DENIED:
            return FSE_DENIED;
        case FR_EXIST:
            return FSE_EXIST;
        case FR_INVALID_OBJECT:
        case FR_INVALID_PARAMETER:
            return FSE_INVALID_PARAMETER;
        default:
            return FSE_INTERNAL;
    }
}

void storage_ext_init(StorageData* storage, uint8_t logical_unit) {
    SDData* data = static_cast<SDData*>(malloc(sizeof(SDData)));
    tovu_check(data != nullptr);
    data->fs = static_cast<FATFS*>(malloc(sizeof(FATFS)));
    // Four bytes hold a prefix such as "0:/" with its terminator; fatfs_init below receives this
    // buffer together with the unit number.
    data->path = static_cast<char*>(malloc(4));
    tovu_check(data->fs != nullptr && data->path != nullptr);
    memset(data->fs, 0, sizeof(FATFS));
    memset(data->path, 0, 4);
    storage->data = data;
    storage->fs_api = &fs_api;
    tovu_check(fatfs_init(data->path, logical_unit) == 0);
}

bool storage_ext_card_alive(void) {
    return tovu_hal_sd_alive();
}

int storage_ext_init_bsp(void) {
    return tovu_hal_sdmmc_init_card() ? 0 : 1;
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* data = sd_data(storage);
    // The last argument makes f_mount access the volume at once rather than at its first use, so a
    // missing or unreadable file system is reported here. On failure the status stays as it was.
    FS_Error error = storage_ext_parse_error(f_mount(data->fs, data->path, 1));
    if (error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_ext_unmount(StorageData* storage) {
    SDData* data = sd_data(storage);
    FS_Error error = storage_ext_parse_error(f_unmount(data->path));
    if (error == FSE_OK) storage->status = StorageStatusNotReady;
    return error;
}

// Erases the card's layout and builds it anew in a fixed order: size, partition table, then both
// file systems. It takes no volume, so no status changes and nothing is mounted here. A failure
// stops at that step without undoing earlier ones.
FS_Error storage_ext_mk_partititons(void) {
    static BYTE work[512];
    DWORD sectors = 0;
    DRESULT io = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if (io != RES_OK) {
        TOVU_LOG_E(TAG, "disk_ioctl failed: %d", int(io));
        return FSE_INTERNAL;
    }
    // The second partition needs at least one sector, and without this test the unsigned
    // subtraction below would wrap round on a smaller card.
    if (sectors <= kBackupSectors) {
        TOVU_LOG_E(TAG, "f_fdisk failed: %d", int(FR_INVALID_PARAMETER));
        return storage_ext_parse_error(FR_INVALID_PARAMETER);
    }
    // FatFs reads table entries above 100 as sector counts and smaller ones as percentages; the
    // zero ends the list. A card of 2097152 sectors is split into 524288 and 1572864.
    LBA_t table[] = {kBackupSectors, sectors - kBackupSectors, 0};
    FRESULT result = f_fdisk(0, table, work);
    if (result != FR_OK) {
        TOVU_LOG_E(TAG, "f_fdisk failed: %d", int(result));
        return storage_ext_parse_error(result);
    }
    MKFS_PARM options = {FM_EXFAT, 0, 0, 0, 0};
    result = f_mkfs("0:/", &options, work, sizeof work);
    if (result != FR_OK) {
        TOVU_LOG_E(TAG, "f_mkfs \"0:/\" failed: %d", int(result));
        return storage_ext_parse_error(result);
    }
    result = f_mkfs("1:/", &options, work, sizeof work);
    if (result != FR_OK) {
        TOVU_LOG_E(TAG, "f_mkfs \"1:/\" failed: %d", int(result));
        return storage_ext_parse_error(result);
    }
    return FSE_OK;
}

} // extern "C"
