// TIM5 and TIM8 as the front matrix's scanning uses them.

#include "dolv/sim/tim.h"

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/irq_line.h"
#include "dolv/registers.h"
#include "dolv/sim/dma_request.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace dolv::sim {

// Models two timers by arithmetic on the core's time: the instant the count was 0, the tick and
// the active PSC and ARR give the counter, and events are scheduled for period ends and enabled
// compare matches. Hooks on register writes move those events. A TIM5 overflow settles flags, runs
// the period-end hooks, loads the preload values and, if CR2 selects it, triggers TIM8 and the
// GPDMA. Overflows that nobody needs are parked, and a register access must unpark the timer
// first. The free functions share one pair, created on first use.
#define DOLV_TIM_OFFSET(field) uint32_t(offsetof(TIM_TypeDef, field))

namespace {

constexpr uint32_t kCr1 = DOLV_TIM_OFFSET(CR1);
constexpr uint32_t kCr2 = DOLV_TIM_OFFSET(CR2);
constexpr uint32_t kSmcr = DOLV_TIM_OFFSET(SMCR);
constexpr uint32_t kDier = DOLV_TIM_OFFSET(DIER);
constexpr uint32_t kSr = DOLV_TIM_OFFSET(SR);
constexpr uint32_t kEgr = DOLV_TIM_OFFSET(EGR);
constexpr uint32_t kCcmr1 = DOLV_TIM_OFFSET(CCMR1);
constexpr uint32_t kCcmr2 = DOLV_TIM_OFFSET(CCMR2);
constexpr uint32_t kCcer = DOLV_TIM_OFFSET(CCER);
constexpr uint32_t kCnt = DOLV_TIM_OFFSET(CNT);
constexpr uint32_t kPsc = DOLV_TIM_OFFSET(PSC);
constexpr uint32_t kArr = DOLV_TIM_OFFSET(ARR);
constexpr uint32_t kRcr = DOLV_TIM_OFFSET(RCR);
constexpr uint32_t kCcr1 = DOLV_TIM_OFFSET(CCR1);
constexpr uint32_t kBdtr = DOLV_TIM_OFFSET(BDTR);
// The offsets come from the struct's layout and decide which register an access reaches, so a
// changed layout must stop the build.
static_assert(kBdtr == 0x44 && kCcr1 == 0x34 && kCnt == 0x24);

// The status bits the model keeps. The same mask marks the other SR bits reserved and limits what
// can raise the interrupt line.
constexpr uint32_t kFlags =
    TIM_SR_UIF | TIM_SR_CC1IF | TIM_SR_CC2IF | TIM_SR_CC3IF | TIM_SR_CC4IF | TIM_SR_TIF;
constexpr unsigned kChannels = 4;

// What tells the two timers apart. `bus` and `bit` find the clock enable and the reset in RCC;
// `apb` picks the PCLK from which the tick is derived.
struct TimerKind {
    const char* name;
    uint32_t base;
    RccBus bus;
    uint32_t bit;
    unsigned apb;
    int irq;   // -1: the line is not modelled
    bool wide; // 32-bit counter
};

const TimerKind kTim5 = {"TIM5", TIM5_BASE, RccBus::Apb1First, 1u << 3, 1, TIM5_IRQn, true};
const TimerKind kTim8 = {"TIM8", TIM8_BASE, RccBus::Apb2, 1u << 13, 2, -1, false};

// The clock of the timers on an APB bus: PCLK, twice PCLK when the bus prescaler divides.
uint32_t timer_clock_hz(unsigned apb) {
    uint32_t pclk = rcc_pclk_hz(apb);
    // A PCLK below HCLK shows that the prescaler divides: with HCLK at 160 MHz, a PCLK of 80 MHz
    // gives 160 MHz, and so does a PCLK of 160 MHz. A stopped clock stays 0, which tick_ps()
    // passes on as 0.
    return pclk != 0 && pclk < rcc_hclk_hz() ? 2 * pclk : pclk;
}

const chip::RegisterInfo kRegisters[] = {
    {.name = "CR1", .offset = kCr1, .rsvd = 0xFFFFF000u},
    {.name = "CR2", .offset = kCr2},
    {.name = "SMCR", .offset = kSmcr},
    {.name = "DIER", .offset = kDier, .rsvd = 0xFFFF8000u},
    {.name = "SR", .offset = kSr, .rsvd = ~kFlags},
    {.name = "EGR", .offset = kEgr, .rsvd = 0xFFFFFF00u, .wo = 0xFFu},
    {.name = "CCMR1", .offset = kCcmr1},
    {.name = "CCMR2", .offset = kCcmr2},
    {.name = "CCER", .offset = kCcer},
    {.name = "CNT", .offset = kCnt},
    {.name = "PSC", .offset = kPsc, .rsvd = 0xFFFF0000u},
    {.name = "ARR", .offset = kArr, .reset = 0xFFFFFFFFu},
    {.name = "RCR", .offset = kRcr, .rsvd = 0xFFFF0000u},
    {.name = "CCR1", .offset = kCcr1},
    {.name = "CCR2", .offset = kCcr1 + 4},
    {.name = "CCR3", .offset = kCcr1 + 8},
    {.name = "CCR4", .offset = kCcr1 + 12},
    {.name = "BDTR", .offset = kBdtr},
};

} // namespace

