// The USB OTG high-speed controller's global registers (the first kilobyte of its block),
// declared as the reference manual gives them (dolv/registers.h): GOTGCTL's status bits
// (session request and HNP status, connector ID, debounce, A- and B-session valid, current mode)
// read-only, GOTGINT's and GINTSTS's event flags cleared by writing 1, the receive status and
// transmit FIFO status registers read-only, reserved bits zero. GRSTCTL's core soft reset
// (CSRST) ends at once, returning the core's registers to their reset values; AHBIDL reads 1.
//
// Reads give 0 and writes are lost while its bus clock is off (AHB2ENR1 OTGEN, or held in
// reset). The core runs on its PHY's clock: a write to its registers while the PHY does not run
// (dolv/sim/system_config.h usb_phy_ready: enabled, clocked, supplied, and its reference clock
// selected before it was enabled) halts the board, as such a core would not work. GOTGCTL
// shows the B-session valid status (BSVLD) that the override or the sensed VBUS gives.
//
// The device side runs in buffer DMA mode (GAHBCFG DMAEN; the slave mode's FIFOs are not
// modelled): an endpoint armed with EPENA moves its whole transfer between the bus and the memory
// at its DMA address (DIEPDMA, DOEPDMA) when the host asks, then clears EPENA and sets XFRC; a
// SETUP packet is written at EP0's OUT DMA address (while EP0 OUT is armed; it waits until then)
// and sets STUP. The device is on the bus while it is in device mode (GUSBCFG FDMOD), the
// B-session is valid (USB power, or the override) and DCTL's soft disconnect is clear; it answers
// the address in DCFG DAD. EPENA is cleared only by the core (EPDIS while enabled disables the
// endpoint, with EPDISD); SNAK, CNAK and SD0PID read 0. The interrupt (OTG_HS) is a level:
// GAHBCFG GINT and a set flag of GINTSTS under GINTMSK, IEPINT and OEPINT summarising the
// endpoints' flags under DIEPMSK, DOEPMSK and DAINTMSK.
//
// Host code, core context only.
#pragma once

#include "dolv/chip.h"
#include "dolv/registers.h"

#include "dolv/irq_line.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dolv::sim {

// What a transfer on the bus got from the device.
enum class UsbHandshake { Ack, Nak, Stall, NoDevice };

struct UsbInResult {
    UsbHandshake handshake = UsbHandshake::NoDevice;
    std::vector<uint8_t> data; // with Ack
};

class UsbOtgHs final : public chip::Peripheral {
public:
    UsbOtgHs();
    ~UsbOtgHs() override;
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    // Whether the controller takes the B-peripheral session as valid.
    bool b_session_valid();
    void set_vbus_sensed(bool present);

    // ---- The bus, as the host sees it (core context) ----

    // The device's pull-up is on: device mode, a valid session, no soft disconnect.
    bool connected();
    // The speed the device asks for (DCFG DSPD): high speed, else full speed.
    bool wants_high_speed();
    // A bus reset at this speed: USBRST, then enumeration done (DSTS ENUMSPD) 10 us later.
    void bus_reset(bool high_speed);
    void suspend();
    void resume();
    // The host's end of the session (cable out): the session-end event (GOTGINT SEDET).
    void session_end();
    // A SETUP packet to `address`; NoDevice when it does not answer that address.
    UsbHandshake setup(uint8_t address, const uint8_t packet[8]);
    // An IN transaction on endpoint `ep`: the armed transfer whole, NAK, or STALL.
    UsbInResult in(uint8_t address, unsigned ep);
    // An OUT transaction: Ack when the armed transfer took the data (ending it), NAK, STALL.
    UsbHandshake out(uint8_t address, unsigned ep, const uint8_t* data, size_t size);
    // Called (as a later event) when the firmware arms an endpoint: in, endpoint number.
    void set_armed_listener(std::function<void(bool in, unsigned ep)> listener) {
        armed_ = std::move(listener);
    }
    // Called when the pull-up comes on or goes off.
    void set_connect_listener(std::function<void(bool connected)> listener) {
        connect_ = std::move(listener);
    }

private:
    bool clocked() const;
    chip::RegisterBank* bank(uint32_t offset);
    void reset_all();
    uint32_t daint();
    uint32_t gintsts(uint32_t stored);
    void update_line();
    void deliver_setup();
    void check_connect();
    bool answers(uint8_t address);
    chip::RegisterBank regs_;
    std::unique_ptr<chip::RegisterBank> device_;
    std::unique_ptr<chip::RegisterBank> in_eps_;
    std::unique_ptr<chip::RegisterBank> out_eps_;
    std::unique_ptr<chip::RegisterBank> power_;
    chip::IrqLine line_;
    bool vbus_ = false;
    bool was_connected_ = false;
    bool enumerated_ = false;
    bool suspended_ = false;
    std::optional<std::array<uint8_t, 8>> pending_setup_;
    std::optional<uint8_t> old_address_;
    std::function<void(bool, unsigned)> armed_;
    std::function<void(bool)> connect_;
};

UsbOtgHs& attach_usb_otg_hs();
UsbOtgHs* usb_otg_hs();

} // namespace dolv::sim
