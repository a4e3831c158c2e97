// Power cuts: for every write of a file operation, the disk stops accepting writes after it; the
// checker then repairs the volume, and every file closed before the operation is still there.

#include "image_patch.h"
#include "volume.h"

#include <filesystem>
#include <functional>

namespace fatfs_test {
namespace {

// Runs each operation on a fresh copy of a prepared volume, once in full to count its writes and
// then once for every smaller write budget, and inspects what is left. SetUp builds the base image
// for one volume type, run_cut copies it and applies an operation under a budget, and
// repair_and_verify mounts the result, repairs it with the system's checker and mounts it again.
// The operations change only the copy, so the cuts are independent of one another. The image the
// copy is written to is shared, so each cut must be verified before the next run_cut.
struct CutKind {
    const char* name;
    BYTE fmt;
    DWORD au;
    uint64_t bytes;
    BYTE type;
};

// The contents differ in size and in the second argument of pattern, so that a file which ends up
// with another one's clusters shows up as a mismatch. kScratch is shared by the files that are
// renamed, deleted and truncated and by the straddling one.
const std::vector<uint8_t> kKept1 = pattern(30000, 11), kKept2 = pattern(700, 12), kTop = pattern(5000, 13);
const std::vector<uint8_t> kScratch = pattern(9000, 14), kAppend = pattern(3000, 15);
const std::vector<uint8_t> kAfter = pattern(800, 18);
// On exFAT this name's entry set follows the five files above in the folder (sixteen entries less
// one) and straddles the folder's first two sectors with its file entry in the first and its
// stream entry in the second, so that rewriting it can be torn between them.
constexpr const char* kStraddling = "0:/Scratch/Straddling Entry Set Of A Long Name.bin";

void expect_file(const char* path, const std::vector<uint8_t>& data, const std::string& where) {
    FRESULT r;
    auto back = read_whole(path, &r);
    EXPECT_EQ(r, FR_OK) << path << " " << where;
    EXPECT_TRUE(back == data) << path << " " << where;
}

bool exists(const char* path) {
    FILINFO fi;
    return f_stat(path, &fi) == FR_OK;
}

// The prefix of a file that survived a cut in the middle of a change to it.
void expect_prefix(const char* path, const std::vector<uint8_t>& data, size_t n, const std::string& where) {
    FRESULT r;
    auto back = read_whole(path, &r);
    ASSERT_EQ(r, FR_OK) << path << " " << where;
    // The comparison below reads n bytes of back, so a shorter file has to end the check here. A
    // longer one is accepted, since an append may have got part of the way.
    ASSERT_GE(back.size(), n) << path << " " << where;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(n), back.begin())) << path << " " << where;
}

struct Op {
    const char* name;
    std::function<void()> run;
    // Checks, on the repaired volume, what the operation may have left of the files it touched
    std::function<void(const std::string&)> verify;
};

// The operations ignore the results of their writes, because with a budget the disk is meant to
// fail under them. Only a failed f_open returns early, as there is then no open file to go on
// with. An empty verify means that expect_untouched is the whole check for that operation.
const Op kOps[] = {
    {"create",
     [] {
         FIL f;
         if (f_open(&f, "0:/Scratch/A New Long Named File.dat", FA_WRITE | FA_CREATE_NEW) != FR_OK) return;
         auto d = pattern(20000, 16);
         UINT bw;
         f_write(&f, d.data(), UINT(d.size()), &bw);
         f_close(&f);
     },
     [](const std::string&) {}},
    {"append",
     [] {
         FIL f;
         if (f_open(&f, "0:/Scratch/To Append.bin", FA_WRITE | FA_OPEN_APPEND) != FR_OK) return;
         auto d = pattern(10000, 17);
         UINT bw;
         f_write(&f, d.data(), UINT(d.size()), &bw);
         f_close(&f);
     },
     [](const std::string& w) { expect_prefix("0:/Scratch/To Append.bin", kAppend, kAppend.size(), w); }},
    {"rename",
     [] { f_rename("0:/Scratch/To Rename.bin", "0:/Keep/Renamed Into Keep.bin"); },
     [](const std::string& w) {
         // A cut may leave the old name or the new one, but not neither. If both are there, the
         // new one is the one that is read.
         bool old_name = exists("0:/Scratch/To Rename.bin"), new_name = exists("0:/Keep/Renamed Into Keep.bin");
         EXPECT_TRUE(old_name || new_name) << w;
         if (new_name) {
             expect_file("0:/Keep/Renamed Into Keep.bin", kScratch, w);
         } else {
             expect_file("0:/Scratch/To Rename.bin", kScratch, w);
         }
     }},
    {"delete", [] { f_unlink("0:/Scratch/To Delete.bin"); },
     [](const std::string& w) {
         // The file may be gone or still there. With a prefix of 0 bytes, it only has to open and
         // read without an error.
         if (exists("0:/Scratch/To Delete.bin")) expect_prefix("0:/Scratch/To Delete.bin", kScratch, 0, w);
     }},
    {"truncate",
     [] {
         FIL f;
         if (f_open(&f, "0:/Scratch/To Truncate.bin", FA_WRITE) != FR_OK) return;
         // The first 100 of the 9000 bytes are on both sides of the truncation, so they must
         // survive any cut, whatever length the file ends up with.
         f_lseek(&f, 100);
         f_truncate(&f);
         f_close(&f);
     },
     [](const std::string& w) { expect_prefix("0:/Scratch/To Truncate.bin", kScratch, 100, w); }},
    {"mkdir", [] { f_mkdir("0:/Scratch/A New Folder With A Long Name"); }, [](const std::string&) {}},
    {"append straddling",
     [] {
         // On exFAT this rewrites a set that spans two sectors. Its checksum covers all the
         // entries, so a cut between the two sector writes leaves a set that does not match it.
         // Filler.txt and After The Straddle.txt, created just before and after it, show whether
         // the neighbours survive.
         FIL f;
         if (f_open(&f, kStraddling, FA_WRITE | FA_OPEN_APPEND) != FR_OK) return;
         auto d = pattern(6000, 19);
         UINT bw;
         f_write(&f, d.data(), UINT(d.size()), &bw);
         f_close(&f);
     },
     [](const std::string&) {}},
};

