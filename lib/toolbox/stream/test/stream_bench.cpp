// Benchmark: the toolbox's file operations on one 1 MiB file on "/ext" (exFAT) through the file
// stream, on the emulated core in virtual time with the card model on an image: the full copy
// to a second file (512-byte chunks), CRC-32 and MD5 of the file (512-byte reads), and deleting
// and inserting one byte at its middle (the whole file through the scratch file and back).
// Reports the card time (virtual milliseconds) and the host time of each.

#include "storage_test_util.h"

#include "toolbox/files/file_checksum.h"
#include "toolbox/stream/file_stream.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace storage_test;

namespace {

void measure(const char* what, uint32_t bytes, const std::function<void()>& body) {
    auto host0 = std::chrono::steady_clock::now();
    uint32_t tick0 = tovu_get_tick();
    body();
    uint32_t ms = tovu_get_tick() - tick0;
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - host0).count();
    std::printf("BENCH %-40s %6.2f MB/s (card time %5u ms, host %.2f s)\n", what,
                bytes / 1e3 / (ms ? ms : 1), ms, host);
}

TEST(StreamBench, FileOperationsOnOneMebibyte) {
    std::string dir = repartitioned_board();
    dolv::test::CoreResult r = on_board(dir, [](Storage* storage) {
        constexpr uint32_t kFile = 1u << 20;
        uint8_t* buffer = static_cast<uint8_t*>(dma_memory(kFile));
        auto data = pattern(kFile, 3);
        std::copy(data.begin(), data.end(), buffer);
        Stream* source = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(source, "/ext/source.bin", FSAM_READ_WRITE,
                                     FSOM_CREATE_ALWAYS));
        ASSERT_EQ(stream_write(source, buffer, kFile), kFile);
        Stream* target = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(target, "/ext/target.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        measure("stream_copy_full (512-byte chunks)", kFile,
                [&] { EXPECT_EQ(stream_copy_full(source, target), kFile); });
        stream_free(target);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/target.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        uint32_t crc = 0;
        measure("crc32_calc_file", kFile, [&] { crc = crc32_calc_file(file, nullptr, nullptr); });
        storage_file_close(file);
        TovuString* md5 = tovu_string_alloc();
        measure("md5_string_calc_file", kFile, [&] {
            EXPECT_TRUE(md5_string_calc_file(file, "/ext/target.bin", md5, nullptr));
        });
        tovu_string_free(md5);
        storage_file_free(file);
        ASSERT_TRUE(stream_seek(source, kFile / 2, StreamOffsetFromStart));
        measure("delete_and_insert of one byte", kFile, [&] {
            EXPECT_TRUE(stream_delete_and_insert(
                source, 1,
                [](Stream* s, const void* b) {
                    return stream_write(s, static_cast<const uint8_t*>(b), 1) == 1;
                },
                buffer));
        });
        EXPECT_EQ(stream_size(source), kFile);
        stream_free(source);
        (void)crc;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    size_t at = 0;
    while ((at = r.output.find("BENCH ", at)) != std::string::npos) {
        size_t end = r.output.find('\n', at);
        std::printf("%s\n", r.output.substr(at + 6, end - at - 6).c_str());
        at = end;
    }
}

} // namespace
