// The networking library's platform hooks on the emulated core: its log line byte for byte at
// every level, random bytes from the generator model, and the file-system table on a card.

#include "board_test_util.h"
#include "storage_test_util.h"

#include "mongoose_glue.h"

#include "tovu_hal_cortex.h"
#include "tovu_hal_random.h"

#include "dolv/sim/rng.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

namespace {

// The line as it must appear, after its tick and a space, at the start of a line of output.
bool has_line(const std::string& output, const std::string& rest) {
    for (size_t at = output.find(rest); at != std::string::npos; at = output.find(rest, at + 1)) {
        size_t digits = at;
        if (digits == 0 || output[digits - 1] != ' ') {
            continue;
        }
        --digits;
        size_t end = digits;
        while (digits > 0 && std::isdigit((unsigned char)output[digits - 1])) {
            --digits;
        }
        if (digits < end && (digits == 0 || output[digits - 1] == '\n')) {
            return true;
        }
    }
    return false;
}

TEST(MongooseGlue, LogLinesByteForBytePerLevel) {
    CoreResult r = run_firmware([] {
        for (int level = 0; level <= 5; ++level) {
            mg_log_prefix(level, "src/http.c", 40 + level, "mg_http_serve");
            mg_log("level %d: %s", level, "text");
        }
        // The library decides by its own level
        MG_DEBUG(("hidden at the library's default level"));
        mg_log_set(MG_LL_DEBUG);
        MG_DEBUG(("shown"));
        MG_VERBOSE(("hidden again"));
    });
    EXPECT_CORE_PASSED(r);
    struct Case {
        int level;
        const char* colour;
        const char* letter;
    };
    const Case cases[] = {{0, "\033[0m", " "},    {1, "\033[0;31m", "E"}, {2, "\033[0;32m", "I"},
                          {3, "\033[0;34m", "D"}, {4, "\033[0;35m", "T"}, {5, "\033[0m", " "}};
    for (const Case& c : cases) {
        std::string line = std::string(c.colour) + "[" + c.letter + "][Mongoose] \033[0m" +
                           "mg_http_serve:" + std::to_string(40 + c.level) + " level " +
                           std::to_string(c.level) + ": text\r\n";
        EXPECT_TRUE(has_line(r.output, line)) << c.level << "\n" << r.output;
    }
    EXPECT_EQ(r.output.find("hidden"), std::string::npos);
    EXPECT_NE(r.output.find("[D][Mongoose] \033[0moperator():"), std::string::npos);
}

TEST(MongooseGlue, ClockAndRandomBytesComeFromTheBoard) {
    CoreResult r = run_firmware(
        [] {
            tovu_hal_cortex_init_early();
            tovu_hal_random_init();
            uint64_t start = mg_millis();
            tovu_delay_ms(250);
            EXPECT_GE(mg_millis() - start, 250u);
            EXPECT_LE(mg_millis() - start, 260u);

            uint8_t buf[48];
            memset(buf, 0xA5, sizeof buf);
            unsigned reads = dolv::sim::rng_data_reads();
            EXPECT_TRUE(mg_random(buf, 33));
            EXPECT_EQ(dolv::sim::rng_data_reads() - reads, 9u) << "one generator word per 4 bytes";
            for (size_t i = 33; i < sizeof buf; ++i) {
                EXPECT_EQ(buf[i], 0xA5) << "nothing past the length";
            }
            EXPECT_NE(std::vector<uint8_t>(buf, buf + 33), std::vector<uint8_t>(33, buf[0]));
        },
        board_test::board(true));
    EXPECT_CORE_PASSED(r);
}

// ---- The file-system table on the card -----------------------------------------------------

std::vector<std::string> listed;

TEST(MongooseGlue, FileSystemOnTheCard) {
    std::string dir = storage_test::repartitioned_board();
    CoreResult r = storage_test::on_board(dir, [](Storage*) {
        tovu_log_set_level(TovuLogLevelDebug);
        struct mg_fs* fs = http_fs_get();
        ASSERT_NE(fs, nullptr);
        EXPECT_TRUE(fs->mkd("/ext/www"));
        EXPECT_FALSE(fs->mkd("/ext/www")) << "it exists";

        // A write open creates a missing file; a second one keeps the content and appends
        static char text[64];
        void* fd = fs->op("/ext/www/index.html", MG_FS_WRITE);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fs->wr(fd, "hello", 5), 5u);
        fs->cl(fd);
        fd = fs->op("/ext/www/index.html", MG_FS_READ | MG_FS_WRITE);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fs->wr(fd, ", world", 7), 7u);
        fs->cl(fd);
        fd = fs->op("/ext/www/index.html", MG_FS_READ);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fs->rd(fd, text, sizeof text), 12u);
        EXPECT_EQ(std::string(text, 12), "hello, world");
        EXPECT_EQ(fs->sk(fd, 7), 1u) << "the storage's success flag";
        EXPECT_EQ(fs->rd(fd, text, sizeof text), 5u);
        EXPECT_EQ(std::string(text, 5), "world");
        EXPECT_EQ(fs->wr(fd, "x", 1), 0u) << "opened for reading";
        fs->cl(fd);

