// SAI1, the serial audio interface, and the three-wire audio link that its block A drives on the
// board (PA8 bit clock, PA9 frame sync, PA10 data, alternate function 13).
//
// Registers (chip/sai.h) are declared as the reference manual gives them (dolv/registers.h):
// reset values (CR1 with 8-bit data, FRCR with an 8-bit frame), SR read-only, CLRFR write-only,
// reserved bits zero, and a block's CR1 (all but SAIEN and DMAEN), FRCR, SLOTR and CR2's
// companding, tristate and flush bits frozen while the block is enabled. Writes need the bus
// clock (APB2ENR SAI1EN) and are lost while it is held in reset; its reset returns the model to
// its reset state.
//
// A block is a master transmitter (the other modes, synchronous blocks, the SPDIF and AC'97
// protocols and companding are not modelled: a block enabled so stops the board with a message).
// Its FIFO holds 8 words written through DR (a write to a full FIFO is lost); SR shows its level
// (FLVL) and its request (FREQ: the level at or below the threshold of CR2 FTH: empty, 1/4, 1/2,
// 3/4 of 8 words, or not full), and with DMAEN the request is the block's DMA request line
// (SAI1_A 36, SAI1_B 37), whether the block runs or not (so the FIFO can be filled before it
// starts). CR2 FFLUSH empties the FIFO while the block is disabled.
//
// Setting SAIEN starts the block when its kernel clock runs (RCC CCIPR2 SAI1SEL: PLL1 P or
// HSI16; otherwise SAIEN does not read back set) and, with the master clock divider in use
// (NODIV 0), the frame is a power of two of 8 to 256 bit clocks; otherwise it sets WCKCFG and
// stays disabled. The frame rate is the kernel clock / (MCKDIV x 256 x (OSR + 1)) (MCKDIV 0
// counts as 1), or with NODIV the bit clock (kernel clock / MCKDIV) / frame length. One bit
// clock after each frame starts the block takes the frame's words from the FIFO (one word for
// both slots in mono mode, else one per enabled slot): an empty FIFO is an underrun (SR OVRUDR,
// the slots carry 0, counted); CR2 MUTE sends 0. Clearing SAIEN takes effect at the end of the
// frame in progress (SAIEN reads 1 until then). The interrupt line SAI1_IRQn is a level of
// SR & IMR of both blocks. In real time, a host that falls more than a frame behind resumes the
// frames from the present instead of catching up in a burst (which would find the FIFO empty
// that the DMA keeps filled on the chip).
//
// Block A's frames reach the listener (the amplifier on the board) while its three pins are in
// alternate function 13; the bit-level waveform is not modelled, only what each frame carries.
//
// Host code, core context only.
#pragma once

#include <cstdint>

namespace dolv::sim {

// The framing of block A as a chip on the link sees it.
struct AudioLinkFormat {
    uint32_t frame_rate_hz = 0;     // frames a second (whole hertz)
    uint64_t frame_ps = 0;          // one frame
    unsigned frame_bits = 0;        // bit clocks a frame
    unsigned sync_active_bits = 0;  // frame-sync active length
    bool sync_active_low = false;   // FSPOL 0
    bool sync_channel_side = false; // FSDEF 1: the frame sync tells the two halves apart
    bool sync_one_bit_early = false; // FSOFF 1: asserted one bit before the first data bit
    bool data_on_falling_edge = false; // CKSTR 1: the receiver samples on the rising edge
    bool lsb_first = false;
    unsigned data_bits = 0;   // per slot
    unsigned slot_bits = 0;
    unsigned slots = 0;
    unsigned first_bit_offset = 0; // FBOFF
};

// The chip on the receiving end of block A's link.
class AudioLinkListener {
public:
    virtual ~AudioLinkListener() = default;
    // The block started its frames with this format.
    virtual void link_started(const AudioLinkFormat& format) = 0;
    // One frame: what slots 0 and 1 carry (the data bits, sign-extended).
    virtual void link_frame(int32_t slot0, int32_t slot1) = 0;
    // The block stopped (disabled or reset), or its pins left the link.
    virtual void link_stopped() = 0;
};

// Attaches SAI1 (once per process; later calls do nothing).
void attach_sai1();
// The chip that listens to block A (null: nobody).
void sai1_set_listener(AudioLinkListener* listener);
// Block A's underruns since the model was attached (the firmware clearing OVRUDR does not
// change it).
uint64_t sai1_underruns();
// Block A's frame rate while it runs, or the last one it ran at (0: it never ran).
uint32_t sai1_frame_rate_hz();
bool sai1_running();

} // namespace dolv::sim
