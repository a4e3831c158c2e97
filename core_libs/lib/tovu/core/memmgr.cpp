// The runtime heap: a first-fit allocator over the board's heap region, with blocks in address
// order, immediate coalescing, zero fill on allocation and on free, and optional per-thread
// allocation traces.

#include "tovu/core/memmgr.h"
#include "tovu/core/memmgr_heap_i.h"

#include "tovu/core/check.h"

#include <FreeRTOS.h>
#include <task.h>

#include <stdio.h>
#include <string.h>

#include <tovu_hal_memory.h>

namespace {

// Block header, 8 bytes in front of every block. The link is kept as a 32-bit address (the heap
// lies in a 32-bit address space), so the header is the same on every build.
struct BlockLink {
    // In a free block, the address of the next free block, in ascending order. It is 0 in an
    // allocated block and in the end marker, and both the search and heap_free rely on that.
    uint32_t pxNextFreeBlock;
    // Size of the whole block with its header, a multiple of 8. The top bit is set while the block
    // is allocated and must be masked off before any arithmetic.
    uint32_t xBlockSize;
};
static_assert(sizeof(BlockLink) == 8, "the block header is 8 bytes");

constexpr size_t kHeaderSize = sizeof(BlockLink);
constexpr size_t kAlignment = 8;
constexpr uint32_t xBlockAllocatedBit = 0x80000000U;
constexpr size_t kMinimumSplitRemainder = 16;

// List head outside the heap. With size 0 it never satisfies a request, and it gives the first
// free block a predecessor like any other.
BlockLink xStart;
// End marker in the last header of the region, above every block. Null means that the heap is not
// set up yet.
BlockLink* pxEnd = nullptr;
size_t xFreeBytesRemaining = 0;
size_t xMinimumEverFreeBytesRemaining = 0;
const TovuHalMemoryRegion* heap_region = nullptr;
uintptr_t heap_low = 0;
uintptr_t heap_high = 0;

inline BlockLink* to_block(uint32_t address) {
    return reinterpret_cast<BlockLink*>(static_cast<uintptr_t>(address));
}
inline uint32_t to_address(const BlockLink* block) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
}
inline BlockLink* next_of(const BlockLink* block) {
    return to_block(block->pxNextFreeBlock);
}

// ---- Allocation traces ----------------------------------------------------------------------

// A small open-addressing map from a non-zero key to a value; its memory comes from the heap
// itself while the trace depth is raised, so that it does not trace itself. Erased keys leave
// markers that a rehash clears; a rehash sizes the table for the live keys only, so a long run
// of allocations and frees keeps the table as small as the blocks alive at once allow.
template <typename Value>
struct KeyMap {
    static constexpr uintptr_t kEmpty = 0;
    // No aligned address has all bits set, so this value cannot collide with a real key.
    static constexpr uintptr_t kRemoved = ~uintptr_t(0);
    struct Slot {
        uintptr_t key;
        Value value;
    };
    Slot* slots = nullptr;
    size_t capacity = 0;
    size_t used = 0; // occupied and removed slots
    size_t live = 0; // occupied slots

    // The low three bits of an 8-byte aligned address are always zero and would only cause
    // collisions, so they are dropped before the multiplication spreads the rest.
    static size_t hash(uintptr_t key) { return (key >> 3) * 2654435761u; }

    Slot* find(uintptr_t key) const {
        if (capacity == 0) {
            return nullptr;
        }
        // The mask replaces a modulo because the capacity is a power of two. Removed slots are
        // stepped over, since a key placed while they were occupied may lie behind them; only an
        // empty slot proves the key absent.
        for (size_t i = hash(key) & (capacity - 1), n = 0; n < capacity;
             ++n, i = (i + 1) & (capacity - 1)) {
            if (slots[i].key == kEmpty) {
                return nullptr;
            }
            if (slots[i].key == key) {
                return &slots[i];
            }
        }
        return nullptr;
    }

    void put(uintptr_t key, Value value);
    bool erase(uintptr_t key) {
        Slot* s = find(key);
        if (s == nullptr) {
            return false;
        }
        // The slot is marked, not emptied, so that probes for keys behind it go on. `used` stays
        // as it is because the marker still takes up room.
        s->key = kRemoved;
        --live;
        return true;
    }
    void release();
    void rehash(size_t new_capacity);
};

using MemmgrHeapAllocDict = KeyMap<uint32_t>; // block address -> requested size
KeyMap<MemmgrHeapAllocDict*> memmgr_heap_thread_dict;
uint32_t memmgr_heap_thread_trace_depth = 0;

