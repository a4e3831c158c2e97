// What the bench set of the board's physical world, kept across chip resets: the supervisor
// maps it shared before the first firmware process starts, each firmware process writes it as
// commands change the world and as it ends, and the next one gives it back to its fresh models
// before the core runs. Only one firmware process runs at a time, and the supervisor only
// holds the memory, so it needs no lock.
#pragma once

#include <cstdint>

namespace dolv::bench {

struct World {
    bool usb_plugged = false;
    uint32_t usb_mv = 0, usb_ma = 0;
    bool battery_known = false; // the fields below hold what the last process left
    bool battery_present = true;
    double state_of_charge = 0, temperature_c = 0;
    bool lux_set = false;
    double lux = 0;
    bool card_out = false;
    bool card_protected = false;
};

// Supervisor: a fresh world in memory shared with the processes it forks; null when that fails.
World* map_shared_world();

// Firmware process: the world in force (the shared one once given, else one of its own).
World& world();
void use_world(World* shared);
// Gives the models what the world holds (before the core runs), and saves the battery's state
// when the process ends.
void restore_world();

} // namespace dolv::bench
