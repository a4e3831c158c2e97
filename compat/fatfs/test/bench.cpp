// Benchmark: sequential write and read throughput of a 64 MiB file through the library on an
// image file (FAT32 and exFAT, 32 KiB calls), against dd moving the same amount on the same file.

#include "ff.h"
#include "image_disk.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace fatfs_test;

namespace {

// Times writing and then reading one large file through the library on FAT32 and exFAT, then has
// dd move the same amount on the same image for comparison. Chunk and total are shared, so every
// figure covers the same bytes in calls of the same size. The total must be a whole multiple of
// the chunk: here it is 2048 calls, also passed to dd as its count.
constexpr UINT kChunk = 32 * 1024;
constexpr UINT kTotal = 64u << 20;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Megabytes are decimal: 64 MiB is 67.1 MB, so half a second gives 134.2 MB/s.
double mbps(double s) { return (kTotal / 1e6) / s; }

bool run_library(const char* name, BYTE fmt, const std::string& img) {
    VolToPart[0] = {0, 0};
    use_new_image(img, 128u << 20);
    MKFS_PARM opt = {fmt, 0, 0, 0, 0};
    BYTE work[512];
    FATFS fs;
    if (f_mkfs("0:", &opt, work, sizeof work) != FR_OK || f_mount(&fs, "0:", 1) != FR_OK) return false;
    std::vector<uint8_t> buf = pattern(kChunk, 1);
    FIL f;
    // The clock covers open and close as well, so the final update of the directory entry counts
    // as writing.
    auto t0 = std::chrono::steady_clock::now();
    if (f_open(&f, "0:/bench.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
    for (UINT done = 0; done < kTotal; done += kChunk) {
        UINT bw;
        // A full volume shows as FR_OK with a short count, so both are tested.
        if (f_write(&f, buf.data(), kChunk, &bw) != FR_OK || bw != kChunk) return false;
    }
    if (f_close(&f) != FR_OK) return false;
    double w = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    if (f_open(&f, "0:/bench.bin", FA_READ) != FR_OK) return false;
    for (UINT done = 0; done < kTotal; done += kChunk) {
        UINT br;
        if (f_read(&f, buf.data(), kChunk, &br) != FR_OK || br != kChunk) return false;
    }
    f_close(&f);
    double r = seconds_since(t0);
    f_unmount("0:");
    std::printf("library %-6s write %8.1f MB/s   read %8.1f MB/s\n", name, mbps(w), mbps(r));
    return true;
}

bool run_dd(const std::string& img) {
    std::string count = std::to_string(kTotal / kChunk);
    std::string src = temp_dir() + "/dd_source.bin";
    write_file(src, pattern(kTotal, 2));
    auto t0 = std::chrono::steady_clock::now();
    // Without notrunc, dd would cut the image to the 64 MiB it writes.
    auto r = run_tool({"dd", "if=" + src, "of=" + img, "bs=32k", "count=" + count, "conv=notrunc", "status=none"});
    double w = seconds_since(t0);
    if (r.status != 0) return false;
    t0 = std::chrono::steady_clock::now();
    r = run_tool({"dd", "if=" + img, "of=/dev/null", "bs=32k", "count=" + count, "status=none"});
    double rd = seconds_since(t0);
    if (r.status != 0) return false;
    std::printf("dd             write %8.1f MB/s   read %8.1f MB/s\n", mbps(w), mbps(rd));
    return true;
}

} // namespace

int main() {
    std::string img = temp_dir() + "/bench.img";
    std::printf("Sequential 64 MiB in 32 KiB calls on an image file (page cache, no flush)\n");
    // dd goes last because it overwrites the volume in the image.
    bool ok = run_library("FAT32", FM_FAT32 | FM_SFD, img) && run_library("exFAT", FM_EXFAT | FM_SFD, img) &&
              run_dd(img);
    if (!ok) {
        std::fprintf(stderr, "benchmark failed\n");
        return 1;
    }
    return 0;
}
