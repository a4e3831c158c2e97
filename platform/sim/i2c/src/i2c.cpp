/*
 * Runs an I2C master as an event-driven state machine behind a register bank. Hooks set in the
 * constructor turn CR1, CR2, TXDR, ISR and ICR writes into steps, and an RXDR read restarts a
 * stretched clock. A transfer goes through begin_start, address_done, next_byte and byte_done for
 * its bytes, chunk_done and stop_done; the timed steps go through schedule, which keeps a single
 * pending event. phase_ says where the transfer stands, and isr derives TXIS, TCR and TC from it,
 * so update_irq has to run after state changes to keep the interrupt lines in step.
 */
#include "dolv/sim/i2c.h"

#include "dolv/sim/gpio.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <cstddef>

namespace dolv::sim {

// ---- Register-pointer devices -------------------------------------------------------------------

bool I2cRegisterDevice::i2c_start(bool read) {
    if (nack_address_) {
        return false;
    }
    // A read start leaves pointer_ alone, so writing a command byte and then reading after a
    // repeated start reads from the register just selected.
    expect_command_ = !read;
    wrote_ = false;
    return true;
}

bool I2cRegisterDevice::pointer_from_command(uint8_t command, uint8_t& pointer) {
    pointer = command;
    return true;
}

bool I2cRegisterDevice::i2c_write(uint8_t byte) {
    if (nack_data_) {
        return false;
    }
    if (expect_command_) {
        expect_command_ = false;
        uint8_t p = 0;
        if (!pointer_from_command(byte, p)) {
            return false;
        }
        // Stored only once the command is accepted; a refused command leaves the old pointer in
        // place.
        pointer_ = p;
        return true;
    }
    bool ok = write_register(pointer_, byte);
    // Advances even when write_register refused the byte, whereas set_nack_data returns earlier
    // and leaves the pointer where it was.
    pointer_ = next_pointer(pointer_);
    wrote_ = wrote_ || ok;
    return ok;
}

uint8_t I2cRegisterDevice::i2c_read() {
    uint8_t v = read_register(pointer_);
    pointer_ = next_pointer(pointer_);
    return v;
}

void I2cRegisterDevice::i2c_stop() {
    if (wrote_) {
        // Cleared before the callback, so a second stop without new writes does not report the
        // same write again.
        wrote_ = false;
        write_done();
    }
    expect_command_ = false;
}

// ---- The controller ------------------------------------------------------------------------------

namespace {

static_assert(offsetof(I2C_TypeDef, CR1) == 0x00 && offsetof(I2C_TypeDef, TIMINGR) == 0x10 &&
              offsetof(I2C_TypeDef, ISR) == 0x18 && offsetof(I2C_TypeDef, ICR) == 0x1C &&
              offsetof(I2C_TypeDef, RXDR) == 0x24 && offsetof(I2C_TypeDef, TXDR) == 0x28 &&
              offsetof(I2C_TypeDef, AUTOCR) == 0x2C);

constexpr uint32_t kEnableBit = 1u << 21; // APB1ENR1 / APB1RSTR1 I2C1
constexpr Pin kScl = pin('B', 8);
constexpr Pin kSda = pin('B', 9);
constexpr unsigned kAlternateI2c1 = 4;

constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kOar1 = 0x08, kOar2 = 0x0C, kTimingr = 0x10,
                   kIsr = 0x18, kIcr = 0x1C, kRxdr = 0x24, kTxdr = 0x28;
// CR1 bits that take writes only while PE = 0.
constexpr uint32_t kCr1Frozen = I2C_CR1_ANFOFF | I2C_CR1_DNF | I2C_CR1_NOSTRETCH;
constexpr uint32_t kCr1Bits = 0x00FFDFFFu & ~(1u << 13);
constexpr uint32_t kCr2Bits = 0x07FFFFFFu;
// CR2 fields of the transfer, which must not change while a start is pending.
constexpr uint32_t kCr2Transfer = kCr2Bits & ~(I2C_CR2_START | I2C_CR2_STOP | I2C_CR2_NACK);
// The ICR clear bits sit at the positions of the ISR flags they clear, so a value written to ICR
// can mask flags_ directly.
constexpr uint32_t kClearable = I2C_ICR_ADDRCF | I2C_ICR_NACKCF | I2C_ICR_STOPCF | I2C_ICR_BERRCF |
                                I2C_ICR_ARLOCF | I2C_ICR_OVRCF | I2C_ICR_PECCF |
                                I2C_ICR_TIMOUTCF | I2C_ICR_ALERTCF;
constexpr uint32_t kOa1En = 1u << 15, kOa2En = 1u << 15;
// ISR: TXE and TXIS take writes of 1 (flush, and an event without clock stretching).
constexpr uint32_t kIsrBits = 0x00FFBFFFu;
// Everything in ISR except TXE and TXIS is read-only to software, so a write cannot forge or erase
// a status flag.
constexpr uint32_t kIsrStatus = kIsrBits & ~(I2C_ISR_TXE | I2C_ISR_TXIS);

// I2C1 as the reference manual declares it.
const chip::RegisterInfo kRegisters[] = {
    {.name = "CR1", .offset = kCr1, .rsvd = ~kCr1Bits, .locked = kCr1Frozen},
    {.name = "CR2", .offset = kCr2, .rsvd = ~kCr2Bits, .locked = kCr2Transfer},
    {.name = "OAR1", .offset = kOar1, .rsvd = ~0x87FFu, .locked = 0x07FFu},
    {.name = "OAR2", .offset = kOar2, .rsvd = ~0x87FEu, .locked = 0x07FEu},
    {.name = "TIMINGR", .offset = kTimingr, .rsvd = 0x0F000000u, .locked = 0xF0FFFFFFu},
    {.name = "TIMEOUTR", .offset = 0x14, .rsvd = 0x70006000u},
    {.name = "ISR", .offset = kIsr, .reset = I2C_ISR_TXE, .ro = kIsrStatus, .rsvd = ~kIsrBits},
    {.name = "ICR", .offset = kIcr, .rsvd = ~kClearable, .wo = kClearable},
    {.name = "PECR", .offset = 0x20, .ro = 0xFFu, .rsvd = 0xFFFFFF00u},
    {.name = "RXDR", .offset = kRxdr, .ro = 0xFFu, .rsvd = 0xFFFFFF00u},
    {.name = "TXDR", .offset = kTxdr, .rsvd = 0xFFFFFF00u},
    {.name = "AUTOCR", .offset = 0x2C, .rsvd = ~0x003F00C0u},
};

uint32_t rcc_word(const volatile void* reg) {
    uint32_t v = 0;
    chip::master_read(chip::chip_address(reg), &v, 4);
    return v;
}

I2c* g_i2c1;

} // namespace

I2c::I2c()
    : Peripheral("I2C1", I2C1_BASE, 0x400), regs_(*this, kRegisters), cr1_(regs_.value(kCr1)),
      cr2_(regs_.value(kCr2)), timingr_(regs_.value(kTimingr)) {
    // PE freezes the locked bits of CR1 and TIMINGR; PE itself is not among them, so software can
    // still disable the controller.
    regs_.lock_when(kCr1, I2C_CR1_PE, {kCr1, kTimingr});
    regs_.lock_when(kCr2, I2C_CR2_START, {kCr2});
    regs_.lock_when(kOar1, kOa1En, {kOar1});
    regs_.lock_when(kOar2, kOa2En, {kOar2});
    // ISR is computed at each read from the transfer state; the value stored in the bank is not
    // what software sees.
    regs_.pre_read(kIsr, [this](unsigned, uint32_t) { return isr(); });
    regs_.post_write(kCr1, [this](unsigned, uint32_t old, uint32_t now) {
        if ((old & I2C_CR1_PE) && !(now & I2C_CR1_PE)) {
            software_reset();
        }
    });
    regs_.post_write(kCr2, [this](unsigned, uint32_t old, uint32_t) { write_cr2(old); });
    regs_.post_write(kIsr, [this](unsigned, uint32_t, uint32_t now) {
        if ((now & I2C_ISR_TXE) && phase_ != Phase::TxShift) {
            txe_ = true; // TXDR flushed
        }
    });
    regs_.post_write(kIcr, [this](unsigned, uint32_t, uint32_t now) {
        flags_ &= ~(now & kClearable);
    });
    // The two TXDR hooks work as a pair: this one decides whether the byte is taken and leaves the
    // answer in tx_taken_, because the post-write hook sees only the stored value and could not
    // tell a refused write from an accepted one.
    regs_.pre_write(kTxdr, [this](unsigned, uint32_t old, uint32_t v) {
        tx_taken_ = txe_ && (cr1_ & I2C_CR1_PE);
        return tx_taken_ ? v : old; // a full TXDR takes nothing
    });
    regs_.post_write(kTxdr, [this](unsigned, uint32_t, uint32_t now) {
        if (tx_taken_) {
            txdr_ = uint8_t(now);
            txe_ = false;
            // The transfer was waiting for this byte, so it goes on now. In other phases the byte
            // stays in TXDR until next_byte finds it.
            if (phase_ == Phase::TxWait) {
                next_byte();
            }
        }
    });
    reset();
    rcc_on_reset(RccBus::Apb1First, kEnableBit, [this] { reset(); });
}

I2c::~I2c() {
    // The scheduled callback captures this, so it must not outlive the object.
    cpu::cancel(event_);
    if (g_i2c1 == this) {
        g_i2c1 = nullptr;
    }
}

void I2c::reset() {
    // The registers go first: with PE back to 0, the update_irq at the end of software_reset drops
    // both interrupt lines.
    regs_.reset();
    software_reset();
}

void I2c::record(const I2cEvent& event) {
    if (!recording_) {
        return;
    }
    if (events_.size() >= kI2cEventLog) {
        events_.pop_front();
        ++events_dropped_;
    }
    events_.push_back(event);
}

bool I2c::clocked() const {
    return rcc_clock_enabled(RccBus::Apb1First, kEnableBit) &&
           !rcc_in_reset(RccBus::Apb1First, kEnableBit);
}

bool I2c::bus_pins_ok() const {
    PinConfig scl = pin_config(kScl), sda = pin_config(kSda);
    return scl.mode == 2 && scl.alternate == kAlternateI2c1 && sda.mode == 2 &&
           sda.alternate == kAlternateI2c1 && sda.open_drain;
}

uint32_t I2c::kernel_clock_hz() const {
    switch ((rcc_word(&RCC->CCIPR1) & RCC_CCIPR1_I2C1SEL) >> RCC_CCIPR1_I2C1SEL_Pos) {
        case 0:
            return rcc_pclk_hz(1);
        case 1:
            return rcc_sysclk_hz();
        case 2:
            return (rcc_word(&RCC->CR) & RCC_CR_HSIRDY) ? kHsi16Hz : 0;
        default:
            return 0; // MSIK: not used on this board
    }
}

uint64_t I2c::scl_period_ps() const {
    uint32_t fk = kernel_clock_hz();
    if (fk == 0) {
        return 0;
    }
    // Example: TIMINGR 0x10F02A89 with a 16 MHz kernel clock gives kernel_ps 62500, presc 2, scll
    // 138 and sclh 43. The levels take 181 * 2 * 62500 = 22625000 ps, and sync adds 375000 +
    // 200000 with the analog filter on, 23200000 ps in all, or about 43 kHz.
    uint64_t kernel_ps = 1'000'000'000'000ull / fk;
    uint64_t presc = ((timingr_ & I2C_TIMINGR_PRESC) >> I2C_TIMINGR_PRESC_Pos) + 1;
    uint64_t scll = ((timingr_ & I2C_TIMINGR_SCLL) >> I2C_TIMINGR_SCLL_Pos) + 1;
    uint64_t sclh = ((timingr_ & I2C_TIMINGR_SCLH) >> I2C_TIMINGR_SCLH_Pos) + 1;
    // Both levels, plus the synchronisation of each edge (filters and two or three kernel clocks).
    uint64_t sync = 6 * kernel_ps + ((cr1_ & I2C_CR1_ANFOFF) ? 0 : 2 * 100'000ull);
    return (scll + sclh) * presc * kernel_ps + sync;
}

uint32_t I2c::isr() const {
    uint32_t s = flags_;
    if (txe_) {
        s |= I2C_ISR_TXE;
    }
    if (rxne_) {
        s |= I2C_ISR_RXNE;
    }
    if (busy_ || stuck_) {
        s |= I2C_ISR_BUSY;
    }
    // TXIS, TCR and TC have no stored flag: they last exactly as long as their phase, so moving to
    // another phase is what clears them.
    if (phase_ == Phase::TxWait) {
        s |= I2C_ISR_TXIS;
    }
    if (phase_ == Phase::Reload) {
        s |= I2C_ISR_TCR;
    }
    if (phase_ == Phase::Complete) {
        s |= I2C_ISR_TC;
    }
    return s;
}

uint32_t I2c::read(uint32_t offset, unsigned width) {
    if (!clocked()) {
        return 0;
    }
    // Masking the low bits makes byte and halfword accesses count as RXDR reads too.
    if ((offset & ~3u) == kRxdr) {
        regs_.value(kRxdr) = rxdr_;
        if (rxne_) {
            // Must be cleared before next_byte, which would otherwise find RXDR still full and go
            // straight back to RxWait.
            rxne_ = false;
            if (phase_ == Phase::RxWait) {
                next_byte();
            }
            update_irq();
        }
    }
    return regs_.read(offset, width);
}

void I2c::write(uint32_t offset, unsigned width, uint32_t value) {
    if (!clocked()) {
        return; // no clock: the write is lost
    }
    regs_.write(offset, width, value);
    update_irq();
}

void I2c::software_reset() {
    cpu::cancel(event_);
    event_ = 0;
    stalled_ = nullptr;
    if (target_ != nullptr) {
        // The device gets a stop even for a dropped transfer, so a register device still runs
        // write_done for what it had accepted.
        target_->i2c_stop(); // the transfer is dropped; the device lets go
        target_ = nullptr;
    }
    flags_ = 0;
    txe_ = true;
    rxne_ = false;
    busy_ = false;
    stop_requested_ = false;
    remaining_ = 0;
    cr2_ &= ~(I2C_CR2_START | I2C_CR2_STOP);
    phase_ = Phase::Idle;
    update_irq();
}

void I2c::write_cr2(uint32_t old) {
    bool pe = cr1_ & I2C_CR1_PE;
    // START and STOP act only on a 0 to 1 change, so rewriting CR2 with a bit already set does not
    // trigger it twice.
    bool start = (cr2_ & I2C_CR2_START) && !(old & I2C_CR2_START);
    bool stop = (cr2_ & I2C_CR2_STOP) && !(old & I2C_CR2_STOP);
    if (!pe) {
        cr2_ &= ~(I2C_CR2_START | I2C_CR2_STOP);
        return;
    }
    // RELOAD and AUTOEND are looked at again when the new chunk ends, so the write that loads the
    // last chunk also decides how the transfer finishes. For 300 bytes, load 255 with RELOAD, then
    // 45 with AUTOEND and RELOAD clear. An NBYTES of 0 leaves TCR set.
    if (phase_ == Phase::Reload && !start) {
        unsigned n = (cr2_ & I2C_CR2_NBYTES) >> I2C_CR2_NBYTES_Pos;
        if (n != 0) {
            remaining_ = n;
            record({I2cEvent::Kind::Chunk, uint16_t(n), read_, true});
            phase_ = Phase::Idle; // leaves TCR
            next_byte();
        }
        return;
    }
    if (start) {
        if (phase_ == Phase::Idle || phase_ == Phase::Complete) {
            begin_start();
        }
        return;
    }
    if (stop) {
        if (phase_ == Phase::Complete) {
            send_stop();
        } else if (phase_ != Phase::Idle) {
            // Remembered for later: a write checks it after the acknowledge of the current byte, a
            // read when its chunk ends without RELOAD.
            stop_requested_ = true;
        } else {
            cr2_ &= ~I2C_CR2_STOP;
        }
    }
}

void I2c::schedule(uint64_t ps, void (I2c::*fn)()) {
    cpu::cancel(event_);
    event_ = cpu::at(cpu::now_ps() + ps, [this, fn] {
        // Cleared before the step runs, because the step may schedule the next one and store a new
        // id here.
        event_ = 0;
        if (stuck_) {
            stalled_ = fn; // SDA held low: the step waits until it is let go
            return;
        }
        (this->*fn)();
        update_irq();
    });
}

void I2c::set_stuck(bool stuck) {
    stuck_ = stuck;
    if (!stuck && stalled_ != nullptr) {
        auto fn = stalled_;
        // Cleared before the call for the same reason as event_. The held step runs at once on
        // release, without waiting out its time again.
        stalled_ = nullptr;
        (this->*fn)();
    }
    if (!stuck && phase_ == Phase::StartWait) {
        begin_start();
    }
    update_irq();
}

void I2c::begin_start() {
    uint64_t period = scl_period_ps();
    // A repeated start comes from Complete with busy_ still set, which is why that phase is let
    // through.
    if (stuck_ || (busy_ && phase_ != Phase::Complete) || period == 0) {
        phase_ = Phase::StartWait; // the bus is not free (or has no clock): START stays set
        return;
    }
    busy_ = true;
    read_ = cr2_ & I2C_CR2_RD_WRN;
    phase_ = Phase::Address;
    // Start condition and the address byte with its acknowledge (two for a 10-bit write).
    bool two = (cr2_ & I2C_CR2_ADD10) && !((cr2_ & I2C_CR2_HEAD10R) && read_);
    // One period for the start condition plus nine per address byte: 1 + 9 = 10, or 1 + 18 = 19
    // with two bytes.
    schedule(period * (two ? 19 : 10), &I2c::address_done);
}

void I2c::address_done() {
    // START clears once the address has been sent, which also unfreezes the transfer fields of
    // CR2.
    cr2_ &= ~I2C_CR2_START;
    // A 7-bit address sits in bits 1 to 7 of SADD, so a field value of 0xA0 addresses device 0x50.
    uint16_t address = (cr2_ & I2C_CR2_ADD10) ? uint16_t(cr2_ & 0x3FFu)
                                              : uint16_t((cr2_ >> 1) & 0x7Fu);
    I2cDevice* device = nullptr;
    if (bus_pins_ok()) {
        auto it = devices_.find(address);
        device = it == devices_.end() ? nullptr : it->second;
    }
    bool ack = device != nullptr && device->i2c_start(read_);
    record({I2cEvent::Kind::Start, address, read_, ack});
    if (!ack) {
        flags_ |= I2C_ISR_NACKF;
        target_ = nullptr;
        send_stop(); // a NACK ends the transfer with a stop
        return;
    }
    target_ = device;
    remaining_ = (cr2_ & I2C_CR2_NBYTES) >> I2C_CR2_NBYTES_Pos;
    record({I2cEvent::Kind::Chunk, uint16_t(remaining_), read_, true});
    phase_ = Phase::Idle;
    // With NBYTES 0 this goes straight to chunk_done, so a transfer can probe an address without
    // moving data.
    next_byte();
}

void I2c::next_byte() {
    if (remaining_ == 0) {
        chunk_done();
        return;
    }
    if (read_) {
        // After each received byte RXDR is full, so the next one starts shifting only once
        // software has read it. The zero check above comes first, so the last byte does not hold
        // back the end of the chunk.
        if (rxne_) {
            phase_ = Phase::RxWait; // RXDR unread: the clock is stretched
            return;
        }
        phase_ = Phase::RxShift;
        schedule(scl_period_ps() * 9, &I2c::byte_done);
        return;
    }
    if (txe_) {
        phase_ = Phase::TxWait; // TXIS: the firmware writes the next byte
        return;
    }
    phase_ = Phase::TxShift;
    schedule(scl_period_ps() * 9, &I2c::byte_done);
}

void I2c::byte_done() {
    --remaining_;
    if (read_) {
        rxdr_ = target_->i2c_read();
        rxne_ = true;
        // The controller acknowledges every byte but the final one; with RELOAD set more bytes
        // follow, so the end of that chunk is still acknowledged.
        bool last = remaining_ == 0 && !(cr2_ & I2C_CR2_RELOAD);
        record({I2cEvent::Kind::Byte, rxdr_, true, !last});
        phase_ = Phase::Idle;
        next_byte();
        return;
    }
    uint8_t byte = txdr_;
    // TXDR counts as empty even if the device refuses the byte, so it is not sent again in a later
    // transfer.
    txe_ = true;
    bool ack = target_->i2c_write(byte);
    record({I2cEvent::Kind::Byte, byte, false, ack});
    if (!ack) {
        flags_ |= I2C_ISR_NACKF;
        send_stop();
        return;
    }
    phase_ = Phase::Idle;
    if (stop_requested_) {
        send_stop();
        return;
    }
    next_byte();
}

void I2c::chunk_done() {
    // RELOAD is tested first and so wins over AUTOEND and over a remembered STOP.
    if (cr2_ & I2C_CR2_RELOAD) {
        phase_ = Phase::Reload;
    } else if (cr2_ & I2C_CR2_AUTOEND) {
        send_stop();
    } else if (stop_requested_) {
        send_stop();
    } else {
        phase_ = Phase::Complete;
    }
}

void I2c::send_stop() {
    // target_ is kept until stop_done, so the device hears the stop when it completes on the bus,
    // one period later.
    phase_ = Phase::Stopping;
    schedule(scl_period_ps(), &I2c::stop_done);
}

void I2c::stop_done() {
    cr2_ &= ~(I2C_CR2_STOP | I2C_CR2_START);
    flags_ |= I2C_ISR_STOPF;
    busy_ = false;
    stop_requested_ = false;
    if (target_ != nullptr) {
        target_->i2c_stop();
        target_ = nullptr;
    }
    record({I2cEvent::Kind::Stop, 0, read_, true});
    phase_ = Phase::Idle;
}

void I2c::update_irq() {
    uint32_t s = isr();
    uint32_t c = cr1_;
    bool pe = c & I2C_CR1_PE;
    bool ev = pe && (((c & I2C_CR1_TXIE) && (s & I2C_ISR_TXIS)) ||
                     ((c & I2C_CR1_RXIE) && (s & I2C_ISR_RXNE)) ||
                     ((c & I2C_CR1_ADDRIE) && (s & I2C_ISR_ADDR)) ||
                     ((c & I2C_CR1_NACKIE) && (s & I2C_ISR_NACKF)) ||
                     ((c & I2C_CR1_STOPIE) && (s & I2C_ISR_STOPF)) ||
                     ((c & I2C_CR1_TCIE) && (s & (I2C_ISR_TC | I2C_ISR_TCR))));
    bool er = pe && (c & I2C_CR1_ERRIE) &&
              (s & (I2C_ISR_BERR | I2C_ISR_ARLO | I2C_ISR_OVR | I2C_ISR_PECERR |
                    I2C_ISR_TIMEOUT | I2C_ISR_ALERT));
    auto level = [](int irq, bool on, bool& was) {
        int exception = cpu::kExcIrq0 + irq;
        if (on) {
            // Pended again at each update while the level is high, so a handler that returns
            // without removing the cause is entered again. The pending state is cleared only when
            // the level falls, not on every update with a low level.
            cpu::set_pending(exception);
        } else if (was) {
            cpu::clear_pending(exception);
        }
        was = on;
    };
    level(I2C1_EV_IRQn, ev, ev_level_);
    level(I2C1_ER_IRQn, er, er_level_);
}

void I2c::attach_device(uint8_t address7, I2cDevice* device) {
    // Only the pointer is stored, so the caller keeps ownership and the device must live as long
    // as it is attached. A second device at the same address replaces the first.
    devices_[address7] = device;
}

void I2c::detach_device(uint8_t address7) {
    auto it = devices_.find(address7);
    if (it != devices_.end()) {
        if (target_ == it->second) {
            target_ = nullptr;
        }
        devices_.erase(it);
    }
}

I2c& attach_i2c1() {
    if (g_i2c1 == nullptr) {
        g_i2c1 = new I2c();
    }
    return *g_i2c1;
}

I2c* i2c1() {
    return g_i2c1;
}

} // namespace dolv::sim
