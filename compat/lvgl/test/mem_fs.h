// An in-memory drive for the graphics library's tests: files put here are served on drive 'C'
// (the default drive) to lv_fs_open and everything that reads through it.
#pragma once

#include "lvgl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lvtest {

// Registers the drive (once per library start); files stay until replaced.
void mem_fs_register();
void mem_fs_put(const std::string& path, std::vector<uint8_t> bytes);

} // namespace lvtest
