// Test support: a disk image file as physical drive 0 of the FAT library, with a write budget
// that simulates a power cut, and a runner for the system's file-system tools.
#pragma once

#include "ff.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fatfs_test {

// The image behind physical drive 0 (linked on first use). Every test sets its own image.
struct ImageDisk {
    std::string path;
    uint32_t sectors = 0;
    uint32_t block_size = 1; // GET_BLOCK_SIZE answer
    // Power cut: after this many sector writes every write fails (-1: no limit).
    long write_budget = -1;
    long writes = 0;
    long reads = 0;
};

ImageDisk& disk();

// Creates (or truncates) an image of the given size and makes it drive 0's image.
void use_new_image(const std::string& path, uint64_t bytes);
// Makes an existing image drive 0's image.
void use_image(const std::string& path);

// A fresh temporary folder for this test process (removed at exit).
const std::string& temp_dir();

struct ToolResult {
    int status = -1;
    std::string output;
};
// Runs a program with its arguments (no shell), collecting standard output and error.
ToolResult run_tool(const std::vector<std::string>& argv);

std::vector<uint8_t> pattern(size_t size, uint32_t seed);
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);
// Copies bytes [offset, offset + size) of src into a new file dst.
void extract(const std::string& src, uint64_t offset, uint64_t size, const std::string& dst);

} // namespace fatfs_test
