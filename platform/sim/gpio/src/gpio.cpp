// GPIO ports, pin nets and the EXTI controller.

#include "dolv/sim/gpio.h"

#include "dolv/chip.h"
#include "dolv/irq_line.h"
#include "dolv/registers.h"
#include "dolv/cpu.h"
#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace dolv::sim {

namespace {

using ::dolv::chip::merge;
using ::dolv::chip::narrow;

// Both bounds size the net and port arrays as well as the loops, and RCC bits and base addresses
// derive from the same port index, so index 9 is port J throughout.
constexpr unsigned kPorts = 10;
constexpr unsigned kPins = 16;

// Offsets come from the device header's structures, so the register tables and the hooks below
// name the same word that firmware reaches through the GPIO_TypeDef pointer.
#define DOLV_GPIO_OFFSET(field) uint32_t(offsetof(GPIO_TypeDef, field))
constexpr uint32_t kModer = DOLV_GPIO_OFFSET(MODER);
constexpr uint32_t kOtyper = DOLV_GPIO_OFFSET(OTYPER);
constexpr uint32_t kOspeedr = DOLV_GPIO_OFFSET(OSPEEDR);
constexpr uint32_t kPupdr = DOLV_GPIO_OFFSET(PUPDR);
constexpr uint32_t kIdr = DOLV_GPIO_OFFSET(IDR);
constexpr uint32_t kOdr = DOLV_GPIO_OFFSET(ODR);
constexpr uint32_t kBsrr = DOLV_GPIO_OFFSET(BSRR);
constexpr uint32_t kAfrl = DOLV_GPIO_OFFSET(AFR);
// AFR is an array of two words: pins 0 to 7 have their 4-bit fields in the first, pins 8 to 15 in
// the second, 4 bytes further on.
constexpr uint32_t kAfrh = DOLV_GPIO_OFFSET(AFR) + 4;
constexpr uint32_t kBrr = DOLV_GPIO_OFFSET(BRR);

#define DOLV_EXTI_OFFSET(field) uint32_t(offsetof(EXTI_TypeDef, field))
constexpr uint32_t kRtsr = DOLV_EXTI_OFFSET(RTSR1);
constexpr uint32_t kFtsr = DOLV_EXTI_OFFSET(FTSR1);
constexpr uint32_t kSwier = DOLV_EXTI_OFFSET(SWIER1);
constexpr uint32_t kRpr = DOLV_EXTI_OFFSET(RPR1);
constexpr uint32_t kFpr = DOLV_EXTI_OFFSET(FPR1);
constexpr uint32_t kExticr = DOLV_EXTI_OFFSET(EXTICR);
constexpr uint32_t kImr = DOLV_EXTI_OFFSET(IMR1);

constexpr uint32_t kGpioLines = 0xFFFFu;

// ---- EXTI -------------------------------------------------------------------------------------
// The pending registers are write-1-to-clear; the rest reads back (lines 0 to 15 are modelled).
const chip::RegisterInfo kExtiRegisters[] = {
    {"RTSR1", kRtsr},
    {"FTSR1", kFtsr},
    {.name = "SWIER1", .offset = kSwier, .wo = 0xFFFFFFFFu},
    {.name = "RPR1", .offset = kRpr, .w1c = 0xFFFFFFFFu},
    {.name = "FPR1", .offset = kFpr, .w1c = 0xFFFFFFFFu},
    {"SECCFGR1", DOLV_EXTI_OFFSET(SECCFGR1)},
    {"PRIVCFGR1", DOLV_EXTI_OFFSET(PRIVCFGR1)},
    {"EXTICR1", kExticr},
    {"EXTICR2", kExticr + 4},
    {"EXTICR3", kExticr + 8},
    {"EXTICR4", kExticr + 12},
    {"LOCKR", DOLV_EXTI_OFFSET(LOCKR)},
    {"IMR1", kImr},
    {"EMR1", DOLV_EXTI_OFFSET(EMR1)},
};

// Pending and mask bits changed through regs_.value() do not pass through the write hooks, so code
// that changes them that way has to call raise() itself, as input() and the SWIER1 hook do.
class Exti final : public chip::Peripheral {
public:
    Exti() : Peripheral("EXTI", EXTI_BASE, 0x400), regs_(*this, kExtiRegisters) {
        for (unsigned n = 0; n < kPins; ++n) {
            lines_[n] = std::make_unique<chip::IrqLine>(EXTI0_IRQn + int(n));
        }
        // Clearing a pending bit or changing the mask can raise or withdraw a request, so these
        // writes re-evaluate the lines. RTSR1, FTSR1 and EXTICR need no hook: they matter when the
        // next edge arrives and leave bits already latched alone.
        auto relevel = [this](unsigned, uint32_t, uint32_t) { raise(); };
        regs_.post_write(kRpr, relevel);
        regs_.post_write(kFpr, relevel);
        regs_.post_write(kImr, relevel);
        regs_.post_write(kSwier, [this](unsigned, uint32_t, uint32_t now) {
            regs_.value(kRpr) |= now & kGpioLines;
            raise();
        });
    }

