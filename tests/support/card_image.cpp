/*
 * Builds a partitioned card image on the host and fills its second volume by running external
 * tools. make_fat32_card() writes the partition table itself, then has run_tool() format both
 * volumes, make folders and copy files, in that order, since each step needs what the one before
 * left in the image. A failed format or copy is recorded as a non-fatal expectation, so the image
 * path is returned even then.
 */
#include "card_image.h"

#include "dolv/core_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dolv::test {

namespace {

constexpr uint32_t kFirstSector = 63;
// In 512-byte sectors: 0x80000 is 524,288 sectors, or 256 MiB, so the second partition starts at
// sector 63 + 524,288 = 524,351.
constexpr uint32_t kBackupSectors = 0x80000;

} // namespace

ToolResult run_tool(const std::vector<std::string>& argv) {
    ToolResult result;
    int pipefd[2];
    if (argv.empty() || ::pipe(pipefd) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        // Drains the pipe before waiting, because a tool that filled it would block forever if the
        // parent waited first. End of file arrives only because the parent has closed its own
        // write end.
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) {
            result.output.append(buf, size_t(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        result.output = "cannot start " + argv[0];
    }
    ::close(pipefd[0]);
    return result;
}

std::string make_fat32_card(const std::vector<CardFile>& files) {
    std::string folder = temporary_dir("dolv_card");
    std::string image = folder + "/card.img";
    int fd = ::open(image.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    EXPECT_GE(fd, 0) << image;
    EXPECT_EQ(::ftruncate(fd, off_t(kTestCardBytes)), 0);
    const uint32_t ext_first = kFirstSector + kBackupSectors;
    const uint32_t ext_sectors = uint32_t(kTestCardBytes / 512) - ext_first;
    const uint32_t parts[2][2] = {{kFirstSector, kBackupSectors}, {ext_first, ext_sectors}};
    uint8_t mbr[512] = {};
    for (int i = 0; i < 2; ++i) {
        uint8_t* e = mbr + 446 + 16 * i;
        e[4] = 0x07;
        std::memcpy(e + 8, &parts[i][0], 4);
        std::memcpy(e + 12, &parts[i][1], 4);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    EXPECT_EQ(::pwrite(fd, mbr, sizeof mbr, 0), ssize_t(sizeof mbr));
    ::close(fd);
    for (const auto& p : parts) {
        // mkfs.fat takes the offset in sectors but the size in 1024-byte blocks, hence the
        // halving. One sector per cluster keeps the 131,009-sector second volume above FAT32's
        // minimum of 65,525 clusters; two would not.
        ToolResult t = run_tool({"mkfs.fat", "-F", "32", "-s", "1", "--offset",
                                 std::to_string(p[0]), image, std::to_string(p[1] / 2)});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    // mtools wants the volume's start in bytes after "@@": 524,351 * 512 = 268,467,712.
    const std::string ext = image + "@@" + std::to_string(uint64_t(ext_first) * 512);
    int serial = 0;
    for (const CardFile& f : files) {
        // Its folders first, then the file
        for (size_t slash = f.path.find('/'); slash != std::string::npos;
             slash = f.path.find('/', slash + 1)) {
            // For "a/b/c.snd" this makes "a", then "a/b"; -D s skips a folder that an earlier file
            // already made.
            run_tool({"mmd", "-D", "s", "-i", ext, "::/" + f.path.substr(0, slash)});
        }
        std::string host = folder + "/file" + std::to_string(++serial);
        int out = ::open(host.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(out, 0) << host;
        EXPECT_EQ(::write(out, f.bytes.data(), f.bytes.size()), ssize_t(f.bytes.size()));
        ::close(out);
        ToolResult t = run_tool({"mcopy", "-o", "-i", ext, host, "::/" + f.path});
        EXPECT_EQ(t.status, 0) << f.path << ": " << t.output;
        ::unlink(host.c_str());
    }
    return image;
}

} // namespace dolv::test
