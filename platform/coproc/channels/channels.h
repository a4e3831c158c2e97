// The co-processor's behaviour per channel: one small module per channel in this folder, each
// with a factory of its ChannelHandler, installed by install_channels().
#pragma once

#include "dolv/coproc/coproc.h"

namespace dolv::coproc {

// Gives every channel that has a module its handler.
void install_channels(Coprocessor& peer);

} // namespace dolv::coproc
