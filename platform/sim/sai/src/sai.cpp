// The SAI1 model: two audio blocks as master transmitters, their FIFOs, DMA requests and frames.

#include "dolv/sim/sai.h"

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/irq_line.h"
#include "dolv/registers.h"
#include "dolv/sim/dma_request.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace dolv::sim {

namespace {

// Turns register writes into timed audio frames for the two SAI1 blocks. Writes to DR fill a
// block's FIFO, and setting SAIEN makes start() work out the frame timing and schedule an event
// that takes words from the FIFO and reschedules itself frame after frame. Block A's words also go
// to the listener while its pins are on the link. The DMA request and the interrupt level are
// derived from the FIFO level and the registers, so a path that changes either must end in
// update(). A stop is deferred: clearing SAIEN leaves a mark that the next frame event acts on,
// while a peripheral reset stops the frames at once.
#define DOLV_SAI_BLOCK_OFFSET(field) uint32_t(offsetof(SAI_Block_TypeDef, field))
constexpr uint32_t kCr1 = DOLV_SAI_BLOCK_OFFSET(CR1);
constexpr uint32_t kCr2 = DOLV_SAI_BLOCK_OFFSET(CR2);
constexpr uint32_t kFrcr = DOLV_SAI_BLOCK_OFFSET(FRCR);
constexpr uint32_t kSlotr = DOLV_SAI_BLOCK_OFFSET(SLOTR);
constexpr uint32_t kImr = DOLV_SAI_BLOCK_OFFSET(IMR);
constexpr uint32_t kSr = DOLV_SAI_BLOCK_OFFSET(SR);
constexpr uint32_t kClrfr = DOLV_SAI_BLOCK_OFFSET(CLRFR);
constexpr uint32_t kDr = DOLV_SAI_BLOCK_OFFSET(DR);

// Register offsets are counted from the peripheral's base, so the block addresses of the device
// header are reduced to a start and a stride.
constexpr uint32_t kBlockBase = SAI1_Block_A_BASE - SAI1_BASE;
constexpr uint32_t kBlockStride = SAI1_Block_B_BASE - SAI1_Block_A_BASE;
constexpr unsigned kBlocks = 2;
constexpr uint32_t kPdmBase = uint32_t(offsetof(SAI_TypeDef, PDMCR));

constexpr uint32_t kBusBit = 1u << 21; // APB2ENR SAI1EN
constexpr unsigned kFifoWords = 8;
constexpr unsigned kRequests[kBlocks] = {36, 37}; // GPDMA1 requests SAI1_A, SAI1_B

constexpr uint32_t kCr1Bits = SAI_xCR1_MODE | SAI_xCR1_PRTCFG | SAI_xCR1_DS | SAI_xCR1_LSBFIRST |
                              SAI_xCR1_CKSTR | SAI_xCR1_SYNCEN | SAI_xCR1_MONO |
                              SAI_xCR1_OUTDRIV | SAI_xCR1_SAIEN | SAI_xCR1_DMAEN |
                              SAI_xCR1_NODIV | SAI_xCR1_MCKDIV | SAI_xCR1_OSR | SAI_xCR1_MCKEN;
constexpr uint32_t kCr2Bits = 0x0000FFFFu;
constexpr uint32_t kFrcrBits = SAI_xFRCR_FRL | SAI_xFRCR_FSALL | SAI_xFRCR_FSDEF |
                               SAI_xFRCR_FSPOL | SAI_xFRCR_FSOFF;
constexpr uint32_t kSlotrBits =
    SAI_xSLOTR_FBOFF | SAI_xSLOTR_SLOTSZ | SAI_xSLOTR_NBSLOT | SAI_xSLOTR_SLOTEN;
// The same bit positions serve SR, IMR and CLRFR, so the interrupt test and the flag clearing are
// plain ANDs with no shifting.
constexpr uint32_t kFlags = 0x7Fu;
// FREQ has no clear bit: it follows the FIFO level and goes away only when the FIFO is filled or
// the threshold changes.
constexpr uint32_t kClearBits = SAI_xCLRFR_COVRUDR | SAI_xCLRFR_CMUTEDET | SAI_xCLRFR_CWCKCFG |
                                SAI_xCLRFR_CCNRDY | SAI_xCLRFR_CAFSDET | SAI_xCLRFR_CLFSDET;

// The registers as the reference manual declares them. A block's configuration takes writes
// only while the block is disabled: CR1 but for SAIEN and DMAEN, FRCR, SLOTR, and CR2's
// companding, complement, tristate and flush bits.
const chip::RegisterInfo kBlockRegisters[] = {
    {.name = "CR1", .offset = kCr1, .reset = 0x00000040u, .rsvd = ~kCr1Bits,
     .locked = kCr1Bits & uint32_t(~(SAI_xCR1_SAIEN | SAI_xCR1_DMAEN))},
    {.name = "CR2", .offset = kCr2, .rsvd = ~kCr2Bits, .wo = SAI_xCR2_FFLUSH,
     .locked = SAI_xCR2_COMP | SAI_xCR2_CPL | SAI_xCR2_TRIS | SAI_xCR2_FFLUSH},
    {.name = "FRCR", .offset = kFrcr, .reset = 0x00000007u, .rsvd = ~kFrcrBits,
     .locked = kFrcrBits},
    {.name = "SLOTR", .offset = kSlotr, .rsvd = ~kSlotrBits, .locked = kSlotrBits},
    {.name = "IMR", .offset = kImr, .rsvd = ~kFlags},
    {.name = "SR", .offset = kSr, .ro = uint32_t(kFlags | SAI_xSR_FLVL), .rsvd = uint32_t(~(kFlags | SAI_xSR_FLVL))},
    {.name = "CLRFR", .offset = kClrfr, .rsvd = ~kClearBits, .wo = kClearBits},
    {.name = "DR", .offset = kDr, .wo = 0xFFFFFFFFu},
};
const chip::RegisterInfo kGlobalRegisters[] = {
    {.name = "GCR", .offset = 0x00, .rsvd = uint32_t(~(SAI_GCR_SYNCIN | SAI_GCR_SYNCOUT))},
};
const chip::RegisterInfo kPdmRegisters[] = {
    {.name = "PDMCR", .offset = 0x00, .rsvd = ~0x00000F31u},
    {.name = "PDMDLY", .offset = 0x04, .rsvd = 0x88888888u},
};

const Pin kLinkPins[] = {pin('A', 8), pin('A', 9), pin('A', 10)}; // bit clock, sync, data
constexpr unsigned kLinkAlternate = 13;

// The DS field indexes the table: the reset value 0x40 of CR1 holds code 2, which is 8 bits, and
// code 4 is 16 bits. The result is at least 8 and at most 32, which sign_extend relies on.
unsigned data_bits_of(uint32_t cr1) {
    static constexpr unsigned kBits[8] = {8, 8, 8, 10, 16, 20, 24, 32};
    return kBits[(cr1 & SAI_xCR1_DS) >> SAI_xCR1_DS_Pos];
}

// The register banks hold what the firmware reads and writes, and b_ holds what no register shows.
// Between calls, a block's stored SAIEN bit and its running flag agree: start() and the frame
// event that stops the block change both, and so does reset_all(). The callbacks capture this,
// which stays valid because the one instance is never deleted.
class Sai final : public chip::Peripheral {
public:
    Sai()
        : Peripheral("SAI1", SAI1_BASE, 0x400), global_(*this, kGlobalRegisters),
          blocks_(*this, kBlockRegisters, kBlockBase, kBlocks, kBlockStride),
          pdm_(*this, kPdmRegisters, kPdmBase), line_(SAI1_IRQn) {
        // write_cr1 puts SAIEN back to 1 until the last frame has ended, so the configuration
        // stays frozen through a pending stop as well.
        blocks_.lock_when(kCr1, SAI_xCR1_SAIEN);
        blocks_.post_write(kCr1, [this](unsigned i, uint32_t old, uint32_t now) {
            write_cr1(i, old, now);
        });
        // The threshold field may have changed, so the request and the interrupt level are worked
        // out again even without a flush.
        blocks_.post_write(kCr2, [this](unsigned i, uint32_t, uint32_t now) {
            if (now & SAI_xCR2_FFLUSH) {
                b_[i].fifo.clear(); // (frozen while enabled: then the bit never gets here)
                // FFLUSH is a command, not a state: the stored bit is dropped as soon as it has
                // emptied the FIFO.
                blocks_.value(i, kCr2) &= ~SAI_xCR2_FFLUSH;
            }
            update(i);
        });
        blocks_.post_write(kImr, [this](unsigned i, uint32_t, uint32_t) { update(i); });
        blocks_.post_write(kClrfr, [this](unsigned i, uint32_t, uint32_t now) {
            blocks_.value(i, kSr) &= ~(now & kFlags);
            update(i);
        });
        // The word is queued with all its 32 bits and cut to the data size only when a frame takes
        // it. A ninth word is dropped without setting a flag.
        blocks_.post_write(kDr, [this](unsigned i, uint32_t, uint32_t now) {
            if (b_[i].fifo.size() < kFifoWords) {
                b_[i].fifo.push_back(now);
            }
            update(i);
        });
        // FREQ and FLVL are computed at each read from the FIFO; the stored SR holds just the
        // flags that stay set until CLRFR clears them.
        blocks_.pre_read(kSr, [this](unsigned i, uint32_t stored) {
            return (stored & ~(SAI_xSR_FREQ | SAI_xSR_FLVL)) | dynamic_status(i);
        });
        rcc_on_reset(RccBus::Apb2, kBusBit, [this] { reset_all(); });
        reset_all();
    }

