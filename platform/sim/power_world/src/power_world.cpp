/*
 * Holds the battery, the USB supply and the load as plain state, and turns that state into text
 * and back. Most setters store their values first and then call changed(), so the charger model
 * and the watchers read the new state; advance_to() instead integrates the battery current over
 * the core time passed and notifies nobody. Source descriptions run both ways: parse_rp() and
 * parse_pdos() read the words that describe() writes. save() builds on describe() and load() on
 * parse_pdos(), and load() checks the complete text before it touches the world.
 */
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
// Charge must rise strictly from point to point and start at 0: open_circuit_mv() takes the first
// point at or above the charge and divides by the distance to the one before it.
constexpr Point kCurve[] = {{0.00, 3000}, {0.05, 3450}, {0.10, 3600}, {0.20, 3700},
                            {0.40, 3780}, {0.60, 3870}, {0.80, 4000}, {0.90, 4080},
                            {1.00, 4190}};

// Refuses an empty word and one longer than 12 characters before parsing, so leading zeros count
// towards the length. A caller passing UINT64_MAX as the limit is still held to 12 digits and
// compares the range itself.
bool digits(std::string_view w, uint64_t max, uint64_t& out) {
    return !w.empty() && w.size() <= 12 && parse_decimal(w, max, out);
}

std::string n(uint64_t v) {
    return std::to_string(v);
}

} // namespace

// Packs the supply type into the top two bits and scales each quantity to its field's unit by
// integer division, which drops a remainder. The steps that parse_pdos() enforces make these
// divisions exact for objects read from text.
uint32_t Pdo::encode() const {
    switch (kind) {
        case Kind::Fixed:
            // The type bits of a fixed supply are zero. 9000 mV at 3000 mA gives 180 << 10 | 300,
            // which is 0x2D12C.
            return (min_mv / 50) << 10 | (ma / 10 & 0x3FFu);
        case Kind::Variable:
            return 2u << 30 | (max_mv / 50 & 0x3FFu) << 20 | (min_mv / 50 & 0x3FFu) << 10 |
                   (ma / 10 & 0x3FFu);
        case Kind::Battery:
            // Here ma holds milliwatts, counted in units of 250 mW: 15000 mW becomes 60.
            return 1u << 30 | (max_mv / 50 & 0x3FFu) << 20 | (min_mv / 50 & 0x3FFu) << 10 |
                   (ma / 250 & 0x3FFu);
        case Kind::Pps:
            // A programmable range uses coarser units, 100 mV and 50 mA: 3300-11000 mV at 3000 mA
            // gives 110, 33 and 60 in the three fields.
            return 3u << 30 | (max_mv / 100 & 0xFFu) << 17 | (min_mv / 100 & 0xFFu) << 8 |
                   (ma / 50 & 0x7Fu);
    }
    return 0;
}

// The match is exact, including case, and rp_ma keeps its value when the word is refused.
bool parse_rp(std::string_view word, uint32_t& rp_ma) {
    if (word == "default") {
        rp_ma = limits::kRpDefaultMa;
    } else if (word == "1.5a") {
        rp_ma = limits::kRp1500Ma;
    } else if (word == "3a") {
        rp_ma = limits::kRp3000Ma;
    } else {
        return false;
    }
    return true;
}

// Looks at the first object alone, which parse_pdos() guarantees to be the 5 V supply, and rounds
// its current down to an advertisement: 2000 mA gives 1500. An empty list gives the default.
uint32_t pd_source_rp(const std::vector<Pdo>& pdos) {
    uint32_t ma = pdos.empty() ? 0 : pdos.front().ma;
    return ma >= limits::kRp3000Ma   ? limits::kRp3000Ma
           : ma >= limits::kRp1500Ma ? limits::kRp1500Ma
                                     : limits::kRpDefaultMa;
}

