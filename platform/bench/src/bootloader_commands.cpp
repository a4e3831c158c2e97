// coproc bootloader: the co-processor's boot loader on USART2 (its phase and rate, the image
// it kept and its verdict), its modes (silent, garbage, fail) and the relay of its Kermit phase
// to a real receiver on a pseudo-terminal. Core context.

#include "coproc_commands.h"

#include "dolv/bench/protocol.h"
#include "dolv/coproc/boot_loader.h"
#include "dolv/coproc/coproc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace dolv::bench {

namespace {

// Bitwise CRC-32 in its reflected form: each byte enters at the low end and is shifted out bit by
// bit, with the polynomial folded in whenever a 1 drops off. The start value of all ones and the
// final inversion are both part of the result, so the nine ASCII bytes "123456789" give cbf43926
// and an empty image gives 00000000.
uint32_t crc32(const std::vector<uint8_t>& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

// Indexed by the boot loader's mode, and the `mode` command also casts a position here back to the
// enum. The order must therefore stay that of `BootLoader::Mode`.
const char* const kModes[] = {"normal", "silent", "garbage", "fail"};
// Indexed by the numeric value of the phase without a bounds check, so a phase added to the enum
// needs its name here at the same position.
const char* const kPhases[] = {"off",  "banner", "menu",       "rates", "rate-confirm",
                               "slot", "kermit", "installing", "done"};
const char* const kVerdicts[] = {"none", "success", "failed"};

// Writes the kept image to a new file (an existing path is refused: the bench overwrites
// nothing).
bool save_image(const std::vector<uint8_t>& image, const std::string& path, std::string& error) {
    // O_EXCL makes the existence check and the creation one step. It also means that the unlinks
    // below only remove a file this call created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // A write may take only part of the data: if 4096 of 10000 bytes go out, the next pass writes
    // 5904 from offset 4096. An empty image skips the loop and leaves an empty file.
    while (done < image.size()) {
        ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The message is built before close and unlink, since either may overwrite errno.
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += size_t(n);
    }
    // Some file systems report a failed write only at close, so success is claimed only after it.
    if (::close(fd) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

} // namespace

// coproc bootloader [enter|leave | mode normal|silent|garbage|fail | receiver pty|none |
// image FILE]
void coproc_bootloader(Call& call) {
    coproc::BootLoader* bl = coproc::boot_loader();
    if (bl == nullptr) {
        call.error("the board has no co-processor boot loader");
        return;
    }
    // Any other second word leaves this negative and falls through to the usage error at the end.
    int restart = call.count() == 2 ? pick(call.arg(1), {"enter", "leave"}) : -1;
    if (restart >= 0) {
        coproc::Coprocessor* peer = coproc::coprocessor();
        if (peer == nullptr || !peer->restart_now(restart == 0)) {
            call.error("the co-processor is held in reset");
        } else {
            call.ok();
        }
        return;
    }
    if (call.count() == 1) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", crc32(bl->image()));
        // A zero character stands for "not set" and would otherwise put a NUL byte into the answer
        // line.
        auto chr = [](char c) { return c == 0 ? std::string("none") : std::string(1, c); };
        call.ok(std::string("phase ") + kPhases[unsigned(bl->phase())] + " rate " +
                std::to_string(bl->baud_rate()) + " mode " + kModes[unsigned(bl->mode())] +
                " sessions " + std::to_string(bl->sessions()) + " type " + chr(bl->image_type()) +
                " slot " + chr(bl->image_slot()) + " image " + std::to_string(bl->image().size()) +
                " crc32 " + crc + " verdict " + kVerdicts[unsigned(bl->verdict())] + " receiver " +
                (bl->relay_path().empty() ? std::string("model") : bl->relay_path()));
        return;
    }
    // A bad value after a known word returns from none of the branches and so ends at the usage
    // error.
    int what = call.count() == 3 ? pick(call.arg(1), {"mode", "receiver", "image"}) : -1;
    if (what == 0) {
        int mode = pick(call.arg(2), {kModes[0], kModes[1], kModes[2], kModes[3]});
        if (mode >= 0) {
            bl->set_mode(coproc::BootLoader::Mode(mode));
            call.ok();
            return;
        }
    } else if (what == 1) {
        int kind = pick(call.arg(2), {"pty", "model"});
        if (kind == 0) {
            std::string error;
            // An empty path is the sign of failure; the reason is then in `error`.
            std::string path = bl->relay_to_pty(error);
            if (path.empty()) {
                call.error(error);
            } else {
                call.ok(path);
            }
            return;
        }
        if (kind == 1) {
            bl->end_relay();
            call.ok();
            return;
        }
    } else if (what == 2) {
        std::string error;
        if (!save_image(bl->image(), std::string(call.arg(2)), error)) {
            call.error(error);
        } else {
            call.ok(std::to_string(bl->image().size()));
        }
        return;
    }
    call.error("usage: coproc bootloader [enter|leave | mode normal|silent|garbage|fail | "
               "receiver pty|model | image FILE]");
}

} // namespace dolv::bench