// The files the operation does not touch, read back as they are (repaired or not).
void expect_untouched(const Op& op, const std::string& where) {
    expect_file("0:/Keep/Kept File One.bin", kKept1, where);
    // Created as "second kept.txt" in "Keep": the different case also checks that lookup ignores
    // case on the damaged and the repaired volume.
    expect_file("0:/keep/SECOND KEPT.TXT", kKept2, where);
    expect_file("0:/top.dat", kTop, where);
    // The exclusions go by the operation's name, so a name changed in kOps must be changed here
    // too, or the file it alters is compared with its old content.
    if (std::string(op.name) != "rename") expect_file("0:/Scratch/To Rename.bin", kScratch, where);
    if (std::string(op.name) != "delete") expect_file("0:/Scratch/To Delete.bin", kScratch, where);
    if (std::string(op.name) != "truncate") expect_file("0:/Scratch/To Truncate.bin", kScratch, where);
    if (std::string(op.name) != "append") expect_file("0:/Scratch/To Append.bin", kAppend, where);
    if (std::string(op.name) != "append straddling") expect_file(kStraddling, kScratch, where);
    expect_file("0:/Scratch/Filler.txt", kAfter, where);
    expect_file("0:/Scratch/After The Straddle.txt", kAfter, where);
}

class PowerCut : public ::testing::TestWithParam<CutKind> {
protected:
    std::string base, image;

    void SetUp() override {
        base = temp_dir() + "/cut_base_" + GetParam().name + ".img";
        image = temp_dir() + "/cut_" + GetParam().name + ".img";
        VolToPart[0] = {0, 0};
        use_new_image(base, GetParam().bytes);
        // Two FATs, and a cluster size of au bytes; 0 leaves that choice to f_mkfs.
        MKFS_PARM opt = {GetParam().fmt, 2, 0, 0, GetParam().au};
        BYTE work[512];
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        // f_mkfs chooses between FAT12 and FAT16 by the number of clusters, so a changed size or
        // au could silently test another type.
        ASSERT_EQ(fs.fs_type, GetParam().type);
        ASSERT_EQ(f_mkdir("0:/Keep"), FR_OK);
        ASSERT_EQ(f_mkdir("0:/Scratch"), FR_OK);
        ASSERT_EQ(write_whole("0:/Keep/Kept File One.bin", kKept1), FR_OK);
        ASSERT_EQ(write_whole("0:/Keep/second kept.txt", kKept2), FR_OK);
        ASSERT_EQ(write_whole("0:/top.dat", kTop), FR_OK);
        // The order and the name lengths matter on exFAT. A set takes a file entry, a stream entry
        // and one name entry per 15 characters, so these three names, To Append.bin and Filler.txt
        // take 3 entries each, 15 in all.
        for (const char* n : {"0:/Scratch/To Rename.bin", "0:/Scratch/To Delete.bin", "0:/Scratch/To Truncate.bin"})
            ASSERT_EQ(write_whole(n, kScratch), FR_OK);
        ASSERT_EQ(write_whole("0:/Scratch/To Append.bin", kAppend), FR_OK);
        ASSERT_EQ(write_whole("0:/Scratch/Filler.txt", kAfter), FR_OK);
        ASSERT_EQ(write_whole(kStraddling, kScratch), FR_OK);
        ASSERT_EQ(write_whole("0:/Scratch/After The Straddle.txt", kAfter), FR_OK);
        ASSERT_EQ(f_unmount("0:"), FR_OK);
        if (GetParam().type == FS_EXFAT) {
            ExGeom g = ex_geom(base, 0);
            auto scratch = ex_find(base, g, g.root, u"Scratch");
            // Skips the 11 characters of "0:/Scratch/", leaving the bare name to look for in the
            // folder.
            auto set = ex_find(base, g, scratch.first_cluster, u16(kStraddling + 11));
            // A sector holds 16 entries of 32 bytes. After 15 entries the file entry lies at byte
            // 480 of the folder and the stream entry at byte 512, so the sector numbers differ by
            // one.
            ASSERT_EQ(set.entries[0] / 512 + 1, set.entries[1] / 512) << "the set must straddle a sector";
        }
    }

