// A new board's card: partitioned and formatted as the firmware's repartition leaves it (a
// 0x80000-sector first partition and the rest, both exFAT), with the build's card assets on it,
// before the firmware first runs.
#pragma once

#include "dolv/sim/sdmmc.h"

#include <string>

namespace dolv::sim {

// Writes the partition table and both file systems on the card's storage with the FAT library,
// then copies every file that the assets manifest lists (cmake/card_assets.cmake; none when the
// path is empty) to its card path. False with a message naming the step or file that failed.
bool format_new_card(Sdmmc& sdmmc, const std::string& assets_manifest, std::string& error);

} // namespace dolv::sim
