#include "dolv/sim/power_world.h"

#include "dolv/sim/state_folder.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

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

std::string PowerWorld::save() const {
    std::ostringstream o;
    o << "dolv-power-world 1\n";
    o << "battery " << (battery_present_ ? 1 : 0) << " " << std::llround(capacity_mah_) << " "
      << std::llround(soc_ * 1e6) << " " << std::llround((temperature_c_ + 273.15) * 1000) << "\n";
    o << "load " << std::llround(std::max(0.0, load_ma_) * 1000) << "\n";
    o << "usb " << (usb_plugged_ ? 1 : 0) << " " << usb_mv_ << " " << usb_limit_ma_ << "\n";
    return o.str();
}

bool PowerWorld::load(const std::string& text, std::string& error) {
    std::vector<std::vector<std::string_view>> lines;
    if (!split_state_lines(text, lines, error)) {
        return false;
    }
    auto numbers = [&](const std::vector<std::string_view>& line, const char* key, size_t n,
                       const uint64_t* max, uint64_t* out) {
        if (line.size() != n + 1 || line[0] != key) {
            error = std::string("expected the line \"") + key + " ...\" with " +
                    std::to_string(n) + " numbers";
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!parse_decimal(line[i + 1], max[i], out[i])) {
                error = std::string("bad number in the line \"") + key + "\"";
                return false;
            }
        }
        return true;
    };
    if (lines.size() != 4 || lines[0].size() != 2 || lines[0][0] != "dolv-power-world" ||
        lines[0][1] != "1") {
        error = "not a power world state of version 1 with four lines";
        return false;
    }
    static constexpr uint64_t kBatteryMax[] = {1, 1'000'000, 1'000'000, 473'150};
    static constexpr uint64_t kLoadMax[] = {10'000'000};
    static constexpr uint64_t kUsbMax[] = {1, 48'000, 5'000};
    uint64_t battery[4], load[1], usb[3];
    if (!numbers(lines[1], "battery", 4, kBatteryMax, battery) ||
        !numbers(lines[2], "load", 1, kLoadMax, load) ||
        !numbers(lines[3], "usb", 3, kUsbMax, usb)) {
        return false;
    }
    if (battery[1] == 0) {
        error = "a battery of no capacity";
        return false;
    }
    battery_present_ = battery[0] == 1;
    capacity_mah_ = double(battery[1]);
    soc_ = double(battery[2]) / 1e6;
    temperature_c_ = double(battery[3]) / 1000.0 - 273.15;
    load_ma_ = double(load[0]) / 1000.0;
    usb_plugged_ = usb[0] == 1;
    usb_mv_ = uint32_t(usb[1]);
    usb_limit_ma_ = uint32_t(usb[2]);
    changed();
    return true;
}

} // namespace dolv::sim
