// The debug application "StorageBenchmark" (no screen, everything in the log): whether the card
// is alive, how many files and folders "/ext" holds, then for eight sizes from 1 to 256 blocks
// the time and speed of ten writes of "/ext/benchmark.bin" and of ten reads of it, and a check
// of the data read back. The file stays on the card.
//
// Times come from the processor's cycle counter, counted in 64 bits across its wraps however
// slow the card is (storage_benchmark_clock.h), and the time and speed are worked out in
// floating point (a fast transfer takes less than a millisecond).

#include "storage.h"
#include "storage_benchmark_clock.h"
#include "toolbox/files/dir_walk.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/memmgr.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"
#include "tovu/core/tovu_string.h"

#include <stdlib.h>
#include <string.h>

#define TAG "StorageBenchmark"

namespace {

constexpr const char* kBenchmarkPath = "/ext/benchmark.bin";
constexpr size_t kBlockSize = 512;
constexpr size_t kBlockCounts[] = {1, 2, 5, 10, 50, 64, 128, 256};
constexpr unsigned kRepeats = 10;

void benchmark_report(const char* what, size_t size, uint64_t cycles) {
    const double seconds = benchmark_seconds_each(cycles, kRepeats);
    const double kib_per_s = double(size) / seconds / 1024.0;
    TOVU_LOG_I(TAG, "%s %zu bytes took %0.3f ms, speed %0.2f KiB/s (%0.2f MiB/s)", what, size,
               seconds * 1000.0, kib_per_s, kib_per_s / 1024.0);
}

void benchmark_tree(Storage* storage) {
    TOVU_LOG_I(TAG, "Listing /ext directory");
    unsigned long files = 0;
    unsigned long directories = 0;
    DirWalk* walk = dir_walk_alloc(storage);
    if (dir_walk_open(walk, "/ext")) {
        FileInfo info;
        DirWalkResult result;
        while ((result = dir_walk_read(walk, nullptr, &info)) == DirWalkOK) {
            if (file_info_is_dir(&info)) {
                directories++;
            } else {
                files++;
            }
        }
        if (result == DirWalkError) {
            TOVU_LOG_E(TAG, "Storage error: %s\r\n",
                       storage_error_get_desc(dir_walk_get_error(walk)));
        }
    } else {
        TOVU_LOG_E(TAG, "Storage error: %s\r\n", storage_error_get_desc(dir_walk_get_error(walk)));
    }
    dir_walk_close(walk);
    dir_walk_free(walk);
    TOVU_LOG_I(TAG, "Total files: %lu", files);
    TOVU_LOG_I(TAG, "Total directories: %lu", directories);
}

// Ten writes of the pattern; false when the file could not be written whole.
bool benchmark_write(Storage* storage, uint8_t* buffer, size_t size) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, kBenchmarkPath, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if (!ok) {
        TOVU_LOG_E(TAG, "Failed to open file");
    } else {
        for (size_t i = 0; i < size; i++) {
            buffer[i] = uint8_t(i % 256);
        }
        const BenchmarkStart start = benchmark_start();
        for (unsigned i = 0; i < kRepeats && ok; i++) {
            const size_t written = storage_file_write(file, buffer, uint32_t(size));
            if (written != size) {
                TOVU_LOG_E(TAG, "Tried to write %zu bytes, wrote %zu", size, written);
                TOVU_LOG_E(TAG, "Failed to write %zu blocks", size / kBlockSize);
                ok = false;
            }
        }
        if (ok) {
            benchmark_report("Write", size, benchmark_elapsed_cycles(start));
        }
    }
    storage_file_free(file); // closes it
    return ok;
}

// Ten reads of the file, then the last one checked against the pattern.
void benchmark_read(Storage* storage, uint8_t* buffer, size_t size) {
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, kBenchmarkPath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TOVU_LOG_E(TAG, "Failed to open file");
        storage_file_free(file);
        return;
    }
    memset(buffer, 0, size); // what is checked is what was read
    bool ok = true;
    const BenchmarkStart start = benchmark_start();
    for (unsigned i = 0; i < kRepeats && ok; i++) {
        const size_t read = storage_file_read(file, buffer, uint32_t(size));
        if (read != size) {
            TOVU_LOG_E(TAG, "Tried to read %zu bytes, read %zu", size, read);
            TOVU_LOG_E(TAG, "Failed to read %zu blocks", size / kBlockSize);
            ok = false;
        }
    }
    const uint64_t cycles = benchmark_elapsed_cycles(start);
    storage_file_free(file);
    if (!ok) {
        return;
    }
    benchmark_report("Read", size, cycles);
    for (size_t i = 0; i < size; i++) {
        if (buffer[i] != uint8_t(i % 256)) {
            TOVU_LOG_E(TAG, "Data mismatch at address %zu: %u != %u", i, unsigned(buffer[i]),
                       unsigned(i % 256));
            break;
        }
    }
}

// The loader's stop: taken between two steps.
bool benchmark_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if (signal != TovuSignalExit) {
        return false;
    }
    __atomic_store_n(static_cast<bool*>(context), true, __ATOMIC_RELAXED);
    return true;
}

} // namespace

int32_t storage_benchmark(void* args) {
    (void)args;
    bool stop = false;
    tovu_thread_set_signal_callback(tovu_thread_get_current(), benchmark_signal_callback, &stop);
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));

    if (storage_sd_status(storage, "/ext") != FSE_OK) {
        TOVU_LOG_E(TAG, "SD card is dead");
    } else {
        TOVU_LOG_I(TAG, "SD card is alive");
        benchmark_tree(storage);
        for (size_t blocks : kBlockCounts) {
            if (__atomic_load_n(&stop, __ATOMIC_RELAXED)) {
                TOVU_LOG_W(TAG, "Stopped");
                break;
            }
            const size_t size = blocks * kBlockSize;
            if (memmgr_heap_get_max_free_block() < size) {
                TOVU_LOG_E(TAG, "Not enough memory for %zu bytes", size);
                continue;
            }
            uint8_t* buffer = static_cast<uint8_t*>(malloc(size));
            if (benchmark_write(storage, buffer, size)) {
                benchmark_read(storage, buffer, size);
            }
            free(buffer);
        }
    }

    tovu_record_close(RECORD_STORAGE);
    tovu_thread_set_signal_callback(tovu_thread_get_current(), nullptr, nullptr);
    return 0;
}
