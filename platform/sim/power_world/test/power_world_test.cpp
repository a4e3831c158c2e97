// The power world's state file and the USB sources it describes: what is kept comes back, what
// lies outside the limits is refused with the limit named, and a file of the first version is
// still read.

#include "dolv/sim/power_world.h"

#include <gtest/gtest.h>

#include <string>

namespace sim = dolv::sim;

// Takes values that differ from a new world's defaults (2000 mAh, half charge, 25 C, no cut-off,
// unplugged), so an item that load() forgot would show up.
TEST(PowerWorld, StateComesBackAsItWasKept) {
    sim::PowerWorld world;
    world.set_battery(1800, 0.25, -12.5);
    // Has to follow set_battery(), which clears the cut-off.
    world.set_battery_cut_off(true);
    sim::UsbSource source;
    ASSERT_TRUE(sim::parse_rp("1.5a", source.rp_ma));
    std::string error;
    ASSERT_TRUE(sim::parse_pdos("5000:3000,9000:2000,3300-11000:3000", source.pdos, error));
    world.plug_source(source);
    world.set_usb_supply(9000, 2000); // a contract: not kept, a new start is at 5 V

    sim::PowerWorld again;
    ASSERT_TRUE(again.load(world.save(), error)) << error << "\n" << world.save();
    EXPECT_EQ(again.capacity_mah(), 1800);
    // The tolerances match the units of the file: charge is kept in millionths and temperature in
    // millikelvin, and converting back from 260650 mK need not give exactly -12.5.
    EXPECT_NEAR(again.state_of_charge(), 0.25, 1e-6);
    EXPECT_NEAR(again.temperature_c(), -12.5, 1e-3);
    EXPECT_TRUE(again.battery_cut_off());
    EXPECT_TRUE(again.usb_plugged());
    EXPECT_EQ(again.usb_voltage_mv(), 5000u);
    // 1500 is the advertised current, as opposed to the 3000 mA of the 5 V object or the 2000 mA
    // of the contract.
    EXPECT_EQ(again.usb_current_limit_ma(), 1500u);
    EXPECT_EQ(sim::describe(again.usb_source()), "1.5a pd 5000:3000,9000:2000,3300-11000:3000");

    // The first version's bare supply: a Type-C source of its current, at 5 V.
    ASSERT_TRUE(again.load("dolv-power-world 1\nbattery 1 2000 500000 298150\nload 150000\n"
                           "usb 1 9000 3000\n",
                           error))
        << error;
    EXPECT_EQ(again.usb_voltage_mv(), 5000u);
    EXPECT_EQ(sim::describe(again.usb_source()), "3a");
    // The first load set the cut-off in this same world, so this shows that a file without the
    // item clears it and does not leave the old value.
    EXPECT_FALSE(again.battery_cut_off());
}

TEST(PowerWorld, ValuesOutsideTheLimitsAreRefusedNamingThem) {
    // The valid lines are shared, so each case goes wrong in one line only and the message can
    // come from no other check.
    const std::string head = "dolv-power-world 2\n";
    const std::string battery = "battery 1 2000 500000 298150 0\n";
    const std::string load = "load 150000\n";
    const std::string usb = "usb 0 500 -\n";
    struct Case {
        std::string text, reason;
    };
    const Case cases[] = {
        {head + "battery 1 2000 500000 0 0\n" + load + usb,
         "the battery's temperature \"0\" is not 233150 to 398150 mK (-40 to 125 C)"},
        {head + "battery 1 0 500000 298150 0\n" + load + usb,
         "the battery's capacity \"0\" is not 1 to 1000000 mAh"},
        {head + "battery 1 2000 1000001 298150 0\n" + load + usb,
         "the state of charge \"1000001\" is not 0 to 1000000 millionths"},
        {head + battery + "load 10000001\n" + usb, "the system load \"10000001\" is not 0 to"},
        {head + battery + load + "usb 1 0 -\n", "the USB advertisement \"0\" is not 500, 1500 or"},
        {head + battery + load + "usb 1 500 5000:3000,48000:3000\n",
         "object 2 \"48000:3000\": a fixed supply is 5000 to 20000 mV in steps of 50 mV"},
        {"dolv-power-world 1\nbattery 1 2000 500000 298150\n" + load + "usb 1 48000 3000\n",
         "the USB voltage \"48000\" is not 0 to 30000 mV"},
        {"dolv-power-world 3\n" + battery + load + usb, "not a power world state of version 1 or 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim::PowerWorld world;
        // save() serves as the snapshot: comparing its text before and after covers each item the
        // file keeps, though not the supply's present voltage and current limit.
        std::string before = world.save();
        std::string error;
        EXPECT_FALSE(world.load(c.text, error));
        // The reasons are fragments of the message, so a case can give just the part that names
        // the quantity and its limits.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(world.save(), before) << "nothing changed";
    }
}

TEST(PowerWorld, ObjectListsAreWhatASourceCanOffer) {
    struct Case {
        const char* text;
        const char* reason; // null: taken
    };
    // The refused lists break one rule each, with the rest kept valid. 9025 leaves 25 over a 50 mV
    // step, 3005 leaves 5 over 10 mA, and 3020 leaves 20 over 50 mA although a fixed supply could
    // have it. The last list has eight sound, rising supplies, so the count alone refuses it.
    const Case cases[] = {
        {"5000:3000", nullptr},
        {"5000:0,9000:3000,15000:3000,20000:5000,3300-21000:5000", nullptr},
        {"", "neither MV:MA"},
        {"5000", "neither MV:MA"},
        {"5000:3000,", "object 2 \"\" is neither"},
        {"9000:3000", "the first object of a source is its fixed 5000 mV supply"},
        {"3300-11000:3000", "the first object of a source is its fixed 5000 mV supply"},
        {"5000:3000,9025:1000", "in steps of 50 mV"},
        {"5000:3005", "its current is 0 to 5000 mA in steps of 10 mA"},
        {"5000:3000,9000:1000,9000:2000", "rising order"},
        {"5000:3000,3300-11000:3000,9000:3000", "fixed supplies come before the programmable"},
        {"5000:3000,3300-11000:3020", "in steps of 50 mA"},
        {"5000:3000,3000-11000:3000", "a programmable range lies within 3300 to 21000 mV"},
        {"5000:3000,11000-3300:3000", "its minimum below its maximum"},
        {"5000:10,6000:10,7000:10,8000:10,9000:10,10000:10,11000:10,12000:10",
         "at most 7 objects"},
    };
    // Each case gets a new list and message, so nothing left by an earlier case can satisfy a
    // check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<sim::Pdo> pdos;
        std::string error;
        bool ok = sim::parse_pdos(c.text, pdos, error);
        if (c.reason == nullptr) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}
