/*
 * Models the UCPD1 peripheral: register writes run hooks that start timed events on the emulated
 * core's clock, and those events set flags in SR. A write to CR starts a transmission that asks
 * for its bytes through TXDR and ends by handing the message to the attached partner. In the other
 * direction, deliver() plays a message into RXDR byte by byte. The two directions exclude each
 * other through tx_active_ and rx_active_. Code that changes SR then calls update_irq(), and code
 * that changes txis_ or rxne_ also calls update_dma(), since both output lines are recomputed from
 * stored state.
 */
#include "dolv/sim/ucpd.h"

#include "dolv/irq_line.h"
#include "dolv/registers.h"
#include "dolv/sim/dma_request.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

namespace dolv::sim {

namespace {

constexpr uint32_t kCfg1 = 0x00, kCfg2 = 0x04, kCfg3 = 0x08, kCr = 0x0C, kImr = 0x10, kSr = 0x14,
                   kIcr = 0x18, kTxOrdset = 0x1C, kTxPaysz = 0x20, kTxdr = 0x24, kRxOrdset = 0x28,
                   kRxPaysz = 0x2C, kRxdr = 0x30;

// The two masks differ in bits 0 and 8, TXIS and RXNE: these can raise the interrupt but are
// cleared by writing TXDR and reading RXDR, not through ICR.
constexpr uint32_t kIcrBits = 0x0010DE7Eu;
constexpr uint32_t kImrBits = 0x0010DF7Fu;

const chip::RegisterInfo kRegisters[] = {
    {.name = "CFG1", .offset = kCfg1, .locked = 0x7FFFFFFFu},
    {.name = "CFG2", .offset = kCfg2, .rsvd = 0xFFFFFFF0u},
    {"CFG3", kCfg3},
    {.name = "CR", .offset = kCr, .rsvd = 0xFFC81000u},
    {.name = "IMR", .offset = kImr, .rsvd = ~kImrBits},
    {.name = "SR", .offset = kSr, .ro = 0xFFFFFFFFu},
    {.name = "ICR", .offset = kIcr, .rsvd = ~kIcrBits, .wo = kIcrBits},
    {.name = "TX_ORDSET", .offset = kTxOrdset, .rsvd = 0xFFF00000u},
    {.name = "TX_PAYSZ", .offset = kTxPaysz, .rsvd = 0xFFFFFC00u},
    {.name = "TXDR", .offset = kTxdr, .rsvd = 0xFFFFFF00u},
    {.name = "RX_ORDSET", .offset = kRxOrdset, .ro = 0xFFFFFFFFu},
    {.name = "RX_PAYSZ", .offset = kRxPaysz, .ro = 0xFFFFFFFFu},
    {.name = "RXDR", .offset = kRxdr, .ro = 0xFFFFFFFFu},
    {.name = "RX_ORDEXT1", .offset = 0x34, .rsvd = 0xFFF00000u},
    {.name = "RX_ORDEXT2", .offset = 0x38, .rsvd = 0xFFF00000u},
};

Ucpd* g_ucpd;

// UCPD1's lines in the GPDMA1 request table (LL_GPDMA1_REQUEST_UCPD1_RX and _TX).
constexpr unsigned kRxRequest = 110, kTxRequest = 111;

} // namespace

Ucpd& attach_ucpd() {
    if (g_ucpd == nullptr) {
        // Later calls return this same model, with its registers and CC state as they stand.
        g_ucpd = new Ucpd();
    }
    return *g_ucpd;
}

Ucpd* ucpd() {
    return g_ucpd;
}

Ucpd::Ucpd() : Peripheral("UCPD1", UCPD1_BASE, 0x400) {
    line_ = new chip::IrqLine(UCPD1_IRQn);
    bank_ = new chip::RegisterBank(*this, kRegisters);
    // The locked mask of CFG1 leaves out bit 31, UCPDEN, so software can still disable the
    // peripheral while the other fields are frozen.
    bank_->lock_when(kCfg1, UCPD_CFG1_UCPDEN, {kCfg1});
    bank_->post_write(kCfg1, [this](unsigned, uint32_t old, uint32_t now) {
        if ((old & UCPD_CFG1_UCPDEN) && !(now & UCPD_CFG1_UCPDEN)) {
            reset_runtime(); // disabling returns the rest of the peripheral to reset
        }
        update_cc();
        update_dma();
    });
    bank_->post_write(kCr, [this](unsigned, uint32_t old, uint32_t now) { write_cr(old, now); });
    bank_->post_write(kImr, [this](unsigned, uint32_t, uint32_t) { update_irq(); });
    bank_->post_write(kIcr, [this](unsigned, uint32_t, uint32_t now) {
        r(kSr) &= ~(now & kIcrBits);
        update_irq();
    });
    bank_->post_write(kTxdr, [this](unsigned, uint32_t, uint32_t now) {
        if (!tx_active_ || !txis_) {
            return; // no byte is due: lost, as on the chip
        }
        tx_bytes_.push_back(uint8_t(now));
        txis_ = false;
        r(kSr) &= ~UCPD_SR_TXIS;
        update_dma();
        update_irq();
        // The pending event is the underrun deadline set by tx_request(). Left running, it would
        // zero tx_event_ while the event below is outstanding, and a later cancel would miss that
        // one.
        cpu::cancel(tx_event_);
        tx_event_ = cpu::at(cpu::now_ps() + kBytePs, [this] {
            tx_event_ = 0;
            tx_byte_due();
        });
    });
    bank_->pre_read(kRxdr, [this](unsigned, uint32_t) {
        // With no byte waiting, a read returns the last one again and changes no flag.
        uint32_t v = rxdr_;
        if (rxne_) {
            rxne_ = false;
            r(kSr) &= ~UCPD_SR_RXNE;
            update_dma();
            update_irq();
        }
        return v;
    });
    rcc_on_reset(RccBus::Apb1Second, RCC_APB1ENR2_UCPD1EN, [this] {
        // reset_runtime() leaves the configuration registers as they are, which is right for a
        // disable, so a reset from the clock controller resets the bank too.
        bank_->reset();
        reset_runtime();
    });
}

Ucpd::~Ucpd() {
    cpu::cancel(rx_event_);
    cpu::cancel(tx_event_);
    delete bank_;
    delete line_;
}

uint32_t& Ucpd::r(uint32_t at) {
    return bank_->value(at);
}

bool Ucpd::clocked() const {
    return rcc_clock_enabled(RccBus::Apb1Second, RCC_APB1ENR2_UCPD1EN) &&
           !rcc_in_reset(RccBus::Apb1Second, RCC_APB1ENR2_UCPD1EN);
}

bool Ucpd::enabled() {
    return clocked() && (r(kCfg1) & UCPD_CFG1_UCPDEN);
}

uint32_t Ucpd::read(uint32_t offset, unsigned width) {
    if (!clocked()) {
        return 0;
    }
    return bank_->read(offset, width);
}

void Ucpd::write(uint32_t offset, unsigned width, uint32_t value) {
    if (!clocked()) {
        return;
    }
    // The configuration registers must take writes before the enable, and CFG1 holds the enable
    // bit itself.
    bool gated = offset != kCfg1 && offset != kCfg2 && offset != kCfg3;
    if (gated && !(r(kCfg1) & UCPD_CFG1_UCPDEN)) {
        return; // the rest takes writes only while the peripheral is enabled
    }
    bank_->write(offset, width, value);
}

void Ucpd::reset_runtime() {
    cpu::cancel(rx_event_);
    cpu::cancel(tx_event_);
    rx_event_ = tx_event_ = 0;
    for (uint32_t at : {kCr, kImr, kSr, kTxOrdset, kTxPaysz, kTxdr, kRxOrdset, kRxPaysz, kRxdr}) {
        r(at) = 0;
    }
    rx_active_ = tx_active_ = txis_ = rxne_ = false;
    // cc_ is kept, because the voltage on the connector does not depend on this peripheral. With
    // cc_ at 2 and reported_ back at 0, the next detection after a new enable raises the event
    // again.
    reported_[0] = reported_[1] = 0;
    update_dma();
    update_irq();
}

void Ucpd::write_cr(uint32_t old, uint32_t now) {
    r(kCr) = now & ~(UCPD_CR_TXSEND | UCPD_CR_TXHRST); // both read back 0
    if ((old ^ now) & (UCPD_CR_PHYRXEN | UCPD_CR_PHYCCSEL)) {
        if (!(now & UCPD_CR_PHYRXEN) && rx_active_) {
            cpu::cancel(rx_event_); // receiver switched off: the message is dropped
            rx_event_ = 0;
            rx_active_ = false;
        }
    }
    unsigned line = (now & UCPD_CR_PHYCCSEL) ? 2 : 1;
    // A hard reset wins when TXSEND is written along with it: no message is started.
    if (now & UCPD_CR_TXHRST) {
        tx_line_ = line;
        cpu::at(cpu::now_ps() + kFramePs, [this] {
            // No handle is kept for this event, so reset_runtime() cannot cancel it; it checks for
            // itself whether the peripheral is still on.
            if (!enabled()) {
                return;
            }
            r(kSr) |= UCPD_SR_HRSTSENT;
            update_irq();
            if (partner_ != nullptr) {
                partner_->ucpd_hard_reset(tx_line_);
            }
        });
    } else if ((now & UCPD_CR_TXSEND) && (now & UCPD_CR_TXMODE) == 0) {
        if (tx_active_) {
            // A send while one is in progress is not taken.
        } else if (rx_active_) {
            r(kSr) |= UCPD_SR_TXMSGDISC; // the line is busy: discarded, nothing sent
            update_irq();
        } else {
            tx_active_ = true;
            tx_line_ = line;
            tx_bytes_.clear();
            // Size and ordered set are latched here, so writes to their registers during the
            // message do not affect it.
            tx_size_ = r(kTxPaysz) & 0x3FFu;
            tx_ordset_ = r(kTxOrdset) & 0xFFFFFu;
            tx_request();
        }
    }
    // This write may have switched a detector on, and a change made while it was off is reported
    // now.
    update_cc();
}

// Runs at the start and again after each byte's time. With a size of 2 it raises TXIS twice, and
// the third call finds both bytes present and schedules the end kFramePs later. A size of 0 goes
// straight to that end.
void Ucpd::tx_request() {
    if (tx_bytes_.size() >= tx_size_) {
        tx_event_ = cpu::at(cpu::now_ps() + kFramePs, [this] {
            tx_event_ = 0;
            tx_finish();
        });
        return;
    }
    txis_ = true;
    r(kSr) |= UCPD_SR_TXIS;
    update_dma();
    update_irq();
    tx_event_ = cpu::at(cpu::now_ps() + kBytePs, [this] {
        tx_event_ = 0;
        if (txis_) {
            // The next byte did not come in time: underrun, the message aborted.
            txis_ = false;
            tx_active_ = false;
            r(kSr) = (r(kSr) & ~UCPD_SR_TXIS) | UCPD_SR_TXUND | UCPD_SR_TXMSGABT;
            update_dma();
            update_irq();
        }
    });
}

void Ucpd::tx_byte_due() {
    tx_request();
}

void Ucpd::tx_finish() {
    // Cleared before the partner is called, since deliver() refuses a message while tx_active_ is
    // set and the partner may answer at once.
    tx_active_ = false;
    r(kSr) |= UCPD_SR_TXMSGSENT;
    update_irq();
    if (partner_ != nullptr) {
        std::vector<uint8_t> bytes = tx_bytes_;
        partner_->ucpd_message(tx_line_, tx_ordset_, bytes);
    }
}

// Any line other than 1 counts as CC2. The state is stored even while the peripheral is off, and a
// later update_cc() picks it up.
void Ucpd::set_cc(unsigned line, unsigned vstate) {
    cc_[line == 1 ? 0 : 1] = vstate & 3u;
    update_cc();
}

void Ucpd::update_cc() {
    if (!enabled()) {
        return;
    }
    uint32_t cr = r(kCr);
    bool sink = (cr & UCPD_CR_ANAMODE) != 0;
    // Both state fields start from 0, so a line whose detector is off reads 0.
    uint32_t sr = r(kSr) & ~(UCPD_SR_TYPEC_VSTATE_CC1 | UCPD_SR_TYPEC_VSTATE_CC2);
    for (unsigned i = 0; i < 2; ++i) {
        bool on = sink && (cr & (UCPD_CR_CCENABLE_0 << i)) &&
                  !(cr & (i == 0 ? UCPD_CR_CC1TCDIS : UCPD_CR_CC2TCDIS));
        if (!on) {
            // reported_ stays as it was. If 2 was reported and the line goes to 3 while off,
            // switching on raises one event; if it is back at 2 by then, none.
            continue;
        }
        sr |= uint32_t(cc_[i]) << (UCPD_SR_TYPEC_VSTATE_CC1_Pos + 2 * i);
        if (cc_[i] != reported_[i]) {
            reported_[i] = cc_[i];
            sr |= i == 0 ? UCPD_SR_TYPECEVT1 : UCPD_SR_TYPECEVT2;
        }
    }
    r(kSr) = sr;
    update_irq();
}

// True means only that reception has started. The message can still be cut short by a disable, by
// clearing PHYRXEN or by a hard reset.
bool Ucpd::deliver(unsigned line, unsigned ordered_set, const std::vector<uint8_t>& bytes,
                   bool bad_crc) {
    if (!enabled() || rx_active_ || tx_active_) {
        return false;
    }
    uint32_t cr = r(kCr);
    unsigned selected = (cr & UCPD_CR_PHYCCSEL) ? 2 : 1;
    uint32_t accepted = (r(kCfg1) & UCPD_CFG1_RXORDSETEN) >> UCPD_CFG1_RXORDSETEN_Pos;
    // The ordered set's number selects its enable bit: number 2 needs bit 2, mask 4, in
    // RXORDSETEN.
    if (!(cr & UCPD_CR_PHYRXEN) || selected != line || !(accepted & (1u << ordered_set))) {
        return false;
    }
    rx_active_ = true;
    rx_bytes_ = bytes;
    rx_pos_ = 0;
    rx_bad_crc_ = bad_crc;
    // The preamble and the ordered set first, then the bytes one by one.
    rx_event_ = cpu::at(cpu::now_ps() + kFramePs / 2, [this, ordered_set] {
        rx_event_ = 0;
        r(kRxOrdset) = ordered_set;
        r(kSr) |= UCPD_SR_RXORDDET;
        update_irq();
        rx_next();
    });
    return true;
}

// Each event schedules the next. For two bytes they arrive one and two kBytePs after RXORDDET, and
// RXMSGEND follows at three.
void Ucpd::rx_next() {
    rx_event_ = cpu::at(cpu::now_ps() + kBytePs, [this] {
        rx_event_ = 0;
        if (rx_pos_ < rx_bytes_.size()) {
            if (rxne_) {
                r(kSr) |= UCPD_SR_RXOVR; // the previous byte was not read: this one is lost
            } else {
                rxdr_ = rx_bytes_[rx_pos_];
                rxne_ = true;
                r(kSr) |= UCPD_SR_RXNE;
            }
            // A lost byte advances the position too, so an overrun neither delays the end nor
            // changes RX_PAYSZ.
            ++rx_pos_;
            update_dma();
            update_irq();
            rx_next();
            return;
        }
        rx_active_ = false;
        r(kRxPaysz) = uint32_t(rx_bytes_.size());
        // A bad CRC shows only here, after the bytes have already been passed to software.
        r(kSr) |= UCPD_SR_RXMSGEND | (rx_bad_crc_ ? UCPD_SR_RXERR : 0u);
        update_irq();
    });
}

bool Ucpd::deliver_hard_reset(unsigned line) {
    if (!enabled()) {
        return false;
    }
    uint32_t cr = r(kCr);
    unsigned selected = (cr & UCPD_CR_PHYCCSEL) ? 2 : 1;
    uint32_t accepted = (r(kCfg1) & UCPD_CFG1_RXORDSETEN) >> UCPD_CFG1_RXORDSETEN_Pos;
    if (!(cr & UCPD_CR_PHYRXEN) || selected != line || !(accepted & 0x8u)) {
        return false;
    }
    // Unlike deliver(), this does not refuse during a reception: it drops the message, which then
    // gets no RXMSGEND.
    cpu::cancel(rx_event_);
    rx_event_ = 0;
    rx_active_ = false;
    r(kSr) |= UCPD_SR_RXHRSTDET;
    update_irq();
    return true;
}

void Ucpd::update_dma() {
    bool on = clocked() && (r(kCfg1) & UCPD_CFG1_UCPDEN);
    set_dma_request(kRxRequest, on && (r(kCfg1) & UCPD_CFG1_RXDMAEN) && rxne_);
    set_dma_request(kTxRequest, on && (r(kCfg1) & UCPD_CFG1_TXDMAEN) && txis_);
}

void Ucpd::update_irq() {
    // The line is a level: it stays up until the flags behind it are cleared or masked in IMR.
    line_->set((r(kSr) & r(kImr) & kImrBits) != 0);
}

} // namespace dolv::sim
