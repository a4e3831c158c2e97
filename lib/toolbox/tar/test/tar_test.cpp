// Tar archives on the card model: packages made by GNU tar (ustar) and Python's tarfile, the same
// compressed with the tests' own heatshrink encoder (windows 8 to 15), put on a FAT32 volume with
// mtools, unpacked by the firmware and read back with mtools, then compared with what GNU tar
// unpacks (diff -r). Then the hostile and damaged archives, compressed files no decoder exists
// for, a read-only destination, a volume that fills up, the filter and the name converter, and
// the stream decompressor on its own.
#include "card_util.h"

#include "compress.h"
#include "heatshrink_encoder.h"
#include "tar_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using namespace storage_test;
using namespace toolbox_test;

namespace {

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

// The archives of make_archives.py, made once per test program.
const std::string& archives() {
    static std::string dir = [] {
        std::string d = dolv::test::temporary_dir("tar_archives");
        ToolResult t = run_tool({"python3", MAKE_ARCHIVES_SCRIPT, d, THS_PACK});
        EXPECT_EQ(t.status, 0) << t.output;
        return d;
    }();
    return dir;
}

std::string host_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The archives named, on "/ext/in" of a new board.
std::string board_with(const std::vector<std::string>& names, CardTree extra = {}) {
    CardTree tree = {card_folder("/in")};
    for (const std::string& n : names) {
        tree.push_back(card_file("/in/" + n, host_read(archives() + "/" + n)));
    }
    tree.insert(tree.end(), extra.begin(), extra.end());
    return fat32_board(tree);
}

// Opens the archive at `path` in the mode its name asks for and unpacks it under `destination`.
bool unpack(Storage* storage, const char* path, const char* destination,
            TarArchiveFileCallback filter = nullptr, TarArchiveNameConverter converter = nullptr) {
    TarArchive* archive = tar_archive_alloc(storage);
    bool ok = tar_archive_open(archive, path, tar_archive_get_mode_for_path(path));
    if (ok) {
        tar_archive_set_file_callback(archive, filter, nullptr);
        ok = tar_archive_unpack_to(archive, destination, converter);
    }
    tar_archive_free(archive);
    return ok;
}

// Copies a folder of "/ext" out of the board's card with mtools into a host folder.
std::string copy_out(const std::string& state_dir, const std::string& folder) {
    static int serial = 0;
    std::string out = dolv::test::temporary_dir("unpacked_" + std::to_string(++serial));
    std::string ext = extract_partition(card_image(state_dir), 1);
    ToolResult t = run_tool({"mcopy", "-s", "-n", "-i", ext, "::" + folder, out});
    EXPECT_EQ(t.status, 0) << t.output;
    return out;
}

void expect_same_tree(const std::string& got, const std::string& expected) {
    ToolResult d = run_tool({"diff", "-r", got, expected});
    EXPECT_EQ(d.status, 0) << "diff -r " << got << " " << expected << ":\n" << d.output;
}

// ---- Packages of other tools

TEST(TarArchive, PackagesUnpackAsGnuTarUnpacksThem) {
    std::vector<std::string> names = {"gnu.tar", "dot.tar", "py.tar"};
    for (int w = 8; w <= 15; ++w) {
        names.push_back("w" + std::to_string(w) + ".ths");
    }
    std::string dir = board_with(names);
    CoreResult r = on_board(dir, [names](Storage* storage) {
        for (const std::string& n : names) {
            SCOPED_TRACE(n);
            std::string from = "/ext/in/" + n, to = "/ext/out/" + n.substr(0, n.find('.'));
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
            ASSERT_TRUE(storage_simply_mkdir(storage, to.c_str()));
            EXPECT_TRUE(unpack(storage, from.c_str(), to.c_str()));
        }
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_TRUE(has(r.output, "Restoring '/ext/out/gnu'")) << r.output;
    std::string out = copy_out(dir, "/out");
    const std::string expected = archives() + "/expected";
    expect_same_tree(out + "/out/gnu", expected + "/gnu");
    expect_same_tree(out + "/out/py", expected + "/py");
    // "./" and "./f" of a whole folder's archive land in the destination itself.
    expect_same_tree(out + "/out/dot", expected + "/dot");
    for (int w = 8; w <= 15; ++w) {
        SCOPED_TRACE(w);
        expect_same_tree(out + "/out/w" + std::to_string(w), expected + "/gnu");
    }
}

// ---- Hostile and damaged archives

TEST(TarArchive, EntriesLeavingTheDestinationAndLinksAreSkipped) {
    std::string dir = board_with({"evil.tar"});
    CoreResult r = on_board(dir, [](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/dest"));
        EXPECT_TRUE(unpack(storage, "/ext/in/evil.tar", "/ext/dest"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/evil.txt"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/x"));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/dest/sub"));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/dest/link"));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/dest/hard"));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/dest/fifo"));
    });
    EXPECT_CORE_PASSED(r);
    for (const char* line : {"filter: skipping entry \"../evil.txt\"",
                             "filter: skipping entry \"a\\..\\..\\x\"",
                             "filter: skipping entry \"sub/./dot.txt\"",
                             "not extracting unsupported type \"link\"",
                             "not extracting unsupported type \"hard\"",
                             "not extracting unsupported type \"fifo\""}) {
        EXPECT_TRUE(has(r.output, line)) << line << "\n" << r.output;
    }
    std::string ok;
    ASSERT_TRUE(read_ext_file(dir, "/dest/ok.txt", &ok));
    EXPECT_EQ(ok, "fine");
    EXPECT_FALSE(ext_entry_exists(dir, "/evil.txt"));
}

