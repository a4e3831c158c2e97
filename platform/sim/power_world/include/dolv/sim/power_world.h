// The physical side of the board's power: a single-cell lithium battery (capacity, state of
// charge, open-circuit voltage curve, internal resistance, temperature, present or not, and its
// protection, which cuts it off when it runs flat), a USB-C source that can be plugged and
// unplugged, and the system's load. The charger model decides the battery current; the world
// integrates it over core time (virtual time charges the battery as fast as the core runs).
//
// A USB source is a Type-C source: its pull-up advertises a current (default USB power, 1.5 A
// or 3 A) and it supplies vSafe5V; one that speaks USB Power Delivery also has a list of
// objects (fixed supplies and programmable ranges) that the USB PD source model offers and
// supplies once a contract is made (dolv/sim/usb_pd_source.h). What a source can offer is
// checked here, once for the bench, the state file and the simulator's options.
//
// The bench calls the setters; host code, core context only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dolv::sim {

// The limits of each quantity, shared by the bench's commands, the state file and the
// simulator's start options (their refusals name them).
namespace limits {
constexpr double kSocMinPercent = 0, kSocMaxPercent = 100;
constexpr double kTemperatureMinC = -40, kTemperatureMaxC = 125;
constexpr uint64_t kCapacityMinMah = 1, kCapacityMaxMah = 1'000'000;
constexpr uint64_t kLoadMaxUa = 10'000'000; // 10 A
// Type-C advertisements (mA): default USB power, 1.5 A, 3 A.
constexpr uint32_t kRpDefaultMa = 500, kRp1500Ma = 1500, kRp3000Ma = 3000;
// USB PD objects of a source (standard power range).
constexpr unsigned kMaxObjects = 7;
constexpr uint32_t kFixedMinMv = 5000, kFixedMaxMv = 20000, kFixedStepMv = 50;
constexpr uint32_t kPpsMinMv = 3300, kPpsMaxMv = 21000, kPpsStepMv = 100;
constexpr uint32_t kObjectMaxMa = 5000, kFixedStepMa = 10, kPpsStepMa = 50;
// The battery's protection opens below this voltage at its terminals and closes again once
// the cell's open-circuit voltage is back above the second figure.
constexpr double kCutOffMv = 3000, kCutOffReleaseMv = 3100;
} // namespace limits

struct Pdo {
    enum class Kind : uint8_t { Fixed, Variable, Battery, Pps };
    Kind kind;
    uint32_t min_mv; // fixed: the voltage (max_mv ignored)
    uint32_t max_mv;
    uint32_t ma;     // maximum current (battery: maximum power in mW)
    uint32_t encode() const; // the 32-bit data object
};

// A USB-C source: its Type-C advertisement and, for a USB PD source, its objects.
struct UsbSource {
    uint32_t rp_ma = limits::kRpDefaultMa;
    std::vector<Pdo> pdos; // empty: no USB PD
};

// "default", "1.5a" or "3a" (the Type-C advertisement), then " pd OBJECTS" for a USB PD source;
// objects as "MV:MA" (fixed) and "MIN-MAX:MA" (programmable), separated by commas.
std::string describe(const UsbSource& source);
// The advertisement word; false for another.
bool parse_rp(std::string_view word, uint32_t& rp_ma);
// A list of objects; false with what is wrong (naming the limit) otherwise. A source offers
// 5 V first, fixed supplies in rising order, then programmable ranges, at most seven.
bool parse_pdos(std::string_view text, std::vector<Pdo>& pdos, std::string& error);
// What a USB PD source advertises on CC when nothing else is said: the current of its 5 V
// supply (3 A, 1.5 A or default).
uint32_t pd_source_rp(const std::vector<Pdo>& pdos);

class PowerWorld {
public:
    PowerWorld();

    // ---- The battery ----
    void set_battery(double capacity_mah, double state_of_charge, double temperature_c);
    void set_battery_present(bool present);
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
    // The protection has cut the flat cell off: it can be charged, but supplies nothing.
    bool battery_cut_off() const { return cut_off_; }
    void set_battery_cut_off(bool cut) { cut_off_ = cut; }
    // Charge moved since the last call, over the core time elapsed, at `current_ma`.
    void advance_to(uint64_t now_ps, double current_ma);
    uint64_t last_ps() const { return last_ps_; }
    // Starts the integration at `now_ps` (the core's first moment) without moving any charge.
    void restart_clock(uint64_t now_ps) { last_ps_ = now_ps; }

    // ---- The USB source ----
    // Plugs a Type-C source: vSafe5V at its advertised current until a contract.
    void plug_source(const UsbSource& source);
    // The source's supply changes (a contract, a hard reset's vSafe0V); it stays plugged.
    void set_usb_supply(uint32_t voltage_mv, uint32_t current_limit_ma);
    // A bare supply of `voltage_mv` with no Type-C source behind it (no CC pull-up): only the
    // tests of a cable without CC use it; it is kept as a default Type-C source.
    void plug_usb(uint32_t voltage_mv, uint32_t current_limit_ma);
    void unplug_usb();
    bool usb_plugged() const { return usb_plugged_; }
    const UsbSource& usb_source() const { return source_; }
    uint32_t usb_voltage_mv() const { return usb_plugged_ ? usb_mv_ : 0; }
    uint32_t usb_current_limit_ma() const { return usb_plugged_ ? usb_limit_ma_ : 0; }

    // ---- The system ----
    void set_system_load_ma(double ma) { load_ma_ = ma; changed(); }
    // While the board is off (no supply) it draws nothing; the load it has when on is kept.
    void set_system_running(bool running) { running_ = running; changed(); }
    double system_load_ma() const { return running_ ? load_ma_ : 0; }

    // ---- Its state across restarts of the firmware (a chip reset, a power cycle) ----
    // Text, one item a line, numbers decimal:
    //   dolv-power-world 2
    //   battery <present 0|1> <capacity mAh> <state of charge, millionths>
    //           <temperature, millikelvin> <cut off 0|1>
    //   load <system load, uA>
    //   usb <plugged 0|1> <advertised mA: 500|1500|3000> <objects as describe() gives, or ->
    // Version 1 (usb <plugged> <mV> <mA>, the battery without its cut-off) is still read.
    std::string save() const;
    // Strict, with the limits above: false with a message (and nothing changed) otherwise.
    bool load(const std::string& text, std::string& error);

    // Called after every setter (the charger re-evaluates and raises its interrupt).
    void set_on_change(std::function<void()> fn) { on_change_ = std::move(fn); }
    // Also called after every setter, after that one, for the life of the world (others that
    // follow the supply, such as the computer on the USB port).
    void add_watcher(std::function<void()> fn) { watchers_.push_back(std::move(fn)); }

private:
    void changed();

    double capacity_mah_ = 2000;
    double soc_ = 0.5;
    double temperature_c_ = 25;
    double resistance_ohm_ = 0.08;
    bool battery_present_ = true;
    bool cut_off_ = false;
    bool usb_plugged_ = false;
    UsbSource source_;
    uint32_t usb_mv_ = 0, usb_limit_ma_ = 0;
    double load_ma_ = 150;
    bool running_ = true;
    uint64_t last_ps_ = 0;
    std::function<void()> on_change_;
    std::vector<std::function<void()>> watchers_;
};

} // namespace dolv::sim