// These two serve the trace tables. They neither suspend the scheduler nor record anything, so the
// caller must have suspended it and, for an allocation, raised the trace depth.
void* untraced_alloc(size_t size);
void untraced_free(void* p);

template <typename Value>
void KeyMap<Value>::put(uintptr_t key, Value value) {
    Slot* existing = find(key);
    if (existing != nullptr) {
        existing->value = value;
        return;
    }
    // Keeps at least a quarter of the slots free of keys and markers, so that probes end early. At
    // capacity 16 the rehash comes when `used` is 11: with 11 live keys the table grows to 32,
    // with 3 live keys it stays at 16 and only loses its markers. A capacity of 0 also lands here,
    // which makes the first table.
    if ((used + 1) * 4 >= capacity * 3) {
        // At most half full after the rehash, counting the new key.
        size_t new_capacity = 16;
        while ((live + 1) * 2 > new_capacity) {
            new_capacity *= 2;
        }
        rehash(new_capacity);
    }
    // Ends because the check above guarantees a free slot. Reusing a removed slot leaves `used`
    // alone, as the marker was already counted.
    for (size_t i = hash(key) & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
        if (slots[i].key == kEmpty || slots[i].key == kRemoved) {
            if (slots[i].key == kEmpty) {
                ++used;
            }
            ++live;
            slots[i].key = key;
            slots[i].value = value;
            return;
        }
    }
}

template <typename Value>
void KeyMap<Value>::rehash(size_t new_capacity) {
    Slot* old = slots;
    size_t old_capacity = capacity;
    slots = static_cast<Slot*>(untraced_alloc(new_capacity * sizeof(Slot)));
    capacity = new_capacity;
    // put() counts every key again as it is moved. The new table is at most half full, so these
    // calls cannot start another rehash.
    used = live = 0;
    for (size_t i = 0; i < old_capacity; ++i) {
        if (old[i].key != kEmpty && old[i].key != kRemoved) {
            put(old[i].key, old[i].value);
        }
    }
    if (old != nullptr) {
        untraced_free(old);
    }
}

template <typename Value>
void KeyMap<Value>::release() {
    if (slots != nullptr) {
        untraced_free(slots);
    }
    slots = nullptr;
    capacity = used = live = 0;
}

// Inside the allocator, scheduler suspended.
void trace_record(void* p, size_t size, bool allocated) {
    TaskHandle_t thread = xTaskGetCurrentTaskHandle();
    // There is no current task before the first one is created. A raised depth means that the call
    // comes from the tables' own memory handling, and recording it would recurse into the table
    // being changed.
    if (thread == nullptr || memmgr_heap_thread_trace_depth != 0) {
        return;
    }
    memmgr_heap_thread_trace_depth++;
    auto* entry = memmgr_heap_thread_dict.find(reinterpret_cast<uintptr_t>(thread));
    if (entry != nullptr) {
        if (allocated) {
            entry->value->put(reinterpret_cast<uintptr_t>(p), static_cast<uint32_t>(size));
        } else {
            entry->value->erase(reinterpret_cast<uintptr_t>(p));
        }
    }
    memmgr_heap_thread_trace_depth--;
}

// ---- The allocator --------------------------------------------------------------------------

void heap_init() {
    heap_region = tovu_hal_memory_get_region(0);
    tovu_check(heap_region != nullptr);
    uintptr_t start = reinterpret_cast<uintptr_t>(heap_region->start);
    size_t size = heap_region->size_bytes;
    // Rounds the start up to 8 and gives up the skipped bytes: a region starting at 0x20000004 is
    // used from 0x20000008 and is 4 bytes smaller.
    uintptr_t aligned = (start + (kAlignment - 1)) & ~(uintptr_t)(kAlignment - 1);
    size -= aligned - start;
    heap_low = aligned;
    heap_high = aligned + size;

    xStart.pxNextFreeBlock = static_cast<uint32_t>(aligned);
    xStart.xBlockSize = 0;
    // The end marker takes the last aligned header of the region; everything between it and the
    // start becomes one free block.
    uintptr_t end = (aligned + size - kHeaderSize) & ~(uintptr_t)(kAlignment - 1);
    pxEnd = reinterpret_cast<BlockLink*>(end);
    pxEnd->xBlockSize = 0;
    pxEnd->pxNextFreeBlock = 0;

    BlockLink* first = reinterpret_cast<BlockLink*>(aligned);
    first->xBlockSize = static_cast<uint32_t>(end - aligned);
    first->pxNextFreeBlock = to_address(pxEnd);
    xFreeBytesRemaining = first->xBlockSize;
    xMinimumEverFreeBytesRemaining = first->xBlockSize;
}

