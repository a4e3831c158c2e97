// The board's own bench commands: the controls (through the co-processor, which reports them on
// the link's input channel), USB power, the battery, the light, the card, the OLED, the charger
// and the pins. Each handler runs in core context and checks everything before it changes
// anything.

#include "dolv/bench/bench.h"
#include "dolv/bench/protocol.h"

#include "audio_commands.h"
#include "computer_commands.h"
#include "coproc_commands.h"
#include "png.h"
#include "world.h"

#include "dolv/coproc/coproc.h"
#include "dolv/coproc/input_channel.h"
#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/board.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/led_matrix.h"
#include "dolv/sim/ram_handover.h"
#include "dolv/sim/sdmmc.h"
#include "dolv/sim/tim.h"

#include <cstdio>
#include <new>
#include <string>
#include <sys/mman.h>

namespace dolv::bench {

namespace {

using coproc::Button;

// Reports the co-processor may have waiting for the link before the bench refuses more (its
// queue stops the simulation far beyond this).
constexpr size_t kMaxWaitingReports = 1024;
// Ten minutes. In the nanoseconds button() hands to the timer this is 600'000 * 1'000'000 = 6 *
// 10^11, far inside 64 bits.
constexpr int64_t kMaxHoldMs = 600'000;
// Each detent counts as one report against kMaxWaitingReports, so the largest turn asks for 100 of
// the 1024 places.
constexpr int64_t kMaxSteps = 100;

// Indexed by the Button value. button() picks from the same words in the same order and casts the
// index to Button, so this array, that list and the enum must change together.
const char* const kButtonNames[coproc::kButtons] = {"ok", "back", "start"};
// Indexed by the switch position; the two word lists in mode_switch() must keep this order too.
const char* const kSwitchNames[coproc::kSwitchPositions] = {"dolv", "status", "off", "apps",
                                                            "settings"};

// Two upper-case hex digits of the low byte, without a prefix: 5 gives "05" and 0x1B gives "1B".
// Higher bits are masked off, so the text stays at two digits.
std::string hex2(unsigned v) {
    char t[8];
    std::snprintf(t, sizeof t, "%02X", v & 0xFFu);
    return t;
}

// ---- Controls ----

// A hold in progress per button: other commands leave that button alone until it ends, except
// a release, which ends it early.
struct Hold {
    // True from the press until end_hold(). While it is set, button() accepts nothing but a
    // release for this button.
    bool active = false;
    Answer answer; // the hold's own answer, given when the button is up again
    // The timer event that ends the hold; kept so that an early release can cancel it.
    cpu::EventId end = 0;
};
// One slot per button, indexed by the Button value, so holds of different buttons can overlap. The
// handlers run in core context and share these slots without a lock.
Hold g_holds[coproc::kButtons];

// Ends the hold of button `b`: the button comes up and the hold answers.
void end_hold(int b) {
    // Reached from the timer event when the time is up, and from button() when a release comes
    // first. Whichever comes second finds the slot inactive and does nothing.
    Hold& hold = g_holds[b];
    if (!hold.active) {
        return;
    }
    hold.active = false;
    // Needed for the early release. If a 5000 ms hold is released after 1000 ms and a new 5000 ms
    // hold starts at 2000 ms, the old event left in place would fire at 5000 ms and end the new
    // hold after 3000 ms.
    cpu::cancel(hold.end);
    // With no input channel there is nothing to release, but the hold still gets its answer, so
    // the client waiting for it is not left hanging.
    if (coproc::InputChannel* in = coproc::input_channel()) {
        in->release(Button(b));
    }
    hold.answer.ok();
    // Drops this slot's share of the pending answer, so a finished hold does not keep it alive
    // until the button is next held.
    hold.answer = Answer();
}

// The co-processor's input channel, when it can take `reports` more; null with the error given.
coproc::InputChannel* controls(Call& call, size_t reports) {
    // All refusals here come before a report is queued. A caller that gets null has changed
    // nothing and just returns, because the error answer is already given.
    if (sim::board_off()) {
        call.error(kBoardOff);
        return nullptr;
    }
    coproc::Coprocessor* peer = coproc::coprocessor();
    coproc::InputChannel* input = coproc::input_channel();
    if (peer == nullptr || input == nullptr) {
        call.error("the board has no co-processor reading the controls");
        return nullptr;
    }
    // Counts what is waiting plus what the command will add. With 1000 frames queued, a turn of 24
    // detents still fits (1024) and one of 25 is refused, so a command is taken whole or not at
    // all.
    if (peer->queued() + reports > kMaxWaitingReports) {
        call.error("the co-processor has " + std::to_string(peer->queued()) +
                   " frames waiting for the link; try again later");
        return nullptr;
    }
    return input;
}

// Arguments are checked first, then a running hold, then the co-processor, then the button's
// present position. The press or release is made after all of these pass.
void button(Call& call) {
    int b = pick(call.arg(0), {"ok", "back", "start"});
    int action = pick(call.arg(1), {"press", "release", "click", "hold"});
    int64_t ms = 0;
    // A hold needs exactly three words, the last a time in range; the other actions need exactly
    // two. So "button ok press 5" is refused instead of the 5 being ignored.
    bool args_ok = b >= 0 && action >= 0 &&
                   (action == 3 ? call.count() == 3 && parse_integer(call.arg(2), 1, kMaxHoldMs, ms)
                                : call.count() == 2);
    if (!args_ok) {
        // The button and the word "hold" were understood, so the time is what is missing, out of
        // range or followed by extra words; the message names the range.
        if (b >= 0 && action == 3) {
            call.error("hold takes a time in ms, 1 to " + std::to_string(kMaxHoldMs));
        } else {
            call.usage();
        }
        return;
    }
    Button which = Button(b);
    std::string name = kButtonNames[b];
    // Looked at before controls(), so a release can end a hold even when controls() would refuse,
    // for example because the queue is full.
    if (g_holds[b].active) {
        if (action == 1) {
            end_hold(b); // the release ends the hold: both answer
            call.ok();
        } else {
            call.error("the " + name + " button is being held by a hold command (a release ends it)");
        }
        return;
    }
    // Two reports cover a click, the longest case handled at once. The single actions ask for the
    // same room, and a hold leaves its later release room at the time of asking.
    coproc::InputChannel* input = controls(call, 2);
    if (input == nullptr) {
        return;
    }
    bool held = input->held(which);
    // A release needs the button down; press, click and hold need it up. A click on a button left
    // down by an earlier press is therefore an error, not a lone release.
    if (action == 1 ? !held : held) {
        call.error("the " + name + " button is " + (held ? "already held" : "not held"));
        return;
    }
    switch (action) {
        case 0:
            input->press(which);
            call.ok();
            break;
        case 1:
            input->release(which);
            call.ok();
            break;
        case 2:
            // Both edges are given within one run of the handler, with no delay scheduled between
            // them. A test that needs a measurable press uses hold.
            input->press(which);
            input->release(which);
            call.ok();
            break;
        case 3: {
            input->press(which);
            Hold& hold = g_holds[b];
            hold.active = true;
            // Defers the answer: the handler returns without one, and end_hold() sends it when the
            // button is up. The client's wait therefore lasts as long as the hold.
            hold.answer = call.defer();
            // The lambda copies b because it runs after this handler has returned. It finds the
            // slot through the index again and keeps no reference to the call.
            hold.end = cpu::after_ns(uint64_t(ms) * 1'000'000u, [b] { end_hold(b); });
            break;
        }
    }
}

// The sign is required here although parse_integer() treats it as optional: "+3" and "-3" turn the
// encoder, while "3" and "+0" are refused.
void encoder(Call& call) {
    int64_t steps = 0;
    std::string_view w = call.arg(0);
    if (call.count() != 1 || w.empty() || (w[0] != '+' && w[0] != '-') ||
        !parse_integer(w, -kMaxSteps, kMaxSteps, steps) || steps == 0) {
        call.error("usage: encoder +N|-N (N detents, 1 to " + std::to_string(kMaxSteps) + ")");
        return;
    }
    // One report per detent, whatever the direction: -5 asks for room for 5.
    coproc::InputChannel* input = controls(call, size_t(steps < 0 ? -steps : steps));
    if (input == nullptr) {
        return;
    }
    input->turn(int(steps));
    call.ok();
}

void mode_switch(Call& call) {
    // Reading the position queues no report, so this path makes its own checks and skips the limit
    // in controls(). It still answers when the queue is full.
    if (call.count() == 0) {
        coproc::InputChannel* input = coproc::input_channel();
        if (sim::board_off()) {
            call.error(kBoardOff);
            return;
        }
        if (input == nullptr) {
            call.error("the board has no co-processor reading the controls");
            return;
        }
        call.ok(kSwitchNames[input->switch_position()]);
        return;
    }
    int position = pick(call.arg(0), {"dolv", "status", "off", "apps", "settings"});
    if (position < 0) {
        // The digit is the position itself: "switch 3" and "switch apps" both give index 3.
        position = pick(call.arg(0), {"0", "1", "2", "3", "4"});
    }
    if (call.count() != 1 || position < 0) {
        call.usage();
        return;
    }
    coproc::InputChannel* input = controls(call, 1);
    if (input == nullptr) {
        return;
    }
    // The cast is sound because negative positions were refused above. A move to the present
    // position is an error, so a client can tell that nothing moved.
    if (unsigned(position) == input->switch_position()) {
        call.error(std::string("the switch is already at ") + kSwitchNames[position]);
        return;
    }
    input->set_switch(unsigned(position));
    call.ok();
}

// ---- Power ----

sim::BoardChips* chips(Call& call) {
    sim::BoardChips* c = sim::board_chips();
    // The error answer is given here, so callers that get null only return.
    if (c == nullptr) {
        call.error("the board's chips are not attached");
    }
    return c;
}

std::string supply_text(sim::PowerWorld& world, sim::Bq25798& charger) {
    // Brings the charger model up to the present before its input current is read; otherwise the
    // figure could belong to an earlier moment.
    charger.update();
    if (!world.usb_plugged()) {
        return "unplugged";
    }
    return "plugged " + std::to_string(world.usb_voltage_mv()) + " mV " +
           std::to_string(world.usb_current_limit_ma()) + " mA input " +
           format_number(charger.input_current_ma(), 0) + " mA rp " +
           sim::describe(world.usb_source());
}

constexpr const char* kUsbPlugUsage =
    "usage: usb plug [default|1.5a|3a] [pd OBJECTS] (a Type-C source: its advertisement, "
    "default USB power, 1.5 A or 3 A; a USB PD source also offers its objects, MV:MA fixed "
    "supplies and MIN-MAX:MA programmable ranges, separated by commas, 5000 mV first)";

// The whole plug command is parsed into a local source before the world is touched, so an error in
// a late argument leaves the supply as it was.
void usb(Call& call) {
    sim::BoardChips* c = chips(call);
    if (c == nullptr) {
        return;
    }
    sim::PowerWorld& world = *c->power;
    int what = pick(call.arg(0), {"plug", "unplug"});
    if (call.count() == 0) {
        call.ok(supply_text(world, *c->charger));
        return;
    }
    if (what == 0) {
        // A Type-C source: vSafe5V at its advertised current until a USB PD contract (the
        // source model makes it); a voltage of its own cannot be plugged.
        sim::UsbSource source;
        // Index of the next unread word; both parts after "plug" are optional. In "usb plug 3a pd
        // 5000:3000" the count is 4: "3a" moves it from 1 to 2, and "pd" there must be the last
        // word but one (2 + 2 = 4). Without the advertisement it stays at 1 and the count must be
        // 3.
        size_t at = 1;
        bool rp_given = at < call.count() && sim::parse_rp(call.arg(at), source.rp_ma);
        if (rp_given) {
            ++at;
        }
        if (at < call.count()) {
            if (call.arg(at) != "pd" || at + 2 != call.count()) {
                int64_t number = 0;
                // A plain number here is most likely meant as a voltage or current, so it gets an
                // explanation in front of the usage text.
                if (parse_integer(call.arg(at), 0, INT64_MAX, number)) {
                    call.error("a USB source gives 5000 mV until a USB PD contract: it takes no "
                               "voltage or current of its own (" + std::string(kUsbPlugUsage) +
                               ")");
                } else {
                    call.error(kUsbPlugUsage);
                }
                return;
            }
            std::string error;
            if (!sim::parse_pdos(call.arg(at + 1), source.pdos, error)) {
                call.error("usb plug pd: " + error);
                return;
            }
            // An advertisement given by the user is kept even next to PD objects; without one it
            // is derived from the objects.
            if (!rp_given) {
                source.rp_ma = sim::pd_source_rp(source.pdos);
            }
        }
        if (world.usb_plugged()) {
            call.error("USB is already plugged: unplug it first");
            return;
        }
        c->charger->update(); // the time before the plug at the old state
        c->usb_pd_source->plug(source);
        call.ok();
        return;
    }
    // Extra words after "unplug" fail this test and end in the usage error below, with the plug
    // left alone.
    if (what == 1 && call.count() == 1) {
        if (!world.usb_plugged()) {
            call.error("USB is not plugged");
            return;
        }
        c->charger->update();
        c->usb_pd_source->unplug();
        call.ok();
        return;
    }
    call.usage();
}

// A decimal argument within the shared limits; the refusal names them.
bool decimal_arg(Call& call, size_t i, double min, double max, const char* what, double& out) {
    std::string why;
    if (parse_decimal(call.arg(i), min, max, out, why)) {
        return true;
    }
    call.error(std::string(what) + ": " + why);
    return false;
}

// Soc and temp take a number, remove and insert take none. The arguments are settled first, then
// whether the battery is in, and only then is the world changed.
void battery(Call& call) {
    sim::BoardChips* c = chips(call);
    if (c == nullptr) {
        return;
    }
    sim::PowerWorld& world = *c->power;
    // Run before any read or change, so that the time up to now is accounted for with the battery
    // as it was, and the figures below are current.
    c->charger->update();
    if (call.count() == 0) {
        if (!world.battery_present()) {
            call.ok("removed");
            return;
        }
        // The model keeps the charge as a fraction, the bench speaks in percent: 0.755 is shown as
        // "75.5", since format_number() drops trailing zeros.
        call.ok("present soc " + format_number(world.state_of_charge() * 100, 2) + " % temp " +
                format_number(world.temperature_c()) + " C voltage " +
                format_number(world.terminal_mv(c->charger->battery_current_ma()), 0) +
                " mV current " + format_number(c->charger->battery_current_ma(), 0) + " mA" +
                (world.battery_cut_off() ? " cut-off" : ""));
        return;
    }
    namespace lim = sim::limits;
    int what = pick(call.arg(0), {"soc", "temp", "remove", "insert"});
    double value = 0;
    if ((what == 0 || what == 1) && call.count() == 2) {
        bool ok = what == 0 ? decimal_arg(call, 1, lim::kSocMinPercent, lim::kSocMaxPercent,
                                          "battery soc PERCENT", value)
                            : decimal_arg(call, 1, lim::kTemperatureMinC, lim::kTemperatureMaxC,
                                          "battery temp CELSIUS", value);
        if (!ok) {
            return;
        }
    } else if (!(what >= 2 && call.count() == 1)) {
        if (what == 0) {
            call.error("usage: battery soc PERCENT (" + format_number(lim::kSocMinPercent) +
                       " to " + format_number(lim::kSocMaxPercent) + ")");
        } else if (what == 1) {
            call.error("usage: battery temp CELSIUS (" + format_number(lim::kTemperatureMinC) +
                       " to " + format_number(lim::kTemperatureMaxC) + ")");
        } else {
            call.usage();
        }
        return;
    }
    // Handled ahead of the presence check below because insert is the one action that needs the
    // battery to be out.
    if (what == 3) {
        if (world.battery_present()) {
            call.error("the battery is already in");
            return;
        }
        world.set_battery_present(true);
        call.ok();
        return;
    }
    if (!world.battery_present()) {
        // Reached by soc, temp and remove, which all need a battery; index 2 is remove, so it gets
        // its own wording.
        call.error(what == 2 ? "the battery is already out" : "no battery: insert it first");
        return;
    }
    if (what == 0) {
        // Percent back to the model's fraction: 80 becomes 0.8.
        world.set_state_of_charge(value / 100);
    } else if (what == 1) {
        world.set_temperature_c(value);
    } else {
        world.set_battery_present(false);
    }
    call.ok();
}

// Indexed by the three-bit charge state, so there must be eight entries, the reserved value
// included.
const char* const kChargeStates[8] = {"not-charging", "trickle",  "pre-charge", "fast",
                                      "taper",        "reserved", "top-off",    "done"};

unsigned g_power_switch_actions = 0;
// The mode last passed to the handler that add_board_commands() installs, 0 ("none") until then.
// It lives in this process and not in World, so it is not carried over to another firmware
// process.
unsigned g_last_power_switch = 0;

// "0xNN" (one or two hex digits) into `out`.
bool parse_hex_byte(std::string_view w, int64_t& out) {
    // The length limit of two digits also bounds the value to 0xFF, so no overflow check is needed
    // below.
    if (w.size() < 3 || w.size() > 4 || w[0] != '0' || (w[1] != 'x' && w[1] != 'X')) {
        return false;
    }
    // Written before the digits are checked, so after a false return the output may hold a partial
    // value and must not be used.
    out = 0;
    for (char ch : w.substr(2)) {
        int d = ch >= '0' && ch <= '9'   ? ch - '0'
                : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                         : -1;
        if (d < 0) {
            return false;
        }
        // For "0x1B": 0 * 16 + 1 = 1, then 1 * 16 + 11 = 27.
        out = out * 16 + d;
    }
    return true;
}

// charger override [none | 0xNN 0xMM 0xVV]: status bits the charger's state does not give.
void charger_override(Call& call, sim::Bq25798& q) {
    // The count includes the word "override" itself, so 1 means that no further argument was given
    // and the present overrides are listed.
    if (call.count() == 1) {
        std::string text;
        for (unsigned r = sim::Bq25798::kFirstStatus; r <= sim::Bq25798::kLastStatus; ++r) {
            uint8_t mask = q.status_override_mask(uint8_t(r));
            // A zero mask overrides no bit, so such a register is left out. The others are listed
            // as register, mask and value, in the order the command takes them.
            if (mask != 0) {
                text += (text.empty() ? "" : " ") + ("0x" + hex2(r)) + " 0x" + hex2(mask) + " 0x" +
                        hex2(q.status_override_value(uint8_t(r)));
            }
        }
        call.ok(text.empty() ? "none" : text);
        return;
    }
    if (call.count() == 2 && call.arg(1) == "none") {
        q.clear_status_overrides();
        call.ok();
        return;
    }
    int64_t reg = 0, mask = 0, value = 0;
    if (call.count() != 4 || !parse_hex_byte(call.arg(1), reg) || !parse_hex_byte(call.arg(2), mask) ||
        !parse_hex_byte(call.arg(3), value)) {
        call.error("usage: charger override [none | 0xNN 0xMM 0xVV] (a status register, the mask "
                   "of its bits to override and their values)");
        return;
    }
    // Two hex digits can name any byte, so the range is checked separately; a register outside it
    // is refused before the model is changed.
    if (reg < sim::Bq25798::kFirstStatus || reg > sim::Bq25798::kLastStatus) {
        call.error("only the status registers 0x1B to 0x1F can be overridden");
        return;
    }
    q.set_status_override(uint8_t(reg), uint8_t(mask), uint8_t(value));
    call.ok();
}

void charger(Call& call) {
    sim::BoardChips* c = chips(call);
    if (c == nullptr) {
        return;
    }
    sim::Bq25798& q = *c->charger;
    int what = pick(call.arg(0), {"registers", "register", "override"});
    if (call.count() == 0) {
        // Three bits select one of the eight names in kChargeStates, so the index cannot run past
        // the array.
        unsigned state = q.charge_state() & 7u;
        static const char* const kSwitch[4] = {"none", "shutdown", "ship", "system-reset"};
        call.ok(std::string("state ") + kChargeStates[state] + " battery " +
                format_number(q.battery_current_ma(), 0) + " mA input " +
                format_number(q.input_current_ma(), 0) + " mA interrupts " +
                std::to_string(q.interrupts()) + " power-switch " +
                kSwitch[g_last_power_switch & 3u]);
        return;
    }
    if (what == 0 && call.count() == 1) {
        std::string text;
        for (unsigned r = 0; r < sim::Bq25798::kRegisters; ++r) {
            text += (r ? " " : "") + hex2(q.peek(uint8_t(r)));
        }
        call.ok(text);
        return;
    }
    // Any number of words is passed on; charger_override() does its own count checks and gives the
    // answer in each case.
    if (what == 2) {
        charger_override(call, q);
        return;
    }
    int64_t reg = 0;
    // The short-circuit order matters: reg is compared only after it has been parsed. The highest
    // accepted register is kRegisters - 1, the one named in the usage error.
    if (what == 1 && call.count() == 2 && parse_hex_byte(call.arg(1), reg) &&
        reg < int64_t(sim::Bq25798::kRegisters)) {
        call.ok("0x" + hex2(unsigned(reg)) + " 0x" + hex2(q.peek(uint8_t(reg))));
        return;
    }
    if (what == 1) {
        call.error("usage: charger register 0xNN (0x00 to 0x" + hex2(sim::Bq25798::kRegisters - 1) +
                   ")");
        return;
    }
    call.usage();
}

// ---- Light ----

void light(Call& call) {
    sim::BoardChips* c = chips(call);
    if (c == nullptr) {
        return;
    }
    if (call.count() == 0) {
        call.ok("data0 " + std::to_string(c->light_sensor->data0()) + " data1 " +
                std::to_string(c->light_sensor->data1()));
        return;
    }
    // Tested before the number form, which would otherwise refuse "nack on" for having two words.
    if (call.count() == 2 && call.arg(0) == "nack") {
        // The list starts with "off", so the index doubles as the flag: 0 off, 1 on, -1 neither.
        const int on = pick(call.arg(1), {"off", "on"});
        if (on < 0) {
            call.error("usage: light nack on|off");
            return;
        }
        const bool nack = on == 1;
        c->light_sensor->set_nack_address(nack);
        // Recorded next to the change of the model, because after a chip reset restore_world()
        // sets the new model from this value.
        bench::world().light_nack = nack;
        call.ok();
        return;
    }
    double lux = 0;
    if (call.count() != 1) {
        call.error("usage: light LUX (0 to 100000) | light nack on|off");
        return;
    }
    if (!decimal_arg(call, 0, 0, 100000, "light LUX", lux)) {
        return;
    }
    c->light_sensor->set_lux(lux);
    // A flag of its own, because 0 lux is a valid setting and could not also mean that no light
    // was ever set.
    bench::world().lux_set = true;
    bench::world().lux = lux;
    call.ok();
}

// ---- Card ----

void card(Call& call) {
    sim::Sdmmc* sd = sim::sdmmc();
    if (sd == nullptr || sd->card() == nullptr) {
        call.error("the board's card slot is not attached");
        return;
    }
    // References into the shared World, not globals despite their names: writing them is what lets
    // the card's state outlast a chip reset.
    bool& g_card_out = bench::world().card_out;
    bool& g_card_protected = bench::world().card_protected;
    if (call.count() == 0) {
        call.ok(std::string(g_card_out ? "removed" : "inserted") + " write-protect " +
                (g_card_protected ? "on" : "off"));
        return;
    }
    int what = pick(call.arg(0), {"remove", "insert", "protect"});
    // A missing second word gives -1, which counts only for protect, the one action that needs it.
    int on = pick(call.arg(1), {"off", "on"});
    if (!((what == 0 || what == 1) && call.count() == 1) &&
        !(what == 2 && call.count() == 2 && on >= 0)) {
        call.usage();
        return;
    }
    if (what == 0) {
        if (g_card_out) {
            call.error("the card is already out");
            return;
        }
        sd->remove_card();
        g_card_out = true;
    } else if (what == 1) {
        if (!g_card_out) {
            call.error("the card is already in");
            return;
        }
        // The same card goes back in. Its configuration and image name are copied to locals first,
        // so insert_card() does not work from arguments that refer to state it may be replacing.
        sim::CardConfig config = sd->card_config();
        std::string image = sd->card_image();
        sd->insert_card(config, image);
        // The tab may have been moved while the card was out, when only the flag changed. After
        // remove, protect on, insert, this line is what makes the card write-protected.
        sd->set_write_protected(g_card_protected);
        g_card_out = false;
    } else {
        // The write-protect tab is on the card: it stays with it while it is out.
        g_card_protected = on == 1;
        if (!g_card_out) {
            sd->set_write_protected(g_card_protected);
        }
    }
    call.ok();
}

// ---- OLED ----

void oled(Call& call) {
    sim::BoardChips* c = chips(call);
    if (c == nullptr) {
        return;
    }
    const sim::Ssd1320& d = *c->oled;
    int what = pick(call.arg(0), {"text", "png", "counts"});
    if (call.count() == 0) {
        call.ok(std::string("display ") + (d.display_on() ? "on" : "off") + " panel-supply " +
                (d.panel_powered() ? "on" : "off") + " contrast " + std::to_string(d.contrast()));
        return;
    }
    if (call.count() == 1 && what == 2) {
        call.ok("data-bytes " + std::to_string(d.data_bytes()) + " refreshes " +
                std::to_string(d.refreshes()) + " torn " + std::to_string(d.torn_refreshes()));
        return;
    }
    if (call.count() != 1 || what < 0) {
        call.usage();
        return;
    }
    if (what == 0) {
        static const char kHex[] = "0123456789ABCDEF";
        std::vector<std::string> rows;
        for (unsigned y = 0; y < sim::Ssd1320::kHeight; ++y) {
            std::string row(sim::Ssd1320::kWidth, '0');
            for (unsigned x = 0; x < sim::Ssd1320::kWidth; ++x) {
                // The mask keeps the index within the sixteen digits; each digit is one pixel's
                // grey level.
                row[x] = kHex[d.shown(x, y) & 15u];
            }
            rows.push_back(std::move(row));
        }
        call.block(rows);
        return;
    }
    std::vector<uint8_t> grey(sim::Ssd1320::kWidth * sim::Ssd1320::kHeight);
    for (unsigned y = 0; y < sim::Ssd1320::kHeight; ++y) {
        for (unsigned x = 0; x < sim::Ssd1320::kWidth; ++x) {
            // Spreads 4 bits over the full 8-bit range: 0 stays 0, 8 becomes 136 and 15 becomes
            // 255. Pixels are stored row by row, so y is multiplied by the width.
            grey[y * sim::Ssd1320::kWidth + x] = uint8_t((d.shown(x, y) & 15u) * 17u);
        }
    }
    std::string base64;
    if (!encode_grey_png_base64(grey, sim::Ssd1320::kWidth, sim::Ssd1320::kHeight, base64)) {
        call.error("the PNG encoder failed");
        return;
    }
    call.ok("png " + base64);
}

// ---- Front LED matrix ----

constexpr int64_t kDefaultMatrixScale = 8;

void matrix(Call& call) {
    if (sim::led_matrix() == nullptr) {
        call.error("the board has no LED matrix");
        return;
    }
    int what = pick(call.arg(0), {"text", "png", "pixel", "power-good", "chips"});
    if (call.count() == 0) {
        // The short state shows chip 0 in place of all of them; "matrix chips" gives each one.
        sim::LedChipState chip = sim::led_matrix_chip(0);
        call.ok(std::string("supply ") + (sim::pin_level(sim::pin('B', 12)) ? "on" : "off") +
                " power-good " + (sim::led_matrix_power_good() ? "on" : "off") + " chips " +
                (chip.enabled ? "on" : "off") + " scan " + (sim::tim5_running() ? "on" : "off") +
                " lines-shown " +
                std::to_string(sim::led_matrix_lines_shown()));
        return;
    }
    if (what == 0 && call.count() == 1) {
        std::string text = sim::led_matrix_text();
        std::vector<std::string> rows;
        size_t at = 0;
        // Splits at line ends without adding an empty last row: for "ab\ncd\n" the rows are "ab"
        // and "cd", and the position then equals the size, 6. Text without a final line end closes
        // its last row at the size.
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) {
                end = text.size();
            }
            rows.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        call.block(rows);
        return;
    }
    if (what == 1 && call.count() <= 2) {
        int64_t scale = kDefaultMatrixScale;
        // Without a second word the default scale stays. The upper bound of 32 limits the picture
        // to 32 pixels a side for each LED, and so the size of the answer.
        if (call.count() == 2 && !parse_integer(call.arg(1), 1, 32, scale)) {
            call.error("the scale must be 1 to 32");
            return;
        }
        std::vector<unsigned char> png;
        std::string error;
        if (!sim::led_matrix_png(unsigned(scale), png, error)) {
            call.error(error);
            return;
        }
        call.ok("png " + base64_encode(png.data(), png.size()));
        return;
    }
    if (what == 2 && call.count() == 3) {
        int64_t x = 0, y = 0;
        // Coordinates count from 0, so the last valid ones are one below the width and height. The
        // range in the message is written out by hand and must follow those constants.
        if (!parse_integer(call.arg(1), 0, sim::kMatrixWidth - 1, x) ||
            !parse_integer(call.arg(2), 0, sim::kMatrixHeight - 1, y)) {
            call.error("no LED at " + std::string(call.arg(1)) + " " + std::string(call.arg(2)) +
                       " (x 0-71, y 0-15)");
            return;
        }
        sim::LedPixel p = sim::led_matrix_pixel(unsigned(x), unsigned(y));
        call.ok("red " + std::to_string(p.red) + " green " + std::to_string(p.green) + " blue " +
                std::to_string(p.blue));
        return;
    }
    if (what == 4 && call.count() == 1) {
        std::vector<std::string> rows;
        for (unsigned i = 0; i < sim::kMatrixChips; ++i) {
            sim::LedChipState c = sim::led_matrix_chip(i);
            rows.push_back("chip " + std::to_string(i) + (c.enabled ? " on" : " off") +
                           " refused " + std::to_string(c.refused_commands) + " stray " +
                           std::to_string(c.stray_commands) + " vsyncs " +
                           std::to_string(c.vsyncs) + " frames " +
                           std::to_string(c.frames_shown));
        }
        call.block(rows);
        return;
    }
    // Without its on or off word this form fails the count and falls through to the usage error.
    if (what == 3 && call.count() == 2) {
        int on = pick(call.arg(1), {"off", "on"});
        if (on < 0) {
            call.usage();
            return;
        }
        sim::led_matrix_set_power_good(on == 1);
        call.ok();
        return;
    }
    call.usage();
}

// ---- Pins ----

bool parse_pin(std::string_view w, sim::Pin& out) {
    if (w.size() < 3 || w.size() > 4 || w[0] != 'P' || w[1] < 'A' || w[1] > 'J') {
        return false;
    }
    int64_t n = 0;
    // parse_integer() accepts a sign, so "PA+5" has to be stopped here. The test after it refuses
    // a leading zero such as "PA05", which leaves one spelling per pin.
    if (w[2] == '+' || w[2] == '-' || !parse_integer(w.substr(2), 0, 15, n) ||
        (w.size() == 4 && w[2] == '0')) {
        return false;
    }
    out = sim::pin(w[1], unsigned(n));
    return true;
}

// Also bounds the answer: sixteen entries like "PJ15=1" of 6 characters and 15 spaces make at most
// 111 characters.
constexpr size_t kMaxPins = 16;

void pin(Call& call) {
    if (call.count() == 0) {
        call.usage();
        return;
    }
    if (call.count() > kMaxPins) {
        call.error("pin takes at most " + std::to_string(kMaxPins) + " pins, not " +
                   std::to_string(call.count()));
        return;
    }
    // All names are parsed before a level is read, so one bad name gives a single error and never
    // a partial list.
    std::vector<sim::Pin> pins;
    for (size_t i = 0; i < call.count(); ++i) {
        sim::Pin p{};
        if (!parse_pin(call.arg(i), p)) {
            call.error("no pin \"" + std::string(call.arg(i)) + "\" (PA0 to PJ15)");
            return;
        }
        pins.push_back(p);
    }
    std::string text;
    for (size_t i = 0; i < pins.size(); ++i) {
        text +=
            (i ? " " : "") + std::string(call.arg(i)) + "=" + (sim::pin_level(pins[i]) ? "1" : "0");
    }
    call.ok(text);
}

// ---- Hand-over to an image in RAM ----

void handover(Call& call) {
    if (call.count() != 0) {
        call.usage();
        return;
    }
    sim::Handover h;
    std::string error;
    if (!sim::read_last_handover(h, error)) {
        call.error(error);
        return;
    }
    call.ok(sim::format_handover(h));
}

// Ties each command word to its handler. The usage text is what Call::usage() sends, so it has to
// follow the argument checks in the handler, and a name must not repeat one added elsewhere.
const Command kBoardCommands[] = {
    {"button", "ok|back|start press|release|click|hold MS",
     "acts on a button: down, up, down and up, or down for MS ms (answered once it is up)", button},
    {"encoder", "+N|-N", "turns the encoder N detents up (+) or down (-)", encoder},
    {"switch", "[dolv|status|off|apps|settings|0-4]",
     "moves the mode switch to a position, or tells where it is", mode_switch},
    {"usb", "[plug [default|1.5a|3a] [pd OBJECTS]|unplug]",
     "plugs a Type-C source (its advertisement; a USB PD source with its objects, e.g. pd "
     "5000:3000,9000:3000,3300-11000:3000) or unplugs it; alone: what it supplies now", usb},
    {"battery", "[soc PERCENT|temp CELSIUS|remove|insert]",
     "sets the battery's charge or temperature, removes or inserts it; alone: its state", battery},
    {"light", "[LUX|nack on|off]",
     "sets the light at the light sensor, or makes it acknowledge nothing on its bus (a fault); "
     "alone: the sensor's counts now",
     light},
    {"card", "[remove|insert|protect on|off]",
     "takes the card out, puts it back, sets its write-protect tab; alone: its state", card},
    {"oled", "[text|png|counts]",
     "the back display as the panel shows it: text (80 rows of 160 hex digits, 0-F) or a PNG "
     "(base64); the display data bytes taken and the refreshes (torn ones too) since the reset; "
     "alone: display and supply state",
     oled},
    {"matrix", "[text|png [SCALE]|pixel X Y|power-good on|off|chips]",
     "the front LED matrix as the viewer sees it: text (16 rows of 72: '.' dark, R G B Y M C W "
     "the lit colours), a PNG (base64; each LED SCALE x SCALE pixels, 1-32, default 8), one "
     "LED's grey levels (0-65535 each); sets the supply's power-good line; what each driver "
     "chip decoded; alone: its state",
     matrix},
    {"charger", "[registers|register 0xNN|override [none|0xNN 0xMM 0xVV]]",
     "the charger's state, all its registers in hex, one register, or status bits overridden",
     charger},
    {"pin", "PIN...", "the levels of pins (PA0 to PJ15): 1 high, 0 low", pin},
    {"handover", "",
     "the last start of an image loaded into RAM (not run here): its load address, the "
     "vector table's stack pointer and reset address, its size and CRC-32", handover},
};

// Used until use_world() gives a shared one, so world() is valid even where nothing was mapped, as
// in tests of the commands alone.
World g_own_world;
World* g_world = &g_own_world;

} // namespace

