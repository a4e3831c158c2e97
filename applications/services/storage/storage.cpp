// The client side of the storage service: each operation builds its request on the caller's
// stack, queues it and waits for the answer; the composite operations (copy, rename, recursive
// remove, next free name) are built from those in the caller's thread.

#include "storage_i.h"
#include "storage_walk.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Client calls are turned into StorageMessage requests, and storage_send blocks the caller until
// the service has answered, so requests, buffers and answers can live on the caller's stack.
// Operations on a handle report details in the File itself (type, error_id, file_id), while path
// operations get an FS_Error back in the answer. Opens and renames that meet FSE_ALREADY_OPEN are
// tried again after close events from the storage hub, so they can wait without limit. The
// composite operations consist of many separate requests: other clients may act between two of
// them, and an error can leave part of the work done.
#define TAG "StorageApi"

namespace {

// Trace lines show handles as offsets from the start of RAM.
constexpr uintptr_t kRamStart = 0x20000000U;

// Subtracting the start of RAM shortens the printed value: a handle at 0x20001234 appears as
// 0x1234. The result is for printing only and must not be dereferenced. A file_id of 0 wraps
// round, to 0xE0000000 with 32-bit pointers.
void* ram_offset(const void* pointer) {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(pointer) - kRamStart);
}

// The one way from this API to the service. The lock is created locked and travels in the message;
// the caller sleeps on it until the service unlocks it. Because data and answer point into the
// caller's frame, returning before that would leave the service with dangling pointers. A call
// from the service's own thread would wait for an answer that only that thread can give.
void storage_send(Storage* storage, StorageCommand command, SAData* data, SAReturn* answer) {
    tovu_check(storage != NULL);
    StorageMessage message = {api_lock_alloc_locked(), command, data, answer};
    // A full queue makes the caller wait here rather than fail, so any other status is treated as
    // fatal.
    tovu_check(tovu_message_queue_put(storage->message_queue, &message, TovuWaitForever) ==
               TovuStatusOk);
    // This wait also ends the lock's life, so message.lock must not be touched after it.
    api_lock_wait_unlock_and_free(message.lock);
}

FS_Error storage_send_path(Storage* storage, StorageCommand command, const char* path) {
    SAData data = {};
    // The request is carried out in another thread, which could not find out by itself who asked;
    // the caller's thread id therefore goes along with the path.
    data.path = {path, tovu_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, command, &data, &answer);
    return answer.error_value;
}

// For requests that need nothing but the handle. The caller supplies the answer because the field
// to read depends on the command: bool_value for an end-of-file test, uint64_value for a size.
void storage_send_file(File* file, StorageCommand command, SAReturn* answer) {
    tovu_check(file != NULL);
    SAData data = {};
    data.file = {file};
    storage_send(file->storage, command, &data, answer);
}

// Does no more than set the flag; the thread sleeping in storage_send_waiting wakes and repeats
// its request itself. The event does not say which path was closed, so closes of unrelated files
// wake the waiter too, and its next try decides.
void storage_close_callback(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        tovu_event_flag_set(static_cast<TovuEventFlag*>(context), 1U);
    }
}

// Sends a request again after the next close while its answer is that a path it names is held
// open elsewhere; send makes one try and says whether it was refused so.
template <typename Send>
void storage_send_waiting(Storage* storage, Send send) {
    // The subscription is made before the first try. A close that falls between a refusal and the
    // wait then still sets the flag, and the wait returns at once; subscribing after the refusal
    // could miss that close and sleep on with the path already free.
    TovuEventFlag* closed = tovu_event_flag_alloc();
    TovuPubSubSubscription* subscription =
        tovu_pubsub_subscribe(storage->pubsub, storage_close_callback, closed);
    // A flag left from an earlier or unrelated close costs one more try and nothing else, since
    // the loop ends only when send reports something other than "held open".
    while (send()) {
        tovu_event_flag_wait(closed, 1U, TovuFlagWaitAny, TovuWaitForever);
    }
    // The callback uses the flag as its context, so the subscription has to go before the flag is
    // freed.
    tovu_pubsub_unsubscribe(storage->pubsub, subscription);
    tovu_event_flag_free(closed);
}

