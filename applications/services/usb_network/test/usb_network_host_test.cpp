// The USB network on the whole path: the service "USBSrv" runs the device stack on the OTG_HS
// controller model, and a computer on the USB port (the host model) enumerates it, checking its
// descriptors, and exchanges Ethernet frames with the interface "EX" in NCM transfer blocks.

#include "storage_test_util.h"

#include "network.h"
#include "tovu_hal.h"
#include "tovu_hal_interrupt.h"
#include "tovu_hal_usb.h"
#include "usb_network.h"

#include "dolv/sim/usb.h"
#include "dolv/sim/usb_host.h"

#include "lwip/inet_chksum.h"

#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"

#include <tusb.h>
#include <stm32u5xx.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using dolv::test::CoreResult;

namespace {

dolv::sim::UsbHost* host = nullptr;
std::vector<Bytes> received; // frames from the device (core context)

void start_usb_network() {
    dolv::sim::UsbOtgHs& usb = dolv::sim::attach_usb_otg_hs();
    tovu_hal_interrupt_init();
    tovu_hal_usb_init();
    storage_test::join_thread(storage_test::start_thread("Hook thread", "hook", [] {
        network_on_system_start();
    }));
    TovuThread* srv = tovu_thread_alloc_service("USBSrv", 4096, usb_srv, nullptr);
    tovu_thread_start(srv);
    host = new dolv::sim::UsbHost(usb);
    host->set_frame_sink([](const Bytes& frame) { received.push_back(frame); });
}

template <typename F>
bool wait_for(F done, int ms = 5000) {
    for (int i = 0; i < ms / 10 && !done(); i++) {
        tovu_delay_ms(10);
    }
    return done();
}

Bytes dhcp_discover(const uint8_t* mac, uint8_t xid) {
    // the fixed part, the magic cookie, option 53 (DISCOVER) and the end
    const uint8_t tail[] = {99, 130, 83, 99, 53, 1, 1, 255};
    Bytes dhcp(236 + sizeof tail, 0);
    dhcp[0] = 1;
    dhcp[1] = 1;
    dhcp[2] = 6;
    dhcp[7] = xid;
    memcpy(&dhcp[28], mac, 6);
    memcpy(&dhcp[236], tail, sizeof tail);
    Bytes f(42, 0);
    memset(&f[0], 0xFF, 6);
    memcpy(&f[6], mac, 6);
    f[12] = 0x08;
    uint8_t* ip = &f[14];
    size_t ip_length = 28 + dhcp.size();
    ip[0] = 0x45;
    ip[2] = uint8_t(ip_length >> 8);
    ip[3] = uint8_t(ip_length);
    ip[8] = 64;
    ip[9] = 17;
    memset(&ip[16], 0xFF, 4);
    uint16_t sum = inet_chksum(ip, 20);
    memcpy(&ip[10], &sum, 2);
    f[35] = 68;
    f[37] = 67;
    f[38] = uint8_t((8 + dhcp.size()) >> 8);
    f[39] = uint8_t(8 + dhcp.size());
    f.insert(f.end(), dhcp.begin(), dhcp.end());
    return f;
}

// The OFFERs among the received frames, by their transaction id's last byte.
std::vector<uint8_t> offers() {
    std::vector<uint8_t> xids;
    for (const Bytes& f : received) {
        if (f.size() >= 42 + 240 && f[12] == 0x08 && f[23] == 17 && f[35] == 67 && f[42] == 2) {
            xids.push_back(f[42 + 7]);
        }
    }
    return xids;
}

TEST(UsbNetworkHost, EnumeratesAndCarriesFrames) {
    std::string dir = storage_test::repartitioned_board();
    CoreResult r = storage_test::on_board(dir, [](Storage*) {
        start_usb_network();
        ASSERT_TRUE(host->plug(true));
        ASSERT_TRUE(wait_for([] { return host->enumeration().configured || !host->enumeration().error.empty(); }));
        const dolv::sim::UsbEnumeration& e = host->enumeration();
        ASSERT_EQ(e.error, "");
        EXPECT_TRUE(e.configured);
        EXPECT_TRUE(e.high_speed);
        EXPECT_EQ(e.product, "DOLV Bar USB Ethernet");
        EXPECT_EQ(e.serial, "0");
        EXPECT_EQ(e.interface_name, "Network Interface");
        EXPECT_EQ(e.landing_page, "http://dolvbar.local");
        EXPECT_EQ(e.ntb_out_max, 2048);
        // What the computer read is what the device holds
        const uint8_t* hs = tud_descriptor_configuration_cb(0);
        EXPECT_EQ(e.configuration, Bytes(hs, hs + 94));
        EXPECT_EQ(e.other_speed.size(), 94u);
        EXPECT_EQ(e.bos.size(), 57u);
        EXPECT_EQ(e.ms_os20.size(), 178u);
        const uint8_t* mac = usb_network_settings_get_mac_address();
        char hex[13];
        snprintf(hex, sizeof(hex), "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                 mac[4], mac[5]);
        EXPECT_EQ(e.mac, hex);

        // The computer's DISCOVER is answered through the blocks
        ASSERT_TRUE(host->send_frame(dhcp_discover(mac, 1)));
        EXPECT_TRUE(wait_for([] { return offers().size() == 1; }, 2000));
        // Several frames in one block each get their answer
        for (uint8_t x = 2; x <= 4; x++) {
            ASSERT_TRUE(host->send_frame(dhcp_discover(mac, x)));
        }
        EXPECT_TRUE(wait_for([] { return offers().size() == 4; }, 2000)) << offers().size();
        EXPECT_EQ(host->bad_blocks(), 0u);

        // Suspended: nothing flows (the interface refuses to send); after the resume it does
        host->suspend();
        tovu_delay_ms(50);
        EXPECT_FALSE(tud_ready());
        size_t before = offers().size();
        host->resume();
        ASSERT_TRUE(wait_for([] { return tud_ready(); }));
        ASSERT_TRUE(host->send_frame(dhcp_discover(mac, 5)));
        EXPECT_TRUE(wait_for([before] { return offers().size() == before + 1; }, 2000));

        // Unplugged: the device is no longer configured
        host->unplug();
        EXPECT_TRUE(wait_for([] { return !tud_mounted(); }));
        EXPECT_FALSE(host->send_frame(dhcp_discover(mac, 6)));
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

TEST(UsbNetworkHost, FullSpeedHostGetsTheFullSpeedSet) {
    std::string dir = storage_test::repartitioned_board();
    CoreResult r = storage_test::on_board(dir, [](Storage*) {
        start_usb_network();
        ASSERT_TRUE(host->plug(false));
        ASSERT_TRUE(wait_for([] { return host->enumeration().configured || !host->enumeration().error.empty(); }));
        const dolv::sim::UsbEnumeration& e = host->enumeration();
        ASSERT_EQ(e.error, "");
        EXPECT_FALSE(e.high_speed);
        EXPECT_EQ(tud_speed_get(), TUSB_SPEED_FULL);
        ASSERT_EQ(e.configuration.size(), 94u);
        // The bulk endpoints of 64 bytes, and the high-speed set as the other speed's
        EXPECT_EQ(e.configuration[94 - 3], 64);
        EXPECT_EQ(e.other_speed[94 - 3] | e.other_speed[94 - 2] << 8, 512);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

} // namespace
