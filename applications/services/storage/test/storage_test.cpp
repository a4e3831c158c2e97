// The storage service on the card model: the volumes' start-up (a new card, the old partition
// table, volumes made by the system's tools), the read-only backup volume, files from two threads,
// the already-open wait, paths and aliases, copy, rename, recursive remove, format and
// repartition with a reboot; the images are checked with fsck afterwards.

#include "storage_test_util.h"

#include "board_test_util.h"

#include "dolv/sim/sdmmc.h"
#include "storage_i.h"
#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using namespace storage_test;

namespace {

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

// Creates or replaces a file with one write call, from a buffer that dma_memory gives. True means
// that the open, the complete write and the close all succeeded; the handle is freed in either
// case.
bool write_file(Storage* storage, const char* path, const std::vector<uint8_t>& data) {
    uint8_t* buffer = static_cast<uint8_t*>(dma_memory(data.size()));
    std::copy(data.begin(), data.end(), buffer);
    File* f = storage_file_alloc(storage);
    bool ok = storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(f, buffer, uint32_t(data.size())) == data.size();
    // The close stands first in the condition so that it runs even after a failed open or write.
    // Its own result counts too, because the last bytes may reach the card no earlier than the
    // close.
    ok = storage_file_close(f) && ok;
    storage_file_free(f);
    return ok;
}

// Reads a whole file in one call. A file that does not open gives an empty vector, just as an
// empty file does, so a test that must tell them apart also asks storage_file_exists.
std::vector<uint8_t> read_file(Storage* storage, const char* path) {
    File* f = storage_file_alloc(storage);
    std::vector<uint8_t> data;
    if (storage_file_open(f, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        size_t size = size_t(storage_file_size(f));
        uint8_t* buffer = static_cast<uint8_t*>(dma_memory(size));
        // The read runs while the end pointer is worked out, before assign copies anything, so a
        // short read gives a shorter vector and no stale bytes.
        data.assign(buffer, buffer + storage_file_read(f, buffer, uint32_t(size)));
    }
    storage_file_free(f);
    return data;
}

// Sorts the names, so that a test can compare them without depending on the order of the
// directory's entries. A folder that does not open gives an empty list.
std::vector<std::string> list(Storage* storage, const char* path) {
    std::vector<std::string> names;
    File* d = storage_file_alloc(storage);
    // Static, so it takes no room on the thread's stack, but the calls share it: two threads must
    // not list at once.
    static char name[STORAGE_NAME_BUFFER_SIZE];
    if (storage_dir_open(d, path)) {
        while (storage_dir_read(d, nullptr, name, sizeof name)) names.push_back(name);
        // The end of a directory is reported as FSE_NOT_EXIST; another error means that the
        // listing broke off early.
        EXPECT_EQ(storage_file_get_error(d), FSE_NOT_EXIST);
    }
    storage_file_free(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Copies the partition out of the card image and has the host's checker look at it, with -n so
// that it changes nothing. The index counts from 0 while the message counts from 1. Call it after
// the board run has ended.
void expect_clean(const std::string& image, int index, const char* checker) {
    std::string part = extract_partition(image, index);
    ToolResult r = run_tool({checker, "-n", part});
    EXPECT_EQ(r.status, 0) << checker << " on partition " << index + 1 << ":\n" << r.output;
}

// ---- Start-up ------------------------------------------------------------------------------------

TEST(StorageVolumes, ANewCardIsRefusedUntilRepartitionedAndARebootMountsBoth) {
    // Both runs use this state directory, so the second one starts with the card that the first
    // one partitioned.
    std::string dir = board_test::fresh_state_dir();
    CoreResult r = on_board(dir, [](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/ext/a", nullptr), FSE_NOT_READY);
        // Repartitioning concerns the whole card and is asked for with "/"; the path of a single
        // volume is refused.
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/ext"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);
        // Not mounted again until the reboot
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Backup mount failed: not ready")) << r.output;
    // The pair holds the first sector and the sector count. 0x80000 sectors of 512 bytes are 256
    // MiB for the backup volume; the second partition runs from its first sector to the end of the
    // card.
    EXPECT_EQ(partition(card_image(dir), 0).second, 0x80000u);
    EXPECT_EQ(partition(card_image(dir), 1).second, kCardBytes / 512 - partition(card_image(dir), 1).first);

    r = on_board(dir, [](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        // "/" names the card for repartitioning, but it is not a volume that has a status.
        EXPECT_EQ(storage_sd_status(storage, "/"), FSE_INVALID_NAME);
        bool ro = false;
        uint64_t total = 0, free_bytes = 0;
        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", &total, &free_bytes, &ro), FSE_OK);
        EXPECT_TRUE(ro);
        // The partition has 256 MiB; the limit of 250 leaves room for what the file system keeps
        // for itself.
        EXPECT_GT(total, 250u << 20);
        EXPECT_LE(free_bytes, total);
        // The sizes are optional outputs: null is passed for those not wanted.
        EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, nullptr, &ro), FSE_OK);
        EXPECT_FALSE(ro);

        // The read-only backup volume refuses every change, and takes them once unlocked
        File* f = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(f, "/bkp/b.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(f), FSE_DENIED);
        storage_file_free(f);
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/d"), FSE_DENIED);
        EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
        // One read-only volume is enough to refuse the repartitioning, since that would replace
        // both.
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_DENIED);
        storage_backup_set_readonly(storage, false);
        EXPECT_TRUE(write_file(storage, "/bkp/b.txt", pattern(100, 1)));
        f = storage_file_alloc(storage);
        // Opened for writing while the volume is unlocked; the lock that follows must reach this
        // handle as well, not just later opens.
        ASSERT_TRUE(storage_file_open(f, "/bkp/b.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        storage_backup_set_readonly(storage, true);
        uint8_t byte = 0;
        EXPECT_EQ(storage_file_write(f, &byte, 1), 0u); // an open file turns read-only too
        EXPECT_EQ(storage_file_get_error(f), FSE_DENIED);
        EXPECT_FALSE(storage_file_truncate(f));
        storage_file_free(f);
        // The refused write and truncate left the contents as they were.
        EXPECT_EQ(read_file(storage, "/bkp/b.txt"), pattern(100, 1));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Unlike the first start, a start with both volumes in place must log no storage error.
    EXPECT_FALSE(has(r.output, "[E][Storage]")) << r.output;
    expect_clean(card_image(dir), 0, "fsck.exfat");
    expect_clean(card_image(dir), 1, "fsck.exfat");
}

TEST(StorageVolumes, ACardTooSmallForTheTwoPartitionsIsNotRepartitioned) {
    // The card passed below has exactly 0x80000 sectors (256 MiB), as many as the first partition
    // alone takes.
    std::string dir = board_test::fresh_state_dir();
    CoreResult r = on_board(dir, [](Storage* storage) {
        // 0x80000 sectors would leave nothing (or less than nothing) for the second partition
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_INVALID_PARAMETER);
    }, 0x80000ull * 512);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The expected text includes the escape sequence that the log puts between the tag and the
    // message.
    EXPECT_TRUE(has(r.output, "[E][StorageExt] \033[0mf_fdisk failed: 19")) << r.output;
}

TEST(StorageVolumes, TheOldPartitionTableIsRefusedAndEveryRequestIsNotReady) {
    // The old layout: a 1 GiB first partition, FAT32 made by the system's tool
    std::string dir = board_with_partitions(1536ull << 20, {{2048, 2097152}, {2099200, 1046528}});
    // The file is as large as the partition it will fill: 2097152 sectors are 1 GiB. The second
    // partition follows at 2048 + 2097152 = 2099200 and ends at sector 3145728, the end of a 1536
    // MiB card.
    std::string volume = new_volume_file("old_first.img", 2097152ull * 512);
    ToolResult t = run_tool({"mkfs.fat", "-F", "32", volume});
    ASSERT_EQ(t.status, 0) << t.output;
    // The first partition now holds a valid FAT32 volume, so what the service refuses is its size
    // and not its contents.
    put_partition(card_image(dir), 0, volume);
    CoreResult r = on_board(dir, [](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        // The oversized first partition puts the second volume out of service too.
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/bkp", nullptr), FSE_NOT_READY);
        File* f = storage_file_alloc(storage);
        // Even a create request is answered with not ready, so nothing is written to a card of the
        // old layout.
        EXPECT_FALSE(storage_file_open(f, "/ext/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(f), FSE_NOT_READY);
        storage_file_free(f);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_NOT_READY);
    }, 1536ull << 20);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::smatch m;
    std::regex line(R"(\[E\]\[Storage\] .*Backup partition is too big, probably old partition table, size: (\d+)MiB)");
    ASSERT_TRUE(std::regex_search(r.output, m, line)) << r.output;
    // The partition has 1024 MiB; the logged size may be a little smaller, as the file system
    // takes its share.
    EXPECT_GE(std::stoi(m[1]), 1000);
    EXPECT_LE(std::stoi(m[1]), 1024);
}

// A blank second partition leaves "/ext" unmounted; formatting is what repairs it, so the
// volume that is not ready takes the format and comes up mounted (the read-only "/bkp" still
// refuses it).
TEST(StorageVolumes, FormatRepairsAnUnmountedVolume) {
    // The backup partition starts at sector 63 and has 0x80000 (524288) sectors, so the second
    // starts at 524351 and takes the rest of the card.
    uint32_t second = 63 + 0x80000, rest = uint32_t(kCardBytes / 512) - second;
    std::string dir = board_with_partitions(kCardBytes, {{63, 0x80000}, {second, rest}});
    std::string image = card_image(dir);
    std::string bkp = new_volume_file("blank_ext_bkp.img", 0x80000ull * 512);
    ToolResult t = run_tool({"mkfs.exfat", bkp});
    ASSERT_EQ(t.status, 0) << t.output;
    // Just the first partition is filled; the second stays without a file system.
    put_partition(image, 0, bkp);
    CoreResult r = on_board(dir, [](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
        // The format is accepted although the volume is not ready, and the next line expects it
        // mounted at once. Repartitioning with "/" differs: there the volumes wait for a reboot.
        EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        EXPECT_TRUE(write_file(storage, "/ext/after.bin", pattern(4000, 9)));
        EXPECT_EQ(read_file(storage, "/ext/after.bin"), pattern(4000, 9));
        // A path outside the volumes is a bad name, not a volume that is not ready.
        EXPECT_EQ(storage_sd_format(storage, "/nowhere"), FSE_INVALID_NAME);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The volume takes the file system its size calls for: the checker is picked by its kind
    ToolResult kind = run_tool({"blkid", "-o", "value", "-s", "TYPE", extract_partition(image, 1)});
    ASSERT_EQ(kind.status, 0) << kind.output;
    // The tool's answer has to begin with "exfat" to choose that checker; another answer is taken
    // as a FAT volume.
    expect_clean(image, 1, kind.output.find("exfat") == 0 ? "fsck.exfat" : "fsck.fat");
}

TEST(StorageVolumes, FilesPutOnToolMadeVolumesAreListedAndRead) {
    // The same layout as the service's own repartitioning gives in size, but here the host's tools
    // make both file systems.
    uint32_t second = 63 + 0x80000, rest = uint32_t(kCardBytes / 512) - second;
    std::string dir = board_with_partitions(kCardBytes, {{63, 0x80000}, {second, rest}});
    std::string image = card_image(dir);
    std::string bkp = new_volume_file("tool_bkp.img", 0x80000ull * 512);
    // rest has 32 bits, so it is widened before the multiplication: from 8388608 sectors (4 GiB)
    // the product would wrap to a file that is too small.
    std::string ext = new_volume_file("tool_ext.img", uint64_t(rest) * 512);
    for (const std::string& v : {bkp, ext}) {
        ToolResult t = run_tool({"mkfs.fat", "-F", "32", v});
        ASSERT_EQ(t.status, 0) << t.output;
    }
    std::string host_file = new_volume_file("host.bin", 0);
    {
        // 70000 bytes is more than one request can carry, so reading the file back takes two:
        // 65535 and 4465 bytes.
        auto data = pattern(70000, 7);
        FILE* f = std::fopen(host_file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    // The mtools commands work on the image file directly, without mounting it; "::" stands for
    // the root of that image.
    ASSERT_EQ(run_tool({"mmd", "-i", ext, "::/Long Folder Name"}).status, 0);
    ToolResult t = run_tool({"mcopy", "-i", ext, host_file, "::/Long Folder Name/Data File.bin"});
    ASSERT_EQ(t.status, 0) << t.output;
    ASSERT_EQ(run_tool({"mcopy", "-i", ext, host_file, "::/top.bin"}).status, 0);
    ASSERT_EQ(run_tool({"mcopy", "-i", bkp, host_file, "::/backup.bin"}).status, 0);
    // The volumes go into the card image once their files are in place; later changes to bkp and
    // ext would not reach the card.
    put_partition(image, 0, bkp);
    put_partition(image, 1, ext);

    CoreResult r = on_board(dir, [](Storage* storage) {
        EXPECT_EQ(list(storage, "/ext"), (std::vector<std::string>{"Long Folder Name", "top.bin"}));
        // The folder is found in another case than it was made in, and the file's name comes back
        // with its own spaces and capitals.
        EXPECT_EQ(list(storage, "/ext/long folder name"), (std::vector<std::string>{"Data File.bin"}));
        EXPECT_EQ(read_file(storage, "/ext/Long Folder Name/Data File.bin"), pattern(70000, 7));
        EXPECT_EQ(read_file(storage, "/bkp/backup.bin"), pattern(70000, 7));
        EXPECT_TRUE(write_file(storage, "/ext/Long Folder Name/from board.bin", pattern(5000, 8)));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Extracted anew, because ext still holds the volume as it was before the board wrote to it.
    std::string after = extract_partition(image, 1);
    t = run_tool({"mtype", "-i", after, "::/Long Folder Name/from board.bin"});
    EXPECT_EQ(t.status, 0);
    auto want = pattern(5000, 8);
    // mtype prints the file's bytes, so its output can be compared with the pattern directly.
    EXPECT_EQ(t.output, std::string(want.begin(), want.end()));
    expect_clean(image, 1, "fsck.fat");
}

TEST(StorageVolumes, FormatMakesOneVolumeNewAndLeavesTheOtherAlone) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage* storage) {
        // The backup volume is unlocked just long enough to place the file that the format of
        // "/ext" must leave alone.
        storage_backup_set_readonly(storage, false);
        ASSERT_TRUE(write_file(storage, "/bkp/keep.bin", pattern(3000, 3)));
        storage_backup_set_readonly(storage, true);
        ASSERT_TRUE(write_file(storage, "/ext/gone.bin", pattern(3000, 4)));
        uint32_t before = 0;
        // The timestamp belongs to the volume, not to the entry: after the format it is asked for
        // through "/ext/x", a file that does not exist, and still answered.
        ASSERT_EQ(storage_common_timestamp(storage, "/ext", &before), FSE_OK);
        // Two seconds of waiting make the change visible in a timestamp counted in seconds: it has
        // to grow by at least 2.
        tovu_delay_ms(2000);
        EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        uint32_t after = 0;
        ASSERT_EQ(storage_common_timestamp(storage, "/ext/x", &after), FSE_OK);
        EXPECT_GE(after, before + 2); // the volume's last change moved on
        EXPECT_FALSE(storage_file_exists(storage, "/ext/gone.bin"));
        SDInfo info;
        EXPECT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_NE(info.fs_type, FST_UNKNOWN);
        // A FAT label is kept in upper case, an exFAT one as written
        EXPECT_STREQ(info.label, info.fs_type == FST_EXFAT ? "Glimmet SD" : "GLIMMET SD");
        EXPECT_EQ(info.kb_total % 512, 0u);
        // Rules out a size of 0, which would pass the check for a multiple of 512 above.
        EXPECT_GT(info.kb_total, 0u);
        EXPECT_LE(info.kb_free, info.kb_total);
        EXPECT_EQ(info.sector_size, 512);
        EXPECT_STREQ(info.product_name, "DOLVC");
        EXPECT_EQ(info.manufacturing_year, 2024);
        EXPECT_EQ(storage_sd_info(storage, "/bkp", &info), FSE_OK);
        EXPECT_STREQ(info.label, "");
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        // Read after the format of "/ext": the other partition's file is still whole.
        EXPECT_EQ(read_file(storage, "/bkp/keep.bin"), pattern(3000, 3));
        ASSERT_TRUE(write_file(storage, "/ext/new.bin", pattern(3000, 5)));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    r = on_board(dir, [](Storage* storage) { // the reboot mounts the new volume
        EXPECT_EQ(read_file(storage, "/ext/new.bin"), pattern(3000, 5));
        EXPECT_EQ(read_file(storage, "/bkp/keep.bin"), pattern(3000, 3));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r.output, "[E][Storage]")) << r.output;
}

// ---- Requests from several threads ---------------------------------------------------------------

TEST(StorageFiles, TwoThreadsWritingAtOnceReadBackWhole) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage* storage) {
        // Builds the body of one writer thread. The inner lambda copies storage and id, because it
        // runs after this call has returned.
        auto writer = [storage](int id) {
            return [storage, id] {
                for (int n = 0; n < 3; ++n) {
                    std::string path = "/ext/t" + std::to_string(id) + "_" + std::to_string(n) + ".bin";
                    // Lengths (150000, 151000, 152000) and seeds (10 to 12 and 20 to 22) differ
                    // between the files, so data that lands in the wrong file shows up in the
                    // comparison.
                    auto pattern_data = pattern(150000 + 1000 * n, uint32_t(id * 10 + n));
                    uint8_t* data = static_cast<uint8_t*>(dma_memory(pattern_data.size()));
                    std::copy(pattern_data.begin(), pattern_data.end(), data);
                    File* f = storage_file_alloc(storage);
                    // FSOM_CREATE_NEW refuses a name that exists, so two writers that ended up on
                    // the same path would fail here.
                    ASSERT_TRUE(storage_file_open(f, path.c_str(), FSAM_WRITE, FSOM_CREATE_NEW));
                    for (size_t at = 0; at < pattern_data.size(); at += 700) { // small writes interleave
                        // The last piece is shorter: 150000 bytes make 214 writes of 700 and one
                        // of 200. This n hides the file number of the outer loop.
                        uint32_t n = uint32_t(std::min<size_t>(700, pattern_data.size() - at));
                        ASSERT_EQ(storage_file_write(f, data + at, n), n);
                    }
                    EXPECT_TRUE(storage_file_close(f));
                    storage_file_free(f);
                }
            };
        };
        TovuThread* a = start_thread("WriterA", "alpha", writer(1));
        TovuThread* b = start_thread("WriterB", "beta", writer(2));
        // Both writers must have finished before the files are read back, or a file still being
        // written could be compared.
        join_thread(a);
        join_thread(b);
        for (int id = 1; id <= 2; ++id) {
            for (int n = 0; n < 3; ++n) {
                std::string path = "/ext/t" + std::to_string(id) + "_" + std::to_string(n) + ".bin";
                EXPECT_EQ(read_file(storage, path.c_str()), pattern(150000 + 1000 * n, uint32_t(id * 10 + n)))
                    << path;
            }
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_clean(card_image(dir), 1, "fsck.exfat");
}

TEST(StorageFiles, ASecondOpenOfTheSameFileWaitsForTheClose) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage* storage) {
        // Every spelling of the held file names the same file on the FAT volume
        for (const char* other : {"/ext/held.txt", "/ext/HELD.txt", "/ext//held.txt", "/ext/held.txt.",
                                  "/ext\\held.txt"}) {
            SCOPED_TRACE(other);
            File* holder = storage_file_alloc(storage);
            // FSOM_CREATE_ALWAYS empties the file at the start of each pass, so text from the pass
            // before cannot be mistaken for this one's.
            ASSERT_TRUE(storage_file_open(holder, "/ext/held.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            static uint32_t opened_at, closed_at;
            static std::vector<uint8_t> seen;
            // Statics outlive the pass, so the ticks are set back before the next reader starts.
            // The reader's lambda reaches them without capturing them.
            opened_at = closed_at = 0;
            TovuThread* reader = start_thread("Reader", "reader", [storage, other] {
                File* f = storage_file_alloc(storage);
                // "/ext\held.txt" names no volume: it is refused, not waited for
                bool ok = storage_file_open(f, other, FSAM_READ, FSOM_OPEN_EXISTING);
                opened_at = tovu_get_tick();
                if (ok) {
                    seen.resize(16);
                    // Room for 16 bytes, then cut to the count read. A reader that waited gets the
                    // 13 bytes of "written first"; one let in too early would find the file still
                    // empty.
                    seen.resize(storage_file_read(f, seen.data(), 16));
                } else {
                    EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_NAME);
                }
                storage_file_free(f);
            });
            // Gives the reader time to start and to get stuck in its open before anything else
            // happens.
            tovu_delay_ms(50);
            // A close of any other file wakes the waiting opener, which waits on
            File* other_file = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(other_file, "/ext/other.txt", FSAM_WRITE, FSOM_OPEN_ALWAYS));
            storage_file_free(other_file);
            // Time for a wrongly woken reader to finish its open, which the comparison of the
            // ticks would then show.
            tovu_delay_ms(50);
            const char text[] = "written first";
            storage_file_write(holder, text, sizeof text - 1);
            // Taken before the free, which is what closes the file. Taken afterwards, the reader
            // could already have run and its tick could come out smaller than this one.
            closed_at = tovu_get_tick();
            storage_file_free(holder);
            join_thread(reader);
            if (std::strchr(other, '\\')) {
                // The refusal comes at once, during the first wait, so its tick is well before the
                // close.
                EXPECT_LT(opened_at, closed_at);
            } else {
                // Equal ticks are allowed: the open may succeed within the tick in which the file
                // was closed.
                EXPECT_GE(opened_at, closed_at);
                EXPECT_EQ(std::string(seen.begin(), seen.end()), "written first");
            }
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(StorageFiles, ACardRemovedUnderOpenFilesGivesErrorsNotAHalt) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/a.bin", pattern(20000, 1)));
        File* f = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(f, "/ext/a.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // Taken out while f is open, so the next read has to go to a card that is gone.
        dolv::sim::sdmmc()->remove_card();
        EXPECT_FALSE(dolv::sim::sdmmc()->card_present());
        uint8_t* buffer = static_cast<uint8_t*>(dma_memory(20000));
        // A partial count is accepted; what matters is that the read does not claim the full 20000
        // bytes and that the handle carries an error.
        EXPECT_LT(storage_file_read(f, buffer, 20000), 20000u);
        EXPECT_NE(storage_file_get_error(f), FSE_OK);
        // Freeing a handle whose card is gone must return as well, not halt.
        storage_file_free(f);
        // The card is not alive any more: the volume's library answers not ready
        EXPECT_EQ(storage_common_stat(storage, "/ext/a.bin", nullptr), FSE_NOT_READY);
        EXPECT_FALSE(write_file(storage, "/ext/b.bin", pattern(10, 2)));
        // Put back for the second run, which starts from the same directory and must find the file
        // unharmed.
        dolv::sim::sdmmc()->reinsert_card();
        EXPECT_TRUE(dolv::sim::sdmmc()->card_present());
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    r = on_board(dir, [](Storage* storage) { // the next start finds the card as it was left
        EXPECT_EQ(read_file(storage, "/ext/a.bin"), pattern(20000, 1));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// ---- Paths ---------------------------------------------------------------------------------------

TEST(StoragePaths, VolumesAliasesAndNamesThatLeaveTheirFolder) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage* storage) {
        // The thread belongs to the application "web_server", and that id decides where "/data"
        // leads, so the requests have to come from this thread.
        TovuThread* t = start_thread("WebServer", "web_server", [storage] {
            struct Case {
                const char* path;
                FS_Error stat;
            };
            // A volume's name must match exactly, case included, and end at a '/' or at the end of
            // the path: "/extfoo" is not "/ext". Parts made of dots alone are refused even where,
            // as in "/ext/./a", they would not leave the folder.
            const Case cases[] = {
                {"/extfoo", FSE_INVALID_NAME}, {"/bkpx", FSE_INVALID_NAME}, {"ext/a", FSE_INVALID_NAME},
                {"/", FSE_INVALID_NAME},       {"/EXT", FSE_INVALID_NAME},  {"/database", FSE_INVALID_NAME},
                {"/data/../../bkp/x", FSE_INVALID_NAME}, {"/ext/./a", FSE_INVALID_NAME},
                {"/ext/a/..", FSE_INVALID_NAME},         {"/ext/...", FSE_INVALID_NAME},
            };
            for (const Case& c : cases) {
                EXPECT_EQ(storage_common_stat(storage, c.path, nullptr), c.stat) << c.path;
            }
            // A volume's name alone is its root
            File* f = storage_file_alloc(storage);
            // The trailing '/' of "/bkp/" changes nothing.
            for (const char* root : {"/ext", "/bkp/"}) {
                EXPECT_TRUE(storage_dir_open(f, root)) << root;
                EXPECT_TRUE(storage_dir_close(f));
            }
            // Names that would leave their folder are refused by every kind of request
            EXPECT_FALSE(storage_file_open(f, "/data/../../bkp/x", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            // Refused as a name. Had the dots been followed instead, the path would have led from
            // the application's folder towards another volume.
            EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_NAME);
            EXPECT_FALSE(storage_dir_open(f, "/ext/.."));
            EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_NAME);
            storage_file_free(f);
            EXPECT_EQ(storage_common_mkdir(storage, "/ext/./d"), FSE_INVALID_NAME);
            EXPECT_EQ(storage_common_remove(storage, "/ext/d/.."), FSE_INVALID_NAME);

            // "/data" is the application's folder, made on first use; "/assets" creates nothing
            EXPECT_TRUE(write_file(storage, "/data/config.json", pattern(10, 1)));
            // The alias and the full path lead to the same place: the application's own folder
            // under "/ext/apps_data".
            EXPECT_TRUE(storage_dir_exists(storage, "/ext/apps_data/web_server"));
            EXPECT_EQ(read_file(storage, "/ext/apps_data/web_server/config.json"), pattern(10, 1));
            EXPECT_TRUE(storage_dir_exists(storage, "/data"));
            f = storage_file_alloc(storage);
            EXPECT_FALSE(storage_file_open(f, "/assets/x.png", FSAM_READ, FSOM_OPEN_EXISTING));
            EXPECT_EQ(storage_file_get_error(f), FSE_NOT_EXIST);
            storage_file_free(f);
            // The failed open of an asset must not have made the folder it looked in.
            EXPECT_FALSE(storage_common_exists(storage, "/ext/apps_assets"));
            // "/database" merely begins like "/data". Replacing the bare prefix would turn it into
            // the folder "web_serverbase", which the next line rules out.
            EXPECT_EQ(storage_common_mkdir(storage, "/database"), FSE_INVALID_NAME);
            EXPECT_FALSE(storage_common_exists(storage, "/ext/apps_data/web_serverbase"));

            // A directory read into a 4-character buffer
            f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_dir_open(f, "/data"));
            char name[4];
            FileInfo info;
            EXPECT_TRUE(storage_dir_read(f, &info, name, sizeof name));
            // Three characters and the terminator fit: "config.json" is cut to "con". The entry's
            // size is still the file's full 10 bytes.
            EXPECT_STREQ(name, "con");
            EXPECT_FALSE(file_info_is_dir(&info));
            EXPECT_EQ(info.size, 10u);
            storage_file_free(f);

            // Equivalence: the same entry of one volume, as the FAT volume names it
            EXPECT_TRUE(storage_common_equivalent_path(storage, "/data/config.json", "/ext/APPS_DATA/web_server//Config.JSON"));
            // The same name on two volumes is two entries, and a name that starts like another
            // (below) is not that name.
            EXPECT_FALSE(storage_common_equivalent_path(storage, "/ext/a", "/bkp/a"));
            EXPECT_FALSE(storage_common_equivalent_path(storage, "/ext/a", "/ext/ab"));
        });
        join_thread(t);

        // A handle that no volume holds
        File* f = storage_file_alloc(storage);
        // This handle was never opened. Closing or reading it is an error that the caller can see,
        // where a null handle halts.
        EXPECT_FALSE(storage_file_close(f));
        EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_PARAMETER);
        EXPECT_EQ(storage_file_read(f, nullptr, 10), 0u);
        EXPECT_EQ(storage_file_get_error(f), FSE_INVALID_PARAMETER);
        storage_file_free(f);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(StoragePaths, CopyRenameRemoveAndTheNextFreeName) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/t"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/t/s"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/t/s/s2"), FSE_OK);
        ASSERT_TRUE(write_file(storage, "/ext/t/f1", pattern(9000, 1)));
        ASSERT_TRUE(write_file(storage, "/ext/t/s/f2", pattern(100, 2)));
        // An empty file, checked by its existence in the copy, since read_file could not tell it
        // from a missing one.
        ASSERT_TRUE(write_file(storage, "/ext/t/s/s2/f3", pattern(0, 3)));

        EXPECT_EQ(storage_common_copy(storage, "/ext/t", "/ext/t2"), FSE_OK);
        EXPECT_EQ(read_file(storage, "/ext/t2/f1"), pattern(9000, 1));
        EXPECT_EQ(read_file(storage, "/ext/t2/s/f2"), pattern(100, 2));
        EXPECT_TRUE(storage_file_exists(storage, "/ext/t2/s/s2/f3"));
        // Copying never replaces an existing file here, while a rename onto a file further down
        // does.
        EXPECT_EQ(storage_common_copy(storage, "/ext/t/f1", "/ext/t2/f1"), FSE_EXIST);
        EXPECT_EQ(storage_common_copy(storage, "/ext/none", "/ext/x"), FSE_NOT_EXIST);

        // Into itself or one of its own folders: refused, nothing changes
        for (const char* target : {"/ext/t", "/ext/t/s/copy", "/ext/T/s//copy", "/ext/t/"}) {
            // The targets include other spellings of the folder ("/ext/T/s//copy"), so the test
            // for "inside itself" has to follow the volume's rules for names and not compare plain
            // text. A copy into itself would keep finding its own output.
            EXPECT_EQ(storage_common_copy(storage, "/ext/t", target), FSE_INVALID_NAME) << target;
            EXPECT_EQ(storage_common_rename(storage, "/ext/t", target), FSE_INVALID_NAME) << target;
        }
        // No "copy" was left behind by the refused requests.
        EXPECT_EQ(list(storage, "/ext/t/s"), (std::vector<std::string>{"f2", "s2"}));
        EXPECT_EQ(read_file(storage, "/ext/t/f1"), pattern(9000, 1));

        // A sibling whose name starts like the folder is not inside it
        EXPECT_EQ(storage_common_rename(storage, "/ext/t2", "/ext/t22"), FSE_OK);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/t2"));
        EXPECT_EQ(read_file(storage, "/ext/t22/s/f2"), pattern(100, 2));

        // Files: onto itself (or a case variant) nothing happens; onto another file it replaces it
        EXPECT_EQ(storage_common_rename(storage, "/ext/t/f1", "/ext/t/F1"), FSE_OK);
        // The name keeps its old case, which shows that nothing was renamed.
        EXPECT_EQ(list(storage, "/ext/t"), (std::vector<std::string>{"f1", "s"}));
        EXPECT_EQ(storage_common_rename(storage, "/ext/t22/s/f2", "/ext/t/f1"), FSE_OK);
        // f1 had 9000 bytes; it now holds the 100 bytes of the file renamed onto it, and the
        // source's name is gone.
        EXPECT_EQ(read_file(storage, "/ext/t/f1"), pattern(100, 2));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/t22/s/f2"));
        // A rename reports a missing source as a bad name, where the copy above answers
        // FSE_NOT_EXIST.
        EXPECT_EQ(storage_common_rename(storage, "/ext/missing", "/ext/x"), FSE_INVALID_NAME);
        // A folder cannot take the place of a file.
        EXPECT_EQ(storage_common_rename(storage, "/ext/t22", "/ext/t/f1"), FSE_INVALID_NAME);

        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/t22"));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/t22"));
        // Removing what does not exist counts as success, as the path is then free either way.
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/nothing"));
        EXPECT_EQ(storage_common_remove(storage, "/ext/t"), FSE_DENIED); // not empty
        // An open file keeps its path: it cannot be removed
        File* f = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(f, "/ext/t/f1", FSAM_READ, FSOM_OPEN_EXISTING));
        // The open file is recognised under another case of its path too.
        EXPECT_EQ(storage_common_remove(storage, "/ext/T/f1"), FSE_ALREADY_OPEN);
        storage_file_free(f);

        ASSERT_TRUE(write_file(storage, "/ext/t/a.txt", {}));
        ASSERT_TRUE(write_file(storage, "/ext/t/a1.txt", {}));
        TovuString* next = tovu_string_alloc();
        EXPECT_TRUE(storage_get_next_filename(storage, "/ext/t", "a", ".txt", next, 255));
        // "a.txt" and "a1.txt" are taken, so the answer is "a2", without the extension. The free
        // name "b" below gets no number.
        EXPECT_STREQ(tovu_string_get_cstr(next), "a2");
        EXPECT_TRUE(storage_get_next_filename(storage, "/ext/t", "b", ".txt", next, 255));
        EXPECT_STREQ(tovu_string_get_cstr(next), "b");
        tovu_string_free(next);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_clean(card_image(dir), 1, "fsck.exfat");
}

// ---- Faults of the card -------------------------------------------------------------------------

using dolv::sim::CardFault;

// Block writes the card receives while body runs.
unsigned block_writes(const std::function<void()>& body) {
    // Throws away the commands recorded so far, so that the count covers body alone.
    dolv::sim::sdmmc()->take_commands();
    body();
    unsigned n = 0;
    // 24 and 25 are the SD commands that write one block and several blocks. Commands are counted,
    // not blocks: a transfer of eight blocks adds 1.
    for (const auto& c : dolv::sim::sdmmc()->take_commands()) n += c.index == 24 || c.index == 25;
    return n;
}

// Creates a file of 3000 bytes and expects its close to succeed or fail as closes says. The open
// and the write must succeed in both cases.
void write_then_close(Storage* storage, const char* path, bool closes) {
    File* f = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    static const auto data = pattern(3000, 9);
    uint8_t* buffer = static_cast<uint8_t*>(dma_memory(data.size()));
    std::copy(data.begin(), data.end(), buffer);
    ASSERT_EQ(storage_file_write(f, buffer, uint32_t(data.size())), data.size());
    EXPECT_EQ(storage_file_close(f), closes);
    storage_file_free(f);
}

TEST(StorageFaults, ACardRemovedWhileProgrammingTheLastBlockFailsTheCloseAndComesBackWhenInserted) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/keep.bin", pattern(30000, 1)));
        // A transient fault is tried again: nothing fails and the volumes stay up
        dolv::sim::sdmmc()->inject(CardFault::DataCrc);
        EXPECT_EQ(read_file(storage, "/ext/keep.bin"), pattern(30000, 1));
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);

        // The close's writes, counted on a file of the same shape; the card then leaves 5 ms into
        // programming the last of them (20 ms)
        unsigned writes = block_writes([storage] { write_then_close(storage, "/ext/first.bin", true); });
        File* f = storage_file_alloc(storage);
        unsigned before_close = block_writes(
            [&] { ASSERT_TRUE(storage_file_open(f, "/ext/second.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS)); });
        static const auto data = pattern(3000, 9);
        uint8_t* buffer = static_cast<uint8_t*>(dma_memory(data.size()));
        std::copy(data.begin(), data.end(), buffer);
        // Adds the writes of the data itself, so before_close holds all that happened on the
        // second file ahead of its close.
        before_close += block_writes([&] { ASSERT_EQ(storage_file_write(f, buffer, 3000), 3000u); });
        // Also guards the unsigned subtraction below: the difference must be at least 1, or there
        // would be no write to interrupt.
        ASSERT_LT(before_close, writes); // the close writes
        // If the first file took 6 writes and the second has used 4 so far, the close makes 2 and
        // the card leaves during the second of them. The 5000 are microseconds, a quarter of the
        // 20000 that programming a block is set to take in this run.
        dolv::sim::sdmmc()->remove_while_programming(5000, writes - before_close);
        // The data was accepted earlier, so the close is the caller's one chance to learn that the
        // file did not reach the card whole.
        EXPECT_FALSE(storage_file_close(f));
        storage_file_free(f);

        // Both volumes are out of service, and say so
        EXPECT_FALSE(dolv::sim::sdmmc()->card_present());
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        // Both volumes share the card, so a loss noticed through "/ext" takes "/bkp" out of
        // service with it.
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/ext/keep.bin", nullptr), FSE_NOT_READY);
        // Put back (as the bench's "card insert" does), it is brought up and mounted again
        dolv::sim::sdmmc()->reinsert_card();
        // The service looks for a lost card at intervals; waiting one of them lets it find the
        // card before the status is asked.
        tovu_delay_ms(STORAGE_CARD_RETRY_MS);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        // Both files were closed before the card left and must be whole. The interrupted
        // second.bin is not read, as its contents are not settled.
        EXPECT_EQ(read_file(storage, "/ext/keep.bin"), pattern(30000, 1));
        EXPECT_EQ(read_file(storage, "/ext/first.bin"), pattern(3000, 9));
        EXPECT_TRUE(write_file(storage, "/ext/after.bin", pattern(100, 3)));
    }, kCardBytes, 20000);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Card lost: both volumes not ready")) << r.output;
    EXPECT_TRUE(has(r.output, "Card back: backup ok, external ok")) << r.output;
    // Losing the card in the middle of a write must leave both file systems consistent, not just
    // readable.
    expect_clean(card_image(dir), 0, "fsck.exfat");
    expect_clean(card_image(dir), 1, "fsck.exfat");
    r = on_board(dir, [](Storage* storage) {
        EXPECT_EQ(read_file(storage, "/ext/keep.bin"), pattern(30000, 1));
        EXPECT_EQ(read_file(storage, "/ext/first.bin"), pattern(3000, 9));
        EXPECT_EQ(read_file(storage, "/ext/after.bin"), pattern(100, 3));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(StorageFaults, ACardMissingAtStartIsMountedOnceInserted) {
    std::string dir = repartitioned_board();
    // The last argument of this run starts the board without its card, although the image behind
    // it is already partitioned.
    CoreResult r = on_board(dir, [](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        tovu_delay_ms(STORAGE_CARD_RETRY_MS);
        // Shows that a search without a card changes nothing and does not stop the later ones.
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY); // looked for, still missing
        dolv::sim::sdmmc()->reinsert_card();
        tovu_delay_ms(STORAGE_CARD_RETRY_MS);
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        // A late mount has to set the backup volume read-only just as a mount at start-up does.
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/x"), FSE_DENIED); // read-only once mounted
        EXPECT_TRUE(write_file(storage, "/ext/late.bin", pattern(100, 1)));
    }, kCardBytes, 100, false);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The first bring-up must have failed and been logged, which proves that the mount came from
    // the later retry.
    EXPECT_TRUE(has(r.output, "Storage bsp init failed: 1")) << r.output;
    EXPECT_TRUE(has(r.output, "Card back: backup ok, external ok")) << r.output;
}

TEST(StorageFaults, ACopyWhoseClosingFlushFailsFails) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage* storage) {
        // 4196 is 4096 + 100: eight whole blocks and a tail that is smaller than a block.
        ASSERT_TRUE(write_file(storage, "/ext/src.bin", pattern(4196, 2)));
        ASSERT_TRUE(write_file(storage, "/ext/other.bin", pattern(700, 3)));
        // The copy writes its first 4096 bytes as one transfer of whole blocks; the last 100
        // bytes go with the close, to the block after them, and meet a CRC error every time
        static uint64_t after_whole = ~0ull;
        // A transfer of several blocks records the block that follows it, and a single-block write
        // to that block fails. With 8 blocks written at block 1000, a write of one block at 1008
        // fails, while single blocks elsewhere, such as the file system's own tables, pass.
        dolv::sim::sdmmc()->set_write_faults([](uint64_t block, uint32_t count) {
            if (count > 1) after_whole = block + count;
            return count == 1 && block == after_whole ? CardFault::DataCrc : CardFault::None;
        });
        // The data loop of the copy succeeds; the error appears at the close of the target and
        // must still become the result of the copy.
        EXPECT_EQ(storage_common_copy(storage, "/ext/src.bin", "/ext/copy.bin"), FSE_INTERNAL);
        // Taken away before the wait, so that the service can use the card again when it next
        // tries.
        dolv::sim::sdmmc()->set_write_faults({});
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY); // given up after the tries
        tovu_delay_ms(STORAGE_CARD_RETRY_MS);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_clean(card_image(dir), 1, "fsck.exfat");
    r = on_board(dir, [](Storage* storage) {
        // The source and a file that took no part in the copy must survive the failed flush and
        // the new mount.
        EXPECT_EQ(read_file(storage, "/ext/src.bin"), pattern(4196, 2));
        EXPECT_EQ(read_file(storage, "/ext/other.bin"), pattern(700, 3));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// "/ext" of 4 MiB, nearly full
constexpr uint64_t kSmallExtCard = (63 + 0x80000) * 512ull + (4ull << 20);

TEST(StorageFaults, RenamesOntoAFileOfAFullVolumeKeepItUntilReplaced) {
    std::string dir = repartitioned_board(kSmallExtCard);
    CoreResult r = on_board(dir, [](Storage* storage) {
        // Unlocked for the whole run: big.bin is written there, and moving it away would have to
        // delete it there.
        storage_backup_set_readonly(storage, false);
        ASSERT_TRUE(write_file(storage, "/bkp/big.bin", pattern(1 << 20, 1)));
        ASSERT_TRUE(write_file(storage, "/ext/small.txt", pattern(5000, 2)));
        ASSERT_TRUE(write_file(storage, "/ext/mid.bin", pattern(1 << 20, 3)));
        uint64_t free_bytes = 0;
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_bytes, nullptr), FSE_OK);
        // Makes the size of fill.bin below positive: the subtraction is unsigned and would wrap
        // with less than 256 KiB free.
        ASSERT_GT(free_bytes, 512u << 10);
        // Leaves roughly 256 KiB free, too little for another copy of a 1 MiB file.
        ASSERT_TRUE(write_file(storage, "/ext/fill.bin", pattern(size_t(free_bytes - (256 << 10)), 4)));

        // No room for a second copy: across the volumes the copy fails as the volume reports
        // it, the target and the source stay, and no scratch copy is left
        EXPECT_EQ(storage_common_rename(storage, "/bkp/big.bin", "/ext/small.txt"), FSE_DENIED);
        EXPECT_EQ(read_file(storage, "/ext/small.txt"), pattern(5000, 2));
        EXPECT_EQ(read_file(storage, "/bkp/big.bin"), pattern(1 << 20, 1));
        EXPECT_EQ(list(storage, "/ext"), (std::vector<std::string>{"fill.bin", "mid.bin", "small.txt"}));
        EXPECT_EQ(storage_common_copy(storage, "/ext/mid.bin", "/ext/mid2.bin"), FSE_DENIED);
        // Clears away what the failed copy may have left under its target name, so that the
        // listing below can expect two names.
        EXPECT_TRUE(storage_simply_remove(storage, "/ext/mid2.bin"));

        // Inside the volume nothing is copied: the file takes the target's name
        EXPECT_EQ(storage_common_rename(storage, "/ext/mid.bin", "/ext/small.txt"), FSE_OK);
        EXPECT_EQ(read_file(storage, "/ext/small.txt"), pattern(1 << 20, 3));
        EXPECT_EQ(list(storage, "/ext"), (std::vector<std::string>{"fill.bin", "small.txt"}));
        // An open file is not renamed away, nor replaced
        File* f = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(f, "/ext/fill.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        static bool renamed;
        // Static, so the thread's lambda and this one share it without a capture. It is read while
        // the other thread may still be waiting.
        renamed = false;
        TovuThread* t = start_thread("Renamer", "renamer", [storage] {
            // The target is the open fill.bin in another case; it has to be recognised as the same
            // file for the rename to wait.
            EXPECT_EQ(storage_common_rename(storage, "/ext/small.txt", "/ext/FILL.bin"), FSE_OK);
            renamed = true;
        });
        // Long enough for the thread to start and send its request; a rename that did not wait
        // would have set the flag by now.
        tovu_delay_ms(50);
        EXPECT_FALSE(renamed); // waits for the close
        storage_file_free(f);
        join_thread(t);
        // The waiting rename was carried out after the close: the data first written as mid.bin
        // has now passed through small.txt to fill.bin.
        EXPECT_EQ(read_file(storage, "/ext/fill.bin"), pattern(1 << 20, 3));
    }, kSmallExtCard);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    expect_clean(card_image(dir), 0, "fsck.exfat");
    expect_clean(card_image(dir), 1, "fsck.exfat");
}

// A tree of 20 folders, one in the other, with a file in each.
void make_deep_tree(Storage* storage, const std::string& top, int levels) {
    // Puts a file in the current folder, then a folder beside it, and goes down. With levels = 2
    // this gives top/f (101 bytes), top/l1/f (102 bytes) and the empty folder top/l1/l2.
    std::string path = top;
    ASSERT_EQ(storage_common_mkdir(storage, path.c_str()), FSE_OK);
    for (int i = 1; i <= levels; ++i) {
        ASSERT_TRUE(write_file(storage, (path + "/f").c_str(), pattern(100 + i, uint32_t(i))));
        path += "/l" + std::to_string(i);
        ASSERT_EQ(storage_common_mkdir(storage, path.c_str()), FSE_OK);
    }
}

void expect_deep_tree(Storage* storage, const std::string& top, int levels) {
    // Follows the same path as make_deep_tree; the names, lengths and seeds of the two must stay
    // in step.
    std::string path = top;
    for (int i = 1; i <= levels; ++i) {
        EXPECT_EQ(read_file(storage, (path + "/f").c_str()), pattern(100 + i, uint32_t(i))) << path;
        path += "/l" + std::to_string(i);
    }
    // The deepest folder holds no file, so its existence is what shows that empty folders are
    // carried over.
    EXPECT_TRUE(storage_dir_exists(storage, path.c_str())) << path;
}

TEST(StorageFaults, DeepTreesAndLongNamesAreCopiedRenamedAndRemovedWhole) {
    std::string dir = repartitioned_board();
    CoreResult r = on_board(dir, [](Storage* storage) {
        storage_backup_set_readonly(storage, false);
        make_deep_tree(storage, "/ext/deep", 20);
        EXPECT_EQ(storage_common_copy(storage, "/ext/deep", "/ext/deep2"), FSE_OK);
        expect_deep_tree(storage, "/ext/deep2", 20);
        // Between volumes a rename has to copy the tree and then remove the source, which is why
        // the old path is checked as well.
        EXPECT_EQ(storage_common_rename(storage, "/ext/deep2", "/bkp/deep"), FSE_OK); // copied across
        expect_deep_tree(storage, "/bkp/deep", 20);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/deep2"));
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/moved"), FSE_OK);
        // Within one volume the folder itself moves, and its whole contents must be found under
        // the new parent.
        EXPECT_EQ(storage_common_rename(storage, "/ext/deep", "/ext/moved/deep"), FSE_OK);
        expect_deep_tree(storage, "/ext/moved/deep", 20);
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/bkp/deep"));
        EXPECT_FALSE(storage_common_exists(storage, "/bkp/deep"));

        // 151 characters, 301 bytes of UTF-8: cut at 255 bytes, a name ends inside a character
        std::string name = "a";
        // Two bytes of UTF-8 for one character: 1 + 150 * 2 = 301 bytes. The name is within the
        // 255 characters that the file system allows, yet longer than 255 bytes.
        for (int i = 0; i < 150; ++i) name += "\xD1\x8F";
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/n"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage, ("/ext/n/" + name).c_str()), FSE_OK);
        // The file has the same long name as its folder, so the path carries it twice and path
        // buffers are put to the test along with name buffers.
        ASSERT_TRUE(write_file(storage, ("/ext/n/" + name + "/" + name).c_str(), pattern(50, 5)));
        // The name must come back complete from a directory read, since a copy or a recursive
        // remove builds the next path from it.
        EXPECT_EQ(list(storage, "/ext/n"), (std::vector<std::string>{name}));
        EXPECT_EQ(storage_common_copy(storage, "/ext/n", "/ext/n2"), FSE_OK);
        EXPECT_EQ(read_file(storage, ("/ext/n2/" + name + "/" + name).c_str()), pattern(50, 5));
        EXPECT_EQ(storage_common_rename(storage, "/ext/n2", "/bkp/n2"), FSE_OK);
        EXPECT_EQ(read_file(storage, ("/bkp/n2/" + name + "/" + name).c_str()), pattern(50, 5));
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/bkp/n2"));
        EXPECT_FALSE(storage_common_exists(storage, "/bkp/n2"));
        // Both trees moved to the backup volume have been removed, with nothing left beside them.
        EXPECT_EQ(list(storage, "/bkp"), std::vector<std::string>{});
        // A name cut to a small buffer ends before a whole character
        File* d = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(d, "/ext/n"));
        char cut[5];
        ASSERT_TRUE(storage_dir_read(d, nullptr, cut, sizeof cut));
        // Four bytes and the terminator would fit, but the fourth byte would be half of a
        // character. The name therefore stops after 3 bytes: the "a" and one whole two-byte
        // character.
        EXPECT_STREQ(cut, "a\xD1\x8F");
        storage_file_free(d);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Making and removing the deep trees must leave no lost space or broken entries on either
    // volume.
    expect_clean(card_image(dir), 0, "fsck.exfat");
    expect_clean(card_image(dir), 1, "fsck.exfat");
}

} // namespace
