// The device's USB descriptors and vendor requests: a CDC-NCM network adapter (one interface
// association of a communication and a data interface), with WebUSB and Microsoft OS 2.0
// platform capabilities so that browsers offer the landing page and Windows loads its NCM
// driver without an installation file.

#include "usb_network.h"

#include <tusb.h>

#include <string.h>

namespace {

constexpr uint16_t kVendorId = 0x1209;
constexpr uint16_t kProductId = 0x0001;
constexpr const char* kManufacturer = "DOLV";

constexpr uint8_t kVendorRequestWebUsb = 1;
constexpr uint8_t kVendorRequestMicrosoftOs20 = 2;
constexpr uint16_t kMicrosoftOs20DescriptorIndex = 7;
constexpr uint8_t kWebUsbUrlDescriptor = 3;
constexpr uint8_t kWebUsbSchemeHttp = 0;

#define U16(v) (uint8_t)((v) & 0xFF), (uint8_t)((v) >> 8)
#define U32(v) U16((v) & 0xFFFF), U16((v) >> 16)

const uint8_t device_descriptor[18] = {
    18, TUSB_DESC_DEVICE, U16(0x0210),
    0xEF, 0x02, 0x01, // miscellaneous: interface association
    64, U16(kVendorId), U16(kProductId), U16(0x0101),
    UsbStrManufacturer, UsbStrProduct, UsbStrSerial, 1,
};

const uint8_t qualifier_descriptor[10] = {
    10, TUSB_DESC_DEVICE_QUALIFIER, U16(0x0210), 0xEF, 0x02, 0x01, 64, 1, 0,
};

constexpr uint16_t kConfigurationLength = 94;
constexpr uint16_t kMaxSegment = 1514;

// bulk: the data endpoints' packet size; interval: the notification endpoint's, in frames at
// full speed and as an exponent of microframes at high speed (2^(9-1) = 32 ms: a high-speed
// interrupt interval is 1 to 16).
#define NCM_CONFIGURATION(bulk, interval)                                                          \
    {                                                                                              \
        /* configuration: two interfaces, value 1, bus powered, 500 mA */                         \
        9, TUSB_DESC_CONFIGURATION, U16(kConfigurationLength), 2, 1, 0, 0x80, 250,                \
        /* interface association: interfaces 0 and 1, CDC-NCM */                                  \
        8, TUSB_DESC_INTERFACE_ASSOCIATION, 0, 2, 0x02, 0x0D, 0x00, 0,                              \
        /* interface 0: communication, NCM, one endpoint */                                       \
        9, TUSB_DESC_INTERFACE, 0, 0, 1, 0x02, 0x0D, 0x00, UsbStrNcmInterface,                     \
        /* CDC header 1.10 */                                                                      \
        5, TUSB_DESC_CS_INTERFACE, 0x00, U16(0x0110),                                              \
        /* union: control 0, data 1 */                                                             \
        5, TUSB_DESC_CS_INTERFACE, 0x06, 0, 1,                                                     \
        /* Ethernet networking: MAC string, no statistics, segment, no filters */                 \
        13, TUSB_DESC_CS_INTERFACE, 0x0F, UsbStrNcmMac, U32(0), U16(kMaxSegment), U16(0), 0,       \
        /* NCM 1.00, no capabilities */                                                            \
        6, TUSB_DESC_CS_INTERFACE, 0x1A, U16(0x0100), 0,                                           \
        /* notification endpoint */                                                                \
        7, TUSB_DESC_ENDPOINT, 0x81, 0x03, U16(64), interval,                                      \
        /* interface 1: data, NCM data protocol; alternate 0 without endpoints */                 \
        9, TUSB_DESC_INTERFACE, 1, 0, 0, 0x0A, 0x00, 0x01, 0,                                      \
        /* alternate 1 with the bulk pair */                                                       \
        9, TUSB_DESC_INTERFACE, 1, 1, 2, 0x0A, 0x00, 0x01, 0,                                      \
        7, TUSB_DESC_ENDPOINT, 0x82, 0x02, U16(bulk), 0,                                           \
        7, TUSB_DESC_ENDPOINT, 0x02, 0x02, U16(bulk), 0,                                           \
    }

const uint8_t configuration_fs[kConfigurationLength] = NCM_CONFIGURATION(64, 50);
const uint8_t configuration_hs[kConfigurationLength] = NCM_CONFIGURATION(512, 9);
uint8_t other_speed_configuration[kConfigurationLength];

constexpr uint16_t kMicrosoftOs20SetLength = 178;
constexpr uint32_t kWindows81 = 0x06030000;

const uint8_t bos_descriptor[57] = {
    5, TUSB_DESC_BOS, U16(57), 2,
    // WebUSB platform capability {3408B638-09A9-47A0-8BFD-A0768815B665}: version 1.00, vendor
    // code 1, landing page 1
    24, TUSB_DESC_DEVICE_CAPABILITY, 0x05, 0,
    0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65,
    U16(0x0100), kVendorRequestWebUsb, 1,
    // Microsoft OS 2.0 platform capability {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F}: Windows 8.1,
    // the set's length, vendor code 2, no alternate enumeration
    28, TUSB_DESC_DEVICE_CAPABILITY, 0x05, 0,
    0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F,
    U32(kWindows81), U16(kMicrosoftOs20SetLength), kVendorRequestMicrosoftOs20, 0,
};

#define W(c) (uint8_t)(c), 0

const uint8_t microsoft_os20_set[kMicrosoftOs20SetLength] = {
    // set header
    U16(10), U16(0x0000), U32(kWindows81), U16(kMicrosoftOs20SetLength),
    // configuration subset 0
    U16(8), U16(0x0001), 0, 0, U16(kMicrosoftOs20SetLength - 10),
    // function subset for interface 0
    U16(8), U16(0x0002), 0, 0, U16(kMicrosoftOs20SetLength - 18),
    // compatible id "WINNCM"
    U16(20), U16(0x0003), 'W', 'I', 'N', 'N', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // registry property "DeviceInterfaceGUIDs", multi-string
    U16(132), U16(0x0004), U16(7), U16(42),
    W('D'), W('e'), W('v'), W('i'), W('c'), W('e'), W('I'), W('n'), W('t'), W('e'), W('r'),
    W('f'), W('a'), W('c'), W('e'), W('G'), W('U'), W('I'), W('D'), W('s'), W(0),
    U16(80),
    W('{'), W('1'), W('2'), W('3'), W('4'), W('5'), W('6'), W('7'), W('8'), W('-'),
    W('0'), W('D'), W('0'), W('8'), W('-'), W('4'), W('3'), W('F'), W('D'), W('-'),
    W('8'), W('B'), W('3'), W('E'), W('-'), W('1'), W('2'), W('7'), W('C'), W('A'),
    W('8'), W('A'), W('F'), W('F'), W('F'), W('9'), W('D'), W('}'), W(0), W(0),
};

static_assert(sizeof(configuration_fs) == kConfigurationLength, "configuration length");

// A string descriptor: length, type and up to 32 UTF-16 characters.
uint16_t string_descriptor[1 + 32];
// The WebUSB URL descriptor: length, type, scheme and the host name with ".local".
uint8_t url_descriptor[3 + 63 + 6];

const uint16_t* put_string(const char* text) {
    size_t length = strlen(text);
    if (length > 32) {
        length = 32;
    }
    for (size_t i = 0; i < length; i++) {
        string_descriptor[1 + i] = (uint8_t)text[i];
    }
    string_descriptor[0] = (uint16_t)((TUSB_DESC_STRING << 8) | (2 * length + 2));
    return string_descriptor;
}

} // namespace

