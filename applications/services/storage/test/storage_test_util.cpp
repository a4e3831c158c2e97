/*
 * Boots the emulated firmware core with a card model attached, runs a test's body against the live
 * storage service, and edits the card image from the host between such runs. The state folder is
 * the link: on_board leaves the card's contents there, and a later run on the same folder starts
 * from them. Host-side helpers find partitions through the image's MBR and move their contents in
 * sparse copies. Inside a run, the file and thread helpers work through the service and the
 * kernel.
 */
#include "storage_test_util.h"

#include "board_test_util.h"

#include "dolv/sim/board.h"
#include "dolv/sim/sdmmc.h"
#include "storage_i.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_sdmmc.h"

#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>


namespace storage_test {

dolv::test::CoreResult on_board(const std::string& state_dir, std::function<void(Storage*)> body,
                                uint64_t card_bytes, uint32_t program_us, bool card_in) {
    dolv::test::FirmwareOptions o = board_test::board(true, state_dir);
    o.core.timeout_seconds = 240;
    auto before = o.before_boot;
    // The board's own hook is kept and runs first. The card is then attached before the firmware
    // boots, so the driver meets it at its first look.
    o.before_boot = [before, card_bytes, program_us, card_in] {
        before();
        dolv::sim::CardConfig card;
        card.kind = dolv::sim::CardKind::SdHigh;
        card.bytes = card_bytes;
        card.program_us = program_us;
        dolv::sim::Sdmmc& slot = dolv::sim::attach_sdmmc(card);
        // The card is attached and then taken out, so the slot model exists even when it starts
        // empty.
        if (!card_in) slot.remove_card();
    };
    return dolv::test::run_firmware(
        [body] {
            board_test::init_early();
            tovu_hal_clock_init();
            tovu_hal_sdmmc_init(false);
            // The clock and the card interface are set up above, before the service thread that
            // depends on them is started.
            TovuThread* srv = tovu_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
            tovu_thread_set_appid(srv, "storage");
            tovu_thread_start(srv);
            Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
            body(storage);
        },
        o);
}

std::string repartitioned_board(uint64_t card_bytes) {
    std::string dir = board_test::fresh_state_dir();
    // The partitions outlive this run in the folder's card image, so the caller can start the same
    // board again with on_board.
    dolv::test::CoreResult r = on_board(dir, [](Storage* storage) {
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);
    }, card_bytes);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return dir;
}

std::string card_image(const std::string& state_dir) {
    return state_dir + "/card.img";
}

std::string board_with_partitions(uint64_t bytes, const std::vector<std::pair<uint32_t, uint32_t>>& parts) {
    // A first start makes the folder the simulator's; then its card image is replaced
    std::string dir = board_test::fresh_state_dir();
    dolv::test::CoreResult r = on_board(dir, [](Storage*) {});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Without O_CREAT the open relies on the image made by the run above. O_TRUNC drops its old
    // contents, and growing the empty file again makes every byte read as zero.
    int fd = ::open(card_image(dir).c_str(), O_RDWR | O_TRUNC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(bytes)), 0);
    uint8_t mbr[512] = {};
    for (size_t i = 0; i < parts.size(); ++i) {
        // MBR entries are 16 bytes from offset 446: the type at byte 4, the first sector at 8, the
        // count at 12. The second entry starts at 462, its first sector at 470. Four entries end
        // at 510, where the signature begins, so parts may hold at most four.
        uint8_t* e = mbr + 446 + 16 * i;
        e[4] = 0x07;
        std::memcpy(e + 8, &parts[i].first, 4);
        std::memcpy(e + 12, &parts[i].second, 4);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    EXPECT_EQ(::pwrite(fd, mbr, 512, 0), 512);
    ::close(fd);
    return dir;
}

namespace {

const std::string& scratch_dir() {
    // Made at the first call and shared by the whole process, so two volumes of the same name are
    // the same file.
    static std::string dir = dolv::test::temporary_dir("storage_volumes");
    return dir;
}

// Copies `bytes` from `in` at `from` to `out` at `to`, skipping blocks of zeros.
void copy_sparse(int in, uint64_t from, int out, uint64_t to, uint64_t bytes) {
    static uint8_t buffer[1 << 16];
    static const uint8_t zeros[1 << 16] = {};
    // Works in blocks of 64 KiB with a shorter last one: 100000 bytes go as 65536 and 34464. A
    // skipped block leaves the target untouched, so the copy is exact only where the target
    // already reads as zeros.
    for (uint64_t done = 0; done < bytes;) {
        size_t n = size_t(std::min<uint64_t>(sizeof buffer, bytes - done));
        ssize_t got = ::pread(in, buffer, n, off_t(from + done));
        EXPECT_EQ(got, ssize_t(n));
        // A failed expectation does not leave the function. Without this break, a source that ends
        // early would return 0 for ever and the loop would not advance.
        if (got <= 0) break;
        if (std::memcmp(buffer, zeros, size_t(got)) != 0) {
            EXPECT_EQ(::pwrite(out, buffer, size_t(got), off_t(to + done)), got);
        }
        done += uint64_t(got);
    }
}

} // namespace

