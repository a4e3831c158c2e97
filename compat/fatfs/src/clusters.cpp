// Clusters: FAT entries, the exFAT allocation bitmap, walking chains with a loop check,
// allocating and freeing.

#include "core.h"

namespace ffimpl {

namespace {

// The first value of the FAT's end-of-chain range, and its bad-cluster mark
DWORD end_min(const FATFS* fs) {
    // A FAT16 link of 0xFFF8 ends a chain just as 0xFFFF does, so next_cluster compares with >=
    // against these values. fat_end gives the single mark that gets written.
    switch (fs->fs_type) {
    case FS_FAT12: return 0xFF8;
    case FS_FAT16: return 0xFFF8;
    case FS_FAT32: return 0x0FFFFFF8;
    default: return 0xFFFFFFF8;
    }
}

bool exfat(const FATFS* fs) { return fs->fs_type == FS_EXFAT; }

// ---- Allocation bitmap (exFAT) ----

LBA_t bit_sector(const FATFS* fs, DWORD c) { return fs->bitmap_lba + (c - 2) / 8 / kSector; }
// Cluster numbers start at 2, so bit 0 of the bitmap belongs to cluster 2. Cluster 13 is bit 11:
// byte 1, mask 0x08.
UINT bit_byte(DWORD c) { return (c - 2) / 8 % kSector; }
BYTE bit_mask(DWORD c) { return BYTE(1u << ((c - 2) % 8)); }

// Marks n clusters from c used or free; each must have been the other way.
FRESULT bitmap_mark(FATFS* fs, DWORD c, DWORD n, bool used) {
    // A failure part way leaves the clusters before it already marked; nothing is rolled back.
    // With n = 0 nothing is loaded and the result is FR_OK.
    for (; n; --n, ++c) {
        if (!cluster_valid(fs, c)) return FR_INT_ERR;
        FRESULT res = cache_load(fs, bit_sector(fs, c));
        if (res != FR_OK) return res;
        BYTE& b = fs->cache[bit_byte(c)];
        // This test is what lets the xor below both set and clear. A bit already in the wanted
        // state means the bitmap and the caller disagree, as when a cluster is freed twice.
        if (bool(b & bit_mask(c)) == used) return FR_INT_ERR;
        b ^= bit_mask(c);
        cache_touch(fs);
    }
    return FR_OK;
}

// A free cluster from hint on, wrapping round once (0: none).
FRESULT find_free(FATFS* fs, DWORD hint, DWORD* found) {
    *found = 0;
    // n_fatent is one past the highest cluster number, and numbers 0 and 1 are no clusters, hence
    // the 2 taken off.
    DWORD total = fs->n_fatent - 2;
    // grow_chain passes last + 1, which is out of range when last is the final cluster; the search
    // then starts at 2.
    DWORD c = cluster_valid(fs, hint) ? hint : 2;
    for (DWORD seen = 0; seen < total;) {
        if (exfat(fs)) {
            FRESULT res = cache_load(fs, bit_sector(fs, c));
            if (res != FR_OK) return res;
            BYTE b = fs->cache[bit_byte(c)];
            // The skip needs c on the first bit of its byte and all eight clusters inside the
            // heap. With c = 10 and n_fatent = 18 it jumps to 18, which wraps to 2 below; with
            // n_fatent = 17 the clusters are tested one at a time.
            if (b == 0xFF && (c - 2) % 8 == 0 && c + 8 <= fs->n_fatent) {
                // A whole byte in use
                seen += 8;
                c += 8;
            } else {
                if (!(b & bit_mask(c))) {
                    *found = c;
                    return FR_OK;
                }
                seen++;
                c++;
            }
        } else {
            DWORD v;
            FRESULT res = fat_get(fs, c, &v);
            if (res != FR_OK) return res;
            if (v == 0) {
                *found = c;
                return FR_OK;
            }
            seen++;
            c++;
        }
        // The wrap makes clusters below the hint reachable, while seen ends the search once the
        // whole heap has been covered.
        if (c >= fs->n_fatent) c = 2;
    }
    return FR_OK;
}

// Clusters of a contiguous exFAT run: as many as its size needs, at least the first.
QWORD run_length(const FATFS* fs, FSIZE_t size) {
    QWORD n = clusters_for(fs, size);
    // An empty object that owns a cluster still has a run of one, so size 0 gives 1 here although
    // clusters_for gives 0.
    return n ? n : 1;
}

void count_change(FATFS* fs, DWORD freed, DWORD taken) {
    // A count above the number of clusters stands for "unknown" and is left alone. If the count is
    // 0 and a cluster is taken, the subtraction wraps to a huge value, which the next test turns
    // into the unknown mark 0xFFFFFFFF.
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst = fs->free_clst + freed - taken;
        if (fs->free_clst > fs->n_fatent - 2) fs->free_clst = 0xFFFFFFFF;
    }
    fs->fsinfo_dirty = 1;
}

} // namespace