// The bank holds what was written, while `psc_` and `arr_` hold what the counter uses now.
// `counting_`, not CEN, decides whether update and match events are wanted.
class Timer final : public chip::Peripheral {
public:
    explicit Timer(const TimerKind& kind)
        : Peripheral(kind.name, kind.base, 0x400), kind_(kind), bank_(*this, kRegisters) {
        if (kind.irq >= 0) {
            line_ = std::make_unique<chip::IrqLine>(kind.irq);
        }
        bank_.pre_write(kSr, [](unsigned, uint32_t old, uint32_t v) {
            return old & v; // rc_w0: writing 0 clears a flag, 1 leaves it
        });
        // The clearing time is kept so that settle_matches() does not flag an acknowledged match
        // again. Clearing also re-arms the match event, which is left out while the flag is set.
        bank_.post_write(kSr, [this](unsigned, uint32_t old, uint32_t now) {
            for (unsigned ch = 0; ch < kChannels; ++ch) {
                if ((old & cc_flag(ch)) && !(now & cc_flag(ch))) {
                    cc_cleared_ps_[ch] = cpu::now_ps();
                }
            }
            reschedule_matches();
            update_irq();
        });
        bank_.post_write(kEgr, [this](unsigned, uint32_t, uint32_t now) {
            if (now & TIM_EGR_UG) {
                update_event(!(v(kCr1) & TIM_CR1_URS));
            }
        });
        bank_.post_write(kCr1, [this](unsigned, uint32_t old, uint32_t now) {
            if (!(old & TIM_CR1_CEN) && (now & TIM_CR1_CEN)) {
                start_counting(v(kCnt));
            } else if ((old & TIM_CR1_CEN) && !(now & TIM_CR1_CEN)) {
                // Saved while `counting_` is still true, since counter() gives 0 afterwards. The
                // next CEN resumes from this count.
                v(kCnt) = counter();
                stop_counting();
            }
            if (!(v(kCr1) & TIM_CR1_ARPE)) {
                arr_ = v(kArr);
            }
        });
        bank_.pre_read(
            kCnt, [this](unsigned, uint32_t stored) { return counting_ ? counter() : stored; });
        // A running timer gets a new period start that fits the written count; a stopped one keeps
        // the value for the next CEN.
        bank_.post_write(kCnt, [this](unsigned, uint32_t, uint32_t now) {
            if (counting_) {
                start_counting(now);
            }
        });
        bank_.post_write(kArr, [this](unsigned, uint32_t, uint32_t now) {
            if (!(v(kCr1) & TIM_CR1_ARPE)) {
                arr_ = width_mask() & now;
                if (counting_) {
                    // Keeps the count but moves the period end, which was scheduled with the old
                    // ARR.
                    start_counting(counter());
                }
            }
        });
        // Enabling an interrupt whose flag is already set raises the line at once; otherwise the
        // channel now needs a match event.
        bank_.post_write(kDier, [this](unsigned, uint32_t, uint32_t) {
            reschedule_matches();
            update_irq();
        });
        for (unsigned ch = 0; ch < kChannels; ++ch) {
            bank_.post_write(kCcr1 + 4 * ch,
                             [this](unsigned, uint32_t, uint32_t) { reschedule_matches(); });
        }
        reset();
        rcc_on_reset(kind.bus, kind.bit, [this] { reset(); });
    }

