// The chip's I2C1 controller (master mode) and the bus of device models behind it.
//
// Registers as the reference manual gives them (I2C_TypeDef of chip/i2c.h), declared through
// dolv/registers.h: TIMINGR, the analog and digital filters and NOSTRETCH take writes only while
// PE = 0, the own addresses only while their enable bit is clear, CR2's transfer fields not
// while START is set; clearing PE is the software reset (flags cleared, TXE set, the transfer
// dropped); ISR is read-only apart from TXE (write 1 flushes TXDR); ICR clears flags by writing
// 1 and reads 0; PECR and RXDR are read-only; TXDR takes a byte only while TXE is set; reserved
// bits read 0.
//
// A transfer: START (with SADD, RD_WRN, ADD10, HEAD10R) waits for a free bus (BUSY), sends the
// address and then NBYTES bytes; writes set TXIS whenever the next byte is due and TXDR is
// empty, reads set RXNE per byte (the controller stretches the clock while RXDR is unread, and
// while it waits for TXDR). After NBYTES bytes: RELOAD sets TCR (a CR2 write of a new NBYTES
// goes on, without a start), AUTOEND sends the stop (STOPF), otherwise TC (software end: START
// for a repeated start, STOP for a stop). A NACK (address or data) sets NACKF and the controller
// sends the stop at once (STOPF). Each byte takes nine SCL periods, the period coming from
// TIMINGR and the kernel clock the clock controller selects (CCIPR1 I2C1SEL).
//
// The controller works only while its bus clock is on and it is out of reset (APB1ENR1 I2C1EN,
// APB1RSTR1); otherwise reads give 0 and writes are lost. Devices see the bus only while PB8
// (SCL) and PB9 (SDA) are in alternate function 4, SDA open drain: otherwise nobody answers.
// The interrupt lines (I2C1_EV, I2C1_ER) are level-sensitive.
//
// Faults: a device that does not acknowledge (its own setting) and a stuck bus (a device holding
// SDA low: BUSY stays set, a START never completes and a transfer in progress stalls).
//
// Host code, core context only.
#pragma once

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/registers.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

namespace dolv::sim {

// A device on the bus, addressed by its 7-bit address.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // A start (or repeated start) addressed to this device; true acknowledges the address.
    virtual bool i2c_start(bool read) = 0;
    // A byte from the controller; true acknowledges it.
    virtual bool i2c_write(uint8_t byte) = 0;
    // The next byte the device sends (the controller acknowledges all but the last of a read).
    virtual uint8_t i2c_read() = 0;
    // A stop condition (also the end of a transfer the controller dropped).
    virtual void i2c_stop() = 0;
};

// A device with a register pointer: the first byte of a write sets the pointer (through
// `pointer_from_command`), later bytes are written from it, reads read from it; the pointer
// advances after every byte. Fault injection: NACK the address, or NACK every data byte.
class I2cRegisterDevice : public I2cDevice {
public:
    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;

    void set_nack_address(bool nack) { nack_address_ = nack; }
    void set_nack_data(bool nack) { nack_data_ = nack; }
    uint8_t pointer() const { return pointer_; }

protected:
    // The pointer a command byte selects; false NACKs the byte.
    virtual bool pointer_from_command(uint8_t command, uint8_t& pointer);
    virtual uint8_t read_register(uint8_t reg) = 0;
    // False NACKs the byte.
    virtual bool write_register(uint8_t reg, uint8_t value) = 0;
    virtual uint8_t next_pointer(uint8_t reg) { return uint8_t(reg + 1); }
    // Called at the end of a write transfer that wrote at least one register.
    virtual void write_done() {}

private:
    bool nack_address_ = false;
    bool nack_data_ = false;
    bool expect_command_ = false;
    bool wrote_ = false;
    uint8_t pointer_ = 0;
};

// What the bus saw, in order (for tests: recorded only while a test asks, see record_events;
// the controller keeps the latest kI2cEventLog events).
struct I2cEvent {
    enum class Kind : uint8_t {
        Start, // value: 7-bit address (or 10-bit), read, ack
        Chunk, // value: NBYTES loaded (at the start and at every reload)
        Byte,  // value: the byte, read, ack (write: the device's; read: the controller's)
        Stop,
    };
    Kind kind;
    uint16_t value;
    bool read;
    bool ack;
};

class I2c final : public chip::Peripheral {
public:
    I2c();
    ~I2c() override;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset(); // every register to its reset value, the transfer dropped

    // ---- The bus ----
    void attach_device(uint8_t address7, I2cDevice* device);
    void detach_device(uint8_t address7);
    // A device holding SDA low (true) or letting go (false).
    void set_stuck(bool stuck);
    bool stuck() const { return stuck_; }

    // What the bus saw since recording began (or the last clear), at most the latest
    // kI2cEventLog events. Recording is off unless a test turns it on, so that a board that runs
    // for long keeps no log; turning it off drops what was recorded.
    void record_events(bool on) {
        recording_ = on;
        if (!on) {
            events_.clear();
        }
    }
    static constexpr size_t kI2cEventLog = 4096;
    const std::deque<I2cEvent>& events() const { return events_; }
    void clear_events() { events_.clear(); }
    uint64_t events_dropped() const { return events_dropped_; } // older than the kept ones

    uint32_t kernel_clock_hz() const;
    uint64_t scl_period_ps() const; // 0 while the settings give no clock

private:
    enum class Phase : uint8_t {
        Idle,
        StartWait, // START set, waiting for a free bus
        Address,   // address byte on the wire
        TxWait,    // a byte is due, TXDR empty (TXIS)
        TxShift,   // a byte on the wire
        RxShift,
        RxWait,    // RXDR full, clock stretched
        Reload,    // TCR, waiting for NBYTES
        Complete,  // TC, waiting for START or STOP
        Stopping,
    };

    bool clocked() const;
    bool bus_pins_ok() const;
    uint32_t isr() const;
    void write_cr2(uint32_t old);
    void record(const I2cEvent& event);
    void software_reset();
    void begin_start();
    void address_done();
    void next_byte();
    void byte_done();
    void chunk_done();
    void send_stop();
    void stop_done();
    void schedule(uint64_t ps, void (I2c::*fn)());
    void update_irq();

    chip::RegisterBank regs_;
    // The registers the transfer logic reads (the bank's stored values).
    uint32_t &cr1_, &cr2_, &timingr_;
    uint32_t flags_ = 0; // sticky ISR flags
    bool txe_ = true;
    bool tx_taken_ = false; // the last TXDR write was taken
    uint8_t txdr_ = 0;
    uint8_t rxdr_ = 0;
    bool rxne_ = false;
    bool busy_ = false;
    bool read_ = false;
    unsigned remaining_ = 0;
    bool stop_requested_ = false;
    Phase phase_ = Phase::Idle;
    cpu::EventId event_ = 0;
    void (I2c::*stalled_)() = nullptr; // a step held back by a stuck bus

    std::map<uint16_t, I2cDevice*> devices_;
    I2cDevice* target_ = nullptr;
    bool stuck_ = false;
    std::deque<I2cEvent> events_;
    uint64_t events_dropped_ = 0;
    bool recording_ = false;
    bool ev_level_ = false, er_level_ = false;
};

// The I2C1 model, created on first use and kept for the life of the process.
I2c& attach_i2c1();
I2c* i2c1();

} // namespace dolv::sim
