// The GPDMA1 controller model.

#include "dolv/sim/gpdma.h"

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/irq_line.h"
#include "dolv/registers.h"
#include "dolv/sim/dma_request.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <memory>
#include <vector>

namespace dolv::sim {

namespace {

using ::dolv::chip::merge;
using ::dolv::chip::narrow;

// Models a 16-channel DMA controller as a memory-mapped peripheral whose channels move data when
// software, a request line or a trigger asks for it. A CCR write reaches write_ccr, which starts,
// suspends, resumes or resets a channel; from there kick schedules service, service calls burst,
// and burst reads into the FIFO, drains it and ends the block. Progress lives in the registers
// themselves: BNDT counts down and CSAR and CDAR advance, while ch_ holds what the registers
// cannot show. The interrupt line is derived from CSR and CCR, so a change to a flag or its enable
// bit has to be followed by update_irq.
constexpr unsigned kChannels = 16;
// Channel c's registers begin at 0x50 + c * 0x80, so channel 12, the first with 2D registers,
// begins at 0x650.
constexpr uint32_t kChannelBase = 0x50;
constexpr uint32_t kChannelStride = 0x80;
constexpr uint32_t kMisr = uint32_t(offsetof(DMA_TypeDef, MISR));

#define DOLV_CH_OFFSET(field) uint32_t(offsetof(DMA_Channel_TypeDef, field))
constexpr uint32_t kClbar = DOLV_CH_OFFSET(CLBAR);
constexpr uint32_t kCfcr = DOLV_CH_OFFSET(CFCR);
constexpr uint32_t kCsr = DOLV_CH_OFFSET(CSR);
constexpr uint32_t kCcr = DOLV_CH_OFFSET(CCR);
constexpr uint32_t kCtr1 = DOLV_CH_OFFSET(CTR1);
constexpr uint32_t kCtr2 = DOLV_CH_OFFSET(CTR2);
constexpr uint32_t kCbr1 = DOLV_CH_OFFSET(CBR1);
constexpr uint32_t kCsar = DOLV_CH_OFFSET(CSAR);
constexpr uint32_t kCdar = DOLV_CH_OFFSET(CDAR);
constexpr uint32_t kCtr3 = DOLV_CH_OFFSET(CTR3);
constexpr uint32_t kCbr2 = DOLV_CH_OFFSET(CBR2);
constexpr uint32_t kCllr = DOLV_CH_OFFSET(CLLR);

// The same bit positions serve as status in CSR, as clear bits in CFCR and as enable bits in CCR,
// which is why one mask can combine all three. IDLEF is left out: it is a state and cannot be
// cleared through CFCR.
constexpr uint32_t kFlags = DMA_CSR_TCF | DMA_CSR_HTF | DMA_CSR_DTEF | DMA_CSR_ULEF | DMA_CSR_USEF |
                            DMA_CSR_SUSPF | DMA_CSR_TOF;
// EN and RESET are absent because write_ccr treats them as commands: EN is carried over from the
// old value and RESET is never stored.
constexpr uint32_t kCcrWritable = DMA_CCR_SUSP | DMA_CCR_TCIE | DMA_CCR_HTIE | DMA_CCR_DTEIE |
                                  DMA_CCR_ULEIE | DMA_CCR_USEIE | DMA_CCR_SUSPIE | DMA_CCR_TOIE |
                                  DMA_CCR_LSM | DMA_CCR_LAP | DMA_CCR_PRIO;
// A channel has a next item while one of these bits or the link address is nonzero; a CLLR of 0
// ends the list.
constexpr uint32_t kCllrUpdates = DMA_CLLR_UT1 | DMA_CLLR_UT2 | DMA_CLLR_UB1 | DMA_CLLR_USA |
                                  DMA_CLLR_UDA | DMA_CLLR_UT3 | DMA_CLLR_UB2 | DMA_CLLR_ULL;
constexpr uint64_t kBurstNs = 100; // bus time of one serviced request

// The controller's registers as the reference manual declares them. A channel's transfer
// registers take writes only while it is disabled (EN = 0); so do its priority, port and
// link-step settings in CCR. Channels 12 to 15 add the 2D registers CTR3 and CBR2.
constexpr uint32_t kCcrLocked = DMA_CCR_PRIO | DMA_CCR_LAP | DMA_CCR_LSM;
// MISR has no stored value of its own: the pre-read hook in the constructor computes it.
const chip::RegisterInfo kControllerRegisters[] = {
    {"SECCFGR", 0x00},
    {"PRIVCFGR", 0x04},
    {.name = "RCFGLOCKR", .offset = 0x08, .reset = 0, .ro = 0xFFFFFFFFu},
    {.name = "MISR", .offset = kMisr, .reset = 0, .ro = 0xFFFFFFFFu},
    {.name = "SMISR", .offset = 0x10, .reset = 0, .ro = 0xFFFFFFFFu},
};
// Shared by both channel tables so that they cannot drift apart. The reset value of CSR makes a
// channel idle after reset, and the locked masks name the bits that refuse bus writes while EN is
// set.
#define DOLV_GPDMA_CHANNEL_REGISTERS                                                               \
    {.name = "CLBAR", .offset = kClbar, .rsvd = 0x0000FFFFu, .locked = 0xFFFF0000u},               \
        {.name = "CFCR", .offset = kCfcr, .rsvd = ~kFlags, .wo = kFlags},                          \
        {.name = "CSR", .offset = kCsr, .reset = DMA_CSR_IDLEF, .ro = 0xFFFFFFFFu},                \
        {.name = "CCR", .offset = kCcr, .locked = kCcrLocked},                                     \
        {.name = "CTR1", .offset = kCtr1, .locked = 0xFFFFFFFFu},                                  \
        {.name = "CTR2", .offset = kCtr2, .locked = 0xFFFFFFFFu},                                  \
        {.name = "CBR1", .offset = kCbr1, .locked = 0xFFFFFFFFu},                                  \
        {.name = "CSAR", .offset = kCsar, .locked = 0xFFFFFFFFu},                                  \
        {.name = "CDAR", .offset = kCdar, .locked = 0xFFFFFFFFu}, {                                \
        .name = "CLLR", .offset = kCllr, .locked = 0xFFFFFFFFu                                     \
    }
const chip::RegisterInfo kLinearChannelRegisters[] = {DOLV_GPDMA_CHANNEL_REGISTERS};
const chip::RegisterInfo k2dChannelRegisters[] = {
    DOLV_GPDMA_CHANNEL_REGISTERS,
    {.name = "CTR3", .offset = kCtr3, .locked = 0xFFFFFFFFu},
    {.name = "CBR2", .offset = kCbr2, .locked = 0xFFFFFFFFu},
};
// Splits the channels over two register banks; load_next relies on the same boundary when it skips
// the 2D updates.
constexpr unsigned kLinearChannels = 12;

// The hooks and handlers capture `this`, so the object has to stay at one address while they are
// installed; attach_gpdma creates it once on the heap and keeps it.
class Gpdma final : public chip::Peripheral {
public:
    // Sets status flags without running a transfer. Bits outside kFlags are dropped, so IDLEF
    // cannot be changed this way, and the line rises at once if a matching enable bit is set.
    void leave_flags(unsigned c, uint32_t flags) {
        r(c, kCsr) |= flags & kFlags;
        update_irq(c);
    }

