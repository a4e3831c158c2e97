// The device core: the event queue between the controller's interrupt and the stack's task, the
// control endpoint's transfers (setup, data, status) and the standard requests of USB 2.0
// chapter 9, with class requests handed to the network class and vendor requests to the
// application.

#include "tusb_private.h"

#include "FreeRTOS.h"
#include "queue.h"
#include "task.h"

#include <string.h>

using namespace tusb_internal;

namespace {

constexpr uint8_t kRhport = 0;
constexpr uint16_t kEp0Size = 64;
// The queue holds up to 32 events between two runs of tud_task_ext; at 12 bytes an Event its
// storage takes 384 bytes.
constexpr unsigned kQueueLength = 32;

enum : uint8_t {
    REQ_GET_STATUS = 0,
    REQ_CLEAR_FEATURE = 1,
    REQ_SET_FEATURE = 3,
    REQ_SET_ADDRESS = 5,
    REQ_GET_DESCRIPTOR = 6,
    REQ_GET_CONFIGURATION = 8,
    REQ_SET_CONFIGURATION = 9,
    REQ_GET_INTERFACE = 10,
    REQ_SET_INTERFACE = 11,
};

enum : uint8_t { RECIPIENT_DEVICE = 0, RECIPIENT_INTERFACE = 1, RECIPIENT_ENDPOINT = 2 };

StaticQueue_t queue_block;
uint8_t queue_storage[kQueueLength * sizeof(Event)];
QueueHandle_t queue = nullptr;

// Changed by the event handlers and by tusb_rhport_init. A configuration of 0 means not
// configured: tud_mounted reports it, and the teardown paths test it before they reset the network
// class.
struct {
    bool connected;
    bool suspended;
    uint8_t address;
    uint8_t configuration;
    tusb_speed_t speed;
} device;

// The control transfer in progress.
enum class Stage { Idle, DataIn, DataOut, StatusIn, StatusOut };
// A control transfer spans several events, so its progress is kept here between them: handle_setup
// and tud_control_xfer fill it in, handle_ep0_complete moves it on. There is a single set because
// a new SETUP packet replaces whatever was in progress.
struct {
    // A copy, since the callbacks of the later stages get a pointer to it long after the SETUP
    // event is gone.
    tusb_control_request_t request;
    Stage stage;
    uint8_t* buffer;
    uint16_t total;  // bytes of the data stage
    uint16_t done;   // bytes moved so far
    bool zlp;        // an IN data stage that ends on a packet boundary short of wLength
    uint8_t pending_address;
    bool vendor;     // the application's request: told of the later stages
    bool class_data; // a class request with an OUT data stage to hand over
} control;

// Data the core answers with itself (status, configuration, a copy of a descriptor).
alignas(4) uint8_t ep0_buffer[256];

bool is_in(const tusb_control_request_t* r) {
    return (r->bmRequestType & 0x80) != 0;
}

// Refuses the current request. With the stage back at Idle, handle_ep0_complete ignores a late
// completion on endpoint 0, and arming for SETUP lets the host's next request in.
void control_stall() {
    dcd_edpt_stall(kRhport, 0);
    control.stage = Stage::Idle;
    dcd_ep0_setup_prepare(kRhport);
}

// Sends one packet from where the last one ended; handle_ep0_complete adds the bytes moved to done
// and calls again. A total of 150 goes out as 64, 64 and 22.
void send_in_chunk() {
    uint16_t left = (uint16_t)(control.total - control.done);
    uint16_t chunk = left < kEp0Size ? left : kEp0Size;
    dcd_edpt_xfer(kRhport, 0x80, control.buffer + control.done, chunk);
}

// The status stage runs against the direction of the data stage, as an empty packet: IN after OUT
// data, and also IN when the request has no data stage.
void start_status_in() {
    control.stage = Stage::StatusIn;
    dcd_edpt_xfer(kRhport, 0x80, nullptr, 0);
}

void start_status_out() {
    control.stage = Stage::StatusOut;
    dcd_edpt_xfer(kRhport, 0x00, nullptr, 0);
}

// The application hears of the acknowledgement before endpoint 0 is armed again, while
// control.request still describes the transfer that ended.
void control_finished() {
    if (control.vendor) {
        tud_vendor_control_xfer_cb(kRhport, CONTROL_STAGE_ACK, &control.request);
    }
    control.stage = Stage::Idle;
    dcd_ep0_setup_prepare(kRhport);
}

// These three types carry the length of the whole set in bytes 2 and 3, low byte first, while byte
// 0 covers just their header. Bytes 0x4B 0x00 give 75. Other types have their full length in byte
// 0.
uint16_t descriptor_length(const uint8_t* d, uint8_t type) {
    if (type == TUSB_DESC_CONFIGURATION || type == TUSB_DESC_OTHER_SPEED_CONFIG ||
        type == TUSB_DESC_BOS) {
        return (uint16_t)(d[2] | d[3] << 8);
    }
    return d[0];
}

// wValue holds the type in its high byte and the index in its low byte: 0x0302 asks for string 2.
// An unknown type or a null from the callback returns false, which handle_setup turns into a
// stall.
bool get_descriptor(const tusb_control_request_t* r) {
    uint8_t type = (uint8_t)(r->wValue >> 8);
    uint8_t index = (uint8_t)(r->wValue & 0xFF);
    const uint8_t* d = nullptr;
    switch (type) {
    case TUSB_DESC_DEVICE:
        d = tud_descriptor_device_cb();
        break;
    case TUSB_DESC_CONFIGURATION:
        d = tud_descriptor_configuration_cb(index);
        break;
    case TUSB_DESC_STRING:
        d = (const uint8_t*)tud_descriptor_string_cb(index, r->wIndex);
        break;
    case TUSB_DESC_DEVICE_QUALIFIER:
        d = tud_descriptor_device_qualifier_cb();
        break;
    case TUSB_DESC_OTHER_SPEED_CONFIG:
        d = tud_descriptor_other_speed_configuration_cb(index);
        break;
    case TUSB_DESC_BOS:
        d = tud_descriptor_bos_cb();
        break;
    default:
        break;
    }
    if (d == nullptr) {
        return false;
    }
    return tud_control_xfer(kRhport, r, const_cast<uint8_t*>(d), descriptor_length(d, type));
}

// An active configuration is torn down first, even when the host selects the same value again, so
// ncmd_open starts from closed endpoints and a reset class. Value 0 stops after the teardown and
// leaves the device unconfigured.
void set_configuration(uint8_t value) {
    if (device.configuration != 0) {
        dcd_edpt_close_all(kRhport);
        ncmd_reset();
    }
    device.configuration = value;
    if (value != 0) {
        const uint8_t* c = tud_descriptor_configuration_cb(0);
        ncmd_open(kRhport, c, (uint16_t)(c[2] | c[3] << 8));
    }
}

// True means tud_control_xfer has started the next stage; false leaves the stall to handle_setup.
// Work such as setting the configuration is done before the status stage starts, so the host sees
// success after it took effect.
bool standard_request(const tusb_control_request_t* r) {
    uint8_t recipient = r->bmRequestType & 0x1F;
    switch (recipient) {
    case RECIPIENT_DEVICE:
        switch (r->bRequest) {
        case REQ_GET_DESCRIPTOR:
            return get_descriptor(r);
        case REQ_SET_ADDRESS:
            // The controller takes the address at once; the host uses it after the status stage
            dcd_set_address(kRhport, (uint8_t)(r->wValue & 0x7F));
            device.address = (uint8_t)(r->wValue & 0x7F);
            return tud_control_xfer(kRhport, r, nullptr, 0);
        case REQ_SET_CONFIGURATION:
            if (r->wValue > 1) {
                return false;
            }
            set_configuration((uint8_t)r->wValue);
            return tud_control_xfer(kRhport, r, nullptr, 0);
        case REQ_GET_CONFIGURATION:
            // The answer sits in the static ep0_buffer because the transfer goes on after this
            // function has returned; a local variable would be gone by then.
            ep0_buffer[0] = device.configuration;
            return tud_control_xfer(kRhport, r, ep0_buffer, 1);
        case REQ_GET_STATUS:
            ep0_buffer[0] = 0; // bus powered, no remote wake-up
            ep0_buffer[1] = 0;
            return tud_control_xfer(kRhport, r, ep0_buffer, 2);
        case REQ_SET_FEATURE:
        case REQ_CLEAR_FEATURE:
            return false; // neither remote wake-up nor test modes
        default:
            return false;
        }
    case RECIPIENT_INTERFACE:
        if (device.configuration == 0) {
            return false;
        }
        switch (r->bRequest) {
        case REQ_SET_INTERFACE:
            // The class decides first: its refusal must become a stall, which is no longer
            // possible once the status stage has started.
            if (!ncmd_set_interface(kRhport, (uint8_t)r->wIndex, (uint8_t)r->wValue)) {
                return false;
            }
            return tud_control_xfer(kRhport, r, nullptr, 0);
        case REQ_GET_INTERFACE:
            ep0_buffer[0] = ncmd_get_interface((uint8_t)r->wIndex);
            return tud_control_xfer(kRhport, r, ep0_buffer, 1);
        case REQ_GET_STATUS:
            ep0_buffer[0] = 0;
            ep0_buffer[1] = 0;
            return tud_control_xfer(kRhport, r, ep0_buffer, 2);
        default:
            return false;
        }
    case RECIPIENT_ENDPOINT:
        switch (r->bRequest) {
        case REQ_GET_STATUS:
            ep0_buffer[0] = 0;
            ep0_buffer[1] = 0;
            return tud_control_xfer(kRhport, r, ep0_buffer, 2);
        case REQ_CLEAR_FEATURE:
            if (r->wValue != 0) { // only ENDPOINT_HALT
                return false;
            }
            // wIndex carries the endpoint address with its direction bit, so 0x81 and 0x01 are
            // different endpoints.
            dcd_edpt_clear_stall(kRhport, (uint8_t)r->wIndex);
            return tud_control_xfer(kRhport, r, nullptr, 0);
        case REQ_SET_FEATURE:
            if (r->wValue != 0) {
                return false;
            }
            dcd_edpt_stall(kRhport, (uint8_t)r->wIndex);
            return tud_control_xfer(kRhport, r, nullptr, 0);
        default:
            return false;
        }
    default:
        return false;
    }
}

void handle_setup(const uint8_t* packet) {
    tusb_control_request_t r;
    memcpy(&r, packet, sizeof(r));
    control.request = r;
    // A SETUP packet abandons an unfinished transfer. The flags are cleared with it, or the later
    // stages of this request could be reported to the handler of the previous one.
    control.stage = Stage::Idle;
    control.vendor = false;
    control.class_data = false;
    bool ok = false;
    switch (r.bmRequestType_bit.type) {
    case TUSB_REQ_TYPE_STANDARD:
        ok = standard_request(&control.request);
        break;
    case TUSB_REQ_TYPE_CLASS:
        ok = device.configuration != 0 && ncmd_control_setup(kRhport, &control.request);
        // Remembers that ncmd_control_complete is due once the OUT data has arrived. With wLength
        // 0 there is no data, and the request goes straight to its status stage.
        control.class_data = ok && !is_in(&r) && r.wLength > 0;
        break;
    case TUSB_REQ_TYPE_VENDOR:
        control.vendor = true;
        ok = tud_vendor_control_xfer_cb(kRhport, CONTROL_STAGE_SETUP, &control.request);
        break;
    default:
        break;
    }
    if (!ok) {
        control_stall();
    }
}

// Moves the transfer to its next packet or stage. A completion in the wrong direction for the data
// stage is dropped.
void handle_ep0_complete(uint8_t ep_addr, uint16_t len) {
    bool in = (ep_addr & 0x80) != 0;
    switch (control.stage) {
    case Stage::DataIn:
        if (!in) {
            return;
        }
        control.done = (uint16_t)(control.done + len);
        if (control.done < control.total) {
            send_in_chunk();
        } else if (control.zlp) {
            control.zlp = false;
            dcd_edpt_xfer(kRhport, 0x80, nullptr, 0);
        } else {
            if (control.vendor) {
                tud_vendor_control_xfer_cb(kRhport, CONTROL_STAGE_DATA, &control.request);
            }
            start_status_out();
        }
        break;
    case Stage::DataOut:
        if (in) {
            return;
        }
        control.done = (uint16_t)(control.done + len);
        // A packet under 64 bytes ends the data early, and so does reaching the total. For 100
        // bytes, 64 arrive, then 36 end the stage; for 128, the second full packet does.
        if (len == kEp0Size && control.done < control.total) {
            uint16_t left = (uint16_t)(control.total - control.done);
            dcd_edpt_xfer(kRhport, 0x00, control.buffer + control.done,
                          left < kEp0Size ? left : kEp0Size);
        } else {
            // The handlers see the received data before the status stage tells the host that the
            // request is done.
            if (control.class_data) {
                ncmd_control_complete(kRhport, &control.request);
            }
            if (control.vendor) {
                tud_vendor_control_xfer_cb(kRhport, CONTROL_STAGE_DATA, &control.request);
            }
            start_status_in();
        }
        break;
    case Stage::StatusIn:
    case Stage::StatusOut:
        control_finished();
        break;
    case Stage::Idle:
        break;
    }
}

void bus_reset() {
    if (device.configuration != 0) {
        ncmd_reset();
    }
    device.address = 0;
    device.configuration = 0;
    device.suspended = false;
    // The speed is read again at each reset because it is settled during the bus reset.
    device.speed = dcd_speed(kRhport);
    control.stage = Stage::Idle;
}

void handle(const Event& e) {
    switch (e.type) {
    case EventType::BusReset:
        bus_reset();
        break;
    case EventType::Setup:
        handle_setup(e.setup);
        break;
    case EventType::XferComplete:
        // The low four bits are the endpoint number, so 0x00 and 0x80 both belong to the control
        // transfer, while 0x81 goes to the network class.
        if ((e.ep_addr & 0x0F) == 0) {
            handle_ep0_complete(e.ep_addr, e.len);
        } else {
            ncmd_xfer_complete(kRhport, e.ep_addr, e.len);
        }
        break;
    case EventType::Suspend:
        device.suspended = true;
        break;
    case EventType::Resume:
        device.suspended = false;
        break;
    case EventType::Unplugged:
        if (device.configuration != 0) {
            dcd_edpt_close_all(kRhport);
            ncmd_reset();
        }
        device.configuration = 0;
        device.address = 0;
        device.suspended = false;
        break;
    }
}

} // namespace

