// The bench's commands on the backup domain: the firmware's persistent record in backup SRAM, as
// a debug probe reaches it, and the real-time clock (server.cpp adds them).
#pragma once

namespace dolv::bench {

void add_record_commands();

} // namespace dolv::bench
