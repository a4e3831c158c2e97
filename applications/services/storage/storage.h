/**
 * @file storage.h
 * The storage service and its client API: files and directories on the card's two volumes,
 * "/bkp" and "/ext", with the per-application aliases "/data" and "/assets".
 *
 * Every call sends one request to the service thread "StorageSrv" and waits for its answer, so
 * it may be made from any thread (not from an interrupt). Paths are absolute, in UTF-8.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu/core/pubsub.h"
#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

/** Bytes of a buffer that holds every entry name of a volume with its terminator: a long name
 *  has up to 255 UTF-16 units, each at most 3 bytes of UTF-8. */
#define STORAGE_NAME_BUFFER_SIZE 766U

/* ---- Errors, modes, entries -------------------------------------------------------------- */

typedef enum __attribute__((packed)) {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum __attribute__((packed)) {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

typedef enum __attribute__((packed)) {
    FSOM_OPEN_EXISTING = 1,  /**< fail when missing */
    FSOM_OPEN_ALWAYS = 2,    /**< create when missing */
    FSOM_OPEN_APPEND = 4,    /**< open or create, positioned at the end */
    FSOM_CREATE_NEW = 8,     /**< fail with FSE_EXIST when present */
    FSOM_CREATE_ALWAYS = 16, /**< create, truncating an existing file */
} FS_OpenMode;

typedef enum __attribute__((packed)) {
    FSF_DIRECTORY = (1 << 0),
} FS_Flags;

typedef struct {
    uint8_t flags; /**< bit 0: a directory */
    uint64_t size; /**< bytes */
} FileInfo;

/** Text of an error ("unknown error" for a value outside the table). */
const char* filesystem_api_error_get_desc(FS_Error error_id);

bool file_info_is_dir(const FileInfo* file_info);

/* ---- Card information --------------------------------------------------------------------- */

typedef enum __attribute__((packed)) {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size; /**< sectors per cluster */
    uint16_t sector_size;  /**< always 512 */
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

/** "FAT12", "FAT16", "FAT32", "EXFAT", else "UNKNOWN". */
const char* sd_api_get_fs_type_text(SDFsType fs_type);

/* ---- Service, hub, handles ---------------------------------------------------------------- */

typedef struct Storage Storage;

typedef enum __attribute__((packed)) {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

/** A file or directory handle (from storage_file_alloc). */
typedef struct {
    uint32_t file_id; /**< the registry entry's identity while open */
    FileType type;
    FS_Error error_id;          /**< of the last operation */
    int32_t internal_error_id;  /**< the driver's raw result of the last operation */
    Storage* storage;
} File;

typedef enum __attribute__((packed)) {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

/** The storage hub (StorageEvent): every close of a file or directory is announced there. */
TovuPubSub* storage_get_pubsub(Storage* storage);

/** A closed handle bound to storage; never fails. */
File* storage_file_alloc(Storage* storage);
/** Closes the handle when it is open (as a directory or a file), then frees it. */
void storage_file_free(File* file);

bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);
const char* storage_error_get_desc(FS_Error error_id);

/* ---- Files -------------------------------------------------------------------------------- */

/** Opens a file; while another handle holds the same path open, waits for it to close. */
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
/** The handle is closed afterwards whatever the answer. */
bool storage_file_close(File* file);
/** Bytes read (fewer than asked at the end of the file or on an error). */
uint32_t storage_file_read(File* file, void* buff, uint32_t bytes_to_read);
uint32_t storage_file_write(File* file, const void* buff, uint32_t bytes_to_write);
/** From the start, or forward from the current position. */
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
/** Cuts the file at the current position. */
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_eof(File* file);

/* ---- Directories -------------------------------------------------------------------------- */

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
/** The next entry; false at the end (error FSE_NOT_EXIST) or on an error. The name is cut to
 *  name_length - 1 bytes (at a character's start; STORAGE_NAME_BUFFER_SIZE holds every name).
 *  fileinfo and name may be null. */
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);

/* ---- Paths -------------------------------------------------------------------------------- */

/** The volume's last-change time stamp (real-time clock seconds), not a per-file time. */
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
/** Removes a file or an empty directory. */
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
/** Sizes of the volume that fs_path names; total_space, free_space and is_read_only may be null. */
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only);
/** True when both paths name the same entry of one ready volume. */
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);

bool storage_file_exists(Storage* storage, const char* path);
bool storage_dir_exists(Storage* storage, const char* path);
bool storage_common_exists(Storage* storage, const char* path);
/** True when the remove answers FSE_OK or FSE_NOT_EXIST. */
bool storage_simply_remove(Storage* storage, const char* path);
/** True when the mkdir answers FSE_OK or FSE_EXIST. */
bool storage_simply_mkdir(Storage* storage, const char* path);
/** Removes a file or a directory with everything in it. */
bool storage_simply_remove_recursive(Storage* storage, const char* path);
/** Copies a file or a directory tree (one directory open at a time, whatever its depth); an
 *  existing target file gives FSE_EXIST. The result includes the target's close. */
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
/** Renames a file or a directory tree; an existing target file is replaced. Inside one volume
 *  the volume renames it (nothing is copied; waiting while one of the paths is open); across
 *  the volumes it is copied to a scratch name in the target's folder, which replaces the target
 *  only once complete (removed on failure), and then the source is removed. */
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);
/** A name for a new file in dirname: filename when dirname/filename+extension is free, else
 *  filename followed by the first number that makes it free. False (nextfilename empty) when
 *  every number is taken. */
bool storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* extension, TovuString* nextfilename, uint8_t max_len);

/* ---- Volumes ------------------------------------------------------------------------------ */

/** Formats the volume that path names ("/bkp" or "/ext"), also one that is not mounted (a volume
 *  that failed to mount is what formatting repairs); a read-only volume gives FSE_DENIED. */
FS_Error storage_sd_format(Storage* storage, const char* path);
/** Repartitions the whole card (path "/"): a 256 MiB first partition and the rest, both exFAT.
 *  The volumes are not mounted again: reboot afterwards. */
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
/** FSE_OK when the volume is mounted and ready, FSE_NOT_READY when not, FSE_INVALID_NAME when
 *  path names no volume. */
FS_Error storage_sd_status(Storage* storage, const char* path);
/** Makes "/bkp" read-only or writable. */
void storage_backup_set_readonly(Storage* storage, bool readonly);

#ifdef __cplusplus
}
#endif
