// The toolbox's helpers over the storage service, on the card model: the directory walk over a
// nested tree that mtools put on a FAT32 volume (depth first, with a filter, without recursion,
// reopened), creating directories with their parents, and the CRC-32 and MD5 of random files
// written through the file stream, compared with Python's zlib and hashlib and with md5sum of the
// same bytes, read back out of the card image.
#include "card_util.h"

#include "toolbox/crc32_calc.h"
#include "toolbox/files/dir_walk.h"
#include "toolbox/files/file_checksum.h"
#include "toolbox/files/path_dir.h"
#include "toolbox/md5_calc.h"
#include "toolbox/stream/file_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using dolv::test::CoreResult;
using namespace storage_test;
using namespace toolbox_test;

namespace {

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

// ---- Directory walk

// The tree, made in this order: each folder's entries are in this order on the card.
CardTree walk_tree() {
    // The walk is expected to keep this order and not sort, which is why "Long Folder Name" comes
    // after "sub1". The folder "deeper" is empty, so it adds an entry with no contents and can be
    // removed later on.
    return {
        card_folder("/tree"),
        card_file("/tree/a.txt", "a"),
        card_folder("/tree/sub1"),
        card_file("/tree/sub1/b.txt", "bb"),
        card_folder("/tree/sub1/deep"),
        card_file("/tree/sub1/deep/c.txt", "ccc"),
        card_folder("/tree/sub1/deep/deeper"),
        card_file("/tree/sub1/e.bin", "eeeee"),
        card_folder("/tree/Long Folder Name"),
        card_file("/tree/Long Folder Name/Data File.txt", std::string(1000, 'd')),
        card_file("/tree/z.txt", "zz"),
    };
}

// "path d" or "path size" for each entry, as the walk gives them.
std::vector<std::string> walk(DirWalk* w) {
    // Drains an opened walk and leaves it open, so the caller still has to close or free it. The
    // size is printed for files only; a folder shows "d" in its place.
    std::vector<std::string> got;
    TovuString* path = tovu_string_alloc();
    FileInfo info;
    DirWalkResult r;
    while ((r = dir_walk_read(w, path, &info)) == DirWalkOK) {
        got.push_back(std::string(tovu_string_get_cstr(path)) + " " +
                      (file_info_is_dir(&info) ? "d" : std::to_string(info.size)));
    }
    // The loop also stops on DirWalkError, so this tells a complete walk from one cut short by a
    // failed read.
    EXPECT_EQ(r, DirWalkLast);
    EXPECT_EQ(dir_walk_read(w, path, &info), DirWalkLast); // and it stays at the end
    tovu_string_free(path);
    return got;
}

using Lines = std::vector<std::string>;

// One DirWalk goes through all the stages below, and each stage depends on the state the one
// before it left. Closing does not reset the recursion flag or the filter, so the test sets them
// back by hand.
TEST(DirWalk, NestedTreeMadeByMtools) {
    std::string dir = fat32_board(walk_tree());
    // A failed ASSERT inside the lambda leaves only the lambda, so the result still has to be
    // checked after the run.
    CoreResult r = on_board(dir, [](Storage* storage) {
        DirWalk* w = dir_walk_alloc(storage);
        ASSERT_TRUE(dir_walk_open(w, "/ext/tree"));
        const Lines everything = {
            "/ext/tree/a.txt 1",
            "/ext/tree/sub1 d",
            "/ext/tree/sub1/b.txt 2",
            "/ext/tree/sub1/deep d",
            "/ext/tree/sub1/deep/c.txt 3",
            "/ext/tree/sub1/deep/deeper d",
            "/ext/tree/sub1/e.bin 5",
            "/ext/tree/Long Folder Name d",
            "/ext/tree/Long Folder Name/Data File.txt 1000",
            "/ext/tree/z.txt 2",
        };
        EXPECT_EQ(walk(w), everything);
        dir_walk_close(w);

        // Reopened after a close, the same walk; without recursion only the top folder
        ASSERT_TRUE(dir_walk_open(w, "/ext/tree"));
        EXPECT_EQ(walk(w), everything);
        dir_walk_close(w);
        dir_walk_set_recursive(w, false);
        ASSERT_TRUE(dir_walk_open(w, "/ext/tree"));
        // The two folders are still reported as entries of the top level; only their contents are
        // missing.
        EXPECT_EQ(walk(w), (Lines{"/ext/tree/a.txt 1", "/ext/tree/sub1 d",
                                  "/ext/tree/Long Folder Name d", "/ext/tree/z.txt 2"}));
        dir_walk_close(w);

        // A filter that takes only files with "t" in their name: folders are walked all the same
        struct Seen {
            std::vector<std::string> names;
        } seen;
        dir_walk_set_recursive(w, true);
        // The callback is a plain function pointer, so the lambda can capture nothing and reaches
        // "seen" through the context.
        dir_walk_set_filter_cb(
            w,
            [](const char* name, FileInfo* info, void* context) {
                static_cast<Seen*>(context)->names.push_back(name);
                // The name is recorded before the decision, so refused entries are counted too. Of
                // the files only "e.bin" has no "t" in its name, and the folders fail the first
                // condition.
                return !file_info_is_dir(info) && std::string(name).find('t') != std::string::npos;
            },
            &seen);
        ASSERT_TRUE(dir_walk_open(w, "/ext/tree"));
        EXPECT_EQ(walk(w), (Lines{"/ext/tree/a.txt 1", "/ext/tree/sub1/b.txt 2",
                                  "/ext/tree/sub1/deep/c.txt 3",
                                  "/ext/tree/Long Folder Name/Data File.txt 1000",
                                  "/ext/tree/z.txt 2"}));
        // The extra read at the end of walk() adds nothing here, because the end is returned
        // before the filter is called.
        EXPECT_EQ(seen.names.size(), everything.size()); // it saw every entry, by its name
        // The filter gets the bare name and not the full path. It refused "sub1", yet the files
        // below that folder are in the list above.
        EXPECT_EQ(seen.names[1], "sub1");
        dir_walk_close(w);

        // Outputs are optional; the folder stays open only while it is walked
        dir_walk_set_filter_cb(w, nullptr, nullptr);
        ASSERT_TRUE(dir_walk_open(w, "/ext/tree/sub1/deep"));
        // With both outputs null the entries can only be counted: "c.txt" and the empty folder
        // "deeper".
        int count = 0;
        while (dir_walk_read(w, nullptr, nullptr) == DirWalkOK) ++count;
        EXPECT_EQ(count, 2);
        dir_walk_close(w);
        // This changes the tree for the rest of the test: "deeper" is absent from the last walk
        // below.
        EXPECT_EQ(storage_common_remove(storage, "/ext/tree/sub1/deep/deeper"), FSE_OK);

        // A missing folder: the open fails and reads give the error
        EXPECT_FALSE(dir_walk_open(w, "/ext/none"));
        EXPECT_EQ(dir_walk_get_error(w), FSE_NOT_EXIST);
        EXPECT_EQ(dir_walk_read(w, nullptr, nullptr), DirWalkError);
        // The walk is closed after the failed open as well, and the same object then opens an
        // existing folder.
        dir_walk_close(w);
        ASSERT_TRUE(dir_walk_open(w, "/ext/tree/sub1"));
        EXPECT_EQ(walk(w), (Lines{"/ext/tree/sub1/b.txt 2", "/ext/tree/sub1/deep d",
                                  "/ext/tree/sub1/deep/c.txt 3", "/ext/tree/sub1/e.bin 5"}));
        dir_walk_free(w); // while open: closes first
        EXPECT_EQ(storage_common_remove(storage, "/ext/tree/sub1/deep/c.txt"), FSE_OK);
    });
    EXPECT_CORE_PASSED(r);
}

// Names of every length the volume takes, in UTF-8 up to 3 bytes a character, come out whole.
TEST(DirWalk, LongNamesComeOutWhole) {
    std::string dir = fat32_board({card_folder("/long")});
    CoreResult r = on_board(dir, [](Storage* storage) {
        // The single ASCII letter in front shifts the characters after it, so every two-byte
        // character of the first name starts at an odd offset. The first name has 151 characters
        // and the second has 255, the most that a FAT long name can hold.
        std::string two = "a", three = "b";
        for (int i = 0; i < 150; ++i) two += "\xD1\x8F";  // 301 bytes
        for (int i = 0; i < 254; ++i) three += "\xE2\x82\xAC"; // 763 bytes, 255 characters
        TovuString* path = tovu_string_alloc_printf("/ext/long/%s/%s", two.c_str(), three.c_str());
        // Only "/ext/long" exists beforehand, so this call creates two nested folders. The whole
        // path is 10 + 301 + 1 + 763 = 1075 bytes long.
        ASSERT_EQ(path_recursive_create_dir(storage, path), FSE_OK);
        tovu_string_free(path);
        DirWalk* w = dir_walk_alloc(storage);
        ASSERT_TRUE(dir_walk_open(w, "/ext/long"));
        EXPECT_EQ(walk(w), (Lines{"/ext/long/" + two + " d", "/ext/long/" + two + "/" + three + " d"}));
        dir_walk_free(w);
    });
    EXPECT_CORE_PASSED(r);
}

// ---- Creating directories

TEST(PathRecursiveCreateDir, MakesMissingParentsAndReportsTheFirstFailure) {
    std::string dir = fat32_board({card_folder("/have"), card_file("/have/file.txt", "f")});
    CoreResult r = on_board(dir, [](Storage* storage) {
        struct Case {
            const char* path;
            FS_Error error;
        };
        // The cases run in order on one card, and the second relies on the folders made by the
        // first. For "/ext/new/a/b" three levels are missing, so "new", "a" and "b" are created
        // from the top down. For "relative" the dirname equals the name itself, which ends the
        // search after one level.
        const Case cases[] = {
            {"/ext/new/a/b", FSE_OK},
            {"/ext/new/a", FSE_OK}, // exists now
            {"/ext/have", FSE_OK},
            {"/ext", FSE_OK},
            {"/bkp", FSE_OK},
            {"/ext/have/file.txt/x", FSE_EXIST}, // a file where a parent folder would be
            {"/bkp/x/y", FSE_DENIED},            // read-only volume
            {"/nothing/x", FSE_INVALID_NAME},
            {"relative", FSE_INVALID_NAME}, // its own parent: one try, no endless descent
            {"/ext/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d", FSE_OK},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            TovuString* path = tovu_string_alloc_set_str(c.path);
            EXPECT_EQ(path_recursive_create_dir(storage, path), c.error);
            tovu_string_free(path);
        }
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/new/a/b"));
        // The refused call must leave nothing behind on the read-only volume.
        EXPECT_FALSE(storage_common_exists(storage, "/bkp/x"));
    });
    EXPECT_CORE_PASSED(r);
    // Creation fails at "file.txt", one level above the end, so the error line names the folder
    // below it, "x".
    EXPECT_TRUE(has(r.output, "Failed to create directory: /ext/have/file.txt/x")) << r.output;
    EXPECT_TRUE(has(r.output, "Failed to create directory: /bkp/x/y")) << r.output;
    // The level whose creation failed is not itself named in an error line, only those below it.
    // The newline in the text keeps "/bkp/x/y" from matching.
    EXPECT_FALSE(has(r.output, "Failed to create directory: /bkp/x\n"));
    // Looks in the card image after the run, so the path has no "/ext" in front.
    EXPECT_TRUE(ext_entry_exists(dir, "/new/a/b"));
}

// ---- Checksums

struct Sum {
    std::string crc, md5;
};

// Python's zlib and hashlib of each host file.
std::map<std::string, Sum> python_sums(const std::vector<std::string>& files) {
    // The script's output is read as three words a file: path, CRC and MD5. Splitting at blanks
    // means that the paths must not contain any.
    std::vector<std::string> argv = {"python3", DIGESTS_SCRIPT};
    argv.insert(argv.end(), files.begin(), files.end());
    ToolResult t = run_tool(argv);
    EXPECT_EQ(t.status, 0) << t.output;
    std::map<std::string, Sum> sums;
    std::istringstream lines(t.output);
    std::string path, crc, md5;
    while (lines >> path >> crc >> md5) sums[path] = {crc, md5};
    return sums;
}

// md5sum of each file: its digest by path.
std::map<std::string, std::string> md5sum(const std::vector<std::string>& files) {
    // The "--" ends the options, so a file name can't be taken for one. Here the digest comes
    // before the path, the reverse of the Python script's order.
    std::vector<std::string> argv = {"md5sum", "--"};
    argv.insert(argv.end(), files.begin(), files.end());
    ToolResult t = run_tool(argv);
    EXPECT_EQ(t.status, 0) << t.output;
    std::map<std::string, std::string> sums;
    std::istringstream lines(t.output);
    std::string digest, path;
    while (lines >> digest >> path) sums[path] = digest;
    return sums;
}

struct Progress {
    std::vector<int> percent;
};

// Keeps every value in call order, repeats included, since the test checks the sequence and the
// number of calls.
void record_progress(uint8_t progress, void* context) {
    static_cast<Progress*>(context)->percent.push_back(progress);
}

TEST(FileChecksums, RandomFilesAgainstZlibHashlibAndMd5sum) {
    // The sizes 63, 64 and 65 lie around MD5's 64-byte block. 512 is exactly one read, 1300 is two
    // full reads and 276 bytes, and 100000 is 195 full reads and 160 bytes. Each size must be
    // unique, because it names the files and is the key for the results.
    const size_t sizes[] = {0, 1, 63, 64, 65, 512, 1300, 100000};
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(2026);
    std::vector<std::string> contents;
    std::vector<std::string> host_files;
    std::string folder = dolv::test::temporary_dir("toolbox_sums");
    for (size_t size : sizes) {
        std::string data(size, '\0');
        for (char& c : data) c = char(rng());
        contents.push_back(data);
        std::string path = folder + "/random_" + std::to_string(size) + ".bin";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(data.data(), 1, size, f), size);
        std::fclose(f);
        host_files.push_back(path);
    }
    std::string dir = fat32_board({card_folder("/sums")});
    CoreResult r = on_board(dir, [contents](Storage* storage) {
        for (const std::string& data : contents) {
            std::string path = "/ext/sums/random_" + std::to_string(data.size()) + ".bin";
            SCOPED_TRACE(path);
            // Written through a file stream in chunks of 1000 bytes
            Stream* out = file_stream_alloc(storage);
            ASSERT_TRUE(file_stream_open(out, path.c_str(), FSAM_WRITE, FSOM_CREATE_NEW));
            const uint8_t* bytes = dma_copy(data);
            // Chunks of 1000 bytes do not line up with 512-byte reads: 1300 bytes go out as 1000
            // and 300. An empty file skips the loop and exists only through the open with
            // FSOM_CREATE_NEW.
            for (size_t at = 0; at < data.size(); at += 1000) {
                size_t n = std::min<size_t>(1000, data.size() - at);
                ASSERT_EQ(stream_write(out, bytes + at, n), n);
            }
            // There is no separate close, so freeing the stream has to end the writing before the
            // file is opened again below.
            stream_free(out);

            // Read back through a file stream into both checksums
            struct Reader {
                // One pass serves both checksums: md5_calc_pieces asks for data, and the callback
                // adds the same bytes to the CRC before handing them over. The CRC starts at 0, as
                // a new one must.
                Stream* stream;
                uint32_t crc;
            } reader{file_stream_alloc(storage), 0};
            ASSERT_TRUE(file_stream_open(reader.stream, path.c_str(), FSAM_READ,
                                         FSOM_OPEN_EXISTING));
            uint8_t digest[16];
            ASSERT_TRUE(md5_calc_pieces(
                [](void* context, uint8_t* buffer, size_t size, bool* error) -> size_t {
                    auto* rd = static_cast<Reader*>(context);
                    size_t got = stream_read(rd->stream, buffer, size);
                    *error = file_stream_get_error(rd->stream) != FSE_OK;
                    rd->crc = crc32_calc_buffer(rd->crc, buffer, got);
                    return got;
                },
                &reader, digest));
            stream_free(reader.stream);
            TovuString* stream_md5 = tovu_string_alloc();
            md5_digest_to_string(digest, stream_md5);

            // The file helpers
            File* file = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
            // Moves to the middle on purpose, at 650 for the 1300-byte file. crc32_calc_file has
            // to go back to the start, or its result would differ from Python's.
            ASSERT_TRUE(storage_file_seek(file, uint32_t(data.size() / 2), true));
            Progress progress;
            uint32_t file_crc = crc32_calc_file(file, record_progress, &progress);
            // crc32_calc_file leaves the file open, while the MD5 helper opens it itself, so it
            // must be closed in between.
            storage_file_close(file);
            TovuString* file_md5 = tovu_string_alloc();
            // Starts as an error, so the FSE_OK expected below can only come from the helper.
            FS_Error error = FSE_INTERNAL;
            ASSERT_TRUE(md5_string_calc_file(file, path.c_str(), file_md5, &error));
            EXPECT_EQ(error, FSE_OK);
            EXPECT_FALSE(storage_file_is_open(file));
            storage_file_free(file);

            std::string percent;
            // Commas without blanks keep the list a single word for the parser below. With no
            // progress calls the word is just "progress=", so the number of fields stays the same.
            for (int p : progress.percent) percent += (percent.empty() ? "" : ",") + std::to_string(p);
            // The results reach the checks below as printed text, one line per file, such as "sum
            // 1300", four digests and "progress=39,78". Padding the CRC to eight digits keeps
            // leading zeros, which the text comparison needs.
            std::printf("sum %zu %08lx %s %08lx %s progress=%s\n", data.size(),
                        (unsigned long)reader.crc, tovu_string_get_cstr(stream_md5),
                        (unsigned long)file_crc, tovu_string_get_cstr(file_md5), percent.c_str());
            std::fflush(stdout);
            tovu_string_free(stream_md5);
            tovu_string_free(file_md5);
        }
    });
    // Stops here after a failed run, since the rest only parses its output.
    ASSERT_EQ(r.exit_code, 0) << r.output;

