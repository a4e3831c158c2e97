// File-system drivers: a path with a drive letter goes to that letter's driver without the
// letter and colon, a path without one to the default drive 'C' as it is; results pass through.
#include "lvgl_test.h"

#include "firmware_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using dolv::test::run_firmware;

namespace {

// A driver over one in-memory file "/ext/a.txt" that records the paths it is asked for.
struct MemFile {
    uint32_t pos = 0;
};
std::vector<std::string> opened;
const char content[] = "0123456789";

void* open_cb(lv_fs_drv_t*, const char* path, lv_fs_mode_t mode) {
    opened.push_back(std::string(path) + (mode == LV_FS_MODE_RD ? " r" : " w"));
    return strcmp(path, "/ext/a.txt") == 0 ? new MemFile : nullptr;
}
lv_fs_res_t close_cb(lv_fs_drv_t*, void* f) {
    delete static_cast<MemFile*>(f);
    return LV_FS_RES_OK;
}
lv_fs_res_t read_cb(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    MemFile* m = static_cast<MemFile*>(f);
    uint32_t n = std::min<uint32_t>(btr, uint32_t(sizeof content - 1) - m->pos);
    memcpy(buf, content + m->pos, n);
    m->pos += n;
    *br = n;
    return LV_FS_RES_OK;
}
lv_fs_res_t seek_cb(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    MemFile* m = static_cast<MemFile*>(f);
    m->pos = whence == LV_FS_SEEK_SET ? pos : whence == LV_FS_SEEK_CUR ? m->pos + pos : 10 - pos;
    return m->pos <= 10 ? LV_FS_RES_OK : LV_FS_RES_INV_PARAM;
}
lv_fs_res_t tell_cb(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = static_cast<MemFile*>(f)->pos;
    return LV_FS_RES_OK;
}

} // namespace

TEST(LvglFs, DriveLettersAndTheDefaultDrive) {
    auto r = run_firmware([] {
        lvtest::start(nullptr, nullptr);
        static lv_fs_drv_t drv;
        lv_fs_drv_init(&drv);
        drv.letter = 'C';
        drv.open_cb = open_cb;
        drv.close_cb = close_cb;
        drv.read_cb = read_cb;
        drv.seek_cb = seek_cb;
        drv.tell_cb = tell_cb;
        lv_fs_drv_register(&drv);
        EXPECT_EQ(lv_fs_get_drv('C'), &drv);
        EXPECT_EQ(lv_fs_get_drv('D'), nullptr);
        EXPECT_TRUE(lv_fs_is_ready('C'));

        lv_fs_file_t f;
        char buf[8] = {};
        uint32_t n = 0;
        for (const char* path : {"C:/ext/a.txt", "/ext/a.txt"}) {
            SCOPED_TRACE(path);
            ASSERT_EQ(lv_fs_open(&f, path, LV_FS_MODE_RD), LV_FS_RES_OK);
            ASSERT_EQ(lv_fs_seek(&f, 3, LV_FS_SEEK_SET), LV_FS_RES_OK);
            ASSERT_EQ(lv_fs_read(&f, buf, 4, &n), LV_FS_RES_OK);
            EXPECT_EQ(n, 4u);
            EXPECT_EQ(std::string(buf, 4), "3456");
            uint32_t pos = 0;
            EXPECT_EQ(lv_fs_tell(&f, &pos), LV_FS_RES_OK);
            EXPECT_EQ(pos, 7u);
            EXPECT_EQ(lv_fs_seek(&f, 20, LV_FS_SEEK_CUR), LV_FS_RES_INV_PARAM);  // the driver's own result
            EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
        }
        EXPECT_EQ(opened, (std::vector<std::string>{"/ext/a.txt r", "/ext/a.txt r"}));

        // what the driver cannot open, what no driver serves, what the driver lacks
        EXPECT_NE(lv_fs_open(&f, "C:/missing", LV_FS_MODE_WR), LV_FS_RES_OK);
        EXPECT_EQ(opened.back(), "/missing w");
        EXPECT_EQ(lv_fs_open(&f, "D:/ext/a.txt", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
        ASSERT_EQ(lv_fs_open(&f, "/ext/a.txt", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_write(&f, "x", 1, &n), LV_FS_RES_NOT_IMP);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_INV_PARAM);  // closed already
        lv_fs_dir_t d;
        EXPECT_EQ(lv_fs_dir_open(&d, "/ext"), LV_FS_RES_NOT_IMP);
    });
    EXPECT_CORE_PASSED(r);
}
