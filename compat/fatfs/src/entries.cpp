// Directory entries: reading objects (FAT short entries with their long names, exFAT entry
// sets), finding a name, creating and removing entries.

#include "core.h"

#include <cstring>

namespace ffimpl {

namespace {

// The name of the object last read from a directory
WCHAR g_entry[kMaxName + 1];
// g_entry has no terminator, so this length goes with it. Reading another object overwrites both,
// and so does reloading a set when an exFAT directory grows.
UINT g_entry_len;
bool g_entry_long; // FAT: it came from long-name entries

bool exfat(const FATFS* fs) { return fs->fs_type == FS_EXFAT; }

bool same_name(const FATFS* fs) {
    // Folding maps one unit to one unit, so names of different length cannot match.
    if (g_entry_len != g_name_len) return false;
    for (UINT i = 0; i < g_name_len; ++i)
        if (fold(fs, g_entry[i]) != fold(fs, g_name[i])) return false;
    return true;
}

// ---- FAT ----

// Takes the characters of a long-name entry of order ord; the entry with the last flag (the
// first on disk) ends the name.
bool lfn_take(const BYTE* e, UINT ord, bool last) {
    // Entry 1 holds the start of the name. With 13 characters an entry, entry 2 begins at index
    // 13.
    UINT base = (ord - 1) * lfn::kChars;
    for (UINT s = 0; s < lfn::kChars; ++s) {
        WCHAR w = rd16(e + lfn::kCharAt[s]);
        if (w == 0) {
            // A terminator belongs in the entry flagged last and may not come first of all, as
            // that would be an empty name.
            if (!last || base + s == 0) return false;
            g_entry_len = base + s;
            return true;
        }
        if (base + s >= kMaxName) return false;
        g_entry[base + s] = w;
    }
    // A name that exactly fills its last entry has no terminator, so its length follows from the
    // entry's order.
    if (last) g_entry_len = base + lfn::kChars;
    return true;
}

void lfn_put(BYTE* e, UINT ord, bool last, BYTE sum) {
    std::memset(e, 0, kEntry);
    e[lfn::Ord] = BYTE(ord | (last ? lfn::kLast : 0));
    e[lfn::Attr] = kAttrLongName;
    e[lfn::Chksum] = sum;
    UINT base = (ord - 1) * lfn::kChars;
    for (UINT s = 0; s < lfn::kChars; ++s) {
        UINT i = base + s;
        // Names are padded with one 0 and then 0xFFFF. With 13 characters an entry, a 14-character
        // name leaves one character, the 0 and eleven 0xFFFF in its second entry, while a
        // 13-character name has no 0 at all.
        wr16(e + lfn::kCharAt[s], i < g_name_len ? g_name[i] : i == g_name_len ? 0 : 0xFFFF);
    }
}

// The text of a short name ("NAME.EXT"), in lower case where the entry's case bits say so when
// cased; characters outside ASCII show as '?'.
UINT short_text(const BYTE* e, bool cased, WCHAR* out) {
    // The output is at most 12 units (8, the dot, 3) and gets no terminator. "README  TXT" becomes
    // "README.TXT", and the dot appears only when the extension has a character.
    UINT n = 0;
    bool dot = false;
    for (UINT i = 0; i < 11; ++i) {
        BYTE c = e[i];
        if (c == ' ') continue;
        // A first byte equal to the deleted mark is stored as a substitute, so that the entry does
        // not look deleted; this turns it back.
        if (i == 0 && c == sfn::kKanjiE5) c = sfn::kDeleted;
        if (i >= 8 && !dot) {
            out[n++] = '.';
            dot = true;
        }
        WCHAR w = c < 0x80 ? WCHAR(c) : WCHAR('?');
        if (cased && w >= 'A' && w <= 'Z' && (e[sfn::NTRes] & (i >= 8 ? sfn::kLowerExt : sfn::kLowerBody)))
            w = WCHAR(w + 0x20);
        out[n++] = w;
    }
    return n;
}

void short_to_entry_name(const BYTE* e) { g_entry_len = short_text(e, true, g_entry); }

// The archive bit is ignored, so a label with it set still counts as one.
bool is_label_entry(const BYTE* e) { return (e[sfn::Attr] & ~AM_ARC & kAttrMask) == kAttrVolume; }

FRESULT fat_read_next(DIR* dp, bool label) {
    // Long-name entries stand before their short entry in descending order. For a name of three,
    // the flagged entry sets pending to 3, and each accepted entry lowers it until whole becomes
    // true at 0. An entry out of order, a wrong checksum or an object of another kind in between
    // drops the name. On success dp stays on the entry found, so the caller has to advance before
    // reading on.
    UINT pending = 0; // the long-name order expected next (0: none)
    bool whole = false;
    BYTE sum = 0;
    DWORD start = 0;
    for (;;) {
        BYTE* e;
        FRESULT res = dir_entry(dp, &e);
        if (res != FR_OK) return res;
        BYTE c = e[0];
        // A first byte of 0 ends the directory: what follows is not looked at, and at_sect = 0
        // keeps later steps from going past it.
        if (c == 0) {
            dp->at_sect = 0;
            return FR_NO_FILE;
        }
        BYTE attr = e[sfn::Attr] & kAttrMask;
        if (c == sfn::kDeleted) {
            pending = 0;
            whole = false;
        } else if (attr == kAttrLongName) {
            if (!label) {
                UINT ord = c & 0x3F;
                bool first = c & lfn::kLast;
                if (first) {
                    pending = ord;
                    sum = e[lfn::Chksum];
                    start = dp->pos;
                    whole = false;
                }
                // The checksum repeated in each entry ties them to one short name; a leftover
                // piece of another name breaks the sequence here.
                if (pending && ord == pending && ord >= 1 && ord <= 20 && e[lfn::Chksum] == sum && e[lfn::Type] == 0 &&
                    rd16(e + lfn::FstClusLO) == 0 && lfn_take(e, ord, first)) {
                    pending--;
                    whole = pending == 0;
                } else {
                    pending = 0;
                    whole = false;
                }
            }
        } else if (is_label_entry(e)) {
            if (label) {
                dp->found_ofs = dp->pos;
                return FR_OK;
            }
            pending = 0;
            whole = false;
        } else if (!label && c != '.') {
            // The long name counts only if it was complete and its checksum fits this short entry.
            // Otherwise its entries are orphans, and the object goes by its short name, with
            // found_ofs at the short entry itself.
            g_entry_long = whole && short_name_sum(e) == sum;
            if (g_entry_long) {
                dp->found_ofs = start;
            } else {
                dp->found_ofs = dp->pos;
                short_to_entry_name(e);
            }
            return FR_OK;
        } else {
            pending = 0;
            whole = false;
        }
        res = dir_advance(dp, false);
        if (res != FR_OK) return res;
    }
}

FRESULT fat_find(DIR* dp) {
    FRESULT res = dir_rewind(dp);
    // A lossy short name is an invented one without its tail, so an equal entry could belong to a
    // different file. Such a search matches long names alone.
    bool short_match = !(dp->sfn[11] & kNameLossy);
    while (res == FR_OK) {
        res = fat_read_next(dp, false);
        if (res != FR_OK) break;
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res != FR_OK) break;
        // An object that has a long name can still be found by its short one.
        if ((g_entry_long && same_name(dp->obj.fs)) || (short_match && !std::memcmp(e, dp->sfn, 11))) {
            if (!g_entry_long) short_to_entry_name(e);
            return FR_OK;
        }
        res = dir_advance(dp, false);
    }
    return res;
}

FRESULT short_exists(DIR* dp, const BYTE* name, bool* exists) {
    *exists = false;
    FRESULT res = dir_rewind(dp);
    while (res == FR_OK) {
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res != FR_OK) break;
        if (e[0] == 0) break;
        // Compares the raw 11 bytes of files and directories alike, since both share one set of
        // short names. Deleted, long-name and label entries do not take up a name.
        if (e[0] != sfn::kDeleted && (e[sfn::Attr] & kAttrMask) != kAttrLongName && !is_label_entry(e) &&
            !std::memcmp(e, name, 11)) {
            *exists = true;
            break;
        }
        res = dir_advance(dp, false);
    }
    // Running off the end of the directory is the ordinary outcome for an unused name, not an
    // error.
    return res == FR_NO_FILE ? FR_OK : res;
}

