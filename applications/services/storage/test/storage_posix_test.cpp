// The system calls under the C library's streams, on the card model: descriptor numbering, the
// open modes, seek and tell from each origin, stat, and the halts of a descriptor not open. The
// stream functions are called by the names firmware code reaches them by (dolv_fw_fopen and the
// rest: the build renames fopen and the others in the firmware's archives).

#include "storage_test_util.h"

#include "storage_posix.h"

#include "tovu/core/log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

using dolv::test::CoreResult;
using namespace storage_test;

extern "C" {
FILE* dolv_fw_fopen(const char* path, const char* mode);
int dolv_fw_fclose(FILE* file);
size_t dolv_fw_fread(void* buffer, size_t size, size_t count, FILE* file);
size_t dolv_fw_fwrite(const void* buffer, size_t size, size_t count, FILE* file);
int dolv_fw_fseek(FILE* file, long offset, int whence);
long dolv_fw_ftell(FILE* file);
int dolv_fw_feof(FILE* file);
}

namespace {

constexpr int kCreate = STORAGE_POSIX_O_CREAT | STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_TRUNC;

bool put(const char* path, const char* text) {
    FILE* f = dolv_fw_fopen(path, "w");
    if (f == nullptr) return false;
    size_t n = std::strlen(text);
    char* buffer = static_cast<char*>(dma_memory(n + 1));
    std::memcpy(buffer, text, n);
    bool ok = dolv_fw_fwrite(buffer, 1, n, f) == n;
    return dolv_fw_fclose(f) == 0 && ok;
}

std::string get(const char* path) {
    FILE* f = dolv_fw_fopen(path, "r");
    if (f == nullptr) return "<missing>";
    char* buffer = static_cast<char*>(dma_memory(256));
    size_t n = dolv_fw_fread(buffer, 1, 256, f);
    EXPECT_EQ(dolv_fw_feof(f), 1);
    dolv_fw_fclose(f);
    return std::string(buffer, n);
}

TEST(StoragePosix, DescriptorsAreTheLowestFreeNumbersAndAFailedOpenLeavesNone) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage*) {
        tovu_log_set_level(TovuLogLevelTrace);
        for (const char* p : {"/ext/a", "/ext/b", "/ext/c", "/ext/d"}) {
            int fd = _open(p, kCreate, 0);
            ASSERT_GE(fd, 0) << p;
            _close(fd);
        }
        EXPECT_EQ(_open("/ext/a", 0, 0), 0);
        EXPECT_EQ(_close(0), 0);
        EXPECT_EQ(_open("/ext/a", 0, 0), 0); // the closed number comes back
        EXPECT_EQ(_open("/ext/b", 0, 0), 1);
        EXPECT_EQ(_open("/ext/c", 0, 0), 2);
        EXPECT_EQ(_close(1), 0);
        EXPECT_EQ(_open("/ext/missing", 0, 0), -1); // read-only open of a missing file
        EXPECT_EQ(_open("/ext/b", 0, 0), 1);        // the hole is filled; nothing left behind
        EXPECT_EQ(_open("/ext/d", STORAGE_POSIX_O_RDWR, 0), 3);
        for (int fd = 0; fd < 4; ++fd) EXPECT_EQ(_close(fd), 0);
        EXPECT_EQ(_open("/ext/c", 0, 0), 0);
        _close(0);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Failed to open file /ext/missing, flags in 0, access_mode 1, open_mode 1, error 3"),
              std::string::npos)
        << r.output;
}

