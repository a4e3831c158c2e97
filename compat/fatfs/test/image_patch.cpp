/*
 * Reads and patches FAT and exFAT structures directly in an image file, bypassing the library
 * under test. Callers first obtain a geometry from the boot sector, then pass it to the helpers
 * that turn cluster numbers into byte offsets, follow chains and find directory entries. Each
 * access opens the file anew, so nothing is cached between calls. Patching exFAT boot or entry
 * bytes does not update their checksums; the two fix functions do that afterwards. Sectors are
 * taken as 512 bytes throughout.
 */
#include "image_patch.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace fatfs_test {

std::vector<uint8_t> read_at(const std::string& img, uint64_t offset, size_t size) {
    std::vector<uint8_t> v(size);
    int fd = open(img.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("read_at: cannot open " + img);
    ssize_t n = pread(fd, v.data(), size, off_t(offset));
    close(fd);
    if (n != ssize_t(size)) throw std::runtime_error("read_at: short read of " + img);
    return v;
}

void write_at(const std::string& img, uint64_t offset, const std::vector<uint8_t>& data) {
    int fd = open(img.c_str(), O_WRONLY);
    if (fd < 0) throw std::runtime_error("write_at: cannot open " + img);
    ssize_t n = pwrite(fd, data.data(), data.size(), off_t(offset));
    if (close(fd) != 0 || n != ssize_t(data.size())) throw std::runtime_error("write_at: short write of " + img);
}

namespace {
// Assembles up to 4 bytes from the highest down, independent of host byte order: 34 12 gives
// 0x1234.
uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::vector<uint8_t> bytes_le(uint64_t v, int n) {
    std::vector<uint8_t> b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) b[size_t(i)] = uint8_t(v >> (8 * i));
    return b;
}
} // namespace

uint32_t get32(const std::string& img, uint64_t offset) { return le(read_at(img, offset, 4).data(), 4); }
void put32(const std::string& img, uint64_t offset, uint32_t v) { write_at(img, offset, bytes_le(v, 4)); }
void put64(const std::string& img, uint64_t offset, uint64_t v) { write_at(img, offset, bytes_le(v, 8)); }

FatGeom fat_geom(const std::string& img, uint64_t base) {
    auto b = read_at(img, base * 512, 512);
    FatGeom g;
    g.base = base;
    g.spc = b[13];
    g.fat = le(&b[14], 2);
    g.n_fats = b[16];
    uint32_t root_entries = le(&b[17], 2);
    // A zero 16-bit field means the value is in the 32-bit field; the FAT size below follows the
    // same rule.
    uint32_t total = le(&b[19], 2) ? le(&b[19], 2) : le(&b[32], 4);
    g.fat_size = le(&b[22], 2) ? le(&b[22], 2) : le(&b[36], 4);
    g.root_sector = g.fat + g.n_fats * g.fat_size;
    g.data = g.root_sector + root_entries * 32 / 512;
    uint32_t clusters = (total - g.data) / g.spc;
    // The cluster count alone decides the FAT type. With 2880 sectors, 1 reserved, two FATs of 9
    // and 224 root entries, data starts at 33, leaving 2847 one-sector clusters: FAT12.
    g.bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    g.root_cluster = g.bits == 32 ? le(&b[44], 4) : 0;
    return g;
}

// Cluster numbers start at 2, so cluster 2 is the first data sector. With base 0, data 33 and one
// sector per cluster, cluster 5 is at sector 36, byte 18432.
uint64_t fat_cluster_offset(const FatGeom& g, uint32_t cluster) {
    return (g.base + g.data + uint64_t(cluster - 2) * g.spc) * 512;
}

uint32_t fat_entry(const std::string& img, const FatGeom& g, uint32_t cluster) {
    uint64_t fat = (g.base + g.fat) * 512;
    if (g.bits == 32) return get32(img, fat + cluster * 4ull) & 0x0FFFFFFF;
    if (g.bits == 16) return get32(img, fat + cluster * 2ull) & 0xFFFF;
    // FAT12 packs two entries into three bytes. Clusters 4 and 5 start at bytes 6 and 7; the even
    // one takes the low 12 bits, the odd one the high 12.
    uint32_t v = get32(img, fat + cluster * 3ull / 2) & 0xFFFF;
    return (cluster & 1) ? v >> 4 : v & 0xFFF;
}

