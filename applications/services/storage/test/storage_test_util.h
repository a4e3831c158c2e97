// Set-up of the storage service's tests: the service on the emulated core with the card model on
// an image in a board's state folder (a new board, or one a test prepared), and host-side access
// to that image for the system's FAT tools.
#pragma once

#include "card_image.h"
#include "firmware_test.h"

#include "storage.h"

#include "tovu/core/thread.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace storage_test {

// Cards of the tests: 256 MiB for "/bkp" and 64 MiB for "/ext" after a repartition.
constexpr uint64_t kCardBytes = 320ull << 20;

// Runs body in a thread of the running kernel once the storage service has started on the
// board in state_dir (its card image "card.img", made new when missing).
// The card programs each written block for program_us; without card_in the slot is empty at start.
dolv::test::CoreResult on_board(const std::string& state_dir, std::function<void(Storage*)> body,
                                uint64_t card_bytes = kCardBytes, uint32_t program_us = 100,
                                bool card_in = true);

// A new state folder whose card went through the service's repartition (both volumes exFAT).
std::string repartitioned_board(uint64_t card_bytes = kCardBytes);

// A state folder (the simulator's, once used) whose card image is `bytes` of zeros with this MBR
// (first sector and sector count of each partition).
std::string board_with_partitions(uint64_t bytes, const std::vector<std::pair<uint32_t, uint32_t>>& parts);

// A new file of `bytes` (zeros) in a temporary folder of the test, for a volume the system's tools
// make; put_partition copies it into partition `index` of the card image (holes kept).
std::string new_volume_file(const std::string& name, uint64_t bytes);
void put_partition(const std::string& image, int index, const std::string& volume);

std::string card_image(const std::string& state_dir);

// Partition `index` (0 or 1) of the image: first sector and sector count from its MBR.
std::pair<uint64_t, uint64_t> partition(const std::string& image, int index);

// Copies a partition into a file of its own in a temporary folder (holes kept), for the tools.
std::string extract_partition(const std::string& image, int index);

// Runs a program with its arguments (no shell), collecting its standard output and error.
using dolv::test::ToolResult;
using dolv::test::run_tool;

// A file written whole through the service (in pieces smaller than a sector: the card's DMA
// cannot reach the host's memory), and a file's text ("" when it cannot be opened).
void write_text(Storage* storage, const std::string& path, const std::string& text);
std::string read_text(Storage* storage, const std::string& path);

// Starts a thread with an application id; join with join_thread.
TovuThread* start_thread(const char* name, const char* appid, std::function<void()> body);
void join_thread(TovuThread* thread);

std::vector<uint8_t> pattern(size_t size, uint32_t seed);

// Memory the card's DMA reaches, as the firmware's own buffers are (the host's allocator may give
// addresses beyond the core's 32-bit reach): a bump allocator over a static area, never freed.
void* dma_memory(size_t bytes);

} // namespace storage_test
