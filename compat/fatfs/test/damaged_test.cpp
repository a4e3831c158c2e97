// Damaged and foreign cards: images made by the system's tools or by the library, patched the way
// old data, torn writes and hostile cards leave them. The library must refuse what does not add
// up, never write outside its volume, never loop, and keep every file that was closed.

#include "diskio.h"
#include "image_patch.h"
#include "volume.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace fatfs_test {
namespace {

// Builds images with the library or the system's tools, damages chosen bytes from outside, and
// then checks what the library makes of them. Most tests go through the same steps: format and
// fill, unmount, patch the image file, attach it again with use_image, mount and test. A patch
// belongs between unmount and use_image, while no volume is mounted. Where a checksum covers the
// patched bytes it is put right again, unless the wrong checksum is itself the damage under test.
// Refusals are often proved by comparing the whole image before and after.
constexpr uint64_t MiB = 1u << 20;

std::string fresh(const std::string& name) { return temp_dir() + "/" + name; }

// Formats drive 0 as a whole disk, with two FATs where the type has them. ASSERT_EQ returns only
// from this helper, so a caller carries on after a failed format and fails at its own mount.
void format(const std::string& img, uint64_t bytes, BYTE fmt, DWORD au) {
    VolToPart[0] = {0, 0};
    use_new_image(img, bytes);
    MKFS_PARM opt = {fmt, 2, 0, 0, au};
    BYTE work[512];
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
}

// argv is taken by value so that the image path can be added as the tool's last argument. The
// image is attached again after the tool has written to it, and the caller has to check the
// returned status.
ToolResult tool_format(const std::string& img, uint64_t bytes, std::vector<std::string> argv) {
    use_new_image(img, bytes);
    argv.push_back(img);
    auto r = run_tool(argv);
    use_image(img);
    VolToPart[0] = {0, 0};
    return r;
}

// ---- Formatting over old data ----------------------------------------------------------------

struct OldDataCase {
    const char* name;
    BYTE fmt;
    uint64_t bytes;
    // Cluster size in bytes; 0 leaves the choice to the library.
    DWORD au;
    BYTE type;
};

TEST(MkfsOverOldData, EveryTypeStartsWithAnEmptyRootWhateverTheEraseBlock) {
    const OldDataCase cases[] = {
        {"FAT12", FM_FAT | FM_SFD, 2 * MiB, 0, FS_FAT12},
        {"FAT16", FM_FAT | FM_SFD, 32 * MiB, 0, FS_FAT16},
        {"FAT32", FM_FAT32 | FM_SFD, 34 * MiB, 512, FS_FAT32},
        {"FAT32 partitioned", FM_FAT32, 40 * MiB, 512, FS_FAT32},
        {"exFAT", FM_EXFAT | FM_SFD, 32 * MiB, 0, FS_EXFAT},
    };
    for (const auto& c : cases) {
        // Each type is formatted with a small and a large erase block, as the layout may depend on
        // what the disk reports.
        for (DWORD block : {1u, 512u}) {
            std::string where = std::string(c.name) + " erase block " + std::to_string(block);
            std::string img = fresh("old_data.img");
            // Old data over the whole system area of the new volume
            auto junk = pattern(size_t(std::min<uint64_t>(c.bytes, 8 * MiB)), 99);
            write_file(img, junk);
            use_new_image(img, c.bytes);
            write_at(img, 0, junk);
            disk().block_size = block;
            VolToPart[0] = {0, 0};
            MKFS_PARM opt = {c.fmt, 2, 0, 0, c.au};
            BYTE work[512];
            ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK) << where;
            FATFS fs;
            ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK) << where;
            EXPECT_EQ(fs.fs_type, c.type) << where;
            EXPECT_TRUE(list_dir("0:/").empty()) << where;
            DWORD nfree;
            FATFS* pfs;
            ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK) << where;
            // An empty volume may use three clusters at most: on exFAT the bitmap, the up-case
            // table and the root, on FAT32 just the root. A larger gap would mean that old data
            // was read as allocated clusters.
            EXPECT_GE(nfree + 3, fs.n_fatent - 2) << where;
            ASSERT_EQ(write_whole("0:/first file.txt", pattern(5000, 1)), FR_OK) << where;
            EXPECT_EQ(list_dir("0:/"), std::vector<std::string>{"first file.txt"}) << where;
            // The start of the volume is read while it is mounted. It is non-zero only for the
            // partitioned case.
            LBA_t base = fs.volbase;
            ASSERT_EQ(f_unmount("0:"), FR_OK);
            std::string vol = img;
            // The checker expects a volume at the start of its file, so a partition is copied out
            // first, from its first sector to the end of the disk.
            if (base) {
                vol = fresh("old_data_part.img");
                extract(img, uint64_t(base) * 512, c.bytes - uint64_t(base) * 512, vol);
            }
            auto r = check_volume(vol, c.type);
            EXPECT_EQ(r.status, 0) << where << "\n" << r.output;
        }
    }
}

