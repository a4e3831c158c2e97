// The installation lock and the open that never waits, on the emulated core with the card model:
// one holder of the lock at a time (from any thread), and a file held open elsewhere refused at
// once where the storage service's own open would wait for its close.
#include "card_util.h"

#include "update_install.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <string>

using dolv::test::CoreResult;
using namespace storage_test;
using namespace toolbox_test;

namespace {

TEST(UpdateInstall, OneInstallationAtATime) {
    CoreResult r = dolv::test::run_firmware([] {
        ASSERT_TRUE(update_install_try_lock());
        EXPECT_FALSE(update_install_try_lock());
        bool other = true;
        TovuThread* t = start_thread("Other", "test", [&] { other = update_install_try_lock(); });
        join_thread(t);
        EXPECT_FALSE(other) << "another thread is refused too";
        update_install_unlock();
        t = start_thread("Other", "test", [&] {
            other = update_install_try_lock();
            if (other) {
                update_install_unlock();
            }
        });
        join_thread(t);
        EXPECT_TRUE(other);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(UpdateInstall, AnUnlockWithoutTheLockHalts) {
    static const dolv::test::HaltCase kCases[] = {
        {"unlock without the lock", [] { update_install_unlock(); }, "tovu_check failed"},
    };
    dolv::test::expect_halts(kCases);
}

TEST(UpdateInstall, ANewFileWithoutWaiting) {
    std::string dir = fat32_board({card_folder("/update"),
                                   card_file("/update/upload.tar", "an old archive")});
    CoreResult r = on_board(dir, [](Storage* storage) {
        File* held = storage_file_alloc(storage);
        File* file = storage_file_alloc(storage);
        // Held open by another handle: refused at once, the file as it was
        ASSERT_TRUE(storage_file_open(held, UPDATE_INSTALL_TEMP_TAR_PATH, FSAM_READ,
                                      FSOM_OPEN_EXISTING));
        uint32_t start = tovu_get_tick();
        EXPECT_FALSE(update_install_open_new_file(file, UPDATE_INSTALL_TEMP_TAR_PATH));
        EXPECT_EQ(storage_file_get_error(file), FSE_ALREADY_OPEN);
        EXPECT_LT(tovu_get_tick() - start, 100u);
        EXPECT_EQ(storage_file_size(held), 14u);
        storage_file_close(held);
        // Free: the old file goes, the new one is empty and written
        ASSERT_TRUE(update_install_open_new_file(file, UPDATE_INSTALL_TEMP_TAR_PATH));
        EXPECT_EQ(storage_file_size(file), 0u);
        EXPECT_EQ(storage_file_write(file, "new", 3), 3u);
        EXPECT_TRUE(storage_file_close(file));
        // A missing file is simply made; a missing folder is not
        EXPECT_TRUE(update_install_open_new_file(file, "/ext/update/other.tar"));
        storage_file_close(file);
        EXPECT_FALSE(update_install_open_new_file(file, "/ext/none/x.tar"));
        storage_file_free(file);
        storage_file_free(held);
    });
    EXPECT_CORE_PASSED(r);
    std::string contents;
    ASSERT_TRUE(read_ext_file(dir, "/update/upload.tar", &contents));
    EXPECT_EQ(contents, "new");
}

} // namespace
