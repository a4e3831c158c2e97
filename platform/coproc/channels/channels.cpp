#include "channels.h"

#include "dolv/coproc/input_channel.h"

namespace dolv::coproc {

// A channel module adds its factory here, one line each, e.g.
//     peer.set_handler(kChannelInput, make_input_channel(peer));
// Frames on channels without a module are counted and dropped by the link.
void install_channels(Coprocessor& peer) {
    peer.set_handler(kChannelInput, make_input_channel(peer));
}

} // namespace dolv::coproc
