/*
 * Serves files held in memory to the library as drive C. mem_fs_put stores bytes by path,
 * mem_fs_register installs the callbacks, and each successful open allocates an Open with its own
 * position, which close_cb frees. The library strips the drive prefix before open_cb, so
 * "C:/a.bin" is looked up as "/a.bin".
 */
#include "mem_fs.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace lvtest {

namespace {

std::map<std::string, std::vector<uint8_t>> files;

struct Open {
    // Points into the map, so putting the same path again changes what an open handle reads.
    const std::vector<uint8_t>* data;
    uint32_t pos;
};

void* open_cb(lv_fs_drv_t*, const char* path, lv_fs_mode_t mode) {
    auto it = files.find(path);
    if (it == files.end() || mode != LV_FS_MODE_RD) {
        return nullptr;
    }
    return new Open{&it->second, 0};
}
lv_fs_res_t close_cb(lv_fs_drv_t*, void* f) {
    delete static_cast<Open*>(f);
    return LV_FS_RES_OK;
}
lv_fs_res_t read_cb(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    Open* o = static_cast<Open*>(f);
    uint32_t size = uint32_t(o->data->size());
    // Checking the position first keeps the unsigned subtraction from wrapping; with 10 bytes,
    // position 8 and a request for 4, n is 2.
    uint32_t n = o->pos >= size ? 0 : std::min(btr, size - o->pos);
    if (n > 0) {
        memcpy(buf, o->data->data() + o->pos, n);
    }
    o->pos += n;
    *br = n;
    return LV_FS_RES_OK;
}
// as the firmware's driver: from the end, the size less the offset
lv_fs_res_t seek_cb(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    Open* o = static_cast<Open*>(f);
    uint32_t size = uint32_t(o->data->size());
    o->pos = whence == LV_FS_SEEK_SET ? pos : whence == LV_FS_SEEK_CUR ? o->pos + pos : (pos <= size ? size - pos : 0);
    return LV_FS_RES_OK;
}
lv_fs_res_t tell_cb(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = static_cast<Open*>(f)->pos;
    return LV_FS_RES_OK;
}

// Static because the library keeps the pointer after registration.
lv_fs_drv_t drv;

} // namespace

void mem_fs_register() {
    lv_fs_drv_init(&drv);
    drv.letter = 'C';
    drv.open_cb = open_cb;
    drv.close_cb = close_cb;
    drv.read_cb = read_cb;
    drv.seek_cb = seek_cb;
    drv.tell_cb = tell_cb;
    lv_fs_drv_register(&drv);
}

void mem_fs_put(const std::string& path, std::vector<uint8_t> bytes) { files[path] = std::move(bytes); }

} // namespace lvtest
