// The library's internal interfaces: sector I/O within a volume, cluster chains and allocation,
// directory walking, entries and names, shared by the sources of the public calls.
#pragma once

#include "ff.h"
#include "layout.h"

namespace ffimpl {

// ---- Volumes (mount.cpp) -------------------------------------------------------------------

extern FATFS* g_volumes[FF_VOLUMES];

// Resolves the drive of path (advancing it past "N:") and makes sure its volume is mounted.
FRESULT open_volume(const TCHAR** path, FATFS** rfs, bool for_write);
// The volume of an open file or directory, when the object is still valid.
FRESULT check_object(const FFOBJID* obj, FATFS** rfs);
// Which logical drive a path names (advancing past "N:"), -1 when none.
int drive_of(const TCHAR** path);

// ---- Sector I/O (io.cpp) -------------------------------------------------------------------
// Every access is checked against the volume's extent: the library reads and writes nothing
// outside the volume it mounted.

FRESULT read_sectors(FATFS* fs, BYTE* buf, LBA_t lba, UINT n);
FRESULT write_sectors(FATFS* fs, const BYTE* buf, LBA_t lba, UINT n);
// The single-sector cache used for FAT, bitmap and directory sectors. Writes to a FAT sector
// reach every FAT.
FRESULT cache_load(FATFS* fs, LBA_t lba);
FRESULT cache_flush(FATFS* fs);
// Puts a sector of zeros in the cache, to be written without reading what was there.
FRESULT cache_blank(FATFS* fs, LBA_t lba);
inline void cache_touch(FATFS* fs) { fs->cache_dirty = 1; }
// Writes everything pending (cache, FSInfo) and flushes the disk.
FRESULT volume_commit(FATFS* fs);

// ---- Clusters (clusters.cpp) ---------------------------------------------------------------

inline bool cluster_valid(const FATFS* fs, DWORD c) { return c >= 2 && c < fs->n_fatent; }
inline DWORD cluster_bytes(const FATFS* fs) { return DWORD(fs->csize) * kSector; }
LBA_t cluster_lba(const FATFS* fs, DWORD c); // 0 when c is no cluster of the heap
// Clusters needed for size bytes.
QWORD clusters_for(const FATFS* fs, FSIZE_t size);

FRESULT fat_get(FATFS* fs, DWORD c, DWORD* value);
FRESULT fat_set(FATFS* fs, DWORD c, DWORD value);
// The end-of-chain mark of the volume's FAT.
DWORD fat_end(const FATFS* fs);

// A loop check for walking a chain (four words, kept by the walker): Brent's cycle detection,
// plus a bound of the volume's cluster count.
void walk_begin(DWORD walk[4], DWORD first);
bool walk_step(const FATFS* fs, DWORD walk[4], DWORD next);

// The cluster after c in obj's chain: 0 at the end of the chain, FR_INT_ERR when the link is
// damaged (free, bad or outside the heap).
FRESULT next_cluster(FATFS* fs, const FFOBJID* obj, DWORD c, DWORD* next);
// Checks an object's allocation before it is used: a contiguous run inside the heap, or a chain
// without loops that ends where it should. count_out (optional) gets the chain's length.
FRESULT check_chain(FATFS* fs, const FFOBJID* obj, DWORD* count_out);

// Adds a cluster after last (0: starts the chain, setting obj->start). *added is 0 when the
// volume is full.
FRESULT grow_chain(FATFS* fs, FFOBJID* obj, DWORD last, DWORD* added);
// Frees the chain from first on; prev (when not 0) becomes the chain's end. size is the object's
// size before the change (contiguous exFAT runs).
FRESULT free_chain(FATFS* fs, FFOBJID* obj, DWORD first, DWORD prev, FSIZE_t size);
// Counts the free clusters (the FAT or the exFAT bitmap).
FRESULT count_free(FATFS* fs, DWORD* nfree);

// ---- Case folding (casefold.cpp) -----------------------------------------------------------

WCHAR fold_builtin(WCHAR c);
// The volume's folding: its own up-case table on exFAT, the built-in one on FAT.
WCHAR fold(const FATFS* fs, WCHAR c);
// Reads, checks and takes an exFAT volume's up-case table.
FRESULT load_upcase(FATFS* fs, DWORD first, QWORD size, DWORD checksum);
// The built-in table in the exFAT compressed form (for formatting), and its checksum.
UINT builtin_upcase_size();
void builtin_upcase_bytes(UINT offset, BYTE* out, UINT n);
DWORD builtin_upcase_checksum();

// ---- Names (names.cpp) ---------------------------------------------------------------------

// The name being looked up or created: UTF-16, without a terminator in g_name_len units.
extern WCHAR g_name[kMaxName + 1];
extern UINT g_name_len;

// Flags kept in DIR::sfn[11] with the short name
constexpr BYTE kNameLast = 0x01;   // the last component of the path
constexpr BYTE kNameLong = 0x02;   // needs a long name (not an exact short name)
constexpr BYTE kNameLossy = 0x04;  // the short name is lossy: needs a numeric tail
constexpr BYTE kNameLowBody = 0x08;
constexpr BYTE kNameLowExt = 0x10;
constexpr BYTE kNameNone = 0x80;   // no name: the directory itself

// Parses the next path component into g_name and dp->sfn, advancing path.
FRESULT parse_component(DIR* dp, const TCHAR** path);
// Puts a numeric tail ("~N") into an 11-character short name.
void short_name_tail(BYTE* sfn, const BYTE* base, UINT seq, const WCHAR* lfn, UINT len);
BYTE short_name_sum(const BYTE* sfn);
WORD name_hash(const FATFS* fs, const WCHAR* name, UINT len);
bool utf16_to_utf8(const WCHAR* in, UINT n, char* out, UINT size);
// Decodes one UTF-8 character; 0xFFFFFFFF on a malformed sequence.
DWORD utf8_next(const char*& p);

// ---- Directories (dirwalk.cpp) -------------------------------------------------------------

// Sets dp to walk the directory described by dp->obj from its first entry.
FRESULT dir_rewind(DIR* dp);
// Moves to the next entry. FR_NO_FILE past the end; with grow, a full directory gets a new
// zeroed cluster instead (FR_DENIED when the volume is full or the directory at its limit).
FRESULT dir_advance(DIR* dp, bool grow);
// Moves to entry offset ofs from the start.
FRESULT dir_seek(DIR* dp, DWORD ofs);
// The current entry, in the cache.
FRESULT dir_entry(DIR* dp, BYTE** entry);
// Makes dp->obj describe the root directory.
void dir_root(FATFS* fs, DIR* dp);

// ---- Entries (entries.cpp) -----------------------------------------------------------------

// Finds g_name in the directory: on success dp->pos is the object's main entry (FAT: the short
// entry; exFAT: the file entry, with the set in fs->xset) and dp->found_ofs its first entry.
FRESULT dir_lookup(DIR* dp);
// Reads the next object from dp->pos on (skipping free, damaged and, unless label, label
// entries); with label only a volume label. FR_NO_FILE at the end. The name goes to g_name.
FRESULT dir_read_next(DIR* dp, bool label);
// Fills fno from the found object (after dir_find or dir_read_next).
void object_info(DIR* dp, FILINFO* fno);
// Fills obj from the found object and where its entry is.
void object_take(DIR* dp, FFOBJID* obj);
// Makes dp->obj the found directory, for walking it.
void dir_enter(DIR* dp);
// Creates the entries of g_name in the directory; dp is left at the new object (FAT: the short
// entry, in the cache; exFAT: a fresh set in fs->xset, not yet stored).
FRESULT dir_insert(DIR* dp);
// Leaves dp at the first of n free entries in a row, growing the directory when needed.
FRESULT dir_find_free(DIR* dp, UINT n);
// The attribute bits of the found object.
BYTE found_attr(DIR* dp);
// Removes the found object's entries.
FRESULT dir_erase(DIR* dp);
// Writes fs->xset back as the set at dp->found_ofs, with its checksum.
FRESULT xset_store(DIR* dp);
// Finds an open object's set again (exFAT): dp walks its directory, the set is loaded.
FRESULT xset_reload(DIR* dp, const FFOBJID* obj);
// Records an exFAT directory's new allocation in its own set.
FRESULT xdir_record_size(FATFS* fs, const FFOBJID* dir);

// ---- Paths (paths.cpp) ---------------------------------------------------------------------

// Follows path from the root: dp->obj is the last directory, and the last component found in it
// (FR_OK), or not (FR_NO_FILE, with g_name and dp->sfn holding it). FR_NO_PATH when a
// directory on the way is missing.
// A directory whose first cluster is avoid (when not 0) may not be on the way (FR_DENIED).
FRESULT resolve(DIR* dp, const TCHAR* path, DWORD avoid = 0);

// ---- Open objects (locks.cpp) --------------------------------------------------------------

// An object is known by its volume, its directory's first cluster and its entry's offset there.
enum class Access { read, write, remove };
struct EntryKey {
    const FATFS* fs;
    DWORD dir;
    DWORD ofs;
};
EntryKey key_of_found(const DIR* dp);
FRESULT lock_check(const EntryKey& key, Access acc);
bool lock_room();
BYTE lock_add(const EntryKey& key, Access acc);
FRESULT lock_release(BYTE lock);
void locks_drop(const FATFS* fs);

} // namespace ffimpl