    Gpdma()
        : Peripheral("GPDMA1", GPDMA1_BASE, 0x1000), controller_(*this, kControllerRegisters),
          linear_(*this, kLinearChannelRegisters, kChannelBase, kLinearChannels, kChannelStride),
          planar_(*this, k2dChannelRegisters, kChannelBase + kLinearChannels * kChannelStride,
                  kChannels - kLinearChannels, kChannelStride) {
        // The lines must exist before reset_all below, which ends by driving each of them through
        // update_irq.
        for (unsigned c = 0; c < kChannels; ++c) {
            lines_[c] = std::make_unique<chip::IrqLine>(gpdma_channel_irq(c));
        }
        // Built from the flags and enables on each read, so it needs no upkeep when they change.
        // Channels 0 and 11 active give 0x801.
        controller_.pre_read(kMisr, [this](unsigned, uint32_t) {
            uint32_t misr = 0;
            for (unsigned c = 0; c < kChannels; ++c) {
                misr |= active_interrupts(c) ? 1u << c : 0u;
            }
            return misr;
        });
        // The second argument turns a bank's own index into a channel number: index 2 of the
        // planar bank is channel 14.
        bind(linear_, 0);
        bind(planar_, kLinearChannels);
        reset_all();
        rcc_on_reset(RccBus::Ahb1, RCC_AHB1ENR_GPDMA1EN, [this] { reset_all(); });
        // A trigger is worth one credit, and credits do not add up: a second trigger before the
        // first is used sets TOF and still leaves one.
        set_dma_trigger_handler([this](unsigned trigger) {
            for (unsigned c = 0; c < kChannels; ++c) {
                if (running(c) && triggered(c) &&
                    ((r(c, kCtr2) & DMA_CTR2_TRIGSEL) >> DMA_CTR2_TRIGSEL_Pos) == trigger) {
                    if (ch_[c].trigger_credit) {
                        r(c, kCsr) |= DMA_CSR_TOF; // the previous trigger is still unserved
                        update_irq(c);
                    }
                    // If the request line is low now, the credit waits, and the request handler's
                    // kick uses it when the line rises.
                    ch_[c].trigger_credit = true;
                    if (ch_[c].event == 0 && request_active(c)) {
                        // The triggered burst is served at once: one timeline event less per
                        // trigger, which a line-paced transfer would otherwise cost.
                        service(c);
                    } else {
                        kick(c);
                    }
                }
            }
        });
        set_dma_trigger_quiet_query([this](unsigned trigger, uint64_t& signature) {
            return trigger_quiet(trigger, signature);
        });
        // Only a rising line needs action. A falling one is noticed later, because kick and
        // service read the level again before they move data.
        set_dma_request_handler([this](unsigned request, bool active) {
            if (!active) {
                return;
            }
            for (unsigned c = 0; c < kChannels; ++c) {
                // Software-request channels never wait for a line, so they are skipped. REQSEL
                // starts at bit 0 and can be compared unshifted, unlike TRIGSEL.
                if (running(c) && !(r(c, kCtr2) & DMA_CTR2_SWREQ) &&
                    (r(c, kCtr2) & DMA_CTR2_REQSEL) == request) {
                    kick(c);
                }
            }
        });
    }

