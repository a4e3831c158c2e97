// Benchmark: unpacking an 8 MiB package (eight 1 MiB files of text-like data) from "/ext" into a
// folder of "/ext", plain and compressed (window 12, lookahead 4), on the emulated core in
// virtual time with the card model on an image. Reports the package's megabytes per second of
// card time (the virtual clock) and the host time the simulation took. It only reports.
#include "card_util.h"

#include "heatshrink_encoder.h"
#include "tar_archive.h"

#include "tovu/core/kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

using namespace storage_test;
using namespace toolbox_test;

namespace {

constexpr unsigned kFiles = 8;
constexpr size_t kFileBytes = 1u << 20;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TarBench, UnpackPlainAndCompressed) {
    std::string src = dolv::test::temporary_dir("tar_bench");
    ASSERT_EQ(run_tool({"mkdir", "-p", src + "/pkg"}).status, 0);
    // The same noise shapes every file, so all eight have equal contents. The 4096-byte window
    // cannot reach back 1 MiB to the previous file, so this does not flatter the compression.
    std::vector<uint8_t> noise = pattern(kFileBytes, 5);
    for (unsigned i = 0; i < kFiles; ++i) {
        std::vector<uint8_t> data(kFileBytes);
        static const char* const words[] = {"work ", "rest ", "cycle ", "timer ", "pause "};
        for (size_t at = 0; at < data.size();) {
            const char* w = words[noise[at] % 5];
            for (; *w != '\0' && at < data.size(); ++w) data[at++] = uint8_t(*w);
            // Where the noise is below 20, a single noise byte goes in after the word, to break up
            // the repeats the encoder finds.
            if (at < data.size() && noise[at] < 20) {
                data[at] = noise[(at * 7) % kFileBytes];
                ++at;
            }
        }
        std::ofstream out(src + "/pkg/f" + std::to_string(i) + ".bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    ASSERT_EQ(run_tool({"tar", "--format=ustar", "-C", src, "-cf", src + "/pkg.tar", "pkg"}).status, 0);
    std::string tar = read_file(src + "/pkg.tar");
    std::vector<uint8_t> packed =
        heatshrink_test::encode(std::vector<uint8_t>(tar.begin(), tar.end()), 12, 4);
    // The bytes 0x0c and 0x04 repeat the 12 and 4 given to the encoder; if they differed, the
    // decoder would be set up for the wrong sizes.
    std::string ths = std::string("HSDS\x01\x0c\x04", 7) + std::string(packed.begin(), packed.end());
    std::printf("BENCH package %zu bytes, compressed %zu bytes (window 12, lookahead 4)\n",
                tar.size(), ths.size());
    std::string dir = fat32_board({card_file("/pkg.tar", tar), card_file("/pkg.ths", ths)});
    // The uncompressed size is used for both runs, so their speeds compare directly.
    const double megabytes = double(tar.size()) / 1e6;
    dolv::test::CoreResult r = on_board(dir, [megabytes](Storage* storage) {
        const char* const runs[][2] = {{"/ext/pkg.tar", "/ext/out_tar"}, {"/ext/pkg.ths", "/ext/out_ths"}};
        for (const auto& run : runs) {
            const char *path = run[0], *to = run[1];
            // Made before the clocks start, so creating the destination is not measured; opening
            // and freeing the archive are.
            ASSERT_TRUE(storage_simply_mkdir(storage, to));
            TarArchive* archive = tar_archive_alloc(storage);
            auto host0 = std::chrono::steady_clock::now();
            uint32_t tick0 = tovu_get_tick();
            ASSERT_TRUE(tar_archive_open(archive, path, tar_archive_get_mode_for_path(path)));
            ASSERT_TRUE(tar_archive_unpack_to(archive, to, nullptr));
            tar_archive_free(archive);
            uint32_t ms = tovu_get_tick() - tick0;
            double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - host0).count();
            // A span of 0 ms is taken as 1 to avoid dividing by zero. For example, 8.4 MB in 2000
            // ms prints as 4.20 MB/s.
            std::printf("BENCH unpack %s: %.2f MB/s (card time %u ms, host %.2f s)\n", path,
                        megabytes * 1000.0 / (ms ? ms : 1), ms, host);
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string out;
    // One file from the compressed run is compared with its source, so a fast but wrong decoder
    // does not go unnoticed.
    ASSERT_TRUE(read_ext_file(dir, "/out_ths/pkg/f7.bin", &out));
    EXPECT_EQ(out, read_file(src + "/pkg/f7.bin"));
    size_t at = 0;
    // The lines printed on the board are captured in `r.output`, so they are picked out and
    // printed again here without their prefix. With "BENCH " at 100 and the newline at 150, the 44
    // characters from 106 are shown.
    while ((at = r.output.find("BENCH ", at)) != std::string::npos) {
        size_t end = r.output.find('\n', at);
        std::printf("%s\n", r.output.substr(at + 6, end - at - 6).c_str());
        at = end;
    }
}

} // namespace