const uint8_t* tud_descriptor_device_cb(void) {
    return device_descriptor;
}

const uint8_t* tud_descriptor_device_qualifier_cb(void) {
    return qualifier_descriptor;
}

const uint8_t* tud_descriptor_configuration_cb(uint8_t index) {
    if (index != 0) {
        return nullptr;
    }
    return tud_speed_get() == TUSB_SPEED_HIGH ? configuration_hs : configuration_fs;
}

const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t index) {
    if (index != 0) {
        return nullptr;
    }
    const uint8_t* other = tud_speed_get() == TUSB_SPEED_HIGH ? configuration_fs : configuration_hs;
    memcpy(other_speed_configuration, other, sizeof(other_speed_configuration));
    other_speed_configuration[1] = TUSB_DESC_OTHER_SPEED_CONFIG;
    return other_speed_configuration;
}

const uint8_t* tud_descriptor_bos_cb(void) {
    return bos_descriptor;
}

const uint16_t* tud_descriptor_string_cb(uint8_t index, uint16_t) {
    switch (index) {
    case UsbStrLang:
        string_descriptor[0] = (uint16_t)((TUSB_DESC_STRING << 8) | 4);
        string_descriptor[1] = 0x0409;
        return string_descriptor;
    case UsbStrManufacturer:
        return put_string(kManufacturer);
    case UsbStrProduct:
        return put_string("DOLV Bar USB Ethernet");
    case UsbStrSerial:
        return put_string("0");
    case UsbStrNcmInterface:
        return put_string("Network Interface");
    case UsbStrNcmMac: {
        const uint8_t* mac = usb_network_settings_get_mac_address();
        static const char digits[] = "0123456789ABCDEF";
        char text[13];
        for (int i = 0; i < 6; i++) {
            text[2 * i] = digits[mac[i] >> 4];
            text[2 * i + 1] = digits[mac[i] & 0x0F];
        }
        text[12] = '\0';
        return put_string(text);
    }
    default:
        return nullptr;
    }
}

bool tud_vendor_control_xfer_cb(uint8_t rhport, uint8_t stage,
                                const tusb_control_request_t* request) {
    if (stage != CONTROL_STAGE_SETUP) {
        return true;
    }
    if (request->bmRequestType_bit.type != TUSB_REQ_TYPE_VENDOR) {
        return false;
    }
    switch (request->bRequest) {
    case kVendorRequestWebUsb: {
        // The host name is 1 to 63 characters (the settings refuse others).
        const char* name = tovu_string_get_cstr(usb_network_settings_get_hostname());
        size_t length = strlen(name);
        if (length > 63) {
            length = 63;
        }
        url_descriptor[0] = (uint8_t)(3 + length + 6);
        url_descriptor[1] = kWebUsbUrlDescriptor;
        url_descriptor[2] = kWebUsbSchemeHttp;
        memcpy(&url_descriptor[3], name, length);
        memcpy(&url_descriptor[3 + length], ".local", 6);
        return tud_control_xfer(rhport, request, url_descriptor, url_descriptor[0]);
    }
    case kVendorRequestMicrosoftOs20:
        if (request->wIndex != kMicrosoftOs20DescriptorIndex) {
            return false;
        }
        return tud_control_xfer(rhport, request, const_cast<uint8_t*>(microsoft_os20_set),
                                sizeof(microsoft_os20_set));
    default:
        return false;
    }
}