// ---- exFAT ----

WORD set_sum(const BYTE* set, UINT n) {
    WORD sum = 0;
    for (UINT i = 0; i < n * kEntry; ++i) {
        // The checksum field is skipped, since it cannot cover itself. For the other bytes the sum
        // is rotated right by one bit and the byte added.
        if (i == xent::SetChecksum || i == xent::SetChecksum + 1) continue;
        sum = WORD(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

// Reads the entry set whose file entry is at dp->pos into fs->xset. *valid tells whether it is
// whole and consistent; dp is left at its last entry, or, when an entry that belongs to no set
// ends it early, at that entry (*early).
FRESULT ex_read_set(DIR* dp, bool* valid, bool* early) {
    FATFS* fs = dp->obj.fs;
    *valid = false;
    *early = false;
    BYTE* e;
    FRESULT res = dir_entry(dp, &e);
    if (res != FR_OK) return res;
    dp->found_ofs = dp->pos;
    UINT n = e[xent::SecondaryCount] + 1u;
    // A set needs at least a file entry, a stream entry and one name entry. Returning FR_OK with
    // *valid false lets the caller skip a damaged set and go on, while other results are read
    // errors.
    if (n < 3 || n > xent::kMaxSet) return FR_OK;
    std::memcpy(fs->xset, e, kEntry);
    for (UINT k = 1; k < n; ++k) {
        res = dir_advance(dp, false);
        // The directory ended inside the set; dir_advance has set at_sect to 0, which ex_read_next
        // tests for.
        if (res == FR_NO_FILE) return FR_OK;
        if (res == FR_OK) res = dir_entry(dp, &e);
        if (res != FR_OK) return res;
        // Both bits are set in a secondary entry that is in use. Anything else may be the start of
        // another object, so dp stays on it.
        if ((e[0] & 0xC0) != 0xC0) {
            *early = true;
            return FR_OK;
        }
        std::memcpy(fs->xset + k * kEntry, e, kEntry);
    }
    const BYTE* st = fs->xset + kEntry;
    UINT len = st[xent::NameLength];
    if (st[0] != xent::kStream || len == 0 || len > (n - 2) * xent::kNameChars) return FR_OK;
    // With 15 characters an entry, a length of 16 needs two name entries. Further secondary
    // entries are not checked for type.
    for (UINT k = 2; k < 2 + (len + xent::kNameChars - 1) / xent::kNameChars; ++k)
        if (fs->xset[k * kEntry] != xent::kName) return FR_OK;
    // g_entry is filled only after this check, so a damaged set leaves the previous name there,
    // although fs->xset is already overwritten.
    if (set_sum(fs->xset, n) != rd16(fs->xset + xent::SetChecksum)) return FR_OK;
    for (UINT i = 0; i < len; ++i)
        g_entry[i] = rd16(fs->xset + (2 + i / xent::kNameChars) * kEntry + xent::FileName + (i % xent::kNameChars) * 2);
    g_entry_len = len;
    *valid = true;
    return FR_OK;
}

FRESULT ex_read_next(DIR* dp, bool label) {
    for (;;) {
        BYTE* e;
        FRESULT res = dir_entry(dp, &e);
        if (res != FR_OK) return res;
        BYTE t = e[0];
        if (t == xent::kEnd) {
            dp->at_sect = 0;
            return FR_NO_FILE;
        }
        if (t == xent::kLabel && label) {
            dp->found_ofs = dp->pos;
            return FR_OK;
        }
        if (t == xent::kFile && !label) {
            bool valid, early;
            res = ex_read_set(dp, &valid, &early);
            if (res != FR_OK) return res;
            // A damaged set (a torn write) is passed over: its entries stay in use until the
            // volume is repaired.
            if (valid) return FR_OK;
            if (dp->at_sect == 0) return FR_NO_FILE;
            if (early) continue; // dp is at an entry not yet looked at
        }
        // dp is at the last entry of a set just passed over, or at a single entry of another type,
        // so one step reaches the next candidate.
        res = dir_advance(dp, false);
        if (res != FR_OK) return res;
    }
}

FRESULT ex_find(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    WORD hash = name_hash(fs, g_name, g_name_len);
    FRESULT res = dir_rewind(dp);
    while (res == FR_OK) {
        res = ex_read_next(dp, false);
        if (res != FR_OK) break;
        const BYTE* st = fs->xset + kEntry;
        // The hash rules out most names cheaply. Different names can share a hash, so the full
        // comparison still decides.
        if (rd16(st + xent::NameHash) == hash && same_name(fs)) return FR_OK;
        res = dir_advance(dp, false);
    }
    return res;
}

} // namespace

FRESULT dir_find_free(DIR* dp, UINT n) {
    bool ex = exfat(dp->obj.fs);
    FRESULT res = dir_rewind(dp);
    UINT run = 0;
    DWORD first = 0;
    while (res == FR_OK) {
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res != FR_OK) break;
        // On exFAT a cleared in-use bit frees an entry, whatever its type; on FAT both the end
        // mark and a deleted entry are free.
        bool unused = ex ? !(e[0] & xent::kInUse) : (e[0] == 0 || e[0] == sfn::kDeleted);
        if (unused) {
            if (run++ == 0) first = dp->pos;
            // For n = 3 with free entries at offsets 64, 96 and 128, the run is complete at 128
            // and dp goes back to 64.
            if (run == n) return dir_seek(dp, first);
        } else {
            run = 0;
        }
        // Growing appends zeroed entries, which count as free and may continue a run begun at the
        // end of the old last cluster.
        res = dir_advance(dp, true);
    }
    return res;
}

FRESULT dir_lookup(DIR* dp) { return exfat(dp->obj.fs) ? ex_find(dp) : fat_find(dp); }

FRESULT dir_read_next(DIR* dp, bool label) {
    return exfat(dp->obj.fs) ? ex_read_next(dp, label) : fat_read_next(dp, label);
}

void object_info(DIR* dp, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    fno->altname[0] = 0;
    fno->fname[0] = 0;
    if (exfat(fs)) {
        const BYTE* x = fs->xset;
        if (!utf16_to_utf8(g_entry, g_entry_len, fno->fname, sizeof fno->fname)) fno->fname[0] = 0;
        fno->fattrib = x[xent::FileAttributes] & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC);
        // Directories are reported with size 0, although their stream entry records their
        // allocation.
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : rd64(x + kEntry + xent::DataLength);
        DWORD t = rd32(x + xent::LastModifiedTimestamp);
        // The timestamp has the time in its low half and the date in its high half.
        fno->ftime = WORD(t);
        fno->fdate = WORD(t >> 16);
        return;
    }
    BYTE* e;
    if (dir_entry(dp, &e) != FR_OK) return;
    WCHAR alt[12];
    UINT n = short_text(e, false, alt);
    for (UINT i = 0; i < n; ++i) fno->altname[i] = char(alt[i]);
    fno->altname[n] = 0;
    if (g_entry_long) {
        if (!utf16_to_utf8(g_entry, g_entry_len, fno->fname, sizeof fno->fname)) fno->fname[0] = 0;
    }
    // A long name that is absent or does not fit fno->fname is replaced by the short one.
    if (!fno->fname[0]) {
        short_to_entry_name(e);
        utf16_to_utf8(g_entry, g_entry_len, fno->fname, sizeof fno->fname);
    }
    fno->fattrib = e[sfn::Attr] & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC);
    fno->fsize = rd32(e + sfn::FileSize);
    fno->ftime = rd16(e + sfn::WrtTime);
    fno->fdate = rd16(e + sfn::WrtDate);
}

