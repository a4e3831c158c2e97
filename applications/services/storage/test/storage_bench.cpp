// Benchmark: sequential writes and reads of one 8 MiB file on "/ext" (exFAT) through the client
// API, on the emulated core in virtual time with the card model on an image. Reports the card
// time the firmware took (virtual milliseconds) and the host time the simulation took, for
// request sizes that are and are not whole sectors.

#include "storage_test_util.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using namespace storage_test;

namespace {

TEST(StorageBench, SequentialWriteAndRead) {
    std::string dir = repartitioned_board();
    dolv::test::CoreResult r = on_board(dir, [](Storage* storage) {
        constexpr uint32_t kFile = 8u << 20;
        uint8_t* buffer = static_cast<uint8_t*>(dma_memory(kFile));
        auto data = pattern(kFile, 1);
        std::copy(data.begin(), data.end(), buffer);
        for (uint32_t chunk : {4096u, 65536u, 65535u, kFile}) {
            File* f = storage_file_alloc(storage);
            auto host0 = std::chrono::steady_clock::now();
            uint32_t tick0 = tovu_get_tick();
            ASSERT_TRUE(storage_file_open(f, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            for (uint32_t at = 0; at < kFile; at += chunk) {
                ASSERT_EQ(storage_file_write(f, buffer + at, std::min(chunk, kFile - at)),
                          std::min(chunk, kFile - at));
            }
            ASSERT_TRUE(storage_file_close(f));
            uint32_t write_ms = tovu_get_tick() - tick0;
            double write_host = std::chrono::duration<double>(std::chrono::steady_clock::now() - host0).count();
            host0 = std::chrono::steady_clock::now();
            tick0 = tovu_get_tick();
            ASSERT_TRUE(storage_file_open(f, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            for (uint32_t at = 0; at < kFile; at += chunk) {
                ASSERT_EQ(storage_file_read(f, buffer + at, std::min(chunk, kFile - at)),
                          std::min(chunk, kFile - at));
            }
            ASSERT_TRUE(storage_file_close(f));
            uint32_t read_ms = tovu_get_tick() - tick0;
            double read_host = std::chrono::duration<double>(std::chrono::steady_clock::now() - host0).count();
            EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer));
            storage_file_free(f);
            std::printf("BENCH request %7u bytes: write %5.2f MB/s (card time %u ms, host %.2f s), "
                        "read %5.2f MB/s (card time %u ms, host %.2f s)\n",
                        chunk, kFile / 1e3 / (write_ms ? write_ms : 1), write_ms, write_host,
                        kFile / 1e3 / (read_ms ? read_ms : 1), read_ms, read_host);
        }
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
