// The bench's commands of the computer on the USB port (computer), added with the board's own.
#pragma once

namespace dolv::bench {

void add_computer_commands();

} // namespace dolv::bench
