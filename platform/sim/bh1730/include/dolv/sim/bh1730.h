// The BH1730 ambient light sensor on the I2C bus (7-bit address 0x29).
//
// Commands: a first byte 0x80 | register selects the register pointer (auto-incremented per
// byte), 0xE0 | n is a special command (0xE1 interrupt reset, 0xE4 software reset); a byte
// without the command bit is not acknowledged. Registers: CONTROL 0x00 (POWER, ADC_EN,
// DATA_SEL, ONE_TIME; ADC_VALID reads 1 once a conversion has ended), TIMING 0x01 (reset 0xDA),
// INTERRUPT 0x02, thresholds 0x03-0x06, GAIN 0x07 (x1, x2, x64, x128), ID 0x12 (0x70), DATA0
// 0x14-0x15 (visible and infrared) and DATA1 0x16-0x17 (infrared), low byte first.
//
// A conversion takes 2.8 us x 964 x (256 - TIMING) and runs continuously while POWER and ADC_EN
// are set; the data registers read 0 until the first one has ended. The counts follow the light
// level (lux, and the infrared share DATA1 / DATA0) through the sensor's lux formula, scaled by
// the gain and the integration time, and saturate at 0xFFFF; or fixed raw counts a test sets.
//
// Host code, core context only.
#pragma once

#include "dolv/sim/i2c.h"

#include <cstdint>
#include <optional>

namespace dolv::sim {

class Bh1730 final : public I2cRegisterDevice {
public:
    static constexpr uint8_t kAddress = 0x29;

    Bh1730();

    // The light at the sensor (the bench's setter), with the infrared share of it.
    void set_lux(double lux);
    void set_ir_ratio(double data1_over_data0);
    // Fixed counts, whatever the light and the settings (until set_lux).
    void set_raw(uint16_t data0, uint16_t data1);

    uint8_t control() const { return control_; }
    uint8_t timing() const { return timing_; }
    uint8_t gain() const { return gain_; }
    double integration_ms() const;
    uint16_t data0() const;
    uint16_t data1() const;
    bool converted() const; // a conversion has ended since power-on

protected:
    bool pointer_from_command(uint8_t command, uint8_t& pointer) override;
    uint8_t read_register(uint8_t reg) override;
    bool write_register(uint8_t reg, uint8_t value) override;

private:
    void software_reset();
    bool measuring() const { return (control_ & 0x03) == 0x03; }

    uint8_t control_ = 0, timing_ = 0xDA, interrupt_ = 0, gain_ = 0;
    uint8_t thresholds_[4] = {0, 0, 0xFF, 0xFF};
    uint64_t measure_start_ps_ = 0;
    double lux_ = 0;
    double ratio_ = 0.2;
    std::optional<uint16_t> raw0_, raw1_;
};

} // namespace dolv::sim
