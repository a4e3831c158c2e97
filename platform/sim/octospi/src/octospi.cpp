// OCTOSPI1 in indirect write mode and its I/O manager.

#include "dolv/sim/octospi.h"

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/registers.h"
#include "dolv/sim/dma_request.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace dolv::sim {

namespace {

#define DOLV_OSPI_OFFSET(field) uint32_t(offsetof(OCTOSPI_TypeDef, field))
constexpr uint32_t kCr = DOLV_OSPI_OFFSET(CR);
constexpr uint32_t kDcr1 = DOLV_OSPI_OFFSET(DCR1);
constexpr uint32_t kDcr2 = DOLV_OSPI_OFFSET(DCR2);
constexpr uint32_t kDcr3 = DOLV_OSPI_OFFSET(DCR3);
constexpr uint32_t kDcr4 = DOLV_OSPI_OFFSET(DCR4);
constexpr uint32_t kSr = DOLV_OSPI_OFFSET(SR);
constexpr uint32_t kFcr = DOLV_OSPI_OFFSET(FCR);
constexpr uint32_t kDlr = DOLV_OSPI_OFFSET(DLR);
constexpr uint32_t kAr = DOLV_OSPI_OFFSET(AR);
constexpr uint32_t kDr = DOLV_OSPI_OFFSET(DR);
constexpr uint32_t kCcr = DOLV_OSPI_OFFSET(CCR);
constexpr uint32_t kTcr = DOLV_OSPI_OFFSET(TCR);
constexpr uint32_t kIr = DOLV_OSPI_OFFSET(IR);
constexpr uint32_t kAbr = DOLV_OSPI_OFFSET(ABR);
constexpr uint32_t kWccr = DOLV_OSPI_OFFSET(WCCR);
constexpr uint32_t kWtcr = DOLV_OSPI_OFFSET(WTCR);
constexpr uint32_t kWir = DOLV_OSPI_OFFSET(WIR);
constexpr uint32_t kWabr = DOLV_OSPI_OFFSET(WABR);
// The offsets come from the device header's struct; this stops the build if its layout differs
// from the register map.
static_assert(kDr == 0x50 && kCcr == 0x100 && kWccr == 0x180 && kWabr == 0x1A0);

constexpr uint32_t kOspiBit = 1u << 4;   // AHB2ENR2 OCTOSPI1EN
constexpr uint32_t kOspimBit = 1u << 21; // AHB2ENR1 OCTOSPIMEN
constexpr unsigned kFifoBytes = 32;
// These flags are stored in SR. FLEVEL, FTF and BUSY are worked out afresh by status() at each
// read.
constexpr uint32_t kFlags = OCTOSPI_SR_TEF | OCTOSPI_SR_TCF | OCTOSPI_SR_SMF | OCTOSPI_SR_TOF;
constexpr uint32_t kAll = 0xFFFFFFFFu;

// In CR only FMODE is locked during a transfer, so ABORT, EN and DMAEN can still be written then,
// which abort_transfer() depends on.
const chip::RegisterInfo kRegisters[] = {
    {.name = "CR", .offset = kCr, .rsvd = 0xCF30E0F0u, .locked = OCTOSPI_CR_FMODE},
    {.name = "DCR1", .offset = kDcr1, .locked = kAll},
    {.name = "DCR2", .offset = kDcr2, .locked = kAll},
    {.name = "DCR3", .offset = kDcr3, .locked = kAll},
    {.name = "DCR4", .offset = kDcr4, .locked = kAll},
    {.name = "SR", .offset = kSr, .ro = kAll},
    {.name = "FCR", .offset = kFcr, .rsvd = ~kFlags, .wo = kFlags},
    {.name = "DLR", .offset = kDlr, .locked = kAll},
    {.name = "AR", .offset = kAr, .locked = kAll},
    {.name = "DR", .offset = kDr},
    {.name = "CCR", .offset = kCcr, .locked = kAll},
    {.name = "TCR", .offset = kTcr, .locked = kAll},
    {.name = "IR", .offset = kIr, .locked = kAll},
    {.name = "ABR", .offset = kAbr, .locked = kAll},
    {.name = "WCCR", .offset = kWccr, .locked = kAll},
    {.name = "WTCR", .offset = kWtcr, .locked = kAll},
    {.name = "WIR", .offset = kWir, .locked = kAll},
    {.name = "WABR", .offset = kWabr, .locked = kAll},
};

const chip::RegisterInfo kManagerRegisters[] = {
    {"CR", 0x00},
    {.name = "PCR1", .offset = 0x04, .reset = 0x03010111u},
    {.name = "PCR2", .offset = 0x08, .reset = 0x07050333u},
};

// Goes through the simulated bus, as another bus master would, to get the register's value.
uint32_t rcc_word(const volatile void* reg) {
    uint32_t v = 0;
    chip::master_read(chip::chip_address(reg), &v, 4);
    return v;
}

class Manager final : public chip::Peripheral {
public:
    Manager() : Peripheral("OCTOSPIM", OCTOSPIM_BASE, 0x400), bank_(*this, kManagerRegisters) {
        rcc_on_reset(RccBus::Ahb2First, kOspimBit, [this] { bank_.reset(); });
    }
    uint32_t read(uint32_t offset, unsigned width) override {
        // Without its clock, or while held in reset, the manager reads as 0 and the write below is
        // lost.
        return clocked() ? bank_.read(offset, width) : 0;
    }
    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if (clocked()) {
            bank_.write(offset, width, value);
        }
    }
    // Port 1 passes OCTOSPI1's clock and IO[3:0].
    bool port1_connected() {
        uint32_t pcr = bank_.value(0x04);
        return (pcr & OCTOSPIM_PCR_CLKEN) && !(pcr & OCTOSPIM_PCR_CLKSRC) &&
               (pcr & OCTOSPIM_PCR_IOLEN) && (pcr & OCTOSPIM_PCR_IOLSRC) == 0;
    }

private:
    static bool clocked() {
        return rcc_clock_enabled(RccBus::Ahb2First, kOspimBit) &&
               !rcc_in_reset(RccBus::Ahb2First, kOspimBit);
    }
    chip::RegisterBank bank_;
};

