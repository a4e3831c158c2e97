// The chips of the board wired to the chip's peripherals: the BH1730 light sensor and the
// BQ25798 charger (with the power world behind it) on I2C1, the SSD1320 OLED controller on SPI1,
// the NS4168 amplifier on PC7 and SAI1 block A's audio link, and the front LED matrix
// (dolv/sim/led_matrix.h). The bench and the tests reach them here.
#pragma once

#include "dolv/sim/bh1730.h"
#include "dolv/sim/bq25798.h"
#include "dolv/sim/i2c.h"
#include "dolv/sim/led_matrix.h"
#include "dolv/sim/ns4168.h"
#include "dolv/sim/power_world.h"
#include "dolv/sim/spi.h"
#include "dolv/sim/ssd1320.h"
#include "dolv/sim/ucpd.h"
#include "dolv/sim/usb_pd_source.h"
#include "dolv/sim/usb.h"

namespace dolv::sim {

struct BoardChips {
    I2c* i2c;
    Spi* spi;
    Bh1730* light_sensor;
    Ssd1320* oled;
    Ns4168* amplifier;  // on PC7, listening to SAI1 block A (dolv/sim/sai.h)
    PowerWorld* power;
    Bq25798* charger;
    UsbOtgHs* usb;
    Ucpd* ucpd;                 // the USB-C port's PHY
    UsbPdSource* usb_pd_source; // what the bench plugs into it (usb_pd_source->plug)
    LedMatrix* front_matrix; // with OCTOSPI1, SPI2, TIM5 and TIM8
};

// Attaches I2C1, SPI1, SAI1 and the USB controller and the chips behind them (once per process; later calls return the
// same set). The GPIO models must be attached first (dolv/sim/system.h). Core context only.
BoardChips& attach_board_chips();
// The attached set, or null.
BoardChips* board_chips();

// What the simulator's options set of the power world before the first boot (over what the
// state folder holds). Before attach_board_chips.
struct PowerStart {
    bool set_usb = false;
    bool usb_plugged = false;
    UsbSource usb;
    bool set_battery = false;
    bool battery_present = true;
    double state_of_charge = 0.5; // 0 to 1
};
void set_power_start(const PowerStart& start);

// Supervisor, before the first firmware process: the charger's ship FET outlasts each process
// of this run (it is not kept in the state folder). False when the shared memory fails.
bool share_power_state();

// Whether the board has a supply now: a valid USB input, or a battery that supplies it (present,
// not cut off by its protection, the ship FET closed).
bool board_has_supply();
// The board is off: no firmware runs, the system draws nothing, and when the supply comes back
// the process ends with cpu::kExitPowerOn. The bench serves the physical world meanwhile.
void set_board_off();
bool board_off();

} // namespace dolv::sim
