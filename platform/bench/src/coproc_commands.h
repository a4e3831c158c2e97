// The bench's commands of the co-processor (coproc, lights, matter), added with the board's own.
#pragma once

namespace dolv::bench {

void add_coproc_commands();

class Call;
// coproc bootloader ...: the co-processor's boot loader (bootloader_commands.cpp).
void coproc_bootloader(Call& call);
// wifi: the co-processor's Wi-Fi side (wifi_commands.cpp).
void add_wifi_commands();

// The answer of a command that needs the board running while it has no supply.
constexpr const char* kBoardOff =
    "the board is off (no supply): plug USB or put a charged battery in";

} // namespace dolv::bench