    uint32_t read(uint32_t offset, unsigned width) override {
        if (!clocked()) {
            return 0;
        }
        // Must come first: while parked, `period_start_ps_` lags behind by whole periods, and a
        // count computed from it would run past ARR.
        unpark();
        // Channels without an enabled interrupt have no match event, so their flags are worked out
        // here. The range also takes in byte and halfword accesses inside SR.
        if (offset >= kSr && offset < kSr + 4) {
            catch_up_flags();
        }
        return bank_.read(offset, width);
    }

    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if (!clocked()) {
            return; // no clock, or held in reset: the write is lost
        }
        unpark();
        // Matches up to now must be set before the write, or a 0 meant to clear one would miss it
        // and the flag would turn up later.
        if (offset >= kSr && offset < kSr + 4) {
            catch_up_flags();
        }
        bank_.write(offset, width, value);
    }

    void reset() {
        // Before stop_counting(), because leaving the parked state schedules an update event that
        // the stop then cancels.
        unpark();
        stop_counting();
        bank_.reset();
        psc_ = 0;
        arr_ = width_mask();
        burst_end_ps_ = 0;
        for (auto& t : cc_cleared_ps_) {
            t = 0;
        }
        update_irq();
    }

    // ---- What the board sees ------------------------------------------------------------------
    bool counting() const { return counting_; }
    // At 160 MHz a clock cycle is 6250 ps, so PSC = 3 gives 25000 ps. Fractions of a picosecond
    // are dropped, and 0 means there is no clock.
    uint64_t tick_ps() const {
        uint32_t f = timer_clock_hz(kind_.apb);
        return f == 0 ? 0 : (uint64_t(psc_) + 1) * (1'000'000'000'000ull / f);
    }
    // ARR is the last count, not the number of counts: ARR = 999 at 6250 ps per tick makes 1000
    // counts, 6.25 us.
    uint64_t period_ps() const { return tick_ps() * (uint64_t(arr_) + 1); }

    // Channel `ch` (0-3) in a PWM mode with compare value *count (TIM5 channel 2: the latch).
    bool pwm_output(unsigned ch, bool complementary, uint32_t* count,
                    uint32_t* mode_out = nullptr) {
        // Two channels share a CCMR register. For `ch` 3 this is CCMR2 with shift 8: direction in
        // bits 8-9, mode in bits 12-14 and the mode's fourth bit in bit 24.
        uint32_t ccmr = v(ch < 2 ? kCcmr1 : kCcmr2);
        unsigned shift = (ch % 2) * 8;
        if (((ccmr >> shift) & 3u) != 0) {
            return false; // not an output
        }
        uint32_t mode = ((ccmr >> (shift + 4)) & 7u) | (((ccmr >> (16 + shift)) & 1u) << 3);
        if (mode != TIM_OCMODE_PWM1 && mode != TIM_OCMODE_PWM2) {
            return false;
        }
        // CCER has four bits per channel, so the complementary output of `ch` 3 is bit 2 + 12 =
        // 14.
        uint32_t enable =
            complementary ? (TIM_CCER_CC1NE << (4 * ch)) : (TIM_CCER_CC1E << (4 * ch));
        if (!(v(kCcer) & enable)) {
            return false;
        }
        *count = v(kCcr1 + 4 * ch);
        if (mode_out != nullptr) {
            *mode_out = mode;
        }
        // A compare value above ARR is not reached within a period, so the result is false
        // although *count is filled in. The earlier failures leave *count untouched.
        return *count <= arr_;
    }
    uint32_t ccer() { return v(kCcer); }

    // ---- TIM5 hooks ----------------------------------------------------------------------------
    std::vector<std::function<void()>> period_end;
    std::vector<std::function<void()>> trgo;
    // Whether the consumers of the updates are in a steady state that the update events may
    // skip (TIM5 only; empty: never).
    std::vector<std::function<bool()>> quiet;
    unsigned dma_trigger = ~0u; // the GPDMA trigger input of the trigger output

    bool parked() const { return parked_; }
    uint64_t unparked_at_ps() const { return unparked_ps_; }

    // Back to an update event at every period, from the next period boundary on.
    void unpark() {
        if (!parked_) {
            return;
        }
        parked_ = false;
        cpu::cancel(park_event_);
        park_event_ = 0;
        uint64_t period = period_ps(), now = cpu::now_ps();
        // Skips the whole periods that passed while parked and keeps the phase: start 1000, period
        // 100 and now 1250 give a start of 1200 and the next update at 1300.
        if (period != 0 && now > period_start_ps_) {
            period_start_ps_ += (now - period_start_ps_) / period * period;
        }
        unparked_ps_ = now;
        schedule_update();
        reschedule_matches();
    }

    // ---- TIM8: a trigger on its internal trigger 8 ---------------------------------------------
    GclkBurstListener on_burst;

    // Runs on the timer that receives the trigger. Slave mode and trigger selection are each split
    // over two SMCR fields and joined before the test; for the selection, low bits 100 and high
    // bits 01 give 4 + 8 = 12.
    void internal_trigger(unsigned itr) {
        uint32_t smcr = v(kSmcr);
        uint32_t sms = (smcr & TIM_SMCR_SMS) | ((smcr & TIM_SMCR_SMS_3) ? 8u : 0u);
        uint32_t ts = ((smcr & TIM_SMCR_TS) >> TIM_SMCR_TS_Pos) |
                      (((smcr & TIM_SMCR_TS_3_4) >> TIM_SMCR_TS_3_4_Pos) << 3);
        // TS 01100 selects ITR8.
        if (sms != TIM_SLAVEMODE_TRIGGER || ts != 0x0Cu || itr != 8 || !clocked()) {
            return;
        }
        uint64_t now = cpu::now_ps();
        if (now < burst_end_ps_) {
            return; // still running: a trigger only starts the counter
        }
        if (!(v(kCr1) & TIM_CR1_OPM)) {
            // Without one-pulse mode the counter runs on after the first trigger.
            v(kCr1) |= TIM_CR1_CEN;
            start_counting(v(kCnt));
            return;
        }
        // RCR = 0 gives one period, RCR = 127 gives 128.
        unsigned periods = (v(kRcr) & 0xFFFFu) + 1;
        uint64_t period = period_ps();
        if (period == 0) {
            return;
        }
        // The burst is one span of time without events of its own, and `counting_` is not set for
        // it. The end is stored before the outputs are checked, so a burst that drives no pin
        // still holds off further triggers.
        burst_end_ps_ = now + periods * period;
        v(kCr1) |= TIM_CR1_CEN;
        uint32_t compare = 0;
        bool pulses = (v(kBdtr) & TIM_BDTR_MOE) && pwm_output(3, true, &compare) && compare > 0;
        PinConfig pb2 = pin_config(pin('B', 2));
        if (pulses && pb2.mode == 2 && pb2.alternate == 3 && on_burst) {
            on_burst(periods, period);
        }
    }