void insert_free_block(BlockLink* block) {
    BlockLink* it = &xStart;
    // Finds the last free block below `block`. The end marker lies above every block, so the walk
    // stops there at the latest.
    while (next_of(it) < block) {
        it = next_of(it);
    }
    // Merge with the block below when it ends where this one begins.
    if (it != &xStart &&
        reinterpret_cast<uint8_t*>(it) + it->xBlockSize == reinterpret_cast<uint8_t*>(block)) {
        it->xBlockSize += block->xBlockSize;
        block = it;
    }
    // Merge with the block above when this one ends where it begins.
    BlockLink* above = next_of(it);
    // The last block of the heap touches the end marker, which must not be merged or the list
    // would lose its end. Example: freeing 0x10 bytes at 0x120 between free blocks 0x100 (size
    // 0x20) and 0x130 (size 0x40) first extends the lower one to 0x30, then to 0x70.
    if (reinterpret_cast<uint8_t*>(block) + block->xBlockSize ==
            reinterpret_cast<uint8_t*>(above) &&
        above != pxEnd) {
        block->xBlockSize += above->xBlockSize;
        block->pxNextFreeBlock = above->pxNextFreeBlock;
    } else {
        block->pxNextFreeBlock = to_address(above);
    }
    // After a merge with the block below, `it` is `block` itself, and linking it here would make
    // the list loop.
    if (it != block) {
        it->pxNextFreeBlock = to_address(block);
    }
}

enum class Failure { None, Zero, OutOfMemory };

// Scheduler suspended. Returns the block's payload or null with the failure.
void* heap_alloc(size_t size, Failure* failure) {
    // The heap sets itself up on the first request, so no separate initialisation has to run
    // before it.
    if (pxEnd == nullptr) {
        heap_init();
        memmgr_heap_thread_dict = {};
    }
    // The top bit of a block size is the allocated flag, so a request that large cannot be
    // represented. Refusing it also keeps the rounding below from wrapping.
    if (size & (~(SIZE_MAX >> 1))) {
        *failure = Failure::OutOfMemory;
        return nullptr;
    }
    if (size == 0) {
        *failure = Failure::Zero;
        return nullptr;
    }
    // Rounds the payload up to 8 and adds the header: a request of 13 bytes needs 16 + 8 = 24.
    size_t wanted = kHeaderSize + ((size + (kAlignment - 1)) & ~(kAlignment - 1));
    // A quick refusal only. Enough free bytes in total may still be split into blocks that are all
    // too small, which the search finds out.
    if (wanted > xFreeBytesRemaining) {
        *failure = Failure::OutOfMemory;
        return nullptr;
    }
    BlockLink* previous = &xStart;
    BlockLink* block = next_of(previous);
    // First fit: the lowest block that is large enough wins. The zero link of the end marker stops
    // the walk.
    while (block->xBlockSize < wanted && block->pxNextFreeBlock != 0) {
        previous = block;
        block = next_of(block);
    }
    if (block == pxEnd) {
        *failure = Failure::OutOfMemory;
        return nullptr;
    }
    previous->pxNextFreeBlock = block->pxNextFreeBlock;
    // Splits only when more than 16 bytes would be left. For 24 wanted bytes, a 48-byte block
    // leaves a free block of 24, while a 40-byte block is handed out whole and its owner gets 32
    // usable bytes.
    if (block->xBlockSize - wanted > kMinimumSplitRemainder) {
        BlockLink* rest = reinterpret_cast<BlockLink*>(reinterpret_cast<uint8_t*>(block) + wanted);
        if ((reinterpret_cast<uintptr_t>(rest) & (kAlignment - 1)) != 0) {
            tovu_crash("FreeRTOS Assert");
        }
        rest->xBlockSize = static_cast<uint32_t>(block->xBlockSize - wanted);
        block->xBlockSize = static_cast<uint32_t>(wanted);
        insert_free_block(rest);
    }
    // Must come before the allocated bit is set, or the bit would be subtracted as part of the
    // size.
    xFreeBytesRemaining -= block->xBlockSize;
    if (xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) {
        xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
    }
    block->xBlockSize |= xBlockAllocatedBit;
    block->pxNextFreeBlock = 0;
    void* payload = reinterpret_cast<uint8_t*>(block) + kHeaderSize;
    // Recording may grow a trace table and so enter this function again. By now the block is off
    // the list and fully accounted for, so the nested allocation sees a consistent heap.
    trace_record(payload, size, true);
    *failure = Failure::None;
    return payload;
}

