// The random-number generator model.

#include "dolv/sim/rng.h"

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/irq_line.h"
#include "dolv/registers.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <cstddef>
#include <random>

namespace dolv::sim {

namespace {

#define DOLV_RNG_OFFSET(field) uint32_t(offsetof(RNG_TypeDef, field))

constexpr uint32_t kCr = DOLV_RNG_OFFSET(CR);
constexpr uint32_t kSr = DOLV_RNG_OFFSET(SR);
constexpr uint32_t kDr = DOLV_RNG_OFFSET(DR);

constexpr uint32_t kCrBits =
    RNG_CR_RNGEN | RNG_CR_IE | RNG_CR_CED | RNG_CR_ARDIS | RNG_CR_RNG_CONFIG3 | RNG_CR_NISTC |
    RNG_CR_RNG_CONFIG2 | RNG_CR_CLKDIV | RNG_CR_RNG_CONFIG1 | RNG_CR_CONDRST | RNG_CR_CONFIGLOCK;
// What CONFIGLOCK freezes, itself included; RNGEN, IE and CONDRST are left out, so they stay
// writable once the configuration is locked.
constexpr uint32_t kCrConfig = RNG_CR_CED | RNG_CR_ARDIS | RNG_CR_RNG_CONFIG3 | RNG_CR_NISTC |
                               RNG_CR_RNG_CONFIG2 | RNG_CR_CLKDIV | RNG_CR_RNG_CONFIG1 |
                               RNG_CR_CONFIGLOCK;
constexpr uint32_t kSrStatus = RNG_SR_DRDY | RNG_SR_CECS | RNG_SR_SECS;
constexpr uint32_t kSrSticky = RNG_SR_CEIS | RNG_SR_SEIS; // cleared by writing 0

constexpr uint64_t kFirstWordNs = 20'000;
constexpr uint64_t kNextWordNs = 1'000;
constexpr unsigned kSeedRecoveryReads = 12;

const chip::RegisterInfo kRegisters[] = {
    {.name = "CR", .offset = kCr, .rsvd = uint32_t(~kCrBits), .locked = kCrConfig},
    {.name = "SR", .offset = kSr, .ro = kSrStatus, .rsvd = uint32_t(~(kSrStatus | kSrSticky))},
    {.name = "DR", .offset = kDr, .ro = 0xFFFFFFFFu},
    {"HTCR", DOLV_RNG_OFFSET(HTCR)},
};

// Nothing ticks here: update() works out the status from the registers, the fault and the time
// whenever something looks or changes, and an event is scheduled only for the interrupt.
class Rng final : public chip::Peripheral {
public:
    Rng()
        : Peripheral("RNG", RNG_BASE, 0x400), regs_(*this, kRegisters),
          random_(std::random_device{}()) {
        regs_.lock_when(kCr, RNG_CR_CONFIGLOCK);
        // A flag survives only if it was set and is written as 1, so a write can clear CEIS and
        // SEIS but not set them. With both set, writing SEIS alone clears CEIS.
        regs_.pre_write(kSr, [](unsigned, uint32_t old, uint32_t v) {
            return (old & ~kSrSticky) | (old & v & kSrSticky);
        });
        regs_.post_write(kCr, [this](unsigned, uint32_t old, uint32_t now) {
            // Only the 0-to-1 edge starts the first-word delay; rewriting CR with RNGEN still set
            // leaves the running preparation alone.
            if ((now & RNG_CR_RNGEN) && !(old & RNG_CR_RNGEN)) {
                ready_at_ns_ = cpu::now_ns() + kFirstWordNs;
            }
            if (!(now & RNG_CR_RNGEN)) {
                has_word_ = false;
            }
            update();
        });
        regs_.post_write(kSr, [this](unsigned, uint32_t, uint32_t) { update(); });
        // Time may have passed since the last update, so a polled SR is brought up to date before
        // its value is returned.
        regs_.pre_read(kSr, [this](unsigned, uint32_t) {
            update();
            return regs_.value(kSr);
        });
        regs_.pre_read(kDr, [this](unsigned, uint32_t) { return read_data(); });
        // The reset bit sits at the position of the clock enable bit. An injected fault outlives
        // the reset, because fault_ is not touched.
        rcc_on_reset(RccBus::Ahb2First, RCC_AHB2ENR1_RNGEN, [this] {
            regs_.reset();
            has_word_ = false;
            update();
        });
    }

    uint32_t read(uint32_t offset, unsigned width) override {
        if (!bus_clock()) {
            return 0;
        }
        return regs_.read(offset, width);
    }
    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if (bus_clock()) {
            regs_.write(offset, width, value);
        }
    }

    // Starts the fault from scratch, dropping an earlier seed error; SEIS, if already set, still
    // has to be cleared through SR.
    void inject(RngFault f) {
        fault_ = f;
        seed_error_ = false;
        recovery_reads_ = 0;
        update();
    }
    unsigned reads() const { return reads_; }

private:
    static bool bus_clock() { return rcc_clock_enabled(RccBus::Ahb2First, RCC_AHB2ENR1_RNGEN); }

