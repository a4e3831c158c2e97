// The USB OTG high-speed controller's global registers (the first kilobyte of its block).
//
// Reads give 0 and writes are lost while its bus clock is off (AHB2ENR1 OTGEN, or held in
// reset); otherwise the registers read back what was written, GOTGCTL shows the B-session valid
// status (BSVLD, bit 19) that the override or the sensed VBUS gives. The device side of the
// controller is not modelled yet.
//
// Host code, core context only.
#pragma once

#include "dolv/chip.h"

#include <cstdint>

namespace dolv::sim {

class UsbOtgHs final : public chip::Peripheral {
public:
    UsbOtgHs();
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    // Whether the controller takes the B-peripheral session as valid.
    bool b_session_valid() const;
    void set_vbus_sensed(bool present) { vbus_ = present; }

private:
    bool clocked() const;
    bool vbus_ = false;
};

UsbOtgHs& attach_usb_otg_hs();
UsbOtgHs* usb_otg_hs();

} // namespace dolv::sim
