/*
 * Models the device side of a USB core between firmware, which reads and writes its registers, and
 * host code, which calls bus functions. A register write goes through write() into one of five
 * banks, where hooks set up in the constructor apply the side effects; setup(), in() and out()
 * work on the same stored registers from the other side, moving data by DMA and setting flags.
 * Both paths end in update_line(), which derives the interrupt level from those flags.
 * Transactions are answered only once bus_reset() has completed, and a change of connected()
 * reaches the host as a delayed event.
 */
#include "dolv/sim/usb.h"

#include "dolv/cpu.h"
#include "dolv/sim/rcc.h"
#include "dolv/sim/system_config.h"
#include "stm32u5xx.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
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

// Device mode: the device block, the IN and OUT endpoints' registers (nine each), the power and
// clock gating register, each relative to its bank's base.
constexpr uint32_t kDcfg = 0x00, kDctl = 0x04, kDsts = 0x08, kDiepmsk = 0x10, kDoepmsk = 0x14,
                   kDaint = 0x18, kDaintmsk = 0x1C;
constexpr uint32_t kEpctl = 0x00, kEpint = 0x08, kEptsiz = 0x10, kEpdma = 0x14, kDtxfsts = 0x18;
constexpr unsigned kEndpoints = USB_OTG_HS_ENDPOINTS;

// Besides marking what firmware clears by writing 1, this mask filters daint(). DIEPINT holds 0x80
// set as a read-only bit, and leaving it out here keeps it from counting as a pending event.
constexpr uint32_t kDiepintW1c = 0x0000205Bu; // XFRC, EPDISD, TOC, ITTXFE, INEPNE, NAK
constexpr uint32_t kDoepintW1c = 0x0000737Bu; // XFRC, EPDISD, STUP, OTEPDIS, STSPHSRX, B2BSTUP,
                                              // OUTPKTERR, BNA, BERR, NAK, NYET
// EPENA, EPDIS, SD1PID, SD0PID, SNAK, CNAK, TXFNUM, STALL, EPTYP, NAKSTS, EONUM, USBAEP, MPSIZ
constexpr uint32_t kEpctlUsed = 0xFFEF87FFu;
constexpr uint32_t kEpctlWriteOnly = USB_OTG_DEPCTL_SNAK | USB_OTG_DEPCTL_CNAK |
                                     USB_OTG_DEPCTL_SD0PID | (1u << 29);

// DCTL resets with SDIS set, so after a reset connected() stays false until firmware clears it.
// DSTS is read-only to firmware and changed by the model through value(), while DAINT is computed
// by its read hook. DAINTMSK's 0x01FF01FF is nine IN bits in the low half and nine OUT bits in the
// high half, the layout daint() produces.
const chip::RegisterInfo kDeviceRegisters[] = {
    {.name = "DCFG", .offset = kDcfg, .reset = 0x02200000u, .rsvd = ~0x03001FF7u},
    {.name = "DCTL", .offset = kDctl, .reset = USB_OTG_DCTL_SDIS, .ro = 0x0000000Cu,
     .rsvd = ~0x00000FFFu, .wo = 0x00000780u},
    {.name = "DSTS", .offset = kDsts, .reset = 0x00000010u, .ro = 0xFFFFFFFFu},
    {.name = "DIEPMSK", .offset = kDiepmsk, .rsvd = ~0x0000235Bu},
    {.name = "DOEPMSK", .offset = kDoepmsk, .rsvd = ~0x0000337Bu},
    {.name = "DAINT", .offset = kDaint, .ro = 0xFFFFFFFFu},
    {.name = "DAINTMSK", .offset = kDaintmsk, .rsvd = ~0x01FF01FFu},
};

const chip::RegisterInfo kInEndpointRegisters[] = {
    {.name = "DIEPCTL", .offset = kEpctl, .ro = USB_OTG_DEPCTL_NAKSTS, .rsvd = ~kEpctlUsed,
     .wo = kEpctlWriteOnly},
    {.name = "DIEPINT", .offset = kEpint, .reset = 0x00000080u, .ro = 0x00000080u,
     .w1c = kDiepintW1c, .rsvd = ~(kDiepintW1c | 0x80u)},
    {.name = "DIEPTSIZ", .offset = kEptsiz, .rsvd = 0x80000000u},
    {.name = "DIEPDMA", .offset = kEpdma},
    {.name = "DTXFSTS", .offset = kDtxfsts, .reset = 0x00000200u, .ro = 0xFFFFFFFFu},
};