    uint32_t read(uint32_t offset, unsigned width) override { return regs_.read(offset, width); }
    void write(uint32_t offset, unsigned width, uint32_t value) override {
        regs_.write(offset, width, value);
    }

    // Whether an edge of pin `number` of `port` to `level` would raise the line's interrupt.
    bool edge_raises(unsigned port, unsigned number, bool level) {
        uint32_t cr = regs_.value(kExticr + 4 * (number / 4));
        uint32_t bit = 1u << number;
        // Unlike input(), this also demands the mask bit, since a masked edge is latched without
        // interrupting anyone. It changes nothing and does not compare `level` with the present
        // one.
        return ((cr >> (8 * (number % 4))) & 0xFFu) == port && (regs_.value(kImr) & bit) &&
               (regs_.value(level ? kRtsr : kFtsr) & bit);
    }

    // The input of pin `number` of `port` changed to `level`.
    void input(unsigned port, unsigned number, bool level) {
        // One line number serves pin n of all ten ports, so a change on a port that is not
        // selected has to be dropped before any trigger is looked at.
        uint32_t cr = regs_.value(kExticr + 4 * (number / 4));
        if (((cr >> (8 * (number % 4))) & 0xFFu) != port) {
            return;
        }
        uint32_t bit = 1u << number;
        // A rising edge can set only RPR1 and a falling one only FPR1, which lets a handler tell
        // them apart. IMR1 is not consulted: a masked edge is still latched and fires once the
        // line is unmasked.
        if (level && (regs_.value(kRtsr) & bit)) {
            regs_.value(kRpr) |= bit;
        } else if (!level && (regs_.value(kFtsr) & bit)) {
            regs_.value(kFpr) |= bit;
        } else {
            return;
        }
        raise();
    }

private:
    // Each line's interrupt is a level: asserted while its pending bit (RPR or FPR) is set and
    // it is unmasked (IMR), so a handler that does not clear the pending bit is entered again.
    void raise() {
        // The two pending registers are merged first, so clearing one of them keeps the line
        // asserted while the other still has its bit.
        uint32_t pending = (regs_.value(kRpr) | regs_.value(kFpr)) & regs_.value(kImr);
        for (unsigned n = 0; n < kPins; ++n) {
            // Lines without a pending bit are set to false here, which is how a cleared or masked
            // request is withdrawn.
            lines_[n]->set((pending & (1u << n)) != 0);
        }
    }