void object_take(DIR* dp, FFOBJID* obj) {
    FATFS* fs = dp->obj.fs;
    obj->fs = fs;
    obj->mount_id = fs->id;
    // Where the directory lies is copied into the object, so that xset_reload can find the entry
    // set again without the path.
    obj->dir_start = dp->obj.start;
    obj->dir_size = DWORD(dp->obj.objsize);
    obj->dir_contig = dp->obj.contiguous;
    if (exfat(fs)) {
        const BYTE* x = fs->xset;
        const BYTE* st = x + kEntry;
        obj->attr = x[xent::FileAttributes];
        obj->start = rd32(st + xent::FirstCluster);
        obj->objsize = rd64(st + xent::DataLength);
        obj->contiguous = (st[xent::GeneralSecondaryFlags] & xent::kNoFatChain) ? 1 : 0;
        // An exFAT object is known by its set's first entry, since dp->pos is then at the last. A
        // FAT object is known by its short entry, where dp->pos stands.
        obj->entry_ofs = dp->found_ofs;
        obj->entry_lba = 0;
        obj->entry_byte = 0;
    } else {
        static const BYTE none[kEntry] = {};
        BYTE* ce;
        const BYTE* e = dir_entry(dp, &ce) == FR_OK ? ce : none;
        obj->attr = e[sfn::Attr];
        obj->start = rd16(e + sfn::FstClusLO);
        // The high half of the cluster number is used on FAT32 alone. High 1 and low 2 give
        // 0x10002.
        if (fs->fs_type == FS_FAT32) obj->start |= DWORD(rd16(e + sfn::FstClusHI)) << 16;
        obj->objsize = rd32(e + sfn::FileSize);
        obj->contiguous = 0;
        obj->entry_ofs = dp->pos;
        obj->entry_lba = dp->at_sect;
        obj->entry_byte = dp->pos % kSector;
    }
}

