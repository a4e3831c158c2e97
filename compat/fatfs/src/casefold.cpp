// Case folding: the up-case table that the exFAT format description recommends, built in (FAT
// long names are compared by it, and formatting writes it), and each exFAT volume's own table,
// loaded at mount.

#include "core.h"

#include <initializer_list>

namespace ffimpl {

namespace {

// The recommended up-case table as runs of mappings (first, count, delta, step).
constexpr FF_CASERUN kBuiltin[] = {
    {0x0061, 26, 0xFFE0, 1}, {0x00E0, 23, 0xFFE0, 1}, {0x00F8, 7, 0xFFE0, 1}, {0x00FF, 1, 0x0079, 1},
    {0x0101, 24, 0xFFFF, 2}, {0x0133, 3, 0xFFFF, 2}, {0x013A, 8, 0xFFFF, 2}, {0x014B, 23, 0xFFFF, 2},
    {0x017A, 3, 0xFFFF, 2}, {0x0180, 1, 0x00C3, 1}, {0x0183, 2, 0xFFFF, 2}, {0x0188, 1, 0xFFFF, 1},
    {0x018C, 1, 0xFFFF, 1}, {0x0192, 1, 0xFFFF, 1}, {0x0195, 1, 0x0061, 1}, {0x0199, 1, 0xFFFF, 1},
    {0x019A, 1, 0x00A3, 1}, {0x019E, 1, 0x0082, 1}, {0x01A1, 3, 0xFFFF, 2}, {0x01A8, 1, 0xFFFF, 1},
    {0x01AD, 1, 0xFFFF, 1}, {0x01B0, 1, 0xFFFF, 1}, {0x01B4, 2, 0xFFFF, 2}, {0x01B9, 1, 0xFFFF, 1},
    {0x01BD, 1, 0xFFFF, 1}, {0x01BF, 1, 0x0038, 1}, {0x01C6, 1, 0xFFFE, 1}, {0x01C9, 1, 0xFFFE, 1},
    {0x01CC, 1, 0xFFFE, 1}, {0x01CE, 8, 0xFFFF, 2}, {0x01DD, 1, 0xFFB1, 1}, {0x01DF, 9, 0xFFFF, 2},
    {0x01F3, 1, 0xFFFE, 1}, {0x01F5, 1, 0xFFFF, 1}, {0x01F9, 20, 0xFFFF, 2}, {0x0223, 9, 0xFFFF, 2},
    {0x023A, 1, 0x2A2B, 1}, {0x023C, 1, 0xFFFF, 1}, {0x023E, 1, 0x2A28, 1}, {0x0242, 1, 0xFFFF, 1},
    {0x0247, 5, 0xFFFF, 2}, {0x0253, 1, 0xFF2E, 1}, {0x0254, 1, 0xFF32, 1}, {0x0256, 2, 0xFF33, 1},
    {0x0259, 1, 0xFF36, 1}, {0x025B, 1, 0xFF35, 1}, {0x0260, 1, 0xFF33, 1}, {0x0263, 1, 0xFF31, 1},
    {0x0268, 1, 0xFF2F, 1}, {0x0269, 1, 0xFF2D, 1}, {0x026B, 1, 0x29F7, 1}, {0x026F, 1, 0xFF2D, 1},
    {0x0272, 1, 0xFF2B, 1}, {0x0275, 1, 0xFF2A, 1}, {0x027D, 1, 0x29E7, 1}, {0x0280, 1, 0xFF26, 1},
    {0x0283, 1, 0xFF26, 1}, {0x0288, 1, 0xFF26, 1}, {0x0289, 1, 0xFFBB, 1}, {0x028A, 2, 0xFF27, 1},
    {0x028C, 1, 0xFFB9, 1}, {0x0292, 1, 0xFF25, 1}, {0x037B, 3, 0x0082, 1}, {0x03AC, 1, 0xFFDA, 1},
    {0x03AD, 3, 0xFFDB, 1}, {0x03B1, 17, 0xFFE0, 1}, {0x03C2, 1, 0xFFE1, 1}, {0x03C3, 9, 0xFFE0, 1},
    {0x03CC, 1, 0xFFC0, 1}, {0x03CD, 2, 0xFFC1, 1}, {0x03D9, 12, 0xFFFF, 2}, {0x03F2, 1, 0x0007, 1},
    {0x03F8, 1, 0xFFFF, 1}, {0x03FB, 1, 0xFFFF, 1}, {0x0430, 32, 0xFFE0, 1}, {0x0450, 16, 0xFFB0, 1},
    {0x0461, 17, 0xFFFF, 2}, {0x048B, 27, 0xFFFF, 2}, {0x04C2, 7, 0xFFFF, 2}, {0x04CF, 1, 0xFFF1, 1},
    {0x04D1, 34, 0xFFFF, 2}, {0x0561, 38, 0xFFD0, 1}, {0x1D7D, 1, 0x0EE6, 1}, {0x1E01, 75, 0xFFFF, 2},
    {0x1EA1, 45, 0xFFFF, 2}, {0x1F00, 8, 0x0008, 1}, {0x1F10, 6, 0x0008, 1}, {0x1F20, 8, 0x0008, 1},
    {0x1F30, 8, 0x0008, 1}, {0x1F40, 6, 0x0008, 1}, {0x1F51, 4, 0x0008, 2}, {0x1F60, 8, 0x0008, 1},
    {0x1F70, 2, 0x004A, 1}, {0x1F72, 4, 0x0056, 1}, {0x1F76, 2, 0x0064, 1}, {0x1F78, 2, 0x0080, 1},
    {0x1F7A, 2, 0x0070, 1}, {0x1F7C, 2, 0x007E, 1}, {0x1F80, 8, 0x0008, 1}, {0x1F90, 8, 0x0008, 1},
    {0x1FA0, 8, 0x0008, 1}, {0x1FB0, 2, 0x0008, 1}, {0x1FB3, 1, 0x0009, 1}, {0x1FCC, 1, 0xFFF7, 1},
    {0x1FD0, 2, 0x0008, 1}, {0x1FE0, 2, 0x0008, 1}, {0x1FE5, 1, 0x0007, 1}, {0x1FFC, 1, 0xFFF7, 1},
    {0x214E, 1, 0xFFE4, 1}, {0x2170, 16, 0xFFF0, 1}, {0x2184, 1, 0xFFFF, 1}, {0x24D0, 26, 0xFFE6, 1},
    {0x2C30, 47, 0xFFD0, 1}, {0x2C61, 1, 0xFFFF, 1}, {0x2C68, 3, 0xFFFF, 2}, {0x2C76, 1, 0xFFFF, 1},
    {0x2C81, 50, 0xFFFF, 2}, {0x2D00, 38, 0xE3A0, 1}, {0xFF41, 26, 0xFFE0, 1},
};
// A run maps first + i * step for each i below count by adding delta modulo 65536: 0xFFE0 takes
// away 32, so 0x0061 becomes 0x0041.
constexpr UINT kBuiltinRuns = sizeof kBuiltin / sizeof kBuiltin[0];

// Looks c up by binary search. The runs must be sorted by first and must not overlap, since only
// the one run found is tested.
WCHAR apply(const FF_CASERUN* runs, UINT n, WCHAR c) {
    // The last run starting at or before c
    UINT lo = 0, hi = n;
    // Ends with lo as the number of runs whose first is at or below c, so the candidate is the run
    // before lo.
    while (lo < hi) {
        UINT mid = (lo + hi) / 2;
        if (runs[mid].first <= c) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // Either c lies below the first run or the list is empty; it then maps to itself.
    if (lo == 0) return c;
    const FF_CASERUN& r = runs[lo - 1];
    DWORD off = DWORD(c) - r.first;
    // For the run starting at 0x0101 with count 24 and step 2, 0x0103 has offset 2 and becomes
    // 0x0102, 0x0102 has an odd offset and stays, and 0x0131 would be item 24, just past the end.
    if (off % r.step || off / r.step >= r.count) return c;
    return WCHAR(c + r.delta);
}

// Adds the mapping c -> u to a run list being built in increasing order of c.
bool add_mapping(FF_CASERUN* runs, UINT* n, UINT cap, WCHAR c, WCHAR u) {
    WORD delta = WORD(u - c);
    if (*n) {
        FF_CASERUN& r = runs[*n - 1];
        if (r.delta == delta) {
            DWORD gap = DWORD(c) - r.first;
            // The second mapping of a run fixes its step: neighbours give 1, and pairs of
            // alternating upper and lower case give 2.
            if (r.count == 1 && (gap == 1 || gap == 2)) {
                r.step = WORD(gap);
                r.count = 2;
                return true;
            }
            // Once the step is known, only the next expected unit extends the run: after 0x0061
            // and 0x0062 that is 0x0063, at gap 2 * 1.
            if (gap == DWORD(r.count) * r.step) {
                r.count++;
                return true;
            }
        }
    }
    // Tested after the attempts to extend, so a full list can still lengthen its last run.
    if (*n == cap) return false;
    runs[(*n)++] = FF_CASERUN{c, 1, delta, 1};
    return true;
}

// The compressed form of the built-in table: identity runs of three or more become 0xFFFF and
// the run's length. Calls put for each 16-bit word in order.
template <typename Put>
void compress_builtin(Put put) {
    DWORD c = 0;
    while (c < 0x10000) {
        DWORD run = 0;
        while (c + run < 0x10000 && fold_builtin(WCHAR(c + run)) == WCHAR(c + run)) run++;
        // The marker and length take two words, so a shorter run gains nothing and is written out
        // as plain mappings. The table opens with 97 units, 0x0000 to 0x0060, that map to
        // themselves, which become 0xFFFF, 0x0061.
        if (run >= 3) {
            if (run > 0xFFFF) run = 0xFFFF;
            put(0xFFFF);
            put(WORD(run));
            c += run;
        } else {
            put(fold_builtin(WCHAR(c)));
            c++;
        }
    }
}

// Rotates the 32-bit sum right by one bit and adds the byte, so the order of the bytes matters: a
// sum of 1 and a byte of 2 give 0x80000002.
DWORD sum_byte(DWORD sum, BYTE b) { return ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b; }

} // namespace

WCHAR fold_builtin(WCHAR c) { return apply(kBuiltin, kBuiltinRuns, c); }

// On exFAT the answer depends on the volume's own runs, so load_upcase must have filled them
// before names are compared.
WCHAR fold(const FATFS* fs, WCHAR c) {
    if (fs->fs_type == FS_EXFAT) return apply(fs->case_map, fs->case_runs, c);
    return fold_builtin(c);
}

FRESULT load_upcase(FATFS* fs, DWORD first, QWORD size, DWORD checksum) {
    // The table is made of 16-bit words, so an odd size cannot be right.
    if (size % 2) return FR_NO_FILESYSTEM;
    LBA_t lba = cluster_lba(fs, first);
    DWORD sum = 0;
    DWORD c = 0;          // the unit the next mapping is for
    bool run_len = false; // the next word is an identity run's length
    UINT n = 0;
    bool full = false;
    for (QWORD done = 0; done < size; lba++) {
        FRESULT res = cache_load(fs, lba);
        if (res != FR_OK) return res;
        for (UINT i = 0; i < kSector && done < size; i += 2, done += 2) {
            BYTE lo = fs->cache[i], hi = fs->cache[i + 1];
            // The sum covers the stored bytes, run markers and lengths included, not the expanded
            // mappings.
            sum = sum_byte(sum_byte(sum, lo), hi);
            WORD w = WORD(lo | (hi << 8));
            if (run_len) {
                c += w;
                run_len = false;
            } else if (w == 0xFFFF && c < 0xFFFF) {
                run_len = true;
            } else {
                // Units that map to themselves are not stored, because apply returns them
                // unchanged anyway. As c only rises, the runs come out in the order add_mapping
                // and the search need.
                if (c < 0x10000 && w != c && !add_mapping(fs->case_map, &n, FF_CASERUNS_MAX, WCHAR(c), w))
                    full = true;
                c++;
            }
        }
    }
    // A full list does not stop the loop, so the whole table is summed and a damaged one is
    // reported as such, not as a lack of room.
    if (sum != checksum) return FR_NO_FILESYSTEM;
    if (full) return FR_NOT_ENOUGH_CORE;
    // The count is set only on success, though case_map has been filled in place along the way.
    fs->case_runs = WORD(n);
    return FR_OK;
}

// Runs the same generator as the byte and checksum functions, so the three agree on the table's
// length.
UINT builtin_upcase_size() {
    UINT words = 0;
    compress_builtin([&](WORD) { words++; });
    return words * 2;
}

// Generates the whole table on each call and keeps only the n bytes from offset on, so a caller
// can fetch it in pieces without a buffer for all of it. Places in out past the table's end are
// left untouched.
void builtin_upcase_bytes(UINT offset, BYTE* out, UINT n) {
    UINT at = 0;
    compress_builtin([&](WORD w) {
        for (BYTE b : {BYTE(w), BYTE(w >> 8)}) {
            // The first test guards the unsigned subtraction in the second. With offset 512 and n
            // 512, byte 512 goes to out[0] and byte 1023 to out[511].
            if (at >= offset && at - offset < n) out[at - offset] = b;
            at++;
        }
    });
}

DWORD builtin_upcase_checksum() {
    DWORD sum = 0;
    // Adds the low byte first, as load_upcase does when it checks a volume's table.
    compress_builtin([&](WORD w) { sum = sum_byte(sum_byte(sum, BYTE(w)), BYTE(w >> 8)); });
    return sum;
}

} // namespace ffimpl
