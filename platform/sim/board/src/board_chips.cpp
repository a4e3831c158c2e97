#include "dolv/sim/board_chips.h"

#include "dolv/cpu.h"
#include "dolv/sim/board.h"
#include "dolv/sim/sai.h"
#include "dolv/sim/state_folder.h"

#include <new>
#include <sys/mman.h>

namespace dolv::sim {

namespace {
BoardChips* g_chips;
bool g_board_off = false;
PowerStart g_start;
bool g_start_given = false;

// What outlasts one firmware process but not the simulator's run: the charger's ship FET (a
// new run starts as if the power button was pressed). Shared with the processes forked after
// share_power_state().
struct SharedPower {
    bool ship_fet_open = false;
};
SharedPower g_own_shared;
SharedPower* g_shared = &g_own_shared;

constexpr const char* kPowerWorldStateFile = "power_world";

// The battery and the USB plug are the physical world: they outlast a chip reset and a power
// cycle (a new firmware process on the same state folder).
void restore_power_world(PowerWorld& world) {
    std::string text;
    if (read_state(kPowerWorldStateFile, text)) {
        std::string error;
        if (!world.load(text, error)) {
            state_file_damaged(kPowerWorldStateFile, error); // stops, or starts fresh
        }
    }
}

// The battery's charge moves with time: what it is when the process ends is kept.
void keep_power_world_at_exit(PowerWorld& world, Bq25798& charger) {
    cpu::on_exit([&world, &charger](int) {
        charger.update();
        write_state(kPowerWorldStateFile, world.save());
    });
}
} // namespace

BoardChips& attach_board_chips() {
    if (g_chips != nullptr) {
        return *g_chips;
    }
    auto* chips = new BoardChips{};
    chips->i2c = &attach_i2c1();
    chips->spi = &attach_spi1();
    chips->light_sensor = new Bh1730();
    chips->i2c->attach_device(Bh1730::kAddress, chips->light_sensor);
    chips->oled = new Ssd1320();
    chips->spi->set_device(chips->oled);
    chips->amplifier = new Ns4168(pin('C', 7));
    attach_sai1();
    sai1_set_listener(chips->amplifier);
    chips->power = new PowerWorld();
    restore_power_world(*chips->power);
    if (g_start_given) {
        // The simulator's start options: the world before the first boot.
        if (g_start.set_usb) {
            if (g_start.usb_plugged) {
                chips->power->plug_source(g_start.usb);
            } else {
                chips->power->unplug_usb();
            }
        }
        if (g_start.set_battery) {
            chips->power->set_battery_present(g_start.battery_present);
            if (g_start.battery_present) {
                chips->power->set_state_of_charge(g_start.state_of_charge);
            }
        }
    }
    chips->charger = new Bq25798(*chips->power, pin('C', 0));
    chips->charger->set_ship_fet_open(g_shared->ship_fet_open);
    chips->i2c->attach_device(Bq25798::kAddress, chips->charger);
    keep_power_world_at_exit(*chips->power, *chips->charger);
    // The charger's ship FET and power reset reach the whole board: off, off and on again, or
    // (a board that was off) on again.
    // The process ends once what caused it is done (a bench command answers first).
    chips->charger->set_system_supply_handler([](Bq25798::Supply supply) {
        int code = supply == Bq25798::Supply::Cycled                  ? cpu::kExitPowerCycle
                   : supply == Bq25798::Supply::Lost && !g_board_off   ? cpu::kExitPoweredOff
                   : supply == Bq25798::Supply::Returned && g_board_off ? cpu::kExitPowerOn
                                                                        : 0;
        if (code != 0) {
            cpu::post([code] { cpu::exit(code); });
        }
    });
    cpu::on_exit([charger = chips->charger](int) {
        g_shared->ship_fet_open = charger->ship_fet_open();
    });
    chips->usb = &attach_usb_otg_hs();
    chips->ucpd = &attach_ucpd();
    chips->usb_pd_source = new UsbPdSource(*chips->ucpd, *chips->power);
    chips->usb_pd_source->plug_from_world();
    chips->front_matrix = &attach_led_matrix();
    g_chips = chips;
    return *chips;
}

BoardChips* board_chips() {
    return g_chips;
}

void set_power_start(const PowerStart& start) {
    g_start = start;
    g_start_given = true;
}

bool share_power_state() {
    void* p = ::mmap(nullptr, sizeof(SharedPower), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    g_shared = new (p) SharedPower();
    return true;
}

bool board_has_supply() {
    BoardChips& c = attach_board_chips();
    return c.charger->system_supplied();
}

void set_board_off() {
    g_board_off = true;
    attach_board_chips().charger->set_board_off();
}

bool board_off() {
    return g_board_off;
}

} // namespace dolv::sim