    uint32_t read(uint32_t offset, unsigned width) override {
        return bank_of(offset).read(offset, width);
    }

    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if (!rcc_clock_enabled(RccBus::Ahb1, RCC_AHB1ENR_GPDMA1EN) ||
            rcc_in_reset(RccBus::Ahb1, RCC_AHB1ENR_GPDMA1EN)) {
            return; // no clock, or held in reset: the write is lost
        }
        // Controller registers give -1, so writing them wakes no trigger source.
        int c = channel_of(offset);
        if (c >= 0 && triggered(unsigned(c))) {
            // The trigger's source paces this channel line by line again.
            dma_trigger_wake((r(unsigned(c), kCtr2) & DMA_CTR2_TRIGSEL) >> DMA_CTR2_TRIGSEL_Pos);
        }
        bank_of(offset).write(offset, width, value);
        // Looked up again because the write may have changed CTR2: a channel moved from trigger 3
        // to trigger 5 wakes 3 before the write and 5 after it.
        if (c >= 0 && triggered(unsigned(c))) {
            dma_trigger_wake((r(unsigned(c), kCtr2) & DMA_CTR2_TRIGSEL) >> DMA_CTR2_TRIGSEL_Pos);
        }
    }

    // Every channel on `trigger` runs with no interrupt enabled, at the start of a block; the
    // signature covers its position and the bytes the block moves.
    bool trigger_quiet(unsigned trigger, uint64_t& signature) {
        uint64_t h = 1469598103934665603ull;
        // Xor, then a multiply that wraps at 64 bits, so the order of the values counts as well as
        // the values.
        auto mix = [&h](uint64_t v) {
            h ^= v;
            h *= 1099511628211ull;
        };
        bool any = false;
        for (unsigned c = 0; c < kChannels; ++c) {
            if (!triggered(c) ||
                ((r(c, kCtr2) & DMA_CTR2_TRIGSEL) >> DMA_CTR2_TRIGSEL_Pos) != trigger) {
                continue;
            }
            uint32_t bndt = r(c, kCbr1) & DMA_CBR1_BNDT;
            // A BNDT below the block size means the block is under way: 31 left of 32 is not
            // quiet. The limit of 256 also keeps the read below inside its buffer.
            if (!running(c) || (r(c, kCcr) & kFlags) != 0 || ch_[c].trigger_credit ||
                bndt != ch_[c].block_size || bndt > 256) {
                return false;
            }
            uint8_t bytes[256];
            if (!chip::master_read(r(c, kCsar), bytes, bndt)) {
                return false;
            }
            mix(c);
            mix(r(c, kCsar));
            mix(bndt);
            for (uint32_t i = 0; i < bndt; ++i) {
                mix(bytes[i]);
            }
            any = true;
        }
        // Written only when no channel refused; an early false leaves the caller's value as it
        // was. With no channel on the trigger the answer is false too.
        signature = h;
        return any;
    }

private:
    // What a channel needs besides its registers. reset_all replaces it whole, so a scheduled
    // event has to be cancelled first.
    struct Channel {
        // 0 while nothing is scheduled; a channel has at most one service event at a time.
        cpu::EventId event = 0;
        // BNDT at the start of the current block, from which the half-way point is taken.
        uint32_t block_size = 0;
        uint32_t programmed_size = 0; // BNDT as programmed (or last loaded from an item)
        // Keeps later bursts of the same block from setting HTF again after software has cleared
        // it.
        bool half_reported = false;
        bool trigger_credit = false; // a trigger event not yet served by a burst
        // Bytes read but not yet enough for a destination beat. With byte reads and word writes,
        // up to 3 bytes wait here between single-byte bursts.
        std::vector<uint8_t> fifo;
    };