namespace tusb_internal {

void usbd_event_from_isr(const Event& event) {
    BaseType_t woken = pdFALSE;
    // A full queue loses the event, as the library does; the host retries its requests.
    xQueueSendToBackFromISR(queue, &event, &woken);
    // If the event woke a task of higher priority than the interrupted one, the switch happens on
    // leaving the interrupt rather than at the next tick.
    portYIELD_FROM_ISR(woken);
}

} // namespace tusb_internal

bool tusb_rhport_init(uint8_t rhport, const tusb_rhport_init_t* rh_init) {
    if (rh_init == nullptr || rh_init->role != TUSB_ROLE_DEVICE || rhport != kRhport) {
        return false;
    }
    // Created once and kept on a repeated call. It must exist before dcd_init, after which the
    // controller's interrupt may post events.
    if (queue == nullptr) {
        queue = xQueueCreateStatic(kQueueLength, sizeof(Event), queue_storage, &queue_block);
    }
    memset(&device, 0, sizeof(device));
    memset(&control, 0, sizeof(control));
    ncmd_reset();
    device.connected = true;
    dcd_init(rhport, rh_init->speed != TUSB_SPEED_FULL);
    return true;
}

void tusb_int_handler(uint8_t rhport, bool) {
    dcd_int_handler(rhport);
}