LBA_t cluster_lba(const FATFS* fs, DWORD c) {
    if (!cluster_valid(fs, c)) return 0;
    // The heap begins with cluster 2 at database. The widening to LBA_t comes before the
    // multiplication, so a large volume does not overflow 32 bits.
    return fs->database + LBA_t(c - 2) * fs->csize;
}

// Rounds up: with 4096-byte clusters, 4096 bytes need 1 and 4097 need 2. Size 0 needs none.
QWORD clusters_for(const FATFS* fs, FSIZE_t size) { return (size + cluster_bytes(fs) - 1) / cluster_bytes(fs); }

DWORD fat_end(const FATFS* fs) {
    switch (fs->fs_type) {
    case FS_FAT12: return 0xFFF;
    case FS_FAT16: return 0xFFFF;
    case FS_FAT32: return 0x0FFFFFFF;
    default: return 0xFFFFFFFF;
    }
}

FRESULT fat_get(FATFS* fs, DWORD c, DWORD* value) {
    if (!cluster_valid(fs, c)) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // A FAT12 entry takes one and a half bytes, so two neighbours share a byte. Cluster 2 is
        // the low 12 bits of bytes 3 and 4, cluster 3 the high 12 bits of bytes 4 and 5.
        UINT at = c + c / 2;
        res = cache_load(fs, fs->fatbase + at / kSector);
        if (res != FR_OK) return res;
        UINT w = fs->cache[at % kSector];
        // The second byte may lie in the next sector: with 512-byte sectors, cluster 341 starts at
        // byte 511. The first byte is already in w, because this load may replace the cache
        // contents.
        res = cache_load(fs, fs->fatbase + (at + 1) / kSector);
        if (res != FR_OK) return res;
        w |= UINT(fs->cache[(at + 1) % kSector]) << 8;
        *value = (c & 1) ? (w >> 4) : (w & 0xFFF);
        return FR_OK;
    }
    case FS_FAT16:
        res = cache_load(fs, fs->fatbase + c / (kSector / 2));
        if (res == FR_OK) *value = rd16(fs->cache + c % (kSector / 2) * 2);
        return res;
    default:
        res = cache_load(fs, fs->fatbase + c / (kSector / 4));
        if (res == FR_OK) {
            *value = rd32(fs->cache + c % (kSector / 4) * 4);
            // The top four bits of a FAT32 entry are no part of the cluster number and would spoil
            // the comparisons with 0 and the end range.
            if (fs->fs_type == FS_FAT32) *value &= 0x0FFFFFFF;
        }
        return res;
    }
}

FRESULT fat_set(FATFS* fs, DWORD c, DWORD value) {
    if (!cluster_valid(fs, c)) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        UINT at = c + c / 2;
        // Each byte gets its own load and its own touch, since the two can fall in different
        // sectors.
        for (UINT k = 0; k < 2; ++k, ++at) {
            res = cache_load(fs, fs->fatbase + at / kSector);
            if (res != FR_OK) return res;
            BYTE& b = fs->cache[at % kSector];
            // The half byte owned by the neighbouring cluster is kept. Writing 0xABC for cluster 3
            // puts C in the high half of byte 4 and 0xAB in byte 5; for cluster 2 it puts 0xBC in
            // byte 3 and A in the low half of byte 4.
            if (c & 1) {
                b = k == 0 ? BYTE((b & 0x0F) | ((value & 0x0F) << 4)) : BYTE(value >> 4);
            } else {
                b = k == 0 ? BYTE(value) : BYTE((b & 0xF0) | ((value >> 8) & 0x0F));
            }
            cache_touch(fs);
        }
        return FR_OK;
    }
    case FS_FAT16:
        res = cache_load(fs, fs->fatbase + c / (kSector / 2));
        if (res != FR_OK) return res;
        wr16(fs->cache + c % (kSector / 2) * 2, WORD(value));
        cache_touch(fs);
        return FR_OK;
    default: {
        res = cache_load(fs, fs->fatbase + c / (kSector / 4));
        if (res != FR_OK) return res;
        BYTE* p = fs->cache + c % (kSector / 4) * 4;
        // Keeps the entry's four reserved top bits as they are on disk.
        if (fs->fs_type == FS_FAT32) value = (value & 0x0FFFFFFF) | (rd32(p) & 0xF0000000);
        wr32(p, value);
        cache_touch(fs);
        return FR_OK;
    }
    }
}

