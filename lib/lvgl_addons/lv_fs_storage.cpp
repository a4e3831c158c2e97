// The graphics library's file-system driver over the storage service. The library calls it in
// the thread that uses the library; every call waits for the storage service's answer.
#include "lv_fs_storage.h"

#include "storage.h"

#include "tovu/core/record.h"

#include <stdint.h>

namespace {

Storage* driver_storage(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

// A write open never creates a file: only files that exist are opened, read-only when the
// library asks to read only.
void* storage_fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(driver_storage(drv));
    FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if (!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t storage_fs_close(lv_fs_drv_t* drv, void* file_p) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    bool closed = storage_file_close(file);
    storage_file_free(file);
    return lv_storage_fs_convert_res(closed);
}

// A short transfer shows only in the count.
lv_fs_res_t storage_fs_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    (void)drv;
    *br = storage_file_read(static_cast<File*>(file_p), buf, btr);
    return LV_FS_RES_OK;
}

lv_fs_res_t storage_fs_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    (void)drv;
    *bw = storage_file_write(static_cast<File*>(file_p), buf, btw);
    return LV_FS_RES_OK;
}

// From the end, an offset beyond the size lands at the start; an unknown whence too.
lv_fs_res_t storage_fs_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    uint64_t target = 0;
    switch (whence) {
        case LV_FS_SEEK_SET:
            target = pos;
            break;
        case LV_FS_SEEK_CUR:
            target = storage_file_tell(file) + pos;
            break;
        case LV_FS_SEEK_END: {
            uint64_t size = storage_file_size(file);
            target = pos <= size ? size - pos : 0;
            break;
        }
        default:
            target = 0;
            break;
    }
    if (target > UINT32_MAX) {
        target = UINT32_MAX;
    }
    return lv_storage_fs_convert_res(storage_file_seek(file, static_cast<uint32_t>(target), true));
}

lv_fs_res_t storage_fs_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p) {
    (void)drv;
    *pos_p = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* storage_fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(driver_storage(drv));
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

// The next entry's name only.
lv_fs_res_t storage_fs_dir_read(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len) {
    (void)drv;
    uint16_t length = fn_len > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(fn_len);
    return lv_storage_fs_convert_res(storage_dir_read(static_cast<File*>(rddir_p), nullptr, fn, length));
}

lv_fs_res_t storage_fs_dir_close(lv_fs_drv_t* drv, void* rddir_p) {
    (void)drv;
    File* dir = static_cast<File*>(rddir_p);
    bool closed = storage_dir_close(dir);
    storage_file_free(dir);
    return lv_storage_fs_convert_res(closed);
}

} // namespace

extern "C" {

lv_fs_drv_t lv_storage_fs_driver = {
    .letter = 'C',
    .cache_size = 0,
    .ready_cb = nullptr,
    .open_cb = storage_fs_open,
    .close_cb = storage_fs_close,
    .read_cb = storage_fs_read,
    .write_cb = storage_fs_write,
    .seek_cb = storage_fs_seek,
    .tell_cb = storage_fs_tell,
    .dir_open_cb = storage_fs_dir_open,
    .dir_read_cb = storage_fs_dir_read,
    .dir_close_cb = storage_fs_dir_close,
    .user_data = nullptr,
};

lv_fs_res_t lv_storage_fs_convert_res(bool success) {
    return success ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

void lv_storage_driver_init(void) {
    lv_storage_fs_driver.user_data = tovu_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&lv_storage_fs_driver);
}

} // extern "C"
