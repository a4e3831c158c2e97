// The library's calls and result codes on volumes it formatted itself, for every type.

#include "volume.h"

#include <algorithm>
#include <cstring>

namespace fatfs_test {
namespace {

// Runs the public calls on a volume made for each kind in kKinds and compares result codes,
// contents and listings. The fixture mounts the volume before a test and has the image checked
// after it, so damage that the calls themselves do not show still fails the test. The
// parameterised tests work through drive 0 and differ by type only where FAT and exFAT do. The
// Mkfs and Mount tests at the end stand apart from the fixture: they set up their own images and
// mount them themselves.
class Api : public ::testing::TestWithParam<FsKind> {
protected:
    void SetUp() override {
        image = temp_dir() + "/api_" + GetParam().name + ".img";
        make_volume(fs, image, GetParam());
    }
    // The volume is unmounted before the check, so that the checker reads the image with the
    // library finished with it. A test must therefore leave a consistent volume behind, whatever
    // it tried on the way.
    void TearDown() override {
        f_unmount("0:");
        auto r = check_volume(image, GetParam().expect_type);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    FATFS fs;
    std::string image;
};

TEST_P(Api, FilesReadBackAcrossSectorsAndClustersWithSeekTruncateAndEof) {
    auto data = pattern(70000, 1);
    ASSERT_EQ(write_whole("0:/data.bin", data), FR_OK);
    EXPECT_EQ(read_whole("0:/data.bin"), data);

    FIL f;
    ASSERT_EQ(f_open(&f, "0:/data.bin", FA_READ | FA_WRITE), FR_OK);
    EXPECT_EQ(f_size(&f), 70000u);
    // Unaligned reads straddling sector and cluster ends
    for (FSIZE_t pos : {FSIZE_t(0), FSIZE_t(511), FSIZE_t(4095), FSIZE_t(65535), FSIZE_t(69990)}) {
        ASSERT_EQ(f_lseek(&f, pos), FR_OK);
        EXPECT_EQ(f_tell(&f), pos);
        uint8_t buf[700];
        UINT br = 0;
        ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
        // Near the end the read comes up short: at 69990 only 70000 - 69990 = 10 of the 700 bytes
        // are left.
        UINT expect = UINT(std::min<FSIZE_t>(sizeof buf, 70000 - pos));
        ASSERT_EQ(br, expect);
        EXPECT_EQ(0, std::memcmp(buf, data.data() + pos, br)) << pos;
    }
    // The last round read up to byte 70000, which leaves the pointer exactly at the end.
    EXPECT_TRUE(f_eof(&f));
    // Overwrite in the middle, then cut the file there
    ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
    UINT bw = 0;
    ASSERT_EQ(f_write(&f, "HELLO", 5, &bw), FR_OK);
    // Truncation cuts at the file pointer, not at a given size. The write moved it from 1000 to
    // 1005, so five new bytes survive and the other 68995 go.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 1005u);
    EXPECT_TRUE(f_eof(&f));
    ASSERT_EQ(f_close(&f), FR_OK);
    auto back = read_whole("0:/data.bin");
    ASSERT_EQ(back.size(), 1005u);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), 1000));
    EXPECT_EQ(0, std::memcmp(back.data() + 1000, "HELLO", 5));