    chip::RegisterBank& bank_of(uint32_t offset) {
        if (linear_.contains(offset)) {
            return linear_;
        }
        return planar_.contains(offset) ? planar_ : controller_;
    }

    // The hooks of one kind of channel bank (`first` is its first channel's number).
    void bind(chip::RegisterBank& bank, unsigned first) {
        // While EN is set the bank refuses bus writes to the locked bits of that channel.
        bank.lock_when(kCcr, DMA_CCR_EN);
        // Write one to clear: bits written as 0 leave their flags alone, and the line drops once
        // no enabled flag is left.
        bank.post_write(kCfcr, [this, first](unsigned i, uint32_t, uint32_t now) {
            r(first + i, kCsr) &= ~(now & kFlags);
            update_irq(first + i);
        });
        bank.post_write(kCcr, [this, first](unsigned i, uint32_t old, uint32_t now) {
            // The bank has already stored the new value. The old one is put back so that write_ccr
            // can see edges; otherwise EN would look set already and no channel would ever start.
            r(first + i, kCcr) = old;
            write_ccr(first + i, now);
        });
    }

    // Valid channel offsets are 0x50 to 0x84F; 0x650 gives 12, and 0x0C (MISR) gives -1.
    static int channel_of(uint32_t offset) {
        if (offset < kChannelBase || offset >= kChannelBase + kChannels * kChannelStride) {
            return -1;
        }
        return int((offset - kChannelBase) / kChannelStride);
    }

    // Direct access to the stored word, past the bank's locks and hooks. That is how bursts
    // advance registers that software cannot write while EN is set.
    uint32_t& r(unsigned c, uint32_t at) { return reg(kChannelBase + c * kChannelStride + at); }

    // Stopping the peripheral clock holds a channel just as suspending it does, without changing
    // its registers.
    bool running(unsigned c) {
        return (r(c, kCcr) & DMA_CCR_EN) && !(r(c, kCcr) & DMA_CCR_SUSP) &&
               rcc_clock_enabled(RccBus::Ahb1, RCC_AHB1ENR_GPDMA1EN);
    }

    void reset_all() {
        for (unsigned c = 0; c < kChannels; ++c) {
            // Before the assignment below, which sets the event to 0 and would leave the scheduled
            // callback impossible to cancel.
            cancel_service(c);
            ch_[c] = Channel{};
        }
        controller_.reset();
        linear_.reset();
        planar_.reset();
        for (unsigned c = 0; c < kChannels; ++c) {
            update_irq(c);
        }
    }

    // ---- Interrupts ---------------------------------------------------------------------------
    uint32_t active_interrupts(unsigned c) { return r(c, kCsr) & r(c, kCcr) & kFlags; }

    // A level: asserted while a flag is set together with its enable bit.
    void update_irq(unsigned c) { lines_[c]->set(active_interrupts(c) != 0); }

