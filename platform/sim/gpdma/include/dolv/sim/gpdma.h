// The GPDMA1 controller: sixteen channels that move data between memory and peripheral registers
// with the bus-master functions of dolv/chip.h.
//
// A channel starts when its enable bit is set (CCR EN; writing 0 there is ignored, as on the
// chip: a channel stops at the end of its transfer, or by suspend and reset). What it does:
// - memory to memory (CTR2 SWREQ): the whole block at once;
// - on a hardware request (CTR2 REQSEL, dolv/sim/dma_request.h): one burst per serviced request
//   on the requesting side (the destination with DREQ, else the source): (burst length x data
//   width) bytes, read in source beats and written in destination beats, addresses incremented
//   as SINC/DINC say; while the line stays active the channel keeps servicing it, one burst at a
//   time on the core's timeline; with a block request (CTR2 BREQ) one request moves the whole
//   block;
// - block size BNDT counted down; half-transfer (HTF) at half the block, transfer complete (TCF)
//   at its end; then, with a linked-list address in CLLR, the next item is loaded from memory
//   (CLBAR high half + CLLR LA) into the registers its update bits name, else the channel goes
//   idle (EN cleared, IDLEF set); registers the item does not update keep their values (CLLR
//   without ULL: the same item again after the next block, so a list may repeat for ever) and
//   BNDT without UB1 is restored to its programmed size;
// - suspend (CCR SUSP: SUSPF and IDLEF at once, transfers held until resumed) and reset (CCR
//   RESET, while suspended or idle: EN and SUSP cleared, the FIFO dropped, flags kept);
// - user-setting error (USEF, the channel not started) for a block size of 0 without a list,
//   data-transfer error (DTEF, the channel stopped) when an address cannot be reached;
// - flags cleared through CFCR; the channel's interrupt line (channels 0-7: IRQ 29-36, 8-15:
//   80-87) is a level (dolv/irq_line.h): asserted while a flag is set whose enable bit (CCR
//   TCIE ... TOIE) is set, so a handler that leaves the flag set is entered again; MISR shows
//   which channels have such a flag;
// - the registers are declared as the reference manual gives them (dolv/registers.h): CSR is
//   read-only, CFCR write-only, and a channel's transfer registers (CLBAR, CTR1, CTR2, CBR1,
//   CSAR, CDAR, CTR3, CBR2, CLLR) and CCR's priority, port and link-step bits ignore writes
//   while the channel is enabled.
// Writes need the controller's clock (AHB1ENR GPDMA1EN) and are lost while it is held in reset;
// a reset of the controller returns every channel to its reset state. Triggers (CTR2 TRIGSEL,
// TRIGPOL): only the single-burst mode (TRIGM 3) is modelled: each event of the selected trigger
// input (dolv/sim/dma_request.h) lets one burst through once the request is active too; an event
// that comes before the previous one was served sets TOF. Another trigger mode with a trigger
// enabled stops the board with a message. A triggered burst is served at the trigger event; the
// controller tells a trigger's source whether its channels are quiet (dolv/sim/dma_request.h).
//
// Host code, core context only.
#pragma once

#include <cstdint>

namespace dolv::sim {

// Attaches the GPDMA1 model and connects it to the DMA request lines (once per process; later
// calls do nothing).
void attach_gpdma();

// Fault injection: status flags (CSR TCF, HTF, ...) left set on a channel, as a transfer whose
// flags nobody cleared leaves them; the channel's interrupt follows.
void gpdma_leave_flags(unsigned channel, uint32_t flags);

// The interrupt line of a GPDMA1 channel.
int gpdma_channel_irq(unsigned channel);

} // namespace dolv::sim
