// Test support: a freshly formatted volume on an image file, mounted as drive 0.
#pragma once

#include "ff.h"
#include "image_disk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fatfs_test {

struct FsKind {
    const char* name;
    BYTE fmt;          // f_mkfs format bits
    uint64_t bytes;    // image size
    BYTE expect_type;  // FS_FAT12 ... FS_EXFAT
};

inline const FsKind kKinds[] = {
    {"FAT12", FM_FAT | FM_SFD, 2u << 20, FS_FAT12},
    {"FAT16", FM_FAT | FM_SFD, 32u << 20, FS_FAT16},
    {"FAT32", FM_FAT32 | FM_SFD, 64u << 20, FS_FAT32},
    {"exFAT", FM_EXFAT | FM_SFD, 32u << 20, FS_EXFAT},
};

// Formats a new image with f_mkfs and mounts it on "0:".
inline void make_volume(FATFS& fs, const std::string& image, const FsKind& kind) {
    VolToPart[0] = {0, 0};
    use_new_image(image, kind.bytes);
    MKFS_PARM opt = {kind.fmt, 2, 0, 0, 0};
    BYTE work[512];
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(fs.fs_type, kind.expect_type);
}

inline FRESULT write_whole(const char* path, const std::vector<uint8_t>& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    FRESULT r = f_open(&f, path, mode);
    if (r != FR_OK) return r;
    UINT bw = 0;
    r = f_write(&f, data.data(), UINT(data.size()), &bw);
    if (r == FR_OK && bw != data.size()) r = FR_DENIED;
    FRESULT c = f_close(&f);
    return r != FR_OK ? r : c;
}

inline std::vector<uint8_t> read_whole(const char* path, FRESULT* res = nullptr) {
    FIL f;
    std::vector<uint8_t> out;
    FRESULT r = f_open(&f, path, FA_READ);
    if (r == FR_OK) {
        out.resize(size_t(f_size(&f)));
        UINT br = 0;
        r = f_read(&f, out.data(), UINT(out.size()), &br);
        if (br != out.size()) out.resize(br);
        f_close(&f);
    }
    if (res) *res = r;
    return out;
}

inline std::vector<std::string> list_dir(const char* path) {
    std::vector<std::string> names;
    DIR d;
    if (f_opendir(&d, path) != FR_OK) return names;
    FILINFO fi;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
    f_closedir(&d);
    return names;
}

// Checks an image (or a partition extracted from one) with the matching checker, read-only.
inline ToolResult check_volume(const std::string& image, BYTE type) {
    if (type == FS_EXFAT) return run_tool({"fsck.exfat", "-n", image});
    return run_tool({"fsck.fat", "-n", "-V", image});
}

} // namespace fatfs_test