void walk_begin(DWORD walk[4], DWORD first) {
    walk[0] = first; // the cluster compared against
    walk[1] = 0;     // steps since it was taken
    walk[2] = 1;     // steps before the next one is taken
    walk[3] = 0;     // steps in all
}

bool walk_step(const FATFS* fs, DWORD walk[4], DWORD next) {
    // On the chain 2, 3, 4, 3 the mark moves from 2 to 3 after one step, and the second arrival at
    // 3 returns false. A sound chain of N clusters takes N - 1 steps, so it stays within the
    // bound.
    if (++walk[3] > fs->n_fatent - 2 || next == walk[0]) return false;
    if (++walk[1] == walk[2]) {
        walk[0] = next;
        walk[1] = 0;
        walk[2] <<= 1;
    }
    return true;
}

FRESULT next_cluster(FATFS* fs, const FFOBJID* obj, DWORD c, DWORD* next) {
    *next = 0;
    // A contiguous run has no links in the FAT, so its end follows from objsize. A run of three
    // from cluster 10 gives 11 after 10, 12 after 11, 0 after 12, and FR_INT_ERR for 13. objsize
    // must therefore match the allocation.
    if (exfat(fs) && obj->contiguous) {
        QWORD n = run_length(fs, obj->objsize);
        if (c < obj->start || c - obj->start >= n) return FR_INT_ERR;
        if (c - obj->start + 1 < n) {
            if (!cluster_valid(fs, c + 1)) return FR_INT_ERR;
            *next = c + 1;
        }
        return FR_OK;
    }
    DWORD v;
    FRESULT res = fat_get(fs, c, &v);
    if (res != FR_OK) return res;
    if (v >= end_min(fs)) return FR_OK;
    // A free entry (0) fails here too, so a chain that runs into freed clusters is reported as
    // damaged.
    if (!cluster_valid(fs, v)) return FR_INT_ERR;
    *next = v;
    return FR_OK;
}

FRESULT check_chain(FATFS* fs, const FFOBJID* obj, DWORD* count_out) {
    DWORD count = 0;
    // An object without a first cluster passes with a count of 0.
    if (obj->start) {
        if (!cluster_valid(fs, obj->start)) return FR_INT_ERR;
        if (exfat(fs) && obj->contiguous) {
            QWORD n = run_length(fs, obj->objsize);
            // The sum is 64-bit, so an absurd size cannot wrap round and pass. Start 10 with 3
            // clusters needs n_fatent of at least 13.
            if (obj->start + n > fs->n_fatent) return FR_INT_ERR;
            count = DWORD(n);
        } else {
            DWORD walk[4];
            walk_begin(walk, obj->start);
            for (DWORD c = obj->start;;) {
                count++;
                DWORD nxt;
                FRESULT res = next_cluster(fs, obj, c, &nxt);
                if (res != FR_OK) return res;
                if (nxt == 0) break;
                if (!walk_step(fs, walk, nxt)) return FR_INT_ERR;
                c = nxt;
            }
        }
    }
    if (count_out) *count_out = count;
    return FR_OK;
}

