// The physical side of the board's power: a single-cell lithium battery (capacity, state of
// charge, open-circuit voltage curve, internal resistance, temperature, present or not), a USB
// source that can be plugged with a voltage and a current limit and unplugged, and the system's
// load. The charger model decides the battery current; the world integrates it over core time
// (virtual time charges the battery as fast as the core runs).
//
// The bench calls the setters; host code, core context only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace dolv::sim {

class PowerWorld {
public:
    PowerWorld();

    // ---- The battery ----
    void set_battery(double capacity_mah, double state_of_charge, double temperature_c);
    void set_battery_present(bool present) { battery_present_ = present; changed(); }
    void set_state_of_charge(double soc);
    void set_temperature_c(double t) { temperature_c_ = t; changed(); }
    bool battery_present() const { return battery_present_; }
    double capacity_mah() const { return capacity_mah_; }
    double state_of_charge() const { return soc_; } // 0 to 1
    double temperature_c() const { return temperature_c_; }
    double internal_resistance_ohm() const { return resistance_ohm_; }
    // Open-circuit voltage at the present charge, and the terminal voltage at a current (mA,
    // positive into the battery).
    double open_circuit_mv() const;
    double terminal_mv(double current_ma) const;
    // Charge moved since the last call, over the core time elapsed, at `current_ma`.
    void advance_to(uint64_t now_ps, double current_ma);
    uint64_t last_ps() const { return last_ps_; }
    // Starts the integration at `now_ps` (the core's first moment) without moving any charge.
    void restart_clock(uint64_t now_ps) { last_ps_ = now_ps; }

    // ---- The USB source ----
    void plug_usb(uint32_t voltage_mv, uint32_t current_limit_ma);
    void unplug_usb();
    bool usb_plugged() const { return usb_plugged_; }
    uint32_t usb_voltage_mv() const { return usb_plugged_ ? usb_mv_ : 0; }
    uint32_t usb_current_limit_ma() const { return usb_plugged_ ? usb_limit_ma_ : 0; }

    // ---- The system ----
    void set_system_load_ma(double ma) { load_ma_ = ma; changed(); }
    double system_load_ma() const { return load_ma_; }

    // ---- Its state across restarts of the firmware (a chip reset, a power cycle) ----
    // Text, one item a line, numbers decimal:
    //   dolv-power-world 1
    //   battery <present 0|1> <capacity mAh> <state of charge, millionths>
    //           <temperature, millikelvin>
    //   load <system load, uA>
    //   usb <plugged 0|1> <mV> <current limit mA>
    std::string save() const;
    // Strict: false with a message (and nothing changed) for anything else.
    bool load(const std::string& text, std::string& error);

    // Called after every setter (the charger re-evaluates and raises its interrupt).
    void set_on_change(std::function<void()> fn) { on_change_ = std::move(fn); }

private:
    void changed();

    double capacity_mah_ = 2000;
    double soc_ = 0.5;
    double temperature_c_ = 25;
    double resistance_ohm_ = 0.08;
    bool battery_present_ = true;
    bool usb_plugged_ = false;
    uint32_t usb_mv_ = 0, usb_limit_ma_ = 0;
    double load_ma_ = 150;
    uint64_t last_ps_ = 0;
    std::function<void()> on_change_;
};

} // namespace dolv::sim
