// Run-length encoding of screen frames on the emulated core (the screen stream encodes at most
// 10 frames a second into a 7000-byte destination): time per frame and encoded size for the
// front display's RGB frame (72 x 16, 3-byte blocks) and the back display's packed grey frame
// (160 x 80 at 4 bits, 2-byte blocks), with flat, typical and noisy contents. Reports only.
#include "firmware_test.h"

#include "toolbox/rle.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

enum class Content { Flat, Text, Noise };

std::vector<uint8_t> frame(size_t bytes, size_t block, Content content) {
    std::vector<uint8_t> f(bytes, 0);
    uint32_t seed = 7;
    for (size_t i = 0; i < bytes; i += block) {
        seed = seed * 1103515245u + 12345u;
        bool lit = false;
        if (content == Content::Text) {
            lit = (seed >> 16) % 5 == 0; // a fifth of the blocks lit, as text on a dark screen
        } else if (content == Content::Noise) {
            lit = true;
        }
        for (size_t k = 0; k < block && i + k < bytes; ++k) {
            f[i + k] = lit ? uint8_t(seed >> (8 + 3 * k)) : 0;
        }
    }
    return f;
}

} // namespace

int main() {
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    options.log_to_output = false;
    options.core.mode = dolv::cpu::TimeMode::Real;
    dolv::test::CoreResult r = dolv::test::run_firmware(
        [] {
            struct Screen {
                const char* name;
                size_t bytes, block;
            } screens[] = {{"front 72x16 RGB", 72 * 16 * 3, 3},
                           {"back 160x80 grey", 160 * 80 / 2, 2}};
            const char* names[] = {"flat", "text", "noise"};
            std::printf("| frame | content | encoded bytes | per frame |\n|---|---|---|---|\n");
            for (const Screen& s : screens) {
                for (int c = 0; c < 3; ++c) {
                    std::vector<uint8_t> f = frame(s.bytes, s.block, Content(c));
                    std::vector<uint8_t> out(7000);
                    size_t length = 0;
                    bool ok = false;
                    constexpr int kRounds = 2000;
                    auto t0 = std::chrono::steady_clock::now();
                    for (int i = 0; i < kRounds; ++i) {
                        ok = rle_compress(f.data(), f.size(), out.data(), out.size(), s.block,
                                          &length);
                    }
                    double us = std::chrono::duration<double, std::micro>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count() /
                                kRounds;
                    if (ok) {
                        std::printf("| %s | %s | %zu | %.1f us |\n", s.name, names[c], length, us);
                    } else {
                        std::printf("| %s | %s | does not fit (false) | %.1f us |\n", s.name,
                                    names[c], us);
                    }
                }
            }
            std::fflush(stdout);
        },
        options);
    std::fputs(r.output.c_str(), stdout);
    return r.exit_code;
}