// ---- The volume's up-case table ------------------------------------------------------------

TEST(ExfatUpcase, NamesOutsideLatinOnAToolVolumeHashCompareAndOpenByTheVolumesTable) {
    std::string img = fresh("upcase.img");
    // The volume comes from another implementation, so the up-case table in use is the one found
    // on the disk.
    auto r = tool_format(img, 48 * MiB, {"mkfs.exfat"});
    ASSERT_EQ(r.status, 0) << r.output;
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(write_whole("0:/άλφα.txt", pattern(300, 1)), FR_OK);
    ASSERT_EQ(write_whole("0:/Ωmega ђурђевак.bin", pattern(400, 2)), FR_OK);
    ASSERT_EQ(write_whole("0:/xxxxx.txt", pattern(500, 3)), FR_OK);
    // Other spellings of the same names, by the volume's table
    EXPECT_EQ(read_whole("0:/ΆΛΦΑ.TXT"), pattern(300, 1));
    EXPECT_EQ(read_whole("0:/ωMEGA ЂУРЂЕВАК.BIN"), pattern(400, 2));
    FIL f;
    // A third mix of cases must still be seen as the existing file, or the directory would hold
    // the same name twice.
    EXPECT_EQ(f_open(&f, "0:/ΆλΦα.txt", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    r = check_volume(img, FS_EXFAT);
    EXPECT_EQ(r.status, 0) << r.output;

    // The hash the library stored is the one the volume's table gives
    ExGeom g = ex_geom(img, 0);
    // The expected hash is worked out by the test's own code from the table in the image, not by
    // the library.
    auto table = ex_upcase_table(img, g);
    auto set = ex_find(img, g, g.root, u"άλφα.txt");
    // Entry 1 of a set is the stream entry. Its name hash is the 16-bit value at offset 4, the low
    // half of the little-endian word read here.
    EXPECT_EQ(get32(img, set.entries[1] + 4) & 0xFFFF, ex_name_hash(table, u"άλφα.txt"));

    // A file named elsewhere: its name and hash written by another implementation
    set = ex_find(img, g, g.root, u"xxxxx.txt");
    // Nine UTF-16 units, the same as xxxxx.txt. The stored name length and the number of entries
    // therefore stay valid.
    std::u16string name = u"ґрунт.txt";
    std::vector<uint8_t> units;
    for (char16_t c : name) {
        units.push_back(uint8_t(c));
        units.push_back(uint8_t(c >> 8));
    }
    // A name entry holds its characters from offset 2, as UTF-16 with the low byte first.
    write_at(img, set.entries[2] + 2, units);
    uint32_t w = get32(img, set.entries[1] + 4);
    // Only the low half is the hash; the upper half of the word is put back unchanged.
    put32(img, set.entries[1] + 4, (w & 0xFFFF0000) | ex_name_hash(table, name));
    // The set checksum covers both the name and the hash, so it is computed after both are
    // written.
    ex_fix_set_checksum(img, set);
    use_image(img);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    auto names = list_dir("0:/");
    EXPECT_NE(std::find(names.begin(), names.end(), "ґрунт.txt"), names.end());
    EXPECT_EQ(read_whole("0:/ґрунт.txt"), pattern(500, 3));
    EXPECT_EQ(read_whole("0:/ҐРУНТ.TXT"), pattern(500, 3));
    ASSERT_EQ(f_unlink("0:/Ґрунт.txt"), FR_OK);
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    r = check_volume(img, FS_EXFAT);
    EXPECT_EQ(r.status, 0) << r.output;

    // A table that does not match its checksum is no volume to trust
    set = ex_find(img, g, g.root, u"άλφα.txt");
    auto root = read_at(img, ex_cluster_offset(g, g.root), 512);
    uint64_t table_at = 0;
    // Looks through the 32-byte entries in the root's first sector for type 0x82, the up-case
    // table, whose first cluster is at offset 20.
    for (size_t o = 0; o < 512; o += 32)
        if (root[o] == 0x82) table_at = ex_cluster_offset(g, get32(img, ex_cluster_offset(g, g.root) + o + 20));
    ASSERT_NE(table_at, 0u);
    auto word = read_at(img, table_at + 0x61 * 2, 2);
    // One flipped bit is enough for the table to disagree with the checksum in its directory
    // entry, which is left as it was.
    word[0] ^= 0x20;
    write_at(img, table_at + 0x61 * 2, word);
    use_image(img);
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM);
    f_unmount("0:");
}

// ---- Torn entry sets -----------------------------------------------------------------------

TEST(ExfatTornSet, OnlyTheTornFileIsLostAndItsSlotsAreNotReused) {
    std::string img = fresh("torn.img");
    format(img, 32 * MiB, FM_EXFAT | FM_SFD, 0);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(f_mkdir("0:/Notes"), FR_OK);
    // Each set takes three entries: file, stream and one name entry for 11 characters. A sector
    // holds 16 entries, so file 5 takes entries 15, 16 and 17 and is the one that crosses from the
    // first sector into the second.
    for (int i = 0; i < 10; ++i) {
        std::string p = "0:/Notes/note 0" + std::to_string(i) + ".txt";
        ASSERT_EQ(write_whole(p.c_str(), pattern(1000 + size_t(i), uint32_t(i))), FR_OK);
    }
    ASSERT_EQ(f_unmount("0:"), FR_OK);

    ExGeom g = ex_geom(img, 0);
    auto notes = ex_find(img, g, g.root, u"Notes");
    auto torn = ex_find(img, g, notes.first_cluster, u"note 05.txt");
    // The tear is only realistic across a sector end. If the layout changes, the test stops here
    // instead of passing for the wrong reason.
    ASSERT_NE(torn.entries.front() / 512, torn.entries.back() / 512) << "the set must straddle a sector";
    // The second sector of the set is from before the rewrite: its name entry differs
    auto name = read_at(img, torn.entries.back(), 32);
    // Changes the first character of the name and leaves the set checksum alone, so the two halves
    // of the set no longer agree.
    name[2] ^= 1;
    write_at(img, torn.entries.back(), name);
    // Saved after the patch, to prove later that the library left these entries exactly as they
    // were.
    std::vector<std::vector<uint8_t>> torn_bytes;
    for (uint64_t e : torn.entries) torn_bytes.push_back(read_at(img, e, 32));

    use_image(img);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    auto listed = list_dir("0:/Notes");
    EXPECT_EQ(listed.size(), 9u);
    // The files after the torn set must still be listed, so the scan has to go on past it.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "note 05.txt"), 0);
    for (int i = 0; i < 10; ++i) {
        if (i == 5) continue;
        std::string p = "0:/Notes/note 0" + std::to_string(i) + ".txt";
        FRESULT res;
        EXPECT_EQ(read_whole(p.c_str(), &res), pattern(1000 + size_t(i), uint32_t(i))) << p;
        EXPECT_EQ(res, FR_OK) << p;
    }
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/Notes/note 05.txt", &fi), FR_NO_FILE);
    // New files go elsewhere: the torn set is not reused
    for (int i = 0; i < 12; ++i) {
        std::string p = "0:/Notes/new " + std::to_string(i);
        ASSERT_EQ(write_whole(p.c_str(), pattern(10, uint32_t(i))), FR_OK) << p;
    }
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    // Twelve new files were created since; had one of them taken a torn slot, its bytes would
    // differ now.
    for (size_t k = 0; k < torn.entries.size(); ++k) EXPECT_EQ(read_at(img, torn.entries[k], 32), torn_bytes[k]) << k;

    // Status 1 means that the tool found errors and corrected them, which is expected with a torn
    // set. The check that follows wants a volume without errors.
    auto r = run_tool({"fsck.exfat", "-y", img});
    EXPECT_LE(r.status, 1) << r.output;
    r = check_volume(img, FS_EXFAT);
    EXPECT_EQ(r.status, 0) << r.output;
    use_image(img);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(read_whole("0:/Notes/note 09.txt"), pattern(1009, 9));
    EXPECT_EQ(read_whole("0:/Notes/new 11"), pattern(10, 11));
    f_unmount("0:");
}

// ---- Geometry beyond the partition and the disk --------------------------------------------

// A 48 MiB disk with two partitions; the first holds a volume the library made.
std::string partitioned(const char* name, BYTE fmt, DWORD au) {
    std::string img = fresh(name);
    VolToPart[0] = {0, 0};
    use_new_image(img, 48 * MiB);
    // Partition sizes in sectors. 0x11000 is 69632 sectors or 34 MiB, enough for the 65525
    // clusters FAT32 needs at 512 bytes each.
    LBA_t plist[4] = {0x11000, 0, 0, 0};
    // The second partition takes the rest: 98304 - 63 - 69632 = 28609 sectors.
    plist[1] = disk().sectors - 63 - 0x11000;
    BYTE work[512];
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_EQ(f_fdisk(0, plist, work), FR_OK);
    // Drive 0 now means partition 1, and it stays so after the return. The caller has to set it
    // back.
    VolToPart[0] = {0, 1};
    MKFS_PARM opt = {fmt, 2, 0, 0, au};
    EXPECT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    // The second partition holds data of its own
    write_at(img, (63 + 0x11000) * 512ull, pattern(1 * MiB, 5));
    return img;
}

// One kind of boot damage. make builds a sound volume and leaves drive 0 pointing at it, and patch
// then spoils the image file at the path it is given.
struct BootPatch {
    const char* name;
    std::function<std::string()> make; // the image, volume 0 set up on it
    std::function<void(const std::string&)> patch;
};

TEST(DamagedBoot, RegionsBeyondThePartitionOrTheDiskAreRefusedAndNothingIsWritten) {
    auto fat32_part = [] { return partitioned("boot_fat32.img", FM_FAT32, 512); };
    auto exfat_part = [] { return partitioned("boot_exfat.img", FM_EXFAT, 0); };
    auto fat32_tool = [] {
        std::string img = fresh("boot_fat32_tool.img");
        // One sector per cluster gives a 40 MiB volume enough clusters for FAT32.
        tool_format(img, 40 * MiB, {"mkfs.fat", "-F", "32", "-s", "1"});
        return img;
    };
    auto exfat_tool = [] {
        std::string img = fresh("boot_exfat_tool.img");
        tool_format(img, 40 * MiB, {"mkfs.exfat"});
        return img;
    };
    // Byte offset of the first partition. The exfix helper below takes its base in sectors
    // instead, hence the 63 passed to it.
    const uint64_t p1 = 63 * 512;
    // exFAT keeps a checksum over its boot sectors. It is made to match again after a patch, so
    // that the geometry has to be refused for its own sake.
    auto exfix = [](const std::string& img, uint64_t base) { ex_fix_boot_checksum(img, ex_geom(img, base)); };
    // Each row spoils one thing. FAT boot sectors carry no checksum, so those rows need no repair.
    // Two FATs of 0x80000000 sectors add up to exactly 2^32, which is 0 in 32 bits and would look
    // like no FAT at all.
    const BootPatch cases[] = {
        {"FAT32 larger than its partition", fat32_part, [&](const std::string& i) { put32(i, p1 + 32, 0x11000 + 0x800); }},
        {"FAT32 larger than the disk", fat32_tool, [](const std::string& i) { put32(i, 32, get32(i, 32) + 64); }},
        {"FAT32 FAT of 0x80000000 sectors twice", fat32_tool, [](const std::string& i) { put32(i, 36, 0x80000000); }},
        {"FAT32 root outside the clusters", fat32_tool, [](const std::string& i) { put32(i, 44, 0x0FFFFFF0); }},
        {"exFAT FAT offset wrapping 32 bits", exfat_part,
         [&](const std::string& i) {
             // The partition starts at sector 63, and 63 + (2^32 - 63) wraps to 0. In 32-bit
             // arithmetic the FAT would seem to lie at the start of the disk, over the partition
             // table.
             put32(i, p1 + 80, uint32_t(0x100000000ull - 63));
             exfix(i, 63);
         }},
        {"exFAT longer than its partition", exfat_part,
         [&](const std::string& i) {
             // The volume claims 0x800 sectors more than its partition has, which reach into the
             // data of the second one.
             put64(i, p1 + 72, 0x11000 + 0x800);
             exfix(i, 63);
         }},
        {"exFAT heap beyond the volume", exfat_tool,
         [&](const std::string& i) {
             // Adds 4096 clusters to the count without making the volume any longer.
             put32(i, 92, get32(i, 92) + 0x1000);
             exfix(i, 0);
         }},
        {"exFAT FAT shorter than the heap", exfat_tool,
         [&](const std::string& i) {
             // One sector of FAT holds 128 entries of four bytes, far fewer than the heap has
             // clusters.
             put32(i, 84, 1);
             exfix(i, 0);
         }},
        {"exFAT boot checksum wrong", exfat_tool, [](const std::string& i) { put32(i, 100, get32(i, 100) ^ 1); }},
        {"exFAT bitmap shorter than the heap", exfat_tool,
         [](const std::string& i) {
             ExGeom g = ex_geom(i, 0);
             uint64_t root = ex_cluster_offset(g, g.root);
             auto d = read_at(i, root, 512);
             // Type 0x81 is the allocation bitmap, with its length at offset 24. 16 bytes cover
             // only 128 clusters. The root lies outside the boot sectors, so no checksum has to
             // follow.
             for (size_t o = 0; o < 512; o += 32)
                 if (d[o] == 0x81) put64(i, root + o + 24, 16);
         }},
    };
    for (const auto& c : cases) {
        std::string img = c.make();
        {
            use_image(img);
            FATFS fs;
            // Shows that the image mounts as built, so the refusal below can only come from the
            // patch.
            ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK) << c.name << " before the patch";
            f_unmount("0:");
        }
        c.patch(img);
        // Taken after the patch, so any later difference is the library's doing.
        auto before = read_file(img);
        use_image(img);
        FATFS fs;
        EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM) << c.name;
        // A failed mount leaves the object registered, so later calls may try again. They too must
        // fail without writing.
        EXPECT_NE(write_whole("0:/new.bin", pattern(200000, 1)), FR_OK) << c.name;
        EXPECT_NE(f_mkdir("0:/new dir"), FR_OK) << c.name;
        f_unmount("0:");
        // Compared inside EXPECT_TRUE so that a failure does not print two whole images.
        EXPECT_TRUE(read_file(img) == before) << c.name << ": the library wrote to the disk";
        // The partition cases leave drive 0 on partition 1; later tests expect the whole disk.
        VolToPart[0] = {0, 0};
    }
}