    // ---- Control --------------------------------------------------------------------------------
    void write_ccr(unsigned c, uint32_t v) {
        uint32_t old = r(c, kCcr);
        // Writing EN as 0 does not stop a channel; that takes a reset, an error or the end of the
        // transfer. A new EN is left to start() further down.
        uint32_t next = (old & DMA_CCR_EN) | (v & kCcrWritable);
        r(c, kCcr) = next;
        bool enabled = next & DMA_CCR_EN;
        // Suspension acts at once: the scheduled burst is cancelled, so no byte moves after this
        // write, and the channel reports itself idle although EN stays set.
        if ((next & DMA_CCR_SUSP) && !(old & DMA_CCR_SUSP) && enabled) {
            cancel_service(c);
            r(c, kCsr) |= DMA_CSR_SUSPF | DMA_CSR_IDLEF;
        } else if (!(next & DMA_CCR_SUSP) && (old & DMA_CCR_SUSP)) {
            r(c, kCsr) &= ~DMA_CSR_SUSPF;
            if (enabled) {
                r(c, kCsr) &= ~DMA_CSR_IDLEF;
                // Requests that rose during the suspension were ignored because running() was
                // false, so the line has to be looked at again here.
                kick(c);
            }
        }
        if (v & DMA_CCR_RESET) {
            // RESET is ignored on a channel that is enabled and not suspended. SUSP and RESET in
            // one write do work together, since SUSPF was set just above.
            bool steady = !enabled || (r(c, kCsr) & DMA_CSR_SUSPF);
            if (steady) {
                cancel_service(c);
                r(c, kCcr) &= ~(DMA_CCR_EN | DMA_CCR_SUSP);
                // Only the suspend flag goes; completion and error flags stay until software
                // clears them, and the transfer registers keep their values.
                r(c, kCsr) = (r(c, kCsr) & ~DMA_CSR_SUSPF) | DMA_CSR_IDLEF;
                ch_[c].fifo.clear();
                update_irq(c);
                return;
            }
        }
        // Only a rising EN starts a transfer. A read-modify-write of CCR on an enabled channel
        // writes EN as 1 again and must not restart the block.
        if ((v & DMA_CCR_EN) && !enabled && !(v & DMA_CCR_RESET)) {
            start(c);
        }
        // The write may have enabled an interrupt whose flag was already set, which asserts the
        // line at once.
        update_irq(c);
    }

    // Sets EN first and then checks the settings; a failed check ends in stop(), so software sees
    // an error flag and EN clear right after its write.
    void start(unsigned c) {
        r(c, kCcr) |= DMA_CCR_EN;
        r(c, kCsr) &= ~DMA_CSR_IDLEF;
        ch_[c].fifo.clear();
        // Taken before load_next, which restores BNDT from it when the item does not bring its own
        // size.
        ch_[c].programmed_size = r(c, kCbr1) & DMA_CBR1_BNDT;
        // An empty block is accepted if there is a link: the first item then supplies the
        // settings.
        if ((r(c, kCbr1) & DMA_CBR1_BNDT) == 0) {
            if ((r(c, kCllr) & (kCllrUpdates | DMA_CLLR_LA)) == 0 || !load_next(c)) {
                // A failed item read has set ULEF already, and that is reported alone; with no
                // link at all it is a settings error.
                if (!(r(c, kCsr) & DMA_CSR_ULEF)) {
                    r(c, kCsr) |= DMA_CSR_USEF;
                }
                stop(c);
                return;
            }
        }
        // Width codes 0, 1 and 2 mean 1, 2 and 4 bytes; code 3 is refused on either side. The
        // block must be whole source beats: 6 bytes with word reads leave 2 over and set USEF.
        uint32_t sdw = 1u << (r(c, kCtr1) & DMA_CTR1_SDW_LOG2);
        if ((r(c, kCtr1) & DMA_CTR1_SDW_LOG2) == 3 ||
            ((r(c, kCtr1) & DMA_CTR1_DDW_LOG2) >> DMA_CTR1_DDW_LOG2_Pos) == 3 ||
            (r(c, kCbr1) & DMA_CBR1_BNDT) % sdw != 0) {
            r(c, kCsr) |= DMA_CSR_USEF;
            stop(c);
            return;
        }
        if (triggered(c) && (r(c, kCtr2) & DMA_CTR2_TRIGM) != DMA_CTR2_TRIGM) {
            std::fprintf(stderr,
                         "[simulated chip] GPDMA1 channel %u: only the single-burst trigger "
                         "mode is modelled\n",
                         c);
            std::abort();
        }
        // A trigger left from an earlier run must not release the first burst of this one.
        ch_[c].trigger_credit = false;
        begin_block(c);
        kick(c);
    }