const chip::RegisterInfo kOutEndpointRegisters[] = {
    {.name = "DOEPCTL", .offset = kEpctl, .ro = USB_OTG_DEPCTL_NAKSTS, .rsvd = ~kEpctlUsed,
     .wo = kEpctlWriteOnly},
    {.name = "DOEPINT", .offset = kEpint, .w1c = kDoepintW1c, .rsvd = ~kDoepintW1c},
    {.name = "DOEPTSIZ", .offset = kEptsiz, .rsvd = 0x80000000u},
    {.name = "DOEPDMA", .offset = kEpdma},
};

const chip::RegisterInfo kPowerRegisters[] = {
    {.name = "PCGCCTL", .offset = 0x00, .ro = 0x00000010u, .rsvd = ~0x00000013u},
};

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

// Null until attach_usb_otg_hs() creates the instance, so callers of usb_otg_hs() must allow for
// null.
UsbOtgHs* g_usb;

} // namespace

UsbOtgHs::UsbOtgHs()
    : Peripheral("OTG_HS", USB_OTG_HS_BASE, 0x1000), regs_(*this, kRegisters),
      device_(std::make_unique<chip::RegisterBank>(*this, kDeviceRegisters, std::size(kDeviceRegisters),
                                                   USB_OTG_DEVICE_BASE)),
      in_eps_(std::make_unique<chip::RegisterBank>(*this, kInEndpointRegisters,
                                                   std::size(kInEndpointRegisters),
                                                   USB_OTG_IN_ENDPOINT_BASE, kEndpoints,
                                                   USB_OTG_EP_REG_SIZE)),
      out_eps_(std::make_unique<chip::RegisterBank>(*this, kOutEndpointRegisters,
                                                    std::size(kOutEndpointRegisters),
                                                    USB_OTG_OUT_ENDPOINT_BASE, kEndpoints,
                                                    USB_OTG_EP_REG_SIZE)),
      power_(std::make_unique<chip::RegisterBank>(*this, kPowerRegisters, std::size(kPowerRegisters),
                                                  USB_OTG_PCGCCTL_BASE)),
      line_(OTG_HS_IRQn) {
    regs_.pre_read(kGotgctl, [this](unsigned, uint32_t stored) {
        return (stored & ~kBsvld) | (b_session_valid() ? kBsvld : 0);
    });
    regs_.post_write(kGrstctl, [this](unsigned, uint32_t, uint32_t now) {
        // reset_all() also puts GRSTCTL back to its reset value, so firmware polling CSRST reads
        // it clear straight away. DCTL's SDIS returns with the rest, which takes the device off
        // the bus until firmware clears it again.
        if (now & kCsrst) { // the core soft reset: done at once, the registers to reset
            reset_all();
        }
        // FIFO flushes end at once (no FIFOs in DMA mode)
        regs_.value(kGrstctl) &= ~(USB_OTG_GRSTCTL_RXFFLSH | USB_OTG_GRSTCTL_TXFFLSH);
    });
    regs_.pre_read(DOLV_OTG_OFFSET(GINTSTS), [this](unsigned, uint32_t stored) {
        return gintsts(stored);
    });
    device_->pre_read(kDaint, [this](unsigned, uint32_t) { return daint(); });
    // The address is programmed at SET_ADDRESS's setup stage; the core answers the status stage
    // (the next IN on EP0) at the old one.
    device_->post_write(kDcfg, [this](unsigned, uint32_t old, uint32_t now) {
        // Comparing the address bits keeps writes to other DCFG fields from recording an old
        // address. For SET_ADDRESS 1 the write changes DAD from 0 to 1 and old_address_ becomes 0,
        // so answers() accepts both 0 and 1 until in() completes a transfer on EP0 and drops the
        // old one.
        if ((old ^ now) & USB_OTG_DCFG_DAD) {
            old_address_ = uint8_t((old & USB_OTG_DCFG_DAD) >> USB_OTG_DCFG_DAD_Pos);
        }
    });

    // Endpoint control: EPENA is set by software and cleared by the core; EPDIS disables an
    // enabled endpoint; SNAK and CNAK set and clear NAKSTS.
    for (chip::RegisterBank* bank : {in_eps_.get(), out_eps_.get()}) {
        bool in = bank == in_eps_.get();
        bank->pre_write(kEpctl, [this, bank](unsigned ep, uint32_t old, uint32_t value) {
            uint32_t next = value;
            // Writing 0 to EPENA does not disarm: a read-modify-write that changes another field
            // keeps the transfer armed.
            next |= old & USB_OTG_DEPCTL_EPENA;
            if (value & USB_OTG_DEPCTL_SNAK) {
                next |= USB_OTG_DEPCTL_NAKSTS;
            } else if (value & USB_OTG_DEPCTL_CNAK) {
                next &= ~USB_OTG_DEPCTL_NAKSTS;
            } else {
                // With neither command the old NAKSTS is carried over, whatever the written word
                // had in that place. When both commands are written, SNAK wins by being tested
                // first.
                next = (next & ~USB_OTG_DEPCTL_NAKSTS) | (old & USB_OTG_DEPCTL_NAKSTS);
            }
            // The test uses the old EPENA: EPDIS on an idle endpoint raises no EPDISD, and a word
            // with both EPENA and EPDIS on a running endpoint leaves it disabled. write() calls
            // update_line() after the bank, so the new flag reaches the interrupt line.
            if ((value & USB_OTG_DEPCTL_EPDIS) && (old & USB_OTG_DEPCTL_EPENA)) {
                next &= ~USB_OTG_DEPCTL_EPENA;
                bank->value(ep, kEpint) |= USB_OTG_DEPINT_EPDISD;
            }
            next &= ~USB_OTG_DEPCTL_EPDIS;
            if (ep == 0) { // EP0 is always active and a control endpoint
                next = (next | USB_OTG_DEPCTL_USBAEP) & ~USB_OTG_DEPCTL_EPTYP;
            }
            return next;
        });
        bank->post_write(kEpctl, [this, in](unsigned ep, uint32_t old, uint32_t now) {
            if (!(old & USB_OTG_DEPCTL_EPENA) && (now & USB_OTG_DEPCTL_EPENA)) {
                // A SETUP that came while EP0 OUT was idle is delivered into this arming and uses
                // it up: deliver_setup() clears EPENA again, and firmware must arm once more for
                // data or status.
                if (!in && ep == 0 && pending_setup_) {
                    deliver_setup();
                }
                if (armed_) {
                    // The delay lets the firmware's register write finish before the host acts on
                    // the endpoint. armed_ is tested again when the event runs, since the listener
                    // may have been removed in that 1 us.
                    cpu::after_ns(1000, [this, in, ep] {
                        if (armed_) {
                            armed_(in, ep);
                        }
                    });
                }
            }
        });
    }
    rcc_on_reset(RccBus::Ahb2First, kEnableBit, [this] { reset_all(); });
}

