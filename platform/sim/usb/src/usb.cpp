#include "dolv/sim/usb.h"

#include "dolv/cpu.h"
#include "dolv/sim/rcc.h"
#include "dolv/sim/system_config.h"
#include "stm32u5xx.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace dolv::sim {

namespace {

#define DOLV_OTG_OFFSET(field) uint32_t(offsetof(USB_OTG_GlobalTypeDef, field))

constexpr uint32_t kEnableBit = 1u << 14; // AHB2ENR1 / AHB2RSTR1 OTG
constexpr uint32_t kGotgctl = DOLV_OTG_OFFSET(GOTGCTL);
constexpr uint32_t kGrstctl = DOLV_OTG_OFFSET(GRSTCTL);
constexpr uint32_t kGccfg = DOLV_OTG_OFFSET(GCCFG);
constexpr uint32_t kBsvld = 1u << 19;
constexpr uint32_t kCsrst = 1u << 0;
constexpr uint32_t kAhbidl = 1u << 31;

// GOTGCTL: SRQSCS, HNGSCS, CIDSTS, DBCT, ASVLD, BSVLD and CURMOD are status.
constexpr uint32_t kGotgctlStatus = 0x003F0101u & ~(1u << 20);
// GINTSTS: the events cleared by writing 1 (mode mismatch, start of frame, suspend, reset,
// enumeration done, isochronous drops, end of periodic frame, incomplete transfers, reset
// detected, connector ID change, disconnect, session request, wake-up); the rest is status.
constexpr uint32_t kGintstsEvents = 0xF0B0FC0Au;

const chip::RegisterInfo kRegisters[] = {
    {.name = "GOTGCTL", .offset = kGotgctl, .reset = 0x00010000u, .ro = kGotgctlStatus,
     .rsvd = 0xFFC0E000u},
    {.name = "GOTGINT", .offset = DOLV_OTG_OFFSET(GOTGINT), .w1c = 0x001E0304u,
     .rsvd = ~0x001E0304u},
    {.name = "GAHBCFG", .offset = DOLV_OTG_OFFSET(GAHBCFG), .rsvd = ~0x000001BFu},
    {.name = "GUSBCFG", .offset = DOLV_OTG_OFFSET(GUSBCFG), .reset = 0x00001440u, .ro = 1u << 6,
     .rsvd = ~0x6040BF47u},
    {.name = "GRSTCTL", .offset = kGrstctl, .reset = kAhbidl, .ro = kAhbidl | (1u << 30),
     .rsvd = 0x3FFFF808u},
    {.name = "GINTSTS", .offset = DOLV_OTG_OFFSET(GINTSTS), .reset = 0x04000020u,
     .ro = 0x0F4F03F5u & ~kGintstsEvents, .w1c = kGintstsEvents, .rsvd = 0x00000000u},
    {.name = "GINTMSK", .offset = DOLV_OTG_OFFSET(GINTMSK), .rsvd = 0x00000001u},
    {.name = "GRXSTSR", .offset = DOLV_OTG_OFFSET(GRXSTSR), .ro = 0xFFFFFFFFu},
    {.name = "GRXSTSP", .offset = DOLV_OTG_OFFSET(GRXSTSP), .ro = 0xFFFFFFFFu},
    {.name = "GRXFSIZ", .offset = DOLV_OTG_OFFSET(GRXFSIZ), .reset = 0x00000200u,
     .rsvd = 0xFFFF0000u},
    {.name = "DIEPTXF0", .offset = DOLV_OTG_OFFSET(DIEPTXF0_HNPTXFSIZ), .reset = 0x02000200u},
    {.name = "HNPTXSTS", .offset = DOLV_OTG_OFFSET(HNPTXSTS), .reset = 0x00080200u,
     .ro = 0xFFFFFFFFu},
    {.name = "GCCFG", .offset = kGccfg, .ro = 0x0000000Fu, .rsvd = 0xFF00FFF0u},
    {.name = "CID", .offset = DOLV_OTG_OFFSET(CID), .reset = 0x00005000u},
};

UsbOtgHs* g_usb;

} // namespace

UsbOtgHs::UsbOtgHs() : Peripheral("OTG_HS", USB_OTG_HS_BASE, 0x400), regs_(*this, kRegisters) {
    regs_.pre_read(kGotgctl, [this](unsigned, uint32_t stored) {
        return (stored & ~kBsvld) | (b_session_valid() ? kBsvld : 0);
    });
    regs_.post_write(kGrstctl, [this](unsigned, uint32_t, uint32_t now) {
        if (now & kCsrst) { // the core soft reset: done at once, the registers to reset
            regs_.reset();
        }
    });
    rcc_on_reset(RccBus::Ahb2First, kEnableBit, [this] { regs_.reset(); });
}

bool UsbOtgHs::clocked() const {
    return rcc_clock_enabled(RccBus::Ahb2First, kEnableBit) &&
           !rcc_in_reset(RccBus::Ahb2First, kEnableBit);
}

bool UsbOtgHs::b_session_valid() {
    uint32_t gotgctl = regs_.value(kGotgctl);
    if (gotgctl & USB_OTG_GOTGCTL_BVALOEN) {
        return (gotgctl & USB_OTG_GOTGCTL_BVALOVAL) != 0;
    }
    return (regs_.value(kGccfg) & USB_OTG_GCCFG_VBDEN) && vbus_;
}

uint32_t UsbOtgHs::read(uint32_t offset, unsigned width) {
    return clocked() ? regs_.read(offset, width) : 0;
}

void UsbOtgHs::write(uint32_t offset, unsigned width, uint32_t value) {
    if (!clocked()) {
        return; // no clock: the write is lost
    }
    std::string why;
    if (!usb_phy_ready(&why)) {
        std::fprintf(stderr, "\r\n[simulated chip] OTG_HS used while its PHY does not run: %s\r\n",
                     why.c_str());
        cpu::exit(cpu::kExitHalted);
    }
    regs_.write(offset, width, value);
}

UsbOtgHs& attach_usb_otg_hs() {
    if (g_usb == nullptr) {
        attach_system_config();
        g_usb = new UsbOtgHs();
    }
    return *g_usb;
}

UsbOtgHs* usb_otg_hs() {
    return g_usb;
}

} // namespace dolv::sim
