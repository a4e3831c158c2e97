#include "dolv/sim/usb.h"

#include "dolv/sim/rcc.h"
#include "stm32u5xx.h"

namespace dolv::sim {

namespace {
constexpr uint32_t kEnableBit = 1u << 14; // AHB2ENR1 / AHB2RSTR1 OTG
constexpr uint32_t kBsvld = 1u << 19;
UsbOtgHs* g_usb;
} // namespace

UsbOtgHs::UsbOtgHs() : Peripheral("OTG_HS", USB_OTG_HS_BASE, 0x400) {
    rcc_on_reset(RccBus::Ahb2First, kEnableBit, [this] {
        for (uint32_t o = 0; o < 0x400; o += 4) {
            store(o, 0);
        }
    });
}

bool UsbOtgHs::clocked() const {
    return rcc_clock_enabled(RccBus::Ahb2First, kEnableBit) &&
           !rcc_in_reset(RccBus::Ahb2First, kEnableBit);
}

bool UsbOtgHs::b_session_valid() const {
    uint32_t gotgctl = load(0x000);
    uint32_t gccfg = load(0x038);
    if (gotgctl & USB_OTG_GOTGCTL_BVALOEN) {
        return gotgctl & USB_OTG_GOTGCTL_BVALOVAL;
    }
    return (gccfg & USB_OTG_GCCFG_VBDEN) && vbus_;
}

uint32_t UsbOtgHs::read(uint32_t offset, unsigned width) {
    if (!clocked()) {
        return 0;
    }
    uint32_t v = load(offset & ~3u);
    if ((offset & ~3u) == 0x000) {
        v = (v & ~kBsvld) | (b_session_valid() ? kBsvld : 0);
    }
    return chip::narrow(v, offset, width);
}

void UsbOtgHs::write(uint32_t offset, unsigned width, uint32_t value) {
    if (!clocked()) {
        return; // no clock: the write is lost
    }
    uint32_t at = offset & ~3u;
    uint32_t v = chip::merge(load(at), offset, width, value);
    if (at == 0x000) {
        v &= ~kBsvld; // read-only status
    }
    store(at, v);
}

UsbOtgHs& attach_usb_otg_hs() {
    if (g_usb == nullptr) {
        g_usb = new UsbOtgHs();
    }
    return *g_usb;
}

UsbOtgHs* usb_otg_hs() {
    return g_usb;
}

} // namespace dolv::sim
