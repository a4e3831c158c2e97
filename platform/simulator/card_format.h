// A new board's card: partitioned and formatted as the firmware's repartition leaves it (a
// 0x80000-sector first partition and the rest, both exFAT), before the firmware first runs.
#pragma once

#include "dolv/sim/sdmmc.h"

#include <string>

namespace dolv::sim {

// Writes the partition table and both file systems on the card's storage with the FAT library.
// False with a message naming the step that failed.
bool format_new_card(Sdmmc& sdmmc, std::string& error);

} // namespace dolv::sim
