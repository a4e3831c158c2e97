// Pacing of the emulated core's virtual time for the bridges to programs outside the board.
//
// Host code.
#pragma once

#include <cstdint>

namespace dolv::cpu {

// Virtual time, while an answer from outside the board may be on its way (a peer on a TAP device
// or behind the user-mode network): for the next `window_ns` of host time the idle core lets its
// time run no faster than the host's (it sleeps for the span it would jump, woken early by
// posts), so the answer comes in before timeouts the firmware set meanwhile run out. The window
// ends by itself; a later call extends it. From any thread; real time ignores it.
void pace_real_time(uint64_t window_ns);

} // namespace dolv::cpu