private:
    uint32_t& v(uint32_t offset) { return bank_.value(offset); }
    bool clocked() const {
        return rcc_clock_enabled(kind_.bus, kind_.bit) && !rcc_in_reset(kind_.bus, kind_.bit);
    }
    uint32_t width_mask() const { return kind_.wide ? 0xFFFFFFFFu : 0xFFFFu; }
    static uint32_t cc_flag(unsigned ch) { return TIM_SR_CC1IF << ch; }

    uint32_t counter() const {
        if (!counting_) {
            return 0;
        }
        uint64_t t = tick_ps();
        return t == 0 ? 0 : uint32_t((cpu::now_ps() - period_start_ps_) / t);
    }

    // Dates the period start back so that counter() reads `count` now: count 10 with a 6250 ps
    // tick puts it 62500 ps in the past.
    void start_counting(uint32_t count) {
        cpu::cancel(update_event_);
        uint64_t t = tick_ps();
        counting_ = true;
        // Without a clock the timer is marked as counting, but no update is scheduled.
        if (t == 0) {
            update_event_ = 0;
            return;
        }
        period_start_ps_ = cpu::now_ps() - uint64_t(count) * t;
        schedule_update();
        reschedule_matches();
    }

    void stop_counting() {
        cpu::cancel(update_event_);
        update_event_ = 0;
        for (auto& e : match_event_) {
            cpu::cancel(e);
            e = 0;
        }
        counting_ = false;
    }

    void schedule_update() {
        cpu::cancel(update_event_);
        update_event_ = cpu::at(period_start_ps_ + period_ps(), [this] {
            // Forgotten before overflow() runs, so that schedule_update() does not cancel an event
            // that has already fired.
            update_event_ = 0;
            overflow();
        });
    }

    // The counter passed ARR.
    void overflow() {
        // Computed before load_shadows(), because the ended period ran with the old PSC and ARR.
        // Its matches and the period-end hooks rely on those values too.
        uint64_t end = period_start_ps_ + period_ps();
        settle_matches(period_start_ps_, end);
        for (auto& fn : period_end) {
            fn();
        }
        // The next period starts at the computed end, so successive periods add up without drift.
        period_start_ps_ = end;
        load_shadows();
        if (!(v(kCr1) & TIM_CR1_UDIS)) {
            v(kSr) |= TIM_SR_UIF;
        }
        update_irq();
        schedule_update();
        reschedule_matches();
        // The new period is already set up here, so a trigger consumer that asks for the tick or
        // period gets the new values.
        fire_trgo();
        // Last, so that the predicates judge the state the consumers have just reached and the
        // update scheduled above can be cancelled.
        maybe_park();
    }

    // While no interrupt of the timer is enabled and every consumer is steady, the update
    // events stop; a check every 4 ms (and any access to the timer, or to a DMA channel
    // it triggers) resumes them from the next period boundary.
    void maybe_park() {
        // The low eight DIER bits are the interrupt enables. With all of them 0 there are no match
        // events either, so only the update event has to be cancelled below.
        if (quiet.empty() || (v(kDier) & 0xFFu) != 0 || !counting_) {
            return;
        }
        uint64_t signature = 0;
        if (!dma_trigger_quiet(dma_trigger, signature)) {
            return;
        }
        for (auto& q : quiet) {
            if (!q()) {
                return;
            }
        }
        parked_ = true;
        // Kept for the periodic check: a different signature later means that the DMA side has
        // changed, even if it is quiet again.
        park_signature_ = signature;
        cpu::cancel(update_event_);
        update_event_ = 0;
        schedule_park_check();
    }

    void schedule_park_check() {
        // Unobserved: a change it finds shows on the LEDs only, and a register access of the
        // firmware that follows runs it first.
        park_event_ = cpu::at_unobserved(cpu::now_ps() + kParkCheckNs * 1000, [this] {
            park_event_ = 0;
            uint64_t signature = 0;
            if (dma_trigger_quiet(dma_trigger, signature) && signature == park_signature_) {
                schedule_park_check();
            } else {
                unpark();
            }
        });
    }

    // EGR UG: the counter restarts and the preloaded values are taken.
    void update_event(bool flag) {
        load_shadows();
        if (flag) {
            v(kSr) |= TIM_SR_UIF;
        }
        // This serves a stopped timer, whose count is read from the register; a running one also
        // needs its period start moved.
        v(kCnt) = 0;
        if (counting_) {
            start_counting(0);
        }
        update_irq();
        // UG reaches the trigger consumers but not the `period_end` hooks, which belong to a
        // period that ran to its end.
        fire_trgo();
    }

    void fire_trgo() {
        if (((v(kCr2) & TIM_CR2_MMS) >> TIM_CR2_MMS_Pos) == TIM_TRGO_UPDATE) {
            for (auto& fn : trgo) {
                fn();
            }
        }
    }

    void load_shadows() {
        psc_ = v(kPsc) & 0xFFFFu;
        // The mask matters for the 16-bit timer: the ARR reset value 0xFFFFFFFF becomes 0xFFFF.
        arr_ = v(kArr) & width_mask();
    }

    // Compare matches of a period [start, end) that happened after the flag's last clearing.
    void settle_matches(uint64_t start, uint64_t until) {
        uint64_t t = tick_ps();
        for (unsigned ch = 0; ch < kChannels; ++ch) {
            uint32_t ccr = v(kCcr1 + 4 * ch);
            if (ccr > arr_ || t == 0) {
                continue;
            }
            uint64_t at = start + uint64_t(ccr) * t;
            // The match must be strictly later than the last clearing. With start 0, CCR 10 and a
            // 6250 ps tick it falls at 62500 ps; a flag cleared at 70000 ps stays clear for this
            // period.
            if (at <= until && at > cc_cleared_ps_[ch]) {
                v(kSr) |= cc_flag(ch);
            }
        }
    }

    void catch_up_flags() {
        if (counting_) {
            // The current period is enough, since overflow() settles each period as it ends.
            settle_matches(period_start_ps_, cpu::now_ps());
            update_irq();
        }
    }

    // An exact event at the next match of every channel whose interrupt is enabled.
    void reschedule_matches() {
        uint64_t t = tick_ps();
        for (unsigned ch = 0; ch < kChannels; ++ch) {
            cpu::cancel(match_event_[ch]);
            match_event_[ch] = 0;
            uint32_t ccr = v(kCcr1 + 4 * ch);
            // A channel whose flag is already set gets no event, as another match would change
            // nothing.
            if (!counting_ || t == 0 || !(v(kDier) & (TIM_DIER_CC1IE << ch)) || ccr > arr_ ||
                (v(kSr) & cc_flag(ch))) {
                continue;
            }
            uint64_t at = period_start_ps_ + uint64_t(ccr) * t;
            // This period's match has passed, so the next one is aimed at: start 0, period 100,
            // match at 20 and now 50 give 120. The overflow at 100 computes it again with the
            // values then loaded.
            if (at <= cpu::now_ps()) {
                at += period_ps();
            }
            match_event_[ch] = cpu::at(at, [this, ch] {
                match_event_[ch] = 0;
                v(kSr) |= cc_flag(ch);
                update_irq();
            });
        }
    }

    // The line is a level, so this has to follow each change of SR or DIER. A timer without a
    // modelled line skips it.
    void update_irq() {
        if (line_) {
            line_->set((v(kSr) & v(kDier) & kFlags) != 0);
        }
    }

    TimerKind kind_;
    chip::RegisterBank bank_;
    std::unique_ptr<chip::IrqLine> line_;
    uint32_t psc_ = 0;
    uint32_t arr_ = 0xFFFFFFFFu;
    bool counting_ = false;
    // The instant at which the count was 0. It may lie before the real start of counting when the
    // counter began at a nonzero value.
    uint64_t period_start_ps_ = 0;
    uint64_t burst_end_ps_ = 0;
    cpu::EventId update_event_ = 0;
    cpu::EventId match_event_[kChannels] = {};
    uint64_t cc_cleared_ps_[kChannels] = {};
    static constexpr uint64_t kParkCheckNs = 4'000'000;
    bool parked_ = false;
    uint64_t park_signature_ = 0;
    uint64_t unparked_ps_ = 0;
    cpu::EventId park_event_ = 0;
};