TEST(MkfsPartitions, EntriesBeyondTheDiskOrOverlappingAreRefused) {
    struct Part {
        uint32_t start, size;
    };
    // 96 MiB is 196608 sectors. A start of 63 with a size of 196608 - 62 ends at 196609, one too
    // far, while the second partition of the last row ends exactly at 196608. The overlapping pair
    // is tried from both sides, as either partition may be the one to format.
    struct Case {
        const char* name;
        Part p[2];
        BYTE vol; // partition to format (1 or 2)
        FRESULT expect;
    } cases[] = {
        {"0x7FFFFFFF sectors on 96 MiB", {{63, 0x7FFFFFFF}, {0, 0}}, 1, FR_INVALID_PARAMETER},
        {"ending one past the disk", {{63, 96 * 2048 - 62}, {0, 0}}, 1, FR_INVALID_PARAMETER},
        {"first overlapping the second", {{63, 0x20000}, {0x10000, 0x8000}}, 1, FR_INVALID_PARAMETER},
        {"second overlapping the first", {{63, 0x20000}, {0x10000, 0x8000}}, 2, FR_INVALID_PARAMETER},
        {"starting on the partition table", {{0, 0x10000}, {0, 0}}, 1, FR_INVALID_PARAMETER},
        {"two that fit", {{63, 0x10000}, {63 + 0x10000, 96 * 2048 - 63 - 0x10000}}, 2, FR_OK},
    };
    for (const auto& c : cases) {
        std::string img = fresh("mkfs_parts.img");
        VolToPart[0] = {0, 0};
        use_new_image(img, 96 * MiB);
        std::vector<uint8_t> mbr(512);
        for (int i = 0; i < 2; ++i) {
            // An entry without a size stays all zero, which marks it as unused.
            if (!c.p[i].size) continue;
            // The partition table starts at byte 446 with 16 bytes an entry: type at 4, first
            // sector at 8, size at 12, the numbers low byte first.
            uint8_t* e = &mbr[446 + 16 * size_t(i)];
            e[4] = 0x07;
            for (int k = 0; k < 4; ++k) {
                e[8 + k] = uint8_t(c.p[i].start >> (8 * k));
                e[12 + k] = uint8_t(c.p[i].size >> (8 * k));
            }
        }
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        // The table is written by hand, so that it can hold entries a partitioning call might
        // refuse to make.
        write_at(img, 0, mbr);
        auto before = read_file(img);
        use_image(img);
        VolToPart[0] = {0, c.vol};
        // Without FM_SFD the volume goes into the partition chosen in VolToPart.
        MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
        BYTE work[512];
        EXPECT_EQ(f_mkfs("0:", &opt, work, sizeof work), c.expect) << c.name;
        if (c.expect != FR_OK) {
            EXPECT_TRUE(read_file(img) == before) << c.name << ": the library wrote to the disk";
        } else {
            FATFS fs;
            EXPECT_EQ(f_mount(&fs, "0:", 1), FR_OK) << c.name;
            EXPECT_EQ(write_whole("0:/f.bin", pattern(3000, 1)), FR_OK) << c.name;
            f_unmount("0:");
            std::string part = fresh("mkfs_part2.img");
            // The one row that succeeds formats partition 2, so p[1] is fixed here. A further
            // successful row would have to use partition 2 as well and come out as FAT16.
            extract(img, uint64_t(c.p[1].start) * 512, uint64_t(c.p[1].size) * 512, part);
            auto r = check_volume(part, FS_FAT16);
            EXPECT_EQ(r.status, 0) << r.output;
        }
        VolToPart[0] = {0, 0};
    }
}

