// The declared register maps of every peripheral model, as one text: what the strictness tests
// check the models against (register_map.txt beside this folder's sources, made by the
// dolv-register-map tool from the models' own declarations).
//
// A line per register of every register bank (dolv/registers.h), ordered by address:
//   reg <block> <bank address> <instances> <stride> <register> <offset> <reset> <ro> <w1c> <cor>
//       <rsvd> <wo> <locked> <key|->
// and a line per lock of a bank that has locked fields:
//   lock <block> <bank address> <control register> <mask> <register,...|*>
//   lock <block> <bank address> custom
// Numbers are hexadecimal. A model whose registers are declared joins it by being attached in
// attach_declared_models().
//
// Host code, core context only.
#pragma once

#include <string>

namespace dolv::sim {

// Attaches every peripheral model of the chip (the system group, the board's buses, the serial
// ports, the card interface), without a state folder.
void attach_declared_models();

// The register map of every bank attached now, in the format above.
std::string declared_register_map();

} // namespace dolv::sim
