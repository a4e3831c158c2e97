// The graphics library's drive 'C' over the real storage service, on a card the service
// partitioned: paths with and without the drive, write opens that create nothing, seeks,
// transfers and directories.
#include "storage_test_util.h"

#include "lvgl_addons/lv_fs_storage.h"

#include "tovu/core/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace storage_test;

// The firmware's abort (the library's stop on a broken contract), which the test has no main of
// the firmware to bring.
extern "C" void dolv_fw_abort(void) {
    tovu_crash("AbortHandler");
}

namespace {

void put_file(Storage* storage, const char* path, const std::string& bytes) {
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    ASSERT_EQ(storage_file_write(file, bytes.data(), uint32_t(bytes.size())), bytes.size());
    storage_file_free(file);
}

std::string read_all(const char* path) {
    lv_fs_file_t f;
    EXPECT_EQ(lv_fs_open(&f, path, LV_FS_MODE_RD), LV_FS_RES_OK) << path;
    char buf[64];
    uint32_t n = 0;
    EXPECT_EQ(lv_fs_read(&f, buf, sizeof buf, &n), LV_FS_RES_OK);
    EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
    return std::string(buf, n);
}

class LvglFs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { board_ = new std::string(repartitioned_board()); }
    static void TearDownTestSuite() { delete board_; }

    // body runs with the library started and the driver registered; the card holds
    // "/ext/lv/four.bin" ("abcd") and the folder "/ext/lv/dir" with two files.
    void run(std::function<void(Storage*)> body) {
        dolv::test::CoreResult r = on_board(*board_, [body](Storage* storage) {
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/lv"));
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/lv/dir"));
            put_file(storage, "/ext/lv/four.bin", "abcd");
            put_file(storage, "/ext/lv/dir/one.txt", "1");
            put_file(storage, "/ext/lv/dir/two.txt", "22");
            lv_init();
            lv_storage_driver_init();
            body(storage);
        });
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }

    static std::string* board_;
};
std::string* LvglFs::board_;

TEST_F(LvglFs, DriveRecordAndDefaultDrive) {
    run([](Storage* storage) {
        EXPECT_EQ(lv_fs_get_drv('C'), &lv_storage_fs_driver);
        EXPECT_EQ(lv_storage_fs_driver.cache_size, 0u);
        EXPECT_EQ(lv_storage_fs_driver.ready_cb, nullptr);
        EXPECT_EQ(lv_storage_fs_driver.user_data, storage);
    });
}

// A write through "C:..." is what a read of the plain path sees, and the other way round.
TEST_F(LvglFs, PathsWithAndWithoutTheDriveOpenTheSameFile) {
    run([](Storage*) {
        EXPECT_EQ(read_all("/ext/lv/four.bin"), "abcd");
        EXPECT_EQ(read_all("C:/ext/lv/four.bin"), "abcd");
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, "C:/ext/lv/four.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
        uint32_t n = 0;
        EXPECT_EQ(lv_fs_write(&f, "WX", 2, &n), LV_FS_RES_OK);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
        EXPECT_EQ(read_all("/ext/lv/four.bin"), "WXcd"); // written in place, not truncated
        ASSERT_EQ(lv_fs_open(&f, "/ext/lv/four.bin", lv_fs_mode_t(LV_FS_MODE_WR | LV_FS_MODE_RD)), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_seek(&f, 3, LV_FS_SEEK_SET), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_write(&f, "Z", 1, &n), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
        EXPECT_EQ(read_all("C:/ext/lv/four.bin"), "WXcZ");
    });
}

// Opening a missing file fails in every mode and leaves no file behind; a read-only handle
// writes nothing.
TEST_F(LvglFs, OpensNeverCreateAndReadOnlyHandlesDoNotWrite) {
    run([](Storage* storage) {
        const lv_fs_mode_t modes[] = {LV_FS_MODE_RD, LV_FS_MODE_WR, lv_fs_mode_t(LV_FS_MODE_WR | LV_FS_MODE_RD)};
        for (lv_fs_mode_t mode : modes) {
            lv_fs_file_t f;
            EXPECT_NE(lv_fs_open(&f, "C:/ext/lv/missing.bin", mode), LV_FS_RES_OK) << mode;
            EXPECT_EQ(f.file_d, nullptr);
            EXPECT_NE(lv_fs_open(&f, "/ext/lv/missing.bin", mode), LV_FS_RES_OK) << mode;
            EXPECT_FALSE(storage_file_exists(storage, "/ext/lv/missing.bin")) << mode;
        }
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, "/ext/lv/four.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        uint32_t n = 99;
        EXPECT_EQ(lv_fs_write(&f, "xx", 2, &n), LV_FS_RES_OK); // the count tells
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
        EXPECT_EQ(read_all("/ext/lv/four.bin"), "abcd");
    });
}

TEST_F(LvglFs, SeeksAndShortReads) {
    run([](Storage*) {
        lv_fs_file_t f;
        ASSERT_EQ(lv_fs_open(&f, "/ext/lv/four.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        static const struct {
            uint32_t offset;
            lv_fs_whence_t whence;
            uint32_t position;
        } cases[] = {
            {2, LV_FS_SEEK_SET, 2},  {1, LV_FS_SEEK_CUR, 3},  {10, LV_FS_SEEK_END, 0},
            {1, LV_FS_SEEK_END, 3},  {4, LV_FS_SEEK_END, 0},  {0, LV_FS_SEEK_END, 4},
            {1, LV_FS_SEEK_SET, 1},  {3, lv_fs_whence_t(7), 0},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(lv_fs_seek(&f, c.offset, c.whence), LV_FS_RES_OK) << c.offset << " " << c.whence;
            uint32_t pos = 99;
            EXPECT_EQ(lv_fs_tell(&f, &pos), LV_FS_RES_OK);
            EXPECT_EQ(pos, c.position) << c.offset << " " << c.whence;
        }
        // a read past the end is short and still OK
        ASSERT_EQ(lv_fs_seek(&f, 1, LV_FS_SEEK_END), LV_FS_RES_OK);
        char buf[8] = {};
        uint32_t n = 0;
        EXPECT_EQ(lv_fs_read(&f, buf, sizeof buf, &n), LV_FS_RES_OK);
        EXPECT_EQ(std::string(buf, n), "d");
        EXPECT_EQ(lv_fs_read(&f, buf, sizeof buf, &n), LV_FS_RES_OK);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
    });
}

TEST_F(LvglFs, DirectoriesListNames) {
    run([](Storage*) {
        lv_fs_dir_t dir;
        ASSERT_EQ(lv_fs_dir_open(&dir, "C:/ext/lv/dir"), LV_FS_RES_OK);
        std::vector<std::string> names;
        char name[32];
        while (lv_fs_dir_read(&dir, name, sizeof name) == LV_FS_RES_OK && name[0] != '\0') {
            names.push_back(name);
            ASSERT_LT(names.size(), 10u);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.txt"}));
        EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);

        // a name longer than the buffer is cut to fit
        ASSERT_EQ(lv_fs_dir_open(&dir, "/ext/lv/dir"), LV_FS_RES_OK);
        char small[4];
        EXPECT_EQ(lv_fs_dir_read(&dir, small, sizeof small), LV_FS_RES_OK);
        EXPECT_EQ(strlen(small), 3u);
        EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);

        EXPECT_NE(lv_fs_dir_open(&dir, "/ext/lv/nothing"), LV_FS_RES_OK);
        EXPECT_EQ(dir.dir_d, nullptr);
    });
}

} // namespace
