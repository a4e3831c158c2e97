// The client side against a stand-in service thread that records each request: the chunking of
// long reads and writes, and the end of the next-free-name search.

#include "storage_test_util.h"

#include "board_test_util.h"
#include "storage_i.h"
#include "tovu_hal_clock.h"

#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using dolv::test::CoreResult;

struct Fake {
    Storage storage = {};
    std::vector<uint16_t> counts; // bytes asked by each read or write request
    uint64_t file_size = 0;       // reads end there
    // Moved on by reads alone; a body sets it back to 0 to read from the start again.
    uint64_t position = 0;
    uint32_t stats = 0;
};

// Set in with_fake before the thread starts, since fake_service takes no argument of its own.
Fake* fake;

// Answers requests one at a time and never returns; the thread lasts until the run ends.
int32_t fake_service(void*) {
    for (;;) {
        StorageMessage m;
        tovu_message_queue_get(fake->storage.message_queue, &m, TovuWaitForever);
        switch (m.command) {
            case StorageCommandFileRead: {
                uint16_t asked = m.data->fread.bytes_to_read;
                fake->counts.push_back(asked);
                uint64_t left = fake->file_size - fake->position;
                // The smaller of the two is at most 65535, so the cast loses nothing. With 270000
                // bytes and four full passes done, 7860 are left of 37860 asked, and 7860 is the
                // answer.
                uint16_t n = uint16_t(left < asked ? left : asked);
                fake->position += n;
                m.data->fread.file->error_id = FSE_OK;
                m.return_data->uint16_value = n;
                break;
            }
            case StorageCommandFileWrite:
                fake->counts.push_back(m.data->fwrite.bytes_to_write);
                m.data->fwrite.file->error_id = FSE_OK;
                m.return_data->uint16_value = m.data->fwrite.bytes_to_write;
                break;
            case StorageCommandCommonStat:
                fake->stats++;
                m.return_data->error_value = FSE_OK; // every name is taken
                break;
            default:
                m.return_data->uint64_value = 0;
                break;
        }
        // Must come last: the unlock lets the waiting caller go on and read return_data.
        api_lock_unlock(m.lock);
    }
}

// Runs the body as firmware on a test board. The queue and the service thread have to exist before
// the body sends its first request.
CoreResult with_fake(std::function<void(Fake&)> body) {
    return dolv::test::run_firmware([body] {
        board_test::init_early();
        tovu_hal_clock_init();
        fake = new Fake;
        fake->storage.message_queue = tovu_message_queue_alloc(STORAGE_QUEUE_SIZE, sizeof(StorageMessage));
        fake->storage.pubsub = tovu_pubsub_alloc();
        TovuThread* t = tovu_thread_alloc_ex("FakeStorage", 4096, fake_service, nullptr);
        tovu_thread_set_priority(t, TovuThreadPriorityHigh);
        tovu_thread_start(t);
        body(*fake);
    }, board_test::board(true));
}

TEST(StorageApi, LongReadsAndWritesGoInChunksOfAtMost65535Bytes) {
    CoreResult r = with_fake([](Fake& f) {
        static uint8_t buffer[300000];
        // Built by hand as an open file of the fake storage, so that no open request is needed
        // first.
        File file = {1, FileTypeOpenFile, FSE_OK, 0, &f.storage};

        f.file_size = 1000000;
        // 200000 is three passes of 65535 (196605) and one of 3395.
        EXPECT_EQ(storage_file_read(&file, buffer, 200000), 200000u);
        EXPECT_EQ(f.counts, (std::vector<uint16_t>{65535, 65535, 65535, 3395}));

        // At the end of the file the first short pass ends the loop
        f.counts.clear();
        f.file_size = 270000;
        f.position = 0;
        // Four full passes reach 262140, so the fifth asks for the 37860 still wanted and gets
        // 7860.
        EXPECT_EQ(storage_file_read(&file, buffer, 300000), 270000u);
        EXPECT_EQ(f.counts, (std::vector<uint16_t>{65535, 65535, 65535, 65535, 37860}));

        f.counts.clear();
        // 131071 is 2 * 65535 + 1: the last request carries a single byte.
        EXPECT_EQ(storage_file_write(&file, buffer, 131071), 131071u);
        EXPECT_EQ(f.counts, (std::vector<uint16_t>{65535, 65535, 1}));

        f.counts.clear();
        EXPECT_EQ(storage_file_read(&file, buffer, 0), 0u);
        EXPECT_EQ(storage_file_write(&file, buffer, 0), 0u);
        EXPECT_TRUE(f.counts.empty()); // nothing is sent for 0 bytes
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(StorageApi, TheNextFreeNameSearchEndsWhenEveryNumberIsTaken) {
    CoreResult r = with_fake([](Fake& f) {
        // The old text shows that a failed search empties the name rather than leaving it as it
        // was.
        TovuString* name = tovu_string_alloc_set_str("stale");
        EXPECT_FALSE(storage_get_next_filename(&f.storage, "/ext", "a", ".txt", name, 255));
        EXPECT_STREQ(tovu_string_get_cstr(name), "");
        EXPECT_EQ(f.stats, 65536u); // a.txt, then a1.txt to a65535.txt: no wrap to a0.txt
        tovu_string_free(name);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(StorageApi, ErrorTexts) {
    EXPECT_STREQ(filesystem_api_error_get_desc(FSE_OK), "OK");
    EXPECT_STREQ(filesystem_api_error_get_desc(FSE_ALREADY_OPEN), "file is already open");
    // The casts here and below give values without a text of their own, which must yield the
    // fallback text.
    EXPECT_STREQ(filesystem_api_error_get_desc(FS_Error(10)), "unknown error");
    EXPECT_STREQ(sd_api_get_fs_type_text(FST_EXFAT), "EXFAT");
    EXPECT_STREQ(sd_api_get_fs_type_text(SDFsType(9)), "UNKNOWN");
}

} // namespace

namespace {

TEST(StorageApi, NullHandlesHaltTheSystem) {
    // A null handle breaks the caller's contract: it halts through tovu_check and is not reported
    // as an FS_Error.
    static const dolv::test::HaltCase cases[] = {
        {"a null file", [] { storage_file_read(nullptr, nullptr, 1); }, "tovu_check failed"},
        {"a null file to open", [] { storage_file_open(nullptr, "/ext/a", FSAM_READ, FSOM_OPEN_EXISTING); },
         "tovu_check failed"},
        {"a null storage", [] { storage_common_stat(nullptr, "/ext/a", nullptr); }, "tovu_check failed"},
        {"a null storage for a handle", [] { storage_file_alloc(nullptr); }, "tovu_check failed"},
    };
    dolv::test::expect_halts(cases);
}

} // namespace
