#include "audio_board.h"

#include "storage.h"

#include "dolv/bench/protocol.h"
#include "board_bench.h"
#include "board_boot.h"
#include "dolv/sim/sdmmc.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"

#include <gtest/gtest.h>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "glimmet_tables.h"

extern char** environ;
int32_t storage_srv(void* context);

namespace {

void (*scenario_body)(Audio* audio) = nullptr;

int32_t audio_test_srv(void*) {
    scenario_body(static_cast<Audio*>(tovu_record_open(RECORD_AUDIO)));
    dolv::test::finish();
}

constexpr uint64_t kCardBytes = 320ull << 20;
constexpr uint32_t kFirstSector = 63;
constexpr uint32_t kBackupSectors = 0x80000;

} // namespace

// The services the audio service builds on, the audio service and the test's own, in the order
// of the generated table.
const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, GlimmetInternalApplicationFlagDefault},
    {audio_srv, "AudioSrv", "audio", 2048, GlimmetInternalApplicationFlagDefault},
    {audio_test_srv, "AudioTestSrv", "audio_test", 8192, GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SERVICES_COUNT = sizeof(GLIMMET_SERVICES) / sizeof(GLIMMET_SERVICES[0]);

namespace audio_board {

ToolResult run_tool(const std::vector<std::string>& argv) {
    ToolResult result;
    int pipefd[2];
    if (::pipe(pipefd) != 0) {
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

std::string make_card(const std::vector<CardFile>& files) {
    std::string image = dolv::test::temporary_dir("dolv_audio_card") + "/card.img";
    int fd = ::open(image.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(kCardBytes)), 0);
    const uint32_t ext_first = kFirstSector + kBackupSectors;
    const uint32_t ext_sectors = uint32_t(kCardBytes / 512) - ext_first;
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
        ToolResult t =
            run_tool({"mkfs.fat", "-F", "32", "-s", "1", "--offset",
                                    std::to_string(p[0]), image, std::to_string(p[1] / 2)});
        EXPECT_EQ(t.status, 0) << t.output;
    }
    const std::string ext = image + "@@" + std::to_string(uint64_t(ext_first) * 512);
    std::string scratch = dolv::test::temporary_dir("dolv_audio_files");
    int serial = 0;
    for (const CardFile& f : files) {
        // Its folders first, then the file
        for (size_t slash = f.path.find('/'); slash != std::string::npos;
             slash = f.path.find('/', slash + 1)) {
            run_tool({"mmd", "-D", "s", "-i", ext, "::/" + f.path.substr(0, slash)});
        }
        std::string host = scratch + "/" + std::to_string(++serial);
        int out = ::open(host.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_EQ(::write(out, f.bytes.data(), f.bytes.size()), ssize_t(f.bytes.size()));
        ::close(out);
        ToolResult t = run_tool({"mcopy", "-o", "-i", ext, host, "::/" + f.path});
        EXPECT_EQ(t.status, 0) << f.path << ": " << t.output;
    }
    return image;
}

dolv::test::CoreResult boot(const std::string& card_image, void (*scenario)(Audio* audio),
                            dolv::cpu::TimeMode mode, int timeout_seconds) {
    static std::string image;
    scenario_body = scenario;
    image = card_image;
    dolv::test::BoardOptions options;
    options.mode = mode;
    options.timeout_seconds = timeout_seconds;
    options.coprocessor = false;
    options.after_chips = [] {
        dolv::sim::CardConfig card;
        card.kind = dolv::sim::CardKind::SdHigh;
        card.bytes = kCardBytes;
        dolv::sim::attach_sdmmc(card).insert_card(card, image);
    };
    return dolv::test::boot_board(options);
}

std::string bench(const std::string& line) {
    return dolv::test::bench(line);
}

std::string snd(const std::vector<int16_t>& samples) {
    std::string bytes;
    for (int16_t s : samples) {
        bytes.push_back(char(uint16_t(s) & 0xFFu));
        bytes.push_back(char(uint16_t(s) >> 8));
    }
    return bytes;
}

} // namespace audio_board