TEST(ExfatContiguousFile, ClaimingMoreThanTheHeapIsRefusedForReadAndDelete) {
    std::string img = fresh("claim.img");
    format(img, 32 * MiB, FM_EXFAT | FM_SFD, 0);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(write_whole("0:/huge.bin", pattern(10000, 1)), FR_OK);
    ASSERT_EQ(write_whole("0:/neighbour.bin", pattern(20000, 2)), FR_OK);
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    ExGeom g = ex_geom(img, 0);
    auto set = ex_find(img, g, g.root, u"huge.bin");
    // A contiguous file has no FAT chain to contradict its size, so the size field alone decides
    // which clusters it claims.
    ASSERT_TRUE(set.contiguous);
    // Offset 8 of the stream entry is the valid length and offset 24 the data length. Both become
    // 1 TiB on a 32 MiB volume, so they still agree with each other.
    put64(img, set.entries[1] + 8, 1ull << 40);
    put64(img, set.entries[1] + 24, 1ull << 40);
    // With the checksum matching again, the set itself is accepted and only the size can give it
    // away.
    ex_fix_set_checksum(img, set);
    // Cluster 2 is the first of the heap and is read here as the allocation bitmap. 512 bytes
    // cover 4096 clusters.
    auto bitmap = read_at(img, ex_cluster_offset(g, 2), 512);

    use_image(img);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    FIL f;
    EXPECT_EQ(f_open(&f, "0:/huge.bin", FA_READ), FR_INT_ERR);
    // Deleting by the claimed size would free the clusters of every file behind this one, so it
    // has to fail before it changes the bitmap.
    EXPECT_EQ(f_unlink("0:/huge.bin"), FR_INT_ERR);
    EXPECT_EQ(read_whole("0:/neighbour.bin"), pattern(20000, 2));
    EXPECT_EQ(write_whole("0:/after.bin", pattern(9000, 3)), FR_OK);
    EXPECT_EQ(read_whole("0:/neighbour.bin"), pattern(20000, 2));
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    // Bits may be added but not cleared: if a byte was 0x3F and is now 0x7F, the AND below still
    // gives 0x3F, while any freed cluster would show.
    auto now = read_at(img, ex_cluster_offset(g, 2), 512);
    // Only the new file's clusters were added
    for (size_t i = 0; i < 512; ++i) EXPECT_EQ(now[i] & bitmap[i], bitmap[i]) << i;
}

