// The chip's RAM at 0x20000000 as the board sees it when the firmware hands the core to an image
// loaded there (the updater stage). The emulated core cannot run that image (it is ARM code):
// the board records the start instead, as a debugger attached at that moment would see it.
//
// The record: the vector table's initial stack pointer and reset address (its first two words),
// and the size and CRC-32 of the image. The board's RAM powers up zeroed and nothing but a
// loaded image writes it, so the image's size is taken as the span from the load address to
// the last non-zero byte (an image's own trailing zero bytes are not told apart from untouched
// RAM). It is printed on the standard error and kept in the state folder's "handover" file,
// where the bench reads the last one.
//
// Host code, no firmware dependency.
#pragma once

#include <cstdint>
#include <string>

namespace dolv::sim {

constexpr const char* kHandoverFile = "handover";

struct Handover {
    uint32_t load_address = 0;
    uint32_t stack_pointer = 0;
    uint32_t reset = 0;
    uint32_t size = 0;
    uint32_t crc32 = 0;
};

// Registers the exit hook that records a hand-over into RAM (idempotent; the state folder must
// be open when the firmware jumps).
void attach_ram_handover();

// The hand-over an image at `load_address` receives now (what the hook records).
Handover observe_ram_handover(uint32_t load_address);

// The text of a record ("stack_pointer 0x20010000 reset 0x20000101 size 1024 crc32 0x...").
std::string format_handover(const Handover& handover);

// The last hand-over kept in the state folder: false when there is none; a damaged file gives
// false with `error` set.
bool read_last_handover(Handover& handover, std::string& error);

} // namespace dolv::sim
