#include "dolv/sim/power_world.h"

#include <algorithm>

namespace dolv::sim {

namespace {

// Open-circuit voltage of a lithium-ion cell against its state of charge.
struct Point {
    double soc;
    double mv;
};
constexpr Point kCurve[] = {{0.00, 3000}, {0.05, 3450}, {0.10, 3600}, {0.20, 3700},
                            {0.40, 3780}, {0.60, 3870}, {0.80, 4000}, {0.90, 4080},
                            {1.00, 4190}};

} // namespace

PowerWorld::PowerWorld() {
    last_ps_ = 0;
}

void PowerWorld::changed() {
    if (on_change_) {
        on_change_();
    }
}

void PowerWorld::set_battery(double capacity_mah, double soc, double temperature_c) {
    capacity_mah_ = std::max(1.0, capacity_mah);
    soc_ = std::clamp(soc, 0.0, 1.0);
    temperature_c_ = temperature_c;
    changed();
}

void PowerWorld::set_state_of_charge(double soc) {
    soc_ = std::clamp(soc, 0.0, 1.0);
    changed();
}

double PowerWorld::open_circuit_mv() const {
    for (size_t i = 1; i < sizeof(kCurve) / sizeof(kCurve[0]); ++i) {
        if (soc_ <= kCurve[i].soc) {
            const Point& a = kCurve[i - 1];
            const Point& b = kCurve[i];
            return a.mv + (b.mv - a.mv) * (soc_ - a.soc) / (b.soc - a.soc);
        }
    }
    return kCurve[sizeof(kCurve) / sizeof(kCurve[0]) - 1].mv;
}

double PowerWorld::terminal_mv(double current_ma) const {
    return open_circuit_mv() + current_ma * resistance_ohm_;
}

void PowerWorld::advance_to(uint64_t now_ps, double current_ma) {
    if (now_ps <= last_ps_) {
        return;
    }
    double hours = double(now_ps - last_ps_) / 3.6e15;
    last_ps_ = now_ps;
    if (!battery_present_) {
        return;
    }
    soc_ = std::clamp(soc_ + current_ma * hours / capacity_mah_, 0.0, 1.0);
}

void PowerWorld::plug_usb(uint32_t voltage_mv, uint32_t current_limit_ma) {
    usb_plugged_ = true;
    usb_mv_ = voltage_mv;
    usb_limit_ma_ = current_limit_ma;
    changed();
}

void PowerWorld::unplug_usb() {
    usb_plugged_ = false;
    changed();
}

} // namespace dolv::sim