    // The common end of completed and failed transfers. Callers set their flag first, so the
    // update_irq here already sees it.
    void stop(unsigned c) {
        cancel_service(c);
        r(c, kCcr) &= ~DMA_CCR_EN;
        r(c, kCsr) |= DMA_CSR_IDLEF;
        update_irq(c);
    }

    // Call it once BNDT holds the new block's size and before its first burst.
    void begin_block(unsigned c) {
        ch_[c].block_size = r(c, kCbr1) & DMA_CBR1_BNDT;
        ch_[c].half_reported = false;
    }

    void cancel_service(unsigned c) {
        if (ch_[c].event != 0) {
            cpu::cancel(ch_[c].event);
            ch_[c].event = 0;
        }
    }

    // A channel that waits for trigger events (TRIGPOL not masked). Only the single-burst mode
    // is modelled: each event lets one burst through.
    bool triggered(unsigned c) { return (r(c, kCtr2) & DMA_CTR2_TRIGPOL) != 0; }

    // A trigger comes on top of the request: a triggered channel needs both a credit and its
    // request. A software request counts as permanently active.
    bool request_active(unsigned c) {
        if (triggered(c) && !ch_[c].trigger_credit) {
            return false;
        }
        return (r(c, kCtr2) & DMA_CTR2_SWREQ) || dma_request_active(r(c, kCtr2) & DMA_CTR2_REQSEL);
    }

    // May be called whenever something might have changed: it does nothing if a burst is scheduled
    // already, the channel is held or no request is active.
    void kick(unsigned c) {
        if (ch_[c].event != 0 || !running(c) || !request_active(c)) {
            return;
        }
        ch_[c].event = cpu::after_ns(kBurstNs, [this, c] {
            // Cleared before service, whose closing kick could not schedule the next burst
            // otherwise.
            ch_[c].event = 0;
            service(c);
        });
    }

    void service(unsigned c) {
        if (r(c, kCtr2) & DMA_CTR2_SWREQ) {
            // Memory to memory: the whole block (and the items after it) at once.
            for (unsigned guard = 0; running(c) && guard < 1'000'000; ++guard) {
                // The burst result is ignored because another item may follow; the loop ends when
                // end_block stops the channel. The guard bounds a list that links to itself.
                burst(c);
            }
            return;
        }
        // Checked again because the channel or its line may have changed during the bus delay.
        if (running(c) && request_active(c)) {
            if (r(c, kCtr2) & DMA_CTR2_BREQ) {
                // Block request: one request moves the whole block.
                for (unsigned guard = 0; running(c) && guard < 65536 && !burst(c); ++guard) {
                }
            } else {
                // Spent before the burst, so a trigger that arrives during its bus accesses counts
                // as a new one and not as an overrun.
                ch_[c].trigger_credit = false;
                burst(c);
            }
        }
        kick(c); // the line is still active: the next burst
    }