    // Unlike writes, reads do not depend on the bus clock and return the model's present values.
    uint32_t read(uint32_t offset, unsigned width) override {
        return bank_of(offset).read(offset, width);
    }

    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if (!clocked()) {
            return; // no bus clock, or held in reset: the write is lost
        }
        bank_of(offset).write(offset, width, value);
    }

    // The old listener hears a stop if it had heard a start. Clearing link_up makes the next frame
    // with the pins on the link announce the format to the new listener, so one attached in
    // mid-stream still gets link_started before its first frame.
    void set_listener(AudioLinkListener* l) {
        if (listener_ != nullptr && b_[0].link_up) {
            listener_->link_stopped();
        }
        b_[0].link_up = false;
        listener_ = l;
    }
    uint64_t underruns() const { return underruns_; }
    uint32_t frame_rate_hz() const { return last_rate_hz_; }
    bool running() const { return b_[0].running; }

private:
    struct Block {
        std::deque<uint32_t> fifo;
        bool running = false;
        // SAIEN was cleared, and the next frame event is to stop the block instead of taking
        // words.
        bool disable_pending = false;
        bool link_up = false; // the listener heard link_started
        // Zero means that no event is scheduled.
        cpu::EventId frame_event = 0;
        // The due time of the next frame event, in absolute picoseconds. Each frame adds its
        // length to this value and not to the present time, so events that run a little late do
        // not add up to a slower rate.
        uint64_t next_frame_ps = 0;
        // Worked out once in start(); the registers behind it are frozen while the block is
        // enabled, so it holds for the whole run.
        AudioLinkFormat format;
        unsigned words_per_frame = 1;
    };