void dir_enter(DIR* dp) {
    // A separate object is needed because object_take reads the parent from dp->obj while filling
    // it. Callers must rewind dp afterwards, as its position still belongs to the parent.
    FFOBJID sub{};
    object_take(dp, &sub);
    sub.attr = AM_DIR;
    if (!exfat(dp->obj.fs)) sub.objsize = 0;
    dp->obj = sub;
}

FRESULT dir_insert(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE flags = dp->sfn[11];
    if (exfat(fs)) {
        // With 15 characters an entry, a 20-character name takes two name entries, so n is 4 and
        // SecondaryCount 3.
        UINT n = 2 + (g_name_len + xent::kNameChars - 1) / xent::kNameChars;
        // Space comes first: growing the directory reloads fs->xset with the directory's own set,
        // which would destroy a new set already built there.
        FRESULT res = dir_find_free(dp, n);
        if (res != FR_OK) return res;
        dp->found_ofs = dp->pos;
        BYTE* x = fs->xset;
        std::memset(x, 0, n * kEntry);
        x[0] = xent::kFile;
        x[xent::SecondaryCount] = BYTE(n - 1);
        wr32(x + xent::CreateTimestamp, kFixedTime);
        wr32(x + xent::LastModifiedTimestamp, kFixedTime);
        wr32(x + xent::LastAccessedTimestamp, kFixedTime);
        BYTE* st = x + kEntry;
        st[0] = xent::kStream;
        st[xent::GeneralSecondaryFlags] = xent::kAllocationPossible;
        st[xent::NameLength] = BYTE(g_name_len);
        wr16(st + xent::NameHash, name_hash(fs, g_name, g_name_len));
        for (UINT i = 0; i < g_name_len; ++i) {
            BYTE* ne = x + (2 + i / xent::kNameChars) * kEntry;
            ne[0] = xent::kName;
            wr16(ne + xent::FileName + (i % xent::kNameChars) * 2, g_name[i]);
        }
        return FR_OK;
    }
    BYTE name[11];
    std::memcpy(name, dp->sfn, 11);
    if (flags & kNameLossy) {
        bool taken = true;
        // Tails 1 to 100 are tried, each against the whole directory, and the insert is refused
        // when all are taken. This also moves dp, so it has to precede the search for free
        // entries.
        for (UINT seq = 1; taken; ++seq) {
            if (seq > 100) return FR_DENIED;
            short_name_tail(name, dp->sfn, seq, g_name, g_name_len);
            FRESULT res = short_exists(dp, name, &taken);
            if (res != FR_OK) return res;
        }
    }
    UINT nlong = (flags & kNameLong) ? (g_name_len + lfn::kChars - 1) / lfn::kChars : 0;
    FRESULT res = dir_find_free(dp, nlong + 1);
    if (res != FR_OK) return res;
    dp->found_ofs = dp->pos;
    // Taken from the final name, tail included; a sum of dp->sfn would not match the stored short
    // entry, and the long name would be read as an orphan.
    BYTE sum = short_name_sum(name);
    // The highest order goes on disk first, carrying the last flag, as fat_read_next expects.
    // Without a long name the loop does not run.
    for (UINT ord = nlong; ord >= 1; --ord) {
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res != FR_OK) return res;
        lfn_put(e, ord, ord == nlong, sum);
        cache_touch(fs);
        res = dir_advance(dp, false);
        // dir_find_free has already secured these entries, so reaching the end here means a
        // damaged directory.
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    BYTE* e;
    res = dir_entry(dp, &e);
    if (res != FR_OK) return res;
    // Clearing the entry also gives the new object no attributes, no first cluster and size 0.
    std::memset(e, 0, kEntry);
    std::memcpy(e, name, 11);
    if (!(flags & kNameLong))
        e[sfn::NTRes] = BYTE(((flags & kNameLowBody) ? sfn::kLowerBody : 0) | ((flags & kNameLowExt) ? sfn::kLowerExt : 0));
    wr32(e + sfn::CrtTime, kFixedTime);
    wr32(e + sfn::WrtTime, kFixedTime);
    wr16(e + sfn::LstAccDate, WORD(kFixedTime >> 16));
    cache_touch(fs);
    return FR_OK;
}