        // A file this thread holds open is not opened again (the open would wait for a close
        // only this thread could make), under any spelling of its name; once closed it opens
        fd = fs->op("/ext/www/index.html", MG_FS_WRITE);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fs->op("/ext/www/index.html", MG_FS_READ), nullptr);
        EXPECT_EQ(fs->op("/ext/www/INDEX.html", MG_FS_WRITE), nullptr);
        EXPECT_FALSE(fs->rm("/ext/www/index.html")) << "held open";
        fs->cl(fd);
        fd = fs->op("/ext/www/index.html", MG_FS_READ);
        ASSERT_NE(fd, nullptr);
        fs->cl(fd);

        // stat: missing 0; a file read and write with its size; a directory with the dir flag
        size_t size = 99;
        time_t mtime = 99;
        EXPECT_EQ(fs->st("/ext/www/missing.html", &size, &mtime), 0);
        EXPECT_EQ(size, 99u);
        EXPECT_EQ(fs->st("/ext/www/index.html", &size, &mtime), MG_FS_READ | MG_FS_WRITE);
        EXPECT_EQ(size, 12u);
        EXPECT_NE(mtime, 99);
        EXPECT_EQ(fs->st("/ext/www", nullptr, nullptr), MG_FS_READ | MG_FS_WRITE | MG_FS_DIR);
        EXPECT_EQ(fs->st("/ext/www", nullptr, nullptr), 7);

        // A read open of a missing file and a directory open fail; the directory lists
        EXPECT_EQ(fs->op("/ext/www/missing.html", MG_FS_READ), nullptr);
        EXPECT_EQ(fs->op("/ext/www", MG_FS_DIR), nullptr);
        EXPECT_EQ(fs->op("/ext/www", MG_FS_READ), nullptr);
        EXPECT_TRUE(fs->mkd("/ext/www/img"));
        listed.clear();
        fs->ls(
            "/ext/www", [](const char* name, void*) { listed.push_back(name); }, nullptr);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{"img", "index.html"}));
        listed.clear();
        fs->ls(
            "/ext/none", [](const char* name, void*) { listed.push_back(name); }, nullptr);
        EXPECT_TRUE(listed.empty());

        // Rename always fails and leaves both names as they were
        EXPECT_FALSE(fs->mv("/ext/www/index.html", "/ext/www/home.html"));
        EXPECT_NE(fs->st("/ext/www/index.html", nullptr, nullptr), 0);
        EXPECT_EQ(fs->st("/ext/www/home.html", nullptr, nullptr), 0);

        EXPECT_TRUE(fs->rm("/ext/www/index.html"));
        EXPECT_FALSE(fs->rm("/ext/www/index.html"));
        EXPECT_EQ(fs->st("/ext/www/index.html", nullptr, nullptr), 0);
    });
    EXPECT_CORE_PASSED(r);
    for (const char* line :
         {"[D][MongooseGlue] \033[0mfs_stat: /ext/www\r\n",
          "[D][MongooseGlue] \033[0mfs_open: /ext/www/index.html (flags: 0x3)\r\n",
          "[W][MongooseGlue] \033[0mTODO: fs_open MG_FS_DIR\r\n",
          "[D][MongooseGlue] \033[0mfs_list: /ext/www\r\n",
          "[D][MongooseGlue] \033[0mfs_rename: /ext/www/index.html -> "
          "/ext/www/home.html\r\n",
          "[W][MongooseGlue] \033[0mTODO: fs_rename\r\n",
          "[D][MongooseGlue] \033[0mfs_mkdir: result=2\r\n",
          "[D][MongooseGlue] \033[0mfs_remove: /ext/www/index.html\r\n"}) {
        EXPECT_NE(r.output.find(line), std::string::npos) << line;
    }
    EXPECT_NE(r.output.find("[D][MongooseGlue] \033[0mfs_close: fd=0x"), std::string::npos);
    EXPECT_NE(r.output.find("[D][MongooseGlue] \033[0mfs_seek: fd=0x"), std::string::npos);
    // Reads and writes log at Trace, below the level here
    EXPECT_EQ(r.output.find("fs_read:"), std::string::npos);
    EXPECT_EQ(r.output.find("fs_write:"), std::string::npos);
}

// Sizes the table's 32-bit size can give, and one it cannot: a file of 4 GiB on exFAT.
TEST(MongooseGlue, StatFailsForFilesOfFourGibibytesOrMore) {
    std::string dir = board_test::fresh_state_dir();
    constexpr uint64_t kCard = 10ull << 30;
    CoreResult made = storage_test::on_board(
        dir, [](Storage* storage) { ASSERT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK); },
        kCard);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    CoreResult r = storage_test::on_board(
        dir,
        [](Storage* storage) {
            // Files made by seeking past their end: 4 GiB - 1 byte, and 4 GiB
            for (const char* path : {"/ext/edge.bin", "/ext/big.bin"}) {
                File* f = storage_file_alloc(storage);
                ASSERT_TRUE(storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
                bool edge = strcmp(path, "/ext/edge.bin") == 0;
                ASSERT_TRUE(storage_file_seek(f, edge ? 0xFFFFFFFEu : 0xFFFFFFFFu, true));
                ASSERT_EQ(storage_file_write(f, "x", 1), 1u);
                ASSERT_TRUE(storage_file_close(f));
                storage_file_free(f);
            }
            FileInfo info;
            ASSERT_EQ(storage_common_stat(storage, "/ext/big.bin", &info), FSE_OK);
            ASSERT_EQ(info.size, 1ull << 32);

            struct mg_fs* fs = http_fs_get();
            size_t size = 0;
            EXPECT_EQ(fs->st("/ext/edge.bin", &size, nullptr), MG_FS_READ | MG_FS_WRITE);
            EXPECT_EQ(size, 0xFFFFFFFFu);
            size = 7;
            EXPECT_EQ(fs->st("/ext/big.bin", &size, nullptr), 0);
            EXPECT_EQ(size, 7u);
        },
        kCard);
    EXPECT_CORE_PASSED(r);
    EXPECT_NE(r.output.find("[W][MongooseGlue] \033[0mfs_stat: /ext/big.bin: too large\r\n"),
              std::string::npos);
}

} // namespace