    chip::RegisterBank regs_;
    std::array<std::unique_ptr<chip::IrqLine>, kPins> lines_;
};

// ---- Nets -------------------------------------------------------------------------------------
struct Net {
    // Keyed by PinDriver id. A released driver (Drive::None) keeps its entry until the PinDriver
    // is destroyed, and map order, that is creation order, decides between pulls that disagree.
    std::map<uint64_t, Drive> drivers;
    // Kept in every pin mode; chip_drive() looks at it only while MODER selects the alternate
    // function.
    std::optional<bool> alternate;
    bool level = false;
    // Differs from `level` while the pin is analog: the net may be high, but this stays false.
    bool input = false; // what the input path (IDR, EXTI) sees
    bool contention_reported = false;
    std::map<uint64_t, std::function<void(bool)>> watchers;
};

class Port;

// Drivers and watchers draw ids from one counter that starts at 1, so a handle is never 0.
// watch_pins remembers which net a handle belongs to, so that unwatch_pin() needs nothing else.
struct Board {
    std::array<Port*, kPorts> ports{};
    Exti* exti = nullptr;
    std::array<std::array<Net, kPins>, kPorts> nets;
    uint64_t next_id = 1;
    std::map<uint64_t, Pin> watch_pins;
};

Board& board() {
    // Deliberately left on the heap without a delete: a PinDriver with static lifetime may be
    // destroyed at process exit and still needs its net.
    static Board* b = new Board();
    return *b;
}

// Declared ahead because Port calls it after register writes, while its body needs the complete
// Port.
void resolve(unsigned port, unsigned number);

// ---- Ports ------------------------------------------------------------------------------------
struct ResetValues {
    uint32_t moder, ospeedr, pupdr;
};
// Read as config() does, the top byte 0xAB of MODER puts pins 13 to 15 in mode 2 and leaves pin 12
// analog; PUPDR 0x64 in the same place pulls pins 13 and 15 up and pin 14 down.
constexpr ResetValues kResetA{0xABFFFFFFu, 0x0C000000u, 0x64000000u};
// MODER here has pins 3 and 4 in mode 2; PUPDR bit 8 is a pull-up on pin 4.
constexpr ResetValues kResetB{0xFFFFFEBFu, 0x000000C0u, 0x00000100u};
constexpr ResetValues kResetOther{0xFFFFFFFFu, 0u, 0u};

// A port's registers; the reset values of MODER, OSPEEDR and PUPDR differ for ports A and B
// (the debug pins).
std::vector<chip::RegisterInfo> port_registers(const ResetValues& r) {
    constexpr uint32_t kHigh = 0xFFFF0000u; // no pins 16 to 31
    return {
        {.name = "MODER", .offset = kModer, .reset = r.moder},
        {.name = "OTYPER", .offset = kOtyper, .rsvd = kHigh},
        {.name = "OSPEEDR", .offset = kOspeedr, .reset = r.ospeedr},
        {.name = "PUPDR", .offset = kPupdr, .reset = r.pupdr},
        {.name = "IDR", .offset = kIdr, .ro = 0xFFFFFFFFu, .rsvd = kHigh},
        {.name = "ODR", .offset = kOdr, .rsvd = kHigh},
        {.name = "BSRR", .offset = kBsrr, .wo = 0xFFFFFFFFu},
        {.name = "LCKR", .offset = DOLV_GPIO_OFFSET(LCKR), .rsvd = 0xFFFE0000u},
        {.name = "AFRL", .offset = kAfrl},
        {.name = "AFRH", .offset = kAfrh},
        {.name = "BRR", .offset = kBrr, .rsvd = kHigh, .wo = 0x0000FFFFu},
        {.name = "HSLVR", .offset = DOLV_GPIO_OFFSET(HSLVR), .rsvd = kHigh},
        {.name = "SECCFGR", .offset = DOLV_GPIO_OFFSET(SECCFGR), .rsvd = kHigh},
    };
}

class Port final : public chip::Peripheral {
public:
    // The index fixes three things at once: the base address (0x400 apart), the reset values, and
    // the port's bit in the RCC enable and reset registers.
    explicit Port(unsigned index)
        : Peripheral(kNames[index], GPIOA_BASE + 0x400u * index, 0x400),
          infos_(port_registers(index == 0   ? kResetA
                                : index == 1 ? kResetB
                                             : kResetOther)),
          regs_(*this, infos_.data(), infos_.size()), index_(index) {
        // IDR is put together from the nets at each read instead of being stored, so it cannot lag
        // behind a board driver. It uses `input`, which makes analog pins read 0.
        regs_.pre_read(kIdr, [this](unsigned, uint32_t) {
            uint32_t idr = 0;
            for (unsigned n = 0; n < kPins; ++n) {
                idr |= board().nets[index_][n].input ? 1u << n : 0u;
            }
            return idr;
        });
        regs_.post_write(kBsrr, [this](unsigned, uint32_t, uint32_t v) {
            // The upper half clears, then the lower half sets. With bits 12 and 28 both written,
            // ODR bit 12 is cleared and set again, ending at 1. The hook touches ODR alone;
            // write() resolves the nets afterwards.
            uint32_t& odr = regs_.value(kOdr);
            odr = (odr & ~(v >> 16)) | (v & 0xFFFFu); // set wins over reset
        });
        regs_.post_write(
            kBrr, [this](unsigned, uint32_t, uint32_t v) { regs_.value(kOdr) &= ~(v & 0xFFFFu); });
        // A reset does not come through write(), so it has to resolve the nets itself, after the
        // registers hold their reset values. Otherwise pins would go on driving as configured
        // before.
        rcc_on_reset(RccBus::Ahb2First, 1u << index, [this] {
            reset();
            resolve_all();
        });
    }

    void reset() { regs_.reset(); }

    uint32_t read(uint32_t offset, unsigned width) override { return regs_.read(offset, width); }