// Opens, waiting for the next close while the path is held open elsewhere.
bool storage_open_waiting(File* file, bool dir, const char* path, FS_AccessMode access_mode,
                          FS_OpenMode open_mode) {
    tovu_check(file != NULL);
    Storage* storage = file->storage;
    bool result = false;
    storage_send_waiting(storage, [&] {
        // The request is built afresh on each try, so nothing from a refused attempt carries over
        // into the next.
        SAData data = {};
        SAReturn answer = {};
        if (dir) {
            // The type is set before the request goes out and is not put back here when the open
            // fails. storage_close is what returns it to FileTypeClosed, and storage_file_free
            // goes by this field when it decides whether to close, and as what.
            file->type = FileTypeOpenDir;
            data.dopen = {file, path, tovu_thread_get_current_id()};
            storage_send(storage, StorageCommandDirOpen, &data, &answer);
        } else {
            file->type = FileTypeOpenFile;
            data.fopen = {file, path, access_mode, open_mode, tovu_thread_get_current_id()};
            storage_send(storage, StorageCommandFileOpen, &data, &answer);
        }
        result = answer.bool_value;
        // The answer holds only success or failure; the reason is in the handle's error_id. Only
        // FSE_ALREADY_OPEN leads to another try, and other errors go straight back to the caller.
        return !result && file->error_id == FSE_ALREADY_OPEN;
    });
    TOVU_LOG_T(TAG, dir ? "Dir %p - %p open (%s)" : "File %p - %p open (%s)", ram_offset(file),
               ram_offset(reinterpret_cast<void*>(uintptr_t(file->file_id))),
               storage_file_get_error_desc(file));
    return result;
}

bool storage_close(File* file, bool dir) {
    tovu_check(file != NULL);
    SAReturn answer = {};
    storage_send_file(file, dir ? StorageCommandDirClose : StorageCommandFileClose, &answer);
    bool result = answer.bool_value;
    // Set whatever the service answered, so a failed close is not repeated by storage_file_free.
    // error_id is left alone here: storage_copy_file reads it after the close to learn why the
    // close failed.
    file->type = FileTypeClosed;
    TOVU_LOG_T(TAG, dir ? "Dir %p - %p closed" : "File %p - %p closed", ram_offset(file),
               ram_offset(reinterpret_cast<void*>(uintptr_t(file->file_id))));
    return result;
}

// ---- Copy, rename, recursive remove -----------------------------------------------------------

constexpr size_t kCopyBuffer = 4096;

