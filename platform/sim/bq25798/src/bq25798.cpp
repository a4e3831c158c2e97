#include "dolv/sim/bq25798.h"

#include "dolv/cpu.h"

#include <algorithm>
#include <cmath>

namespace dolv::sim {

namespace {

struct Default {
    uint8_t reg;
    uint8_t value;
};
// Power-on values of a single-cell configuration.
constexpr Default kDefaults[] = {
    {0x00, 0x04}, {0x01, 0x01}, {0x02, 0xA4}, {0x03, 0x00}, {0x04, 0x64}, {0x05, 0x24},
    {0x06, 0x01}, {0x07, 0x2C}, {0x08, 0xC3}, {0x09, 0x05}, {0x0A, 0x23}, {0x0B, 0x00},
    {0x0C, 0xDC}, {0x0D, 0x4B}, {0x0E, 0x3D}, {0x0F, 0xA2}, {0x10, 0x85}, {0x11, 0x40},
    {0x12, 0x00}, {0x13, 0x10}, {0x14, 0x16}, {0x15, 0xAA}, {0x16, 0xC0}, {0x17, 0x7A},
    {0x18, 0x54}, {0x19, 0x00}, {0x2E, 0x30}, {0x48, 0x19},
};
// Registers that take writes (the rest are read-only and ignore them).
constexpr bool writable(uint8_t reg) {
    return reg <= 0x18 || (reg >= 0x28 && reg <= 0x30) || reg == 0x47;
}
// Reserved bits of the writable registers: they read 0 and take no writes.
constexpr uint8_t reserved_bits(uint8_t reg) {
    switch (reg) {
        case 0x00: return 0xC0; // VSYSMIN is 6 bits
        case 0x01: return 0xF8; // VREG is 11 bits
        case 0x03: return 0xFE; // ICHG is 9 bits
        case 0x06: return 0xFE; // IINDPM is 9 bits
        case 0x09: return 0x80;
        case 0x0B: return 0xF8; // VOTG is 11 bits
        case 0x14: return 0x40;
        case 0x16: return 0x01;
        case 0x17: return 0x01;
        case 0x29: return 0x28;
        case 0x2A: return 0x80;
        case 0x2B: return 0xE0;
        case 0x2D: return 0x0B;
        case 0x2E: return 0x03;
        case 0x2F: return 0x01;
        case 0x30: return 0x0F;
        case 0x47: return 0x03;
        default: return 0;
    }
}
// Fields with a range narrower than their bits: a value written outside it is clamped to it,
// as the charger does (in register units).
struct Field {
    uint8_t reg;      // the first register (16-bit fields: the high byte)
    bool wide;        // 16 bits
    uint8_t shift;    // of the field within the register (8-bit fields)
    uint16_t mask;    // of the field, after the shift
    uint16_t min, max;
};
constexpr Field kFields[] = {
    {0x00, false, 0, 0x3F, 0, 54},     // VSYSMIN 2.5 to 16 V (250 mV)
    {0x01, true, 0, 0x7FF, 300, 1880}, // VREG 3 to 18.8 V (10 mV)
    {0x03, true, 0, 0x1FF, 5, 500},    // ICHG 50 mA to 5 A (10 mA)
    {0x05, false, 0, 0xFF, 36, 220},   // VINDPM 3.6 to 22 V (100 mV)
    {0x06, true, 0, 0x1FF, 10, 330},   // IINDPM 100 mA to 3.3 A (10 mA)
    {0x08, false, 0, 0x3F, 1, 50},     // IPRECHG 40 mA to 2 A (40 mA)
    {0x09, false, 0, 0x1F, 1, 25},     // ITERM 40 mA to 1 A (40 mA)
    {0x0B, true, 0, 0x7FF, 0, 1920},   // VOTG 2.8 to 22 V (10 mV over 2.8 V)
};
// VAC over-voltage thresholds by VAC_OVP (REG10 bits 5:4), and that of VBUS.
constexpr double kVacOvpMv[4] = {26000, 22000, 12000, 7000};
constexpr double kVbusOvpMv = 22500;

constexpr uint8_t kControl0 = 0x0F, kControl1 = 0x10, kControl2 = 0x11, kAdcControl = 0x2E;
constexpr uint8_t kEnHiz = 1u << 2, kEnChg = 1u << 5, kEnTerm = 1u << 1;
constexpr uint8_t kWdRst = 1u << 3, kRegRst = 1u << 6;
constexpr double kWatchdogSeconds[8] = {0, 0.5, 1, 2, 20, 40, 80, 160};
constexpr double kLowvPercent[4] = {15, 62.2, 66.7, 71.4};
constexpr double kEfficiency = 0.9;
constexpr uint64_t kPsPerSecond = 1'000'000'000'000ull;

double ts_percent(double temperature_c) {
    // A 10 kOhm NTC (beta 3435) in the data sheet's divider from REGN: RT1 5.24 k, RT2 30.31 k.
    double r = 10.0 * std::exp(3435.0 * (1.0 / (temperature_c + 273.15) - 1.0 / 298.15));
    double parallel = 30.31 * r / (30.31 + r);
    return 100.0 * parallel / (5.24 + parallel);
}

} // namespace

Bq25798::Bq25798(PowerWorld& world, Pin interrupt) : world_(world) {
    defaults();
    int_pin_ = std::make_unique<PinDriver>(interrupt, Drive::PullUp);
    world_.set_on_change([this] { update(); });
    update();
}

Bq25798::~Bq25798() {
    cpu::cancel(int_release_);
    world_.set_on_change(nullptr);
}

void Bq25798::defaults() {
    uint8_t keep[6];
    std::copy(regs_.begin() + 0x22, regs_.begin() + 0x28, keep);
    regs_.fill(0);
    for (const Default& d : kDefaults) {
        regs_[d.reg] = d.value;
    }
    std::copy(keep, keep + 6, regs_.begin() + 0x22); // status and flags are not settings
    watchdog_start_ps_ = cpu::is_running() ? cpu::now_ps() : 0;
    done_ = false;
}

double Bq25798::vsys_mv() const {
    double vsysmin = 2500 + (regs_[0x00] & 0x3F) * 250.0;
    double vbat = world_.terminal_mv(bat_ma_);
    if (input_valid()) {
        return std::max(vsysmin, vbat + 50);
    }
    return battery_supplies() ? vbat : 0;
}

double Bq25798::target_current_ma() {
    // The charge state and current from the present settings and world.
    input_limited_ = false;
    uint32_t vbus = world_.usb_voltage_mv();
    bool input = input_valid();
    double t = world_.temperature_c();
    bool battery = world_.battery_present() && !fet_open_; // behind the ship FET
    bool discharge = battery_supplies(); // a cell cut off by its protection takes charge only
    bool allowed = input && (regs_[kControl0] & kEnChg) && battery && t >= 0 &&
                   t <= 60;
    double load = world_.system_load_ma();
    double ocv = world_.open_circuit_mv();
    double vreg = (reg16(0x01) & 0x7FF) * 10.0;
    double vrechg = (regs_[0x0A] & 0x0F) * 50.0 + 50;
    if (!input) {
        done_ = false;
    }
    if (done_ && ocv < vreg - vrechg) {
        done_ = false; // recharge
    }
    if (!allowed) {
        state_ = 0;
        in_ma_ = 0;
        if (!input) {
            return discharge ? -load : 0;
        }
    } else if (done_) {
        state_ = 7;
    }
    double budget_mw = 0;
    if (input) {
        double limit = std::min<double>((reg16(0x06) & 0x1FF) * 10.0, world_.usb_current_limit_ma());
        budget_mw = vbus * limit * kEfficiency / 1000.0;
    }
    double sys_mw = vsys_mv() * load / 1000.0;
    double target = 0;
    if (allowed && !done_) {
        double ichg = (reg16(0x03) & 0x1FF) * 10.0;
        double iprechg = (regs_[0x08] & 0x3F) * 40.0;
        double lowv = vreg * kLowvPercent[regs_[0x08] >> 6] / 100.0;
        if (ocv < 2200) {
            state_ = 1;
            target = 100;
        } else if (ocv < lowv) {
            state_ = 2;
            target = iprechg;
        } else {
            double cv = (vreg - ocv) / world_.internal_resistance_ohm();
            if (cv < ichg) {
                state_ = 4;
                target = std::max(0.0, cv);
            } else {
                state_ = 3;
                target = ichg;
            }
        }
        double vbat = world_.terminal_mv(target);
        double from_input = (budget_mw - sys_mw) * 1000.0 / vbat;
        if (target > from_input) {
            target = std::max(0.0, from_input);
            input_limited_ = true;
        }
        double iterm = (regs_[0x09] & 0x1F) * 40.0;
        if (state_ == 4 && (regs_[kControl0] & kEnTerm) && target < iterm && !input_limited_) {
            done_ = true;
            state_ = 7;
            target = 0;
        }
    }
    double bat = target;
    if (input && sys_mw > budget_mw && discharge) {
        bat = -(sys_mw - budget_mw) * 1000.0 / world_.open_circuit_mv(); // the battery helps out
        input_limited_ = true;
    }
    if (input) {
        double out_mw = sys_mw + std::max(0.0, bat) * world_.terminal_mv(bat) / 1000.0;
        in_ma_ = std::min(out_mw / kEfficiency * 1000.0 / vbus, budget_mw * 1000.0 / kEfficiency / vbus);
    }
    return bat;
}

void Bq25798::update() {
    if (!cpu::is_running()) {
        return; // attached before the core starts: time begins with the core
    }
    uint64_t now = cpu::now_ps();
    if (!started_) {
        started_ = true;
        world_.restart_clock(now);
        watchdog_start_ps_ = now;
    }
    uint64_t t = world_.last_ps();
    while (t < now) {
        uint64_t next = std::min(now, t + kPsPerSecond);
        bat_ma_ = target_current_ma();
        world_.advance_to(next, bat_ma_);
        t = next;
        check_cut_off();
    }
    unsigned wd = regs_[kControl1] & 7u;
    if (wd != 0 && now - watchdog_start_ps_ >= uint64_t(kWatchdogSeconds[wd] * kPsPerSecond)) {
        // The host stopped serving the watchdog: the charger falls back to safe settings.
        for (const Default& d : kDefaults) {
            if (d.reg == 0x03 || d.reg == 0x04 || d.reg == 0x06 || d.reg == 0x07) {
                regs_[d.reg] = d.value;
            }
        }
        regs_[kControl0] &= uint8_t(~kEnHiz);
        regs_[0x1B] |= 1u << 5; // WD_STAT
        watchdog_start_ps_ = now;
    }
    check_cut_off();
    bat_ma_ = target_current_ma();
    evaluate();
    check_supply();
}

void Bq25798::check_cut_off() {
    if (!world_.battery_present()) {
        return;
    }
    if (world_.battery_cut_off()) {
        if (world_.open_circuit_mv() >= limits::kCutOffReleaseMv) {
            world_.set_battery_cut_off(false); // charged again
        }
        return;
    }
    // Discharging: the protection opens when the cell sags below its cut-off under the load.
    double current = target_current_ma();
    if (current < 0 && world_.terminal_mv(current) < limits::kCutOffMv) {
        world_.set_battery_cut_off(true);
    }
}

void Bq25798::evaluate() {
    uint32_t vbus = world_.usb_voltage_mv();
    bool vbus_present = vbus > 3600;
    uint8_t old[5];
    std::copy(regs_.begin() + 0x1B, regs_.begin() + 0x20, old);
    if (!evaluated_) {
        std::fill(old, old + 5, 0);
        evaluated_ = true;
    }
    double vbat = world_.terminal_mv(bat_ma_);
    double vsysmin = 2500 + (regs_[0x00] & 0x3F) * 250.0;
    double t = world_.temperature_c();

    bool good = vbus_present && !over_voltage();
    uint8_t s0 = uint8_t((vbus_present ? 0x03 : 0) | (good ? 0x08 : 0) | (regs_[0x1B] & 0x20) |
                         (input_limited_ ? 0x80 : 0));
    unsigned vbus_stat = good ? (world_.usb_current_limit_ma() <= 500 ? 1u : 3u) : 0u;
    uint8_t s1 = uint8_t((vbus_present ? 1 : 0) | (vbus_stat << 1) | (state_ << 5));
    uint8_t s2 = uint8_t(world_.battery_present() ? 1 : 0);
    uint8_t s3 = uint8_t((old[3] & 0x20) | (vbat < vsysmin ? 0x10 : 0));
    uint8_t s4 = uint8_t((t > 60 ? 1 : 0) | (t > 45 ? 2 : 0) | (t < 10 ? 4 : 0) | (t < 0 ? 8 : 0));

    // ADC: continuous while enabled; one conversion and off in one-shot mode.
    uint8_t adc = regs_[kAdcControl];
    if (adc & 0x80) {
        set16(0x31, uint16_t(int16_t(std::lround(in_ma_))));
        set16(0x33, uint16_t(int16_t(std::lround(bat_ma_))));
        set16(0x35, uint16_t(vbus));
        set16(0x37, uint16_t(vbus));
        set16(0x39, 0);
        set16(0x3B, uint16_t(std::lround(world_.battery_present() ? vbat : 0)));
        set16(0x3D, uint16_t(std::lround(vsys_mv())));
        set16(0x3F, uint16_t(std::lround(ts_percent(t) / 0.0976563)));
        double loss_mw = in_ma_ * vbus / 1000.0 * (1 - kEfficiency);
        set16(0x41, uint16_t(int16_t(std::lround((t + 5 + loss_mw * 0.03) / 0.5))));
        if (adc & 0x40) {
            regs_[kAdcControl] &= uint8_t(~0x80);
            s3 |= 0x20;
        }
    }

    // Faults: VAC1 (VBUS, no AC FETs) and VBUS over-voltage.
    uint8_t fault0 = uint8_t((vac_ovp() ? 0x01 : 0) | (vbus_ovp() ? 0x40 : 0));
    uint8_t fault_old = fault_evaluated_ ? regs_[0x20] : 0;
    fault_evaluated_ = true;
    regs_[0x20] = fault0;
    regs_[0x21] = 0;

    uint8_t s[5] = {s0, s1, s2, s3, s4};
    for (unsigned i = 0; i < 5; ++i) {
        s[i] = uint8_t((s[i] & ~override_mask_[i]) | (override_value_[i] & override_mask_[i]));
    }
    uint8_t f[5] = {0, 0, 0, 0, 0};
    f[4] = uint8_t(fault0 & ~fault_old); // a fault's flag is set when it begins
    f[0] = uint8_t((s[0] ^ old[0]) & 0xEF);
    f[1] = uint8_t((((s[1] ^ old[1]) & 0x01) ? 0x01 : 0) | (((s[1] ^ old[1]) & 0x1E) ? 0x10 : 0) |
                   (((s[1] ^ old[1]) & 0xE0) ? 0x80 : 0) | (((s[2] ^ old[2]) & 0x01) ? 0x02 : 0) |
                   (((s[2] ^ old[2]) & 0x04) ? 0x04 : 0) | (((s[2] ^ old[2]) & 0xC0) ? 0x40 : 0));
    // Timer expiries (status 3 bits 1 to 3) set their flags (flag 2 bits 1 to 3) when they begin
    f[2] = uint8_t((((s[3] ^ old[3]) & 0x10) ? 0x10 : 0) | ((s[3] & ~old[3] & 0x20) ? 0x20 : 0) |
                   (s[3] & ~old[3] & 0x0E));
    f[3] = uint8_t((s[4] ^ old[4]) & 0x1F);
    std::copy(s, s + 5, regs_.begin() + 0x1B);
    bool raise = false;
    for (unsigned i = 0; i < 5; ++i) {
        uint8_t fresh = uint8_t(f[i] & ~flags_[i]);
        flags_[i] |= f[i];
        raise = raise || (fresh & ~regs_[0x28 + i]) != 0;
    }
    if (raise) {
        pulse_interrupt();
    }
}

void Bq25798::pulse_interrupt() {
    ++interrupts_;
    int_pin_->set(Drive::Low);
    cpu::cancel(int_release_);
    int_release_ = cpu::after_ns(256'000, [this] {
        int_release_ = 0;
        int_pin_->set(Drive::PullUp);
    });
}