BlockLink* header_of(void* p) {
    return reinterpret_cast<BlockLink*>(static_cast<uint8_t*>(p) - kHeaderSize);
}

// Called with the scheduler running normally.
void heap_free(void* p) {
    BlockLink* block = header_of(p);
    // A live block has the allocated bit set and a zero link. Anything else, such as a block freed
    // before, halts.
    if ((block->xBlockSize & xBlockAllocatedBit) == 0 || block->pxNextFreeBlock != 0) {
        tovu_crash("FreeRTOS Assert");
    }
    block->xBlockSize &= ~xBlockAllocatedBit;
    vTaskSuspendAll();
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    tovu_assert(address >= heap_low && address < heap_high);
    tovu_assert(block->xBlockSize > 7 && block->xBlockSize < heap_region->size_bytes + 8);
    xFreeBytesRemaining += block->xBlockSize;
    trace_record(p, 0, false);
    // Cleared before the insertion, while the size is still that of this block alone; merging may
    // enlarge it.
    memset(p, 0, block->xBlockSize - kHeaderSize);
    insert_free_block(block);
    (void)xTaskResumeAll();
}

void* untraced_alloc(size_t size) {
    Failure failure;
    void* p = heap_alloc(size, &failure);
    if (p == nullptr) {
        tovu_crash("out of memory");
    }
    memset(p, 0, size);
    return p;
}

void untraced_free(void* p) {
    memmgr_heap_thread_trace_depth++;
    BlockLink* block = header_of(p);
    block->xBlockSize &= ~xBlockAllocatedBit;
    xFreeBytesRemaining += block->xBlockSize;
    memset(p, 0, block->xBlockSize - kHeaderSize);
    insert_free_block(block);
    memmgr_heap_thread_trace_depth--;
}

} // namespace

// ---- Entry points ---------------------------------------------------------------------------

void* memmgr_heap_malloc(size_t size) {
    if (xPortIsInsideInterrupt()) {
        tovu_crash("memmgt in ISR");
    }
    vTaskSuspendAll();
    Failure failure;
    void* p = heap_alloc(size, &failure);
    (void)xTaskResumeAll();
    // Tested before the null check, because a zero-size request also returns null and would be
    // reported as exhaustion.
    if (failure == Failure::Zero) {
        tovu_crash("malloc(0)");
    }
    if (p == nullptr) {
        tovu_crash("out of memory");
    }
    // The block already belongs to the caller, so clearing it does not need the scheduler
    // suspended.
    memset(p, 0, size);
    return p;
}

void memmgr_heap_free(void* p) {
    // Checked before the null test, so even freeing null halts in an interrupt.
    if (xPortIsInsideInterrupt()) {
        tovu_crash("memmgt in ISR");
    }
    if (p == nullptr) {
        return;
    }
    heap_free(p);
}

// Payload size of a live block, which can exceed the request: 16 for a request of 13. The pointer
// is not checked, null included.
size_t memmgr_heap_usable_size(void* p) {
    return (header_of(p)->xBlockSize & ~xBlockAllocatedBit) - kHeaderSize;
}

size_t memmgr_get_free_heap(void) {
    return xFreeBytesRemaining;
}

// The full size of the region, including the end marker and any bytes lost to alignment. Needs a
// heap that is already set up.
size_t memmgr_get_total_heap(void) {
    tovu_assert(heap_region != nullptr);
    return heap_region->size_bytes;
}

// The low-water mark of the free bytes, headers included. Memory taken by the trace tables lowers
// it too.
size_t memmgr_get_minimum_free_heap(void) {
    return xMinimumEverFreeBytesRemaining;
}

// Returns 0 when nothing is free or the heap is not set up. The size includes the header, so the
// largest request that fits is 8 bytes smaller.
size_t memmgr_heap_get_max_free_block(void) {
    size_t largest = 0;
    vTaskSuspendAll();
    if (pxEnd != nullptr) {
        for (BlockLink* b = next_of(&xStart); b != pxEnd; b = next_of(b)) {
            if (b->xBlockSize > largest) {
                largest = b->xBlockSize;
            }
        }
    }
    (void)xTaskResumeAll();
    return largest;
}