    std::map<std::string, Sum> python = python_sums(host_files);
    // The bytes as mtools reads them out of the card image
    std::vector<std::string> card_copies;
    for (size_t size : sizes) {
        std::string data;
        // The bytes are saved as host files because md5sum takes paths. A match then shows that
        // the card holds the right data, apart from what the firmware read back.
        ASSERT_TRUE(read_ext_file(dir, "/sums/random_" + std::to_string(size) + ".bin", &data));
        std::string copy = folder + "/card_" + std::to_string(size) + ".bin";
        FILE* f = std::fopen(copy.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        card_copies.push_back(copy);
    }
    std::map<std::string, std::string> md5_host = md5sum(host_files);
    std::map<std::string, std::string> md5_card = md5sum(card_copies);

    std::map<size_t, std::vector<std::string>> firmware;
    std::istringstream lines(r.output);
    // The output may hold other lines too; a line counts only if it has all seven words, a number
    // in second place and the tag "sum".
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag;
        size_t size;
        std::vector<std::string> fields(5);
        if (words >> tag >> size >> fields[0] >> fields[1] >> fields[2] >> fields[3] >> fields[4] &&
            tag == "sum") {
            firmware[size] = fields;
        }
    }
    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE("size " + std::to_string(sizes[i]));
        // Indexing the map with a missing size would insert an empty vector, and f[0] below would
        // then read out of range.
        ASSERT_EQ(firmware.count(sizes[i]), 1u) << r.output;
        const std::vector<std::string>& f = firmware[sizes[i]];
        const Sum& py = python[host_files[i]];
        // A file missing from the Python results would give an empty entry, so this stops before
        // the firmware is compared with nothing.
        ASSERT_EQ(py.crc.size(), 8u);
        EXPECT_EQ(f[0], py.crc) << "CRC-32 read through the stream";
        EXPECT_EQ(f[1], py.md5) << "MD5 read through the stream";
        EXPECT_EQ(f[2], py.crc) << "crc32_calc_file";
        EXPECT_EQ(f[3], py.md5) << "md5_string_calc_file";
        EXPECT_EQ(md5_host[host_files[i]], py.md5);
        EXPECT_EQ(md5_card[card_copies[i]], py.md5) << "the bytes on the card";
    }
    // Progress after every read that ends at a multiple of 512 bytes
    EXPECT_EQ(firmware[0][4], "progress=");
    // The single read ends at 65, which is not a multiple of 512, so no progress is reported.
    EXPECT_EQ(firmware[65][4], "progress=");
    EXPECT_EQ(firmware[512][4], "progress=100");
    EXPECT_EQ(firmware[1300][4], "progress=39,78");
    const std::string& big = firmware[100000][4];
    // The first reads end at 512, 1024, 1536 and 2048 bytes, which round down to 0, 1, 1 and 2
    // percent.
    EXPECT_EQ(big.substr(0, 17), "progress=0,1,1,2,");
    // The last full read ends at 99840 bytes, or 99 percent; the remaining 160 bytes bring no
    // call.
    EXPECT_EQ(big.substr(big.size() - 3), ",99");
    // 195 calls leave 194 commas between their values.
    EXPECT_EQ(std::count(big.begin(), big.end(), ','), 100000 / 512 - 1);
}