// Updates each FAT copy so they stay equal. The value must fit the entry width, because it is
// merged without a mask.
void fat_set_entry(const std::string& img, const FatGeom& g, uint32_t cluster, uint32_t value) {
    for (uint32_t i = 0; i < g.n_fats; ++i) {
        uint64_t fat = (g.base + g.fat + uint64_t(i) * g.fat_size) * 512;
        if (g.bits == 32) {
            put32(img, fat + cluster * 4ull, (get32(img, fat + cluster * 4ull) & 0xF0000000) | value);
        } else if (g.bits == 16) {
            write_at(img, fat + cluster * 2ull, bytes_le(value, 2));
        } else {
            uint64_t at = fat + cluster * 3ull / 2;
            uint32_t v = le(read_at(img, at, 2).data(), 2);
            // Keeps the neighbour's four bits: for an odd cluster, old word 0x1237 and value 0xABC
            // give 0xABC7.
            v = (cluster & 1) ? ((v & 0x000F) | (value << 4)) : ((v & 0xF000) | value);
            write_at(img, at, bytes_le(v, 2));
        }
    }
}

// Takes an 11-character, space-padded name without a dot, such as "README  TXT". Directory 0
// selects the fixed FAT12/16 root; a FAT32 root needs its cluster number. A result of 0 means not
// found or a file with no cluster. The guard ends a looping chain.
uint32_t fat_find_short(const std::string& img, const FatGeom& g, uint32_t dir, const char* name83) {
    uint32_t cl = dir;
    for (int guard = 0; guard < 1000; ++guard) {
        uint64_t at = cl ? fat_cluster_offset(g, cl) : (g.base + g.root_sector) * 512;
        size_t len = cl ? g.spc * 512 : (g.data - g.root_sector) * 512;
        auto d = read_at(img, at, len);
        for (size_t o = 0; o < len; o += 32) {
            if (d[o] == 0) return 0;
            if (d[o + 11] != 0x0F && std::string(reinterpret_cast<const char*>(&d[o]), 11) == name83) {
                uint32_t c = le(&d[o + 26], 2);
                if (g.bits == 32) c |= le(&d[o + 20], 2) << 16;
                return c;
            }
        }
        if (!cl) return 0;
        cl = fat_entry(img, g, cl);
        if (cl < 2 || cl >= 0x0FFFFFF7) return 0;
    }
    return 0;
}

ExGeom ex_geom(const std::string& img, uint64_t base) {
    auto b = read_at(img, base * 512, 512);
    ExGeom g;
    g.base = base;
    g.length = uint64_t(le(&b[72], 4)) | (uint64_t(le(&b[76], 4)) << 32);
    g.fat = le(&b[80], 4);
    g.fat_length = le(&b[84], 4);
    g.heap = le(&b[88], 4);
    g.clusters = le(&b[92], 4);
    g.root = le(&b[96], 4);
    // The boot sector stores a power of two: 3 means 8 sectors per cluster.
    g.spc = 1u << b[109];
    return g;
}

uint64_t ex_cluster_offset(const ExGeom& g, uint32_t cluster) {
    return (g.base + g.heap + uint64_t(cluster - 2) * g.spc) * 512;
}

uint32_t ex_fat_entry(const std::string& img, const ExGeom& g, uint32_t cluster) {
    return get32(img, (g.base + g.fat) * 512 + cluster * 4ull);
}

void ex_set_fat_entry(const std::string& img, const ExGeom& g, uint32_t cluster, uint32_t value) {
    put32(img, (g.base + g.fat) * 512 + cluster * 4ull, value);
}

void ex_fix_boot_checksum(const std::string& img, const ExGeom& g) {
    auto region = read_at(img, g.base * 512, 11 * 512);
    uint32_t sum = 0;
    for (size_t i = 0; i < region.size(); ++i) {
        // These bytes hold the volume flags and percentage in use, which the exFAT checksum leaves
        // out because they change during normal use.
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
    }
    std::vector<uint8_t> sector;
    // The checksum sector repeats the 4-byte sum 128 times to fill 512 bytes.
    for (int i = 0; i < 128; ++i) {
        auto b = bytes_le(sum, 4);
        sector.insert(sector.end(), b.begin(), b.end());
    }
    write_at(img, (g.base + 11) * 512, sector);
}

