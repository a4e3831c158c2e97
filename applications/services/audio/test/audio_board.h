// The whole firmware for the audio service's tests and benchmark: the board boots through main
// with the storage service, the audio service and a last service of the test's own that runs a
// scenario once the record "audio" is published, as an application would. The card is one the
// system's FAT tools made, holding the test's files; the bench's commands read the amplifier.
#pragma once

#include "audio.h"

#include "card_image.h"
#include "dolv/core_test.h"
#include "dolv/cpu.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace audio_board {

// The card's files and tools (no shell), and a card image (two FAT32 volumes) with files on
// "/ext".
using dolv::test::CardFile;
using dolv::test::ToolResult;
using dolv::test::run_tool;
inline std::string make_card(const std::vector<CardFile>& files) {
    return dolv::test::make_fat32_card(files);
}

// Boots a board with this card in a child process and runs `scenario` in the service
// "AudioTestSrv"; the child ends when the scenario returns.
dolv::test::CoreResult boot(const std::string& card_image, void (*scenario)(Audio* audio),
                            dolv::cpu::TimeMode mode = dolv::cpu::TimeMode::Virtual,
                            int timeout_seconds = 240);

// Runs a bench command line in the calling thread, as the bench's server does, and waits (at
// most 2 s of the board's time) for its answer.
std::string bench(const std::string& line);

// The samples as a sound file's bytes (16-bit little-endian).
std::string snd(const std::vector<int16_t>& samples);

} // namespace audio_board
