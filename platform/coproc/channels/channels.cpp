#include "channels.h"

namespace dolv::coproc {

// A channel module adds its factory here, one line each, e.g.
//     peer.set_handler(kChannelInput, make_input_channel());
// Frames on channels without a module are counted and dropped by the link.
void install_channels(Coprocessor& peer) {
    (void)peer;
}

} // namespace dolv::coproc