// ---- Loops ---------------------------------------------------------------------------------

struct LoopCase {
    const char* name;
    BYTE fmt;
    uint64_t bytes;
    const char* dir; // "" is the root
    BYTE type;
    // Both are indexes from 0 into the chain. With 3 and 1, the fourth cluster points back to the
    // second.
    int loop_from, loop_to; // the directory's clusters (in chain order) linked into a loop
};
// Lets the test framework print the case by name instead of as raw bytes.
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

// Formats a volume with 512-byte clusters, so that a few files are enough for a long directory
// chain. dir_chain reads the chain from the image and link redirects one FAT entry, both while the
// volume is unmounted. No check follows a test, because the image is left damaged on purpose.
class Loops : public ::testing::TestWithParam<LoopCase> {
protected:
    std::string img;
    void SetUp() override {
        img = fresh(std::string("loop_") + GetParam().name + ".img");
        format(img, GetParam().bytes, GetParam().fmt, 512);
    }
    std::string path(const std::string& name) { return std::string("0:") + GetParam().dir + "/" + name; }
    // The clusters of the directory under test, in chain order
    std::vector<uint32_t> dir_chain() {
        // The walks stop at 1000 clusters, so that a chain that already loops cannot hang the
        // test.
        std::vector<uint32_t> chain;
        if (GetParam().type == FS_EXFAT) {
            ExGeom g = ex_geom(img, 0);
            for (uint32_t c = g.root; c >= 2 && c < g.clusters + 2 && chain.size() < 1000; c = ex_fat_entry(img, g, c))
                chain.push_back(c);
        } else {
            FatGeom g = fat_geom(img, 0);
            // Short names are compared as 11 bytes padded with spaces. "Sub" fits as it is, so it
            // gets no numeric tail.
            uint32_t c = GetParam().dir[0] ? fat_find_short(img, g, g.root_cluster, "SUB        ") : g.root_cluster;
            for (; c >= 2 && c < 0x0FFFFFF0 && chain.size() < 1000; c = fat_entry(img, g, c)) chain.push_back(c);
        }
        return chain;
    }
    void link(uint32_t from, uint32_t to) {
        if (GetParam().type == FS_EXFAT) {
            ex_set_fat_entry(img, ex_geom(img, 0), from, to);
        } else {
            fat_set_entry(img, fat_geom(img, 0), from, to);
        }
    }
};