// Gives the first error met. If the copy fails part way, the target keeps what was written so far,
// and removing it is up to the caller, as storage_common_rename does with its scratch copy.
FS_Error storage_copy_file(Storage* storage, const char* old_path, const char* new_path) {
    File* source = storage_file_alloc(storage);
    File* target = storage_file_alloc(storage);
    FS_Error error = FSE_OK;
    // The source is opened first, so a missing or unreadable source leaves no empty target behind.
    // FSOM_CREATE_NEW then refuses a target that exists instead of overwriting it.
    if (!storage_file_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        error = storage_file_get_error(source);
    } else if (!storage_file_open(target, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        error = storage_file_get_error(target);
    } else {
        uint8_t* buffer = static_cast<uint8_t*>(malloc(kCopyBuffer));
        tovu_check(buffer != NULL);
        for (;;) {
            uint32_t got = storage_file_read(source, buffer, kCopyBuffer);
            // The error is looked at before the count, because a read that fails after some chunks
            // still returns the bytes it got, and these must not pass for a good block.
            if (storage_file_get_error(source) != FSE_OK) {
                error = storage_file_get_error(source);
                break;
            }
            // With the error already ruled out, zero bytes means the end of the source. An empty
            // source gets here on the first pass and yields an empty target.
            if (got == 0) break;
            uint32_t put = storage_file_write(target, buffer, got);
            if (storage_file_get_error(target) != FSE_OK) {
                error = storage_file_get_error(target);
                break;
            }
            if (put != got) {
                // A short write without an error: the volume is full
                error = FSE_DENIED;
                break;
            }
        }
        free(buffer);
        // The copy is done only once its last blocks are on the card
        if (!storage_file_close(target) && error == FSE_OK) error = storage_file_get_error(target);
    }
    // Freeing also closes: the source is still open here after a copy, whereas the target was
    // closed above and is only released.
    storage_file_free(source);
    storage_file_free(target);
    return error;
}

// Copies the contents of the folder old_path into the existing folder new_path, depth first.
FS_Error storage_copy_tree(Storage* storage, const char* old_path, const char* new_path) {
    StorageWalk* walk = storage_walk_alloc(storage);
    FS_Error error = FSE_OK;
    if (!storage_walk_open(walk, old_path)) {
        error = storage_walk_get_error(walk);
    } else {
        // Length of the prefix to swap. With old_path "/ext/a" (6 characters) and new_path
        // "/bkp/b", the entry "/ext/a/x/y.txt" leaves "/x/y.txt" and becomes "/bkp/b/x/y.txt".
        // This relies on the walk's paths starting with old_path exactly as it was given.
        size_t skip = strlen(old_path);
        TovuString* to = tovu_string_alloc();
        FileInfo info;
        StorageWalkResult result;
        // The error is tested first, so after a failed copy the walk is not advanced and the loop
        // stops with that error.
        while (error == FSE_OK && (result = storage_walk_read(walk, true, &info)) == StorageWalkEntry) {
            // The entry's path below the source, under the target
            tovu_string_printf(to, "%s%s", new_path, storage_walk_path(walk) + skip);
            if (file_info_is_dir(&info)) {
                // A folder has to be created before the entries inside it are copied, so the walk
                // must report it ahead of its contents.
                error = storage_common_mkdir(storage, tovu_string_get_cstr(to));
            } else {
                error = storage_copy_file(storage, storage_walk_path(walk), tovu_string_get_cstr(to));
            }
        }
        // result is read only while error is still FSE_OK; in that case the loop ended through a
        // read, so result has been assigned. This separates a walk that broke off from one that
        // reached its end.
        if (error == FSE_OK && result == StorageWalkError) error = storage_walk_get_error(walk);
        tovu_string_free(to);
    }
    storage_walk_free(walk);
    return error;
}

// Whether inner is outer itself or lies inside it (one ready volume).
bool storage_path_within(Storage* storage, const char* outer, const char* inner) {
    SAData data = {};
    // The true asks for "inside" as well as "the same", which makes the order of the two paths
    // matter: outer comes first. storage_common_equivalent_path sends the same command with false.
    data.cequivpath = {outer, inner, true, tovu_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonEquivalentPath, &data, &answer);
    return answer.bool_value;
}

// A rename inside the volume, waiting while one of its paths is held open; FSE_NOT_IMPLEMENTED
// for paths on two volumes.
FS_Error storage_send_rename(Storage* storage, const char* old_path, const char* new_path) {
    FS_Error error = FSE_OK;
    storage_send_waiting(storage, [&] {
        SAData data = {};
        data.crename = {old_path, new_path, tovu_thread_get_current_id()};
        SAReturn answer = {};
        storage_send(storage, StorageCommandCommonRename, &data, &answer);
        // The answer is kept outside the lambda, so after the last try the function returns that
        // try's result.
        error = answer.error_value;
        return error == FSE_ALREADY_OPEN;
    });
    return error;
}

// The folder of a path: the path cut before its last '/' (trailing ones first removed).
void path_folder(const char* path, TovuString* out) {
    tovu_string_set_str(out, path);
    // Stopping at one character keeps a path made only of slashes from being trimmed to nothing
    // before the search.
    while (tovu_string_size(out) > 1 && tovu_string_get_char(out, tovu_string_size(out) - 1) == '/') {
        tovu_string_left(out, tovu_string_size(out) - 1);
    }
    size_t slash = tovu_string_search_rchar(out, '/', 0);
    if (slash != TOVU_STRING_FAILURE) tovu_string_left(out, slash);
}

} // namespace