    // Offsets outside the two blocks and the PDM registers fall to the global bank.
    chip::RegisterBank& bank_of(uint32_t offset) {
        if (blocks_.contains(offset)) {
            return blocks_;
        }
        return pdm_.contains(offset) ? pdm_ : global_;
    }

    bool clocked() const {
        return rcc_clock_enabled(RccBus::Apb2, kBusBit) && !rcc_in_reset(RccBus::Apb2, kBusBit);
    }
    bool enabled(unsigned i) { return (blocks_.value(i, kCr1) & SAI_xCR1_SAIEN) != 0; }

    // Frames stop first, which cancels their events and tells the listener. The outputs are
    // updated only after the registers of both blocks are reset, because the interrupt line
    // combines the two. The underrun count and the last frame rate survive a reset.
    void reset_all() {
        for (unsigned i = 0; i < kBlocks; ++i) {
            stop_frames(i);
            b_[i].fifo.clear();
            b_[i].disable_pending = false;
        }
        global_.reset();
        blocks_.reset();
        pdm_.reset();
        for (unsigned i = 0; i < kBlocks; ++i) {
            update(i);
        }
    }

    // ---- FIFO, request and interrupt --------------------------------------------------------
    // The level at or below which a transmitter asks for data (CR2 FTH).
    size_t threshold(unsigned i) {
        // In words, by FTH code: code 1 is a quarter of 8 words, so the block asks at 2 or fewer.
        // A level of 7 means any FIFO that is not full, and the codes above 4 act the same.
        static constexpr size_t kLevels[8] = {0, 2, 4, 6, 7, 7, 7, 7};
        return kLevels[blocks_.value(i, kCr2) & SAI_xCR2_FTH];
    }
    bool wants_data(unsigned i) { return b_[i].fifo.size() <= threshold(i); }