    // ---- Data ---------------------------------------------------------------------------------
    // Moves one burst; true when it ended the block (or the transfer failed).
    bool burst(unsigned c) {
        // Read once at the start, since end_block may load an item that replaces them.
        uint32_t ctr1 = r(c, kCtr1);
        uint32_t ctr2 = r(c, kCtr2);
        uint32_t sdw = 1u << (ctr1 & DMA_CTR1_SDW_LOG2);
        uint32_t ddw = 1u << ((ctr1 & DMA_CTR1_DDW_LOG2) >> DMA_CTR1_DDW_LOG2_Pos);
        // The length fields hold beats minus one: 3 means 4 beats.
        uint32_t sbl = ((ctr1 & DMA_CTR1_SBL_1) >> DMA_CTR1_SBL_1_Pos) + 1;
        uint32_t dbl = ((ctr1 & DMA_CTR1_DBL_1) >> DMA_CTR1_DBL_1_Pos) + 1;
        uint32_t remaining = r(c, kCbr1) & DMA_CBR1_BNDT;
        // The side that raises the request sets the burst size. Four word beats make 16 bytes;
        // with 10 left in the block the burst is cut to 10.
        uint32_t bytes = (ctr2 & DMA_CTR2_DREQ) ? dbl * ddw : sbl * sdw;
        if (bytes > remaining) {
            bytes = remaining;
        }
        std::vector<uint8_t>& fifo = ch_[c].fifo;
        uint8_t block[64 * 4]; // the largest burst: 64 beats of a word
        uint32_t done = 0;
        // If this read is refused, nothing has been counted yet and the loop below does the whole
        // burst beat by beat, which also finds the beat that fails.
        if ((ctr1 & DMA_CTR1_SINC) && bytes > sdw && bytes <= sizeof(block) &&
            chip::master_read_memory(r(c, kCsar), block, bytes)) {
            // A burst from memory: its beats read at once, as they would one by one.
            fifo.insert(fifo.end(), block, block + bytes);
            r(c, kCsar) += bytes;
            done = bytes;
        }
        while (done < bytes) {
            uint32_t beat = bytes - done < sdw ? bytes - done : sdw;
            uint8_t data[4] = {};
            if (!chip::master_read(r(c, kCsar), data, beat)) {
                // BNDT has not been reduced yet, while an incrementing CSAR already points at the
                // beat that failed.
                transfer_error(c);
                return true;
            }
            fifo.insert(fifo.end(), data, data + beat);
            if (ctr1 & DMA_CTR1_SINC) {
                r(c, kCsar) += beat;
            }
            done += beat;
        }
        remaining -= bytes;
        r(c, kCbr1) = (r(c, kCbr1) & ~DMA_CBR1_BNDT) | remaining;
        // On failure drain has already recorded the error and stopped the channel.
        if (!drain(c, ddw, remaining == 0)) {
            return true;
        }
        // For a block of 10 this is true once 5 are left; a single burst that moves the whole
        // block sets it too. It has to come before end_block, which starts the next block's count.
        if (!ch_[c].half_reported && remaining <= ch_[c].block_size / 2) {
            ch_[c].half_reported = true;
            r(c, kCsr) |= DMA_CSR_HTF;
        }
        if (remaining == 0) {
            end_block(c);
        }
        update_irq(c);
        // The local count is used because the register may already hold the next item's size.
        return remaining == 0;
    }

    // Writes the destination beats the FIFO holds (at the end of a block, what is left too).
    bool drain(unsigned c, uint32_t ddw, bool all) {
        std::vector<uint8_t>& fifo = ch_[c].fifo;
        size_t at = 0;
        // For 10 bytes and word beats this writes 2 beats, 8 bytes, and leaves the last 2 to the
        // loop below.
        if (!(r(c, kCtr1) & DMA_CTR1_DINC) && fifo.size() >= ddw) {
            // A fixed destination (a peripheral's data register) takes the whole beats in one go.
            size_t beats = fifo.size() / ddw;
            if (!chip::master_write_beats(r(c, kCdar), ddw, fifo.data(), beats)) {
                fifo.clear();
                transfer_error(c);
                return false;
            }
            at = beats * ddw;
        }
        // Three bytes with halfword writes go out as one beat and a byte that waits for the next
        // burst, or is written alone at the end of the block.
        while (fifo.size() - at >= ddw || (all && at < fifo.size())) {
            uint32_t beat = fifo.size() - at >= ddw ? ddw : uint32_t(fifo.size() - at);
            if (!chip::master_write(r(c, kCdar), fifo.data() + at, beat)) {
                fifo.clear();
                transfer_error(c);
                return false;
            }
            if (r(c, kCtr1) & DMA_CTR1_DINC) {
                r(c, kCdar) += beat;
            }
            at += beat;
        }
        fifo.erase(fifo.begin(), fifo.begin() + long(at));
        return true;
    }

    // The flag is set first so that stop() raises the line for it if DTEIE is on.
    void transfer_error(unsigned c) {
        r(c, kCsr) |= DMA_CSR_DTEF;
        stop(c);
    }