FRESULT grow_chain(FATFS* fs, FFOBJID* obj, DWORD last, DWORD* added) {
    *added = 0;
    // Searching right behind the last cluster favours unbroken files and lets an exFAT run stay
    // contiguous. A new chain starts behind the cluster allocated last.
    DWORD hint = last ? last + 1 : (cluster_valid(fs, fs->last_clst) ? fs->last_clst + 1 : 2);
    DWORD f;
    FRESULT res = find_free(fs, hint, &f);
    if (res != FR_OK) return res;
    // A full volume returns FR_OK with *added still 0; callers have to test it.
    if (f == 0) {
        fs->free_clst = 0;
        fs->fsinfo_dirty = 1;
        return FR_OK;
    }
    if (exfat(fs)) {
        res = bitmap_mark(fs, f, 1, true);
        if (res != FR_OK) return res;
        if (last == 0) {
            obj->start = f;
            // A one-cluster object is a contiguous run, so no FAT entry is written for it.
            obj->contiguous = 1;
        } else if (!(obj->contiguous && f == last + 1)) {
            if (obj->contiguous) {
                // The run gets a FAT chain, so that it can continue elsewhere
                for (DWORD c = obj->start; c < last && res == FR_OK; ++c) res = fat_set(fs, c, c + 1);
                obj->contiguous = 0;
            }
            if (res == FR_OK) res = fat_set(fs, last, f);
            if (res == FR_OK) res = fat_set(fs, f, fat_end(fs));
        }
    } else {
        // The new cluster gets its end mark before anything points to it, so the chain is not
        // linked to an entry that still reads as free.
        res = fat_set(fs, f, fat_end(fs));
        if (res == FR_OK) {
            if (last) {
                res = fat_set(fs, last, f);
            } else {
                obj->start = f;
            }
        }
    }
    if (res != FR_OK) return res;
    fs->last_clst = f;
    count_change(fs, 0, 1);
    *added = f;
    return FR_OK;
}

FRESULT free_chain(FATFS* fs, FFOBJID* obj, DWORD first, DWORD prev, FSIZE_t size) {
    FRESULT res = FR_OK;
    DWORD freed = 0;
    if (exfat(fs) && obj->contiguous) {
        // One past the run's last cluster. first may equal it, which frees nothing. prev is not
        // used for a run, since no link has to be cut.
        QWORD end = obj->start + run_length(fs, size);
        if (first < obj->start || end > fs->n_fatent || first > end) return FR_INT_ERR;
        res = bitmap_mark(fs, first, DWORD(end - first), false);
        if (res == FR_OK) freed = DWORD(end - first);
    } else {
        if (!cluster_valid(fs, first)) return FR_INT_ERR;
        // The kept part is closed off before its tail is freed, so it does not end in a link to a
        // free cluster.
        if (prev) {
            res = fat_set(fs, prev, fat_end(fs));
            if (res != FR_OK) return res;
        }
        DWORD walk[4];
        walk_begin(walk, first);
        for (DWORD c = first;;) {
            DWORD nxt;
            // The link is read before the cluster is freed, because on FAT freeing overwrites it
            // with 0. On exFAT the bitmap bit alone is cleared and the FAT entry stays.
            res = next_cluster(fs, obj, c, &nxt);
            if (res != FR_OK) break;
            res = exfat(fs) ? bitmap_mark(fs, c, 1, false) : fat_set(fs, c, 0);
            if (res != FR_OK) break;
            freed++;
            if (nxt == 0) break;
            if (!walk_step(fs, walk, nxt)) {
                res = FR_INT_ERR;
                break;
            }
            c = nxt;
        }
    }
    // Clusters freed before an error in the chain are still counted.
    if (freed) count_change(fs, freed, 0);
    return res;
}

FRESULT count_free(FATFS* fs, DWORD* nfree) {
    DWORD n = 0;
    if (exfat(fs)) {
        DWORD total = fs->n_fatent - 2;
        for (DWORD i = 0; i < total;) {
            FRESULT res = cache_load(fs, fs->bitmap_lba + i / 8 / kSector);
            if (res != FR_OK) return res;
            BYTE b = fs->cache[i / 8 % kSector];
            // The bitmap's last byte may have bits beyond the heap. With 10 clusters, only bits 0
            // and 1 of the second byte are looked at.
            for (UINT k = 0; k < 8 && i < total; ++k, ++i)
                if (!(b & (1u << k))) n++;
        }
    } else {
        for (DWORD c = 2; c < fs->n_fatent; ++c) {
            DWORD v;
            FRESULT res = fat_get(fs, c, &v);
            if (res != FR_OK) return res;
            if (v == 0) n++;
        }
    }
    *nfree = n;
    return FR_OK;
}

} // namespace ffimpl
