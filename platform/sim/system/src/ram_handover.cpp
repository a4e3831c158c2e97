/*
 * Records the moment the firmware jumps to an image in RAM. attach_ram_handover registers an exit
 * hook; on a jump into RAM the hook has observe_ram_handover measure the image, format_handover
 * turn the result into one line, and write_state_file keep that line. read_last_handover parses
 * the same line back, so the order of the keys and the number formats must stay equal on both
 * sides.
 */
#include "dolv/sim/ram_handover.h"

#include "chip/memory_map.h"
#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/sim/state_folder.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dolv::sim {

namespace {

// The common reflected CRC-32, bit by bit: the text "123456789" gives 0xCBF43926, and no bytes at
// all give 0.
uint32_t crc32_of(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

bool attached = false;

} // namespace

Handover observe_ram_handover(uint32_t load_address) {
    Handover h;
    h.load_address = load_address;
    const uint32_t end = SRAM1_BASE + SRAM_SIZE_MAX;
    // Outside the RAM only the address is filled in; size and checksum stay 0, as they do for RAM
    // that is all zero.
    if (load_address < SRAM1_BASE || load_address >= end) {
        return h;
    }
    const auto* ram = static_cast<const uint8_t*>(chip::host_pointer(load_address));
    size_t span = end - load_address;
    while (span > 0 && ram[span - 1] == 0) {
        --span;
    }
    h.size = uint32_t(span);
    h.crc32 = crc32_of(ram, span);
    // Depends on the room up to the end of RAM, not on `span`: an image whose trailing zeros were
    // trimmed below 8 bytes still has both words read.
    if (end - load_address >= 8) {
        std::memcpy(&h.stack_pointer, ram, 4);
        std::memcpy(&h.reset, ram + 4, 4);
    }
    return h;
}

std::string format_handover(const Handover& h) {
    // The longest record takes 98 characters, so nothing is cut off.
    char text[160];
    std::snprintf(text, sizeof text,
                  "load_address 0x%08" PRIx32 " stack_pointer 0x%08" PRIx32 " reset 0x%08" PRIx32
                  " size %" PRIu32 " crc32 0x%08" PRIx32,
                  h.load_address, h.stack_pointer, h.reset, h.size, h.crc32);
    return text;
}

void attach_ram_handover() {
    if (attached) {
        return;
    }
    attached = true;
    cpu::on_exit([](int code) {
        if (code != cpu::kExitJump) {
            return;
        }
        uint32_t target = cpu::last_jump_target();
        if (target < SRAM1_BASE || target >= SRAM1_BASE + SRAM_SIZE_MAX) {
            return; // the boot loader or flash: nothing loaded at run time
        }
        Handover h = observe_ram_handover(target);
        std::string line = format_handover(h);
        std::fprintf(stderr, "dolv-sim: handed to the image in RAM (not run here): %s\n",
                     line.c_str());
        std::string error;
        // A failed write is only reported; the exit goes on.
        if (!opened_state_folder().empty() && !write_state_file(kHandoverFile, line + "\n", error)) {
            std::fprintf(stderr, "dolv-sim: cannot keep the hand-over: %s\n", error.c_str());
        }
    });
}

// Use `h` only when this returns true: a bad record may already have filled some fields.
bool read_last_handover(Handover& h, std::string& error) {
    std::string text;
    if (!read_state_file(kHandoverFile, text)) {
        error = "no hand-over recorded";
        return false;
    }
    std::vector<std::vector<std::string_view>> lines;
    if (!split_state_lines(text, lines, error)) {
        error = std::string(kHandoverFile) + ": " + error;
        return false;
    }
    static const char* const kKeys[] = {"load_address", "stack_pointer", "reset", "size",
                                        "crc32"};
    uint32_t* fields[] = {&h.load_address, &h.stack_pointer, &h.reset, &h.size, &h.crc32};
    // One line of five key and value pairs, hence ten words.
    bool ok = lines.size() == 1 && lines[0].size() == 10;
    for (size_t i = 0; ok && i < 5; ++i) {
        std::string_view key = lines[0][2 * i];
        std::string_view value = lines[0][2 * i + 1];
        ok = key == kKeys[i];
        if (ok && key == "size") {
            uint64_t n = 0;
            ok = parse_decimal(value, UINT32_MAX, n);
            *fields[i] = uint32_t(n);
        } else if (ok) {
            // Exactly "0x" and eight lower-case digits, as format_handover prints them, so the
            // value fits 32 bits.
            ok = value.size() == 10 && value.substr(0, 2) == "0x" &&
                 value.find_first_not_of("0123456789abcdef", 2) == std::string_view::npos;
            if (ok) {
                *fields[i] = uint32_t(std::strtoul(std::string(value.substr(2)).c_str(),
                                                   nullptr, 16));
            }
        }
    }
    if (!ok) {
        error = std::string(kHandoverFile) + ": not a hand-over record";
    }
    return ok;
}

} // namespace dolv::sim