std::vector<ExSet> ex_sets(const std::string& img, const ExGeom& g, uint32_t dir, uint64_t contiguous_size) {
    // The directory's entries, in order, with their image offsets
    std::vector<uint64_t> offs;
    uint32_t cl = dir;
    uint64_t csz = uint64_t(g.spc) * 512;
    // The cluster limit ends a looping chain. A nonzero contiguous_size walks consecutive clusters
    // without the FAT: 8192 bytes in 4096-byte clusters visits two.
    for (uint32_t n = 0; cl >= 2 && cl < g.clusters + 2 && n < g.clusters; ++n) {
        for (uint64_t o = 0; o < csz; o += 32) offs.push_back(ex_cluster_offset(g, cl) + o);
        if (contiguous_size) {
            if ((n + 1) * csz >= contiguous_size) break;
            cl++;
        } else {
            cl = ex_fat_entry(img, g, cl);
        }
    }
    std::vector<ExSet> sets;
    for (size_t i = 0; i < offs.size(); ++i) {
        auto e = read_at(img, offs[i], 32);
        if (e[0] == 0) break;
        if (e[0] != 0x85) continue;
        ExSet s;
        size_t count = size_t(e[1]) + 1;
        s.directory = e[4] & 0x10;
        for (size_t k = 0; k < count && i + k < offs.size(); ++k) {
            // Offsets are kept per entry because a set can cross into a cluster elsewhere in the
            // image.
            s.entries.push_back(offs[i + k]);
            auto x = read_at(img, offs[i + k], 32);
            if (x[0] == 0xC0) {
                s.contiguous = x[1] & 2;
                s.first_cluster = le(&x[20], 4);
                s.size = uint64_t(le(&x[24], 4)) | (uint64_t(le(&x[28], 4)) << 32);
            } else if (x[0] == 0xC1) {
                for (int c = 0; c < 15; ++c) {
                    char16_t w = char16_t(le(&x[2 + 2 * c], 2));
                    if (w) s.name.push_back(w);
                }
            }
        }
        sets.push_back(s);
        // Moves to the set's last entry, and the loop's increment then passes it: a count of 3 at
        // index 0 resumes at 3.
        i += count - 1;
    }
    return sets;
}

ExSet ex_find(const std::string& img, const ExGeom& g, uint32_t dir, const std::u16string& name) {
    for (auto& s : ex_sets(img, g, dir))
        if (s.name == name) return s;
    throw std::runtime_error("ex_find: no such entry set");
}

// Sums the entries as they now stand in the image, so call it after the last patch to the set. The
// set needs at least one entry.
void ex_fix_set_checksum(const std::string& img, const ExSet& set) {
    uint16_t sum = 0;
    for (size_t k = 0; k < set.entries.size(); ++k) {
        auto e = read_at(img, set.entries[k], 32);
        for (size_t i = 0; i < 32; ++i) {
            // Bytes 2 and 3 of the first entry hold the checksum itself.
            if (k == 0 && (i == 2 || i == 3)) continue;
            sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + e[i]);
        }
    }
    write_at(img, set.entries[0] + 2, bytes_le(sum, 2));
}

std::vector<uint16_t> ex_upcase_table(const std::string& img, const ExGeom& g) {
    std::vector<uint16_t> map(65536);
    // Characters the table skips or does not reach map to themselves.
    for (uint32_t c = 0; c < 65536; ++c) map[c] = uint16_t(c);
    auto root = read_at(img, ex_cluster_offset(g, g.root), g.spc * 512);
    for (size_t o = 0; o < root.size(); o += 32) {
        if (root[o] != 0x82) continue;
        uint32_t first = le(&root[o + 20], 4);
        uint64_t len = le(&root[o + 24], 4);
        auto t = read_at(img, ex_cluster_offset(g, first), size_t(len));
        uint32_t c = 0;
        for (size_t i = 0; i + 1 < t.size() && c < 65536; i += 2) {
            uint16_t w = uint16_t(le(&t[i], 2));
            // 0xFFFF plus a count skips that many unchanged characters. The words FFFF, 0061, 0041
            // move c to 0x61 and then map it to 0x41. As the last word, 0xFFFF is an ordinary
            // mapping.
            if (w == 0xFFFF && i + 3 < t.size()) {
                c += le(&t[i + 2], 2);
                i += 2;
                continue;
            }
            map[c++] = w;
        }
    }
    return map;
}

// Hashes upcased units, low byte first, so names differing only in case agree. If "a" maps to
// 0x41, the sum goes from 0x41 to 0x8020.
uint16_t ex_name_hash(const std::vector<uint16_t>& upcase, const std::u16string& name) {
    uint16_t h = 0;
    for (char16_t c : name) {
        uint16_t u = upcase[c];
        for (uint8_t b : {uint8_t(u), uint8_t(u >> 8)}) h = uint16_t(((h & 1) ? 0x8000 : 0) + (h >> 1) + b);
    }
    return h;
}

// Expects valid UTF-8, since continuation bytes are consumed unchecked. C3 A9 becomes 0x00E9.
std::u16string u16(const char* s) {
    std::u16string out;
    const auto* p = reinterpret_cast<const uint8_t*>(s);
    while (*p) {
        uint32_t c = *p++;
        int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (n) c &= 0x3F >> n;
        while (n-- > 0) c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            // Code points above 0xFFFF need a surrogate pair: 0x1F600 becomes D83D DE00.
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

} // namespace fatfs_test