UsbOtgHs::~UsbOtgHs() = default;

// Shared by the CSRST write and the RCC reset. The banks go back first, so update_line() and
// check_connect() judge the reset state and a device that was on the bus is reported as gone.
// was_connected_ is kept because check_connect() compares with it.
void UsbOtgHs::reset_all() {
    regs_.reset();
    device_->reset();
    in_eps_->reset();
    out_eps_->reset();
    power_->reset();
    pending_setup_.reset();
    old_address_.reset();
    enumerated_ = false;
    suspended_ = false;
    update_line();
    check_connect();
}

// Bit ep stands for an IN endpoint and bit 16 + ep for an OUT one. When the common masks let the
// flags through, STUP on EP0 gives bit 16 and XFRC on IN endpoint 2 gives bit 2.
uint32_t UsbOtgHs::daint() {
    uint32_t bits = 0;
    uint32_t in_mask = device_->value(kDiepmsk);
    uint32_t out_mask = device_->value(kDoepmsk);
    for (unsigned ep = 0; ep < kEndpoints; ep++) {
        if (in_eps_->value(ep, kEpint) & in_mask & kDiepintW1c) {
            bits |= 1u << ep;
        }
        if (out_eps_->value(ep, kEpint) & out_mask & kDoepintW1c) {
            bits |= 1u << (16 + ep);
        }
    }
    return bits;
}

