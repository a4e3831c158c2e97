/**
 * @file tusb.h
 * This project's own implementation of the TinyUSB device stack's public API (the subset this
 * firmware calls), written from the library's documentation and the published USB 2.0 and CDC-NCM
 * standards. Types and names are the library's.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Descriptor and request constants (USB 2.0, chapter 9) ------------------------------- */

typedef enum {
    TUSB_DESC_DEVICE = 0x01,
    TUSB_DESC_CONFIGURATION = 0x02,
    TUSB_DESC_STRING = 0x03,
    TUSB_DESC_INTERFACE = 0x04,
    TUSB_DESC_ENDPOINT = 0x05,
    TUSB_DESC_DEVICE_QUALIFIER = 0x06,
    TUSB_DESC_OTHER_SPEED_CONFIG = 0x07,
    TUSB_DESC_INTERFACE_ASSOCIATION = 0x0B,
    TUSB_DESC_BOS = 0x0F,
    TUSB_DESC_DEVICE_CAPABILITY = 0x10,
    TUSB_DESC_CS_INTERFACE = 0x24,
} tusb_desc_type_t;

typedef enum {
    TUSB_REQ_TYPE_STANDARD = 0,
    TUSB_REQ_TYPE_CLASS = 1,
    TUSB_REQ_TYPE_VENDOR = 2,
    TUSB_REQ_TYPE_INVALID = 3,
} tusb_request_type_t;

typedef enum {
    TUSB_ROLE_INVALID = 0,
    TUSB_ROLE_DEVICE = 1,
    TUSB_ROLE_HOST = 2,
} tusb_role_t;

typedef enum {
    TUSB_SPEED_FULL = 0,
    TUSB_SPEED_LOW = 1,
    TUSB_SPEED_HIGH = 2,
    TUSB_SPEED_AUTO = 0xFF,
} tusb_speed_t;

/** Stages of a control transfer, as the vendor callback sees them. */
enum {
    CONTROL_STAGE_IDLE = 0,
    CONTROL_STAGE_SETUP = 1,
    CONTROL_STAGE_DATA = 2,
    CONTROL_STAGE_ACK = 3,
};

/** The eight bytes of a setup packet. */
typedef struct __attribute__((packed)) {
    union {
        struct __attribute__((packed)) {
            uint8_t recipient : 5;
            uint8_t type : 2;
            uint8_t direction : 1;
        } bmRequestType_bit;
        uint8_t bmRequestType;
    };
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
} tusb_control_request_t;

typedef struct __attribute__((packed)) {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
} tusb_desc_device_t;

typedef struct __attribute__((packed)) {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint8_t bNumConfigurations;
    uint8_t bReserved;
} tusb_desc_device_qualifier_t;

/** How a root hub port is started. */
typedef struct {
    tusb_role_t role;
    tusb_speed_t speed;
} tusb_rhport_init_t;

/* ---- Device calls ------------------------------------------------------------------------- */

bool tusb_rhport_init(uint8_t rhport, const tusb_rhport_init_t* rh_init);
/** The controller's interrupt routine (from its interrupt handler). */
void tusb_int_handler(uint8_t rhport, bool in_isr);
/** Runs the stack's events; waits up to timeout_ms (UINT32_MAX: for ever) for the next one. */
void tud_task_ext(uint32_t timeout_ms, bool in_isr);
/** Configured by a host (and not suspended in between). */
bool tud_ready(void);
bool tud_mounted(void);
bool tud_suspended(void);
tusb_speed_t tud_speed_get(void);
/** Answers the control request's data stage with len bytes (0: a status stage only). */
bool tud_control_xfer(uint8_t rhport, const tusb_control_request_t* request, void* buffer,
                      uint16_t len);

/* ---- Callbacks the application supplies ------------------------------------------------- */

const uint8_t* tud_descriptor_device_cb(void);
const uint8_t* tud_descriptor_device_qualifier_cb(void);
const uint8_t* tud_descriptor_configuration_cb(uint8_t index);
const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t index);
/** UTF-16 string descriptor; null: none. */
const uint16_t* tud_descriptor_string_cb(uint8_t index, uint16_t langid);
const uint8_t* tud_descriptor_bos_cb(void);
/** A vendor request at each stage; false stalls it. */
bool tud_vendor_control_xfer_cb(uint8_t rhport, uint8_t stage,
                                const tusb_control_request_t* request);

/* ---- Network class (CDC-NCM) --------------------------------------------------------------- */

/** The host's side of the link (the MAC address in the Ethernet networking descriptor's
 *  string); the application defines it. */
extern uint8_t tud_network_mac_address[6];

/** A received frame; true when taken. The next one comes after tud_network_recv_renew. */
bool tud_network_recv_cb(const uint8_t* src, uint16_t size);
void tud_network_recv_renew(void);
/** Copies the frame that ref stands for into dst; returns its length. */
uint16_t tud_network_xmit_cb(uint8_t* dst, void* ref, uint16_t arg);
/** The class was (re)started by the host. */
void tud_network_init_cb(void);
/** Whether a frame of this size can be sent now. */
bool tud_network_can_xmit(uint16_t size);
/** Sends a frame: calls tud_network_xmit_cb at once with ref and arg. */
void tud_network_xmit(void* ref, uint16_t arg);

#ifdef __cplusplus
}
#endif
