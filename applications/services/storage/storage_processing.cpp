// The service side of the storage requests: aliases, volume lookup, the open-file registry and
// every command, one at a time in the thread "StorageSrv"; the volumes' start-up.

#include "storage_i.h"
#include "storage_posix.h"

#include "tovu_hal_rtc.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>
#include <string.h>

// Passed to TOVU_LOG_E and TOVU_LOG_I as the tag of the messages logged here.
#define TAG "Storage"

namespace {

// Id given to the newest registry entry. It is a plain variable without a lock, as commands run
// one at a time in the service thread.
uint32_t last_file_id = 0;

// ---- Paths ---------------------------------------------------------------------------------------

// A prefix of the path as a whole name: "/data" names "/data" and "/data/x", not "/database".
bool path_has_prefix(const char* path, const char* prefix) {
    // When the first n characters match, the path has at least n characters, so path[n] is at
    // worst its terminator and can be read. The comparison is case-sensitive.
    size_t n = strlen(prefix);
    return strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// Expects a resolved path: "/data/x" belongs to no volume here until storage_resolve_into has
// turned it into a path under "/ext". ST_MAX means no volume and must not be used as an index into
// app->storage.
StorageType storage_get_type_by_path(const char* path) {
    if (path_has_prefix(path, STORAGE_EXT_PATH_PREFIX)) return ST_EXT;
    if (path_has_prefix(path, STORAGE_BKP_PATH_PREFIX)) return ST_BKP;
    return ST_MAX;
}

// A name made of dots only ("." or ".."): the path would leave the folder it seems to name.
bool path_has_dot_name(const char* path) {
    // Both kinds of slash separate names. For "/ext/../x" the name "ext" clears dots, then ".."
    // leaves it set and the path is refused; "/ext/.cfg" and "/ext/a..b" pass, as each name holds
    // another character. A name of three or more dots is refused too.
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/' || *p == '\\') p++;
        const char* start = p;
        bool dots = true;
        while (*p != '\0' && *p != '/' && *p != '\\') {
            if (*p != '.') dots = false;
            p++;
        }
        // p > start leaves out the empty name after a trailing slash, which would otherwise count
        // as made of dots only and refuse "/ext/".
        if (p > start && dots) return true;
    }
    return false;
}

// The volume a resolved path names, and whether it can take the request.
FS_Error storage_get_data(Storage* app, const char* path, StorageData** storage) {
    StorageType type = storage_get_type_by_path(path);
    // With FSE_INVALID_NAME the caller's *storage stays untouched; with FSE_NOT_READY it is set.
    // storage_process_path relies on this difference when it formats a volume that is not mounted.
    if (type == ST_MAX || path_has_dot_name(path)) return FSE_INVALID_NAME;
    *storage = &app->storage[type];
    return (*storage)->status == StorageStatusOK ? FSE_OK : FSE_NOT_READY;
}

// The driver's path of a resolved path, in path_storage: the volume's prefix and the rest.
const char* storage_driver_path(Storage* app, StorageData* storage, const char* path) {
    // The result points into app->path_storage, so the next call replaces it. A caller that needs
    // two driver paths at once, as the rename does, must build the second in another string.
    tovu_string_set_str(app->path_storage, storage->fs_api->storage.prefix(storage));
    // Skips the four characters of the volume's name: "/ext/apps_data" leaves "/apps_data" to
    // follow the driver's prefix. The path must therefore be resolved and checked to name a volume
    // before it comes here.
    tovu_string_cat_str(app->path_storage, path + 4);
    return tovu_string_get_cstr(app->path_storage);
}

// Creates one folder of "/ext" for an application alias (errors ignored).
void storage_alias_mkdir(Storage* app, const char* path) {
    // Ignoring errors lets the caller ask for a folder that may already exist. If the folder
    // cannot be made, the request that needed it gets the driver's error from its own call later.
    StorageData* ext = &app->storage[ST_EXT];
    if (ext->status != StorageStatusOK || ext->read_only) return;
    storage_data_timestamp(ext);
    (void)ext->fs_api->common.mkdir(ext, storage_driver_path(app, ext, path));
}

// Resolves "/data" and "/assets" with the application id of the thread into out; with create,
// the application's data folder is made when missing.
void storage_resolve_into(Storage* app, TovuString* out, const char* path, TovuThreadId thread_id,
                          bool create) {
    // With the application id "snake", "/data/save.txt" becomes "/ext/apps_data/snake/save.txt",
    // and "/data" alone becomes "/ext/apps_data/snake". With create, app->path_storage serves as
    // scratch and is emptied, so out must be another string.
    if (path_has_prefix(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        // The id comes from the thread that sent the request, carried in the message. This code
        // runs in the service thread, whose own id would lead to the wrong folder.
        const char* appid = tovu_thread_get_appid(thread_id);
        tovu_string_printf(out, "/ext/apps_data/%s", appid);
        // At this point out holds only the application's folder, without the rest of the path, so
        // the check and the mkdir concern that folder and not the file or folder asked for.
        if (create) {
            StorageData* ext = &app->storage[ST_EXT];
            if (ext->status == StorageStatusOK &&
                ext->fs_api->common.stat(ext, storage_driver_path(app, ext, tovu_string_get_cstr(out)),
                                         NULL) != FSE_OK) {
                // The parent comes first, because each call makes a single folder and the
                // application's folder needs "apps_data" to exist.
                storage_alias_mkdir(app, "/ext/apps_data");
                storage_alias_mkdir(app, tovu_string_get_cstr(out));
            }
            tovu_string_set_str(app->path_storage, "");
        }
        tovu_string_cat_str(out, path + strlen(STORAGE_APP_DATA_PATH_PREFIX));
    } else if (path_has_prefix(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        // With the id "snake", "/assets/a.bin" becomes "/ext/apps_assets/snake/a.bin". The create
        // flag has no effect here: an assets folder is not made by resolving its alias.
        tovu_string_printf(out, "/ext/apps_assets/%s%s", tovu_thread_get_appid(thread_id),
                           path + strlen(STORAGE_APP_ASSETS_PATH_PREFIX));
    } else {
        // Other paths are copied as they are. Whether they name a volume at all is decided later,
        // by storage_get_data.
        tovu_string_set_str(out, path);
    }
}

// The result points into app->path_aliased and holds until that string is changed, at the latest
// when the service loop empties it after the request.
const char* storage_resolve(Storage* app, const char* path, TovuThreadId thread_id, bool create) {
    storage_resolve_into(app, app->path_aliased, path, thread_id, create);
    return tovu_string_get_cstr(app->path_aliased);
}

// ---- Registry ------------------------------------------------------------------------------------

StorageFile* storage_find_entry(StorageData* storage, const File* file) {
    for (StorageFile* entry = storage->files; entry != NULL; entry = entry->next) {
        // Both the address and the id must match. A File object that was closed, or another one
        // placed at the same address, is not taken for the open file because its id differs.
        if (entry->file == file && entry->id == file->file_id) return entry;
    }
    return NULL;
}

// The volume is found by searching the registries of the volumes in turn. Null means that this
// File has no entry: it was not opened, or it has been closed already.
StorageData* storage_get_storage_by_file(Storage* app, File* file) {
    for (unsigned i = 0; i < ST_MAX; ++i) {
        if (storage_find_entry(&app->storage[i], file) != NULL) return &app->storage[i];
    }
    return NULL;
}

// Whether the volume already holds the path open, compared as the driver names files.
bool storage_path_already_open(StorageData* storage, const char* path) {
    for (StorageFile* entry = storage->files; entry != NULL; entry = entry->next) {
        // Both sides are resolved paths, not driver paths. The driver decides whether two
        // spellings name one file, so the registry needs no rule of its own.
        if (storage->fs_api->common.equivalent_path(tovu_string_get_cstr(entry->path), path)) {
            return true;
        }
    }
    return false;
}

// Links a new entry at the head of the volume's list and writes its id into the File, which ties
// the two together for later requests. The entry and its copy of the path belong to the registry
// until storage_pop_entry frees them. Running out of memory halts the system.
void storage_push_entry(StorageData* storage, File* file, const char* path) {
    StorageFile* entry = static_cast<StorageFile*>(calloc(1, sizeof(StorageFile)));
    tovu_check(entry != NULL);
    // After 4294967295 the counter wraps to 0 and is moved on to 1, so 0 is never given out and a
    // File with file_id 0 matches no entry.
    if (++last_file_id == 0) last_file_id = 1;
    entry->id = last_file_id;
    entry->file = file;
    // The resolved path is kept, not the alias: "/data/x" opened by two applications with
    // different ids gives two different paths, which do not block each other.
    entry->path = tovu_string_alloc_set_str(path);
    entry->next = storage->files;
    storage->files = entry;
    file->file_id = entry->id;
}

// Walks the links instead of the entries, so that unlinking the head and unlinking an entry
// further on are the same assignment. A file without an entry changes nothing.
void storage_pop_entry(StorageData* storage, const File* file) {
    for (StorageFile** link = &storage->files; *link != NULL; link = &(*link)->next) {
        StorageFile* entry = *link;
        if (entry->file == file && entry->id == file->file_id) {
            *link = entry->next;
            tovu_string_free(entry->path);
            free(entry);
            return;
        }
    }
}

// ---- Commands ------------------------------------------------------------------------------------

bool storage_process_open(Storage* app, File* file, const char* path, TovuThreadId thread_id,
                          bool dir, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // The create flag is set for any open, so opening "/data/x" just for reading, or opening a
    // directory there, also makes a missing data folder.
    const char* resolved = storage_resolve(app, path, thread_id, true);
    StorageData* storage = NULL;
    file->internal_error_id = 0;
    file->error_id = storage_get_data(app, resolved, &storage);
    if (file->error_id != FSE_OK) return false;
    // One path can be open once per volume, whatever the access mode: a second open for reading is
    // refused as well.
    if (storage_path_already_open(storage, resolved)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    if (!dir && (access_mode & FSAM_WRITE)) {
        if (storage->read_only) {
            file->error_id = FSE_DENIED;
            return false;
        }
        storage_data_timestamp(storage);
    }
    // The entry is made before the driver opens the file, because storage_set_file_data halts the
    // system for a file without one. It stays when the driver's open fails, so the File still has
    // to be closed to drop the entry and free the path for another open.
    storage_push_entry(storage, file, resolved);
    const char* driver_path = storage_driver_path(app, storage, resolved);
    return dir ? storage->fs_api->dir.open(storage, file, driver_path)
               : storage->fs_api->file.open(storage, file, driver_path, access_mode, open_mode);
}

bool storage_process_close(Storage* app, File* file, bool dir) {
    // Looks the volume up without checking its status, unlike storage_of_file. A file opened
    // before its volume went away can thus still be closed and its entry freed.
    StorageData* storage = storage_get_storage_by_file(app, file);
    if (storage == NULL) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    bool result = dir ? storage->fs_api->dir.close(storage, file)
                      : storage->fs_api->file.close(storage, file);
    // Follows the driver's close, since storage_get_file_data halts once the entry is gone. The
    // entry is dropped and the event published even when the driver reports a failed close, so the
    // path can be opened again.
    storage_pop_entry(storage, file);
    StorageEvent event = {dir ? StorageEventTypeDirClose : StorageEventTypeFileClose};
    tovu_pubsub_publish(app->pubsub, &event);
    return result;
}

// The volume of an open file, or null with FSE_INVALID_PARAMETER in the file (FSE_NOT_READY
// when the volume went away since the file was opened).
StorageData* storage_of_file(Storage* app, File* file) {
    StorageData* storage = storage_get_storage_by_file(app, file);
    if (storage == NULL) {
        file->error_id = FSE_INVALID_PARAMETER;
    } else if (storage->status != StorageStatusOK) {
        file->internal_error_id = 0;
        file->error_id = FSE_NOT_READY;
        storage = NULL;
    }
    return storage;
}

// A change of an open file: refused on a read-only volume, else the volume is stamped.
bool storage_file_may_change(StorageData* storage, File* file) {
    if (storage->read_only) {
        file->error_id = FSE_DENIED;
        return false;
    }
    // Stamped before the driver is called, so a write that then fails still moves the volume's
    // timestamp.
    storage_data_timestamp(storage);
    return true;
}

// Cuts path2 to as many names as path1 has (so that a path inside path1 becomes path1).
void storage_cut_to_names_of(TovuString* path2, const char* path1) {
    // With path1 "/ext/a" (two names), "/ext/a/b/c" is cut to "/ext/a", while "/ext/ab/c" becomes
    // "/ext/ab" and so does not compare equal. Working in whole names avoids the false match that
    // a cut by length would give.
    size_t names = 0;
    for (const char* p = path1; *p != '\0';) {
        while (*p == '/' || *p == '\\') p++;
        // Slashes at the end start no new name, so "/ext/a/" counts two names just like "/ext/a".
        if (*p == '\0') break;
        names++;
        while (*p != '\0' && *p != '/' && *p != '\\') p++;
    }
    const char* p2 = tovu_string_get_cstr(path2);
    const char* cut = p2;
    // A path2 with fewer names than path1 stops at its end and stays whole. It then names a folder
    // above path1 and is not taken for something inside it.
    for (size_t n = 0; n < names && *cut != '\0'; ++n) {
        while (*cut == '/' || *cut == '\\') cut++;
        while (*cut != '\0' && *cut != '/' && *cut != '\\') cut++;
    }
    tovu_string_left(path2, size_t(cut - p2));
}

// Whether an open file or directory of the volume is the entry at path or lies inside it.
bool storage_path_or_inside_open(StorageData* storage, const char* path, TovuString* scratch) {
    // scratch is overwritten for each entry, so it must not be the string that path points into.
    // The rename passes app->path_storage, which at that moment holds nothing it still needs.
    for (StorageFile* entry = storage->files; entry != NULL; entry = entry->next) {
        tovu_string_set(scratch, entry->path);
        storage_cut_to_names_of(scratch, path);
        if (storage->fs_api->common.equivalent_path(path, tovu_string_get_cstr(scratch))) return true;
    }
    return false;
}

// Two paths of one ready volume that name the same entry (with check_subdir: or the second lies
// inside the first).
bool storage_process_equivalent(Storage* app, const SADataCEquivPath* data) {
    // The request's two scratch strings hold the two paths
    TovuString* path1 = app->path_aliased;
    TovuString* path2 = app->path_storage;
    // Both calls pass create as false. With true, resolving would use app->path_storage as scratch
    // and empty it, and that string is path2 here.
    storage_resolve_into(app, path1, data->path1, data->thread_id, false);
    storage_resolve_into(app, path2, data->path2, data->thread_id, false);
    bool result = false;
    StorageType type = storage_get_type_by_path(tovu_string_get_cstr(path1));
    // Paths on different volumes, outside the volumes or on a volume that is not ready give false
    // without asking the driver, and the request carries no error to tell these cases apart.
    if (type != ST_MAX && type == storage_get_type_by_path(tovu_string_get_cstr(path2)) &&
        app->storage[type].status == StorageStatusOK) {
        StorageData* storage = &app->storage[type];
        if (data->check_subdir) storage_cut_to_names_of(path2, tovu_string_get_cstr(path1));
        result = storage->fs_api->common.equivalent_path(tovu_string_get_cstr(path1),
                                                         tovu_string_get_cstr(path2));
    }
    return result;
}

// A free scratch name in the folder of the driver path `path`, in out.
bool storage_scratch_name(StorageData* storage, const char* path, TovuString* out) {
    // The names tried are ".replace.tmp", then ".replace1.tmp" up to ".replace999.tmp", in the
    // folder of the given path. Only FSE_NOT_EXIST counts as free; any other answer, including a
    // failed stat, moves on to the next number.
    constexpr unsigned kTries = 1000;
    for (unsigned n = 0; n < kTries; ++n) {
        tovu_string_set_str(out, path);
        size_t slash = tovu_string_search_rchar(out, '/', 0);
        if (slash == TOVU_STRING_FAILURE) return false;
        // Keeps the text up to and including the last slash, so the scratch name is in the same
        // folder as the file it stands in for, and moving that file aside stays within the volume.
        tovu_string_left(out, slash + 1);
        if (n == 0) {
            tovu_string_cat_str(out, ".replace.tmp");
        } else {
            tovu_string_cat_printf(out, ".replace%u.tmp", n);
        }
        if (storage->fs_api->common.stat(storage, tovu_string_get_cstr(out), NULL) == FSE_NOT_EXIST) return true;
    }
    return false;
}

// A rename inside one volume by the volume's own rename. An existing file at the new path is
// first moved aside to a scratch name, and removed only once the old path has taken its name
// (put back when that failed), so that no failure loses it.
FS_Error storage_process_rename(Storage* app, const SADataCRename* data) {
    const char* old_path = storage_resolve(app, data->old_path, data->thread_id, false);
    // Resolved into its own string so that old_path, which points into app->path_aliased, stays
    // valid. Only the new path may create the data folder, as the old one has to exist already.
    storage_resolve_into(app, app->path_aliased_new, data->new_path, data->thread_id, true);
    const char* new_path = tovu_string_get_cstr(app->path_aliased_new);
    StorageData* storage = NULL;
    StorageData* target = NULL;
    FS_Error error = storage_get_data(app, old_path, &storage);
    if (error != FSE_OK) return error;
    error = storage_get_data(app, new_path, &target);
    if (error != FSE_OK) return error;
    if (storage != target) return FSE_NOT_IMPLEMENTED;
    if (storage->read_only) return FSE_DENIED;
    // Open entries are checked before the driver paths are built, since the check uses
    // app->path_storage as scratch. A folder that holds an open file is refused too, because that
    // file's registered path would no longer be true after the move.
    if (storage_path_or_inside_open(storage, old_path, app->path_storage) ||
        storage_path_or_inside_open(storage, new_path, app->path_storage)) {
        return FSE_ALREADY_OPEN;
    }
    storage_data_timestamp(storage);
    const FS_Common_Api& fs = storage->fs_api->common;
    storage_driver_path(app, storage, old_path);
    tovu_string_set_str(app->path_storage_new, storage->fs_api->storage.prefix(storage));
    tovu_string_cat_str(app->path_storage_new, new_path + 4);
    const char* from = tovu_string_get_cstr(app->path_storage);
    const char* to = tovu_string_get_cstr(app->path_storage_new);

    FileInfo old_info = {}, new_info = {};
    // A missing old path ends the request here, before a file at the new path has been touched.
    error = fs.stat(storage, from, &old_info);
    if (error != FSE_OK) return error;
    bool replace = fs.stat(storage, to, &new_info) == FSE_OK && !file_info_is_dir(&old_info) &&
                   !file_info_is_dir(&new_info);
    // With nothing at the new path, or with a folder on either side, the driver's rename alone
    // decides the outcome and nothing is moved aside.
    if (!replace) return fs.rename(storage, from, to);
    TovuString* aside = app->path_aliased; // the old path's resolved form is not needed any more
    if (!storage_scratch_name(storage, to, aside)) return FSE_EXIST;
    error = fs.rename(storage, to, tovu_string_get_cstr(aside));
    if (error != FSE_OK) return error;
    error = fs.rename(storage, from, to);
    if (error != FSE_OK) {
        // If putting the file back fails too, its content still exists under the scratch name; the
        // log line is the one place where that name is told. The caller gets the error of the
        // rename that failed first.
        if (fs.rename(storage, tovu_string_get_cstr(aside), to) != FSE_OK) {
            TOVU_LOG_E(TAG, "Rename failed, the replaced file is kept as %s", tovu_string_get_cstr(aside));
        }
        return error;
    }
    // The new file is already in place, so a leftover scratch file is only logged and the request
    // still succeeds. The next rename in that folder finds the name taken and tries another
    // number.
    if (fs.remove(storage, tovu_string_get_cstr(aside)) != FSE_OK) {
        TOVU_LOG_E(TAG, "Cannot remove %s", tovu_string_get_cstr(aside));
    }
    return FSE_OK;
}

// Handles the commands that take a single path. The partition command is dealt with first because
// its path "/" names no volume and storage_get_data would refuse it. The other commands need a
// ready volume, except formatting.
FS_Error storage_process_path(Storage* app, StorageMessage* message) {
    const SADataPath* data = &message->data->path;
    const char* path = storage_resolve(app, data->path, data->thread_id,
                                       message->command == StorageCommandCommonMkDir);
    if (message->command == StorageCommandSDMakePartitions) {
        if (strcmp(path, "/") != 0) return FSE_INVALID_NAME;
        // Partitioning touches both volumes, so one that is read-only is enough to refuse it.
        // storage_volumes_start leaves "/bkp" read-only after a good mount;
        // StorageCommandBackupReadOnly has to clear that first.
        if (app->storage[ST_BKP].read_only || app->storage[ST_EXT].read_only) return FSE_DENIED;
        FS_Error error = storage_ext_mk_partititons();
        storage_data_timestamp(&app->storage[ST_BKP]);
        storage_data_timestamp(&app->storage[ST_EXT]);
        return error;
    }
    StorageData* storage = NULL;
    FS_Error error = storage_get_data(app, path, &storage);
    // A volume that did not mount is what formatting repairs: any volume with a driver may be
    // formatted, mounted or not
    bool formats = message->command == StorageCommandSDFormat && error == FSE_NOT_READY &&
                   storage->fs_api != NULL;
    if (error != FSE_OK && !formats) return error;
    switch (message->command) {
        case StorageCommandCommonRemove:
            if (storage_path_already_open(storage, path)) return FSE_ALREADY_OPEN;
            if (storage->read_only) return FSE_DENIED;
            storage_data_timestamp(storage);
            return storage->fs_api->common.remove(storage, storage_driver_path(app, storage, path));
        case StorageCommandCommonMkDir:
            if (storage->read_only) return FSE_DENIED;
            storage_data_timestamp(storage);
            return storage->fs_api->common.mkdir(storage, storage_driver_path(app, storage, path));
        case StorageCommandSDFormat:
            if (storage->read_only) return FSE_DENIED;
            // The stamp follows whether or not formatting succeeded, since a format that fails
            // halfway may have changed the volume as well.
            error = storage->fs_api->storage.format(storage);
            storage_data_timestamp(storage);
            return error;
        case StorageCommandSDUnmount:
            if (storage->read_only) return FSE_DENIED;
            error = storage->fs_api->storage.unmount(storage);
            storage_data_timestamp(storage);
            return error;
        case StorageCommandSDMount:
            if (storage->read_only) return FSE_DENIED;
            error = storage->fs_api->storage.mount(storage);
            storage_data_timestamp(storage);
            return error;
        // Nothing is left to ask: a path that names no volume or a volume that is not ready was
        // already answered with its error before the switch.
        case StorageCommandSDStatus:
            return FSE_OK;
        default:
            tovu_crash("StorageSrv: unknown path command");
    }
}

// Brings the card up and mounts its volumes as at start: "/bkp" first, refused with the old
// partition table, then read-only, then "/ext". False when the card did not come up.
bool storage_volumes_start(Storage* app) {
    StorageData* bkp = &app->storage[ST_BKP];
    StorageData* ext = &app->storage[ST_EXT];
    if (storage_ext_init_bsp() != 0) {
        TOVU_LOG_E(TAG, "Storage bsp init failed: %d", 1);
        return false;
    }
    if (storage_ext_mount(bkp) != FSE_OK) {
        TOVU_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(bkp->status));
        // True although nothing is mounted: the result speaks of the card, not of the volumes. The
        // caller then does not mark the card as lost and does not start retrying. "/ext" stays
        // unmounted, as it is mounted only after "/bkp" has passed its checks.
        return true;
    }
    uint64_t total = 0;
    FS_Error error = bkp->fs_api->common.fs_info(bkp, bkp->fs_api->storage.prefix(bkp), &total, NULL);
    if (error != FSE_OK) {
        TOVU_LOG_E(TAG, "Backup check failed: %s", filesystem_api_error_get_desc(error));
        storage_ext_unmount(bkp);
    } else if (total >= STORAGE_BKP_MAX_TOTAL) {
        TOVU_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   (unsigned long long)(total >> 20));
        storage_ext_unmount(bkp);
    } else {
        bkp->read_only = true;
        if (storage_ext_mount(ext) != FSE_OK) {
            TOVU_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(ext->status));
        }
    }
    return true;
}

// Before every request: a card that stopped answering takes both volumes out of service (the
// status says not ready, open files answer not ready); a lost card is brought up again and its
// volumes mounted, at most once every STORAGE_CARD_RETRY_MS.
void storage_card_check(Storage* app) {
    StorageData* bkp = &app->storage[ST_BKP];
    StorageData* ext = &app->storage[ST_EXT];
    uint32_t now = tovu_get_tick();
    // At least one volume must be in service for the card to count as lost here. A card that came
    // up but whose volumes did not mount is left alone, and one already marked lost is not asked
    // again.
    if (!app->card_lost && !storage_ext_card_alive() &&
        (bkp->status == StorageStatusOK || ext->status == StorageStatusOK)) {
        TOVU_LOG_E(TAG, "Card lost: both volumes not ready");
        StorageData* volumes[] = {bkp, ext};
        for (StorageData* volume : volumes) {
            if (volume->status == StorageStatusOK) (void)storage_ext_unmount(volume);
            // Set after unmounting, so the volume ends as not ready whatever status the unmount
            // left. The registry entries are kept; their files get FSE_NOT_READY from
            // storage_of_file until they are closed.
            volume->status = StorageStatusNotReady;
        }
        app->card_lost = true;
        // Starts the wait at the loss, so the first attempt to bring the card back comes a whole
        // interval later and not with the next request.
        app->card_retry_tick = now;
        return;
    }
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ticks. As this runs only with a request, an idle service does not retry.
    if (app->card_lost && now - app->card_retry_tick >= tovu_ms_to_ticks(STORAGE_CARD_RETRY_MS)) {
        // Taken before the attempt, so a failed one also waits the whole interval and a missing
        // card does not slow down each request.
        app->card_retry_tick = now;
        if (storage_volumes_start(app)) {
            app->card_lost = false;
            TOVU_LOG_I(TAG, "Card back: backup %s, external %s", storage_data_status_text(bkp->status),
                       storage_data_status_text(ext->status));
        }
    }
}

} // namespace

