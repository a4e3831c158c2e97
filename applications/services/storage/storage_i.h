/**
 * @file storage_i.h
 * The storage service's inside: volumes, their driver tables, the open-file registry and the
 * requests of the client API.
 */
#pragma once

#include "storage.h"

#include "tovu/core/event_flag.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_QUEUE_SIZE 8U
#define STORAGE_PATH_RESERVE 256U
/** Largest byte count of one read or write request. */
#define STORAGE_CHUNK_MAX 65535U

typedef enum __attribute__((packed)) {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

typedef enum __attribute__((packed)) {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef struct StorageData StorageData;

/** The volume's driver: every operation takes the volume as its context. */
typedef struct {
    bool (*open)(StorageData* ctx, File* file, const char* path, FS_AccessMode access_mode,
                 FS_OpenMode open_mode);
    bool (*close)(StorageData* ctx, File* file);
    uint32_t (*read)(StorageData* ctx, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*write)(StorageData* ctx, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*seek)(StorageData* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*tell)(StorageData* ctx, File* file);
    bool (*truncate)(StorageData* ctx, File* file);
    uint64_t (*size)(StorageData* ctx, File* file);
    bool (*sync)(StorageData* ctx, File* file);
    bool (*eof)(StorageData* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*open)(StorageData* ctx, File* file, const char* path);
    bool (*close)(StorageData* ctx, File* file);
    bool (*read)(StorageData* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*rewind)(StorageData* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*stat)(StorageData* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*remove)(StorageData* ctx, const char* path);
    FS_Error (*mkdir)(StorageData* ctx, const char* path);
    FS_Error (*fs_info)(StorageData* ctx, const char* fs_path, uint64_t* total_space,
                        uint64_t* free_space);
    /** No context: the two full paths name the same entry. */
    bool (*equivalent_path)(const char* path1, const char* path2);
    /** Gives the entry old_path the name new_path (another folder of the volume too); an
     *  existing new_path is not replaced (FSE_EXIST). */
    FS_Error (*rename)(StorageData* ctx, const char* old_path, const char* new_path);
} FS_Common_Api;

typedef struct {
    FS_Error (*mount)(StorageData* ctx);
    FS_Error (*unmount)(StorageData* ctx);
    FS_Error (*format)(StorageData* ctx);
    FS_Error (*info)(StorageData* ctx, SDInfo* info);
    const char* (*prefix)(StorageData* ctx);
} FS_Storage_Api;

typedef struct {
    FS_File_Api file;
    FS_Dir_Api dir;
    FS_Common_Api common;
    FS_Storage_Api storage;
} FS_Api;

typedef struct {
    void (*tick)(StorageData* ctx);
} StorageApi;

/** One entry of a volume's open-file registry. */
typedef struct StorageFile {
    uint32_t id; /**< the File's file_id while this entry holds it */
    File* file;
    void* file_data; /**< the driver's open file or directory */
    TovuString* path; /**< the full path after alias resolution, as opened */
    struct StorageFile* next;
} StorageFile;

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data; /**< the driver's own */
    StorageStatus status;
    StorageFile* files;
    uint32_t timestamp;
    bool read_only;
};

typedef enum __attribute__((packed)) {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandCommonRename = 28,
} StorageCommand;

typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    TovuThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    TovuThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    TovuThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    TovuThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    TovuThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    TovuString* path;
    TovuThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    TovuThreadId thread_id;
} SADataCEquivPath;

/** A rename inside one volume: an existing file at new_path is replaced only once old_path has
 *  taken its name. Paths on two volumes are answered FSE_NOT_IMPLEMENTED (the caller copies). */
typedef struct {
    const char* old_path;
    const char* new_path;
    TovuThreadId thread_id;
} SADataCRename;

typedef struct {
    uint32_t id;
} SADataError;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    TovuThreadId thread_id;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    TovuThreadId thread_id;
} SAInfo;

typedef struct {
    bool readonly;
} SAReadOnly;

typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataCRename crename;
    SADataError error;
    SADataFile file;
    SADataPath path;
    SAInfo sdinfo;
    SAReadOnly readonly;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef struct {
    TovuApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

struct Storage {
    TovuMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    TovuPubSub* pubsub;
    TovuString* path_aliased;
    TovuString* path_storage;
    /** The second path of a rename, resolved and as the driver names it */
    TovuString* path_aliased_new;
    TovuString* path_storage_new;
    /** The card stopped answering (or was missing at start): it is brought up again at a
     *  request, at most once every STORAGE_CARD_RETRY_MS */
    bool card_lost;
    uint32_t card_retry_tick;
};

/** Time between two bring-ups of a lost card. */
#define STORAGE_CARD_RETRY_MS 1000U

/* ---- Service (storage_processing.cpp) ------------------------------------------------------ */

/** Builds the service and brings the volumes up; the caller publishes it. */
Storage* storage_app_alloc(void);
/** Handles one request in the service thread. */
void storage_process_message(Storage* app, StorageMessage* message);

const char* storage_data_status_text(StorageStatus status);
void storage_data_timestamp(StorageData* storage);
/** The driver's object of an open file or directory (in its registry entry). */
void* storage_get_file_data(StorageData* storage, const File* file);
void storage_set_file_data(StorageData* storage, const File* file, void* file_data);

/* ---- The FAT driver (storage_ext.cpp) ----------------------------------------------------- */

void storage_ext_init(StorageData* storage, uint8_t logical_unit);
/** Brings the card up: 0 on success, 1 on failure. */
int storage_ext_init_bsp(void);
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
/** Whether the card answers (a failed transfer gives it up until it is brought up again). */
bool storage_ext_card_alive(void);
/** Repartitions the card: two exFAT volumes, 0x80000 sectors and the rest. */
FS_Error storage_ext_mk_partititons(void);
FS_Error storage_ext_parse_error(int32_t error);

/** Volumes whose first volume is this large or larger carry the old partition table. */
#define STORAGE_BKP_MAX_TOTAL 537919488ULL

#ifdef __cplusplus
}
#endif

/** The service thread's entry (named by the services table). */
int32_t storage_srv(void* context);
