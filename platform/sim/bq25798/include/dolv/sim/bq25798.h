// The BQ25798 buck-boost charger on the I2C bus (7-bit address 0x6B), driven by the power world.
//
// Register map as the data sheet gives it (0x00 to 0x48, pointer auto-incremented, 16-bit
// registers high byte first): limits (VSYSMIN, VREG, ICHG, VINDPM, IINDPM, pre-charge and
// termination), the control registers with their defaults (REG_RST returns every register to
// its default and reads back 0; WD_RST reads back 0), the watchdog (which, when it expires,
// returns ICHG and IINDPM to their defaults, clears EN_HIZ and sets WD_STAT and its flag),
// status 0x1B-0x1F and fault 0x20-0x21 (read-only), flags 0x22-0x27 (set on every change of
// their status, cleared by reading), masks 0x28-0x2D, ADC control 0x2E and the ADC results
// 0x31-0x41 (IBUS and IBAT two's complement in mA, voltages in mV, TS in 0.0976563 % of REGN,
// TDIE two's complement in 0.5 degrees), part information 0x48 (PN 3, DEV_REV 1).
//
// Writes: reserved bits read 0 and take nothing; a limit written outside its field's range
// (VSYSMIN, VREG, ICHG, VINDPM, IINDPM, IPRECHG, ITERM, VOTG) is clamped to it; ICO_ILIM and the
// status, fault and ADC registers are read-only. Over-voltage: VBUS above the VAC_OVP threshold
// (26, 22, 12 or 7 V; VAC1 is VBUS, the board has no AC FETs) or above 22.5 V sets VAC1_OVP or
// VBUS_OVP (fault registers 0x20, their flags 0x26), clears power good and leaves the input
// unused; the fault flag interrupts unless masked (0x2C).
//
// Charging: with an input (VBUS above 3.6 V, not in HIZ, no over-voltage), EN_CHG and a battery between 0 and
// 60 degrees the charger runs trickle (below 2.2 V, 100 mA), pre-charge (below VBAT_LOWV of
// VREG, IPRECHG), fast charge (ICHG, limited by what the input current limit leaves after the
// system load) and taper (constant voltage at VREG) until the current falls below ITERM
// (termination, with EN_TERM); it recharges when the cell falls below VREG - VRECHG. The state
// follows the core's clock: it is brought up to date at every bus access and every change of the
// world. The interrupt pin (PC0, open drain with the board's pull-up) pulses low for 256 us when
// an unmasked flag is set. The ship FET control (SDRV_CTRL) is reported to a handler.
//
// The system's supply: the battery (through the ship FET) or the input. Shutdown and ship mode
// open the FET (immediately with SDRV_DLY, otherwise 10 s later); the system then runs on the
// input alone and loses its supply when there is none (at once, or when the input goes); the
// FET closes again when an input is plugged. A system power reset cuts the supply and restores
// it. A battery taken out with no input also cuts it, and so does a flat one: its protection
// opens below the cut-off voltage under the load (dolv/sim/power_world.h) and supplies nothing
// until it is charged again. The board hears of all of it through the supply handler
// (dolv/sim/board_chips.h): lost, cut and restored, and back (for a board that was off).
//
// Host code, core context only.
#pragma once

#include "dolv/sim/gpio.h"
#include "dolv/sim/i2c.h"
#include "dolv/sim/power_world.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace dolv::sim {

class Bq25798 final : public I2cRegisterDevice {
public:
    static constexpr uint8_t kAddress = 0x6B;
    static constexpr unsigned kRegisters = 0x49;

    explicit Bq25798(PowerWorld& world, Pin interrupt = pin('C', 0));
    ~Bq25798() override;