World* map_shared_world() {
    // An anonymous shared mapping is seen by processes forked after it is made, so it has to exist
    // before the first fork. World must hold plain values only: a member owning heap memory would
    // point into one process's own heap.
    void* p =
        ::mmap(nullptr, sizeof(World), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // Placement new gives the mapped bytes World's initial values. Null on failure is a valid
    // argument for use_world(), which then falls back to this process's own World.
    return p == MAP_FAILED ? nullptr : new (p) World();
}

World& world() {
    return *g_world;
}

void use_world(World* shared) {
    // Sets the pointer of this process only. Call it before restore_world() and before commands
    // run, or they work on the private World and their changes are not shared.
    g_world = shared != nullptr ? shared : &g_own_world;
}

void restore_world() {
    // Copies the light and card settings from World into newly attached models. It needs the
    // models attached first: those that are missing are skipped without an error.
    World& w = world();
    if (sim::BoardChips* c = sim::board_chips()) {
        // If no light was ever set, the sensor model keeps the level it starts with instead of
        // being forced to the stored default.
        if (w.lux_set) {
            c->light_sensor->set_lux(w.lux);
        }
        c->light_sensor->set_nack_address(w.light_nack);
    }
    if (sim::Sdmmc* sd = sim::sdmmc()) {
        if (w.card_out) {
            sd->remove_card();
        }
        // Applied whether or not the card is in; a later "card insert" applies the same flag again
        // to the card it puts back.
        sd->set_write_protected(w.card_protected);
    }
}

void add_board_commands() {
    // Names must be unique in the table and serve() adds these rows itself, so a process calls
    // either serve() or this function, once.
    add_commands(kBoardCommands);
    add_coproc_commands();
    add_computer_commands();
    add_audio_commands();
    // The handler can be installed only if the chips are already attached; otherwise the commands
    // are still added, but power-switch actions are not recorded.
    if (sim::BoardChips* c = sim::board_chips()) {
        c->charger->set_power_switch_handler([](unsigned mode) {
            ++g_power_switch_actions;
            g_last_power_switch = mode;
        });
    }
}

} // namespace dolv::bench
