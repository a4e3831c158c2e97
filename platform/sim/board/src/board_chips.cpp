#include "dolv/sim/board_chips.h"

namespace dolv::sim {

namespace {
BoardChips* g_chips;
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
    chips->power = new PowerWorld();
    chips->charger = new Bq25798(*chips->power, pin('C', 0));
    chips->i2c->attach_device(Bq25798::kAddress, chips->charger);
    chips->usb = &attach_usb_otg_hs();
    chips->front_matrix = &attach_led_matrix();
    g_chips = chips;
    return *chips;
}

BoardChips* board_chips() {
    return g_chips;
}

} // namespace dolv::sim