TEST(TarArchive, DamagedArchivesStopTheUnpackWithFalse) {
    const std::vector<std::string> bad = {"badsum.tar", "huge.tar", "cut.tar", "cut.ths"};
    std::string dir = board_with(bad);
    CoreResult r = on_board(dir, [bad](Storage* storage) {
        for (const std::string& n : bad) {
            SCOPED_TRACE(n);
            std::string to = "/ext/" + n.substr(0, n.find('.'));
            ASSERT_TRUE(storage_simply_mkdir(storage, to.c_str()));
            EXPECT_FALSE(unpack(storage, ("/ext/in/" + n).c_str(), to.c_str()));
        }
        // What came before the damage stays: the first header of badsum.tar is sound.
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/badsum/pkg"));
        // The cut archive's earlier files arrived whole.
        EXPECT_TRUE(storage_file_exists(storage, "/ext/cut/pkg/twenty.bin") ||
                    storage_file_exists(storage, "/ext/cut/pkg/sub/block.bin"));
    });
    EXPECT_CORE_PASSED(r);
}

TEST(TarArchive, CompressedFilesNoDecoderExistsForDoNotOpen) {
    const std::vector<std::string> names = {"win0.ths",  "win16.ths", "win255.ths", "look8.ths",
                                            "look2.ths", "magic.ths", "short.ths"};
    std::string dir = board_with(names);
    CoreResult r = on_board(dir, [names](Storage* storage) {
        for (const std::string& n : names) {
            SCOPED_TRACE(n);
            TarArchive* archive = tar_archive_alloc(storage);
            EXPECT_FALSE(tar_archive_open(archive, ("/ext/in/" + n).c_str(), TarOpenModeReadHeatshrink));
            // The file was closed again: a writer may open it.
            File* f = storage_file_alloc(storage);
            EXPECT_TRUE(storage_file_open(f, ("/ext/in/" + n).c_str(), FSAM_WRITE, FSOM_OPEN_EXISTING));
            storage_file_free(f);
            tar_archive_free(archive);
        }
        TarArchive* archive = tar_archive_alloc(storage);
        EXPECT_FALSE(tar_archive_open(archive, "/ext/in/none.tar", TarOpenModeRead));
        EXPECT_FALSE(tar_archive_open(archive, "/ext/in/none.ths", TarOpenModeReadHeatshrink));
        EXPECT_FALSE(tar_archive_open(archive, "/ext/in/short.ths", TarOpenMode('x')));
        tar_archive_free(archive);
    });
    EXPECT_CORE_PASSED(r);
}

