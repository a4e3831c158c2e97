// The bench's commands of the co-processor (coproc, lights, matter), added with the board's own.
#pragma once

namespace dolv::bench {

void add_coproc_commands();

} // namespace dolv::bench
