/*
 * Simulates the STM32U5 serial ports at register level, both as the transmitter and receiver the
 * firmware sees and as the peer on the other end of the wire. Firmware accesses enter through
 * read() and write(), whose register hooks change the FIFOs and sticky flags, and tx_kick() and
 * rx_kick() turn waiting frames into timed CPU events. When such an event fires, tx_done() or
 * rx_arrive() finishes the frame, tries to start the next one back to back and ends in update().
 * That function recomputes the DMA request lines and the interrupt level from the current state,
 * so code that changes flags, FIFOs or control bits has to reach it afterwards. RCC supplies the
 * bus clock gate, the reset line and the kernel clock from which bit times are derived.
 */
#include "dolv/sim/usart.h"

#include "dolv/sim/dma_request.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace dolv::sim {

namespace {

// The register table and hooks work with plain byte offsets, while firmware uses the CMSIS
// structure. A layout mismatch would send accesses to the wrong register, so it stops the build
// here.
static_assert(offsetof(USART_TypeDef, CR1) == 0x00 && offsetof(USART_TypeDef, BRR) == 0x0C &&
              offsetof(USART_TypeDef, RQR) == 0x18 && offsetof(USART_TypeDef, ISR) == 0x1C &&
              offsetof(USART_TypeDef, RDR) == 0x24 && offsetof(USART_TypeDef, TDR) == 0x28 &&
              offsetof(USART_TypeDef, PRESC) == 0x2C && offsetof(USART_TypeDef, AUTOCR) == 0x30);

// Per-port constants that tie a port to its interrupt, its DMA request numbers and its RCC
// controls.
struct PortInfo {
    const char* name;
    uint32_t base;
    int irq;
    unsigned tx_request;
    unsigned rx_request;
    RccBus bus;       // its clock-enable / reset register pair
    uint32_t bus_bit; // its bit there (APB2ENR bit 14, APB1ENR1 bits 17-20 and 25)
    bool ccipr2;      // kernel clock selection in CCIPR2 (else CCIPR1)
    unsigned sel_pos; // the 2-bit selection field
    unsigned apb;     // the bus clock it takes with selection 0
};

// info() indexes this table with the numeric value of UsartPort, so the rows must stay in the
// order of the enumerators.
constexpr PortInfo kPorts[kUsartPorts] = {
    {"USART1", USART1_BASE, USART1_IRQn, 25, 24, RccBus::Apb2, 1u << 14, false,
     RCC_CCIPR1_USART1SEL_Pos, 2},
    {"USART2", USART2_BASE, USART2_IRQn, 27, 26, RccBus::Apb1First, 1u << 17, false,
     RCC_CCIPR1_USART2SEL_Pos, 1},
    {"USART3", USART3_BASE, USART3_IRQn, 29, 28, RccBus::Apb1First, 1u << 18, false,
     RCC_CCIPR1_USART3SEL_Pos, 1},
    {"UART4", UART4_BASE, UART4_IRQn, 31, 30, RccBus::Apb1First, 1u << 19, false,
     RCC_CCIPR1_UART4SEL_Pos, 1},
    {"UART5", UART5_BASE, UART5_IRQn, 33, 32, RccBus::Apb1First, 1u << 20, false,
     RCC_CCIPR1_UART5SEL_Pos, 1},
    {"USART6", USART6_BASE, USART6_IRQn, 122, 121, RccBus::Apb1First, 1u << 25, true,
     RCC_CCIPR2_USART6SEL_Pos, 1},
};

const PortInfo& info(UsartPort p) {
    return kPorts[unsigned(p)];
}

// The pointer serves just as an address: the value is fetched through the simulated bus, not by
// dereferencing the CMSIS pointer in the host process.
uint32_t rcc_register(const volatile void* reg) {
    uint32_t v = 0;
    chip::master_read(chip::chip_address(reg), &v, 4);
    return v;
}

// Divider for each PRESC code. The register field is four bits wide, so codes 12 to 15 would index
// past the end; users of the table clamp the code to 11 (divide by 256).
constexpr unsigned kPrescalers[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// Flags that the model keeps (the FIFO and line-derived ones are computed on read).
constexpr uint32_t kStickyFlags = USART_ISR_PE | USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE |
                                  USART_ISR_IDLE | USART_ISR_TC | USART_ISR_CTSIF | USART_ISR_RTOF |
                                  USART_ISR_ABRE | USART_ISR_ABRF;

constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kCr3 = 0x08, kBrr = 0x0C, kRqr = 0x18, kIsr = 0x1C,
                   kIcr = 0x20, kRdr = 0x24, kTdr = 0x28, kPresc = 0x2C;
// The locked masks name the bits that the lock set up in the constructor covers while UE is set.
constexpr uint32_t kCr1Locked = USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_OVER8 |
                                USART_CR1_FIFOEN | USART_CR1_WAKE | (0x3FFUL << 16); // DEAT, DEDT
constexpr uint32_t kCr2Bits = ~0x00000086u;
// The auto-baud bits stay out of the lock because firmware may start a detection on an enabled
// port; the CR2 pre-write hook guards the mode field separately.
constexpr uint32_t kCr2Locked = kCr2Bits & ~(USART_CR2_ABREN | USART_CR2_ABRMODE);
constexpr uint32_t kCr3Locked = USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_ONEBIT |
                                USART_CR3_OVRDIS | USART_CR3_DDRE | USART_CR3_HDSEL;
constexpr uint32_t kRequests = USART_RQR_ABRRQ | (1u << 1) | (1u << 2) | USART_RQR_RXFRQ |
                               USART_RQR_TXFRQ; // and the break and mute requests
constexpr uint32_t kClears = 0x00123BFFu;
constexpr uint32_t kIsrBits = 0x0FFFFFFFu;

// The ports as the reference manual declares them.
const chip::RegisterInfo kRegisters[] = {
    {.name = "CR1", .offset = kCr1, .locked = kCr1Locked},
    {.name = "CR2", .offset = kCr2, .rsvd = ~kCr2Bits, .locked = kCr2Locked},
    {.name = "CR3", .offset = kCr3, .rsvd = 1u << 16, .locked = kCr3Locked},
    {.name = "BRR", .offset = kBrr, .rsvd = 0xFFFF0000u, .locked = 0x0000FFFFu},
    {.name = "GTPR", .offset = 0x10, .rsvd = 0xFFFF0000u},
    {"RTOR", 0x14},
    {.name = "RQR", .offset = kRqr, .rsvd = ~kRequests, .wo = kRequests},
    {.name = "ISR", .offset = kIsr, .reset = 0x008000C0u, .ro = kIsrBits, .rsvd = ~kIsrBits},
    {.name = "ICR", .offset = kIcr, .rsvd = ~kClears, .wo = kClears},
    {.name = "RDR", .offset = kRdr, .ro = 0x1FFu, .rsvd = ~0x1FFu},
    {.name = "TDR", .offset = kTdr, .rsvd = ~0x1FFu},
    {.name = "PRESC", .offset = kPresc, .rsvd = ~0xFu, .locked = 0xFu},
    {.name = "AUTOCR", .offset = 0x30, .rsvd = ~0x00F7FFFFu},
};

// Receivers tolerate a few percent of rate difference before they sample a stop bit wrongly.
constexpr double kRateTolerance = 0.04;

Usart* g_ports[kUsartPorts];

} // namespace

// The hooks must be in place before reset() runs, since it already goes through update(). Each
// port occupies a 0x400-byte window at its base address.
Usart::Usart(UsartPort port)
    : Peripheral(info(port).name, info(port).base, 0x400), port_(port), regs_(*this, kRegisters),
      cr1_(regs_.value(kCr1)), cr2_(regs_.value(kCr2)), cr3_(regs_.value(kCr3)),
      brr_(regs_.value(kBrr)), presc_(regs_.value(kPresc)) {
    regs_.lock_when(kCr1, USART_CR1_UE, {kCr1, kCr2, kCr3, kBrr, kPresc});
    // ABRMODE is frozen according to the old ABREN value. A write that clears ABREN and changes
    // the mode at once therefore keeps the old mode, and a second write is needed to change it.
    regs_.pre_write(kCr2, [this](unsigned, uint32_t old, uint32_t v) {
        if ((cr1_ & USART_CR1_UE) && (old & USART_CR2_ABREN)) {
            v = (v & ~USART_CR2_ABRMODE) | (old & USART_CR2_ABRMODE); // not while detecting
        }
        return v;
    });
    // Most status bits follow from FIFO levels and control bits, so ISR is worked out at the
    // moment of the read instead of being stored.
    regs_.pre_read(kIsr, [this](unsigned, uint32_t) { return isr(); });
    regs_.post_write(kCr1, [this](unsigned, uint32_t old, uint32_t) { write_cr1(old); });
    regs_.post_write(kCr2, [this](unsigned, uint32_t old, uint32_t) { write_cr2(old); });
    regs_.post_write(kRqr, [this](unsigned, uint32_t, uint32_t now) { write_request(now); });
    regs_.post_write(kIcr, [this](unsigned, uint32_t, uint32_t now) { write_clear(now); });
    regs_.post_write(kTdr, [this](unsigned, uint32_t, uint32_t now) { write_tdr(now); });
    reset();
    // A reset through the RCC register returns the port to the same state as construction does.
    rcc_on_reset(info(port).bus, info(port).bus_bit, [this] { reset(); });
}

// Pending events capture this object, so they are cancelled before it goes away. The slot is
// cleared only if it holds this instance, which leaves another instance of the same port
// registered.
Usart::~Usart() {
    cpu::cancel(tx_event_);
    cpu::cancel(rx_event_);
    if (g_ports[unsigned(port_)] == this) {
        g_ports[unsigned(port_)] = nullptr;
    }
}

const char* Usart::port_name() const {
    return info(port_).name;
}
int Usart::irq() const {
    return info(port_).irq;
}
unsigned Usart::tx_dma_request() const {
    return info(port_).tx_request;
}
unsigned Usart::rx_dma_request() const {
    return info(port_).rx_request;
}

// Returns the device side to its power-up state. The peer's queue, the transmit log, the loss
// counters and the CTS level belong to the outside world and are left as they are.
void Usart::reset() {
    cpu::cancel(tx_event_);
    cpu::cancel(rx_event_);
    tx_event_ = rx_event_ = 0;
    regs_.reset();
    // An idle transmitter counts as complete, so TC starts out set.
    flags_ = USART_ISR_TC;
    rdr_last_ = 0;
    tx_fifo_.clear();
    tx_shifting_ = false;
    rx_fifo_.clear();
    rx_hold_valid_ = false;
    abr_armed_ = false;
    // A frame on the wire is lost; what the peer still has queued it sends later.
    rx_line_busy_ = false;
    update();
}

// ---- Clock and line settings ------------------------------------------------------------------

bool Usart::clocked() const {
    return rcc_clock_enabled(info(port_).bus, info(port_).bus_bit) && !held_in_reset();
}

bool Usart::held_in_reset() const {
    return rcc_in_reset(info(port_).bus, info(port_).bus_bit);
}

// A non-zero override wins over the RCC settings. A result of 0 means that the selected oscillator
// is not ready; exact_baud() then gives 0 and no frame starts to transmit.
uint32_t Usart::kernel_clock_hz() const {
    if (kernel_clock_override_ != 0) {
        return kernel_clock_override_;
    }
    const PortInfo& p = info(port_);
    uint32_t ccipr = rcc_register(p.ccipr2 ? &RCC->CCIPR2 : &RCC->CCIPR1);
    switch ((ccipr >> p.sel_pos) & 3u) {
        case 0:
            return rcc_pclk_hz(p.apb);
        case 1:
            return rcc_sysclk_hz();
        case 2:
            return (rcc_register(&RCC->CR) & RCC_CR_HSIRDY) ? kHsi16Hz : 0;
        default:
            return (rcc_register(&RCC->BDCR) & RCC_BDCR_LSERDY) ? kLseHz : 0;
    }
}

// Kept as a fraction so that frame times do not pick up the rounding of baud_rate(). With 160 MHz,
// PRESC 0 and BRR 1389, the rate is about 115190.8 baud.
double Usart::exact_baud() const {
    uint32_t clock = kernel_clock_hz();
    unsigned presc = kPrescalers[presc_ > 11 ? 11 : presc_];
    uint32_t brr = brr_ & 0xFFFFu;
    if (clock == 0 || brr < 16) {
        return 0; // the reference manual requires BRR >= 16 in both oversampling modes
    }
    if (cr1_ & USART_CR1_OVER8) {
        // With 8x oversampling the low BRR digit holds the divider's low digit shifted right by
        // one. BRR 0xAD5 gives 0xAD0 | (5 << 1) = 0xADA = 2778, and 2 * 160 MHz / 2778 is again
        // about 115190.8 baud.
        uint32_t usartdiv = (brr & 0xFFF0u) | ((brr & 7u) << 1);
        return 2.0 * clock / presc / usartdiv;
    }
    return double(clock) / presc / brr;
}

uint32_t Usart::baud_rate() const {
    return uint32_t(std::lround(exact_baud()));
}

// The word length includes the parity bit when parity is on, so callers subtract one to get the
// number of data bits.
unsigned Usart::word_bits() const {
    switch (cr1_ & USART_CR1_M) {
        case USART_CR1_M0:
            return 9;
        case USART_CR1_M1:
            return 7;
        case 0:
            return 8;
        default:
            return 8; // M = 11 is reserved
    }
}

bool Usart::parity_enabled() const {
    return (cr1_ & USART_CR1_PCE) != 0;
}

bool Usart::fifo_mode() const {
    return (cr1_ & USART_CR1_FIFOEN) != 0;
}

// Counting in half bits keeps the 0.5 and 1.5 stop bit settings whole numbers.
unsigned Usart::half_stop_bits() const {
    switch ((cr2_ & USART_CR2_STOP) >> USART_CR2_STOP_Pos) {
        case 1:
            return 1; // 0.5
        case 2:
            return 4; // 2
        case 3:
            return 3; // 1.5
        default:
            return 2; // 1
    }
}

// Uses this port's word format with a given rate, for frames that the peer sends at its own speed.
// Eight data bits and one stop bit make 2 * (1 + 8) + 2 = 20 half bits, so a frame at 115200 baud
// lasts 86805556 ps.
uint64_t Usart::frame_time_ps_at(uint32_t baud) const {
    if (baud == 0) {
        return 0;
    }
    unsigned half_bits = 2 * (1 + word_bits()) + half_stop_bits();
    return uint64_t(std::llround(half_bits * 1e12 / (2.0 * baud)));
}

uint64_t Usart::frame_time_ps() const {
    double baud = exact_baud();
    if (baud <= 0) {
        return 0;
    }
    unsigned half_bits = 2 * (1 + word_bits()) + half_stop_bits();
    return uint64_t(std::llround(half_bits * 1e12 / (2.0 * baud)));
}

// ---- Register access ------------------------------------------------------------------------

uint32_t Usart::isr() const {
    uint32_t v = flags_ & kStickyFlags;
    bool ue = cr1_ & USART_CR1_UE;
    unsigned depth = fifo_depth();
    if (!rx_fifo_.empty()) {
        v |= USART_ISR_RXNE_RXFNE;
    }
    if (tx_fifo_.size() < depth) {
        v |= USART_ISR_TXE_TXFNF;
    }
    if (fifo_mode()) {
        if (tx_fifo_.empty()) {
            v |= USART_ISR_TXFE;
        }
        if (rx_fifo_.size() >= depth) {
            v |= USART_ISR_RXFF;
        }
        // Fill levels for the threshold codes: RXFTCFG = 2, for example, raises RXFT once 4 frames
        // are waiting.
        static constexpr unsigned kThreshold[8] = {1, 2, 4, 6, 7, 8, 8, 8};
        if (rx_fifo_.size() >= kThreshold[(cr3_ & USART_CR3_RXFTCFG) >> USART_CR3_RXFTCFG_Pos]) {
            v |= USART_ISR_RXFT;
        }
        if (tx_fifo_.size() <= kThreshold[(cr3_ & USART_CR3_TXFTCFG) >> USART_CR3_TXFTCFG_Pos]) {
            v |= USART_ISR_TXFT;
        }
    }
    if (cts_) {
        v |= USART_ISR_CTS;
    }
    if (rx_line_busy_ && ue && (cr1_ & USART_CR1_RE)) {
        v |= USART_ISR_BUSY;
    }
    // The acknowledge bits follow the enable bits at once; no start-up delay is modelled.
    if (ue && (cr1_ & USART_CR1_TE)) {
        v |= USART_ISR_TEACK;
    }
    if (ue && (cr1_ & USART_CR1_RE)) {
        v |= USART_ISR_REACK;
    }
    return v;
}

uint32_t Usart::read(uint32_t offset, unsigned width) {
    if (!clocked()) {
        return 0; // no bus clock, or held in reset
    }
    // Any access within the RDR word takes a frame, whatever its width. The frame is put into the
    // register before the ordinary read, and update() follows because the pop can drop the DMA
    // request and the interrupt or let a peer held by RTS continue.
    if ((offset & ~3u) == kRdr) {
        regs_.value(kRdr) = read_rdr();
        uint32_t v = regs_.read(offset, width);
        update();
        return v;
    }
    return regs_.read(offset, width);
}

void Usart::write(uint32_t offset, unsigned width, uint32_t value) {
    if (!clocked()) {
        return;
    }
    // The hooks run inside this call, so update() sees their complete effect.
    regs_.write(offset, width, value);
    update();
}

// Runs after the new value is stored: `old` gives the previous bits and cr1_ the new ones, and the
// actions depend on the edges between them.
void Usart::write_cr1(uint32_t old) {
    bool was_enabled = old & USART_CR1_UE;
    bool was_te = old & USART_CR1_TE;
    bool enabled = cr1_ & USART_CR1_UE;
    if (was_enabled && !enabled) {
        disable();
    }
    // Covers firmware that sets ABREN first and enables the port later; write_cr2() covers the bit
    // being set on a port that is already running.
    if (enabled && !was_enabled && (cr2_ & USART_CR2_ABREN)) {
        abr_armed_ = true;
    }
    if (!was_te && (cr1_ & USART_CR1_TE)) {
        tx_kick();
    }
}

void Usart::write_cr2(uint32_t old) {
    bool was_abren = old & USART_CR2_ABREN;
    if (!was_abren && (cr2_ & USART_CR2_ABREN)) {
        abr_armed_ = true;
        flags_ &= ~(USART_ISR_ABRF | USART_ISR_ABRE);
    }
    if (!(cr2_ & USART_CR2_ABREN)) {
        abr_armed_ = false;
    }
}

// The requests act once at the write. A transmit flush drops just the waiting frames; the one
// already shifting goes out to its end.
void Usart::write_request(uint32_t value) {
    if (value & USART_RQR_RXFRQ) {
        // The received data are dropped (RXNE / RXFNE clear); the error flags stay until ICR.
        rx_fifo_.clear();
        // Without this, the frame waiting behind a full FIFO would turn up after the flush as if
        // it were new.
        rx_hold_valid_ = false;
    }
    if (value & USART_RQR_TXFRQ) {
        tx_fifo_.clear();
    }
    if (value & USART_RQR_ABRRQ) {
        flags_ &= ~(USART_ISR_ABRF | USART_ISR_ABRE);
        abr_armed_ = (cr2_ & USART_CR2_ABREN) != 0;
    }
}

// Only the sticky flags can be cleared here. Bits such as RXNE and TXE follow the FIFO levels and
// change when data moves.
void Usart::write_clear(uint32_t value) {
    uint32_t clear = 0;
    if (value & USART_ICR_PECF)
        clear |= USART_ISR_PE;
    if (value & USART_ICR_FECF)
        clear |= USART_ISR_FE;
    if (value & USART_ICR_NECF)
        clear |= USART_ISR_NE;
    if (value & USART_ICR_ORECF)
        clear |= USART_ISR_ORE;
    if (value & USART_ICR_IDLECF)
        clear |= USART_ISR_IDLE;
    if (value & USART_ICR_TCCF)
        clear |= USART_ISR_TC;
    if (value & USART_ICR_CTSCF)
        clear |= USART_ISR_CTSIF;
    if (value & USART_ICR_RTOCF)
        clear |= USART_ISR_RTOF;
    flags_ &= ~clear;
}

void Usart::write_tdr(uint32_t value) {
    if (!(cr1_ & USART_CR1_UE) || tx_fifo_.size() >= fifo_depth()) {
        return; // a write with no room is lost, as on the device
    }
    tx_fifo_.push_back(uint16_t(value & 0x1FFu));
    // TC is cleared before the kick and comes back in tx_done() when nothing is left to send.
    flags_ &= ~USART_ISR_TC;
    tx_kick();
}

// Reading with nothing received repeats the last value. The parity bit is stripped: an 8-bit word
// with parity gives 7 data bits and the mask 0x7F.
uint32_t Usart::read_rdr() {
    if (rx_fifo_.empty()) {
        return rdr_last_;
    }
    RxEntry e = rx_fifo_.front();
    rx_fifo_.pop_front();
    unsigned data_bits = word_bits() - (parity_enabled() ? 1 : 0);
    rdr_last_ = e.data & ((1u << data_bits) - 1u);
    // The order matters: the pop makes room, the held frame moves in, and then the flags are taken
    // from the new head, which may be that very frame.
    rx_take_hold();
    head_errors_to_flags();
    return rdr_last_;
}

// ---- Enable and disable ---------------------------------------------------------------------

void Usart::disable() {
    cpu::cancel(tx_event_);
    tx_event_ = 0;
    tx_shifting_ = false;
    tx_fifo_.clear();
    rx_fifo_.clear();
    rx_hold_valid_ = false;
    abr_armed_ = false;
    flags_ = USART_ISR_TC;
}

// ---- Transmitter ----------------------------------------------------------------------------

// Starts the next frame at `start_ps` (now, or back to back with the frame that just ended).
void Usart::tx_kick(uint64_t start_ps) {
    if (tx_shifting_ || tx_fifo_.empty()) {
        return;
    }
    if (!(cr1_ & USART_CR1_UE) || !(cr1_ & USART_CR1_TE)) {
        return;
    }
    if ((cr3_ & USART_CR3_CTSE) && !cts_) {
        return; // the peer holds us: no new frame starts
    }
    uint64_t frame = frame_time_ps();
    if (frame == 0) {
        return; // no usable clock: nothing shifts
    }
    tx_shift_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    tx_shifting_ = true;
    // drain() ends frames before their scheduled time, so the end it passes on can lie in the
    // future; such a start is pulled back to now.
    if (start_ps == 0 || start_ps > cpu::now_ps()) {
        start_ps = cpu::now_ps();
    }
    tx_end_ps_ = start_ps + frame;
    // The frame's length is fixed here, so later changes to the clock do not move its end.
    tx_event_ = cpu::at(tx_end_ps_, [this] { tx_done(); });
}

void Usart::tx_done() {
    tx_event_ = 0;
    tx_shifting_ = false;
    uint64_t end = tx_end_ps_;
    unsigned data_bits = word_bits() - (parity_enabled() ? 1 : 0);
    uint16_t data = uint16_t(tx_shift_ & ((1u << data_bits) - 1u));
    if (tx_log_on_) {
        tx_log_.push_back({data, end});
    }
    // The sink receives 8 bits, while the log keeps the ninth bit of a 9-bit word.
    if (tx_sink_) {
        tx_sink_(uint8_t(data));
    }
    // Starting from the scheduled end rather than the current time keeps a stream at the exact
    // line rate even if the event ran late. TC is decided afterwards, so it stays clear between
    // back-to-back frames and while CTS holds data in the FIFO.
    tx_kick(end);
    if (!tx_shifting_ && tx_fifo_.empty()) {
        flags_ |= USART_ISR_TC;
    }
    update();
}

std::string Usart::transmitted() const {
    std::string s;
    s.reserve(tx_log_.size());
    for (const UsartTxFrame& f : tx_log_) {
        s.push_back(char(f.data));
    }
    return s;
}

// Takes just the frames that have finished; call drain() first to include those still shifting or
// queued.
std::string Usart::take_transmitted() {
    std::string s = transmitted();
    tx_log_.clear();
    return s;
}

// Completes output without letting simulated time pass. DMA can refill the FIFO through update()
// in tx_done(), so the loop runs on until no further frame starts, for instance because CTS blocks
// it.
void Usart::drain() {
    while (tx_shifting_) {
        cpu::cancel(tx_event_);
        tx_done(); // starts the next frame, if any may start
    }
}

void Usart::set_tx_log(bool on) {
    tx_log_on_ = on;
    if (!on) {
        tx_log_.clear();
        tx_log_.shrink_to_fit();
    }
}

// ---- Receiver and the peer's transmitter ------------------------------------------------------

void Usart::feed(std::string_view bytes, unsigned errors) {
    for (char c : bytes) {
        rx_queue_.push_back({uint8_t(c), errors});
    }
    rx_kick();
}

void Usart::rx_kick(uint64_t start_ps) {
    if (rx_line_busy_ || rx_queue_.empty()) {
        return;
    }
    if (peer_honours_rts_ && (cr3_ & USART_CR3_RTSE) && !rts()) {
        return; // held by our RTS; update() tries again when it changes
    }
    // Without a peer rate of its own, the peer follows the port's current rate and so matches it.
    uint32_t baud = peer_baud_ != 0 ? peer_baud_ : baud_rate();
    if (baud == 0) {
        baud = 115200; // a peer talking to a port with no usable rate
    }
    rx_line_ = rx_queue_.front();
    rx_queue_.pop_front();
    rx_line_busy_ = true;
    // The rate is remembered with the frame, because rx_arrive() compares it with the port's
    // setting at the end of the frame.
    rx_line_baud_ = baud;
    uint64_t frame = frame_time_ps_at(baud);
    if (start_ps == 0 || start_ps > cpu::now_ps()) {
        start_ps = cpu::now_ps();
    }
    rx_end_ps_ = start_ps + frame;
    rx_event_ = cpu::at(rx_end_ps_, [this] { rx_arrive(); });
}

void Usart::rx_arrive() {
    rx_event_ = 0;
    rx_line_busy_ = false;
    PeerByte b = rx_line_;
    // Reception is judged when the frame ends. A byte that finds the port disabled, unclocked or
    // in reset is counted and gone; it does not return to the queue.
    if (!(cr1_ & USART_CR1_UE) || !(cr1_ & USART_CR1_RE) || !clocked()) {
        ++lost_bytes_;
    } else {
        unsigned errors = b.errors;
        uint16_t data = b.data;
        // An armed detection takes its rate from this frame, so the rate check is skipped. The
        // byte is still stored as received data.
        if (abr_armed_) {
            auto_baud(data, rx_line_baud_);
        } else {
            double port = exact_baud();
            // The limit is relative to the peer's rate: at 115200 baud the port may be off by up
            // to 4608 baud.
            if (port <= 0 || std::fabs(port - rx_line_baud_) > kRateTolerance * rx_line_baud_) {
                errors |= kUsartFramingError;
            }
        }
        if (parity_enabled()) {
            // The parity bit is the word's top bit; the peer sends the right one unless told not
            // to.
            unsigned data_bits = word_bits() - 1;
            unsigned ones = __builtin_popcount(data & ((1u << data_bits) - 1u));
            bool odd = cr1_ & USART_CR1_PS;
            // The bit makes the total number of ones odd or even. For 0x41 in an 8-bit word there
            // are 7 data bits with two ones, so even parity stores 0x41 and odd parity 0xC1.
            bool parity_bit = odd ? (ones % 2 == 0) : (ones % 2 == 1);
            if (errors & kUsartParityError) {
                parity_bit = !parity_bit;
            }
            data =
                uint16_t((data & ((1u << data_bits) - 1u)) | (parity_bit ? 1u << data_bits : 0u));
        }
        RxEntry e{data, errors};
        if (rx_fifo_.size() < fifo_depth()) {
            rx_fifo_.push_back(e);
            // Errors are raised at once only for a frame that lands at the head; the others wait
            // until read_rdr() brings them there.
            if (rx_fifo_.size() == 1) {
                head_errors_to_flags();
            }
        } else if (!rx_hold_valid_) {
            // The hold stands for the shift register, so one frame more than the FIFO depth can
            // wait before anything is lost.
            rx_hold_ = e;
            rx_hold_valid_ = true;
        } else {
            ++overruns_;
            if (!(cr3_ & USART_CR3_OVRDIS)) {
                flags_ |= USART_ISR_ORE;
            }
            rx_hold_ = e; // the shift register is overwritten; the FIFO keeps its frames
        }
    }
    // Must come before update(), whose own rx_kick() would start the next frame at the current
    // time instead of the end of this one.
    rx_kick(rx_end_ps_); // the peer's next frame follows back to back
    update();
}

void Usart::rx_take_hold() {
    if (rx_hold_valid_ && rx_fifo_.size() < fifo_depth()) {
        rx_fifo_.push_back(rx_hold_);
        rx_hold_valid_ = false;
    }
}

// PE, FE and NE belong to the frame at the head of the receive FIFO (the one RDR gives next).
void Usart::head_errors_to_flags() {
    if (rx_fifo_.empty()) {
        return;
    }
    unsigned e = rx_fifo_.front().errors;
    if (e & kUsartParityError)
        flags_ |= USART_ISR_PE;
    if (e & kUsartFramingError)
        flags_ |= USART_ISR_FE;
    if (e & kUsartNoise)
        flags_ |= USART_ISR_NE;
}

// Each arming gives one attempt, successful or not. The peer's rate is known here, so the pattern
// just decides whether the hardware could have measured it: 0x55 fits modes 0, 1 and 3, but not
// mode 2, which needs 0x7F.
void Usart::auto_baud(uint16_t data, uint32_t peer_baud) {
    abr_armed_ = false;
    bool match = false;
    switch ((cr2_ & USART_CR2_ABRMODE) >> USART_CR2_ABRMODE_Pos) {
        case 0:
            match = (data & 1u) == 1u;
            break; // start bit alone: the first data bit is 1
        case 1:
            match = (data & 3u) == 1u;
            break; // falling edge to falling edge: 10xx
        case 2:
            match = (data & 0xFFu) == 0x7Fu;
            break;
        default:
            match = (data & 0xFFu) == 0x55u;
            break;
    }
    uint32_t clock = kernel_clock_hz();
    unsigned presc = kPrescalers[presc_ > 11 ? 11 : presc_];
    bool ok = match && clock != 0;
    if (ok) {
        double per = double(clock) / presc / peer_baud;
        if (cr1_ & USART_CR1_OVER8) {
            uint32_t usartdiv = uint32_t(std::lround(2 * per));
            ok = usartdiv >= 16 && usartdiv <= 0xFFFF;
            // The reverse of the decoding in exact_baud(): a divider of 2778 = 0xADA is stored as
            // 0xAD5.
            brr_ = (usartdiv & 0xFFF0u) | ((usartdiv & 0xFu) >> 1);
        } else {
            uint32_t div = uint32_t(std::lround(per));
            ok = div >= 16 && div <= 0xFFFF;
            if (ok) {
                // Assigned directly, since a register write would meet the lock on BRR while the
                // port is enabled. 160 MHz without prescaling and a peer at 115200 baud give 1389.
                brr_ = div;
            }
        }
    }
    // ABRF reports that the attempt is over; ABRE next to it marks a failure.
    flags_ |= USART_ISR_ABRF;
    if (!ok) {
        flags_ |= USART_ISR_ABRE;
    }
}

// ---- Modem lines ----------------------------------------------------------------------------

void Usart::set_cts(bool clear_to_send) {
    if (clear_to_send == cts_) {
        return;
    }
    cts_ = clear_to_send;
    if ((cr3_ & USART_CR3_CTSE) && (cr1_ & USART_CR1_UE)) {
        flags_ |= USART_ISR_CTSIF;
    }
    tx_kick();
    update();
}

// True means ready to receive. It is also false when RTS control is off, so rx_kick() checks RTSE
// before it lets this hold the peer back.
bool Usart::rts() const {
    if (!(cr3_ & USART_CR3_RTSE) || !(cr1_ & USART_CR1_UE) || !(cr1_ & USART_CR1_RE)) {
        return false;
    }
    return rx_fifo_.size() < fifo_depth();
}

// ---- Outputs --------------------------------------------------------------------------------

void Usart::update() {
    if (updating_) {
        update_again_ = true; // a DMA transfer started from inside changed the state again
        return;
    }
    updating_ = true;
    do {
        update_again_ = false;
        apply_outputs();
    } while (update_again_);
    updating_ = false;
}

void Usart::apply_outputs() {
    tx_kick();
    rx_kick();
    uint32_t s = isr();
    bool ue = cr1_ & USART_CR1_UE;
    set_dma_request(tx_dma_request(), ue && (cr3_ & USART_CR3_DMAT) && (s & USART_ISR_TXE_TXFNF));
    set_dma_request(rx_dma_request(), ue && (cr3_ & USART_CR3_DMAR) && (s & USART_ISR_RXNE_RXFNE));
    // Raising a request can run a transfer on the spot, so the flags are read again; the interrupt
    // level would otherwise reflect data that has already moved.
    s = isr();
    uint32_t c1 = cr1_, c3 = cr3_;
    bool level = ((c1 & USART_CR1_RXNEIE) && (s & (USART_ISR_RXNE_RXFNE | USART_ISR_ORE))) ||
                 ((c1 & USART_CR1_TXEIE) && (s & USART_ISR_TXE_TXFNF)) ||
                 ((c1 & USART_CR1_TCIE) && (s & USART_ISR_TC)) ||
                 ((c1 & USART_CR1_PEIE) && (s & USART_ISR_PE)) ||
                 ((c1 & USART_CR1_IDLEIE) && (s & USART_ISR_IDLE)) ||
                 ((c1 & USART_CR1_TXFEIE) && (s & USART_ISR_TXFE)) ||
                 ((c1 & USART_CR1_RXFFIE) && (s & USART_ISR_RXFF)) ||
                 ((c1 & USART_CR1_RTOIE) && (s & USART_ISR_RTOF)) ||
                 ((c3 & USART_CR3_EIE) && (s & (USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE))) ||
                 ((c3 & USART_CR3_CTSIE) && (s & USART_ISR_CTSIF)) ||
                 ((c3 & USART_CR3_RXFTIE) && (s & USART_ISR_RXFT)) ||
                 ((c3 & USART_CR3_TXFTIE) && (s & USART_ISR_TXFT));
    level = level && ue;
    // A level-sensitive line: pending while asserted, taken again if still asserted when the
    // handler returns, and no longer pending once the condition is gone.
    int exception = cpu::kExcIrq0 + irq();
    if (level) {
        cpu::set_pending(exception);
    } else if (irq_level_) {
        cpu::clear_pending(exception);
    }
    irq_level_ = level;
}

// Tells how many more bytes can be fed without overfilling the FIFO, counting those still on the
// peer's side. The comparison comes first because the unsigned subtraction would wrap.
size_t Usart::rx_room() const {
    if (!clocked() || !(cr1_ & USART_CR1_UE) || !(cr1_ & USART_CR1_RE)) {
        return 0;
    }
    size_t used = rx_fifo_.size() + (rx_hold_valid_ ? 1 : 0) + feed_pending();
    return used >= fifo_depth() ? 0 : fifo_depth() - used;
}

// ---------------------------------------------------------------------------------------------

Usart& attach_usart(UsartPort port) {
    unsigned i = unsigned(port);
    if (i >= kUsartPorts) {
        std::fprintf(stderr, "[usart] no such port %u\n", i);
        std::abort();
    }
    if (g_ports[i] == nullptr) {
        g_ports[i] = new Usart(port);
    }
    return *g_ports[i];
}

// Looks up without creating: null means an invalid port or one that is not attached.
Usart* usart(UsartPort port) {
    unsigned i = unsigned(port);
    return i < kUsartPorts ? g_ports[i] : nullptr;
}

} // namespace dolv::sim