// IEPINT, OEPINT and OTGINT are summaries: the stored bits are dropped and rebuilt from the
// endpoint flags under DAINTMSK and from GOTGINT. Firmware therefore ends them by clearing the
// source, not by writing GINTSTS.
uint32_t UsbOtgHs::gintsts(uint32_t stored) {
    uint32_t active = daint() & device_->value(kDaintmsk);
    stored &= ~(USB_OTG_GINTSTS_IEPINT | USB_OTG_GINTSTS_OEPINT | USB_OTG_GINTSTS_OTGINT);
    if (active & 0x0000FFFFu) {
        stored |= USB_OTG_GINTSTS_IEPINT;
    }
    if (active & 0xFFFF0000u) {
        stored |= USB_OTG_GINTSTS_OEPINT;
    }
    if (regs_.value(DOLV_OTG_OFFSET(GOTGINT)) != 0) {
        stored |= USB_OTG_GINTSTS_OTGINT;
    }
    return stored;
}

// Code that changes flags through value() bypasses write() and has to call this itself; otherwise
// the line would keep its old level until the next register write.
void UsbOtgHs::update_line() {
    bool on = clocked() && (regs_.value(DOLV_OTG_OFFSET(GAHBCFG)) & USB_OTG_GAHBCFG_GINT) &&
              (gintsts(regs_.value(DOLV_OTG_OFFSET(GINTSTS))) &
               regs_.value(DOLV_OTG_OFFSET(GINTMSK))) != 0;
    line_.set(on);
}

void UsbOtgHs::set_vbus_sensed(bool present) {
    vbus_ = present;
    check_connect();
}

bool UsbOtgHs::connected() {
    return clocked() && (regs_.value(DOLV_OTG_OFFSET(GUSBCFG)) & USB_OTG_GUSBCFG_FDMOD) &&
           b_session_valid() && !(device_->value(kDctl) & USB_OTG_DCTL_SDIS);
}

bool UsbOtgHs::wants_high_speed() {
    return (device_->value(kDcfg) & USB_OTG_DCFG_DSPD) == 0;
}

// Reports changes, not states, so it can be called after every register write. The listener gets
// the value captured at the change, 1 us later. Losing the connection also ends the enumeration,
// so a new bus_reset() is needed before the device answers again.
void UsbOtgHs::check_connect() {
    bool now = connected();
    if (now == was_connected_) {
        return;
    }
    was_connected_ = now;
    if (!now) {
        enumerated_ = false;
    }
    if (connect_) {
        cpu::after_ns(1000, [this, now] {
            if (connect_) {
                connect_(now);
            }
        });
    }
}

bool UsbOtgHs::answers(uint8_t address) {
    if (!connected() || !enumerated_ || suspended_) {
        return false;
    }
    uint32_t own = (device_->value(kDcfg) & USB_OTG_DCFG_DAD) >> USB_OTG_DCFG_DAD_Pos;
    return own == address || (old_address_ && *old_address_ == address);
}

void UsbOtgHs::bus_reset(bool high_speed) {
    if (!connected()) {
        return;
    }
    enumerated_ = false;
    suspended_ = false;
    pending_setup_.reset();
    device_->value(kDsts) &= ~USB_OTG_DSTS_SUSPSTS;
    regs_.value(DOLV_OTG_OFFSET(GINTSTS)) |= USB_OTG_GINTSTS_USBRST;
    update_line();
    // The speed is settled at the start of the reset: high speed needs both the port's offer and
    // DCFG's request, and a DCFG write during the 10 us does not alter it.
    bool hs = high_speed && wants_high_speed();
    cpu::after_ns(10'000, [this, hs] {
        if (!connected()) {
            return;
        }
        uint32_t& dsts = device_->value(kDsts);
        // ENUMSPD 0 is high speed and 3 is full speed. enumerated_ is set here and nowhere else,
        // so transactions before this point get NoDevice.
        dsts = (dsts & ~USB_OTG_DSTS_ENUMSPD) | ((hs ? 0u : 3u) << USB_OTG_DSTS_ENUMSPD_Pos);
        regs_.value(DOLV_OTG_OFFSET(GINTSTS)) |= USB_OTG_GINTSTS_ENUMDNE;
        enumerated_ = true;
        update_line();
    });
}

void UsbOtgHs::suspend() {
    if (!connected() || suspended_) {
        return;
    }
    suspended_ = true;
    device_->value(kDsts) |= USB_OTG_DSTS_SUSPSTS;
    regs_.value(DOLV_OTG_OFFSET(GINTSTS)) |= USB_OTG_GINTSTS_USBSUSP | USB_OTG_GINTSTS_ESUSP;
    update_line();
}