namespace {
ScanTimers* g_timers;
} // namespace

ScanTimers& attach_scan_timers() {
    if (g_timers != nullptr) {
        return *g_timers;
    }
    attach_rcc();
    attach_gpio();
    // The pair is not freed, so the raw pointers captured in the hooks below stay valid for the
    // whole process.
    auto* timers = new ScanTimers{new Timer(kTim5), new Timer(kTim8)};
    Timer* tim8 = timers->tim8;
    // Consumers run in the order they are added: TIM8 gets the trigger before the DMA does.
    timers->tim5->trgo.push_back([tim8] { tim8->internal_trigger(8); });
    timers->tim5->trgo.push_back([] { pulse_dma_trigger(kGpdmaTriggerTim5Trgo); });
    timers->tim5->dma_trigger = kGpdmaTriggerTim5Trgo;
    Timer* tim5 = timers->tim5;
    // A write to a waiting DMA channel can end the quiet state, so it resumes the updates without
    // waiting for the 4 ms check.
    set_dma_trigger_wake([tim5](unsigned trigger) {
        if (trigger == kGpdmaTriggerTim5Trgo) {
            tim5->unpark();
        }
    });
    g_timers = timers;
    return *timers;
}

void tim5_on_period_end(std::function<void()> fn) {
    attach_scan_timers().tim5->period_end.push_back(std::move(fn));
}