TEST_P(Loops, ALoopingDirectoryFailsAtOnceWithoutWriting) {
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    if (GetParam().dir[0]) {
        ASSERT_EQ(f_mkdir("0:/Sub"), FR_OK);
    }
    // Names of 33 characters: five entries a set on exFAT, so that the loop joins two clusters
    // that both start with a set
    for (int i = 10; i < 50; ++i) {
        // One byte a file is enough, as only the directory entries matter here.
        ASSERT_EQ(write_whole(path("looping directory entry number " + std::to_string(i)).c_str(), {1}), FR_OK);
    }
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    auto chain = dir_chain();
    // The cluster at loop_from needs a successor, so that the new link replaces a real one and not
    // the end of the chain.
    ASSERT_GT(chain.size(), size_t(GetParam().loop_from + 1));
    link(chain[size_t(GetParam().loop_from)], chain[size_t(GetParam().loop_to)]);
    auto before = read_file(img);

    use_image(img);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    long reads = disk().reads;
    FILINFO fi;
    // A name that is not there forces the search along the whole chain. FR_NO_FILE would be wrong,
    // as the end of the directory was never reached.
    EXPECT_EQ(f_stat(path("missing name").c_str(), &fi), FR_INT_ERR);
    // The time limit is expressed in disk reads, which do not depend on the speed of the machine.
    EXPECT_LT(disk().reads - reads, 200);
    reads = disk().reads;
    EXPECT_NE(write_whole(path("new file").c_str(), {2}), FR_OK);
    EXPECT_LT(disk().reads - reads, 200);
    DIR d;
    ASSERT_EQ(f_opendir(&d, (std::string("0:") + GetParam().dir + "/").c_str()), FR_OK);
    FRESULT res;
    // The limit of 10000 turns an endless listing into a failure: res would then still be FR_OK
    // and miss the error expected below.
    int listed = 0;
    while ((res = f_readdir(&d, &fi)) == FR_OK && fi.fname[0] && listed < 10000) listed++;
    EXPECT_EQ(res, FR_INT_ERR);
    f_closedir(&d);
    f_unmount("0:");
    EXPECT_TRUE(read_file(img) == before) << "the library wrote to the disk";
}