void UsbOtgHs::resume() {
    if (!connected() || !suspended_) {
        return;
    }
    suspended_ = false;
    device_->value(kDsts) &= ~USB_OTG_DSTS_SUSPSTS;
    regs_.value(DOLV_OTG_OFFSET(GINTSTS)) |= USB_OTG_GINTSTS_WKUINT;
    update_line();
}

void UsbOtgHs::session_end() {
    // The pull-up is left as it is, but the device stays silent until another bus_reset()
    // completes.
    enumerated_ = false;
    suspended_ = false;
    if (clocked()) {
        regs_.value(DOLV_OTG_OFFSET(GOTGINT)) |= USB_OTG_GOTGINT_SEDET;
        update_line();
    }
}

void UsbOtgHs::deliver_setup() {
    uint32_t& ctl = out_eps_->value(0, kEpctl);
    // Called both when a SETUP arrives and when EP0 OUT is armed; whichever comes second finds
    // both conditions met and delivers.
    if (!(ctl & USB_OTG_DEPCTL_EPENA) || !pending_setup_) {
        return;
    }
    uint32_t& dma = out_eps_->value(0, kEpdma);
    if (!chip::master_write(dma, pending_setup_->data(), 8)) {
        std::fprintf(stderr, "\r\n[simulated chip] OTG_HS: EP0's OUT DMA address 0x%08X is not memory\r\n",
                     unsigned(dma));
        cpu::exit(cpu::kExitHalted);
    }
    dma += 8;
    uint32_t& size = out_eps_->value(0, kEptsiz);
    // STUPCNT counts down and stops at 0: 3 becomes 2, and 0 stays 0 while the packet is still
    // delivered.
    uint32_t count = (size & USB_OTG_DOEPTSIZ_STUPCNT) >> USB_OTG_DOEPTSIZ_STUPCNT_Pos;
    if (count > 0) {
        size = (size & ~USB_OTG_DOEPTSIZ_STUPCNT) | ((count - 1) << USB_OTG_DOEPTSIZ_STUPCNT_Pos);
    }
    ctl &= ~USB_OTG_DEPCTL_EPENA;
    out_eps_->value(0, kEpint) |= USB_OTG_DOEPINT_STUP;
    pending_setup_.reset();
    update_line();
}

UsbHandshake UsbOtgHs::setup(uint8_t address, const uint8_t packet[8]) {
    if (!answers(address)) {
        return UsbHandshake::NoDevice;
    }
    // A SETUP ends what EP0 was doing and clears its stall
    in_eps_->value(0, kEpctl) &= ~(USB_OTG_DEPCTL_EPENA | USB_OTG_DEPCTL_STALL);
    out_eps_->value(0, kEpctl) &= ~USB_OTG_DEPCTL_STALL;
    std::array<uint8_t, 8> p;
    std::memcpy(p.data(), packet, 8);
    // Ack means the packet was accepted, not that firmware has it: with EP0 OUT idle it waits
    // here, and a second SETUP replaces it.
    pending_setup_ = p;
    deliver_setup();
    return UsbHandshake::Ack;
}

UsbInResult UsbOtgHs::in(uint8_t address, unsigned ep) {
    UsbInResult r;
    if (!answers(address) || ep >= kEndpoints) {
        return r;
    }
    uint32_t& ctl = in_eps_->value(ep, kEpctl);
    if (ctl & USB_OTG_DEPCTL_STALL) {
        r.handshake = UsbHandshake::Stall;
        return r;
    }
    if (!(ctl & USB_OTG_DEPCTL_EPENA) || (ctl & USB_OTG_DEPCTL_NAKSTS) ||
        (ep != 0 && !(ctl & USB_OTG_DEPCTL_USBAEP))) {
        r.handshake = UsbHandshake::Nak;
        return r;
    }
    uint32_t& size = in_eps_->value(ep, kEptsiz);
    uint32_t& dma = in_eps_->value(ep, kEpdma);
    // EP0's size field is 7 bits wide, so it needs its own mask. A size of 0 is a valid
    // zero-length transfer: no memory is read and the DMA address is not checked.
    uint32_t bytes = size & (ep == 0 ? 0x7Fu : USB_OTG_DEPTSIZ_XFRSIZ);
    r.data.resize(bytes);
    if (bytes > 0 && !chip::master_read(dma, r.data.data(), bytes)) {
        std::fprintf(stderr, "\r\n[simulated chip] OTG_HS: IN endpoint %u's DMA address 0x%08X is not memory\r\n",
                     ep, unsigned(dma));
        cpu::exit(cpu::kExitHalted);
    }
    dma += bytes;
    size &= ~(USB_OTG_DEPTSIZ_XFRSIZ | USB_OTG_DEPTSIZ_PKTCNT);
    ctl &= ~USB_OTG_DEPCTL_EPENA;
    in_eps_->value(ep, kEpint) |= USB_OTG_DEPINT_XFRC;
    if (ep == 0) {
        old_address_.reset();
    }
    update_line();
    r.handshake = UsbHandshake::Ack;
    return r;
}