    void end_block(unsigned c) {
        // Read before load_next, because the item may bring a new CTR2.
        uint32_t tcem = (r(c, kCtr2) & DMA_CTR2_TCEM) >> DMA_CTR2_TCEM_Pos;
        bool more = (r(c, kCllr) & (kCllrUpdates | DMA_CLLR_LA)) != 0;
        if (!more) {
            r(c, kCsr) |= DMA_CSR_TCF;
            stop(c);
            return;
        }
        if (tcem != 3) {
            r(c, kCsr) |= DMA_CSR_TCF; // at each block / each item; mode 3 only at the last
        }
        if (!load_next(c)) {
            stop(c);
            return;
        }
        // A linked item must carry data: an empty one is a settings error.
        if ((r(c, kCbr1) & DMA_CBR1_BNDT) == 0) {
            r(c, kCsr) |= DMA_CSR_USEF;
            stop(c);
            return;
        }
        begin_block(c);
        // The registers already hold the next block, so setting EN again runs it.
        if (r(c, kCcr) & DMA_CCR_LSM) {
            // Link step mode: the channel stops after loading the next item.
            stop(c);
        }
    }

    // Loads the next linked-list item into the registers its update bits name. What the item
    // does not update keeps its value: without ULL the same item is loaded again at the end of
    // the next block (a list that repeats for ever), and without UB1 the block size is restored
    // to its programmed value (BNDT has counted down to 0).
    bool load_next(unsigned c) {
        // A copy, because the last update may overwrite CLLR while the update bits are still
        // needed below.
        uint32_t cllr = r(c, kCllr);
        // Items lie within the 64 KB window that CLBAR selects: base 0x20000000 and link 0x1230
        // give 0x20001230.
        uint32_t address = (r(c, kClbar) & DMA_CLBAR_LBA) | (cllr & DMA_CLLR_LA);
        struct Update {
            uint32_t bit;
            uint32_t at;
        };
        // Also the layout of an item: words are packed in this order with no gaps for clear bits.
        // With UB1, USA, UDA and ULL set they lie at +0, +4, +8 and +12.
        const Update kOrder[] = {{DMA_CLLR_UT1, kCtr1}, {DMA_CLLR_UT2, kCtr2},
                                 {DMA_CLLR_UB1, kCbr1}, {DMA_CLLR_USA, kCsar},
                                 {DMA_CLLR_UDA, kCdar}, {DMA_CLLR_UT3, kCtr3},
                                 {DMA_CLLR_UB2, kCbr2}, {DMA_CLLR_ULL, kCllr}};
        for (const Update& u : kOrder) {
            // A skipped update takes no word from the item, so the address does not move.
            if (!(cllr & u.bit) || ((u.at == kCtr3 || u.at == kCbr2) && c < 12)) {
                continue;
            }
            uint32_t word = 0;
            // A failure part way leaves the registers loaded so far with their new values; the
            // callers then stop the channel.
            if (!chip::master_read(address, &word, 4)) {
                r(c, kCsr) |= DMA_CSR_ULEF;
                return false;
            }
            address += 4;
            r(c, u.at) = word;
        }
        if (cllr & DMA_CLLR_UB1) {
            ch_[c].programmed_size = r(c, kCbr1) & DMA_CBR1_BNDT;
        } else {
            r(c, kCbr1) = (r(c, kCbr1) & ~DMA_CBR1_BNDT) | ch_[c].programmed_size;
        }
        return true;
    }

    chip::RegisterBank controller_;
    chip::RegisterBank linear_;
    chip::RegisterBank planar_;
    // Like ch_, indexed by channel number across both banks.
    std::array<std::unique_ptr<chip::IrqLine>, kChannels> lines_;
    std::array<Channel, kChannels> ch_{};
};

Gpdma* g_gpdma = nullptr;

} // namespace

// Repeated calls do nothing. The RCC model is attached first because the constructor registers its
// reset hook there.
void attach_gpdma() {
    if (g_gpdma != nullptr) {
        return;
    }
    attach_rcc();
    g_gpdma = new Gpdma();
}

// Attaches the model if needed, so it can be called first; a channel number above 15 is ignored.
void gpdma_leave_flags(unsigned channel, uint32_t flags) {
    attach_gpdma();
    if (channel < kChannels) {
        g_gpdma->leave_flags(channel, flags);
    }
}

// The interrupt numbers come in two runs, channels 0 to 7 and 8 to 15, so channel 11 is the second
// run's first number plus 3.
int gpdma_channel_irq(unsigned channel) {
    return channel < 8 ? GPDMA1_Channel0_IRQn + int(channel)
                       : GPDMA1_Channel8_IRQn + int(channel - 8);
}

} // namespace dolv::sim