TEST_P(Loops, ALoopingFileChainDoesNotReadAsGoodData) {
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    if (GetParam().dir[0]) {
        ASSERT_EQ(f_mkdir("0:/Sub"), FR_OK);
    }
    // Two files grown in turns, so that their chains are fragmented (a FAT chain on exFAT too)
    for (int i = 0; i < 6; ++i) {
        // Each append adds exactly one 512-byte cluster, so the two files take turns and neither
        // has two neighbouring clusters.
        ASSERT_EQ(write_whole(path("chain.bin").c_str(), pattern(512, uint32_t(i)), FA_WRITE | FA_OPEN_APPEND), FR_OK);
        ASSERT_EQ(write_whole(path("other.bin").c_str(), pattern(512, uint32_t(i + 10)), FA_WRITE | FA_OPEN_APPEND),
                  FR_OK);
    }
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    uint32_t first;
    if (GetParam().type == FS_EXFAT) {
        ExGeom g = ex_geom(img, 0);
        auto set = ex_find(img, g, g.root, u"chain.bin");
        // Only a file with a FAT chain can loop, so the test makes sure that exFAT has given up
        // the contiguous form.
        ASSERT_FALSE(set.contiguous);
        first = set.first_cluster;
    } else {
        FatGeom g = fat_geom(img, 0);
        uint32_t dir = GetParam().dir[0] ? fat_find_short(img, g, g.root_cluster, "SUB        ") : g.root_cluster;
        first = fat_find_short(img, g, dir, "CHAIN   BIN");
    }
    ASSERT_GE(first, 2u);
    // Collects the first four of the six clusters, enough for the link below.
    std::vector<uint32_t> chain{first};
    for (int i = 0; i < 3; ++i)
        chain.push_back(GetParam().type == FS_EXFAT ? ex_fat_entry(img, ex_geom(img, 0), chain.back())
                                                    : fat_entry(img, fat_geom(img, 0), chain.back()));
    // The chain now runs 0, 1, 2, 3, 1, 2. The file's six clusters could be read to the full
    // length without reaching an end mark, but the last two would repeat old data.
    link(chain[3], chain[1]);

    use_image(img);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    FIL f;
    FRESULT res = f_open(&f, path("chain.bin").c_str(), FA_READ);
    // The loop may be noticed on opening or not before reading; either is accepted as long as the
    // error is FR_INT_ERR.
    if (res == FR_OK) {
        std::vector<uint8_t> buf(6 * 512);
        UINT br = 0;
        res = f_read(&f, buf.data(), UINT(buf.size()), &br);
        f_close(&f);
    }
    EXPECT_EQ(res, FR_INT_ERR);
    // Appending has to find the end of the same chain, so it must fail as well.
    EXPECT_NE(write_whole(path("chain.bin").c_str(), {1}, FA_WRITE | FA_OPEN_APPEND), FR_OK);
    std::vector<uint8_t> other;
    for (int i = 0; i < 6; ++i) {
        auto p = pattern(512, uint32_t(i + 10));
        other.insert(other.end(), p.begin(), p.end());
    }
    // The clusters of the other file lie between the looping ones and have to be unharmed after
    // the refused append.
    EXPECT_EQ(read_whole(path("other.bin").c_str()), other);
    f_unmount("0:");
}

