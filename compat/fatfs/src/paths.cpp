// Following a path from the root directory, component by component.

#include "core.h"

namespace ffimpl {

// Feeds each parsed component to a lookup in the current directory and enters the directory found.
// A missing last name stays FR_NO_FILE, while a missing parent or a file used as one gives
// FR_NO_PATH.
FRESULT resolve(DIR* dp, const TCHAR* path, DWORD avoid) {
    FATFS* fs = dp->obj.fs;
    while (*path == '/' || *path == '\\') path++;
    dir_root(fs, dp);
    if (BYTE(*path) < ' ') {
        dp->sfn[11] = kNameNone;
        return dir_rewind(dp);
    }
    for (;;) {
        FRESULT res = parse_component(dp, &path);
        if (res != FR_OK) return res;
        res = dir_lookup(dp);
        bool last = dp->sfn[11] & kNameLast;
        if (res != FR_OK) return (res == FR_NO_FILE && !last) ? FR_NO_PATH : res;
        if (last) return FR_OK;
        if (!(found_attr(dp) & AM_DIR)) return FR_NO_PATH;
        dir_enter(dp);
        // Reached only for parents, since a last component has already returned above.
        if (avoid && dp->obj.start == avoid) return FR_DENIED;
    }
}

} // namespace ffimpl
