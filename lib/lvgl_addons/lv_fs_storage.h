// The graphics library's file-system driver on drive 'C' (the library's default drive) over the
// storage service: "C:/ext/apps_assets/x.png" and "/ext/apps_assets/x.png" name the same file on
// the card. File and directory handles are the storage service's File objects.
#pragma once

#include <stdbool.h>

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Opens the record "storage" and registers the driver; once, after lv_init. */
void lv_storage_driver_init(void);

/** A storage success is LV_FS_RES_OK, a failure LV_FS_RES_HW_ERR. */
lv_fs_res_t lv_storage_fs_convert_res(bool success);

/** The driver record (letter 'C', no cache, no ready callback). */
extern lv_fs_drv_t lv_storage_fs_driver;

#ifdef __cplusplus
}
#endif
