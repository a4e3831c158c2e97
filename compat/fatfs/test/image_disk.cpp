/*
 * Serves the FAT library's sector requests from a host file and supplies the file and process
 * helpers that tests use around it. The driver callbacks share one descriptor and one ImageDisk
 * record; choosing an image links the driver if needed, replaces the descriptor and resets the
 * record. Set write_budget or block_size after choosing the image, because the reset restores
 * their defaults. Tool runs capture their output through a file in the temporary folder.
 */
#include "image_disk.h"

#include "diskio.h"
#include "ff_gen_drv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Both volumes map to physical drive 0; partition 0 lets the library search for the volume itself.
PARTITION VolToPart[FF_VOLUMES] = {{0, 0}, {0, 0}};

namespace fatfs_test {

namespace {

ImageDisk g_disk;
int g_fd = -1;

DSTATUS img_initialize(BYTE) { return g_fd < 0 ? STA_NOINIT : 0; }
DSTATUS img_status(BYTE) { return g_fd < 0 ? STA_NOINIT : 0; }

DRESULT img_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
    if (g_fd < 0) return RES_NOTRDY;
    // Widening to 64 bits keeps the sum from wrapping: sector 0xFFFFFFFF plus 1 would otherwise
    // become 0 and pass the check.
    if (uint64_t(sector) + count > g_disk.sectors) return RES_PARERR;
    ssize_t n = pread(g_fd, buff, size_t(count) * 512, off_t(sector) * 512);
    g_disk.reads++;
    return n == ssize_t(count) * 512 ? RES_OK : RES_ERROR;
}

DRESULT img_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
    if (g_fd < 0) return RES_NOTRDY;
    if (uint64_t(sector) + count > g_disk.sectors) return RES_PARERR;
    // Sectors go out one at a time so the budget can end inside a request. With a budget of 3, one
    // write already counted and count 4, two sectors reach the file and the third returns an
    // error.
    for (UINT i = 0; i < count; ++i) {
        if (g_disk.write_budget >= 0 && g_disk.writes >= g_disk.write_budget) return RES_ERROR;
        g_disk.writes++;
        if (pwrite(g_fd, buff + i * 512, 512, off_t(sector + i) * 512) != 512) return RES_ERROR;
    }
    return RES_OK;
}

DRESULT img_ioctl(BYTE, BYTE cmd, void* buff) {
    if (g_fd < 0) return RES_NOTRDY;
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<DWORD*>(buff) = g_disk.sectors;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = 512;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buff) = g_disk.block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

const Diskio_drvTypeDef kDriver = {img_initialize, img_status, img_read, img_write, img_ioctl};

void link_once() {
    static bool linked = false;
    if (linked) return;
    char path[4];
    if (FATFS_LinkDriverEx(&kDriver, path, 0) != 0) throw std::runtime_error("link failed");
    linked = true;
}

void open_image(const std::string& path, int flags) {
    link_once();
    if (g_fd >= 0) close(g_fd);
    g_fd = open(path.c_str(), flags, 0644);
    if (g_fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    off_t size = lseek(g_fd, 0, SEEK_END);
    // Clears the counters and budget of the previous image. The sector count below rounds down, so
    // a 1000-byte file gives 1 sector.
    g_disk = ImageDisk{};
    g_disk.path = path;
    g_disk.sectors = uint32_t(size / 512);
}

} // namespace

ImageDisk& disk() { return g_disk; }

void use_new_image(const std::string& path, uint64_t bytes) {
    open_image(path, O_RDWR | O_CREAT | O_TRUNC);
    if (ftruncate(g_fd, off_t(bytes)) != 0) throw std::runtime_error("cannot size " + path);
    // The file was empty when open_image measured it, so the count is set again after sizing.
    g_disk.sectors = uint32_t(bytes / 512);
}

void use_image(const std::string& path) { open_image(path, O_RDWR); }

const std::string& temp_dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/fatfs_test.XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        std::string d = tmpl;
        // The atexit handler cannot capture d, so it needs a static copy. Constructing keep before
        // registering the handler means the handler runs before keep is destroyed.
        static std::string keep = d;
        std::atexit([] { std::filesystem::remove_all(keep); });
        return d;
    }();
    return dir;
}

ToolResult run_tool(const std::vector<std::string>& argv) {
    ToolResult r;
    // Calling temp_dir before fork creates the folder in the parent, so both processes use the
    // same path.
    std::string out = temp_dir() + "/tool_output";
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            // Both streams share one file offset, so errors and normal output follow each other
            // instead of overwriting.
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0) dup2(nul, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        execvp(args[0], args.data());
        // Reached when execvp fails. _exit skips the atexit handlers; a plain exit here would
        // delete the parent's temporary folder.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto bytes = read_file(out);
    r.output.assign(bytes.begin(), bytes.end());
    return r;
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    // Xorshift never leaves state 0, so the added 1 lets seed 0 work: it starts at 1, the first
    // round gives 0x42021, and the first byte is 0x21. Equal seeds repeat the same data.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
        std::fclose(f);
        throw std::runtime_error("short write " + path);
    }
    // Buffered data may reach the disk only at fclose, so its result counts as part of the write.
    if (std::fclose(f) != 0) throw std::runtime_error("cannot close " + path);
}

void extract(const std::string& src, uint64_t offset, uint64_t size, const std::string& dst) {
    int in = open(src.c_str(), O_RDONLY);
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) throw std::runtime_error("extract: cannot open " + src + " or " + dst);
    std::vector<uint8_t> buf(1 << 20);
    static const std::vector<uint8_t> zero(1 << 20);
    for (uint64_t done = 0; done < size;) {
        size_t n = size_t(std::min<uint64_t>(buf.size(), size - done));
        if (pread(in, buf.data(), n, off_t(offset + done)) != ssize_t(n)) throw std::runtime_error("extract: short read");
        // Zero runs stay holes
        if (std::memcmp(buf.data(), zero.data(), n) != 0 &&
            pwrite(out, buf.data(), n, off_t(done)) != ssize_t(n))
            throw std::runtime_error("extract: short write");
        done += n;
    }
    // Skipped zero blocks at the end leave the file short: 3 MiB whose last MiB is zero ends at 2
    // MiB until this call.
    if (ftruncate(out, off_t(size)) != 0) throw std::runtime_error("extract: cannot size " + dst);
    close(in);
    if (close(out) != 0) throw std::runtime_error("extract: cannot close " + dst);
}

} // namespace fatfs_test