std::string new_volume_file(const std::string& name, uint64_t bytes) {
    std::string path = scratch_dir() + "/" + name;
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(bytes)), 0);
    ::close(fd);
    return path;
}

void put_partition(const std::string& image, int index, const std::string& volume) {
    auto [start, count] = partition(image, index);
    int in = ::open(volume.c_str(), O_RDONLY);
    int out = ::open(image.c_str(), O_RDWR);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    // Both numbers are 64-bit by now, so sector 8388608 gives byte 4294967296 instead of wrapping
    // to 0. The volume file must be at least as long as the partition, or the copy's read check
    // fails.
    copy_sparse(in, 0, out, start * 512, count * 512);
    ::close(in);
    ::close(out);
}

std::pair<uint64_t, uint64_t> partition(const std::string& image, int index) {
    uint8_t mbr[512] = {};
    int fd = ::open(image.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, mbr, 512, 0), 512);
    ::close(fd);
    uint32_t start = 0, count = 0;
    std::memcpy(&start, mbr + 446 + 16 * index + 8, 4);
    std::memcpy(&count, mbr + 446 + 16 * index + 12, 4);
    return {start, count};
}

std::string extract_partition(const std::string& image, int index) {
    auto [start, count] = partition(image, index);
    // Numbers the output files (extracted1.img, extracted2.img), so a later extraction does not
    // overwrite an earlier one.
    static int serial = 0;
    std::string out = new_volume_file("extracted" + std::to_string(++serial) + ".img", count * 512);
    int in = ::open(image.c_str(), O_RDONLY);
    int fd = ::open(out.c_str(), O_RDWR);
    EXPECT_GE(in, 0);
    EXPECT_GE(fd, 0);
    copy_sparse(in, start * 512, fd, 0, count * 512);
    ::close(in);
    ::close(fd);
    return out;
}

namespace {
int32_t thread_body(void* context) {
    auto* body = static_cast<std::function<void()>*>(context);
    (*body)();
    // The thread owns the heap copy made by start_thread and frees it once the body has returned.
    delete body;
    return 0;
}
} // namespace

void write_text(Storage* storage, const std::string& path, const std::string& text) {
    File* f = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(f, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    for (size_t done = 0; done < text.size();) {
        // A text of 600 bytes goes as 256, 256 and 88. An empty text skips the loop and leaves an
        // empty file.
        size_t piece = std::min<size_t>(text.size() - done, 256);
        ASSERT_EQ(storage_file_write(f, text.data() + done, piece), piece) << path;
        done += piece;
    }
    storage_file_close(f);
    storage_file_free(f);
}

std::string read_text(Storage* storage, const std::string& path) {
    File* f = storage_file_alloc(storage);
    std::string text;
    if (storage_file_open(f, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        char piece[256];
        // A read of 0 bytes ends the loop, at the end of the file or on an error, so an error
        // part-way gives the text read so far.
        for (uint32_t n; (n = storage_file_read(f, piece, sizeof piece)) > 0;) {
            text.append(piece, n);
        }
    }
    storage_file_close(f);
    storage_file_free(f);
    return text;
}

TovuThread* start_thread(const char* name, const char* appid, std::function<void()> body) {
    // The body moves to the heap because this function returns while the thread may still need it.
    // The application id is set before the start, so the body never runs without it.
    TovuThread* thread =
        tovu_thread_alloc_ex(name, 8192, thread_body, new std::function<void()>(std::move(body)));
    tovu_thread_set_appid(thread, appid);
    tovu_thread_start(thread);
    return thread;
}

void join_thread(TovuThread* thread) {
    tovu_thread_join(thread);
    tovu_thread_free(thread);
}

void* dma_memory(size_t bytes) {
    alignas(8) static uint8_t area[16u << 20];
    static size_t used = 0;
    // Rounds up to a multiple of 8 (13 becomes 16), which keeps the next block's start aligned
    // too.
    bytes = (bytes + 7) & ~size_t(7);
    if (used + bytes > sizeof area) {
        ADD_FAILURE() << "the tests' DMA memory is used up";
        return area;
    }
    void* p = area + used;
    used += bytes;
    return p;
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    // The same seed repeats the same bytes, and a shorter pattern is the beginning of a longer
    // one. Adding 1 makes seed 0 start from 1, as a zero state would stay zero through the shifts.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

} // namespace storage_test