BYTE found_attr(DIR* dp) {
    if (exfat(dp->obj.fs)) return dp->obj.fs->xset[xent::FileAttributes];
    BYTE* e;
    return dir_entry(dp, &e) == FR_OK ? e[sfn::Attr] : 0;
}

FRESULT dir_erase(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    // Saved before dir_seek moves dp, which must still be at the short entry.
    DWORD last = dp->pos; // FAT: the short entry ends the object's entries
    FRESULT res = dir_seek(dp, dp->found_ofs);
    if (res == FR_OK && exfat(fs)) {
        // The set's length from the disk: fs->xset may hold another set by now
        BYTE* e;
        res = dir_entry(dp, &e);
        // With found_ofs 96, 32-byte entries and a count of 3, the last entry is at 192.
        if (res == FR_OK) last = dp->found_ofs + e[xent::SecondaryCount] * kEntry;
    }
    while (res == FR_OK) {
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res != FR_OK) break;
        if (exfat(fs)) {
            // Clearing the one bit keeps the rest of the type, so the entry turns free without
            // being wiped.
            e[0] &= BYTE(~xent::kInUse);
        } else {
            e[0] = sfn::kDeleted;
        }
        cache_touch(fs);
        if (dp->pos >= last) break;
        res = dir_advance(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

FRESULT xset_store(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    UINT n = fs->xset[xent::SecondaryCount] + 1u;
    // The sum is computed at store time, after all changes to the set, since ex_read_set rejects a
    // set whose sum does not fit.
    wr16(fs->xset + xent::SetChecksum, set_sum(fs->xset, n));
    FRESULT res = dir_seek(dp, dp->found_ofs);
    for (UINT k = 0; k < n && res == FR_OK; ++k) {
        BYTE* e;
        res = dir_entry(dp, &e);
        if (res != FR_OK) break;
        std::memcpy(e, fs->xset + k * kEntry, kEntry);
        cache_touch(fs);
        // No step follows the last entry, as the set may end exactly at the directory's end. The
        // final sector stays in the cache until a flush.
        if (k + 1 < n) res = dir_advance(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

FRESULT xset_reload(DIR* dp, const FFOBJID* obj) {
    FATFS* fs = obj->fs;
    dir_root(fs, dp);
    // The directory is rebuilt from what object_take saved. The contiguous flag matters, since it
    // decides whether next_cluster counts or reads the FAT.
    dp->obj.start = obj->dir_start;
    dp->obj.objsize = obj->dir_size;
    dp->obj.contiguous = obj->dir_contig;
    FRESULT res = dir_seek(dp, obj->entry_ofs);
    BYTE* e;
    if (res == FR_OK) res = dir_entry(dp, &e);
    if (res != FR_OK) return res;
    // The entry may have been removed or replaced in the meantime; the stored offset alone does
    // not prove that a set is there.
    if (e[0] != xent::kFile) return FR_INT_ERR;
    bool valid, early;
    res = ex_read_set(dp, &valid, &early);
    if (res == FR_OK && !valid) res = FR_INT_ERR;
    dp->found_ofs = obj->entry_ofs;
    return res;
}

FRESULT xdir_record_size(FATFS* fs, const FFOBJID* dir) {
    // A DIR of its own leaves the caller's walk where it is, but fs->xset, the cached sector and
    // the last name read are replaced.
    DIR dj;
    FRESULT res = xset_reload(&dj, dir);
    if (res != FR_OK) return res;
    BYTE* st = fs->xset + kEntry;
    st[xent::GeneralSecondaryFlags] =
        BYTE(xent::kAllocationPossible | (dir->contiguous ? xent::kNoFatChain : 0));
    wr32(st + xent::FirstCluster, dir->start);
    wr64(st + xent::DataLength, dir->objsize);
    // The two lengths are kept equal, as extend has zeroed the whole new cluster.
    wr64(st + xent::ValidDataLength, dir->objsize);
    return xset_store(&dj);
}

} // namespace ffimpl
