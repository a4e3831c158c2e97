/*
 * Builds a card image on the host from a list of entries and reads entries back from it, running
 * mkfs.fat and mtools as outside programs. The tools work on separate volume files: filling goes
 * from volume to image, and reading extracts partition 1 from the image again on each call, so it
 * sees what the image holds at that moment.
 */
#include "card_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using namespace storage_test;

namespace toolbox_test {

namespace {

std::string host_file(const std::string& contents) {
    static int serial = 0;
    std::string path = new_volume_file("host_" + std::to_string(++serial) + ".bin", 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return path;
    EXPECT_EQ(std::fwrite(contents.data(), 1, contents.size(), f), contents.size());
    std::fclose(f);
    return path;
}

} // namespace

std::string fat32_board(const CardTree& tree) {
    // Counted in sectors of 512 bytes: the first partition starts at 63 and takes 0x80000 sectors
    // (256 MiB), so the second starts at 524351 and takes what is left of the card.
    uint32_t second = 63 + 0x80000, rest = uint32_t(kCardBytes / 512) - second;
    std::string dir = board_with_partitions(kCardBytes, {{63, 0x80000}, {second, rest}});
    std::string image = card_image(dir);
    static int serial = 0;
    ++serial;
    std::string bkp = new_volume_file("bkp_" + std::to_string(serial) + ".img", 0x80000ull * 512);
    std::string ext = new_volume_file("ext_" + std::to_string(serial) + ".img", uint64_t(rest) * 512);
    for (const std::string& v : {bkp, ext}) {
        ToolResult t = run_tool({"mkfs.fat", "-F", "32", v});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    for (const CardEntry& e : tree) {
        ToolResult t = e.folder ? run_tool({"mmd", "-i", ext, "::" + e.path})
                                : run_tool({"mcopy", "-i", ext, host_file(e.contents), "::" + e.path});
        EXPECT_EQ(t.status, 0) << e.path << ": " << t.output;
    }
    // This comes last because the volumes are formatted and filled as separate files; the image
    // receives their finished contents.
    put_partition(image, 0, bkp);
    put_partition(image, 1, ext);
    return dir;
}

bool read_ext_file(const std::string& state_dir, const std::string& path, std::string* contents) {
    std::string ext = extract_partition(card_image(state_dir), 1);
    std::string out = new_volume_file("read_back.bin", 0);
    // The host file may already exist, and -n keeps mcopy from stopping to ask before it
    // overwrites it.
    ToolResult t = run_tool({"mcopy", "-o", "-n", "-i", ext, "::" + path, out});
    if (t.status != 0) return false;
    FILE* f = std::fopen(out.c_str(), "rb");
    if (f == nullptr) return false;
    contents->clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) contents->append(buffer, n);
    std::fclose(f);
    return true;
}

bool ext_entry_exists(const std::string& state_dir, const std::string& path) {
    std::string ext = extract_partition(card_image(state_dir), 1);
    return run_tool({"mdir", "-a", "-i", ext, "::" + path}).status == 0;
}

uint8_t* dma_copy(const std::string& bytes) {
    uint8_t* p = static_cast<uint8_t*>(dma_memory(bytes.size() + 1));
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

} // namespace toolbox_test