// Runs the handlers in the calling task. The timeout applies to the first event alone, and
// UINT32_MAX waits with portMAX_DELAY.
void tud_task_ext(uint32_t timeout_ms, bool) {
    if (queue == nullptr) {
        return;
    }
    TickType_t wait = timeout_ms == UINT32_MAX ? portMAX_DELAY : pdMS_TO_TICKS(timeout_ms);
    Event e;
    while (xQueueReceive(queue, &e, wait) == pdTRUE) {
        handle(e);
        // After the first event the rest are drained without waiting, so the call returns once the
        // queue is empty.
        wait = 0;
    }
}

bool tud_mounted(void) {
    return device.configuration != 0;
}

bool tud_suspended(void) {
    return device.suspended;
}

bool tud_ready(void) {
    return tud_mounted() && !tud_suspended();
}

tusb_speed_t tud_speed_get(void) {
    return device.speed;
}

// Starts the stage after SETUP and returns before it ends, so buffer must stay valid until the
// transfer completes. With wLength 0, buffer and len are ignored.
bool tud_control_xfer(uint8_t, const tusb_control_request_t* request, void* buffer, uint16_t len) {
    control.buffer = static_cast<uint8_t*>(buffer);
    control.done = 0;
    if (request->wLength == 0) {
        control.total = 0;
        start_status_in();
        return true;
    }
    if (is_in(request)) {
        // The host never gets more than it asked for: an 18-byte descriptor requested with wLength
        // 8 sends 8 bytes.
        control.total = len < request->wLength ? len : request->wLength;
        // A data stage shorter than asked for that ends on a packet boundary ends with an empty
        // packet.
        control.zlp = control.total < request->wLength && control.total % kEp0Size == 0;
        control.stage = Stage::DataIn;
        if (control.total == 0) {
            // The empty packet sent here already ends the stage; a set flag would send a second
            // one.
            control.zlp = false;
            dcd_edpt_xfer(kRhport, 0x80, nullptr, 0);
        } else {
            send_in_chunk();
        }
    } else {
        control.total = len < request->wLength ? len : request->wLength;
        control.stage = Stage::DataOut;
        dcd_edpt_xfer(kRhport, 0x00, control.buffer,
                      control.total < kEp0Size ? control.total : kEp0Size);
    }
    return true;
}