    // Runs op on a copy of the base image with the given write budget; returns the writes made.
    long run_cut(const Op& op, long budget) {
        std::filesystem::copy_file(base, image, std::filesystem::copy_options::overwrite_existing);
        use_image(image);
        // Set before the mount, so that any write made while mounting comes out of the budget as
        // well. -1 means no limit.
        disk().write_budget = budget;
        FATFS fs;
        if (f_mount(&fs, "0:", 1) != FR_OK) return -1;
        op.run();
        f_unmount("0:");
        long writes = disk().writes;
        // Lifts the limit once the count is taken, so that it does not outlast this run.
        disk().write_budget = -1;
        return writes;
    }

    void repair_and_verify(const Op& op, const std::string& where) {
        // Before any repair the library still finds every closed file
        use_image(image);
        {
            FATFS fs;
            ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK) << where;
            expect_untouched(op, where + " (before the repair)");
            // The library must let go of the volume before the checker changes the image
            // underneath it.
            f_unmount("0:");
        }
        ToolResult r;
        if (GetParam().type == FS_EXFAT) {
            r = run_tool({"fsck.exfat", "-y", image});
        } else {
            r = run_tool({"fsck.fat", "-a", "-w", image});
        }
        // Status 1 is how these checkers report errors that they found and corrected, so it is
        // expected after a cut; anything higher is a failed repair.
        ASSERT_LE(r.status, 1) << where << "\n" << r.output;
        // A second pass has to come back with 0, which shows that the repair left nothing to
        // correct.
        r = check_volume(image, GetParam().type);
        ASSERT_EQ(r.status, 0) << where << "\n" << r.output;
        use_image(image);
        FATFS fs;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK) << where;
        expect_untouched(op, where);
        op.verify(where);
        f_unmount("0:");
    }
};

TEST_P(PowerCut, EveryCutOfEveryOperationIsRepairedWithoutLosingClosedFiles) {
    for (const Op& op : kOps) {
        // The uncut run supplies the number of writes. With a total of 12, the loop below tries
        // budgets 0 to 11, where 0 loses every write and 11 only the last.
        long total = run_cut(op, -1);
        ASSERT_GT(total, 0) << op.name;
        repair_and_verify(op, std::string(op.name) + " uncut");
        for (long n = 0; n < total; ++n) {
            ASSERT_GE(run_cut(op, n), 0);
            std::string where = std::string(op.name) + " cut after write " + std::to_string(n) + " of " +
                                std::to_string(total);
            repair_and_verify(op, where);
            // An ASSERT inside repair_and_verify returns from that function only, so the test has
            // to stop itself here.
            if (HasFatalFailure()) return;
        }
    }
}

// The sizes steer the type. With 512-byte clusters, 4 MiB gives at most 8192 clusters, above the
// FAT12 limit of 4084, and 34 MiB gives up to 69632, which still exceeds the FAT16 limit of 65524
// once the FATs are taken off.
INSTANTIATE_TEST_SUITE_P(Types, PowerCut,
                         ::testing::Values(CutKind{"FAT12", FM_FAT | FM_SFD, 0, 2u << 20, FS_FAT12},
                                           CutKind{"FAT16", FM_FAT | FM_SFD, 512, 4u << 20, FS_FAT16},
                                           CutKind{"FAT32", FM_FAT32 | FM_SFD, 512, 34u << 20, FS_FAT32},
                                           CutKind{"exFAT", FM_EXFAT | FM_SFD, 0, 4u << 20, FS_EXFAT}),
                         [](const ::testing::TestParamInfo<CutKind>& i) { return std::string(i.param.name); });

} // namespace
} // namespace fatfs_test
