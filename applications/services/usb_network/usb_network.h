/**
 * @file usb_network.h
 * The USB network: over its USB port the device is a CDC-NCM network adapter. The interface
 * "EX" of the TCP/IP stack carries its frames; a DHCP server hands the computer an address from
 * a pool of three; an mDNS responder announces the host name and the web service; an iperf TCP
 * server measures throughput. Address, netmask and host name come from the read-only settings
 * file "/ext/data/settings/usb_network_settings.json".
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dhserv.h"
#include "lwip/ip4_addr.h"
#include "lwip/netif.h"
#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_USB_NETWORK "usb_network"

#define USB_NETWORK_DHCP_ENTRIES 3

/** The record "usb_network": allocated once, zero-filled, never freed. */
typedef struct {
    struct netif netif_storage;
    struct netif* netif; /**< the interface once it was added, else null */
    dhcp_config dhcp_config;
    dhcp_entry dhcp_entries[USB_NETWORK_DHCP_ENTRIES];
} UsbNetwork;

typedef struct {
    uint8_t a, b, c, d; /**< first octet first */
} UsbNetworkIp;

typedef struct {
    UsbNetworkIp ip;
    UsbNetworkIp netmask;
    UsbNetworkIp gateway;
} UsbNetworkAddress;

typedef enum {
    UsbStrLang = 0,
    UsbStrManufacturer = 1,
    UsbStrProduct = 2,
    UsbStrSerial = 3,
    UsbStrNcmInterface = 4,
    UsbStrNcmMac = 5,
} UsbStrDesc;

/** Loads the settings, queues the interface set-up to the TCP/IP thread and creates the record
 *  "usb_network". */
void usb_network_init(void);

/** True when address is one of the pool's addresses (leased or not). Null halts. */
bool usb_network_is_dhcp_addr(UsbNetwork* network, const ip4_addr_t* address);

/** True for a connection that the device trusts by its addresses alone: it reached the USB
 *  interface's own address from one of the pool's, or it is the device itself over loopback.
 *  A pool address that reached any other interface (a Wi-Fi network numbered alike) is not.
 *  Null halts. */
bool usb_network_is_trusted_peer(UsbNetwork* network, const ip4_addr_t* local,
                                 const ip4_addr_t* remote);

/** Reads the settings file (defaults for what is missing or unusable). */
void usb_network_settings_load(void);
const UsbNetworkAddress* usb_network_settings_get_address(void);
/** Halts when the settings were not loaded. */
const TovuString* usb_network_settings_get_hostname(void);
/** The radio MAC address (6 bytes). */
const uint8_t* usb_network_settings_get_mac_address(void);

/** Fills the pool from the interface's address and netmask: the addresses that follow the
 *  interface's own in its subnet, skipping the network and broadcast addresses and its own,
 *  wrapping inside the subnet. Returns how many entries it filled (fewer in a small subnet). */
int usb_network_fill_pool(const UsbNetworkAddress* address, dhcp_entry* entries, int count);

/** The device stack's debug print ("tUSB" at Debug). */
int usb_srv_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}

/** The service entry of "USBSrv" (a row of the services table). */
int32_t usb_srv(void* context);
#endif
