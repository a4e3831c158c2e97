// Card images for board tests, made on the host with the system's FAT tools (run without a
// shell): a card of two FAT32 volumes ("/bkp" first, "/ext" after it), optionally holding files
// on "/ext".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dolv::test {

// A program's exit status (-1 when it could not start or did not exit) and everything it wrote
// to its standard output and error.
struct ToolResult {
    int status = -1;
    std::string output;
};

// Runs a program found on PATH with these arguments (argv[0] its name); no shell is involved.
ToolResult run_tool(const std::vector<std::string>& argv);

// A file for a card: its path below "/ext" (e.g. "sounds/a.snd") and its contents.
struct CardFile {
    std::string path;
    std::string bytes;
};

// The test cards' size: 256 MiB for "/bkp" from sector 63, the rest "/ext".
constexpr uint64_t kTestCardBytes = 320ull << 20;

// A new card image in a temporary folder of the test: an MBR with the two partitions, each a
// FAT32 volume made by mkfs.fat, and `files` copied onto "/ext" (their folders made first).
std::string make_fat32_card(const std::vector<CardFile>& files = {});

} // namespace dolv::test
