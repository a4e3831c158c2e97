// Streams: the copy's passes and its stops over a stream of the test's own that records its
// calls; the file stream on the card (the seek rules at both ends, clean, eof, errors), deleting
// and inserting through the next free scratch file, read back from the card image with mtools;
// and the contract violations that halt.
#include "card_util.h"

#include "toolbox/stream/file_stream.h"
#include "toolbox/stream/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using namespace storage_test;
using namespace toolbox_test;

namespace {

// A stream over host memory that records the size of every read and write and can be made to
// give less than asked.
struct MemoryStream {
    // Must stay the first member: mem() casts the Stream pointer straight to the MemoryStream that
    // contains it.
    Stream base;
    std::string data;
    size_t position = 0;
    size_t write_limit = SIZE_MAX; // bytes it takes in all
    std::vector<size_t> reads, writes;
};

MemoryStream* mem(Stream* s) {
    return reinterpret_cast<MemoryStream*>(s);
}

// The entries are positional, so their order must follow the fields of StreamVTable. Deleting and
// inserting is not modelled here and simply reports failure.
const StreamVTable kMemoryVTable = {
    [](Stream*) {},
    [](Stream* s) { return mem(s)->position == mem(s)->data.size(); },
    [](Stream* s) { mem(s)->data.clear(); mem(s)->position = 0; },
    [](Stream* s, int32_t offset, StreamOffset) {
        // The offset kind is ignored and each offset counts from the start, which is enough for
        // the full copy's move to 0.
        mem(s)->position = size_t(offset);
        return true;
    },
    [](Stream* s) { return mem(s)->position; },
    [](Stream* s) { return mem(s)->data.size(); },
    [](Stream* s, const uint8_t* data, size_t size) {
        MemoryStream* m = mem(s);
        // The size asked for is recorded before it is cut down, so the log shows how the copy
        // divided its work even when a pass falls short.
        m->writes.push_back(size);
        // With a limit of 600 and 512 bytes held, a second write of 512 takes 88. The limit must
        // not be below the size already held, or the subtraction would wrap.
        size_t n = std::min(size, m->write_limit - m->data.size());
        m->data.append(reinterpret_cast<const char*>(data), n);
        m->position += n;
        return n;
    },
    [](Stream* s, uint8_t* data, size_t count) {
        MemoryStream* m = mem(s);
        m->reads.push_back(count);
        // A source of 700 bytes at position 512 gives 188 whatever larger count is asked. The
        // position must not lie beyond the data, for the same reason as in the write.
        size_t n = std::min(count, m->data.size() - m->position);
        std::memcpy(data, m->data.data() + m->position, n);
        m->position += n;
        return n;
    },
    [](Stream*, size_t, StreamWriteCB, const void*) { return false; },
};

// A filled source and an empty target. The letters repeat every 26 bytes, which does not divide
// 512, so neighbouring chunks start differently ('a', then 's') and a repeated or swapped chunk
// shows up in the comparison.
struct MemoryPair {
    MemoryStream from, to;
    MemoryPair(size_t bytes) {
        from.base.vtable = &kMemoryVTable;
        to.base.vtable = &kMemoryVTable;
        for (size_t i = 0; i < bytes; ++i) from.data.push_back(char('a' + i % 26));
    }
};

// Options for the tests that need no storage: their bodies run without the kernel being started.
dolv::test::FirmwareOptions reset_path() {
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    return options;
}

using Sizes = std::vector<size_t>;

TEST(Stream, CopyGoesInChunksOf512AndStopsAtTheFirstShortPass) {
    CoreResult r = dolv::test::run_firmware([] {
        MemoryPair whole(1300);
        EXPECT_EQ(stream_copy(&whole.from.base, &whole.to.base, 1300), 1300u);
        EXPECT_EQ(whole.from.reads, (Sizes{512, 512, 276}));
        EXPECT_EQ(whole.to.writes, (Sizes{512, 512, 276}));
        EXPECT_EQ(whole.to.data, whole.from.data);

        // The source ends early: the short pass is neither written nor counted
        MemoryPair short_read(700);
        // The second pass asks for the remaining 488 bytes and gets 188, so the result stays at
        // the 512 of the first pass.
        EXPECT_EQ(stream_copy(&short_read.from.base, &short_read.to.base, 1000), 512u);
        EXPECT_EQ(short_read.from.reads, (Sizes{512, 488}));
        EXPECT_EQ(short_read.to.writes, (Sizes{512}));

        // The target takes less than a pass: the copy stops there
        MemoryPair short_write(1300);
        short_write.to.write_limit = 600;
        // The target takes 512 and then 88 bytes. It ends up holding 600, but the result counts
        // only the pass that was written whole.
        EXPECT_EQ(stream_copy(&short_write.from.base, &short_write.to.base, 1300), 512u);
        EXPECT_EQ(short_write.to.writes, (Sizes{512, 512}));

        MemoryPair none(10);
        EXPECT_EQ(stream_copy(&none.from.base, &none.to.base, 0), 0u);
        EXPECT_TRUE(none.from.reads.empty());

        // The full copy starts both at 0 and takes the source's size
        MemoryPair full(1030);
        // Starting from 700 would leave just 330 bytes to copy, so the result of 1030 proves that
        // the source was moved back to 0.
        full.from.position = 700;
        EXPECT_EQ(stream_copy_full(&full.from.base, &full.to.base), 1030u);
        EXPECT_EQ(full.from.reads, (Sizes{512, 512, 6}));
        EXPECT_EQ(full.to.data, full.from.data);
    }, reset_path());
    EXPECT_CORE_PASSED(r);
}

// The last two cases hand a stream with the memory table to functions meant for file streams: they
// have to notice the wrong kind and halt before they treat it as a file.
TEST(Stream, ContractViolationsHalt) {
    static const dolv::test::HaltCase cases[] = {
        {"a null stream", [] { stream_tell(nullptr); }, "tovu_check failed"},
        {"a file stream without storage", [] { file_stream_alloc(nullptr); }, "tovu_check failed"},
        {"file_stream_open on another kind of stream",
         [] {
             MemoryPair p(1);
             file_stream_open(&p.from.base, "/ext/a", FSAM_READ, FSOM_OPEN_EXISTING);
         },
         "tovu_check failed"},
        {"file_stream_get_error on another kind of stream",
         [] {
             MemoryPair p(1);
             file_stream_get_error(&p.from.base);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases, reset_path());
}

// ---- The file stream on the card

Stream* open_stream(Storage* storage, const char* path, FS_OpenMode mode = FSOM_OPEN_EXISTING) {
    // The stream is returned even when the open fails, with the failure recorded in the test. The
    // caller owns it and ends it with stream_free, which also closes the file.
    Stream* s = file_stream_alloc(storage);
    EXPECT_TRUE(file_stream_open(s, path, FSAM_READ_WRITE, mode)) << path;
    return s;
}

// Moves the stream: it rewinds first and leaves the position after the last byte read. The extra
// byte in the buffer keeps an empty file from asking for zero bytes of memory.
std::string read_all(Stream* s) {
    stream_rewind(s);
    size_t size = stream_size(s);
    uint8_t* buffer = static_cast<uint8_t*>(dma_memory(size + 1));
    size_t got = stream_read(s, buffer, size);
    return std::string(reinterpret_cast<char*>(buffer), got);
}

struct SeekCase {
    size_t from;   // position before the seek
    int32_t offset;
    StreamOffset kind;
    bool result;
    size_t position; // after it
};

// All cases run on a file of 100 bytes. A target outside 0 to 100 is clamped to the nearer end and
// the seek reports false: 95 + 10 gives 105, so the position becomes 100, and 50 - 200 becomes 0.
// Position 100 itself is a valid target and is the end of the file.
const SeekCase kSeekCases[] = {
    {0, 150, StreamOffsetFromStart, false, 100},
    {0, -1, StreamOffsetFromEnd, true, 99},
    {50, -200, StreamOffsetFromCurrent, false, 0},
    {50, -50, StreamOffsetFromCurrent, true, 0},
    {50, 50, StreamOffsetFromCurrent, true, 100},
    {95, 10, StreamOffsetFromCurrent, false, 100},
    {10, 100, StreamOffsetFromStart, true, 100},
    {10, -1, StreamOffsetFromStart, false, 0},
    {10, 0, StreamOffsetFromEnd, true, 100},
    {10, 1, StreamOffsetFromEnd, false, 100},
    {10, -100, StreamOffsetFromEnd, true, 0},
    {10, -101, StreamOffsetFromEnd, false, 0},
    {60, 5, StreamOffset(3), false, 0}, // no such kind: back to the start
};

TEST(FileStream, SeekRulesCleanEofAndErrors) {
    std::string hundred(100, 'x');
    // Gives the 100 bytes different values, so a read from a wrong position cannot match by
    // chance.
    for (int i = 0; i < 100; ++i) hundred[size_t(i)] = char(' ' + i);
    std::string dir = fat32_board({card_file("/hundred.bin", hundred)});
    CoreResult r = on_board(dir, [hundred](Storage* storage) {
        Stream* s = open_stream(storage, "/ext/hundred.bin");
        ASSERT_EQ(stream_size(s), 100u);
        for (const SeekCase& c : kSeekCases) {
            SCOPED_TRACE(std::to_string(c.from) + " then " + std::to_string(c.offset) +
                         " from kind " + std::to_string(int(c.kind)));
            // Sets a known position first, so that no case depends on where the one before it
            // ended.
            ASSERT_TRUE(stream_seek(s, int32_t(c.from), StreamOffsetFromStart));
            EXPECT_EQ(stream_seek(s, c.offset, c.kind), c.result);
            EXPECT_EQ(stream_tell(s), c.position);
            EXPECT_EQ(stream_eof(s), c.position == 100);
        }
        // Reading after a seek gives the bytes at that position
        uint8_t* buffer = static_cast<uint8_t*>(dma_memory(8));
        // Three back from the end is position 97, so a read of 8 finds only 3 bytes.
        ASSERT_TRUE(stream_seek(s, -3, StreamOffsetFromEnd));
        EXPECT_EQ(stream_read(s, buffer, 8), 3u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), hundred.substr(97));
        EXPECT_EQ(read_all(s), hundred);
        stream_clean(s);
        EXPECT_EQ(stream_size(s), 0u);
        EXPECT_TRUE(stream_eof(s));
        stream_free(s);
        // The size is asked again through the path after the stream is gone, which shows that the
        // cleaning reached the file and not just the stream's own view of it.
        FileInfo info;
        ASSERT_EQ(storage_common_stat(storage, "/ext/hundred.bin", &info), FSE_OK);
        EXPECT_EQ(info.size, 0u);

        // The file's errors come through the stream
        Stream* missing = file_stream_alloc(storage);
        EXPECT_FALSE(file_stream_open(missing, "/ext/none/missing.bin", FSAM_READ,
                                      FSOM_OPEN_EXISTING));
        // The error has to be read before the stream is freed; the failed open leaves it
        // available.
        EXPECT_EQ(file_stream_get_error(missing), FSE_NOT_EXIST);
        stream_free(missing); // frees a stream whose open failed
        Stream* read_only = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(read_only, "/ext/hundred.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(stream_write(read_only, buffer, 3), 0u);
        EXPECT_EQ(file_stream_get_error(read_only), FSE_DENIED);
        stream_free(read_only);
        // Freeing closed the file: the path opens again without a wait
        stream_free(open_stream(storage, "/ext/hundred.bin"));
    });
    EXPECT_CORE_PASSED(r);
}

// Writes the context's text into the stream.
bool write_text(Stream* stream, const void* context) {
    // The signature is that of the insert callback, so the tests use this function both as a
    // callback and for a direct write. The context must be a terminated string, since its length
    // comes from strlen.
    const char* text = static_cast<const char*>(context);
    size_t n = std::strlen(text);
    // The text is copied into DMA memory because the write goes to the card. One byte more than
    // needed keeps the request above zero for an empty text.
    uint8_t* buffer = static_cast<uint8_t*>(dma_memory(n + 1));
    std::memcpy(buffer, text, n);
    return stream_write(stream, buffer, n) == n;
}

// One run of delete and insert: the file's text and position before, what is removed and added
// there, and the text and position expected after.
struct InsertCase {
    const char* name;
    const char* before;
    size_t position;
    size_t delete_size;
    const char* insert; // null: no callback
    const char* after;
    size_t position_after;
};

// The final position is just after the inserted text, such as 3 + 3 = 6 in the first case, or the
// unchanged position when nothing is inserted. A delete size beyond the end removes what is there:
// 100 at position 6 of 8 removes two bytes.
const InsertCase kInsertCases[] = {
    {"replace two with three", "abcdefgh", 3, 2, "XYZ", "abcXYZfgh", 6},
    {"insert only", "abcdefgh", 0, 0, "12", "12abcdefgh", 2},
    {"delete only", "abcdefgh", 2, 3, nullptr, "abfgh", 2},
    {"delete beyond the end", "abcdefgh", 6, 100, "!", "abcdef!", 7},
    {"append at the end", "abc", 3, 5, "de", "abcde", 5},
    {"into an empty file", "", 0, 1, "new", "new", 3},
};

TEST(FileStream, DeleteAndInsertThroughTheNextFreeScratchFile) {
    // The two scratch names that are already taken push the operation on to .scratch2.pad, and
    // their contents are compared at the end to show that they were not touched.
    std::string dir = fat32_board({card_file("/text.txt", "abcdefgh"),
                                   card_file("/.scratch.pad", "taken"),
                                   card_file("/.scratch1.pad", "taken too")});
    CoreResult r = on_board(dir, [](Storage* storage) {
        Stream* s = open_stream(storage, "/ext/text.txt");
        ASSERT_TRUE(stream_seek(s, 3, StreamOffsetFromStart));
        // The callback runs while the scratch file is .scratch2.pad, the first free name
        auto check_and_write = [](Stream* scratch, const void* context) {
            // The storage travels as the context because the lambda has to convert to a plain
            // function pointer and so cannot capture it.
            Storage* st = static_cast<Storage*>(const_cast<void*>(context));
            EXPECT_TRUE(storage_file_exists(st, "/ext/.scratch2.pad"));
            EXPECT_FALSE(storage_common_exists(st, "/ext/.scratch3.pad"));
            EXPECT_EQ(stream_tell(scratch), 3u); // after the bytes before the position
            return write_text(scratch, "XYZ");
        };
        // From "abcdefgh" at position 3 this drops "de" and puts "XYZ" there: 8 - 2 + 3 = 9 bytes,
        // with the position at 6.
        ASSERT_TRUE(stream_delete_and_insert(s, 2, check_and_write, storage));
        EXPECT_EQ(stream_tell(s), 6u);
        EXPECT_EQ(stream_size(s), 9u);
        stream_free(s);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/.scratch2.pad"));

        // A callback that fails: false, the scratch file removed, the others left alone
        s = open_stream(storage, "/ext/other.txt", FSOM_CREATE_ALWAYS);
        EXPECT_FALSE(stream_delete_and_insert(
            s, 1, [](Stream*, const void*) { return false; }, nullptr));
        stream_free(s);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/.scratch2.pad"));
        EXPECT_TRUE(storage_file_exists(storage, "/ext/.scratch.pad"));
        EXPECT_TRUE(storage_file_exists(storage, "/ext/.scratch1.pad"));

        for (const InsertCase& c : kInsertCases) {
            SCOPED_TRACE(c.name);
            // The same path serves each case; FSOM_CREATE_ALWAYS empties what the previous case
            // left in it.
            Stream* t = open_stream(storage, "/ext/case.txt", FSOM_CREATE_ALWAYS);
            ASSERT_TRUE(write_text(t, c.before));
            ASSERT_TRUE(stream_seek(t, int32_t(c.position), StreamOffsetFromStart));
            // With no text to insert the callback is null as well, which makes the call a pure
            // delete.
            EXPECT_TRUE(stream_delete_and_insert(t, c.delete_size, c.insert ? write_text : nullptr,
                                                 c.insert));
            EXPECT_EQ(stream_tell(t), c.position_after);
            EXPECT_EQ(read_all(t), c.after);
            stream_free(t);
        }

        // A stream opened for reading only cannot be rewritten
        s = file_stream_alloc(storage);
        // Uses one of the files that must survive: its text is read back from the image below, so
        // a change made in spite of the false result would be noticed.
        ASSERT_TRUE(file_stream_open(s, "/ext/.scratch.pad", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(stream_seek(s, 1, StreamOffsetFromStart));
        EXPECT_FALSE(stream_delete_and_insert(s, 1, write_text, "Q"));
        stream_free(s);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/.scratch2.pad"));
    });
    EXPECT_CORE_PASSED(r);
    std::string text;
    // From here on the checks read the card image with the host's tools, so they do not rely on
    // the firmware's own view of the card.
    ASSERT_TRUE(read_ext_file(dir, "/text.txt", &text));
    EXPECT_EQ(text, "abcXYZfgh");
    ASSERT_TRUE(read_ext_file(dir, "/.scratch.pad", &text));
    EXPECT_EQ(text, "taken");
    ASSERT_TRUE(read_ext_file(dir, "/.scratch1.pad", &text));
    EXPECT_EQ(text, "taken too");
    EXPECT_FALSE(ext_entry_exists(dir, "/.scratch2.pad"));
    EXPECT_TRUE(ext_entry_exists(dir, "/text.txt"));
}

} // namespace