UsbHandshake UsbOtgHs::out(uint8_t address, unsigned ep, const uint8_t* data, size_t bytes) {
    if (!answers(address) || ep >= kEndpoints) {
        return UsbHandshake::NoDevice;
    }
    uint32_t& ctl = out_eps_->value(ep, kEpctl);
    if (ctl & USB_OTG_DEPCTL_STALL) {
        return UsbHandshake::Stall;
    }
    uint32_t& size = out_eps_->value(ep, kEptsiz);
    uint32_t room = size & USB_OTG_DEPTSIZ_XFRSIZ;
    // Data larger than the armed size gets a NAK with the transfer left armed, instead of being
    // cut or written past the buffer.
    if (!(ctl & USB_OTG_DEPCTL_EPENA) || (ctl & USB_OTG_DEPCTL_NAKSTS) ||
        (ep != 0 && !(ctl & USB_OTG_DEPCTL_USBAEP)) || bytes > room) {
        return UsbHandshake::Nak;
    }
    uint32_t& dma = out_eps_->value(ep, kEpdma);
    if (bytes > 0 && !chip::master_write(dma, data, bytes)) {
        std::fprintf(stderr, "\r\n[simulated chip] OTG_HS: OUT endpoint %u's DMA address 0x%08X is not memory\r\n",
                     ep, unsigned(dma));
        cpu::exit(cpu::kExitHalted);
    }
    dma += uint32_t(bytes);
    // XFRSIZ keeps the unused room, from which firmware works out the received length: 512 armed
    // and 100 received leaves 412. STUPCNT, in the bits above, is preserved on EP0.
    size = (size & ~(USB_OTG_DEPTSIZ_XFRSIZ | USB_OTG_DEPTSIZ_PKTCNT)) | (room - uint32_t(bytes));
    ctl &= ~USB_OTG_DEPCTL_EPENA;
    out_eps_->value(ep, kEpint) |= USB_OTG_DEPINT_XFRC;
    update_line();
    return UsbHandshake::Ack;
}

bool UsbOtgHs::clocked() const {
    return rcc_clock_enabled(RccBus::Ahb2First, kEnableBit) &&
           !rcc_in_reset(RccBus::Ahb2First, kEnableBit);
}

bool UsbOtgHs::b_session_valid() {
    uint32_t gotgctl = regs_.value(kGotgctl);
    // With BVALOEN set the override decides alone, even against the sensed VBUS. Without it, VBUS
    // counts only while GCCFG's VBDEN is set.
    if (gotgctl & USB_OTG_GOTGCTL_BVALOEN) {
        return (gotgctl & USB_OTG_GOTGCTL_BVALOVAL) != 0;
    }
    return (regs_.value(kGccfg) & USB_OTG_GCCFG_VBDEN) && vbus_;
}

chip::RegisterBank* UsbOtgHs::bank(uint32_t offset) {
    for (chip::RegisterBank* b : {&regs_, device_.get(), in_eps_.get(), out_eps_.get(), power_.get()}) {
        if (b->contains(offset)) {
            return b;
        }
    }
    return nullptr;
}

uint32_t UsbOtgHs::read(uint32_t offset, unsigned width) {
    chip::RegisterBank* b = clocked() ? bank(offset) : nullptr;
    return b != nullptr ? b->read(offset, width) : 0;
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
    if (chip::RegisterBank* b = bank(offset)) {
        b->write(offset, width, value);
    }
    // Run after the bank so both see the new register contents: the write may have cleared a flag,
    // changed a mask, or touched FDMOD, SDIS, the override or VBDEN, which decide connected().
    update_line();
    check_connect();
}

UsbOtgHs& attach_usb_otg_hs() {
    // A second call returns the existing instance. The system configuration is attached first,
    // since write() relies on usb_phy_ready().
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