uint8_t Bq25798::peek(uint8_t reg) {
    update();
    if (reg >= 0x22 && reg <= 0x27) {
        return flags_[reg - 0x22];
    }
    return reg < kRegisters ? regs_[reg] : 0;
}

unsigned Bq25798::charge_state() {
    update();
    return state_;
}

double Bq25798::battery_current_ma() {
    update();
    return bat_ma_;
}

double Bq25798::input_current_ma() {
    update();
    return in_ma_;
}

uint8_t Bq25798::read_register(uint8_t reg) {
    if (reg == 0x22) {
        update(); // the flags of a read are those of now
    }
    if (reg >= 0x22 && reg <= 0x27) {
        uint8_t v = flags_[reg - 0x22];
        flags_[reg - 0x22] = 0; // cleared by reading
        return v;
    }
    if (reg == 0x1B || reg == 0x31 || reg == 0x3B) {
        update();
    }
    return reg < kRegisters ? regs_[reg] : 0;
}

bool Bq25798::write_register(uint8_t reg, uint8_t value) {
    if (int(reg) == refused_register_) {
        return false; // not acknowledged, nothing written
    }
    if (reg >= kRegisters || !writable(reg)) {
        return true; // acknowledged and ignored
    }
    update();
    if (reg == 0x09 && (value & kRegRst)) {
        defaults();
        update();
        return true;
    }
    value &= uint8_t(~reserved_bits(reg));
    if (reg == kControl1) {
        if ((value & kWdRst) || (value & 7u) != (regs_[kControl1] & 7u)) {
            watchdog_start_ps_ = cpu::now_ps();
            regs_[0x1B] &= uint8_t(~0x20);
        }
        value &= uint8_t(~kWdRst); // reads back 0
    }
    regs_[reg] = value;
    clamp_fields(reg);
    if (reg == kControl2 && (value & 0x06)) {
        unsigned mode = (value >> 1) & 3u;
        if (value & 1u) {
            switch_action(mode);
        } else {
            cpu::after_ns(10'000'000'000ull, [this, mode] { switch_action(mode); }); // 10 s delay
        }
    }
    update();
    return true;
}

void Bq25798::clamp_fields(uint8_t reg) {
    for (const Field& f : kFields) {
        // A 16-bit field is judged once its low byte is written (the bus writes high first).
        uint8_t last = f.wide ? uint8_t(f.reg + 1) : f.reg;
        if (reg != last) {
            continue;
        }
        uint16_t raw = f.wide ? reg16(f.reg) : regs_[f.reg];
        uint16_t v = uint16_t((raw >> f.shift) & f.mask);
        uint16_t c = std::clamp(v, f.min, f.max);
        if (c == v) {
            continue;
        }
        raw = uint16_t((raw & ~(f.mask << f.shift)) | (c << f.shift));
        if (f.wide) {
            set16(f.reg, raw);
        } else {
            regs_[f.reg] = uint8_t(raw);
        }
    }
}

bool Bq25798::over_voltage() const {
    return vac_ovp() || vbus_ovp();
}

bool Bq25798::vac_ovp() const {
    // No AC FETs on the board: VAC1 is VBUS.
    return world_.usb_voltage_mv() > kVacOvpMv[(regs_[kControl1] >> 4) & 3u];
}

bool Bq25798::vbus_ovp() const {
    return world_.usb_voltage_mv() > kVbusOvpMv;
}

bool Bq25798::input_valid() const {
    return world_.usb_voltage_mv() > 3600 && !(regs_[kControl0] & kEnHiz) && !over_voltage();
}

bool Bq25798::battery_supplies() const {
    return world_.battery_present() && !fet_open_ && !world_.battery_cut_off();
}

bool Bq25798::system_supplied() const {
    return input_valid() || battery_supplies();
}

void Bq25798::switch_action(unsigned mode) {
    if (power_switch_) {
        power_switch_(mode);
    }
    if (mode == 3) {
        if (supply_) {
            supply_(Supply::Cycled);
        }
        return;
    }
    fet_open_ = true; // shutdown or ship mode
    update();
}

void Bq25798::check_supply() {
    bool vbus = world_.usb_voltage_mv() > 3600 && !over_voltage();
    bool plugged = vbus && !input_before_;
    input_before_ = vbus;
    if (plugged) {
        fet_open_ = false; // an adapter plugged in ends ship and shutdown mode
    }
    bool supplied = system_supplied();
    if (supplied == !supply_lost_) {
        return;
    }
    supply_lost_ = !supplied;
    if (supply_) {
        supply_(supplied ? Supply::Returned : Supply::Lost);
    }
}

void Bq25798::set_status_override(uint8_t reg, uint8_t mask, uint8_t value) {
    override_mask_.at(reg - kFirstStatus) = mask;
    override_value_.at(reg - kFirstStatus) = uint8_t(value & mask);
    update(); // status, flags and interrupt as the charger now reports them
}

void Bq25798::clear_status_overrides() {
    override_mask_.fill(0);
    override_value_.fill(0);
    update();
}

void Bq25798::set_board_off() {
    supply_lost_ = true;
    world_.set_system_running(false);
}

void Bq25798::set_ship_fet_open(bool open) {
    fet_open_ = open;
}

} // namespace dolv::sim