    uint32_t dynamic_status(unsigned i) {
        size_t n = b_[i].fifo.size();
        // Level codes: 0 is empty, 1 to 4 are the ranges 1-2, 3-4, 5-6 and 7 words, and 5 is full.
        // Three words therefore read as 2.
        uint32_t level = n == 0 ? 0 : n <= 2 ? 1 : n <= 4 ? 2 : n <= 6 ? 3 : n < kFifoWords ? 4 : 5;
        return (level << SAI_xSR_FLVL_Pos) | (wants_data(i) ? SAI_xSR_FREQ : 0u);
    }

    // The request line belongs to block i alone, but the interrupt line is shared. It is therefore
    // recomputed over both blocks, so that one block going quiet does not drop an interrupt the
    // other still holds.
    void update(unsigned i) {
        bool request = clocked() && (blocks_.value(i, kCr1) & SAI_xCR1_DMAEN) && wants_data(i);
        set_dma_request(kRequests[i], request);
        bool asserted = false;
        for (unsigned k = 0; k < kBlocks; ++k) {
            uint32_t sr = (blocks_.value(k, kSr) & kFlags) | dynamic_status(k);
            asserted = asserted || (sr & blocks_.value(k, kImr) & kFlags) != 0;
        }
        line_.set(asserted);
    }

    // ---- Enable and disable -----------------------------------------------------------------
    void write_cr1(unsigned i, uint32_t old, uint32_t now) {
        bool was = old & SAI_xCR1_SAIEN;
        bool want = now & SAI_xCR1_SAIEN;
        if (was && !want) {
            // The block stops at the end of the frame in progress; SAIEN reads 1 until then.
            blocks_.value(i, kCr1) |= SAI_xCR1_SAIEN;
            b_[i].disable_pending = true;
        } else if (was && want) {
            // A write with SAIEN set before the frame ends withdraws the pending stop, and the
            // frames go on without a restart.
            b_[i].disable_pending = false;
        } else if (!was && want && !start(i)) {
            blocks_.value(i, kCr1) &= ~SAI_xCR1_SAIEN;
        }
        update(i);
    }

    [[noreturn]] void unmodelled(unsigned i, const char* what) {
        std::fprintf(stderr, "[simulated chip] SAI1 block %c: %s is not modelled\n", 'A' + int(i),
                     what);
        std::abort();
    }