void memmgr_heap_printf_free_blocks(void) {
    // The output may allocate (a shell's standard output does), which changes the free list
    // under a walk. So the blocks are copied in batches with the scheduler suspended and
    // printed after; each batch goes on behind the last block printed.
    struct FreeBlock {
        const BlockLink* address;
        uint32_t size;
    };
    FreeBlock batch[16];
    const BlockLink* after = nullptr;
    for (;;) {
        size_t count = 0;
        bool more = false;
        vTaskSuspendAll();
        if (pxEnd != nullptr) {
            for (BlockLink* b = next_of(&xStart); b != pxEnd; b = next_of(b)) {
                // The list is in address order, so this skips what was already printed. `after` is
                // only compared, never read through, since its block may have been allocated or
                // merged meanwhile.
                if (b <= after) {
                    continue;
                }
                // One more block than fits proves that another round is needed: 20 free blocks
                // print as 16 and then 4. It also means that `count` is 16 whenever `more` is set.
                if (count == sizeof(batch) / sizeof(batch[0])) {
                    more = true;
                    break;
                }
                batch[count++] = FreeBlock{b, b->xBlockSize};
            }
        }
        (void)xTaskResumeAll();
        for (size_t i = 0; i < count; ++i) {
            printf("A %p S %lu\r\n", static_cast<const void*>(batch[i].address),
                   static_cast<unsigned long>(batch[i].size));
        }
        if (!more) {
            return;
        }
        after = batch[count - 1].address;
    }
}

// Falls back to the heap when the pool cannot serve the request.
void* memmgr_alloc_from_pool(size_t size) {
    void* p = tovu_hal_memory_alloc(size);
    if (p == nullptr) {
        p = memmgr_heap_malloc(size);
    }
    return p;
}

size_t memmgr_pool_get_free(void) {
    return tovu_hal_memory_get_free();
}

size_t memmgr_pool_get_max_block(void) {
    return tovu_hal_memory_max_pool_block();
}

void memmgr_heap_enable_thread_trace(TovuThreadId thread_id) {
    vTaskSuspendAll();
    if (pxEnd == nullptr) {
        heap_init();
    }
    // Keeps the memory of the tables out of any trace, also when the calling thread is itself
    // being traced.
    memmgr_heap_thread_trace_depth++;
    tovu_check(memmgr_heap_thread_dict.find(reinterpret_cast<uintptr_t>(thread_id)) == nullptr);
    auto* dict = static_cast<MemmgrHeapAllocDict*>(untraced_alloc(sizeof(MemmgrHeapAllocDict)));
    memmgr_heap_thread_dict.put(reinterpret_cast<uintptr_t>(thread_id), dict);
    memmgr_heap_thread_trace_depth--;
    (void)xTaskResumeAll();
}

void memmgr_heap_disable_thread_trace(TovuThreadId thread_id) {
    vTaskSuspendAll();
    memmgr_heap_thread_trace_depth++;
    auto* entry = memmgr_heap_thread_dict.find(reinterpret_cast<uintptr_t>(thread_id));
    tovu_check(entry != nullptr);
    MemmgrHeapAllocDict* dict = entry->value;
    memmgr_heap_thread_dict.erase(reinterpret_cast<uintptr_t>(thread_id));
    // The slots go first, because freeing the dictionary clears the pointer to them.
    dict->release();
    untraced_free(dict);
    memmgr_heap_thread_trace_depth--;
    (void)xTaskResumeAll();
}

// Sums the requested sizes, not the block sizes. A traced thread that holds nothing gives 0, an
// untraced one 0xFFFFFFFF.
size_t memmgr_heap_get_thread_memory(TovuThreadId thread_id) {
    size_t total = 0xFFFFFFFFU;
    vTaskSuspendAll();
    auto* entry = memmgr_heap_thread_dict.find(reinterpret_cast<uintptr_t>(thread_id));
    if (entry != nullptr) {
        total = 0;
        const MemmgrHeapAllocDict* dict = entry->value;
        for (size_t i = 0; i < dict->capacity; ++i) {
            uintptr_t key = dict->slots[i].key;
            if (key == MemmgrHeapAllocDict::kEmpty || key == MemmgrHeapAllocDict::kRemoved) {
                continue;
            }
            // A block freed by another thread stays in this dictionary; it counts only while
            // it is still allocated.
            const BlockLink* block = header_of(reinterpret_cast<void*>(key));
            if ((block->xBlockSize & xBlockAllocatedBit) && block->pxNextFreeBlock == 0) {
                total += dict->slots[i].value;
            }
        }
    }
    (void)xTaskResumeAll();
    return total;
}