// The FIFO holds no bytes here. write_data() hands each byte to the device at once and moves
// drain_end_ps_, the time at which the last byte would leave the lines, further on. Fill level,
// flags, DMA request and idle notice all follow from that time, so whatever changes it must also
// see to the request and the wake event.
class Octospi final : public chip::Peripheral {
public:
    explicit Octospi(Manager& manager)
        : Peripheral("OCTOSPI1", OCTOSPI1_R_BASE, 0x400), manager_(manager),
          bank_(*this, kRegisters) {
        bank_.lock([this](unsigned, uint32_t) { return busy_; },
                   [this](unsigned, bool on) { busy_ = on; });
        // FLEVEL and FTF change as time passes without any register write, so they are computed
        // when SR is read.
        bank_.pre_read(kSr, [this](unsigned, uint32_t stored) { return status(stored); });
        bank_.post_write(kFcr,
                         [this](unsigned, uint32_t, uint32_t now) { v(kSr) &= ~(now & kFlags); });
        // ABORT clears itself once the transfer is dropped. The request is looked at after every
        // write because EN, DMAEN, FMODE and the threshold all bear on it.
        bank_.post_write(kCr, [this](unsigned, uint32_t, uint32_t now) {
            if (now & OCTOSPI_CR_ABORT) {
                abort_transfer();
                v(kCr) &= ~OCTOSPI_CR_ABORT;
            }
            update_request();
        });
        rcc_on_reset(RccBus::Ahb2Second, kOspiBit, [this] { reset(); });
        reset();
    }