    // Starts the block's frames; false when its clocks do not allow it.
    bool start(unsigned i) {
        uint32_t cr1 = blocks_.value(i, kCr1);
        uint32_t cr2 = blocks_.value(i, kCr2);
        uint32_t frcr = blocks_.value(i, kFrcr);
        uint32_t slotr = blocks_.value(i, kSlotr);
        if ((cr1 & SAI_xCR1_MODE) != 0) {
            unmodelled(i, "a mode other than master transmitter");
        }
        if ((cr1 & SAI_xCR1_PRTCFG) != 0) {
            unmodelled(i, "the SPDIF or AC'97 protocol");
        }
        if ((cr1 & SAI_xCR1_SYNCEN) != 0) {
            unmodelled(i, "a synchronous block");
        }
        if ((cr2 & SAI_xCR2_COMP) != 0) {
            unmodelled(i, "companding");
        }
        uint32_t kernel = rcc_sai1_kernel_hz();
        if (kernel == 0) {
            return false; // no kernel clock: the enable never takes effect
        }
        unsigned frame_bits = ((frcr & SAI_xFRCR_FRL) >> SAI_xFRCR_FRL_Pos) + 1;
        uint32_t mckdiv = (cr1 & SAI_xCR1_MCKDIV) >> SAI_xCR1_MCKDIV_Pos;
        if (mckdiv == 0) {
            mckdiv = 1;
        }
        uint64_t divider = 0; // kernel clocks a frame
        if (!(cr1 & SAI_xCR1_NODIV)) {
            // A power of two shares no bit with the number below it: 32 & 31 is 0, but 24 & 23 is
            // 16, so a 24-bit frame is refused.
            bool power_of_two = (frame_bits & (frame_bits - 1)) == 0;
            if (!power_of_two || frame_bits < 8 || frame_bits > 256) {
                // The flag stays until CLRFR clears it; the update() at the end of write_cr1
                // carries it to the interrupt line if IMR enables it.
                blocks_.value(i, kSr) |= SAI_xSR_WCKCFG;
                return false;
            }
            // The frame length plays no part here, as it only sets how many bit clocks share the
            // frame. MCKDIV 2 without OSR gives 512 kernel clocks a frame.
            divider = uint64_t(mckdiv) * 256u * ((cr1 & SAI_xCR1_OSR) ? 2u : 1u);
        } else {
            divider = uint64_t(mckdiv) * frame_bits;
        }
        Block& b = b_[i];
        AudioLinkFormat& f = b.format;
        f.frame_rate_hz = uint32_t(kernel / divider);
        // Multiplying before dividing keeps the picoseconds, and 64 bits are ample for it. With a
        // 16 MHz kernel clock and a divider of 512, the rate is 31,250 Hz and a frame is
        // 32,000,000 ps.
        f.frame_ps = divider * 1'000'000'000'000ull / kernel;
        f.frame_bits = frame_bits;
        f.sync_active_bits = ((frcr & SAI_xFRCR_FSALL) >> SAI_xFRCR_FSALL_Pos) + 1;
        f.sync_active_low = !(frcr & SAI_xFRCR_FSPOL);
        f.sync_channel_side = (frcr & SAI_xFRCR_FSDEF) != 0;
        f.sync_one_bit_early = (frcr & SAI_xFRCR_FSOFF) != 0;
        f.data_on_falling_edge = (cr1 & SAI_xCR1_CKSTR) != 0;
        f.lsb_first = (cr1 & SAI_xCR1_LSBFIRST) != 0;
        f.data_bits = data_bits_of(cr1);
        uint32_t slotsz = (slotr & SAI_xSLOTR_SLOTSZ) >> SAI_xSLOTR_SLOTSZ_Pos;
        f.slot_bits = slotsz == 1 ? 16 : slotsz == 2 ? 32 : f.data_bits;
        f.slots = ((slotr & SAI_xSLOTR_NBSLOT) >> SAI_xSLOTR_NBSLOT_Pos) + 1;
        f.first_bit_offset = (slotr & SAI_xSLOTR_FBOFF) >> SAI_xSLOTR_FBOFF_Pos;
        unsigned enabled_slots = 0;
        // Only slots within the frame's slot count are counted, so SLOTEN bits above it add no
        // words.
        for (unsigned s = 0; s < f.slots; ++s) {
            enabled_slots += (slotr >> (SAI_xSLOTR_SLOTEN_Pos + s)) & 1u;
        }
        b.words_per_frame = (cr1 & SAI_xCR1_MONO) ? 1 : enabled_slots;
        b.running = true;
        b.disable_pending = false;
        if (i == 0) {
            last_rate_hz_ = f.frame_rate_hz;
        }
        // The first frame's words are taken one bit clock after the frame sync starts.
        b.next_frame_ps = cpu::now_ps() + f.frame_ps / frame_bits;
        schedule(i);
        return true;
    }

    void schedule(unsigned i) {
        b_[i].frame_event = cpu::at(b_[i].next_frame_ps, [this, i] {
            // The event has fired, so its id is forgotten before frame() runs; otherwise
            // stop_frames() would try to cancel it.
            b_[i].frame_event = 0;
            frame(i);
        });
    }

    void stop_frames(unsigned i) {
        Block& b = b_[i];
        if (b.frame_event != 0) {
            cpu::cancel(b.frame_event);
            b.frame_event = 0;
        }
        b.running = false;
        if (i == 0 && b.link_up) {
            b.link_up = false;
            if (listener_ != nullptr) {
                listener_->link_stopped();
            }
        }
    }

    // Pin changes are not signalled to this model, so frame() asks anew each time and the listener
    // learns of a change at the next frame. One pin off the link is enough to break it.
    bool pins_on_link() {
        for (const Pin& p : kLinkPins) {
            PinConfig c = pin_config(p);
            if (c.mode != 2 || c.alternate != kLinkAlternate) {
                return false;
            }
        }
        return true;
    }