// FAT16 uses a subdirectory because its root is a fixed area without a chain. On exFAT, going back
// to cluster 3 instead of on to cluster 8 skips five clusters, or 80 entries. That is exactly 16
// sets of five, so the entries fit together at the joint and no broken set gives the loop away.
INSTANTIATE_TEST_SUITE_P(Types, Loops,
                         ::testing::Values(LoopCase{"FAT16", FM_FAT | FM_SFD, 16 * MiB, "/Sub", FS_FAT16, 3, 1},
                                           LoopCase{"FAT32", FM_FAT32 | FM_SFD, 34 * MiB, "", FS_FAT32, 3, 1},
                                           LoopCase{"exFAT", FM_EXFAT | FM_SFD, 8 * MiB, "", FS_EXFAT, 7, 3}),
                         [](const ::testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

// ---- FSInfo --------------------------------------------------------------------------------

TEST(FsInfo, ImpossibleValuesAreCountedAgainAndDoNotFillTheVolume) {
    // The count of 0 would make every write fail as if the disk were full, and the too large one
    // would be reported as free space. 0xFFFFFFFF is FAT32's mark for an unknown count, so that
    // row is about the hint for the next free cluster.
    struct Case {
        const char* name;
        uint32_t free_count, next_free;
    } cases[] = {
        {"no free clusters on an empty volume", 0, 3},
        {"more free clusters than the volume has", 0x7FFFFFF0, 3},
        {"a next free cluster outside the volume", 0xFFFFFFFF, 0x0FFFFFF0},
    };
    for (const auto& c : cases) {
        std::string img = fresh("fsinfo.img");
        auto r = tool_format(img, 40 * MiB, {"mkfs.fat", "-F", "32", "-s", "1"});
        ASSERT_EQ(r.status, 0) << r.output;
        FATFS fs;
        DWORD expect, nfree;
        FATFS* pfs;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        // The count before the patch serves as the reference for all that follows.
        ASSERT_EQ(f_getfree("0:", &expect, &pfs), FR_OK);
        f_unmount("0:");
        // FSInfo is sector 1 of the volume, with the free count at offset 488 and the next free
        // cluster at 492.
        put32(img, 512 + 488, c.free_count);
        put32(img, 512 + 492, c.next_free);
        use_image(img);
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK) << c.name;
        ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK) << c.name;
        EXPECT_EQ(nfree, expect) << c.name;
        // Mounted again, so that the write also starts from a new mount and not from the state the
        // count left in memory.
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK) << c.name;
        EXPECT_EQ(write_whole("0:/after.bin", pattern(100000, 1)), FR_OK) << c.name;
        ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK) << c.name;
        // 100000 bytes in 512-byte clusters take 196, the last one only partly filled.
        EXPECT_EQ(nfree, expect - 196) << c.name;
        ASSERT_EQ(f_unmount("0:"), FR_OK);
        r = check_volume(img, FS_FAT32);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.output;
        // The checker's message is searched for as well, so that a wrong count left in FSInfo is
        // caught even if the status does not show it.
        EXPECT_EQ(r.output.find("Free cluster summary wrong"), std::string::npos) << c.name << "\n" << r.output;
    }
}

} // namespace
} // namespace fatfs_test