extern "C" {

// ---- Texts and small helpers -------------------------------------------------------------------

const char* filesystem_api_error_get_desc(FS_Error error_id) {
    // The texts are string literals: they stay valid for good and must not be freed.
    switch (error_id) {
        case FSE_OK:
            return "OK";
        case FSE_NOT_READY:
            return "filesystem not ready";
        case FSE_EXIST:
            return "file/dir already exist";
        case FSE_NOT_EXIST:
            return "file/dir not exist";
        case FSE_INVALID_PARAMETER:
            return "invalid parameter";
        case FSE_DENIED:
            return "access denied";
        case FSE_INVALID_NAME:
            return "invalid name/path";
        case FSE_INTERNAL:
            return "internal error";
        case FSE_NOT_IMPLEMENTED:
            return "function not implemented";
        case FSE_ALREADY_OPEN:
            return "file is already open";
        default:
            return "unknown error";
    }
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

const char* sd_api_get_fs_type_text(SDFsType fs_type) {
    switch (fs_type) {
        case FST_FAT12:
            return "FAT12";
        case FST_FAT16:
            return "FAT16";
        case FST_FAT32:
            return "FAT32";
        case FST_EXFAT:
            return "EXFAT";
        default:
            return "UNKNOWN";
    }
}

bool file_info_is_dir(const FileInfo* file_info) {
    tovu_check(file_info != NULL);
    // Only the directory bit is tested, so other bits in flags do not affect the result.
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

TovuPubSub* storage_get_pubsub(Storage* storage) {
    tovu_check(storage != NULL);
    return storage->pubsub;
}

File* storage_file_alloc(Storage* storage) {
    tovu_check(storage != NULL);
    // Zeroed memory makes error_id FSE_OK and file_id 0 before the first operation. The storage
    // pointer stored below is what later calls on the handle send through, so the service object
    // must outlive the handle.
    File* file = static_cast<File*>(calloc(1, sizeof(File)));
    tovu_check(file != NULL);
    file->type = FileTypeClosed;
    file->storage = storage;
    TOVU_LOG_T(TAG, "File/Dir %p alloc", ram_offset(file));
    return file;
}

void storage_file_free(File* file) {
    tovu_check(file != NULL);
    // The recorded type picks the matching close command. That close is an ordinary request, so
    // freeing an open handle blocks until the service answers.
    if (storage_file_is_open(file)) {
        if (storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    TOVU_LOG_T(TAG, "File/Dir %p free", ram_offset(file));
    free(file);
}

bool storage_file_is_open(File* file) {
    tovu_check(file != NULL);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    tovu_check(file != NULL);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    tovu_check(file != NULL);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return filesystem_api_error_get_desc(storage_file_get_error(file));
}

// ---- Files ---------------------------------------------------------------------------------------

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode) {
    return storage_open_waiting(file, false, path, access_mode, open_mode);
}

bool storage_file_close(File* file) {
    return storage_close(file, false);
}

// Splits the transfer because one request counts its bytes in 16 bits. If STORAGE_CHUNK_MAX were
// 1000, a read of 2500 bytes would go out as 1000, 1000 and 500. Asking for 0 bytes sends no
// request, so error_id then still belongs to the operation before.
uint32_t storage_file_read(File* file, void* buff, uint32_t bytes_to_read) {
    tovu_check(file != NULL);
    uint32_t total = 0;
    while (total < bytes_to_read) {
        // The limit is applied while the remainder is still 32 bits wide; narrowing first would
        // turn a remainder of 65536 into 0.
        uint16_t chunk = uint16_t(bytes_to_read - total > STORAGE_CHUNK_MAX ? STORAGE_CHUNK_MAX
                                                                          : bytes_to_read - total);
        SAData data = {};
        data.fread = {file, static_cast<uint8_t*>(buff) + total, chunk};
        SAReturn answer = {};
        storage_send(file->storage, StorageCommandFileRead, &data, &answer);
        total += answer.uint16_value;
        // A chunk that comes back short means the end of the file, so no further request is made.
        // Bytes from earlier chunks stay in the total even when this one failed.
        if (file->error_id != FSE_OK || answer.uint16_value < chunk) break;
    }
    return total;
}

// Works in chunks as storage_file_read does. A return value below bytes_to_write can come with
// error_id still FSE_OK, so callers have to compare the count as well as the error, as
// storage_copy_file does.
uint32_t storage_file_write(File* file, const void* buff, uint32_t bytes_to_write) {
    tovu_check(file != NULL);
    uint32_t total = 0;
    while (total < bytes_to_write) {
        uint16_t chunk = uint16_t(bytes_to_write - total > STORAGE_CHUNK_MAX ? STORAGE_CHUNK_MAX
                                                                            : bytes_to_write - total);
        SAData data = {};
        data.fwrite = {file, static_cast<const uint8_t*>(buff) + total, chunk};
        SAReturn answer = {};
        storage_send(file->storage, StorageCommandFileWrite, &data, &answer);
        total += answer.uint16_value;
        if (file->error_id != FSE_OK || answer.uint16_value < chunk) break;
    }
    return total;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    tovu_check(file != NULL);
    SAData data = {};
    data.fseek = {file, offset, from_start};
    SAReturn answer = {};
    storage_send(file->storage, StorageCommandFileSeek, &data, &answer);
    return answer.bool_value;
}

uint64_t storage_file_tell(File* file) {
    SAReturn answer = {};
    storage_send_file(file, StorageCommandFileTell, &answer);
    return answer.uint64_value;
}

bool storage_file_truncate(File* file) {
    SAReturn answer = {};
    storage_send_file(file, StorageCommandFileTruncate, &answer);
    return answer.bool_value;
}

uint64_t storage_file_size(File* file) {
    SAReturn answer = {};
    storage_send_file(file, StorageCommandFileSize, &answer);
    return answer.uint64_value;
}

bool storage_file_eof(File* file) {
    SAReturn answer = {};
    storage_send_file(file, StorageCommandFileEof, &answer);
    return answer.bool_value;
}

// ---- Directories ---------------------------------------------------------------------------------

bool storage_dir_open(File* file, const char* path) {
    // The two modes only fill the parameter list: the directory branch of storage_open_waiting
    // does not use them.
    return storage_open_waiting(file, true, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

bool storage_dir_close(File* file) {
    return storage_close(file, true);
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    tovu_check(file != NULL);
    SAData data = {};
    // The service receives the caller's own pointers for the results; they may point to local
    // variables, because storage_send does not return before the answer.
    data.dread = {file, fileinfo, name, name_length};
    SAReturn answer = {};
    storage_send(file->storage, StorageCommandDirRead, &data, &answer);
    return answer.bool_value;
}

// ---- Paths ---------------------------------------------------------------------------------------

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    SAData data = {};
    data.ctimestamp = {path, timestamp, tovu_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonTimestamp, &data, &answer);
    return answer.error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data = {};
    // fileinfo may be null when only the answer matters; storage_get_next_filename probes names
    // that way.
    data.cstat = {path, fileinfo, tovu_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonStat, &data, &answer);
    return answer.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only) {
    SAData data = {};
    data.cfsinfo = {fs_path, total_space, free_space, is_read_only, tovu_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonFSInfo, &data, &answer);
    return answer.error_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    SAData data = {};
    // The false limits the test to the same entry; a path inside the other one does not count,
    // unlike in storage_path_within.
    data.cequivpath = {path1, path2, false, tovu_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, StorageCommandCommonEquivalentPath, &data, &answer);
    return answer.bool_value;
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    SAData data = {};
    data.sdinfo = {path, info, tovu_thread_get_current_id()};
    SAReturn answer = {};
    storage_send(storage, StorageCommandSDInfo, &data, &answer);
    return answer.error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return storage_send_path(storage, StorageCommandSDStatus, path);
}

// Returns no result and drops the answer, but still waits for it, so the request has been dealt
// with before the caller's next one.
void storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data = {};
    data.readonly = {readonly};
    SAReturn answer = {};
    storage_send(storage, StorageCommandBackupReadOnly, &data, &answer);
}

// ---- Composite operations ------------------------------------------------------------------------

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info;
    // info is filled in by a successful stat, so the order of the two tests matters. Errors such
    // as a volume that is not ready also give false.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

bool storage_common_exists(Storage* storage, const char* path) {
    FileInfo info;
    // False means that the stat failed for whatever reason, which is not proof that the path is
    // free.
    return storage_common_stat(storage, path, &info) == FSE_OK;
}

bool storage_simply_remove(Storage* storage, const char* path) {
    FS_Error error = storage_common_remove(storage, path);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

// Uses one handle and no recursion, so stack use does not grow with depth. For "/ext/a" holding
// file f and folder b with file g: f is removed, the loop moves into "/ext/a/b", removes g and
// then b, cuts the path back to "/ext/a", reads it again from its start, finds it empty and
// removes it. On failure, whatever was removed before stays removed.
bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    tovu_check(storage != NULL && path != NULL);
    // One request settles files, empty folders and paths that do not exist; only what it refuses
    // needs the loop.
    if (storage_simply_remove(storage, path)) return true;
    char* name = static_cast<char*>(malloc(STORAGE_NAME_BUFFER_SIZE));
    tovu_check(name != NULL);
    TovuString* current = tovu_string_alloc_set_str(path);
    TovuString* entry = tovu_string_alloc();
    File* dir = storage_file_alloc(storage);
    bool result = false;
    for (;;) {
        if (!storage_dir_open(dir, tovu_string_get_cstr(current))) break;
        bool descended = false, failed = false;
        FileInfo info;
        while (storage_dir_read(dir, &info, name, STORAGE_NAME_BUFFER_SIZE)) {
            // The joined path needs a string of its own, since current is an input to the
            // formatting and must stay intact while its other entries are read.
            tovu_string_printf(entry, "%s/%s", tovu_string_get_cstr(current), name);
            if (file_info_is_dir(&info)) {
                tovu_string_set(current, entry);
                descended = true;
                break;
            }
            if (!storage_simply_remove(storage, tovu_string_get_cstr(entry))) {
                failed = true;
                break;
            }
        }
        // The handle is closed before it is opened on another folder, and before the folder it was
        // reading is removed.
        storage_dir_close(dir);
        if (failed) break;
        // The folder just found becomes the one to read. Its parent is opened again later from the
        // beginning, so entries not yet reached there are not lost.
        if (descended) continue;
        // Read to its end with no folder left in it: the folder goes, then its parent again
        if (!storage_simply_remove(storage, tovu_string_get_cstr(current))) break;
        // Comparing text is enough, because cutting at the last '/' exactly undoes the "/name"
        // added on the way down. Even "/ext/a/" works: the child is "/ext/a//b", and the cut
        // restores "/ext/a/". Without this stop the loop would go on to remove the folders above
        // path.
        if (tovu_string_equal_str(current, path)) {
            result = true;
            break;
        }
        size_t slash = tovu_string_search_rchar(current, '/', 0);
        if (slash == TOVU_STRING_FAILURE) break;
        tovu_string_left(current, slash);
    }
    storage_file_free(dir);
    tovu_string_free(entry);
    tovu_string_free(current);
    free(name);
    return result;
}

// Files and folders part ways after the stat. The target folder must be new: if
// storage_common_mkdir reports FSE_EXIST the copy ends there, so two trees are never merged. A
// failure inside the tree leaves the part already copied.
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    FileInfo info;
    FS_Error error = storage_common_stat(storage, old_path, &info);
    if (error != FSE_OK) return error;
    if (!file_info_is_dir(&info)) return storage_copy_file(storage, old_path, new_path);
    // A folder copied into itself would copy its own copy without end
    if (storage_path_within(storage, old_path, new_path)) return FSE_INVALID_NAME;
    error = storage_common_mkdir(storage, new_path);
    if (error != FSE_OK) return error;
    return storage_copy_tree(storage, old_path, new_path);
}

FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    FileInfo info;
    // Whatever the stat's error was, the caller sees FSE_INVALID_NAME, so a missing source and a
    // volume that is not ready look alike.
    if (storage_common_stat(storage, old_path, &info) != FSE_OK) return FSE_INVALID_NAME;
    bool dir = file_info_is_dir(&info);
    if (dir) {
        // Onto a file, onto itself or into one of its own folders
        if (storage_file_exists(storage, new_path) || storage_path_within(storage, old_path, new_path)) {
            return FSE_INVALID_NAME;
        }
    } else if (storage_common_equivalent_path(storage, old_path, new_path)) {
        // A file renamed onto itself counts as done, and no rename request is sent.
        return FSE_OK;
    }
    FS_Error error = storage_send_rename(storage, old_path, new_path);
    // FSE_NOT_IMPLEMENTED is the sign that the paths lie on two volumes and the rename has to be
    // done by copying. Success and other errors are final.
    if (error != FSE_NOT_IMPLEMENTED) return error;

    // Across the volumes: a complete copy under a scratch name in the target's folder first
    if (dir && storage_common_exists(storage, new_path)) return FSE_EXIST;
    // For the target "/bkp/x/f.txt" the folder is "/bkp/x", and the name search gives ".rename",
    // or ".rename1" if ".rename.tmp" is already there. Being in the target's folder, the scratch
    // copy is on the target's volume, so the last step can be a rename within that volume.
    TovuString* folder = tovu_string_alloc();
    TovuString* scratch = tovu_string_alloc();
    path_folder(new_path, folder);
    if (!storage_get_next_filename(storage, tovu_string_get_cstr(folder), ".rename", ".tmp", scratch, 255)) {
        error = FSE_EXIST;
    } else {
        tovu_string_printf(scratch, "%s/%s.tmp", tovu_string_get_cstr(folder), tovu_string_get_cstr(scratch));
        error = storage_common_copy(storage, old_path, tovu_string_get_cstr(scratch));
        // The copy takes the target's name (replacing a file there) only once it is whole
        if (error == FSE_OK) error = storage_send_rename(storage, tovu_string_get_cstr(scratch), new_path);
        // On failure only the scratch copy is cleared away and the source has not been touched.
        // The source is removed last, once the target carries its final name, so a complete copy
        // exists at each moment.
        if (error != FSE_OK) {
            (void)storage_simply_remove_recursive(storage, tovu_string_get_cstr(scratch));
        } else if (!storage_simply_remove_recursive(storage, old_path)) {
            // The target is already complete at this point; the error tells that the source is
            // still there, in whole or in part.
            error = FSE_INTERNAL;
        }
    }
    tovu_string_free(scratch);
    tovu_string_free(folder);
    return error;
}

// Builds full paths to test but hands back only the name, without folder or extension. With "log",
// ".txt" and both log.txt and log1.txt present, the result is "log2". The name is not reserved:
// another client can take it before the caller does, which opening with FSOM_CREATE_NEW would
// detect.
bool storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* extension, TovuString* nextfilename, uint8_t max_len) {
    tovu_check(storage != NULL && nextfilename != NULL);
    TovuString* candidate = tovu_string_alloc_printf("%s/%s%s", dirname, filename, extension);
    // 0 stands for "no number added", so the plain name is tried first and the numbered ones start
    // at 1.
    uint32_t number = 0;
    bool found = true;
    // A name counts as taken only when the stat answers FSE_OK; any other answer ends the search.
    while (storage_common_stat(storage, tovu_string_get_cstr(candidate), NULL) == FSE_OK) {
        // The number is 16 bits wide: when every one is taken there is no free name
        if (number == UINT16_MAX) {
            found = false;
            break;
        }
        // Raised only after the limit test, so 65535 is the last number tried.
        number++;
        tovu_string_printf(candidate, "%s/%s%lu%s", dirname, filename, (unsigned long)number, extension);
    }
    if (!found) {
        tovu_string_set_str(nextfilename, "");
    } else if (number > 0 && strlen(filename) < max_len) {
        tovu_string_printf(nextfilename, "%s%lu", filename, (unsigned long)number);
    } else {
        tovu_string_set_str(nextfilename, filename);
    }
    tovu_string_free(candidate);
    return found;
}

} // extern "C"
