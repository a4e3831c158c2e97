// What the bench set of the board's physical world, kept across chip resets: the supervisor
// maps it shared before the first firmware process starts, each firmware process writes it as
// commands change the world, and the next one gives it back to its fresh models before the core
// runs. Only one firmware process runs at a time, and the supervisor only holds the memory, so
// it needs no lock. USB power and the battery are not here: the power world keeps them itself,
// in the state folder, across chip resets and power cycles.
#pragma once

#include <cstdint>

namespace dolv::bench {

struct World {
    bool lux_set = false;
    double lux = 0;
    bool light_nack = false; // the light sensor acknowledges nothing
    bool card_out = false;
    bool card_protected = false;
};

// Supervisor: a fresh world in memory shared with the processes it forks; null when that fails.
World* map_shared_world();

// Firmware process: the world in force (the shared one once given, else one of its own).
World& world();
void use_world(World* shared);
// Gives the models what the world holds (before the core runs).
void restore_world();

} // namespace dolv::bench
