// The octo-SPI interface OCTOSPI1 and its I/O manager, as the front LED chain uses them: indirect
// write mode, and the lines it drives clock by clock.
//
// Registers as the reference manual gives them (dolv/registers.h): SR read-only, FCR clears TEF,
// TCF, SMF and TOF by writing 1; CR FMODE, DCR1 to DCR4, DLR, AR, CCR, TCR, IR, ABR and the write
// configuration registers take writes only while BUSY is clear. Writes need the bus clock
// (AHB2ENR2 OCTOSPI1EN); a reset pulse returns the block to its reset state.
//
// Indirect write (FMODE 0) with EN set: with no instruction, address or alternate-byte phase the
// transfer starts at the first write to DR, BUSY is set, and it lasts DLR + 1 bytes (TCF then,
// BUSY cleared), or for ever with DLR all ones. Bytes go through a 32-byte FIFO to the lines at
// the clock of the kernel clock (RCC CCIPR2 OCTOSPISEL) divided by PRESCALER + 1: one clock per
// bit on one line, per two bits on two lines (IO1 carries bits 7, 5, 3, 1 of each byte and IO0
// bits 6, 4, 2, 0, most significant first), per four on four. FTF is set while the FIFO has
// FTHRES + 1 free bytes; with DMAEN that is the DMA request (OCTOSPI1). A write to a full FIFO
// waits on the bus (the byte is taken). While the FIFO is empty the clock stops and the data
// lines drop to low (the board's pull-downs), which the device sees as the end of a burst; the
// writes of one DMA burst always reach the lines without such a gap.
//
// The device sees each clock only while the I/O manager's port 1 passes the clock and IO[3:0]
// of OCTOSPI1 (PCR1 CLKEN and IOLEN, sources OCTOSPI1) and the pins are in alternate function
// 10: CLK on PB10, IO0 on PB1, IO1 on PB0 (a line whose pin is not connected reads low).
//
// Host code, core context only.
#pragma once

#include <cstdint>

namespace dolv::sim {

class OctospiDevice {
public:
    virtual ~OctospiDevice() = default;
    // `clocks` rising clock edges (1 to 8) one after another, as one byte puts them on the
    // lines: bit k of `io0` and of `io1` is the level of IO0 and of IO1 at clock `clocks - 1 - k`
    // (the first clock in the highest bit).
    virtual void octospi_clocks(unsigned clocks, uint8_t io0, uint8_t io1) = 0;
    // The clock stopped and the lines dropped (the FIFO ran empty).
    virtual void octospi_idle() = 0;
};

// Attaches OCTOSPI1 and the I/O manager (once per process; later calls do nothing).
void attach_octospi1();
void set_octospi1_device(OctospiDevice* device);
// Bytes that left OCTOSPI1 on its lines since attach.
uint64_t octospi1_bytes_sent();
// The time one byte takes on the lines with the current settings (0: no clock).
uint64_t octospi1_byte_time_ps();

} // namespace dolv::sim