    uint32_t read(uint32_t offset, unsigned width) override {
        return clocked() ? bank_.read(offset, width) : 0;
    }

    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if (!clocked()) {
            return; // no clock, or held in reset: the write is lost
        }
        // DR does not go through the register bank. The mask lets an access at any byte of the DR
        // word count as data.
        if ((offset & ~3u) == kDr) {
            uint8_t bytes[4];
            for (unsigned i = 0; i < width; ++i) {
                // The lowest byte goes out first: a 16-bit write of 0x1234 sends 0x34 and then
                // 0x12.
                bytes[i] = uint8_t(value >> (8 * i));
            }
            write_data(bytes, width);
            return;
        }
        // Any other register may change the byte time, such as the prescaler or the number of data
        // lines, so the cached values are looked up again at the next data write.
        wiring_known_ = false;
        bank_.write(offset, width, value);
    }

    // A DMA burst into DR: its bytes enter the FIFO at one moment of the core's time, so the
    // request line and the wake event are looked at once, after the last of them.
    void write_beats(uint32_t offset, unsigned width, const uint8_t* data, size_t count) override {
        // Bursts to other registers, and bursts without a clock, take the base class's path.
        if (!clocked() || (offset & ~3u) != kDr) {
            Peripheral::write_beats(offset, width, data, count);
            return;
        }
        write_data(data, size_t(width) * count);
    }

    void reset() {
        // The event goes first, since it would otherwise fire into the state set up below.
        cpu::cancel(wake_);
        wake_ = 0;
        bank_.reset();
        busy_ = false;
        drain_end_ps_ = 0;
        // Marks the idle notice as given, so a reset does not call octospi_idle(). bytes_sent is
        // left alone too, as it counts from the attach.
        idle_told_ = true;
        sent_in_transfer_ = 0;
        wiring_known_ = false;
        update_request();
    }

    // Returns 0 when there is no usable clock or no data phase, and callers must test for that
    // before they divide by it. At a 160 MHz system clock a clock takes 6,250 ps; PRESCALER 1
    // doubles that to 12,500 ps, and on two lines a byte needs 4 clocks, 50,000 ps.
    uint64_t byte_time_ps() {
        uint32_t kernel = 0;
        switch ((rcc_word(&RCC->CCIPR2) & RCC_CCIPR2_OCTOSPISEL) >> RCC_CCIPR2_OCTOSPISEL_Pos) {
            case 0:
                kernel = rcc_sysclk_hz();
                break;
            default:
                kernel = 0; // the PLL and MSIK kernel clocks are not used on this board
                break;
        }
        unsigned lines = lines_of(dmode());
        if (kernel == 0 || lines == 0) {
            return 0;
        }
        uint64_t clock_ps =
            (uint64_t((v(kDcr2) & OCTOSPI_DCR2_PRESCALER) + 1)) * (1'000'000'000'000ull / kernel);
        return clock_ps * (8 / lines);
    }

    OctospiDevice* device = nullptr;
    uint64_t bytes_sent = 0;