// Must stay the inverse of parse_rp() and parse_pdos(), because save() cuts the object list out of
// this text at " pd " and load() parses it again.
std::string describe(const UsbSource& source) {
    std::string text = source.rp_ma >= limits::kRp3000Ma   ? "3a"
                       : source.rp_ma >= limits::kRp1500Ma ? "1.5a"
                                                           : "default";
    std::string objects;
    for (const Pdo& p : source.pdos) {
        // Variable and battery supplies (which only the models' tests offer) have no text.
        if (p.kind == Pdo::Kind::Fixed) {
            objects += (objects.empty() ? "" : ",") + n(p.min_mv) + ":" + n(p.ma);
        } else if (p.kind == Pdo::Kind::Pps) {
            objects += (objects.empty() ? "" : ",") + n(p.min_mv) + "-" + n(p.max_mv) + ":" + n(p.ma);
        }
    }
    return objects.empty() ? text : text + " pd " + objects;
}

// Works on a local list and hands it over at the end, so a refusal leaves the caller's list as it
// was. The checks run in order for each item: count, form, limits and steps, then its place among
// the objects before it.
bool parse_pdos(std::string_view text, std::vector<Pdo>& out, std::string& error) {
    using namespace limits;
    std::vector<Pdo> pdos;
    size_t at = 0;
    // The bound includes text.size() so that an empty text, or the nothing after a trailing comma,
    // still counts as an item and is refused for its form. After the last item, at becomes size +
    // 1 and ends the loop.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string_view item = text.substr(at, comma == std::string_view::npos ? comma : comma - at);
        at = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        std::string name = "object " + n(pdos.size() + 1) + " \"" + std::string(item.substr(0, 24)) + "\"";
        // Tested before the item is read, so an eighth object is refused for the count even if it
        // is malformed too.
        if (pdos.size() == kMaxObjects) {
            error = "a source offers at most " + n(kMaxObjects) + " objects";
            return false;
        }
        size_t colon = item.find(':');
        size_t dash = item.find('-');
        uint64_t lo = 0, hi = 0, ma = 0;
        // A dash marks a range only when it stands before the colon. With no colon at all, colon
        // is npos and this can be true, but the next test refuses the item.
        bool pps = dash != std::string_view::npos && dash < colon;
        // The colon has to be tested first: npos + 1 wraps to 0, and the whole item would then be
        // read as the current.
        bool ok = colon != std::string_view::npos &&
                  digits(item.substr(colon + 1), 999'999, ma) &&
                  (pps ? digits(item.substr(0, dash), 999'999, lo) &&
                             digits(item.substr(dash + 1, colon - dash - 1), 999'999, hi)
                       : digits(item.substr(0, colon), 999'999, lo));
        if (!ok) {
            error = name + " is neither MV:MA (a fixed supply) nor MIN-MAX:MA (a programmable range)";
            return false;
        }
        if (!pps) {
            // Fills max_mv of a fixed supply with its own voltage, so the field has a defined
            // value although encode() ignores it for this kind.
            hi = lo;
            if (lo < kFixedMinMv || lo > kFixedMaxMv || lo % kFixedStepMv != 0) {
                error = name + ": a fixed supply is " + n(kFixedMinMv) + " to " + n(kFixedMaxMv) +
                        " mV in steps of " + n(kFixedStepMv) + " mV";
                return false;
            }
            if (ma > kObjectMaxMa || ma % kFixedStepMa != 0) {
                error = name + ": its current is 0 to " + n(kObjectMaxMa) + " mA in steps of " +
                        n(kFixedStepMa) + " mA";
                return false;
            }
        } else {
            if (lo < kPpsMinMv || hi > kPpsMaxMv || lo >= hi || lo % kPpsStepMv != 0 ||
                hi % kPpsStepMv != 0) {
                error = name + ": a programmable range lies within " + n(kPpsMinMv) + " to " +
                        n(kPpsMaxMv) + " mV, in steps of " + n(kPpsStepMv) +
                        " mV, its minimum below its maximum";
                return false;
            }
            if (ma > kObjectMaxMa || ma % kPpsStepMa != 0) {
                error = name + ": its current is 0 to " + n(kObjectMaxMa) + " mA in steps of " +
                        n(kPpsStepMa) + " mA";
                return false;
            }
        }
        // Since 5000 mV is also the lowest fixed voltage allowed, the rising order checked below
        // can build on this first object.
        if (pdos.empty() && (pps || lo != kFixedMinMv)) {
            error = "the first object of a source is its fixed " + n(kFixedMinMv) + " mV supply";
            return false;
        }
        // Comparing with the last object is enough, as the earlier ones passed the same checks.
        // Programmable ranges are not ordered among themselves and may overlap.
        if (!pdos.empty()) {
            const Pdo& last = pdos.back();
            if (!pps && last.kind == Pdo::Kind::Pps) {
                error = name + ": fixed supplies come before the programmable ranges";
                return false;
            }
            if (!pps && lo <= last.min_mv) {
                error = name + ": fixed supplies come in rising order of voltage";
                return false;
            }
        }
        pdos.push_back({pps ? Pdo::Kind::Pps : Pdo::Kind::Fixed, uint32_t(lo), uint32_t(hi),
                        uint32_t(ma)});
    }
    out = std::move(pdos);
    return true;
}

PowerWorld::PowerWorld() {
    last_ps_ = 0;
}

// Callbacks run synchronously inside the setter, the charger's first. One that calls a notifying
// setter re-enters this function, and one must not add a watcher, since growing the vector would
// invalidate the loop over it.
void PowerWorld::changed() {
    if (on_change_) {
        on_change_();
    }
    for (const auto& fn : watchers_) {
        fn();
    }
}

void PowerWorld::set_battery(double capacity_mah, double soc, double temperature_c) {
    // The floor of 1 mAh keeps the division by the capacity in advance_to() away from zero.
    capacity_mah_ = std::max(1.0, capacity_mah);
    soc_ = std::clamp(soc, 0.0, 1.0);
    temperature_c_ = temperature_c;
    cut_off_ = false; // another cell: the charger model looks at it afresh
    changed();
}

void PowerWorld::set_battery_present(bool present) {
    battery_present_ = present;
    // Cleared on removal as well as insertion, so a cut-off never carries over to the next cell.
    cut_off_ = false;
    changed();
}

void PowerWorld::set_state_of_charge(double soc) {
    soc_ = std::clamp(soc, 0.0, 1.0);
    // The flag belonged to the old charge; advance_to() does not clear it, so charging the cell
    // leaves that decision to the caller of set_battery_cut_off().
    cut_off_ = false;
    changed();
}

// Interpolates linearly between the two curve points around the charge. At 0.25 it lies a quarter
// of the way from 0.20 (3700 mV) to 0.40 (3780 mV), giving 3720 mV.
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
    // Milliamperes times ohms are millivolts. At half charge the cell stands at 3825 mV; charging
    // with 1000 mA raises its terminals by 80 mV to 3905, and drawing 150 mA lowers them by 12 to
    // 3813.
    return open_circuit_mv() + current_ma * resistance_ohm_;
}

// Applies one current to the whole interval, so the caller must advance with the old current
// before switching to a new one.
void PowerWorld::advance_to(uint64_t now_ps, double current_ma) {
    // An earlier time would wrap the unsigned subtraction into a huge interval.
    if (now_ps <= last_ps_) {
        return;
    }
    // An hour is 3.6e15 ps. 1000 mA for half an hour moves 500 mAh, a quarter of a 2000 mAh cell.
    double hours = double(now_ps - last_ps_) / 3.6e15;
    // Moves on even without a battery, so one inserted later is not charged for the time it was
    // absent.
    last_ps_ = now_ps;
    if (!battery_present_) {
        return;
    }
    soc_ = std::clamp(soc_ + current_ma * hours / capacity_mah_, 0.0, 1.0);
}

void PowerWorld::plug_source(const UsbSource& source) {
    usb_plugged_ = true;
    source_ = source;
    usb_mv_ = 5000;
    usb_limit_ma_ = source.rp_ma;
    changed();
}

void PowerWorld::set_usb_supply(uint32_t voltage_mv, uint32_t current_limit_ma) {
    // Stored whether or not a source is plugged; the getters report 0 while it is unplugged. A
    // supply of 0 mV therefore differs from unplugging.
    usb_mv_ = voltage_mv;
    usb_limit_ma_ = current_limit_ma;
    changed();
}

void PowerWorld::plug_usb(uint32_t voltage_mv, uint32_t current_limit_ma) {
    usb_plugged_ = true;
    // The advertisement is the limit rounded down to a Type-C step, while usb_limit_ma_ keeps the
    // exact figure: 2000 mA advertises 1500.
    source_ = UsbSource{current_limit_ma >= limits::kRp3000Ma   ? limits::kRp3000Ma
                        : current_limit_ma >= limits::kRp1500Ma ? limits::kRp1500Ma
                                                                : limits::kRpDefaultMa,
                        {}};
    usb_mv_ = voltage_mv;
    usb_limit_ma_ = current_limit_ma;
    changed();
}

void PowerWorld::unplug_usb() {
    // source_ stays, so save() still writes the last source with the plug at 0.
    usb_plugged_ = false;
    changed();
}

std::string PowerWorld::save() const {
    std::ostringstream o;
    o << "dolv-power-world 2\n";
    // Millikelvin avoid a minus sign: -12.5 C is written as 260650. Rounding limits what survives
    // to whole mAh, millionths of charge and thousandths of a degree.
    o << "battery " << (battery_present_ ? 1 : 0) << " " << std::llround(capacity_mah_) << " "
      << std::llround(soc_ * 1e6) << " " << std::llround((temperature_c_ + 273.15) * 1000) << " "
      << (cut_off_ ? 1 : 0) << "\n";
    // Writes the load kept for when the board is on, not system_load_ma(), which would be 0 for a
    // stopped board. Negative loads become 0, the lowest that load() accepts.
    o << "load " << std::llround(std::max(0.0, load_ma_) * 1000) << "\n";
    std::string objects = describe(source_);
    size_t pd = objects.find(" pd ");
    o << "usb " << (usb_plugged_ ? 1 : 0) << " " << source_.rp_ma << " "
      << (pd == std::string::npos ? "-" : objects.substr(pd + 4)) << "\n";
    return o.str();
}

bool PowerWorld::load(const std::string& text, std::string& error) {
    using namespace limits;
    std::vector<std::vector<std::string_view>> lines;
    if (!split_state_lines(text, lines, error)) {
        return false;
    }
    if (lines.size() != 4 || lines[0].size() != 2 || lines[0][0] != "dolv-power-world" ||
        (lines[0][1] != "1" && lines[0][1] != "2")) {
        error = "not a power world state of version 1 or 2 with four lines";
        return false;
    }
    const bool v1 = lines[0][1] == "1";
    // Has to come first in each chain of checks below: it proves the item count that the indexing
    // after it relies on.
    auto shape = [&](const std::vector<std::string_view>& line, const char* key, size_t count) {
        if (line.size() != count + 1 || line[0] != key) {
            error = std::string("expected the line \"") + key + " ...\" with " + n(count) + " items";
            return false;
        }
        return true;
    };
    // A number within [min, max]; the message names the quantity and its limits.
    auto number = [&](std::string_view word, uint64_t min, uint64_t max, const std::string& what,
                      const std::string& limits_text, uint64_t& out) {
        if (!digits(word, UINT64_MAX, out) || out < min || out > max) {
            error = what + " \"" + std::string(word.substr(0, 24)) + "\" is not " + limits_text;
            return false;
        }
        return true;
    };
    const uint64_t temp_min_mk = uint64_t(std::llround((kTemperatureMinC + 273.15) * 1000));
    const uint64_t temp_max_mk = uint64_t(std::llround((kTemperatureMaxC + 273.15) * 1000));
    const std::string temp_text = n(temp_min_mk) + " to " + n(temp_max_mk) + " mK (" +
                                  std::to_string(int(kTemperatureMinC)) + " to " +
                                  std::to_string(int(kTemperatureMaxC)) + " C)";
    // cut stays 0 for version 1, whose battery line has no such item, so loading one clears the
    // cut-off.
    uint64_t present = 0, capacity = 0, soc = 0, temp = 0, cut = 0, load = 0;
    const auto& b = lines[1];
    if (!shape(b, "battery", v1 ? 4 : 5) ||
        !number(b[1], 0, 1, "the battery's presence", "0 or 1", present) ||
        !number(b[2], kCapacityMinMah, kCapacityMaxMah, "the battery's capacity",
                n(kCapacityMinMah) + " to " + n(kCapacityMaxMah) + " mAh", capacity) ||
        !number(b[3], 0, 1'000'000, "the state of charge", "0 to 1000000 millionths", soc) ||
        !number(b[4], temp_min_mk, temp_max_mk, "the battery's temperature", temp_text, temp) ||
        (!v1 && !number(b[5], 0, 1, "the battery's cut-off", "0 or 1", cut))) {
        return false;
    }
    if (!shape(lines[2], "load", 1) ||
        !number(lines[2][1], 0, kLoadMaxUa, "the system load", "0 to " + n(kLoadMaxUa) + " uA",
                load)) {
        return false;
    }
    const auto& u = lines[3];
    uint64_t plugged = 0, rp = 0;
    UsbSource source;
    if (!shape(u, "usb", 3) || !number(u[1], 0, 1, "the USB plug", "0 or 1", plugged)) {
        return false;
    }
    if (v1) {
        // A bare supply then: kept as a Type-C source of its current (a source gives vSafe5V
        // until a contract, whatever the old file said).
        uint64_t mv = 0, ma = 0;
        // The voltage must be within range but is then dropped; the current alone picks the
        // advertisement, so 2000 mA becomes 1500.
        if (!number(u[2], 0, 30'000, "the USB voltage", "0 to 30000 mV", mv) ||
            !number(u[3], 0, kObjectMaxMa, "the USB current", "0 to " + n(kObjectMaxMa) + " mA", ma)) {
            return false;
        }
        source.rp_ma = ma >= kRp3000Ma ? kRp3000Ma : ma >= kRp1500Ma ? kRp1500Ma : kRpDefaultMa;
    } else {
        // number() catches words that are no number or lie above 3000; the comparison catches
        // values between the steps, such as 900, for which number() has set no message. Both end
        // in the same text.
        if (!number(u[2], 0, kRp3000Ma, "the USB advertisement",
                    n(kRpDefaultMa) + ", " + n(kRp1500Ma) + " or " + n(kRp3000Ma) + " mA", rp) ||
            (rp != kRpDefaultMa && rp != kRp1500Ma && rp != kRp3000Ma)) {
            error = "the USB advertisement \"" + std::string(u[2].substr(0, 24)) + "\" is not " +
                    n(kRpDefaultMa) + ", " + n(kRp1500Ma) + " or " + n(kRp3000Ma) + " mA";
            return false;
        }
        source.rp_ma = uint32_t(rp);
        std::string why;
        if (u[3] != "-" && !parse_pdos(u[3], source.pdos, why)) {
            error = "the USB source's objects: " + why;
            return false;
        }
    }
    // Nothing can fail from here on, so the world changes as a whole and the callbacks run once,
    // after the last field.
    battery_present_ = present == 1;
    capacity_mah_ = double(capacity);
    soc_ = double(soc) / 1e6;
    temperature_c_ = double(temp) / 1000.0 - 273.15;
    cut_off_ = cut == 1;
    load_ma_ = double(load) / 1000.0;
    usb_plugged_ = plugged == 1;
    source_ = source;
    // A negotiated voltage is not in the file, so a plugged source starts again at 5 V with its
    // advertised current.
    usb_mv_ = usb_plugged_ ? 5000 : 0;
    usb_limit_ma_ = usb_plugged_ ? source.rp_ma : 0;
    changed();
    return true;
}

} // namespace dolv::sim
