// The timers that scan the front LED matrix: TIM5 (32-bit general purpose, the line timer) and
// TIM8 (advanced, the grey-scale clock), with their registers declared as the reference manual
// gives them (dolv/registers.h: SR flags cleared by writing 0, EGR write-only).
//
// Counting (both): CEN starts the counter at the timer clock (the APB timer clock: PCLK, twice
// PCLK when the APB prescaler divides) divided by PSC + 1, up to ARR, then an update event:
// the counter restarts, PSC (always) and ARR (with ARPE; without it ARR acts at once) are taken
// from their preload registers, UIF is set (unless UDIS), and the trigger output fires when CR2
// MMS selects the update. EGR UG does the same at once (UIF only with URS = 0). Compare
// channels set CCxIF when the counter reaches CCRx (CCRx <= ARR). The counter is computed from
// the core's time: the model runs one timeline event per update, and one at a compare match only
// while that channel's interrupt is enabled. The interrupt line (TIM5_IRQn; TIM8's is not used)
// is a level (dolv/irq_line.h).
//
// TIM5 channel 2 in PWM mode with its output enabled on PA1 (alternate function 2) gives the
// pulse that latches the row-scan shift register: `latch_configured` tells whether the pin
// carries it and at which count it rises.
//
// TIM8 in trigger slave mode (SMCR SMS 6) on its internal trigger 8, which this board's chip
// connects to TIM5's trigger output, starts on each trigger (CEN set by the trigger); with OPM
// it runs RCR + 1 periods and stops (CEN cleared). Channel 4's complementary output (OC4M PWM,
// CC4NE, BDTR MOE, PB2 in alternate function 3) gives one grey-clock pulse per period: a burst
// of RCR + 1 pulses, reported to the burst listener with the pulse period. A trigger while the
// previous burst runs is ignored, as in trigger mode.
//
// Cost on the host: one timeline event per line while something observes the lines, one every
// 4 ms while the scan runs unobserved and unchanged.
//
// Writes need the timer's bus clock (APB1ENR1 TIM5EN, APB2ENR TIM8EN); a reset pulse returns the
// timer to its reset state.
//
// Host code, core context only.
#pragma once

#include <cstdint>
#include <functional>

namespace dolv::sim {

class Timer;

// A grey-clock burst of TIM8: `pulses` pulses, one every `period_ps`.
using GclkBurstListener = std::function<void(unsigned pulses, uint64_t period_ps)>;

struct ScanTimers {
    Timer* tim5;
    Timer* tim8;
};

// Attaches TIM5 and TIM8, wires TIM5's trigger output to TIM8's internal trigger 8 and to the
// GPDMA trigger input 46 (once per process; later calls return the same pair).
ScanTimers& attach_scan_timers();

// Hooks of the line timer's update event (TIM5), in this order at each update: `period_end`
// (what happened at the end of the period that just ended: the latch pulse), then the trigger
// output's consumers (TIM8, the GPDMA trigger).
void tim5_on_period_end(std::function<void()> fn);
// The update events of TIM5 stop while nothing can observe them: no TIM5 interrupt enabled,
// every GPDMA channel it triggers quiet (dolv/sim/dma_request.h), and every `quiet` predicate
// true (the consumers steady); a check every 4 ms, any access to TIM5 and any write to
// such a DMA channel resume them from the next period boundary. What the consumers saw last
// stays valid meanwhile (the scan goes on unchanged).
void tim5_on_quiet(std::function<bool()> fn);
// Whether the update events are stopped so, and when they last resumed.
bool tim5_parked(uint64_t* unparked_at_ps);
// Whether TIM5's channel 2 drives the latch pin PA1, and the count at which the pulse rises.
bool tim5_latch_configured(uint32_t* rise_count);
// TIM5 running, its counter clock in Hz (0 when stopped) and its period in counts.
bool tim5_running();
uint64_t tim5_period_ps();
uint64_t tim5_tick_ps();

void tim8_on_burst(GclkBurstListener fn);

} // namespace dolv::sim