private:
    uint32_t& v(uint32_t offset) { return bank_.value(offset); }
    static bool clocked() {
        return rcc_clock_enabled(RccBus::Ahb2Second, kOspiBit) &&
               !rcc_in_reset(RccBus::Ahb2Second, kOspiBit);
    }
    uint32_t dmode() { return (v(kCcr) & OCTOSPI_CCR_DMODE) >> OCTOSPI_CCR_DMODE_Pos; }
    static unsigned lines_of(uint32_t mode) {
        switch (mode) {
            case 1:
                return 1;
            case 2:
                return 2;
            case 3:
                return 4;
            case 4:
                return 8;
            default:
                return 0;
        }
    }

    // Uses the cached time while it holds, so that the fill level is reckoned at the same rate as
    // the bytes were queued.
    uint64_t current_byte_ps() { return wiring_known_ ? cached_byte_ps_ : byte_time_ps(); }

    unsigned pending() {
        uint64_t now = cpu::now_ps(), t = current_byte_ps();
        if (drain_end_ps_ <= now || t == 0) {
            return 0;
        }
        // Rounds up, so a byte partly on the lines still counts. With 50,000 ps a byte and 120,000
        // ps left, 3 bytes are pending.
        return unsigned((drain_end_ps_ - now + t - 1) / t);
    }

    unsigned threshold() { return ((v(kCr) & OCTOSPI_CR_FTHRES) >> OCTOSPI_CR_FTHRES_Pos) + 1; }

    bool fifo_has_room() {
        unsigned p = pending();
        // More than 32 bytes can be pending, since write_data() takes whatever it is given. The
        // first test keeps the unsigned subtraction from wrapping in that case. At a threshold of
        // 4 there is room up to 28 pending bytes.
        return p < kFifoBytes && kFifoBytes - p >= threshold();
    }

    uint32_t status(uint32_t stored) {
        uint32_t s = stored & kFlags;
        unsigned p = pending();
        // Caps the level at the FIFO's size, as bytes accepted beyond it would otherwise show in
        // FLEVEL.
        if (p > kFifoBytes) {
            p = kFifoBytes;
        }
        s |= uint32_t(p) << OCTOSPI_SR_FLEVEL_Pos;
        if (fifo_has_room() && (v(kCr) & OCTOSPI_CR_EN)) {
            s |= OCTOSPI_SR_FTF;
        }
        if (busy_) {
            s |= OCTOSPI_SR_BUSY;
        }
        return s;
    }

    // Bytes written to DR, in order.
    void write_data(const uint8_t* data, size_t size) {
        uint32_t cr = v(kCr);
        if (!(cr & OCTOSPI_CR_EN) || (cr & OCTOSPI_CR_FMODE) != 0) {
            return; // not in indirect write mode: the bytes go nowhere
        }
        uint32_t ccr = v(kCcr);
        // A transfer with an instruction, address or alternate bytes stops the program, so that it
        // cannot pass for a plain data write with part of it left out.
        if ((ccr & (OCTOSPI_CCR_IMODE | OCTOSPI_CCR_ADMODE | OCTOSPI_CCR_ABMODE)) != 0) {
            std::fprintf(stderr, "[simulated chip] OCTOSPI1: only writes with a data phase alone "
                                 "are modelled\n");
            std::abort();
        }
        uint64_t now = cpu::now_ps();
        // Must come before the byte time is read and before send(), as both use what it caches.
        refresh_wiring(now);
        uint64_t t = cached_byte_ps_;
        unsigned lines = lines_of(dmode());
        if (lines == 0 || t == 0 || size == 0) {
            return; // no data phase, or no clock
        }
        uint32_t dlr = v(kDlr);
        for (size_t i = 0; i < size; ++i) {
            // The first byte after a finished transfer opens a new one. With DLR = 2, a burst of 5
            // bytes sets TCF at the third, and bytes four and five leave BUSY set in the next
            // transfer.
            if (!busy_) {
                busy_ = true;
                sent_in_transfer_ = 0;
            }
            // The FIFO runs empty only at the wake event (a timeline point): the writes of one
            // DMA burst come without a point between them and keep the lines busy, as the chip's
            // bursts into the FIFO do, however slowly the host makes them.
            if (drain_end_ps_ < now) {
                drain_end_ps_ = now;
            }
            // Each byte queues behind the ones before it, so the end of the queue moves on by one
            // byte time.
            drain_end_ps_ += t;
            idle_told_ = false;
            send(data[i], lines);
            ++bytes_sent;
            ++sent_in_transfer_;
            // The count is compared in 64 bits. DLR all ones is left out, so such a transfer runs
            // until it is aborted or the block is reset.
            if (dlr != 0xFFFFFFFFu && sent_in_transfer_ >= uint64_t(dlr) + 1) {
                busy_ = false;
                v(kSr) |= OCTOSPI_SR_TCF;
                sent_in_transfer_ = 0;
            }
        }
        // The request falls at once if the FIFO has filled; the wake event set next raises it
        // again when there is room.
        update_request();
        schedule_wake();
    }

    // The clock, the wiring and the byte time, looked up again when a microsecond of core time
    // has passed: a DMA burst does not pay for them byte by byte, and no set-up of pins or
    // clocks comes within a microsecond of the bytes it concerns.
    void refresh_wiring(uint64_t now) {
        // wiring_known_ is tested as well as the time, because a register write clears it before
        // the microsecond is over.
        if (now < wiring_until_ps_ && wiring_known_) {
            return;
        }
        wiring_known_ = true;
        wiring_until_ps_ = now + 1'000'000;
        cached_byte_ps_ = byte_time_ps();
        auto af10 = [](Pin p) {
            PinConfig c = pin_config(p);
            return c.mode == 2 && c.alternate == 10;
        };
        // The clock needs both the manager's port and its pin. Without it send() delivers nothing,
        // while a data line that is not wired just reads low.
        clock_wired_ = manager_.port1_connected() && af10(pin('B', 10));
        io0_wired_ = af10(pin('B', 1));
        io1_wired_ = af10(pin('B', 0));
    }

    // The byte as the lines carry it, clock by clock, most significant bits first.
    void send(uint8_t byte, unsigned lines) {
        // The byte still takes its time on the lines and is still counted, so the transfer runs
        // the same with no device attached.
        if (device == nullptr || !clock_wired_) {
            return; // no clock reaches the device
        }
        uint8_t io0 = 0, io1 = 0;
        unsigned clocks = 0;
        // On two lines `top` runs 7, 5, 3, 1, which makes 4 clocks. For 0xB4 (10110100) IO1
        // carries 1, 1, 0, 0 and IO0 carries 0, 1, 1, 0, so the device gets io1 = 12 and io0 = 6.
        for (int top = 7; top >= 0; top -= int(lines), ++clocks) {
            if (lines == 1) {
                io0 = uint8_t(io0 << 1 | ((byte >> top) & 1u));
                io1 = uint8_t(io1 << 1);
            } else {
                // The clock's bits, most significant on the highest line: IO1 and IO0 are the
                // lowest two of them.
                int low = top - int(lines) + 1;
                io0 = uint8_t(io0 << 1 | ((byte >> low) & 1u));
                io1 = uint8_t(io1 << 1 | ((byte >> (low + 1)) & 1u));
            }
        }
        device->octospi_clocks(clocks, io0_wired_ ? io0 : 0, io1_wired_ ? io1 : 0);
    }

    void abort_transfer() {
        busy_ = false;
        // Makes pending() return 0 at once. Bytes already handed to the device are not taken back;
        // it is just told that the lines have dropped.
        drain_end_ps_ = 0;
        sent_in_transfer_ = 0;
        if (!idle_told_ && device != nullptr) {
            device->octospi_idle();
        }
        idle_told_ = true;
    }

    void update_request() {
        uint32_t cr = v(kCr);
        set_dma_request(LL_REQUEST_OCTOSPI1, (cr & OCTOSPI_CR_EN) && (cr & OCTOSPI_CR_DMAEN) &&
                                                 (cr & OCTOSPI_CR_FMODE) == 0 && fifo_has_room());
    }

    // Wakes when the FIFO has room again (the request rises) and when it has run empty.
    void schedule_wake() {
        uint64_t t = current_byte_ps();
        if (t == 0) {
            return;
        }
        uint64_t room_at = drain_end_ps_;
        unsigned need = kFifoBytes - threshold(); // pending bytes at which the request rises
        // Without this test the subtraction would wrap when fewer bytes are queued than `need`
        // allows. At a threshold of 4, `need` is 28: with 32 bytes queued at 50,000 ps each, the
        // request rises after 4 bytes, 200,000 ps from now.
        if (drain_end_ps_ > uint64_t(need) * t) {
            room_at = drain_end_ps_ - uint64_t(need) * t;
        }
        // If there is room already, what is left to wait for is the empty FIFO.
        uint64_t at = room_at > cpu::now_ps() ? room_at : drain_end_ps_;
        // The pending event may be too early for the new state, but it then arms the next one
        // itself, so one event at a time is enough.
        if (wake_ != 0 && wake_at_ <= at) {
            return; // an earlier wake looks again
        }
        cpu::cancel(wake_);
        wake_at_ = at;
        wake_ = cpu::at(at, [this] {
            wake_ = 0;
            update_request();
            // Writes made since the event was set may have moved the end further on; then the FIFO
            // is not empty yet and a new wake is set below.
            if (cpu::now_ps() >= drain_end_ps_) {
                if (!idle_told_ && device != nullptr) {
                    // Set before the call, so the device hears of each gap once; the next byte
                    // written clears it again.
                    idle_told_ = true;
                    device->octospi_idle();
                }
                return;
            }
            schedule_wake();
        });
    }

    static constexpr unsigned LL_REQUEST_OCTOSPI1 = 40; // the GPDMA1 request table

    Manager& manager_;
    chip::RegisterBank bank_;
    bool busy_ = false;
    uint64_t drain_end_ps_ = 0;
    bool idle_told_ = true;
    uint64_t sent_in_transfer_ = 0;
    cpu::EventId wake_ = 0;
    // Meaningful only while wake_ is not 0.
    uint64_t wake_at_ = 0;
    bool wiring_known_ = false;
    uint64_t wiring_until_ps_ = 0;
    uint64_t cached_byte_ps_ = 0;
    bool clock_wired_ = false, io0_wired_ = false, io1_wired_ = false;
};

Octospi* g_octospi;

} // namespace

void attach_octospi1() {
    if (g_octospi != nullptr) {
        return;
    }
    attach_rcc();
    attach_gpio();
    // Neither object is deleted: the reset callbacks hold pointers to them, and Octospi keeps a
    // reference to the manager.
    g_octospi = new Octospi(*new Manager());
}

void set_octospi1_device(OctospiDevice* device) {
    // Attaching first means a device can be set without an earlier attach_octospi1(). The pointer
    // is kept as it is, so the device must outlive its use here; a null pointer disconnects it.
    attach_octospi1();
    g_octospi->device = device;
}

uint64_t octospi1_bytes_sent() {
    // Before the attach there is nothing to ask, so this and the byte time below read as 0 and do
    // not create the block.
    return g_octospi != nullptr ? g_octospi->bytes_sent : 0;
}

uint64_t octospi1_byte_time_ps() {
    return g_octospi != nullptr ? g_octospi->byte_time_ps() : 0;
}

} // namespace dolv::sim