    // ---- Frames -----------------------------------------------------------------------------
    void frame(unsigned i) {
        Block& b = b_[i];
        // The previous frame is complete at this point. The block stops without taking a word, and
        // what is left in the FIFO stays there.
        if (b.disable_pending) {
            b.disable_pending = false;
            blocks_.value(i, kCr1) &= ~SAI_xCR1_SAIEN;
            stop_frames(i);
            update(i);
            return;
        }
        const AudioLinkFormat& f = b.format;
        int32_t slots[2] = {0, 0};
        // A frame that finds too few words is silent as a whole: with two words needed and one
        // present, that one is taken and lost, and both slots carry 0. Words beyond the second are
        // taken but not passed on, as the listener hears two slots.
        bool underrun = b.fifo.size() < b.words_per_frame;
        for (unsigned k = 0; k < b.words_per_frame && !b.fifo.empty(); ++k) {
            uint32_t word = b.fifo.front();
            b.fifo.pop_front();
            if (k < 2 && !underrun) {
                slots[k] = sign_extend(word, f.data_bits);
            }
        }
        if (underrun) {
            blocks_.value(i, kSr) |= SAI_xSR_OVRUDR;
            if (i == 0) {
                ++underruns_;
            }
        }
        if (b.words_per_frame == 1) {
            slots[1] = slots[0];
        }
        // MUTE is applied after the words are taken, so a muted block still drains its FIFO, asks
        // for data and can underrun. It can be switched while the block runs, so it is read at
        // each frame.
        if (blocks_.value(i, kCr2) & SAI_xCR2_MUTE) {
            slots[0] = slots[1] = 0;
        }
        if (i == 0 && listener_ != nullptr) {
            bool on_link = pins_on_link();
            // The start is announced before the frame that goes with it, so the listener knows the
            // format when the first samples arrive.
            if (on_link && !b.link_up) {
                b.link_up = true;
                listener_->link_started(f);
            } else if (!on_link && b.link_up) {
                b.link_up = false;
                listener_->link_stopped();
            }
            if (b.link_up) {
                listener_->link_frame(slots[0], slots[1]);
            }
        }
        update(i);
        // A host that fell more than a frame behind (real time only) resumes the frames from
        // now: catching up in a burst would take words faster than the DMA could bring them
        if (cpu::now_ps() > b.next_frame_ps + f.frame_ps) {
            b.next_frame_ps = cpu::now_ps();
        }
        b.next_frame_ps += f.frame_ps;
        schedule(i);
    }

    static int32_t sign_extend(uint32_t word, unsigned bits) {
        // Full-width words go out here because shifting a 32-bit value by 32 is undefined in C++.
        if (bits >= 32) {
            return int32_t(word);
        }
        uint32_t v = word & ((1u << bits) - 1u);
        // With 16 bits, 0x8001 is 32769 and has its top bit set, so 65536 is subtracted, giving
        // -32767.
        return (v & (1u << (bits - 1))) ? int32_t(v) - int32_t(1u << bits) : int32_t(v);
    }

    chip::RegisterBank global_;
    chip::RegisterBank blocks_;
    chip::RegisterBank pdm_;
    chip::IrqLine line_;
    std::array<Block, kBlocks> b_{};
    AudioLinkListener* listener_ = nullptr;
    uint64_t underruns_ = 0;
    // Written for block A when it starts and kept when it stops.
    uint32_t last_rate_hz_ = 0;
};

Sai* g_sai = nullptr;

} // namespace

void attach_sai1() {
    if (g_sai != nullptr) {
        return;
    }
    // The clock model comes first because the constructor registers its reset callback there.
    attach_rcc();
    g_sai = new Sai();
}

// Attaches the model if needed, so a listener can be set first; the queries below do not attach it
// and report 0 or false until it exists.
void sai1_set_listener(AudioLinkListener* listener) {
    attach_sai1();
    g_sai->set_listener(listener);
}

uint64_t sai1_underruns() {
    return g_sai != nullptr ? g_sai->underruns() : 0;
}

uint32_t sai1_frame_rate_hz() {
    return g_sai != nullptr ? g_sai->frame_rate_hz() : 0;
}

bool sai1_running() {
    return g_sai != nullptr && g_sai->running();
}

} // namespace dolv::sim