    // A seek past the end of a file open for writing extends it
    ASSERT_EQ(f_open(&f, "0:/grow.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    // The file was just created and is empty, so this one call grows it by 20000 bytes. The byte
    // written next lands at offset 20000 and makes the size 20001.
    ASSERT_EQ(f_lseek(&f, 20000), FR_OK);
    EXPECT_EQ(f_size(&f), 20000u);
    ASSERT_EQ(f_write(&f, "x", 1, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/grow.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 20001u);
    // Truncating to zero frees the chain
    ASSERT_EQ(f_open(&f, "0:/grow.bin", FA_WRITE), FR_OK);
    // Opening without append leaves the pointer at 0, so the whole file is cut.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_stat("0:/grow.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 0u);
}

TEST_P(Api, OpenModesGiveTheLibraryResults) {
    ASSERT_EQ(write_whole("0:/a.txt", {'a', 'b', 'c'}), FR_OK);
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    // A file used as a folder gives FR_NO_PATH like a missing folder, and a name of periods only
    // is trimmed to nothing and so invalid. In the broken UTF-8 row, 0xC3 announces a second byte
    // of the form 10xxxxxx but "(" follows. Drive 1 exists without a volume mounted, unlike 2 and
    // x. No row changes a.txt, since the append step below still needs it to hold "abc".
    struct Case {
        const char* path;
        BYTE mode;
        FRESULT expect;
    } cases[] = {
        {"0:/a.txt", FA_READ, FR_OK},
        {"0:/missing.txt", FA_READ, FR_NO_FILE},
        {"0:/nodir/x.txt", FA_READ, FR_NO_PATH},
        {"0:/nodir/x.txt", FA_WRITE | FA_CREATE_ALWAYS, FR_NO_PATH},
        {"0:/a.txt/x", FA_READ, FR_NO_PATH},
        {"0:/a.txt", FA_WRITE | FA_CREATE_NEW, FR_EXIST},
        {"0:/dir", FA_READ, FR_NO_FILE},
        {"0:/dir", FA_WRITE | FA_CREATE_ALWAYS, FR_DENIED},
        {"0:/", FA_READ, FR_INVALID_NAME},
        {"0:/bad?.txt", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME},
        {"0:/bad*.txt", FA_READ, FR_INVALID_NAME},
        {"0:/a<b", FA_READ, FR_INVALID_NAME},
        {"0:/.", FA_READ, FR_INVALID_NAME},
        {"0:/...", FA_READ, FR_INVALID_NAME},
        {"0:/bad\xC3(utf8", FA_READ, FR_INVALID_NAME},
        {"2:/a.txt", FA_READ, FR_INVALID_DRIVE},
        {"x:/a.txt", FA_READ, FR_INVALID_DRIVE},
        {"1:/a.txt", FA_READ, FR_NOT_ENABLED},
        {"0:///a.txt", FA_READ, FR_OK},
        {"0:\\A.TXT", FA_READ, FR_OK},
    };
    for (const auto& c : cases) {
        FIL f;
        EXPECT_EQ(f_open(&f, c.path, c.mode), c.expect) << c.path << " mode " << int(c.mode);
        // Only a successful open is closed; left open, the file would be locked against later rows
        // and writes.
        if (c.expect == FR_OK) {
            EXPECT_EQ(f_close(&f), FR_OK);
        }
    }
    // 255 characters is the longest name accepted. These are ASCII, one UTF-16 unit each, so one
    // more letter passes the limit and is refused as a bad name before any lookup.
    std::string longest(255, 'n');
    FIL f;
    EXPECT_EQ(f_open(&f, ("0:/" + longest).c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_open(&f, ("0:/" + longest + "n").c_str(), FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME);

    // Append starts at the end, create-always empties, open-always keeps
    ASSERT_EQ(write_whole("0:/a.txt", {'d'}, FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(read_whole("0:/a.txt"), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    // Open-always starts at offset 0 without cutting the file, so "z" replaces only the "a" of
    // "abcd".
    ASSERT_EQ(write_whole("0:/a.txt", {'z'}, FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
    EXPECT_EQ(read_whole("0:/a.txt"), (std::vector<uint8_t>{'z', 'b', 'c', 'd'}));
    ASSERT_EQ(write_whole("0:/a.txt", {'q'}, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(read_whole("0:/a.txt"), (std::vector<uint8_t>{'q'}));
    // Reading a file opened for writing only, and writing one opened for reading, are denied
    ASSERT_EQ(f_open(&f, "0:/a.txt", FA_WRITE), FR_OK);
    uint8_t b;
    UINT n;
    EXPECT_EQ(f_read(&f, &b, 1, &n), FR_DENIED);
    f_close(&f);
    ASSERT_EQ(f_open(&f, "0:/a.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, &b, 1, &n), FR_DENIED);
    f_close(&f);
}

TEST_P(Api, NamesAreCaseInsensitiveAndCasePreserving) {
    // The set mixes plain 8.3 names, several periods, letters outside ASCII, characters a short
    // name cannot hold, and spaces or periods at either end. Leading spaces are kept, trailing
    // periods are not.
    const char* names[] = {"readme.txt", "Mixed Case Name.Json", "UPPER.TXT", "a.b.c.d", "ünïcödé €.txt",
                           "x+y=z;[1].dat", "  leading.txt", "trailing dots..."};
    for (const char* n : names) {
        std::string p = std::string("0:/") + n;
        ASSERT_EQ(write_whole(p.c_str(), {'1'}), FR_OK) << n;
    }
    auto listed = list_dir("0:/");
    // Trailing dots and spaces are not part of a name
    std::vector<std::string> expect = {"readme.txt", "Mixed Case Name.Json", "UPPER.TXT", "a.b.c.d",
                                       "ünïcödé €.txt", "x+y=z;[1].dat", "  leading.txt", "trailing dots"};
    // Both sides are sorted because the order of entries in the directory is not under test.
    std::sort(listed.begin(), listed.end());
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(listed, expect);
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/MIXED case NAME.json", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "Mixed Case Name.Json");
    // Case folding has to reach beyond ASCII for this spelling to match; the name returned is
    // still the stored one.
    ASSERT_EQ(f_stat("0:/ÜNÏCÖDÉ €.TXT", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "ünïcödé €.txt");
    FIL f;
    EXPECT_EQ(f_open(&f, "0:/README.TXT", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    // exFAT keeps no short names, so these checks hold for the FAT types alone.
    if (GetParam().expect_type != FS_EXFAT) {
        // Short names: the plain 8.3 name in lower case needs no long name; the others get a tail
        ASSERT_EQ(f_stat("0:/readme.txt", &fi), FR_OK);
        EXPECT_STREQ(fi.altname, "README.TXT");
        ASSERT_EQ(f_stat("0:/Mixed Case Name.Json", &fi), FR_OK);
        // Dropping the spaces leaves MIXEDCAS, and the extension is cut to JSO. The tail "~1"
        // needs two of the eight places, so the body keeps six characters: MIXEDC~1.
        EXPECT_STREQ(fi.altname, "MIXEDC~1.JSO");
        ASSERT_EQ(f_stat("0:/x+y=z;[1].dat", &fi), FR_OK);
        // Each of + = ; [ becomes an underscore, which fills the body as X_Y_Z__1 before the
        // closing bracket is reached. The tail then overwrites its last two places.
        EXPECT_STREQ(fi.altname, "X_Y_Z_~1.DAT");
        // Jsonx is cut to JSO as well, so both files share one base and the second must take the
        // next number.
        ASSERT_EQ(write_whole("0:/Mixed Case Name.Jsonx", {'2'}), FR_OK);
        ASSERT_EQ(f_stat("0:/Mixed Case Name.Jsonx", &fi), FR_OK);
        EXPECT_STREQ(fi.altname, "MIXEDC~2.JSO");
    }
}

TEST_P(Api, DirectoriesListRewindRemoveAndRename) {
    ASSERT_EQ(f_mkdir("0:/Outer Folder"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/Outer Folder/Inner"), FR_OK);
    // The folder exists under another case, so this counts as the same name.
    EXPECT_EQ(f_mkdir("0:/outer folder"), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/none/x"), FR_NO_PATH);
    // Enough entries to stretch a subdirectory over more than one cluster
    for (int i = 0; i < 150; ++i) {
        std::string p = "0:/Outer Folder/Inner/file with a long name " + std::to_string(i) + ".txt";
        ASSERT_EQ(write_whole(p.c_str(), pattern(size_t(i * 37), uint32_t(i))), FR_OK) << i;
    }
    auto names = list_dir("0:/Outer Folder/Inner");
    ASSERT_EQ(names.size(), 150u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "."), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".."), 0);

    DIR d;
    ASSERT_EQ(f_opendir(&d, "0:/Outer Folder"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "Inner");
    EXPECT_TRUE(fi.fattrib & AM_DIR);
    // A FAT date holds the year since 1980 from bit 9 up, the month from bit 5 and the day in the
    // low five bits. The stamp is a constant, so the test relies on a fixed clock.
    EXPECT_EQ(fi.fdate, ((2024 - 1980) << 9) | (2 << 5) | 23);
    EXPECT_EQ(fi.ftime, 0);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    // The end of a directory is reported as FR_OK with an empty name, not as an error.
    EXPECT_EQ(fi.fname[0], 0);
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK); // rewinds
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "Inner");
    ASSERT_EQ(f_closedir(&d), FR_OK);
    // Opening a missing directory gives FR_NO_PATH even for the last component, where f_stat and
    // f_unlink give FR_NO_FILE.
    EXPECT_EQ(f_opendir(&d, "0:/missing"), FR_NO_PATH);

    // Removing: a non-empty folder is refused, an open file is locked
    EXPECT_EQ(f_unlink("0:/Outer Folder/Inner"), FR_DENIED);
    EXPECT_EQ(f_unlink("0:/Outer Folder/nothing"), FR_NO_FILE);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/Outer Folder/Inner/file with a long name 3.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_unlink("0:/Outer Folder/Inner/file with a long name 3.txt"), FR_LOCKED);
    EXPECT_EQ(f_rename("0:/Outer Folder/Inner/file with a long name 3.txt", "0:/x"), FR_LOCKED);
    f_close(&f);
    // Removing every second file leaves gaps between live entries; the 75 odd numbers must stay
    // listed.
    for (int i = 0; i < 150; i += 2) {
        std::string p = "0:/Outer Folder/Inner/file with a long name " + std::to_string(i) + ".txt";
        ASSERT_EQ(f_unlink(p.c_str()), FR_OK);
    }
    EXPECT_EQ(list_dir("0:/Outer Folder/Inner").size(), 75u);

    // Renames: in place with a new case, into another folder, a folder moved, onto an existing name
    ASSERT_EQ(f_rename("0:/Outer Folder/Inner/file with a long name 1.txt", "0:/Outer Folder/Inner/FILE ONE.txt"),
              FR_OK);
    EXPECT_EQ(read_whole("0:/outer folder/inner/file one.txt"), pattern(37, 1));
    ASSERT_EQ(f_rename("0:/Outer Folder/Inner/FILE ONE.txt", "0:/FILE ONE.txt"), FR_OK);
    // Only the case changes here, so the new name matches the file's own entry. That match must
    // not be taken for an existing target.
    ASSERT_EQ(f_rename("0:/FILE ONE.txt", "0:/file one.TXT"), FR_OK);
    ASSERT_EQ(f_stat("0:/FILE ONE.TXT", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "file one.TXT");
    EXPECT_EQ(f_rename("0:/file one.TXT", "0:/Outer Folder"), FR_EXIST);
    EXPECT_EQ(f_rename("0:/nothing", "0:/x"), FR_NO_FILE);
    ASSERT_EQ(f_mkdir("0:/Target"), FR_OK);
    // On FAT a folder's ".." entry names its parent, so moving a folder means more than moving its
    // entry.
    ASSERT_EQ(f_rename("0:/Outer Folder/Inner", "0:/Target/Moved Inner"), FR_OK);
    // 75 files were left, and file 1 was moved out to the root before the folder moved.
    EXPECT_EQ(list_dir("0:/Target/Moved Inner").size(), 74u);
    EXPECT_EQ(read_whole("0:/Target/Moved Inner/file with a long name 5.txt"), pattern(5 * 37, 5));
    // Empty it and remove it
    for (const auto& n : list_dir("0:/Target/Moved Inner")) {
        // The loop runs over a list of names taken beforehand, so deleting does not disturb the
        // listing.
        std::string p = "0:/Target/Moved Inner/" + n;
        ASSERT_EQ(f_unlink(p.c_str()), FR_OK) << n;
    }
    EXPECT_EQ(f_unlink("0:/Target/Moved Inner"), FR_OK);
    EXPECT_EQ(f_stat("0:/Target/Moved Inner", &fi), FR_NO_FILE);
    EXPECT_EQ(f_stat("0:/", &fi), FR_INVALID_NAME);
}

TEST_P(Api, SharingRulesAndStaleObjectsAfterFormat) {
    ASSERT_EQ(write_whole("0:/s.txt", {'1', '2'}), FR_OK);
    FIL w, r1, r2;
    ASSERT_EQ(f_open(&w, "0:/s.txt", FA_WRITE), FR_OK);
    EXPECT_EQ(f_open(&r1, "0:/s.txt", FA_READ), FR_LOCKED);
    // The lock belongs to the file and not to the spelling used to open it.
    EXPECT_EQ(f_open(&r1, "0:/S.TXT", FA_WRITE), FR_LOCKED);
    ASSERT_EQ(f_close(&w), FR_OK);
    ASSERT_EQ(f_open(&r1, "0:/s.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_open(&r2, "0:/s.txt", FA_READ), FR_OK);
    // Readers share a file with each other, but one reader is enough to keep a writer out.
    EXPECT_EQ(f_open(&w, "0:/s.txt", FA_WRITE), FR_LOCKED);
    ASSERT_EQ(f_close(&r2), FR_OK);
    EXPECT_EQ(f_close(&r2), FR_INVALID_OBJECT); // closed twice
    // Formatting leaves every object of the old volume stale
    MKFS_PARM opt = {GetParam().fmt, 2, 0, 0, 0};
    BYTE work[512];
    // r1 is left open on purpose, to see what becomes of it when its volume is replaced.
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    uint8_t buf[2];
    UINT n;
    EXPECT_EQ(f_read(&r1, buf, 2, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&r1), FR_INVALID_OBJECT);
    FILINFO fi;
    // Nothing mounts the volume again after the format, so this call has to find the new file
    // system by itself.
    EXPECT_EQ(f_stat("0:/s.txt", &fi), FR_NO_FILE);
    // Creating the same name also shows that the stale reader r1 no longer holds a lock on it.
    ASSERT_EQ(f_open(&w, "0:/s.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_close(&w), FR_OK);
}

TEST_P(Api, FreeSpaceAndLabel) {
    DWORD nfree = 0;
    FATFS* pfs = nullptr;
    ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
    ASSERT_EQ(pfs, &fs);
    // Cluster numbers start at 2, so the first two FAT entries stand for no cluster.
    DWORD total = fs.n_fatent - 2;
    EXPECT_GT(nfree, 0u);
    EXPECT_LE(nfree, total);
    DWORD csize = fs.csize;
    // Three full clusters and one byte take four clusters. With 8 sectors a cluster that is 12289
    // bytes in units of 4096.
    ASSERT_EQ(write_whole("0:/big.bin", pattern(csize * 512 * 3 + 1, 9)), FR_OK);
    DWORD after = 0;
    ASSERT_EQ(f_getfree("0:", &after, &pfs), FR_OK);
    EXPECT_EQ(after, nfree - 4);
    // A remount counts again from the disk
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(f_getfree("0:/", &after, &pfs), FR_OK);
    EXPECT_EQ(after, nfree - 4);

    char label[34];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_NE(vsn, 0u);
    ASSERT_EQ(f_setlabel("0:Glimmet SD"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    // FAT labels are stored in upper case, while exFAT keeps the case given.
    EXPECT_STREQ(label, GetParam().expect_type == FS_EXFAT ? "Glimmet SD" : "GLIMMET SD");
    EXPECT_EQ(f_setlabel("0:/Glimmet SD"), FR_INVALID_NAME);
    // This label has 12 characters, one more than a label may have on either type.
    EXPECT_EQ(f_setlabel("0:twelve chars"), FR_INVALID_NAME);
    EXPECT_EQ(f_setlabel("0:a?b"), FR_INVALID_NAME);
    if (GetParam().expect_type != FS_EXFAT) {
        EXPECT_EQ(f_setlabel("0:a.b"), FR_INVALID_NAME);
    }
    ASSERT_EQ(f_setlabel("0:"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    // Sets a label once more, so that the check in TearDown runs on a volume that has one.
    ASSERT_EQ(f_setlabel("0:Glimmet SD"), FR_OK);
}

// The kind's name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores. SetUp uses it in the image's file name too.
INSTANTIATE_TEST_SUITE_P(Types, Api, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<FsKind>& i) { return std::string(i.param.name); });

// FAT16 runs out above 2 GiB: 2200 MiB in 32 KiB clusters would be 70400 clusters, more than its
// limit of 65524. FAT32 needs at least 65525 clusters, and 8 MiB has only 16384 sectors, so asking
// for it there must fail.
TEST(Mkfs, AutomaticTypeFollowsTheVolumeSize) {
    struct Case {
        uint64_t bytes;
        BYTE fmt;
        BYTE expect;
        FRESULT res;
    } cases[] = {
        {1u << 20, FM_ANY | FM_SFD, FS_FAT12, FR_OK},
        {64u << 20, FM_ANY | FM_SFD, FS_FAT16, FR_OK},
        {512u << 20, FM_ANY | FM_SFD, FS_FAT16, FR_OK},
        {1100u << 20, FM_ANY | FM_SFD, FS_FAT16, FR_OK},
        {2200ull << 20, FM_ANY | FM_SFD, FS_FAT32, FR_OK},
        {16u << 20, FM_EXFAT | FM_SFD, FS_EXFAT, FR_OK},
        {32u << 10, FM_ANY | FM_SFD, 0, FR_MKFS_ABORTED},
        {8u << 20, FM_FAT32 | FM_SFD, 0, FR_MKFS_ABORTED},
    };
    for (const auto& c : cases) {
        std::string img = temp_dir() + "/auto.img";
        // VolToPart is global and keeps what an earlier test put there, so each round sets drive 0
        // back to the whole disk.
        VolToPart[0] = {0, 0};
        use_new_image(img, c.bytes);
        FATFS fs;
        MKFS_PARM opt = {c.fmt, 0, 0, 0, 0};
        BYTE work[512];
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), c.res) << c.bytes;
        if (c.res != FR_OK) continue;
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK) << c.bytes;
        EXPECT_EQ(fs.fs_type, c.expect) << c.bytes;
        // fs lives for one round only, so it has to be unregistered before it goes out of scope.
        f_unmount("0:");
        auto r = check_volume(img, c.expect);
        EXPECT_EQ(r.status, 0) << c.bytes << "\n" << r.output;
    }
}

TEST(Mount, WhatIsNoVolumeIsRefused) {
    std::string img = temp_dir() + "/blank.img";
    VolToPart[0] = {0, 0};
    use_new_image(img, 4u << 20);
    FATFS fs;
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM);
    // The same object is mounted again after the failure; without the immediate flag the disk is
    // not examined yet.
    EXPECT_EQ(f_mount(&fs, "0:", 0), FR_OK); // lazy mount: the error comes with the first call
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/x", &fi), FR_NO_FILESYSTEM);
    f_unmount("0:");
    // After unmounting, the error is about the drive having no volume object, no longer about the
    // disk's content.
    EXPECT_EQ(f_stat("0:/x", &fi), FR_NOT_ENABLED);
}

} // namespace
} // namespace fatfs_test
