// File-system drivers: a path "X:..." goes to the driver of letter X, a path without a letter to
// the default drive.
#include "lv_private.h"

#include <string.h>

// Routes file and directory calls to registered drivers. Opening resolves the path to a driver,
// calls its open callback and stores both driver and handle in the caller's struct; later calls go
// straight to that driver. A null driver in the struct marks it as not open, which is how calls
// after a failed open or a close are turned away. A callback the driver leaves null is reported as
// not implemented. The list of drivers is held in lv_global.
void lv_fs_drv_init(lv_fs_drv_t* drv) { memset(drv, 0, sizeof *drv); }

// Stores the pointer, not a copy, so the driver struct must stay alive as long as paths may be
// resolved to it.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    lv_global.fs_drvs = static_cast<lv_fs_drv_t**>(
        lv_realloc(lv_global.fs_drvs, sizeof(lv_fs_drv_t*) * (lv_global.fs_drv_cnt + 1)));
    lv_global.fs_drvs[lv_global.fs_drv_cnt++] = drv;
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    // Searched from the newest backwards, so a driver registered later takes over a letter that is
    // already in use.
    for (uint32_t i = lv_global.fs_drv_cnt; i > 0; i--) {
        if (lv_global.fs_drvs[i - 1]->letter == letter) {
            return lv_global.fs_drvs[i - 1];
        }
    }
    return nullptr;
}

// A driver without a ready callback counts as ready; a letter without a driver does not.
bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* d = lv_fs_get_drv(letter);
    return d != nullptr && (d->ready_cb == nullptr || d->ready_cb(d));
}

/* The driver for a path and the path the driver sees. */
static lv_fs_drv_t* resolve(const char* path, const char** rest) {
    char letter = LV_FS_DEFAULT_DRIVE_LETTER;
    *rest = path;
    // "S:/a.bin" gives letter S and "/a.bin", while "a.bin" goes whole to the default drive.
    // Testing the first character first keeps an empty path from being read past its end.
    if (path[0] != '\0' && path[1] == ':') {
        letter = path[0];
        *rest = path + 2;
    }
    return lv_fs_get_drv(letter);
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    // Cleared before any check, so after a failed open the struct is still valid to pass to the
    // other calls, which answer LV_FS_RES_INV_PARAM.
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    if (path == nullptr) {
        return LV_FS_RES_INV_PARAM;
    }
    const char* rest;
    lv_fs_drv_t* drv = resolve(path, &rest);
    if (drv == nullptr) {
        return LV_FS_RES_NOT_EX;
    }
    if (drv->ready_cb != nullptr && !drv->ready_cb(drv)) {
        return LV_FS_RES_HW_ERR;
    }
    if (drv->open_cb == nullptr) {
        return LV_FS_RES_NOT_IMP;
    }
    void* f = drv->open_cb(drv, rest, mode);
    // Drivers report failure by a null handle alone, so the cause is lost and the result is the
    // general LV_FS_RES_UNKNOWN.
    if (f == nullptr) {
        return LV_FS_RES_UNKNOWN;
    }
    file_p->file_d = f;
    file_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if (file_p->drv == nullptr) {
        return LV_FS_RES_INV_PARAM;
    }
    // The driver's result is kept for the caller, but the struct is cleared even when closing
    // fails, so a second close does not reach the driver with the old handle.
    lv_fs_res_t r = file_p->drv->close_cb != nullptr ? file_p->drv->close_cb(file_p->drv, file_p->file_d)
                                                      : LV_FS_RES_NOT_IMP;
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    return r;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    uint32_t dummy;
    if (br == nullptr) br = &dummy;
    *br = 0;
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, br);
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    uint32_t dummy;
    // As in lv_fs_read, drivers get a valid count pointer even when the caller passes null.
    if (bw == nullptr) bw = &dummy;
    *bw = 0;
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->write_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->seek_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    *pos = 0;
    // The position has already been set to 0, so unlike the counts of read and write, pos must not
    // be null.
    if (file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (file_p->drv->tell_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    // The same contract as lv_fs_open: the struct stays marked as not open until the driver has
    // returned a handle.
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    if (path == nullptr) return LV_FS_RES_INV_PARAM;
    const char* rest;
    lv_fs_drv_t* drv = resolve(path, &rest);
    if (drv == nullptr) return LV_FS_RES_NOT_EX;
    if (drv->dir_open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* d = drv->dir_open_cb(drv, rest);
    if (d == nullptr) return LV_FS_RES_UNKNOWN;
    rddir_p->dir_d = d;
    rddir_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    // The caller sees an empty name if the read fails early; with a length of 0 the buffer is left
    // untouched.
    if (fn_len > 0) fn[0] = '\0';
    if (rddir_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if (rddir_p->drv->dir_read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if (rddir_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    // As with files, the handle is dropped whatever the driver answers.
    lv_fs_res_t r = rddir_p->drv->dir_close_cb != nullptr ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d)
                                                          : LV_FS_RES_NOT_IMP;
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    return r;
}