// `rise_count` is written only on success. With a compare value of 30, PWM mode 1 gives 30 when
// inverted and 0 when not; PWM mode 2 gives the opposite.
bool tim5_latch_configured(uint32_t* rise_count) {
    Timer* tim5 = attach_scan_timers().tim5;
    uint32_t compare = 0, mode = 0;
    if (!tim5->pwm_output(1, false, &compare, &mode)) {
        return false;
    }
    PinConfig pa1 = pin_config(pin('A', 1));
    if (pa1.mode != 2 || pa1.alternate != 2) {
        return false;
    }
    // PWM mode 1 is active below the compare value: with inverted polarity the pin is high from
    // the compare value to the end of the period (PWM mode 2 without inversion: the same);
    // otherwise it rises with the update, at count 0.
    bool inverted = (tim5->ccer() & TIM_CCER_CC2P) != 0;
    *rise_count = (mode == TIM_OCMODE_PWM1) == inverted ? compare : 0;
    return true;
}

// The first predicate registered is what makes parking possible at all; after that, a single false
// one keeps the updates running.
void tim5_on_quiet(std::function<bool()> fn) {
    attach_scan_timers().tim5->quiet.push_back(std::move(fn));
}

// `unparked_at_ps` may be null when only the state is wanted. The time is 0 until the updates have
// resumed once.
bool tim5_parked(uint64_t* unparked_at_ps) {
    Timer* tim5 = attach_scan_timers().tim5;
    if (unparked_at_ps != nullptr) {
        *unparked_at_ps = tim5->unparked_at_ps();
    }
    return tim5->parked();
}

bool tim5_running() {
    return attach_scan_timers().tim5->counting();
}

uint64_t tim5_period_ps() {
    return attach_scan_timers().tim5->period_ps();
}

uint64_t tim5_tick_ps() {
    return attach_scan_timers().tim5->tick_ps();
}

// There is one listener: a later call replaces the earlier one, unlike the TIM5 hooks, which add
// up.
void tim8_on_burst(GclkBurstListener fn) {
    attach_scan_timers().tim8->on_burst = std::move(fn);
}

} // namespace dolv::sim
