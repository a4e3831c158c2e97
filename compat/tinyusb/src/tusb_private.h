// Inside the device stack: the controller port's calls (dcd_*), the core's events and the
// network class's hooks.
#pragma once

#include "tusb.h"

#include <stdint.h>

namespace tusb_internal {

enum class EventType : uint8_t { BusReset, Setup, XferComplete, Suspend, Resume, Unplugged };

struct Event {
    EventType type;
    uint8_t ep_addr; // XferComplete: endpoint address (0x80 bit: IN)
    uint16_t len;    // XferComplete: bytes moved
    uint8_t setup[8];
};

// From the port, in the interrupt handler.
void usbd_event_from_isr(const Event& event);

// ---- The port (one controller) ----
void dcd_init(uint8_t rhport, bool high_speed);
void dcd_int_handler(uint8_t rhport);
tusb_speed_t dcd_speed(uint8_t rhport);
void dcd_set_address(uint8_t rhport, uint8_t address);
// Opens an endpoint (address, attributes' type, packet size).
void dcd_edpt_open(uint8_t rhport, uint8_t ep_addr, uint8_t type, uint16_t max_packet);
void dcd_edpt_close_all(uint8_t rhport);
// Starts a transfer of len bytes from or into buffer (memory the controller's DMA reaches).
bool dcd_edpt_xfer(uint8_t rhport, uint8_t ep_addr, uint8_t* buffer, uint16_t len);
void dcd_edpt_stall(uint8_t rhport, uint8_t ep_addr);
void dcd_edpt_clear_stall(uint8_t rhport, uint8_t ep_addr);
// Arms endpoint 0 for the next SETUP packet.
void dcd_ep0_setup_prepare(uint8_t rhport);

// ---- The network class ----
void ncmd_reset(void);
// The configuration was set: opens the notification endpoint.
void ncmd_open(uint8_t rhport, const uint8_t* configuration, uint16_t length);
// SET_INTERFACE of the data interface; false: refuse.
bool ncmd_set_interface(uint8_t rhport, uint8_t interface, uint8_t alternate);
uint8_t ncmd_get_interface(uint8_t interface);
// A class request to one of its interfaces at the setup stage (true: handled with
// tud_control_xfer), and its data stage when it had one.
bool ncmd_control_setup(uint8_t rhport, const tusb_control_request_t* request);
void ncmd_control_complete(uint8_t rhport, const tusb_control_request_t* request);
// A transfer on one of its endpoints ended.
void ncmd_xfer_complete(uint8_t rhport, uint8_t ep_addr, uint16_t len);

} // namespace tusb_internal