    void write(uint32_t offset, unsigned width, uint32_t value) override {
        // Reads have no such check: with the clock off, firmware still reads the retained values.
        if (!rcc_clock_enabled(RccBus::Ahb2First, 1u << index_) ||
            rcc_in_reset(RccBus::Ahb2First, 1u << index_)) {
            return; // no clock, or held in reset: the write is lost
        }
        regs_.write(offset, width, value);
        // Any register may affect any pin, so all sixteen are resolved; a net whose level and
        // input stay the same notifies nobody.
        resolve_all();
    }

    void resolve_all() {
        // Pins settle in ascending order. If one write raises pins 0 and 1, a watcher of pin 0
        // runs while the net of pin 1 still has its old level.
        for (unsigned n = 0; n < kPins; ++n) {
            resolve(index_, n);
        }
    }

    PinConfig config(unsigned n) const {
        PinConfig c{};
        // Two-bit fields sit at 2n and four-bit ones at 4 * (n % 8): for pin 12, the mode is in
        // MODER bits 24 and 25, the alternate function in AFRH bits 16 to 19.
        c.mode = (load(kModer) >> (2 * n)) & 3u;
        c.open_drain = (load(kOtyper) >> n) & 1u;
        c.pull = (load(kPupdr) >> (2 * n)) & 3u;
        c.alternate = (load(n < 8 ? kAfrl : kAfrh) >> (4 * (n % 8))) & 0xFu;
        c.speed = (load(kOspeedr) >> (2 * n)) & 3u;
        return c;
    }
    bool odr(unsigned n) const { return (load(kOdr) >> n) & 1u; }

private:
    static constexpr const char* kNames[kPorts] = {"GPIOA", "GPIOB", "GPIOC", "GPIOD", "GPIOE",
                                                   "GPIOF", "GPIOG", "GPIOH", "GPIOI", "GPIOJ"};
    // Must stay declared before regs_: members are initialised in declaration order, and regs_ is
    // built from this vector's data and size.
    std::vector<chip::RegisterInfo> infos_;
    chip::RegisterBank regs_;
    unsigned index_;
};

// Nets work before attach_gpio() too: the port pointer is then null and drivers and watchers see a
// pin that the chip leaves alone.
PinConfig config_of(unsigned port, unsigned number) {
    Port* p = board().ports[port];
    if (p == nullptr) {
        // Without the model the pin is as out of reset: analog for most pins.
        return PinConfig{3, false, 0, 0, 0};
    }
    return p->config(number);
}

std::optional<bool> chip_drive(unsigned port, unsigned number) {
    Port* p = board().ports[port];
    if (p == nullptr) {
        return std::nullopt;
    }
    PinConfig c = p->config(number);
    // Stays empty in input and analog mode, and in alternate mode when no peripheral has set an
    // output.
    std::optional<bool> out;
    if (c.mode == 1) {
        out = p->odr(number);
    } else if (c.mode == 2) {
        out = board().nets[port][number].alternate;
    }
    // Applies to ODR and peripheral outputs alike: a 0 pulls the net low, a 1 becomes "not
    // driving" and leaves the level to pulls or other drivers.
    if (out && c.open_drain && *out) {
        return std::nullopt; // open drain releases the net for a 1
    }
    return out;
}

// Every change to a pin's registers, drivers or alternate output has to be followed by this call,
// as nothing else updates the stored level. It works out the new level, stores it, then tells EXTI
// and the watchers.
void resolve(unsigned port, unsigned number) {
    Net& net = board().nets[port][number];
    PinConfig c = config_of(port, number);
    bool any_low = false, any_high = false;
    bool ext_pull = false, ext_pull_level = false;
    std::optional<bool> chip = chip_drive(port, number);
    if (chip) {
        (*chip ? any_high : any_low) = true;
    }
    for (const auto& [id, d] : net.drivers) {
        switch (d) {
            case Drive::Low:
                any_low = true;
                break;
            case Drive::High:
                any_high = true;
                break;
            // When external pulls disagree, the one visited last wins: a PullUp with id 3 and a
            // PullDown with id 5 give low.
            case Drive::PullUp:
                ext_pull = true;
                ext_pull_level = true;
                break;
            case Drive::PullDown:
                ext_pull = true;
                ext_pull_level = false;
                break;
            case Drive::None:
                break;
        }
    }
    // Starting from the old level is what makes a floating net hold its value: no branch below
    // assigns when nothing drives or pulls.
    bool level = net.level;
    if (any_low && any_high) {
        if (!net.contention_reported) {
            net.contention_reported = true;
            std::fprintf(stderr,
                         "\r\n[simulated board] contention on P%c%u: driven high and low\r\n",
                         'A' + port, number);
        }
        level = false;
    } else if (any_low || any_high) {
        level = any_high;
    } else if (ext_pull) {
        level = ext_pull_level;
    } else if (c.mode != 3 && (c.pull == 1 || c.pull == 2)) {
        // Pull 1 is up and 2 is down; the value 3 counts as no pull, and an analog pin's own pull
        // is ignored.
        level = c.pull == 1;
    }
    // Leaving analog mode can therefore be an edge for EXTI without any level change: on a high
    // net, `input` goes from false to true while `level` stays true.
    bool input = c.mode == 3 ? false : level;
    bool level_changed = level != net.level;
    bool input_changed = input != net.input;
    // Stored before anyone is told, because a callback may read IDR or re-enter resolve() for this
    // pin and must find the new state, not detect the same change again.
    net.level = level;
    net.input = input;
    if (input_changed && board().exti != nullptr) {
        board().exti->input(port, number, input);
    }
    if (level_changed) {
        // Watchers may change drivers (and so this net) from their callback.
        std::vector<std::function<void(bool)>> calls;
        // The functions are copied so that a callback can add or remove watchers without
        // invalidating the loop; this round still calls those registered when it began.
        for (const auto& [id, fn] : net.watchers) {
            calls.push_back(fn);
        }
        for (auto& fn : calls) {
            fn(level);
        }
    }
}

} // namespace

