/*
 * Answers the sensor's register traffic and works out its light counts at the moment they are
 * read. No conversion runs in the background: register writes change the settings and stamp
 * measure_start_ps_, and converted() compares that stamp with the core's clock. Unless fixed
 * counts are set, data0() applies the current light, gain and timing, and data1() follows from it,
 * so a new light level or gain shows in the next read.
 */
#include "dolv/sim/bh1730.h"

#include "dolv/cpu.h"

#include <algorithm>
#include <cmath>

namespace dolv::sim {

namespace {

constexpr uint8_t kControl = 0x00, kTiming = 0x01, kInterrupt = 0x02, kThLow = 0x03,
                  kGain = 0x07, kId = 0x12, kData0 = 0x14, kData1 = 0x16;
constexpr uint8_t kAdcValid = 0x10;
constexpr unsigned kGains[4] = {1, 2, 64, 128};

// The lux formula's coefficients per range of DATA1 / DATA0 (k0 x D0 - k1 x D1).
struct Range {
    // Exclusive upper bound. The table must ascend, because data0() takes the first range that
    // fits: a ratio of 0.2 gives k = 1.29 - 2.733 x 0.2 = 0.7434.
    double below;
    double k0;
    double k1;
};
constexpr Range kRanges[] = {{0.26, 1.29, 2.733}, {0.55, 0.795, 0.859}, {1.09, 0.51, 0.345},
                             {2.13, 0.276, 0.13}};

} // namespace

Bh1730::Bh1730() {
    software_reset();
}

// Clearing control_ stops the measurement, so the data registers read 0 until POWER and ADC_EN are
// set again. The light and any fixed counts are left as they are.
void Bh1730::software_reset() {
    control_ = 0;
    timing_ = 0xDA;
    interrupt_ = 0;
    gain_ = 0;
    thresholds_[0] = thresholds_[1] = 0;
    thresholds_[2] = thresholds_[3] = 0xFF;
}

void Bh1730::set_lux(double lux) {
    lux_ = std::max(0.0, lux);
    raw0_.reset();
    raw1_.reset();
}

void Bh1730::set_ir_ratio(double ratio) {
    ratio_ = std::max(0.0, ratio);
}

void Bh1730::set_raw(uint16_t data0, uint16_t data1) {
    raw0_ = data0;
    raw1_ = data1;
}

double Bh1730::integration_ms() const {
    return 0.0028 * 964 * (256 - timing_);
}

// Milliseconds times 1e9 gives picoseconds; with TIMING 0xDA the wait is 38 x 964 x 0.0028, about
// 102.57 ms.
bool Bh1730::converted() const {
    return measuring() &&
           cpu::now_ps() - measure_start_ps_ >= uint64_t(integration_ms() * 1e9);
}

uint16_t Bh1730::data0() const {
    if (!converted()) {
        return 0;
    }
    if (raw0_) {
        return *raw0_;
    }
    double k = 0;
    for (const Range& r : kRanges) {
        if (ratio_ < r.below) {
            k = r.k0 - r.k1 * ratio_;
            break;
        }
    }
    // k is still 0 for a ratio of 2.13 or more, and the last range already turns negative just
    // above 2.123; neither may reach the division.
    if (k <= 0) {
        return lux_ > 0 ? 0xFFFF : 0; // light the formula cannot see: the channel saturates
    }
    // At the reset TIMING the time factor is close to 1, so 100 lux at gain x1 and ratio 0.2 gives
    // 134.
    double counts = lux_ * kGains[gain_ & 3] * integration_ms() / 102.6 / k;
    return uint16_t(std::min(65535.0, std::round(counts)));
}

uint16_t Bh1730::data1() const {
    if (!converted()) {
        return 0;
    }
    if (raw1_) {
        return *raw1_;
    }
    // Starts from the rounded and capped count: 134 at ratio 0.2 gives 27.
    double d0 = data0();
    return uint16_t(std::min(65535.0, std::round(d0 * ratio_)));
}

bool Bh1730::pointer_from_command(uint8_t command, uint8_t& pointer) {
    if (!(command & 0x80)) {
        return false;
    }
    if ((command & 0x60) == 0x60) { // special commands
        switch (command & 0x1F) {
            case 0x01:
                control_ &= uint8_t(~0x20); // interrupt output reset
                pointer = this->pointer();
                return true;
            case 0x04:
                software_reset();
                pointer = this->pointer();
                return true;
            default:
                return false;
        }
    }
    pointer = command & 0x1F;
    return true;
}

uint8_t Bh1730::read_register(uint8_t reg) {
    switch (reg) {
        case kControl:
            return uint8_t(control_ | (converted() ? kAdcValid : 0));
        case kTiming:
            return timing_;
        case kInterrupt:
            return interrupt_;
        case kThLow:
        case kThLow + 1:
        case kThLow + 2:
        case kThLow + 3:
            return thresholds_[reg - kThLow];
        case kGain:
            return gain_;
        case kId:
            return 0x70;
        case kData0:
            return uint8_t(data0() & 0xFF);
        case kData0 + 1:
            return uint8_t(data0() >> 8);
        case kData1:
            return uint8_t(data1() & 0xFF);
        case kData1 + 1:
            return uint8_t(data1() >> 8);
        default:
            return 0;
    }
}

bool Bh1730::write_register(uint8_t reg, uint8_t value) {
    switch (reg) {
        case kControl: {
            bool was = measuring();
            control_ = uint8_t((control_ & 0x20) | (value & 0x0F));
            // Only the step from idle to measuring starts the clock; rewriting CONTROL with both
            // bits still set keeps a finished conversion valid.
            if (measuring() && !was) {
                measure_start_ps_ = cpu::now_ps();
            }
            return true;
        }
        case kTiming:
            timing_ = value;
            if (measuring()) {
                measure_start_ps_ = cpu::now_ps(); // a new integration time restarts the ADC
            }
            return true;
        case kInterrupt:
            interrupt_ = uint8_t(value & 0x1F);
            return true;
        case kThLow:
        case kThLow + 1:
        case kThLow + 2:
        case kThLow + 3:
            thresholds_[reg - kThLow] = value;
            return true;
        case kGain:
            gain_ = uint8_t(value & 0x03);
            return true;
        default:
            return true; // read-only and unused registers ignore the byte
    }
}

} // namespace dolv::sim
