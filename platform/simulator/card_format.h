// The board's card image "card.img" in the state folder, as the simulator prepares it before
// each start of the firmware.
//
// An image that is there is checked as the other state files are: a regular file (or a link to
// one) of whole 512-byte blocks, at least 1 MiB, that opens for reading and writing. A damaged
// one (a folder, empty, cut, too small) stops the simulator with its name and what is wrong, or
// is set aside (--set-aside-damaged) and a new card is made; one that cannot be opened stops it
// and is left as it is.
//
// A missing one is made new: partitioned and formatted as the firmware's repartition leaves it
// (a 0x80000-sector first partition and the rest, both exFAT), with the build's card assets on
// it. It is built under a temporary name, flushed to the disk and only then renamed into place,
// so that a run stopped at any moment leaves either no card or a complete one.
#pragma once

#include <cstdint>
#include <string>

namespace dolv::sim {

constexpr const char* kCardImageFile = "card.img";
constexpr const char* kCardImageTempFile = "card.img.tmp";

// Checks the state folder's card image, or makes a new one of `bytes` with the files that the
// assets manifest lists (cmake/card_assets.cmake; none when the path is empty). Ends the process
// with a message (status 1, nothing half made left behind) when it cannot.
void prepare_card_image(uint64_t bytes, const std::string& assets_manifest);

} // namespace dolv::sim