TEST(StoragePosix, SeekAndTellFromEachOrigin) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage*) {
        ASSERT_TRUE(put("/ext/ten.bin", "0123456789"));
        FILE* f = dolv_fw_fopen("/ext/ten.bin", "rb");
        ASSERT_NE(f, nullptr);
        struct Case {
            long offset;
            int whence;
            int result; // of fseek
            long tell;  // afterwards
        };
        const Case cases[] = {
            {0, SEEK_END, 0, 10},  // the end is the size
            {-4, SEEK_END, 0, 6},  // back from the end
            {3, SEEK_SET, 0, 3},   //
            {2, SEEK_CUR, 0, 5},   // forward from the current position
            {-5, SEEK_CUR, 0, 0},  // back to the start
            {7, SEEK_CUR, 0, 7},   //
            {-20, SEEK_END, 0, 0}, // before the start from the end: the start
            {4, 9, 0, 0},          // an unknown origin: the start
            {2, SEEK_SET, 0, 2},   //
            {-1, SEEK_SET, -1, 2}, // before the start: refused, the position stays
            {-3, SEEK_CUR, -1, 2}, //
        };
        for (const Case& c : cases) {
            EXPECT_EQ(dolv_fw_fseek(f, c.offset, c.whence), c.result) << c.offset << " from " << c.whence;
            EXPECT_EQ(dolv_fw_ftell(f), c.tell) << c.offset << " from " << c.whence;
        }
        ASSERT_EQ(dolv_fw_fseek(f, -4, SEEK_END), 0);
        char* buffer = static_cast<char*>(dma_memory(8));
        EXPECT_EQ(dolv_fw_fread(buffer, 1, 8, f), 4U); // a short count at the end
        EXPECT_EQ(std::string(buffer, 4), "6789");
        EXPECT_EQ(dolv_fw_feof(f), 1);
        dolv_fw_fclose(f);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(StoragePosix, OpenModesWriteTruncateAppendAndStat) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage* storage) {
        EXPECT_EQ(dolv_fw_fopen("/ext/none.txt", "r"), nullptr);
        EXPECT_FALSE(storage_file_exists(storage, "/ext/none.txt"));
        ASSERT_TRUE(put("/ext/t.txt", "first line"));
        ASSERT_TRUE(put("/ext/t.txt", "new")); // "w" truncates
        EXPECT_EQ(get("/ext/t.txt"), "new");

        FILE* a = dolv_fw_fopen("/ext/t.txt", "a");
        ASSERT_NE(a, nullptr);
        char* buffer = static_cast<char*>(dma_memory(16));
        std::memcpy(buffer, "+more", 5);
        EXPECT_EQ(dolv_fw_fwrite(buffer, 1, 5, a), 5U);
        dolv_fw_fclose(a);
        EXPECT_EQ(get("/ext/t.txt"), "new+more");

        EXPECT_EQ(dolv_fw_fopen("/ext/t.txt", "wx"), nullptr); // exclusive create of an existing file
        EXPECT_EQ(get("/ext/t.txt"), "new+more");

        FILE* rw = dolv_fw_fopen("/ext/t.txt", "r+");
        ASSERT_NE(rw, nullptr);
        std::memcpy(buffer, "N", 1);
        EXPECT_EQ(dolv_fw_fwrite(buffer, 1, 1, rw), 1U);
        dolv_fw_fclose(rw);
        EXPECT_EQ(get("/ext/t.txt"), "New+more");

        int fd = _open("/ext/t.txt", STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_TRUNC, 0); // truncate alone
        ASSERT_GE(fd, 0);
        struct stat st;
        std::memset(&st, 0x5a, sizeof st);
        EXPECT_EQ(_fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode, 0x8000U);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_nlink, 0U); // the rest of the record is cleared
        EXPECT_EQ(_isatty(fd), 0);
        _close(fd);
        EXPECT_EQ(get("/ext/t.txt"), "");
        EXPECT_EQ(_open("/ext/missing.txt", STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_TRUNC, 0), -1);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A descriptor that is not open and a second set-up are contract violations.
TEST(StoragePosix, ADescriptorNotOpenAndASecondSetUpHalt) {
    std::string dir = repartitioned_board();
    const struct {
        const char* name;
        void (*body)(Storage*);
        const char* message;
    } cases[] = {
        {"read of a closed descriptor", [](Storage*) {
             int fd = _open("/ext/x", kCreate, 0);
             _close(fd);
             char c;
             _read(fd, &c, 1);
         }, "StoragePosix: descriptor not open"},
        {"close of a descriptor never opened", [](Storage*) { _close(5); }, "StoragePosix: descriptor not open"},
        {"a negative descriptor", [](Storage*) { _lseek(-1, 0, 0); }, "StoragePosix: descriptor not open"},
        {"second set-up", [](Storage* s) { storage_posix_api_init(s); }, "StoragePosix: already set up"},
    };
    for (const auto& c : cases) {
        CoreResult r = on_board(dir, c.body);
        SCOPED_TRACE(c.name);
        EXPECT_CRASH(r, c.message);
    }
}

} // namespace
