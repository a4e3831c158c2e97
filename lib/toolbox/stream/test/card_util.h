// A board whose card carries two FAT32 volumes made by the system's tools, with folders and files
// put on "/ext" with mtools before the firmware starts, and host-side reading of "/ext" after it
// ran.
#pragma once

#include "storage_test_util.h"

#include <string>
#include <utility>
#include <vector>

namespace toolbox_test {

// A folder or a file on "/ext", made in the order given (which is the order of the entries in
// their folder); parents come first.
struct CardEntry {
    std::string path;
    bool folder;
    std::string contents;
};
using CardTree = std::vector<CardEntry>;

inline CardEntry card_folder(const std::string& path) {
    return {path, true, {}};
}
inline CardEntry card_file(const std::string& path, const std::string& contents) {
    return {path, false, contents};
}

// A state folder whose card holds `tree` on "/ext".
std::string fat32_board(const CardTree& tree);

// The contents of a file on "/ext" of the board's card, read with mtools; false when missing.
bool read_ext_file(const std::string& state_dir, const std::string& path, std::string* contents);

// Whether an entry exists on "/ext" of the board's card (mtools).
bool ext_entry_exists(const std::string& state_dir, const std::string& path);

// Copies the bytes into memory that the card's DMA reaches.
uint8_t* dma_copy(const std::string& bytes);

} // namespace toolbox_test