TEST(FileChecksums, ErrorsAndContracts) {
    std::string dir = fat32_board({card_file("/held.txt", "held")});
    CoreResult r = on_board(dir, [](Storage* storage) {
        File* file = storage_file_alloc(storage);
        uint8_t digest[16] = {};
        FS_Error error = FSE_OK;
        EXPECT_FALSE(md5_calc_file(file, "/ext/missing.bin", digest, &error));
        EXPECT_EQ(error, FSE_NOT_EXIST);
        EXPECT_FALSE(storage_file_is_open(file));
        // The error output is optional, so a null pointer must be accepted on the failure path as
        // well.
        EXPECT_FALSE(md5_calc_file(file, "/nowhere/x", digest, nullptr));
        TovuString* text = tovu_string_alloc_set_str("unchanged");
        // The text is written only after the digest has succeeded, so a failure keeps the old
        // contents.
        EXPECT_FALSE(md5_string_calc_file(file, "/ext/missing.bin", text, &error));
        EXPECT_STREQ(tovu_string_get_cstr(text), "unchanged");
        // A volume root is no file
        EXPECT_FALSE(md5_string_calc_file(file, "/ext", text, &error));
        EXPECT_NE(error, FSE_OK);
        // The same File and string are used again after several failures, which shows that none of
        // them left the file open or unusable.
        ASSERT_TRUE(md5_string_calc_file(file, "/ext/held.txt", text, &error));
        EXPECT_STREQ(tovu_string_get_cstr(text), "0eb29f5d6149e84750bcd6f6e741a7a1");
        tovu_string_free(text);
        storage_file_free(file);
    });
    EXPECT_CORE_PASSED(r);

    dolv::test::FirmwareOptions reset;
    reset.start_kernel = false;
    // Each case must stop at the first check of the called function. The address 8 merely has to
    // differ from null, because the null path fails that same check before the storage is used.
    static const dolv::test::HaltCase cases[] = {
        {"crc32_calc_file of a closed file",
         [] {
             // A zeroed File was never opened, so the call halts before it allocates its buffer.
             File closed = {};
             crc32_calc_file(&closed, nullptr, nullptr);
         },
         "tovu_check failed"},
        {"dir_walk_alloc without storage", [] { dir_walk_alloc(nullptr); }, "tovu_check failed"},
        {"path_recursive_create_dir without a path",
         [] { path_recursive_create_dir(reinterpret_cast<Storage*>(8), nullptr); },
         "tovu_check failed"},
    };
    dolv::test::expect_halts(cases, reset);
}

} // namespace
