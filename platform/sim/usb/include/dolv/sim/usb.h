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
// shows the B-session valid status (BSVLD) that the override or the sensed VBUS gives. The
// device side of the controller is not modelled yet.
//
// Host code, core context only.
#pragma once

#include "dolv/chip.h"
#include "dolv/registers.h"

#include <cstdint>

namespace dolv::sim {

class UsbOtgHs final : public chip::Peripheral {
public:
    UsbOtgHs();
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    // Whether the controller takes the B-peripheral session as valid.
    bool b_session_valid();
    void set_vbus_sensed(bool present) { vbus_ = present; }

private:
    bool clocked() const;
    chip::RegisterBank regs_;
    bool vbus_ = false;
};

UsbOtgHs& attach_usb_otg_hs();
UsbOtgHs* usb_otg_hs();

} // namespace dolv::sim