extern "C" {

const char* storage_data_status_text(StorageStatus status) {
    switch (status) {
        case StorageStatusOK:
            return "ok";
        case StorageStatusNotReady:
            return "not ready";
        case StorageStatusNotMounted:
            return "not mounted";
        case StorageStatusNoFS:
            return "no filesystem";
        case StorageStatusNotAccessible:
            return "not accessible";
        case StorageStatusErrorInternal:
            return "internal";
        default:
            return "unknown";
    }
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = tovu_hal_rtc_get_timestamp();
}

// Gives back the driver state stored by storage_set_file_data, or null when none was stored, as
// entries start zeroed. The file must have an entry in this very volume; otherwise the system
// halts.
void* storage_get_file_data(StorageData* storage, const File* file) {
    StorageFile* entry = storage_find_entry(storage, file);
    tovu_check(entry != NULL);
    return entry->file_data;
}

void storage_set_file_data(StorageData* storage, const File* file, void* file_data) {
    StorageFile* entry = storage_find_entry(storage, file);
    tovu_check(entry != NULL);
    entry->file_data = file_data;
}

// Runs one request to its end: the card check first, then the command, whose answer goes into
// return_data. Requests on an open file get a zero or false answer before the volume is looked up,
// so a refused one still returns a defined value and the reason is in the File's error_id.
// Requests on a path return their error directly.
void storage_process_message(Storage* app, StorageMessage* message) {
    storage_card_check(app);
    SAData* data = message->data;
    SAReturn* ret = message->return_data;
    StorageData* storage = NULL;
    switch (message->command) {
        case StorageCommandFileOpen:
            ret->bool_value = storage_process_open(app, data->fopen.file, data->fopen.path,
                                                   data->fopen.thread_id, false,
                                                   data->fopen.access_mode, data->fopen.open_mode);
            break;
        case StorageCommandDirOpen:
            ret->bool_value = storage_process_open(app, data->dopen.file, data->dopen.path,
                                                   data->dopen.thread_id, true, FSAM_READ,
                                                   FSOM_OPEN_EXISTING);
            break;
        case StorageCommandFileClose:
            ret->bool_value = storage_process_close(app, data->file.file, false);
            break;
        case StorageCommandDirClose:
            ret->bool_value = storage_process_close(app, data->file.file, true);
            break;
        case StorageCommandFileRead:
            ret->uint16_value = 0;
            if ((storage = storage_of_file(app, data->fread.file)) != NULL) {
                ret->uint16_value = uint16_t(storage->fs_api->file.read(
                    storage, data->fread.file, data->fread.buff, data->fread.bytes_to_read));
            }
            break;
        case StorageCommandFileWrite:
            ret->uint16_value = 0;
            // The order of the two tests matters: storage_file_may_change reads the volume and
            // must not be reached with null.
            if ((storage = storage_of_file(app, data->fwrite.file)) != NULL &&
                storage_file_may_change(storage, data->fwrite.file)) {
                ret->uint16_value = uint16_t(storage->fs_api->file.write(
                    storage, data->fwrite.file, data->fwrite.buff, data->fwrite.bytes_to_write));
            }
            break;
        case StorageCommandFileSeek:
            ret->bool_value = false;
            if ((storage = storage_of_file(app, data->fseek.file)) != NULL) {
                ret->bool_value = storage->fs_api->file.seek(storage, data->fseek.file,
                                                             data->fseek.offset, data->fseek.from_start);
            }
            break;
        case StorageCommandFileTell:
            ret->uint64_value = 0;
            if ((storage = storage_of_file(app, data->file.file)) != NULL) {
                ret->uint64_value = storage->fs_api->file.tell(storage, data->file.file);
            }
            break;
        case StorageCommandFileTruncate:
            ret->bool_value = false;
            if ((storage = storage_of_file(app, data->file.file)) != NULL &&
                storage_file_may_change(storage, data->file.file)) {
                ret->bool_value = storage->fs_api->file.truncate(storage, data->file.file);
            }
            break;
        case StorageCommandFileSize:
            ret->uint64_value = 0;
            if ((storage = storage_of_file(app, data->file.file)) != NULL) {
                ret->uint64_value = storage->fs_api->file.size(storage, data->file.file);
            }
            break;
        case StorageCommandFileSync:
            ret->bool_value = false;
            // Syncing counts as a change: it is refused on a read-only volume and moves the
            // timestamp.
            if ((storage = storage_of_file(app, data->file.file)) != NULL &&
                storage_file_may_change(storage, data->file.file)) {
                ret->bool_value = storage->fs_api->file.sync(storage, data->file.file);
            }
            break;
        case StorageCommandFileEof:
            ret->bool_value = false;
            if ((storage = storage_of_file(app, data->file.file)) != NULL) {
                ret->bool_value = storage->fs_api->file.eof(storage, data->file.file);
            }
            break;
        case StorageCommandDirRead:
            ret->bool_value = false;
            if ((storage = storage_of_file(app, data->dread.file)) != NULL) {
                ret->bool_value = storage->fs_api->dir.read(storage, data->dread.file,
                                                            data->dread.fileinfo, data->dread.name,
                                                            data->dread.name_length);
            }
            break;
        case StorageCommandDirRewind:
            ret->bool_value = false;
            if ((storage = storage_of_file(app, data->file.file)) != NULL) {
                ret->bool_value = storage->fs_api->dir.rewind(storage, data->file.file);
            }
            break;
        case StorageCommandCommonTimestamp: {
            const char* path = storage_resolve(app, data->ctimestamp.path, data->ctimestamp.thread_id, false);
            ret->error_value = storage_get_data(app, path, &storage);
            // The caller's variable is written only on success and keeps its old value when the
            // path is refused or the volume is not ready.
            if (ret->error_value == FSE_OK) *data->ctimestamp.timestamp = storage->timestamp;
            break;
        }
        case StorageCommandCommonStat: {
            const char* path = storage_resolve(app, data->cstat.path, data->cstat.thread_id, false);
            ret->error_value = storage_get_data(app, path, &storage);
            if (ret->error_value == FSE_OK) {
                ret->error_value = storage->fs_api->common.stat(
                    storage, storage_driver_path(app, storage, path), data->cstat.fileinfo);
            }
            break;
        }
        case StorageCommandCommonFSInfo: {
            const char* path = storage_resolve(app, data->cfsinfo.fs_path, data->cfsinfo.thread_id, false);
            ret->error_value = storage_get_data(app, path, &storage);
            if (ret->error_value == FSE_OK) {
                // The flag is optional and is filled in before the driver is asked, so it is set
                // even if reading the sizes then fails.
                if (data->cfsinfo.is_read_only != NULL) *data->cfsinfo.is_read_only = storage->read_only;
                ret->error_value = storage->fs_api->common.fs_info(
                    storage, storage_driver_path(app, storage, path), data->cfsinfo.total_space,
                    data->cfsinfo.free_space);
            }
            break;
        }
        case StorageCommandSDInfo: {
            const char* path = storage_resolve(app, data->sdinfo.path, data->sdinfo.thread_id, false);
            ret->error_value = storage_get_data(app, path, &storage);
            if (ret->error_value == FSE_OK) {
                ret->error_value = storage->fs_api->storage.info(storage, data->sdinfo.info);
                storage_data_timestamp(storage);
            }
            break;
        }
        case StorageCommandCommonRemove:
        case StorageCommandCommonMkDir:
        case StorageCommandSDFormat:
        case StorageCommandSDMakePartitions:
        case StorageCommandSDUnmount:
        case StorageCommandSDStatus:
        case StorageCommandSDMount:
            ret->error_value = storage_process_path(app, message);
            break;
        case StorageCommandCommonResolvePath: {
            TovuString* path = data->cresolvepath.path;
            // The caller's string is both input and output. It is resolved into app->path_aliased
            // first and copied back afterwards, so it is not read while being overwritten.
            // Resolving "/data" here also makes a missing data folder, and a path that names no
            // volume comes back without an error.
            storage_resolve(app, tovu_string_get_cstr(path), data->cresolvepath.thread_id, true);
            tovu_string_set(path, app->path_aliased);
            break;
        }
        case StorageCommandCommonEquivalentPath:
            ret->bool_value = storage_process_equivalent(app, &data->cequivpath);
            break;
        case StorageCommandCommonRename:
            ret->error_value = storage_process_rename(app, &data->crename);
            // The service loop empties only the two strings shared by the other commands; the two
            // used by the rename alone are emptied here, on success and on failure.
            tovu_string_set_str(app->path_aliased_new, "");
            tovu_string_set_str(app->path_storage_new, "");
            break;
        case StorageCommandBackupReadOnly:
            // Sets just the flag, without remounting. It lasts until the next change or until
            // storage_volumes_start mounts "/bkp" again after a lost card, which makes it
            // read-only once more.
            app->storage[ST_BKP].read_only = data->readonly.readonly;
            ret->bool_value = true;
            break;
        default:
            tovu_crash("StorageSrv: unknown command");
    }
}

// Builds the whole service state before anyone can send a request. Zeroed memory makes card_lost
// start as false. A missing card or a failed mount is no reason to stop: the service starts anyway
// and answers that the volumes are not ready.
Storage* storage_app_alloc(void) {
    Storage* app = static_cast<Storage*>(calloc(1, sizeof(Storage)));
    tovu_check(app != NULL);
    app->message_queue = tovu_message_queue_alloc(STORAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->pubsub = tovu_pubsub_alloc();
    app->path_aliased = tovu_string_alloc();
    app->path_storage = tovu_string_alloc();
    tovu_string_reserve(app->path_aliased, STORAGE_PATH_RESERVE);
    tovu_string_reserve(app->path_storage, STORAGE_PATH_RESERVE);
    app->path_aliased_new = tovu_string_alloc();
    app->path_storage_new = tovu_string_alloc();
    tovu_string_reserve(app->path_aliased_new, STORAGE_PATH_RESERVE);
    tovu_string_reserve(app->path_storage_new, STORAGE_PATH_RESERVE);

    for (unsigned i = 0; i < ST_MAX; ++i) {
        // Both volumes start out of service, and a later successful mount has to change that.
        app->storage[i].status = StorageStatusNotReady;
        app->storage[i].files = NULL;
        storage_data_timestamp(&app->storage[i]);
    }
    StorageData* bkp = &app->storage[ST_BKP];
    StorageData* ext = &app->storage[ST_EXT];
    storage_ext_init(bkp, 0);
    storage_ext_init(ext, 1);
    bkp->read_only = false;
    ext->read_only = false;

    // A card missing at start is looked for again at the next requests
    if (!storage_volumes_start(app)) {
        app->card_lost = true;
        app->card_retry_tick = tovu_get_tick();
    }
    storage_posix_api_init(app);
    return app;
}

} // extern "C"

// The record is created once the state is complete, so a client that finds it can use the queue at
// once. After that this thread alone works on the registry and the path strings, which is why they
// have no lock.
int32_t storage_srv(void* context) {
    (void)context;
    Storage* app = storage_app_alloc();
    tovu_record_create(RECORD_STORAGE, app);
    for (;;) {
        StorageMessage message;
        tovu_check(tovu_message_queue_get(app->message_queue, &message, TovuWaitForever) ==
                   TovuStatusOk);
        storage_process_message(app, &message);
        tovu_string_set_str(app->path_aliased, "");
        tovu_string_set_str(app->path_storage, "");
        // Must stay last: the lock tells the sender that its answer is ready, and message.data and
        // message.return_data are pointers that may stop being valid once the sender goes on.
        api_lock_unlock(message.lock);
    }
    return 0;
}
