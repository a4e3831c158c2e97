// Round trips with the system's file-system tools: images they make are read and written by the
// library, volumes the library makes pass their checkers, and its partition table reads back.

#include "diskio.h"
#include "volume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace fatfs_test {
namespace {

// Passes images back and forth between the library and command-line tools, so that neither side is
// judged by its own reading alone. One group of tests formats with mkfs.fat or mkfs.exfat and
// mounts the result, another formats with the library, and the last partitions an image with
// f_fdisk and formats both partitions. The image file is the only thing the two sides share: the
// library unmounts before a tool reads what it wrote, and use_image opens the image again after a
// tool has formatted it.
std::string host_file(const std::string& name, const std::vector<uint8_t>& data) {
    std::string p = temp_dir() + "/" + name;
    write_file(p, data);
    return p;
}

struct ToolImage {
    const char* name;
    const char* fat_bits;
    uint64_t bytes;
    BYTE type;
};

class FromMkfsFat : public ::testing::TestWithParam<ToolImage> {};

TEST_P(FromMkfsFat, FilesCopiedByMtoolsReadBackAndTheLibrarysFilesReadBackInMtools) {
    const auto& p = GetParam();
    std::string img = temp_dir() + "/mkfs_" + p.name + ".img";
    use_new_image(img, p.bytes);
    auto r = run_tool({"mkfs.fat", "-F", p.fat_bits, "-n", "TOOLVOL", img});
    ASSERT_EQ(r.status, 0) << r.output;
    use_image(img);
    // Volume 0 is drive 0 with partition 0, which lets the library find the volume itself; here it
    // starts at the first sector, without a partition table.
    VolToPart[0] = {0, 0};

    auto small = pattern(100, 1), big = pattern(300000, 2), mid = pattern(5000, 3);
    r = run_tool({"mmd", "-i", img, "::/Sub Folder", "::/Sub Folder/Deeper Level"});
    ASSERT_EQ(r.status, 0) << r.output;
    r = run_tool({"mcopy", "-i", img, host_file("s", small), "::/small.txt"});
    ASSERT_EQ(r.status, 0) << r.output;
    r = run_tool({"mcopy", "-i", img, host_file("b", big), "::/Sub Folder/A Long Mixed-Case Name.Bin"});
    ASSERT_EQ(r.status, 0) << r.output;
    r = run_tool({"mcopy", "-i", img, host_file("m", mid), "::/Sub Folder/Deeper Level/ünïcode näme.dat"});
    ASSERT_EQ(r.status, 0) << r.output;

    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    // mkfs.fat was told the FAT width, while the library works it out from the cluster count; both
    // must arrive at the same type.
    EXPECT_EQ(fs.fs_type, p.type);
    char label[34];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TOOLVOL");
    auto root = list_dir("0:/");
    EXPECT_NE(std::find(root.begin(), root.end(), "small.txt"), root.end());
    EXPECT_NE(std::find(root.begin(), root.end(), "Sub Folder"), root.end());
    EXPECT_EQ(read_whole("0:/small.txt"), small);
    // Written by mcopy in mixed case and opened in lower case, so this checks the long name's
    // case-insensitive match as well as 300000 bytes of cluster chain.
    EXPECT_EQ(read_whole("0:/sub folder/a long mixed-case name.bin"), big);
    EXPECT_EQ(read_whole("0:/Sub Folder/Deeper Level/ünïcode näme.dat"), mid);

    // The other direction: the library writes, mtools reads
    auto mine = pattern(77777, 4);
    ASSERT_EQ(f_mkdir("0:/Sub Folder/Made By Library"), FR_OK);
    ASSERT_EQ(write_whole("0:/Sub Folder/Made By Library/Written Here.Data", mine), FR_OK);
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    std::string out = temp_dir() + "/out.bin";
    // The three volume types use the same out.bin, so a copy left by an earlier one must not pass
    // for this one's result.
    std::remove(out.c_str());
    r = run_tool({"mcopy", "-n", "-i", img, "::/Sub Folder/Made By Library/Written Here.Data", out});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_file(out), mine);
    // The listing shows the long name as stored, so this fails if the library changed its case or
    // kept only a short name.
    r = run_tool({"mdir", "-i", img, "::/Sub Folder/Made By Library"});
    EXPECT_NE(r.output.find("Written Here.Data"), std::string::npos) << r.output;
    r = check_volume(img, p.type);
    EXPECT_EQ(r.status, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Types, FromMkfsFat,
                         ::testing::Values(ToolImage{"FAT12", "12", 4u << 20, FS_FAT12},
                                           ToolImage{"FAT16", "16", 40u << 20, FS_FAT16},
                                           ToolImage{"FAT32", "32", 100u << 20, FS_FAT32}),
                         [](const ::testing::TestParamInfo<ToolImage>& i) { return std::string(i.param.name); });

// A workload of nested folders and long, mixed-case names, then the checker.
void workload() {
    ASSERT_EQ(f_mkdir("0:/Projects"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/Projects/Alpha Release"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/Projects/Alpha Release/Assets And Sounds"), FR_OK);
    for (int i = 0; i < 40; ++i) {
        // Odd numbers get .Wav and even ones .snd, and the loop that deletes must build the names
        // in the same way. Sizes run from 1 byte for file 0 to 39 * 1111 + 1 = 43330 bytes for
        // file 39.
        std::string p = "0:/Projects/Alpha Release/Assets And Sounds/Sound Effect Number " + std::to_string(i) +
                        (i % 2 ? ".Wav" : ".snd");
        ASSERT_EQ(write_whole(p.c_str(), pattern(size_t(i) * 1111 + 1, uint32_t(i))), FR_OK);
    }
    ASSERT_EQ(write_whole("0:/Projects/README.md", pattern(3000, 7)), FR_OK);
    ASSERT_EQ(write_whole("0:/config.json", pattern(10, 8)), FR_OK);
    // Moves the file to another folder and renames it in one call; the callers read its 3000 bytes
    // back under the new name.
    ASSERT_EQ(f_rename("0:/Projects/README.md", "0:/Projects/Alpha Release/Read Me First.MD"), FR_OK);
    // Only the case changes, so the new name matches the existing entry of the file itself, and
    // the library must not refuse it as a duplicate.
    ASSERT_EQ(f_rename("0:/config.json", "0:/Config.JSON"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/Projects/Alpha Release/Assets And Sounds/Sound Effect Number 39.Wav", FA_WRITE), FR_OK);
    // 12345 lies inside the 43330 bytes of file 39, so the truncation has a tail of the file to
    // release.
    ASSERT_EQ(f_lseek(&f, 12345), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    // Deletes files 0, 3, 6 up to 39, 14 of the 40, which leaves gaps between live entries. File
    // 39 is among them, so the chain that was just shortened is freed too.
    for (int i = 0; i < 40; i += 3) {
        std::string p = "0:/Projects/Alpha Release/Assets And Sounds/Sound Effect Number " + std::to_string(i) +
                        (i % 2 ? ".Wav" : ".snd");
        ASSERT_EQ(f_unlink(p.c_str()), FR_OK);
    }
    ASSERT_EQ(f_mkdir("0:/Empty Then Gone"), FR_OK);
    ASSERT_EQ(f_unlink("0:/Empty Then Gone"), FR_OK);
    ASSERT_EQ(f_setlabel("0:Glimmet SD"), FR_OK);
}

class LibraryVolume : public ::testing::TestWithParam<FsKind> {};

TEST_P(LibraryVolume, PassesTheCheckerAfterAWorkload) {
    std::string img = temp_dir() + "/lib_" + GetParam().name + ".img";
    FATFS fs;
    make_volume(fs, img, GetParam());
    workload();
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    auto r = check_volume(img, GetParam().expect_type);
    EXPECT_EQ(r.status, 0) << r.output;
    // mtools reads FAT volumes only, so on exFAT the label is what is read back from outside.
    if (GetParam().expect_type == FS_EXFAT) {
        r = run_tool({"exfatlabel", img});
        EXPECT_NE(r.output.find("Glimmet SD"), std::string::npos) << r.output;
    } else {
        std::string out = temp_dir() + "/rm.bin";
        std::remove(out.c_str());
        r = run_tool({"mcopy", "-n", "-i", img, "::/Projects/Alpha Release/Read Me First.MD", out});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(read_file(out), pattern(3000, 7));
        r = run_tool({"mdir", "-i", img, "::/"});
        EXPECT_NE(r.output.find("Config.JSON"), std::string::npos) << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, LibraryVolume, ::testing::Values(kKinds[1], kKinds[2], kKinds[3]),
                         [](const ::testing::TestParamInfo<FsKind>& i) { return std::string(i.param.name); });

TEST(FromMkfsExfat, MountsWithItsLabelTakesFilesAndPassesTheChecker) {
    std::string img = temp_dir() + "/mkfs_exfat.img";
    use_new_image(img, 48u << 20);
    auto r = run_tool({"mkfs.exfat", "-L", "Tool Label", img});
    ASSERT_EQ(r.status, 0) << r.output;
    use_image(img);
    VolToPart[0] = {0, 0};
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, FS_EXFAT);
    char label[34];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "Tool Label");
    workload();
    // Looks up the moved file in lower case, so the match depends on the up-case table that
    // mkfs.exfat wrote rather than on one of the library's.
    EXPECT_EQ(read_whole("0:/projects/alpha release/read me first.md"), pattern(3000, 7));
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    r = check_volume(img, FS_EXFAT);
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Fdisk, WritesTheTwoPartitionsAskedForAndEachTakesAVolume) {
    std::string img = temp_dir() + "/card.img";
    use_new_image(img, 300u << 20);
    DWORD count = 0;
    ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
    // Values above 100 are sector counts, not percentages. 300 MiB are 614400 sectors, so this
    // asks for 524288 and 90112. As the first partition starts at sector 63, only 90049 are left
    // for the second.
    LBA_t plist[4] = {0x80000, count - 0x80000, 0, 0};
    BYTE work[512];
    ASSERT_EQ(f_fdisk(0, plist, work), FR_OK);
    auto r = run_tool({"sfdisk", "--dump", img});
    ASSERT_EQ(r.status, 0) << r.output;
    // "<img>1 : start=          63, size=      524288, type=7"
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        auto s = line.find("start=");
        auto z = line.find("size=");
        // Passes over the header lines of the dump, which do not have both fields.
        if (s == std::string::npos || z == std::string::npos) continue;
        // Skips "start=" and "size=", 6 and 5 characters; stoull passes over the padding blanks
        // and stops at the comma.
        parts.emplace_back(std::stoull(line.substr(s + 6)), std::stoull(line.substr(z + 5)));
        EXPECT_NE(line.find("type=7"), std::string::npos) << line;
    }
    ASSERT_EQ(parts.size(), 2u) << r.output;
    EXPECT_EQ(parts[0], std::make_pair(uint64_t(63), uint64_t(0x80000)));
    EXPECT_EQ(parts[1].first, 63u + 0x80000);
    // The second partition must end exactly at the end of the disk, cut down to the 90049 sectors
    // that are left.
    EXPECT_EQ(parts[1].first + parts[1].second, count);

    // Ties volumes 0 and 1 to partitions 1 and 2 of drive 0. f_mkfs then formats inside the
    // existing partitions, so this has to be set before it is called.
    VolToPart[0] = {0, 1};
    VolToPart[1] = {0, 2};
    MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &opt, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &opt, work, sizeof work), FR_OK);
    FATFS a, b;
    ASSERT_EQ(f_mount(&a, "0:/", 1), FR_OK);
    ASSERT_EQ(f_mount(&b, "1:/", 1), FR_OK);
    // The doubled slash is deliberate input: main.bin is written with two and read back below with
    // one, so both must lead to the same file.
    ASSERT_EQ(write_whole("0://backup.bin", pattern(1000, 1)), FR_OK);
    ASSERT_EQ(write_whole("1://main.bin", pattern(2000, 2)), FR_OK);
    ASSERT_EQ(f_setlabel("1:Glimmet SD"), FR_OK);
    FILINFO fi;
    // A file written to volume 1 must not show up on volume 0, as it would if both led to the same
    // partition.
    EXPECT_EQ(f_stat("0:/main.bin", &fi), FR_NO_FILE);
    EXPECT_EQ(read_whole("1:/main.bin"), pattern(2000, 2));
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:/", &nfree, &pfs), FR_OK);
    EXPECT_EQ(pfs->volbase, 63u);
    // n_fatent counts the two reserved FAT entries, so n_fatent - 2 is the number of clusters. The
    // start of the data area plus all clusters must fit in the partition's 0x80000 sectors, or the
    // volume would run into the next one.
    EXPECT_LE(uint64_t(pfs->database - pfs->volbase) + uint64_t(pfs->n_fatent - 2) * pfs->csize, 0x80000u);
    // The clusters must also fill more than nine tenths of the partition, 471859 of its 524288
    // sectors, so a volume made far too small fails.
    EXPECT_GT(uint64_t(pfs->n_fatent - 2) * pfs->csize, 0x80000u * 9 / 10);
    f_unmount("0:");
    f_unmount("1:");
    // VolToPart is global, so the plain mapping is put back for whatever runs next.
    VolToPart[0] = {0, 0};
    VolToPart[1] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        std::string part = temp_dir() + "/part" + std::to_string(i + 1) + ".img";
        // The checker is given a file with the volume at its start, so each partition is copied
        // out first. The table counts sectors and extract takes bytes: sector 63 is byte 32256.
        extract(img, parts[size_t(i)].first * 512, parts[size_t(i)].second * 512, part);
        r = check_volume(part, FS_EXFAT);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

} // namespace
} // namespace fatfs_test
