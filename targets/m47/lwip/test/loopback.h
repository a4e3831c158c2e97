// TCP between two firmware threads over the loopback interface (127.0.0.1): a client thread
// sends a pattern, the calling thread receives and checks it, answers with the count it received
// and closes. Runs in the kernel, with the stack started.
#pragma once

#include <cstddef>
#include <cstdint>

namespace loopback {

struct Transfer {
    uint64_t received = 0; // bytes the server took in
    bool intact = false;   // each byte as sent
    bool answered = false; // the client read the server's count and its close
};

Transfer tcp_transfer(uint16_t port, size_t bytes, size_t chunk);

} // namespace loopback
