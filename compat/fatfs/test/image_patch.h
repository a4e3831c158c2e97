// Test support: reading and patching volumes inside an image file, independently of the library,
// to build the damaged cards a library must survive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fatfs_test {

std::vector<uint8_t> read_at(const std::string& img, uint64_t offset, size_t size);
void write_at(const std::string& img, uint64_t offset, const std::vector<uint8_t>& data);
uint32_t get32(const std::string& img, uint64_t offset);
void put32(const std::string& img, uint64_t offset, uint32_t v);
void put64(const std::string& img, uint64_t offset, uint64_t v);

// A FAT12/16/32 volume's layout, from its boot sector at sector base.
struct FatGeom {
    uint64_t base = 0;        // volume start (sector)
    uint32_t fat = 0;         // first FAT (sector, from the volume start)
    uint32_t fat_size = 0;    // sectors per FAT
    uint32_t n_fats = 0;
    uint32_t root_sector = 0; // FAT12/16 root directory (from the volume start)
    uint32_t data = 0;        // data area (from the volume start)
    uint32_t spc = 0;         // sectors per cluster
    uint32_t root_cluster = 0;
    int bits = 0;             // 12, 16 or 32
};
FatGeom fat_geom(const std::string& img, uint64_t base);
uint64_t fat_cluster_offset(const FatGeom& g, uint32_t cluster);
void fat_set_entry(const std::string& img, const FatGeom& g, uint32_t cluster, uint32_t value); // every FAT
uint32_t fat_entry(const std::string& img, const FatGeom& g, uint32_t cluster);
// First cluster of the short-named entry (11 characters, "NAME    EXT") in the directory that
// starts at cluster dir (0: the FAT12/16 root), or 0 when it is not there.
uint32_t fat_find_short(const std::string& img, const FatGeom& g, uint32_t dir, const char* name83);

// An exFAT volume's layout, from its main boot sector at sector base.
struct ExGeom {
    uint64_t base = 0;
    uint64_t length = 0;
    uint32_t fat = 0, fat_length = 0, heap = 0, clusters = 0, root = 0, spc = 0;
};
ExGeom ex_geom(const std::string& img, uint64_t base);
uint64_t ex_cluster_offset(const ExGeom& g, uint32_t cluster);
uint32_t ex_fat_entry(const std::string& img, const ExGeom& g, uint32_t cluster);
void ex_set_fat_entry(const std::string& img, const ExGeom& g, uint32_t cluster, uint32_t value);
// Rewrites the checksum sector of the main boot region after a patch.
void ex_fix_boot_checksum(const std::string& img, const ExGeom& g);

// A file or directory entry set: the image offset of each of its entries and what they say.
struct ExSet {
    std::vector<uint64_t> entries;
    std::u16string name;
    uint32_t first_cluster = 0;
    uint64_t size = 0;
    bool contiguous = false;
    bool directory = false;
};
// The entry sets of a directory (first cluster, and its size when it is contiguous; 0 follows the
// FAT chain).
std::vector<ExSet> ex_sets(const std::string& img, const ExGeom& g, uint32_t dir, uint64_t contiguous_size = 0);
ExSet ex_find(const std::string& img, const ExGeom& g, uint32_t dir, const std::u16string& name);
void ex_fix_set_checksum(const std::string& img, const ExSet& set);
// The volume's up-case mapping of a UTF-16 unit, read from its up-case table.
std::vector<uint16_t> ex_upcase_table(const std::string& img, const ExGeom& g);
uint16_t ex_name_hash(const std::vector<uint16_t>& upcase, const std::u16string& name);

std::u16string u16(const char* utf8);

} // namespace fatfs_test