    // The register as the charger holds it now (no side effects: reading flags here keeps them).
    uint8_t peek(uint8_t reg);
    uint16_t peek16(uint8_t reg) { return uint16_t(peek(reg) << 8 | peek(uint8_t(reg + 1))); }
    // Charge state (CHG_STAT), battery current (mA, into the battery) and input current.
    unsigned charge_state();
    double battery_current_ma();
    double input_current_ma();
    unsigned interrupts() const { return interrupts_; } // INT pulses so far
    // SDRV_CTRL actions (1 shutdown, 2 ship, 3 system power reset), when they take effect.
    void set_power_switch_handler(std::function<void(unsigned mode)> fn) {
        power_switch_ = std::move(fn);
    }
    // The system's supply: lost (the board is off), cut and restored (a system power reset: a
    // power-on start follows), or back after a loss. Reported once per change.
    enum class Supply : uint8_t { Lost, Cycled, Returned };
    void set_system_supply_handler(std::function<void(Supply)> fn) { supply_ = std::move(fn); }
    bool ship_fet_open() const { return ship_fet_open_value(); }
    void set_ship_fet_open(bool open);
    // Whether the system has a supply now (a valid input, or a battery that supplies it).
    bool system_supplied() const;
    // The board is off: it draws nothing, and the supply's return is reported.
    void set_board_off();
    // Another part answering at the address (part information register, PN in bits 5:3).
    void set_part_information(uint8_t value) { regs_[0x48] = value; }
    // A fault: writes to register `reg` are not acknowledged (-1: none).
    void set_refused_register(int reg) { refused_register_ = reg; }
    // Status bits the charger's state does not give (timers expired, hot and cold at once, a
    // reserved charge state): the bits of `mask` in status register `reg` (0x1B to 0x1F) read as
    // in `value` from now on, with their flags and interrupt as for any change of status. A new
    // override of the register replaces the last one; a mask of 0 ends it.
    static constexpr uint8_t kFirstStatus = 0x1B, kLastStatus = 0x1F;
    void set_status_override(uint8_t reg, uint8_t mask, uint8_t value);
    void clear_status_overrides();
    // The override of status register `reg` (mask and value; a mask of 0: none).
    uint8_t status_override_mask(uint8_t reg) const { return override_mask_.at(reg - kFirstStatus); }
    uint8_t status_override_value(uint8_t reg) const {
        return override_value_.at(reg - kFirstStatus);
    }
    // Brings the charger up to the core's time.
    void update();

protected:
    uint8_t read_register(uint8_t reg) override;
    bool write_register(uint8_t reg, uint8_t value) override;

private:
    void defaults();
    void evaluate(); // status, ADC, flags from the present state
    void step(double seconds);
    double target_current_ma();
    double vsys_mv() const;
    uint16_t reg16(uint8_t reg) const { return uint16_t(regs_[reg] << 8 | regs_[reg + 1]); }
    void set16(uint8_t reg, uint16_t v) {
        regs_[reg] = uint8_t(v >> 8);
        regs_[reg + 1] = uint8_t(v);
    }
    void pulse_interrupt();

    PowerWorld& world_;
    std::array<uint8_t, kRegisters> regs_{};
    std::array<uint8_t, 6> flags_{}; // 0x22 to 0x27: charger flags 0-3, fault flags 0-1
    unsigned state_ = 0; // CHG_STAT
    bool done_ = false;
    double bat_ma_ = 0;
    double in_ma_ = 0;
    bool input_limited_ = false;
    uint64_t watchdog_start_ps_ = 0;
    bool evaluated_ = false;
    bool started_ = false;
    std::unique_ptr<PinDriver> int_pin_;
    cpu::EventId int_release_ = 0;
    unsigned interrupts_ = 0;
    std::function<void(unsigned)> power_switch_;
    std::function<void(Supply)> supply_;
    bool fault_evaluated_ = false;
    int refused_register_ = -1;
    std::array<uint8_t, 5> override_mask_{};  // status 0x1B to 0x1F
    std::array<uint8_t, 5> override_value_{};
    bool ship_fet_open_value() const { return fet_open_; }
    void clamp_fields(uint8_t reg);
    bool over_voltage() const;
    bool vac_ovp() const;
    bool vbus_ovp() const;
    bool input_valid() const;
    bool battery_supplies() const;
    void check_cut_off();
    bool fet_open_ = false;
    bool supply_lost_ = false;
    bool input_before_ = false;
    void switch_action(unsigned mode);
    void check_supply();
};

} // namespace dolv::sim
