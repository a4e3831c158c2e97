// Benchmark: mounting a 32 GiB exFAT volume (a sparse image file) that holds 10,000 files, and
// looking names up in it: time on the host and sector reads (what a card pays for).

#include "ff.h"
#include "image_disk.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace fatfs_test;

namespace {

// Builds one large image, then times library calls on it and prints the average milliseconds and
// sector reads per call. make_image formats, fills and unmounts the volume; main opens the image
// again and hands each operation as a lambda to measure, which compares the clock and the disk's
// read counter before and after, and report prints the outcome. The mount measurement has to come
// first, because it leaves the volume mounted for the measurements after it.
constexpr int kFlat = 10000; // files in one folder

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string flat_name(int i) {
    char b[64];
    std::snprintf(b, sizeof b, "0:/Flat/Recording %05d.wav", i);
    return b;
}

bool make_image(const std::string& img) {
    VolToPart[0] = {0, 0};
    use_new_image(img, 32ull << 30);
    MKFS_PARM opt = {FM_EXFAT | FM_SFD, 0, 0, 0, 0};
    BYTE work[512];
    FATFS fs;
    if (f_mkfs("0:", &opt, work, sizeof work) != FR_OK || f_mount(&fs, "0:", 1) != FR_OK) return false;
    if (f_mkdir("0:/Flat") != FR_OK) return false;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlat; ++i) {
        FIL f;
        if (f_open(&f, flat_name(i).c_str(), FA_WRITE | FA_CREATE_NEW) != FR_OK) return false;
        UINT bw;
        // The content is the file's own index, so that a later read can tell whether the lookup
        // reached the right file.
        if (f_write(&f, &i, sizeof i, &bw) != FR_OK || f_close(&f) != FR_OK) return false;
    }
    std::printf("made %d files in one folder in %.1f s\n", kFlat, ms_since(t0) / 1000);
    return f_unmount("0:") == FR_OK;
}

struct Measure {
    double ms;
    long reads;
};

// Averages over repeat calls of f, or gives -1 in both fields as soon as one call returns false.
// The read count is an integer division: 50 reads over 20 calls are reported as 2.
template <typename F>
Measure measure(int repeat, F f) {
    long r0 = disk().reads;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i)
        if (!f(i)) return {-1, -1};
    return {ms_since(t0) / repeat, (disk().reads - r0) / repeat};
}

void report(const char* what, Measure m) {
    if (m.ms < 0) {
        std::printf("%-46s failed\n", what);
    } else {
        std::printf("%-46s %9.3f ms %8ld sector reads\n", what, m.ms, m.reads);
    }
}

} // namespace

int main() {
    std::string img = temp_dir() + "/exfat32g.img";
    if (!make_image(img)) {
        std::fprintf(stderr, "benchmark: could not make the image\n");
        return 1;
    }
    use_image(img);
    FATFS fs;
    std::printf("32 GiB exFAT, %d files in one folder (image in the page cache)\n", kFlat);
    report("mount (boot region, up-case table, bitmap)", measure(20, [&](int) {
               // Unmounting first makes every round a full mount, and the option 1 makes f_mount
               // read the volume at once rather than at the first access.
               f_unmount("0:");
               return f_mount(&fs, "0:", 1) == FR_OK;
           }));
    // csize counts 512-byte sectors, so half of it is KiB: 64 sectors are 32 KiB.
    std::printf("(cluster size %u KiB)\n", unsigned(fs.csize) / 2);
    DWORD nfree;
    FATFS* pfs;
    // Measured once, because the library keeps the count and would answer a repeat from memory.
    report("free space, first count", measure(1, [&](int) { return f_getfree("0:", &nfree, &pfs) == FR_OK; }));
    FILINFO fi;
    report("stat of the first file", measure(20, [&](int) { return f_stat(flat_name(0).c_str(), &fi) == FR_OK; }));
    report("stat of the middle file",
           measure(20, [&](int) { return f_stat(flat_name(kFlat / 2).c_str(), &fi) == FR_OK; }));
    report("stat of the last file",
           measure(20, [&](int) { return f_stat(flat_name(kFlat - 1).c_str(), &fi) == FR_OK; }));
    // Success here is FR_NO_FILE; a hit or a disk error makes the measurement fail.
    report("stat of a missing name",
           measure(20, [&](int) { return f_stat("0:/Flat/Not There.wav", &fi) == FR_NO_FILE; }));
    report("open, read and close of the last file", measure(20, [&](int) {
               FIL f;
               int v = -1;
               UINT br;
               if (f_open(&f, flat_name(kFlat - 1).c_str(), FA_READ) != FR_OK) return false;
               bool ok = f_read(&f, &v, sizeof v, &br) == FR_OK && v == kFlat - 1;
               return f_close(&f) == FR_OK && ok;
           }));
    // An empty name ends the listing. An error ends the loop too, and the comparison with kFlat
    // then reports the short count as failed.
    report("listing the folder", measure(3, [&](int) {
               DIR d;
               int n = 0;
               if (f_opendir(&d, "0:/Flat") != FR_OK) return false;
               while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) n++;
               f_closedir(&d);
               return n == kFlat;
           }));
    f_unmount("0:");
    return 0;
}