TEST(TarArchive, TheModeComesFromTheExtension) {
    CoreResult r = dolv::test::run_firmware([] {
        struct Case {
            const char* path;
            TarOpenMode mode;
        };
        const Case cases[] = {
            {"/ext/a.ths", TarOpenModeReadHeatshrink}, {"/ext/a.tar", TarOpenModeRead},
            {"/ext/a.THS", TarOpenModeRead},           {"/ext/a.ths.tar", TarOpenModeRead},
            {"/ext/ths", TarOpenModeRead},             {"/ext/d.ths/a", TarOpenModeRead},
            {"/ext/a.thss", TarOpenModeRead},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(tar_archive_get_mode_for_path(c.path), c.mode) << c.path;
        }
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Destinations that cannot take the files

TEST(TarArchive, AReadOnlyDestinationStopsAtTheFirstEntry) {
    std::string dir = board_with({"gnu.tar"});
    CoreResult r = on_board(dir, [](Storage* storage) {
        EXPECT_FALSE(unpack(storage, "/ext/in/gnu.tar", "/bkp"));
        EXPECT_FALSE(storage_common_exists(storage, "/bkp/pkg"));
    });
    EXPECT_CORE_PASSED(r);
}

uint64_t g_big_tar_size;

// A card whose "/ext" is a 4 MiB FAT16 volume holding a 2.5 MiB archive of one file: the
// file cannot be written whole.
TEST(TarArchive, AVolumeThatFillsUpFailsTheFile) {
    const uint64_t card = 260ull << 20; // the card's capacity comes in whole 512 KiB units
    constexpr uint32_t kBkp = 0x80000;
    const uint32_t kExt = uint32_t(card / 512) - 63 - kBkp;
    std::string dir = board_with_partitions(card, {{63, kBkp}, {63 + kBkp, kExt}});
    std::string bkp = new_volume_file("full_bkp.img", uint64_t(kBkp) * 512);
    std::string ext = new_volume_file("full_ext.img", uint64_t(kExt) * 512);
    ASSERT_EQ(run_tool({"mkfs.fat", "-F", "32", bkp}).status, 0);
    ASSERT_EQ(run_tool({"mkfs.fat", "-F", "16", "-s", "1", ext}).status, 0);
    std::string src = dolv::test::temporary_dir("full_src");
    {
        std::ofstream big(src + "/big.bin", std::ios::binary);
        std::vector<uint8_t> data = pattern(2500 * 1024, 3);
        big.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    ASSERT_EQ(run_tool({"tar", "--format=ustar", "-C", src, "-cf", src + "/big.tar", "big.bin"}).status, 0);
    ToolResult t = run_tool({"mcopy", "-i", ext, src + "/big.tar", "::/big.tar"});
    ASSERT_EQ(t.status, 0) << t.output;
    g_big_tar_size = host_read(src + "/big.tar").size();
    put_partition(card_image(dir), 0, bkp);
    put_partition(card_image(dir), 1, ext);
    CoreResult r = on_board(dir, [](Storage* storage) {
        EXPECT_FALSE(unpack(storage, "/ext/big.tar", "/ext"));
        // The file was opened and written in part: the write that stored less than asked for
        // failed it.
        FileInfo part;
        ASSERT_EQ(storage_common_stat(storage, "/ext/big.bin", &part), FSE_OK);
        EXPECT_GT(part.size, 0u);
        EXPECT_LT(part.size, 2500u * 1024);
        // The card is full, not damaged: the archive is still there whole.
        FileInfo info;
        EXPECT_EQ(storage_common_stat(storage, "/ext/big.tar", &info), FSE_OK);
        EXPECT_EQ(info.size, g_big_tar_size);
    }, card);
    EXPECT_CORE_PASSED(r);
}

// ---- The filter and the name converter

bool no_directories(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)context;
    return !is_directory;
}

void suffix(TovuString* name) {
    tovu_string_cat_str(name, ".x");
}

TEST(TarArchive, FilterAndConverter) {
    std::string dir = board_with({"gnu.tar"}, {card_folder("/have"), card_folder("/have/pkg"),
                                               card_folder("/have/pkg/sub"),
                                               card_folder("/have/pkg/sub/deeper")});
    CoreResult r = on_board(dir, [](Storage* storage) {
        // No folder is made: the files whose folder exists arrive, the first one whose folder
        // is missing stops the unpack.
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/none"));
        EXPECT_FALSE(unpack(storage, "/ext/in/gnu.tar", "/ext/none", no_directories));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/none/pkg"));
        // /have/pkg/empty and the long folder are missing: everything before them arrives.
        EXPECT_FALSE(unpack(storage, "/ext/in/gnu.tar", "/ext/have", no_directories));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/have/pkg/empty"));

        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/conv"));
        EXPECT_TRUE(unpack(storage, "/ext/in/gnu.tar", "/ext/conv", nullptr, suffix));
        EXPECT_TRUE(storage_file_exists(storage, "/ext/conv/pkg/sub/big.bin.x"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/conv/pkg/sub/big.bin"));
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/conv/pkg/sub")); // folders keep their names
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_TRUE(has(r.output, "filter: skipping entry \"pkg/\"")) << r.output;
}

// ---- The stream decompressor

std::vector<uint8_t> g_plain, g_packed;

struct MemorySource {
    const uint8_t* data;
    size_t size, at, piece; // each read gives at most `piece` bytes
};

int32_t memory_read(void* context, uint8_t* buffer, size_t size) {
    MemorySource* s = static_cast<MemorySource*>(context);
    size_t n = std::min({size, s->size - s->at, s->piece});
    std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return int32_t(n);
}

TEST(CompressStreamDecoder, ReadsExactAmountsSeeksForwardAndRewinds) {
    g_plain = pattern(70000, 9);
    for (size_t i = 0; i < g_plain.size(); i += 7) g_plain[i] = 'a'; // something to match
    g_packed = heatshrink_test::encode(g_plain, 11, 5);
    CoreResult r = dolv::test::run_firmware([] {
        const uint8_t* packed = dma_copy(std::string(g_packed.begin(), g_packed.end()));
        MemorySource src = {packed, g_packed.size(), 0, 333};
        CompressConfigHeatshrink config = {11, 5, 1000};
        ASSERT_TRUE(compress_config_heatshrink_is_valid(&config));
        CompressStreamDecoder* d =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, memory_read, &src);
        std::vector<uint8_t> got;
        uint8_t buffer[4096];
        for (size_t piece : {1u, 2u, 7u, 4096u, 1000u, 3u}) {
            ASSERT_TRUE(compress_stream_decoder_read(d, buffer, piece));
            got.insert(got.end(), buffer, buffer + piece);
        }
        EXPECT_EQ(compress_stream_decoder_tell(d), got.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), g_plain.begin()));
        ASSERT_TRUE(compress_stream_decoder_seek(d, 60000));
        ASSERT_TRUE(compress_stream_decoder_read(d, buffer, 4000));
        EXPECT_EQ(std::memcmp(buffer, g_plain.data() + 60000, 4000), 0);
        // Past the end (70000): fewer bytes than asked is a failed read.
        EXPECT_TRUE(compress_stream_decoder_read(d, buffer, 4096));
        EXPECT_FALSE(compress_stream_decoder_read(d, buffer, 4096));

        src.at = 0;
        EXPECT_TRUE(compress_stream_decoder_rewind(d));
        EXPECT_EQ(compress_stream_decoder_tell(d), 0u);
        ASSERT_TRUE(compress_stream_decoder_read(d, buffer, 4096));
        EXPECT_EQ(std::memcmp(buffer, g_plain.data(), 4096), 0);
        EXPECT_FALSE(compress_stream_decoder_seek(d, g_plain.size() + 1));
        compress_stream_decoder_free(d);

        struct Config {
            uint16_t window, lookahead, buffer;
            bool valid;
        };
        for (const Config& c : std::initializer_list<Config>{{4, 3, 1, true},   {15, 14, 16384, true},
                                                             {3, 2, 64, false},  {16, 4, 64, false},
                                                             {8, 8, 64, false},  {8, 2, 64, false},
                                                             {0, 0, 64, false},  {255, 4, 64, false},
                                                             {8, 4, 0, false}}) {
            CompressConfigHeatshrink h = {c.window, c.lookahead, c.buffer};
            EXPECT_EQ(compress_config_heatshrink_is_valid(&h), c.valid) << c.window << "/" << c.lookahead;
        }
    });
    EXPECT_CORE_PASSED(r);
}

// Contract violations of the decoder's callers (the archive reader never seeks back; a crafted
// archive only gets a failed seek from it).
MemorySource g_empty = {nullptr, 0, 0, 1};
const CompressConfigHeatshrink g_config = {8, 4, 64};

TEST(CompressStreamDecoder, ContractViolationsHalt) {
    static const dolv::test::HaltCase cases[] = {
        {"seek back",
         [] {
             static const uint8_t packed[] = {0xB0, 0xD8, 0x80}; // the literals "ab"
             static MemorySource src = {packed, sizeof packed, 0, 1};
             CompressStreamDecoder* d =
                 compress_stream_decoder_alloc(CompressTypeHeatshrink, &g_config, memory_read, &src);
             uint8_t b[1];
             (void)compress_stream_decoder_read(d, b, 1);
             compress_stream_decoder_seek(d, 0);
         },
         "tovu_check failed"},
        {"another type",
         [] { compress_stream_decoder_alloc(CompressType(1), &g_config, memory_read, &g_empty); },
         "tovu_check failed"},
        {"no configuration",
         [] { compress_stream_decoder_alloc(CompressTypeHeatshrink, nullptr, memory_read, &g_empty); },
         "tovu_check failed"},
        {"a window no decoder exists for",
         [] {
             static const CompressConfigHeatshrink wide = {16, 4, 64};
             compress_stream_decoder_alloc(CompressTypeHeatshrink, &wide, memory_read, &g_empty);
         },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases);
}

} // namespace
