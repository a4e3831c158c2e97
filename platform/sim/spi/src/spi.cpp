/*
 * Turns register accesses on SPI1 and SPI2 into timed frames handed to a SpiDevice. A TXDR write
 * queues bytes and calls kick(), which takes one frame off the FIFO and schedules its end;
 * frame_done() delivers it and calls kick() again, so the chain runs until the FIFO is empty or
 * TSIZE frames are sent. sr() derives the status afresh from the sticky flags, the FIFOs and the
 * counters, and update_irq() turns it into the interrupt line and the DMA request. Firmware must
 * enable the RCC clock, configure, set SPE, and set CSTART in a later write.
 */
#include "dolv/sim/spi.h"

#include "dolv/sim/dma_request.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <cstddef>

namespace dolv::sim {

namespace {

// The offsets below are written by hand; a device header with another layout stops the build here.
static_assert(offsetof(SPI_TypeDef, CFG1) == 0x08 && offsetof(SPI_TypeDef, SR) == 0x14 &&
              offsetof(SPI_TypeDef, TXDR) == 0x20 && offsetof(SPI_TypeDef, RXDR) == 0x30 &&
              offsetof(SPI_TypeDef, CRCPOLY) == 0x40 && offsetof(SPI_TypeDef, UDRDR) == 0x4C);

constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kCfg1 = 0x08, kCfg2 = 0x0C, kIer = 0x10,
                   kSr = 0x14, kIfcr = 0x18, kTxdr = 0x20, kRxdr = 0x30, kCrcpoly = 0x40;
constexpr uint32_t kCr1Bits = 0x0001FF01u; // SPE, MASRX, CSTART, CSUSP, HDDIR, SSI, CRC33_17,
                                           // RCRCINI, TCRCINI, IOLOCK
constexpr uint32_t kCr1Locked = (1u << 16) | (1u << 13); // IOLOCK, CRC33_17
constexpr uint32_t kCfg1Bits = 0xF0DFC3FFu;
constexpr uint32_t kCfg2Bits = 0xF7FEE0FFu;
constexpr uint32_t kSrBits = 0xFFFFFBFFu;

constexpr unsigned kFifoFrames = 16;
constexpr uint32_t kClearable = SPI_IFCR_EOTC | SPI_IFCR_TXTFC | SPI_IFCR_UDRC | SPI_IFCR_OVRC |
                                SPI_IFCR_CRCEC | SPI_IFCR_TIFREC | SPI_IFCR_MODFC | SPI_IFCR_SUSPC;
constexpr uint32_t kComm = SPI_CFG2_COMM;
// COMM value 1 (transmit only) needs no constant: kick() sends in every mode but receiver and half
// duplex with HDDIR clear.
constexpr uint32_t kCommFullDuplex = 0;
constexpr uint32_t kCommReceiver = 2u << SPI_CFG2_COMM_Pos;
constexpr uint32_t kCommHalfDuplex = 3u << SPI_CFG2_COMM_Pos;

// SPI1 and SPI2 as the reference manual declares them.
const chip::RegisterInfo kRegisters[] = {
    {.name = "CR1", .offset = kCr1, .rsvd = ~kCr1Bits, .locked = kCr1Locked},
    {.name = "CR2", .offset = kCr2, .rsvd = 0xFFFF0000u, .locked = 0x0000FFFFu},
    {.name = "CFG1", .offset = kCfg1, .reset = 0x00070007u, .rsvd = ~kCfg1Bits,
     .locked = kCfg1Bits},
    {.name = "CFG2", .offset = kCfg2, .rsvd = ~kCfg2Bits, .locked = kCfg2Bits},
    {.name = "IER", .offset = kIer, .rsvd = ~0x3FFu},
    {.name = "SR", .offset = kSr, .reset = SPI_SR_TXP | SPI_SR_TXC, .ro = kSrBits,
     .rsvd = ~kSrBits},
    {.name = "IFCR", .offset = kIfcr, .rsvd = ~kClearable, .wo = kClearable},
    {.name = "TXDR", .offset = kTxdr, .wo = 0xFFFFFFFFu},
    {.name = "RXDR", .offset = kRxdr, .ro = 0xFFFFFFFFu},
    {.name = "CRCPOLY", .offset = kCrcpoly, .reset = 0x107u, .locked = 0xFFFFFFFFu},
    {.name = "TXCRC", .offset = 0x44, .ro = 0xFFFFFFFFu},
    {.name = "RXCRC", .offset = 0x48, .ro = 0xFFFFFFFFu},
    {"UDRDR", 0x4C},
};

uint32_t rcc_word(const volatile void* reg) {
    uint32_t v = 0;
    chip::master_read(chip::chip_address(reg), &v, 4);
    return v;
}

Spi* g_spi1;
Spi* g_spi2;

const SpiInstance kSpi1 = {"SPI1", SPI1_BASE, int(RccBus::Apb2), 1u << 12, RCC_CCIPR1_SPI1SEL,
                           RCC_CCIPR1_SPI1SEL_Pos, 2, SPI1_IRQn, 7, pin('A', 5), 5, pin('A', 7), 5};
const SpiInstance kSpi2 = {"SPI2", SPI2_BASE, int(RccBus::Apb1First), 1u << 14, RCC_CCIPR1_SPI2SEL,
                           RCC_CCIPR1_SPI2SEL_Pos, 1, SPI2_IRQn, 9, pin('B', 13), 5, pin('C', 1), 3};

} // namespace

// The reference members bind to the bank's stored words, so firmware writes and the model's own
// changes (dropping SPE, MASTER or CSTART) act on one copy. The model's changes are plain
// assignments that no lock stops.
Spi::Spi(const SpiInstance& instance)
    : Peripheral(instance.name, instance.base, 0x400), regs_(*this, kRegisters),
      cr1_(regs_.value(kCr1)), cr2_(regs_.value(kCr2)), cfg1_(regs_.value(kCfg1)),
      cfg2_(regs_.value(kCfg2)), ier_(regs_.value(kIer)), instance_(instance) {
    regs_.lock_when(kCr1, SPI_CR1_SPE, {kCr1, kCfg1, kCfg2, kCrcpoly});
    regs_.lock_when(kCr1, SPI_CR1_CSTART, {kCr2});
    regs_.pre_read(kSr, [this](unsigned, uint32_t) { return sr(); });
    regs_.post_write(kCr1, [this](unsigned, uint32_t old, uint32_t now) { write_cr1(old, now); });
    // Only the sticky flags can be cleared. TXP, TXC and RXP are not in flags_ and follow the
    // FIFOs.
    regs_.post_write(kIfcr, [this](unsigned, uint32_t, uint32_t now) {
        flags_ &= ~(now & kClearable);
    });
    reset();
    rcc_on_reset(RccBus(instance_.rcc_bus), instance_.rcc_bit, [this] { reset(); });
}

// The pending event's callback holds this pointer, so it must be cancelled. Clearing the global
// lets a later attach build a new instance.
Spi::~Spi() {
    cpu::cancel(event_);
    if (g_spi1 == this) {
        g_spi1 = nullptr;
    }
    if (g_spi2 == this) {
        g_spi2 = nullptr;
    }
}

// Puts back the chip's state only: the attached device, the stall fault and frames_sent_ survive.
// update_irq() comes last so that the interrupt and DMA lines follow the cleared state.
void Spi::reset() {
    cpu::cancel(event_);
    event_ = 0;
    regs_.reset();
    flags_ = 0;
    tx_fifo_.clear();
    rx_fifo_.clear();
    shifting_ = false;
    queued_ = sent_ = 0;
    update_irq();
}

bool Spi::clocked() const {
    return rcc_clock_enabled(RccBus(instance_.rcc_bus), instance_.rcc_bit) &&
           !rcc_in_reset(RccBus(instance_.rcc_bus), instance_.rcc_bit);
}

// Returns 0 when the selected source is not running; frame_time_ps() passes that on as 0 and
// kick() then starts nothing.
uint32_t Spi::kernel_clock_hz() const {
    switch ((rcc_word(&RCC->CCIPR1) & instance_.clock_sel) >> instance_.clock_sel_pos) {
        case 0:
            return rcc_pclk_hz(instance_.pclk);
        case 1:
            return rcc_sysclk_hz();
        case 2:
            return (rcc_word(&RCC->CR) & RCC_CR_HSIRDY) ? kHsi16Hz : 0;
        default:
            return 0; // MSIK: not used on this board
    }
}

uint64_t Spi::frame_time_ps() const {
    uint32_t fk = kernel_clock_hz();
    if (fk == 0) {
        return 0;
    }
    unsigned mbr = (cfg1_ & SPI_CFG1_MBR) >> SPI_CFG1_MBR_Pos;
    unsigned bits = ((cfg1_ & SPI_CFG1_DSIZE) >> SPI_CFG1_DSIZE_Pos) + 1;
    uint64_t divider = (cfg1_ & SPI_CFG1_BPASS) ? 1u : (2u << mbr);
    // With a 160 MHz kernel clock, MBR = 2 and 8-bit frames: 8 bits * divider 8 * 6250 ps =
    // 400,000 ps. The clock period is cut to whole picoseconds before multiplying.
    return bits * divider * (1'000'000'000'000ull / fk);
}

unsigned Spi::packet_frames() const {
    return ((cfg1_ & SPI_CFG1_FTHLV) >> SPI_CFG1_FTHLV_Pos) + 1;
}

uint32_t Spi::sr() const {
    uint32_t s = flags_;
    // FTHLV = 3 means packets of 4 frames, so TXP holds while at most 12 of the 16 places are
    // taken.
    if (kFifoFrames - tx_fifo_.size() >= packet_frames()) {
        s |= SPI_SR_TXP;
    }
    if (!rx_fifo_.empty()) {
        s |= SPI_SR_RXP | (uint32_t(rx_fifo_.size() > 3 ? 3 : rx_fifo_.size()) << SPI_SR_RXPLVL_Pos);
    }
    if ((s & SPI_SR_TXP) && (s & SPI_SR_RXP)) {
        s |= SPI_SR_DXP;
    }
    if (tx_fifo_.empty() && !shifting_) {
        s |= SPI_SR_TXC;
    }
    unsigned tsize = cr2_ & SPI_CR2_TSIZE;
    if (tsize != 0 && sent_ < tsize) {
        s |= uint32_t(tsize - sent_) << SPI_SR_CTSIZE_Pos;
    }
    return s;
}

uint32_t Spi::read(uint32_t offset, unsigned width) {
    if (!clocked()) {
        return 0;
    }
    if ((offset & ~3u) == kRxdr) { // one frame per byte read
        uint32_t v = 0;
        for (unsigned i = 0; i < width && !rx_fifo_.empty(); ++i) {
            v |= uint32_t(rx_fifo_.front()) << (8 * i);
            rx_fifo_.pop_front();
        }
        // The bytes go to the lanes being addressed, as the bank read below uses the same offset:
        // a byte read at 0x31 finds its frame in bits 8 to 15. Bytes beyond the last received
        // frame read 0.
        regs_.value(kRxdr) = v << ((offset & 3u) * 8);
        update_irq();
    }
    return regs_.read(offset, width);
}

void Spi::write(uint32_t offset, unsigned width, uint32_t value) {
    if (!clocked()) {
        return; // no clock: the write is lost
    }
    bool spe = cr1_ & SPI_CR1_SPE;
    regs_.write(offset, width, value);
    if ((offset & ~3u) == kTxdr && spe) { // one frame per byte written
        // Lowest byte first: 0x44332211 queues 0x11, 0x22, 0x33, 0x44. When the FIFO fills on the
        // way, the remaining bytes are dropped.
        for (unsigned i = 0; i < width; ++i) {
            queue(uint8_t(value >> (8 * i)));
        }
        kick();
    }
    update_irq();
}

// Runs after the bank has stored the write and corrects cr1_ for three cases: SPE clear, SPE just
// set, and SPE already set. Only the last can start a transfer.
void Spi::write_cr1(uint32_t old, uint32_t now) {
    bool was_on = old & SPI_CR1_SPE;
    if (!(now & SPI_CR1_SPE)) {
        cr1_ = now & ~SPI_CR1_CSTART;
        if (was_on) {
            disable();
        }
        return;
    }
    if (!was_on) {
        // CSTART written together with SPE is dropped; it takes effect only in a write made while
        // SPE is already set.
        cr1_ = now & ~SPI_CR1_CSTART;
        // A master whose slave-select input is inactive (software management, SSI low) faults.
        if ((cfg2_ & SPI_CFG2_MASTER) && (cfg2_ & SPI_CFG2_SSM) && !(cr1_ & SPI_CR1_SSI)) {
            flags_ |= SPI_SR_MODF;
            cr1_ &= ~SPI_CR1_SPE;
            cfg2_ &= ~SPI_CFG2_MASTER;
        }
        return;
    }
    bool start = (now & SPI_CR1_CSTART) && !(old & SPI_CR1_CSTART);
    cr1_ = now | (old & SPI_CR1_CSTART); // only the hardware clears CSTART
    if (start && (cfg2_ & SPI_CFG2_MASTER)) {
        queued_ = sent_ = 0;
        kick();
    }
}

// Leaves flags_ alone, so EOT or OVR can still be read after SPE is cleared, until IFCR or a reset
// clears them.
void Spi::disable() {
    cpu::cancel(event_);
    event_ = 0;
    tx_fifo_.clear();
    rx_fifo_.clear();
    shifting_ = false;
    queued_ = sent_ = 0;
}

void Spi::queue(uint8_t frame) {
    if (tx_fifo_.size() >= kFifoFrames) {
        return; // no room: the data is lost (TXP was clear)
    }
    tx_fifo_.push_back(frame);
    unsigned tsize = cr2_ & SPI_CR2_TSIZE;
    // With TSIZE = 0 the count stays untouched and TXTF is never raised.
    if (tsize != 0 && ++queued_ == tsize) {
        flags_ |= SPI_SR_TXTF;
    }
}

// Safe to call at any time, since it returns unless a frame can start now. A frame held back stays
// queued until the next TXDR write, transfer start or stall release calls again.
void Spi::kick() {
    if (shifting_ || stalled_ || tx_fifo_.empty() || !(cr1_ & SPI_CR1_SPE) ||
        !(cr1_ & SPI_CR1_CSTART) || !(cfg2_ & SPI_CFG2_MASTER)) {
        return;
    }
    uint32_t comm = cfg2_ & kComm;
    if (comm == kCommReceiver || (comm == kCommHalfDuplex && !(cr1_ & SPI_CR1_HDDIR))) {
        return; // the transmitter is not in use
    }
    uint64_t t = frame_time_ps();
    if (t == 0) {
        return;
    }
    shift_ = tx_fifo_.front();
    // The FIFO place is free as soon as the frame goes on the wire, so 16 more can wait behind it.
    tx_fifo_.pop_front();
    shifting_ = true;
    event_ = cpu::at(cpu::now_ps() + t, [this] {
        // Cleared before frame_done(), which may start the next frame and store its event here;
        // clearing afterwards would lose that id and disable() could not cancel it.
        event_ = 0;
        frame_done();
        update_irq();
    });
}

// Counts the frame even when no device sees it. Pins are checked now, at the last bit, not when
// the frame started.
void Spi::frame_done() {
    shifting_ = false;
    ++frames_sent_;
    PinConfig sck = pin_config(instance_.sck), mosi = pin_config(instance_.mosi);
    bool wired = sck.mode == 2 && sck.alternate == instance_.sck_alternate && mosi.mode == 2 &&
                 mosi.alternate == instance_.mosi_alternate;
    unsigned bits = ((cfg1_ & SPI_CFG1_DSIZE) >> SPI_CFG1_DSIZE_Pos) + 1;
    if (wired && device_ != nullptr && bits == 8) {
        uint8_t wire = shift_;
        if (cfg2_ & SPI_CFG2_LSBFRST) {
            uint8_t r = 0;
            for (unsigned i = 0; i < 8; ++i) {
                // Bit i moves to bit 7 - i: 0x13 becomes 0xC8.
                r = uint8_t(r | (((wire >> i) & 1u) << (7 - i)));
            }
            wire = r; // sent least significant bit first: the device reads it reversed
        }
        device_->spi_frame(wire, cfg2_ & SPI_CFG2_CPOL, cfg2_ & SPI_CFG2_CPHA);
    }
    if ((cfg2_ & kComm) == kCommFullDuplex) {
        if (rx_fifo_.size() >= kFifoFrames) {
            flags_ |= SPI_SR_OVR;
        } else {
            rx_fifo_.push_back(0xFF); // nothing drives MISO: the line idles high
        }
    }
    unsigned tsize = cr2_ & SPI_CR2_TSIZE;
    if (tsize != 0 && ++sent_ == tsize) {
        flags_ |= SPI_SR_EOT;
        // Ends the transfer and unlocks CR2 for a new TSIZE. Frames still queued wait for the next
        // CSTART.
        cr1_ &= ~SPI_CR1_CSTART;
        return;
    }
    kick();
}

void Spi::set_stalled(bool stalled) {
    stalled_ = stalled;
    if (!stalled) {
        kick();
    }
    update_irq();
}

void Spi::update_irq() {
    uint32_t s = sr();
    // A mode fault clears SPE itself, so MODF must keep the interrupt enabled on its own.
    bool on = (cr1_ & SPI_CR1_SPE) || (s & SPI_SR_MODF);
    bool level = on && (ier_ & 0x3FFu & s & 0x3FFu) != 0;
    int exception = cpu::kExcIrq0 + instance_.irq;
    // Set pending on every call while the level is high, so a handler that leaves the cause
    // standing is entered again. Clearing happens only on the falling edge, which leaves a pending
    // state set elsewhere alone.
    if (level) {
        cpu::set_pending(exception);
    } else if (irq_level_) {
        cpu::clear_pending(exception);
    }
    irq_level_ = level;
    set_dma_request(instance_.tx_request,
                    (cr1_ & SPI_CR1_SPE) && (cfg1_ & SPI_CFG1_TXDMAEN) && (s & SPI_SR_TXP));
}

// Creates the instance on the first call and returns the same one afterwards; spi1() never creates
// it and gives null before that.
Spi& attach_spi1() {
    if (g_spi1 == nullptr) {
        g_spi1 = new Spi(kSpi1);
    }
    return *g_spi1;
}

Spi* spi1() {
    return g_spi1;
}

Spi& attach_spi2() {
    if (g_spi2 == nullptr) {
        g_spi2 = new Spi(kSpi2);
    }
    return *g_spi2;
}

Spi* spi2() {
    return g_spi2;
}

} // namespace dolv::sim