void attach_gpio() {
    Board& b = board();
    if (b.exti != nullptr) {
        return;
    }
    // The ports register their reset callbacks with the RCC model in their constructors, so it is
    // attached first.
    attach_rcc();
    b.exti = new Exti();
    for (unsigned i = 0; i < kPorts; ++i) {
        b.ports[i] = new Port(i);
    }
    // Gives the nets their reset state once all ports exist: PA13, PA15 and PB4 go high through
    // their reset pull-ups unless a driver holds them low.
    for (unsigned p = 0; p < kPorts; ++p) {
        for (unsigned n = 0; n < kPins; ++n) {
            resolve(p, n);
        }
    }
}

bool pin_level(Pin pin) {
    // at() throws std::out_of_range for a port above 9 or a pin number above 15.
    return board().nets.at(pin.port).at(pin.number).level;
}

bool pin_edge_observed(Pin pin, bool level) {
    const Net& net = board().nets.at(pin.port).at(pin.number);
    // A watcher hears both directions, so its presence alone answers yes; otherwise mask, port
    // selection and trigger must all match.
    return !net.watchers.empty() ||
           (board().exti != nullptr && board().exti->edge_raises(pin.port, pin.number, level));
}

PinConfig pin_config(Pin pin) {
    return config_of(pin.port, pin.number);
}

std::optional<bool> pin_chip_drive(Pin pin) {
    return chip_drive(pin.port, pin.number);
}

PinDriver::PinDriver(Pin pin, Drive drive) : pin_(pin), drive_(drive), id_(board().next_id++) {
    // The checked at() here covers the pin for the object's whole life, as pin_ does not change;
    // set() and the destructor index directly.
    board().nets.at(pin.port).at(pin.number).drivers[id_] = drive;
    resolve(pin.port, pin.number);
}

PinDriver::~PinDriver() {
    // Without this driver the net goes to whatever else drives or pulls it, or keeps its last
    // level.
    board().nets[pin_.port][pin_.number].drivers.erase(id_);
    resolve(pin_.port, pin_.number);
}

void PinDriver::set(Drive drive) {
    drive_ = drive;
    board().nets[pin_.port][pin_.number].drivers[id_] = drive;
    resolve(pin_.port, pin_.number);
}

uint64_t watch_pin(Pin pin, std::function<void(bool level)> fn) {
    uint64_t id = board().next_id++;
    // The function is not called with the present level; a model that needs it reads pin_level()
    // itself.
    board().nets.at(pin.port).at(pin.number).watchers[id] = std::move(fn);
    board().watch_pins[id] = pin;
    return id;
}

void unwatch_pin(uint64_t handle) {
    auto it = board().watch_pins.find(handle);
    // A handle that is unknown or already removed is ignored.
    if (it == board().watch_pins.end()) {
        return;
    }
    // The net's entry goes first, since `it` supplies the pin and is invalid after the second
    // erase.
    board().nets[it->second.port][it->second.number].watchers.erase(handle);
    board().watch_pins.erase(it);
}

void set_alternate_output(Pin pin, std::optional<bool> level) {
    board().nets.at(pin.port).at(pin.number).alternate = level;
    // Outside alternate mode this leaves the net as it was; the stored value shows once MODER is
    // switched to 2.
    resolve(pin.port, pin.number);
}

} // namespace dolv::sim
