// The chip's system peripherals as one group: clock and power controllers, backup domain (RTC,
// tamper unit, backup SRAM), GPIO ports with their nets and EXTI, GPDMA1, the flash controller
// (option bytes, OTP, unique id), the random-number generator, SYSCFG and DBGMCU. The simulator and
// the hardware layer's tests attach them before the firmware touches a register.
#pragma once

namespace dolv::sim {

// Attaches every model of the group (idempotent). Set the board's state folder first
// (dolv/sim/board.h): the backup domain and the flash load their contents from it.
void attach_system_models();

} // namespace dolv::sim