    static uint32_t rcc_word(uint32_t offset) {
        uint32_t v = 0;
        chip::master_read(RCC_BASE + offset, &v, 4);
        return v;
    }

    // Whether the kernel clock the selector names is running.
    static bool kernel_clock() {
        uint32_t cr = rcc_word(uint32_t(offsetof(RCC_TypeDef, CR)));
        uint32_t sel = (rcc_word(uint32_t(offsetof(RCC_TypeDef, CCIPR2))) & RCC_CCIPR2_RNGSEL) >>
                       RCC_CCIPR2_RNGSEL_Pos;
        switch (sel) {
            case 0:
            case 1:
                return (cr & RCC_CR_HSI48RDY) != 0;
            case 2:
                return (cr & RCC_CR_HSIRDY) != 0;
            default:
                return false;
        }
    }

    uint32_t read_data() {
        ++reads_;
        update();
        uint32_t& sr = regs_.value(kSr);
        // Reads count toward recovery only after SEIS was cleared. The twelfth ends the error but
        // still returns 0, as DRDY was worked out before it; the first new word follows 1 us
        // later.
        if (seed_error_ && !(sr & RNG_SR_SEIS) && fault_ == RngFault::SeedErrorOnce &&
            ++recovery_reads_ >= kSeedRecoveryReads) {
            seed_error_ = false;
            fault_ = RngFault::None;
            ready_at_ns_ = cpu::now_ns() + kNextWordNs;
        }
        if (!(sr & RNG_SR_DRDY)) {
            return 0;
        }
        // Reading consumes the word. The second update() drops DRDY and its part in the interrupt
        // level before the value is returned.
        has_word_ = false;
        ready_at_ns_ = cpu::now_ns() + kNextWordNs;
        uint32_t word = word_;
        update();
        return word;
    }

    void update() {
        uint32_t cr = regs_.value(kCr);
        uint32_t& sr = regs_.value(kSr);
        bool on = (cr & RNG_CR_RNGEN) != 0;
        bool detect = !(cr & RNG_CR_CED);
        bool clock_error = on && detect && (!kernel_clock() || fault_ == RngFault::ClockError);
        // The error is latched once, so SEIS is set at its start and stays clear after the
        // firmware clears it, while SECS is shown as long as seed_error_ lasts.
        if (on && !seed_error_ &&
            (fault_ == RngFault::SeedErrorOnce || fault_ == RngFault::SeedErrorStuck)) {
            seed_error_ = true;
            recovery_reads_ = 0;
            sr |= RNG_SR_SEIS;
            has_word_ = false;
        }
        sr &= ~kSrStatus;
        if (clock_error) {
            // CEIS is set again on each update while the clock error lasts, so clearing it does
            // not hold until the clock is back.
            sr |= RNG_SR_CECS | RNG_SR_CEIS;
        }
        if (seed_error_) {
            sr |= RNG_SR_SECS;
        }
        bool producing =
            on && kernel_clock() && !clock_error && !seed_error_ && fault_ != RngFault::NeverReady;
        if (producing && !has_word_ && cpu::now_ns() >= ready_at_ns_) {
            word_ = uint32_t(random_());
            has_word_ = true;
        }
        if (producing && has_word_) {
            sr |= RNG_SR_DRDY;
        }
        // Polled reads refresh themselves, so the event serves the interrupt alone. A non-zero
        // ready_event_ means that one is pending; if the word was delayed meanwhile, the
        // callback's update() schedules the rest.
        if ((cr & RNG_CR_IE) && producing && !has_word_ && ready_event_ == 0) {
            uint64_t now = cpu::now_ns();
            ready_event_ = cpu::after_ns(ready_at_ns_ > now ? ready_at_ns_ - now : 0, [this] {
                ready_event_ = 0;
                update();
            });
        }
        line_.set((cr & RNG_CR_IE) && (sr & (RNG_SR_DRDY | kSrSticky)));
    }

    chip::RegisterBank regs_;
    chip::IrqLine line_{RNG_IRQn};
    std::mt19937 random_;
    RngFault fault_ = RngFault::None;
    bool seed_error_ = false;
    unsigned recovery_reads_ = 0;
    bool has_word_ = false;
    uint32_t word_ = 0;
    uint64_t ready_at_ns_ = 0;
    cpu::EventId ready_event_ = 0;
    unsigned reads_ = 0;
};

Rng* g_rng = nullptr;

} // namespace

void attach_rng() {
    if (g_rng == nullptr) {
        // The constructor registers its reset hook with the clock controller, so that has to be
        // attached first.
        attach_rcc();
        g_rng = new Rng();
    }
}

void rng_inject(RngFault fault) {
    attach_rng();
    g_rng->inject(fault);
}

unsigned rng_data_reads() {
    attach_rng();
    return g_rng->reads();
}

} // namespace dolv::sim
