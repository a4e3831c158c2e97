// The port to the STM32U5's USB OTG high-speed controller in device mode, with its internal DMA
// (buffer DMA mode): each transfer is handed to the controller whole, and its end comes back as
// the endpoint's transfer-complete interrupt.

#include "tusb_private.h"

#include <stm32u5xx.h>

#include <string.h>

namespace tusb_internal {

namespace {

// Programs the controller's registers to open, start, stall and close endpoints, and turns its
// interrupts into events for the device stack. dcd_init must come first, then a bus reset arms
// endpoint 0 for SETUP packets; other endpoints have to be opened before a transfer is started on
// them. dcd_edpt_xfer records the size it asked for, and dcd_int_handler later uses that record to
// report the length moved. Buffers go to the DMA by address, so they must stay valid and untouched
// until the completion event.
constexpr unsigned kEndpoints = USB_OTG_HS_ENDPOINTS;
constexpr uint16_t kEp0Size = 64;

// Kept per direction and indexed by endpoint number without the direction bit, so 0x82 uses
// in_state[2] and 0x02 uses out_state[2].
struct EndpointState {
    uint16_t max_packet;
    uint16_t requested; // bytes of the running transfer
};

EndpointState in_state[kEndpoints];
EndpointState out_state[kEndpoints];

// Three SETUP packets back to back fit (the controller's setup count).
alignas(4) uint8_t setup_buffer[24];

inline USB_OTG_DeviceTypeDef* dev() {
    return USB_OTG_HS_DEVICE;
}

// Rounds up: 1542 bytes in 512-byte packets make 4. A zero length still counts as one, since an
// empty transfer is one empty packet. Any other length needs a nonzero max_packet, which opening
// the endpoint supplies.
uint32_t packets(uint16_t len, uint16_t max_packet) {
    return len == 0 ? 1u : (uint32_t)((len + max_packet - 1) / max_packet);
}

} // namespace

void dcd_init(uint8_t, bool high_speed) {
    // Device mode, the turnaround time for a 16-bit interface at high speed
    USB_OTG_HS->GUSBCFG = (USB_OTG_HS->GUSBCFG & ~(USB_OTG_GUSBCFG_FHMOD | USB_OTG_GUSBCFG_TRDT)) |
                          USB_OTG_GUSBCFG_FDMOD | (9UL << USB_OTG_GUSBCFG_TRDT_Pos);
    dev()->DCFG = (dev()->DCFG & ~(USB_OTG_DCFG_DSPD | USB_OTG_DCFG_DAD)) |
                  (high_speed ? 0UL : 3UL) | USB_OTG_DCFG_NZLSOHSK;
    memset(in_state, 0, sizeof(in_state));
    memset(out_state, 0, sizeof(out_state));
    in_state[0].max_packet = kEp0Size;
    out_state[0].max_packet = kEp0Size;

    dev()->DIEPMSK = USB_OTG_DEPINT_XFRC;
    dev()->DOEPMSK = USB_OTG_DEPINT_XFRC | USB_OTG_DOEPINT_STUP;
    dev()->DAINTMSK = (1UL << 0) | (1UL << 16);
    // Status bits are cleared by writing ones, so stale ones go before the sources are unmasked
    // and GINT lets interrupts through.
    USB_OTG_HS->GINTSTS = 0xFFFFFFFFUL;
    USB_OTG_HS->GINTMSK = USB_OTG_GINTMSK_USBRST | USB_OTG_GINTMSK_ENUMDNEM |
                          USB_OTG_GINTMSK_USBSUSPM | USB_OTG_GINTMSK_WUIM |
                          USB_OTG_GINTMSK_IEPINT | USB_OTG_GINTMSK_OEPINT |
                          USB_OTG_GINTMSK_OTGINT;
    USB_OTG_HS->GAHBCFG = USB_OTG_GAHBCFG_DMAEN | USB_OTG_GAHBCFG_GINT;
    // On the bus
    dev()->DCTL &= ~USB_OTG_DCTL_SDIS;
}

tusb_speed_t dcd_speed(uint8_t) {
    uint32_t speed = (dev()->DSTS & USB_OTG_DSTS_ENUMSPD) >> USB_OTG_DSTS_ENUMSPD_Pos;
    // The field is valid once enumeration is done, which is when the BusReset event is posted.
    return speed == 0 ? TUSB_SPEED_HIGH : TUSB_SPEED_FULL;
}

void dcd_set_address(uint8_t, uint8_t address) {
    dev()->DCFG = (dev()->DCFG & ~USB_OTG_DCFG_DAD) | ((uint32_t)address << USB_OTG_DCFG_DAD_Pos);
}

// Offers room for three 8-byte SETUP packets, the 24 bytes of setup_buffer. The DMA address is
// written again each time because the controller advances it as it stores packets.
void dcd_ep0_setup_prepare(uint8_t) {
    USB_OTG_OUTEndpointTypeDef* ep = USB_OTG_HS_OUTEP(0);
    ep->DOEPTSIZ = (3UL << USB_OTG_DOEPTSIZ_STUPCNT_Pos) | (1UL << USB_OTG_DEPTSIZ_PKTCNT_Pos) |
                   sizeof(setup_buffer);
    ep->DOEPDMA = (uint32_t)(uintptr_t)setup_buffer;
    ep->DOEPCTL |= USB_OTG_DEPCTL_EPENA | USB_OTG_DEPCTL_CNAK;
}

// Endpoint 0 is left out because dcd_init sets it up. The endpoint starts at DATA0 and answers NAK
// until dcd_edpt_xfer clears that. Interrupt bits for IN sit at n and for OUT at 16 + n: 0x82
// unmasks bit 2, 0x02 bit 18. An IN endpoint uses the transmit FIFO of its own number.
void dcd_edpt_open(uint8_t, uint8_t ep_addr, uint8_t type, uint16_t max_packet) {
    unsigned n = ep_addr & 0x0F;
    if (n == 0 || n >= kEndpoints) {
        return;
    }
    uint32_t ctl = (max_packet & USB_OTG_DEPCTL_MPSIZ) | ((uint32_t)type << USB_OTG_DEPCTL_EPTYP_Pos) |
                   USB_OTG_DEPCTL_USBAEP | USB_OTG_DEPCTL_SD0PID | USB_OTG_DEPCTL_SNAK;
    if (ep_addr & 0x80) {
        in_state[n] = {max_packet, 0};
        USB_OTG_HS_INEP(n)->DIEPCTL = ctl | ((uint32_t)n << USB_OTG_DIEPCTL_TXFNUM_Pos);
        dev()->DAINTMSK |= 1UL << n;
    } else {
        out_state[n] = {max_packet, 0};
        USB_OTG_HS_OUTEP(n)->DOEPCTL = ctl;
        dev()->DAINTMSK |= 1UL << (16 + n);
    }
}

void dcd_edpt_close_all(uint8_t) {
    for (unsigned n = 1; n < kEndpoints; n++) {
        USB_OTG_INEndpointTypeDef* in = USB_OTG_HS_INEP(n);
        USB_OTG_OUTEndpointTypeDef* out = USB_OTG_HS_OUTEP(n);
        if (in->DIEPCTL & USB_OTG_DEPCTL_EPENA) {
            in->DIEPCTL |= USB_OTG_DEPCTL_EPDIS | USB_OTG_DEPCTL_SNAK;
        }
        if (out->DOEPCTL & USB_OTG_DEPCTL_EPENA) {
            out->DOEPCTL |= USB_OTG_DEPCTL_EPDIS | USB_OTG_DEPCTL_SNAK;
        }
        in->DIEPCTL = 0;
        out->DOEPCTL = 0;
        // Clearing the flags keeps an old transfer's completion from being reported after the
        // endpoint is opened again.
        in->DIEPINT = 0xFFFFFFFFUL;
        out->DOEPINT = 0xFFFFFFFFUL;
    }
    dev()->DAINTMSK = (1UL << 0) | (1UL << 16);
}

// Only starts the transfer; true means it was handed over, and the end arrives as an XferComplete
// event.
bool dcd_edpt_xfer(uint8_t, uint8_t ep_addr, uint8_t* buffer, uint16_t len) {
    unsigned n = ep_addr & 0x0F;
    if (n >= kEndpoints) {
        return false;
    }
    if (ep_addr & 0x80) {
        EndpointState& s = in_state[n];
        USB_OTG_INEndpointTypeDef* ep = USB_OTG_HS_INEP(n);
        s.requested = len;
        ep->DIEPDMA = (uint32_t)(uintptr_t)buffer;
        ep->DIEPTSIZ = (packets(len, s.max_packet) << USB_OTG_DEPTSIZ_PKTCNT_Pos) | len;
        ep->DIEPCTL |= USB_OTG_DEPCTL_EPENA | USB_OTG_DEPCTL_CNAK;
    } else {
        EndpointState& s = out_state[n];
        USB_OTG_OUTEndpointTypeDef* ep = USB_OTG_HS_OUTEP(n);
        // OUT transfers are whole packets: the room is rounded up to the packet size
        uint32_t count = packets(len, s.max_packet);
        // The caller's buffer must hold the rounded size: 100 bytes asked for at 64 per packet
        // become 2 packets and 128 bytes of room. Endpoint 0 keeps the length as given.
        uint32_t room = count * s.max_packet;
        if (n == 0) {
            room = len;
        }
        s.requested = (uint16_t)room;
        // EP0 takes SETUP packets while armed: an empty status stage still needs memory for them
        if (n == 0 && buffer == nullptr) {
            buffer = setup_buffer;
        }
        ep->DOEPDMA = (uint32_t)(uintptr_t)buffer;
        uint32_t setup_count = n == 0 ? (3UL << USB_OTG_DOEPTSIZ_STUPCNT_Pos) : 0;
        ep->DOEPTSIZ = setup_count | (count << USB_OTG_DEPTSIZ_PKTCNT_Pos) | room;
        ep->DOEPCTL |= USB_OTG_DEPCTL_EPENA | USB_OTG_DEPCTL_CNAK;
    }
    return true;
}

void dcd_edpt_stall(uint8_t, uint8_t ep_addr) {
    unsigned n = ep_addr & 0x0F;
    // A control request is refused in both directions, whichever one its next stage would use.
    if (n == 0) {
        USB_OTG_HS_INEP(0)->DIEPCTL |= USB_OTG_DEPCTL_STALL;
        USB_OTG_HS_OUTEP(0)->DOEPCTL |= USB_OTG_DEPCTL_STALL;
    } else if (ep_addr & 0x80) {
        USB_OTG_HS_INEP(n)->DIEPCTL |= USB_OTG_DEPCTL_STALL;
    } else {
        USB_OTG_HS_OUTEP(n)->DOEPCTL |= USB_OTG_DEPCTL_STALL;
    }
}

// The data toggle goes back to DATA0 along with the stall, as USB requires after a cleared halt;
// otherwise host and device could disagree on the next packet.
void dcd_edpt_clear_stall(uint8_t, uint8_t ep_addr) {
    unsigned n = ep_addr & 0x0F;
    if (ep_addr & 0x80) {
        USB_OTG_HS_INEP(n)->DIEPCTL =
            (USB_OTG_HS_INEP(n)->DIEPCTL & ~USB_OTG_DEPCTL_STALL) | USB_OTG_DEPCTL_SD0PID;
    } else {
        USB_OTG_HS_OUTEP(n)->DOEPCTL =
            (USB_OTG_HS_OUTEP(n)->DOEPCTL & ~USB_OTG_DEPCTL_STALL) | USB_OTG_DEPCTL_SD0PID;
    }
}

void dcd_int_handler(uint8_t rhport) {
    uint32_t status = USB_OTG_HS->GINTSTS & USB_OTG_HS->GINTMSK;

    // Handled before the endpoint interrupts, so address and endpoints are back to their defaults
    // first. The stack hears of the reset only at the enumeration-done interrupt below, when the
    // speed is known.
    if (status & USB_OTG_GINTSTS_USBRST) {
        USB_OTG_HS->GINTSTS = USB_OTG_GINTSTS_USBRST;
        dcd_set_address(rhport, 0);
        dcd_edpt_close_all(rhport);
        dcd_ep0_setup_prepare(rhport);
    }
    if (status & USB_OTG_GINTSTS_ENUMDNE) {
        USB_OTG_HS->GINTSTS = USB_OTG_GINTSTS_ENUMDNE;
        Event e = {};
        e.type = EventType::BusReset;
        usbd_event_from_isr(e);
    }
    if (status & USB_OTG_GINTSTS_USBSUSP) {
        USB_OTG_HS->GINTSTS = USB_OTG_GINTSTS_USBSUSP | USB_OTG_GINTSTS_ESUSP;
        Event e = {};
        e.type = EventType::Suspend;
        usbd_event_from_isr(e);
    }
    if (status & USB_OTG_GINTSTS_WKUINT) {
        USB_OTG_HS->GINTSTS = USB_OTG_GINTSTS_WKUINT;
        Event e = {};
        e.type = EventType::Resume;
        usbd_event_from_isr(e);
    }
    if (status & USB_OTG_GINTSTS_OTGINT) {
        uint32_t otg = USB_OTG_HS->GOTGINT;
        // OTGINT is cleared through its source register, by writing back the bits just read.
        USB_OTG_HS->GOTGINT = otg;
        if (otg & USB_OTG_GOTGINT_SEDET) {
            Event e = {};
            e.type = EventType::Unplugged;
            usbd_event_from_isr(e);
        }
    }
    if (status & USB_OTG_GINTSTS_OEPINT) {
        uint32_t daint = dev()->DAINT & dev()->DAINTMSK;
        for (unsigned n = 0; n < kEndpoints; n++) {
            if (!(daint & (1UL << (16 + n)))) {
                continue;
            }
            USB_OTG_OUTEndpointTypeDef* ep = USB_OTG_HS_OUTEP(n);
            uint32_t flags = ep->DOEPINT;
            ep->DOEPINT = flags;
            if (n == 0 && (flags & USB_OTG_DOEPINT_STUP)) {
                // The controller wrote the packet just below its DMA address
                const uint8_t* packet = (const uint8_t*)(uintptr_t)(ep->DOEPDMA - 8U);
                Event e = {};
                e.type = EventType::Setup;
                // Copied into the event because the controller may overwrite the buffer with the
                // next SETUP before the stack runs.
                memcpy(e.setup, packet, 8);
                usbd_event_from_isr(e);
                continue;
            }
            if (flags & USB_OTG_DEPINT_XFRC) {
                uint32_t left = ep->DOEPTSIZ & USB_OTG_DEPTSIZ_XFRSIZ;
                Event e = {};
                e.type = EventType::XferComplete;
                e.ep_addr = (uint8_t)n;
                // The size field counts down as data arrives: with 2048 bytes of room and 506
                // left, 1542 came in. A short packet ends the transfer early, so this can be less
                // than asked for.
                e.len = (uint16_t)(out_state[n].requested - left);
                usbd_event_from_isr(e);
            }
        }
    }
    if (status & USB_OTG_GINTSTS_IEPINT) {
        uint32_t daint = dev()->DAINT & dev()->DAINTMSK;
        for (unsigned n = 0; n < kEndpoints; n++) {
            if (!(daint & (1UL << n))) {
                continue;
            }
            USB_OTG_INEndpointTypeDef* ep = USB_OTG_HS_INEP(n);
            uint32_t flags = ep->DIEPINT;
            ep->DIEPINT = flags & ~0x80UL;
            if (flags & USB_OTG_DEPINT_XFRC) {
                Event e = {};
                e.type = EventType::XferComplete;
                e.ep_addr = (uint8_t)(0x80 | n);
                // An IN transfer completes when all of it has been sent, so the requested size is
                // the length.
                e.len = in_state[n].requested;
                usbd_event_from_isr(e);
            }
        }
    }
}

} // namespace tusb_internal
