// The whole firmware booted on a fresh emulated core for a board test, as a board past its
// first start: the system models, the board's chips, the console on USART6 written to the
// child's output, the co-processor on its link and the bench's board commands, then the chip's
// reset. The test's own services table (GLIMMET_SERVICES) holds a service of the test's own
// that runs the scenario and ends the child with finish().
#pragma once

#include "dolv/core_test.h"

#include <cstdint>
#include <functional>
#include <string>

namespace dolv::test {

struct BoardOptions {
    cpu::TimeMode mode = cpu::TimeMode::Virtual;
    int timeout_seconds = 300;          // host time after which the child is killed
    bool coprocessor = true;            // the co-processor model on its link
    bool coprocessor_sync_answers = true; // whether it answers the link's sync requests
    bool console = true;                // the console on USART6, written to the child's output
    std::string card_image;             // when set: an SDHC card of this image in the slot
    uint64_t card_bytes = 320ull << 20; // the card's size (the image's)
    std::function<void()> before_models; // runs first (a state folder of the test's own)
    std::function<void()> after_chips;   // runs after the board's chips (another card)
};

// Boots the firmware in a child process and waits for it to end.
CoreResult boot_board(const BoardOptions& options = {});

// Keeps everything the firmware logs from now on, without its colour sequences (call it in the
// test's service, before the scenario).
void capture_log();

// What capture_log() has kept so far; the test may clear it.
std::string& captured_log();

} // namespace dolv::test
