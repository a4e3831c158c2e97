#include "dolv/sim/board_chips.h"

#include "dolv/cpu.h"
#include "dolv/sim/board.h"
#include "dolv/sim/sai.h"
#include "dolv/sim/state_folder.h"

namespace dolv::sim {

namespace {
BoardChips* g_chips;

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
    chips->charger = new Bq25798(*chips->power, pin('C', 0));
    chips->i2c->attach_device(Bq25798::kAddress, chips->charger);
    keep_power_world_at_exit(*chips->power, *chips->charger);
    // The charger's ship FET and power reset reach the whole board: off, or off and on again.
    chips->charger->set_system_supply_handler([](bool restored) {
        cpu::exit(restored ? cpu::kExitPowerCycle : cpu::kExitPoweredOff);
    });
    chips->usb = &attach_usb_otg_hs();
    chips->ucpd = &attach_ucpd();
    chips->usb_pd_source = new UsbPdSource(*chips->ucpd, *chips->power);
    chips->front_matrix = &attach_led_matrix();
    g_chips = chips;
    return *chips;
}

BoardChips* board_chips() {
    return g_chips;
}

} // namespace dolv::sim
