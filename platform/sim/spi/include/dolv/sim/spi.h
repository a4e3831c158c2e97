// The chip's SPI1 and SPI2 controllers (master, transmit side) and the device wired to each one's
// clock and data output.
//
// Registers as the reference manual gives them (SPI_TypeDef of chip/spi.h), declared through
// dolv/registers.h: CFG1, CFG2, CRCPOLY and CR1's IOLOCK and CRC33_17 take writes only while
// SPE = 0, CR2 (TSIZE) only while CSTART = 0; SR, RXDR and the CRC results are read-only, IFCR
// clears flags by writing 1 and reads 0, TXDR reads 0; reserved bits read 0. TXDR queues one
// frame per byte written (a word write with 8-bit frames queues four), only while SPE = 1 and
// while the 16-byte FIFO has room; a read of RXDR takes one frame per byte read. A master with software slave management and SSI = 0 raises a
// mode fault when enabled (MODF; SPE and MASTER cleared). Transmission runs while SPE, MASTER
// and CSTART are set: a frame takes DSIZE + 1 clock periods of the kernel clock divided by
// 2^(MBR + 1) (CCIPR1 SPI1SEL). TXP is set while the FIFO has room for a packet, TXC while the
// FIFO is empty and nothing is on the wire; with TSIZE > 0, TXTF is set once TSIZE frames have
// been queued and EOT once they have been sent. In full duplex the receive FIFO fills and a
// frame arriving with it full sets OVR. Clearing SPE drops the FIFOs and the frame on the wire.
// The interrupt line is level-sensitive. With CFG1 TXDMAEN the transmit DMA request (SPI1_TX,
// SPI2_TX) is active while SPE and TXP are set.
//
// The device sees a frame as its last bit ends, only while the instance's clock and data pins
// are in their alternate function (SPI1: PA5 and PA7, function 5; SPI2: PB13, function 5, and
// PC1, function 3); SPI1's device samples its own select and data/command pins then.
//
// Faults: a stalled clock (the controller sends nothing: TXP stays clear once the FIFO is full,
// TXC and EOT never come).
//
// Host code, core context only.
#pragma once

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/registers.h"
#include "dolv/sim/gpio.h"

#include <cstdint>
#include <deque>

namespace dolv::sim {

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // One 8-bit frame as the device received it (most significant bit first on the wire), with
    // the clock polarity and phase it was sent with.
    virtual void spi_frame(uint8_t byte, bool cpol, bool cpha) = 0;
};

// What tells the instances apart.
struct SpiInstance {
    const char* name;
    uint32_t base;
    int rcc_bus;        // RccBus of its clock-enable and reset bits
    uint32_t rcc_bit;   // its bit there
    uint32_t clock_sel; // its kernel-clock field in RCC CCIPR1 (mask)
    unsigned clock_sel_pos;
    unsigned pclk;      // the APB bus of its bus clock (1 or 2)
    int irq;
    unsigned tx_request;
    Pin sck;
    unsigned sck_alternate;
    Pin mosi;
    unsigned mosi_alternate;
};

class Spi final : public chip::Peripheral {
public:
    explicit Spi(const SpiInstance& instance);
    ~Spi() override;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset();

    void set_device(SpiDevice* device) { device_ = device; }
    void set_stalled(bool stalled);
    uint64_t frames_sent() const { return frames_sent_; }
    uint32_t kernel_clock_hz() const;
    uint64_t frame_time_ps() const;

private:
    bool clocked() const;
    uint32_t sr() const;
    unsigned packet_frames() const;
    void write_cr1(uint32_t old, uint32_t now);
    void disable();
    void queue(uint8_t frame);
    void kick();
    void frame_done();
    void update_irq();

    chip::RegisterBank regs_;
    // The registers the transfer logic reads (the bank's stored values).
    uint32_t &cr1_, &cr2_, &cfg1_, &cfg2_, &ier_;
    uint32_t flags_ = 0; // EOT, TXTF, UDR, OVR, CRCE, TIFRE, MODF, SUSP
    std::deque<uint8_t> tx_fifo_;
    std::deque<uint8_t> rx_fifo_;
    bool shifting_ = false;
    uint8_t shift_ = 0;
    unsigned queued_ = 0; // frames queued since CSTART (TSIZE > 0)
    unsigned sent_ = 0;
    cpu::EventId event_ = 0;
    bool stalled_ = false;
    uint64_t frames_sent_ = 0;
    SpiDevice* device_ = nullptr;
    bool irq_level_ = false;
    SpiInstance instance_;
};

Spi& attach_spi1();
Spi* spi1();
Spi& attach_spi2();
Spi* spi2();

} // namespace dolv::sim
