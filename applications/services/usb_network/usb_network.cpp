/*
 * Joins the USB network class driver to the lwIP stack. usb_network_init loads the settings,
 * allocates the shared record and queues usb_network_setup, which adds the interface in the
 * stack's thread, fills the DHCP pool, starts the servers and stores the interface pointer last.
 * Frames from the computer enter at tud_network_recv_cb and reach the stack through netif->input;
 * frames to it leave through linkoutput, whose pbuf comes back in tud_network_xmit_cb to be
 * copied. Until the pointer is stored, received frames are dropped and only loopback pairs pass
 * the peer test.
 */
#include "usb_network.h"

#include "network.h"

#include "lwip/apps/lwiperf.h"
#include "lwip/apps/mdns.h"
#include "lwip/etharp.h"
#include "lwip/igmp.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "netif/ethernet.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <tusb.h>

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#define TAG "UsbNet"

// The host's side of the link: the radio MAC address (string descriptor 5).
uint8_t tud_network_mac_address[6];

namespace {

// Null until usb_network_init has run, so the receive callback has to test it before it looks at
// the record.
UsbNetwork* usb_network = nullptr;

// The NCM maximum segment: an Ethernet frame without its checksum.
constexpr u16_t kMtu = 1514;
constexpr u32_t kLease = 86400;
constexpr int kDhserveAttempts = 3;

ip4_addr_t to_ip4(const UsbNetworkIp& ip) {
    ip4_addr_t a;
    IP4_ADDR(&a, ip.a, ip.b, ip.c, ip.d);
    return a;
}

uint32_t to_host(const UsbNetworkIp& ip) {
    return (uint32_t)ip.a << 24 | (uint32_t)ip.b << 16 | (uint32_t)ip.c << 8 | ip.d;
}

// The stack's padding in front of the Ethernet header must not go out on the wire, so it is hidden
// while the frame is measured and sent, then restored because the caller still owns the pbuf. A
// frame that cannot be sent at once is not queued here: the stack gets ERR_USE.
err_t linkoutput(struct netif*, struct pbuf* p) {
    pbuf_remove_header(p, ETH_PAD_SIZE);
    err_t result = ERR_USE;
    if (tud_ready() && tud_network_can_xmit(p->tot_len)) {
        tud_network_xmit(p, 0);
        result = ERR_OK;
    }
    pbuf_add_header(p, ETH_PAD_SIZE);
    return result;
}

err_t usb_netif_init(struct netif* netif) {
    netif->mtu = kMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP |
                   NETIF_FLAG_LINK_UP | NETIF_FLAG_UP;
    netif->name[0] = 'E';
    netif->name[1] = 'X';
    // etharp_output resolves the destination's MAC address, builds the Ethernet header and then
    // calls linkoutput.
    netif->output = etharp_output;
    netif->linkoutput = linkoutput;
    return ERR_OK;
}

void mdns_txt(struct mdns_service* service, void*) {
    static const char txt[] = "path=/";
    // The length leaves out the terminating null: 6 bytes for "path=/".
    if (mdns_resp_add_service_txtitem(service, txt, sizeof(txt) - 1) != ERR_OK) {
        TOVU_LOG_E(TAG, "mdns add service txt failed");
    }
}

void usb_network_setup(void* context) {
    UsbNetwork* network = static_cast<UsbNetwork*>(context);
    const UsbNetworkAddress* address = usb_network_settings_get_address();
    struct netif* storage = &network->netif_storage;

    // usb_netif_init sets no hardware address, so it is filled in before netif_add.
    storage->hwaddr_len = 6;
    memcpy(storage->hwaddr, usb_network_settings_get_mac_address(), 6);
    // The computer's end uses the unmodified address. Flipping the lowest bit gives this end its
    // own, as two stations on one link must not share a MAC address.
    storage->hwaddr[5] ^= 1;

    ip4_addr_t ip = to_ip4(address->ip);
    ip4_addr_t netmask = to_ip4(address->netmask);
    ip4_addr_t gateway = to_ip4(address->gateway);
    struct netif* netif =
        netif_add(storage, &ip, &netmask, &gateway, nullptr, usb_netif_init, tcpip_input);
    tovu_check(netif);
    netif_set_up(netif);
    netif_set_link_up(netif);

    int count = usb_network_fill_pool(address, network->dhcp_entries, USB_NETWORK_DHCP_ENTRIES);
    dhcp_config* config = &network->dhcp_config;
    config->netif = netif;
    ip4_addr_set_zero(&config->router);
    config->port = 67;
    ip4_addr_set_zero(&config->dns);
    config->domain = "usb";
    config->num_entry = count;
    config->entries = network->dhcp_entries;
    // Only a pool of UDP connections that is used up makes this fail: a retry at once rarely
    // helps, and a loop for ever would stop the stack's thread.
    err_t err = ERR_MEM;
    for (int i = 0; i < kDhserveAttempts && err != ERR_OK; i++) {
        err = dhserv_init(config);
    }
    // A failure is only logged: the interface stays up, and a computer with a fixed address can
    // still use it.
    if (err != ERR_OK) {
        TOVU_LOG_E(TAG, "dhserv_init failed with error: %d", err);
    }

    mdns_resp_init();
    mdns_resp_add_netif(netif, tovu_string_get_cstr(usb_network_settings_get_hostname()), 3600);
    mdns_resp_add_service(netif, "httpd", "_http", DNSSD_PROTO_TCP, 80, 3600, mdns_txt, nullptr);
    mdns_resp_announce(netif);

    lwiperf_start_tcp_server_default(nullptr, nullptr);

    // Stored last, with release order: a thread that loads a non-null pointer with acquire order
    // also sees the finished interface and pool.
    __atomic_store_n(&network->netif, netif, __ATOMIC_RELEASE);
}

} // namespace

int usb_network_fill_pool(const UsbNetworkAddress* address, dhcp_entry* entries, int count) {
    uint32_t ip = to_host(address->ip);
    uint32_t mask = to_host(address->netmask);
    uint32_t hosts = ~mask;
    uint32_t own = ip & hosts;
    int filled = 0;
    for (uint32_t step = 1; filled < count && step <= hosts; step++) {
        uint32_t host = (own + step) & hosts;
        if (host == 0 || host == hosts || host == own) {
            continue;
        }
        dhcp_entry* entry = &entries[filled++];
        memset(entry->mac, 0, sizeof(entry->mac));
        entry->addr.addr = lwip_htonl((ip & mask) | host);
        entry->lease = kLease;
    }
    // Clears the unused tail, so that a short pool holds no stale addresses.
    for (int i = filled; i < count; i++) {
        memset(&entries[i], 0, sizeof(entries[i]));
    }
    return filled;
}

// The settings come first because the MAC copy here and the queued set-up both read them. The
// record may be visible before the set-up has run, so its users must expect a null netif.
void usb_network_init(void) {
    usb_network_settings_load();
    memcpy(tud_network_mac_address, usb_network_settings_get_mac_address(), 6);

    tovu_record_open(RECORD_NETWORK);
    usb_network = static_cast<UsbNetwork*>(calloc(1, sizeof(UsbNetwork)));
    tovu_check(usb_network);
    tovu_check(tcpip_callback(usb_network_setup, usb_network) == ERR_OK);
    tovu_record_create(RECORD_USB_NETWORK, usb_network);
}

bool usb_network_is_dhcp_addr(UsbNetwork* network, const ip4_addr_t* address) {
    tovu_check(network);
    tovu_check(address);
    // The pool as filled at set-up; before that (or in a small subnet) fewer entries count.
    int count = network->dhcp_config.num_entry;
    for (int i = 0; i < count && i < USB_NETWORK_DHCP_ENTRIES; i++) {
        if (ip4_addr_cmp(&network->dhcp_entries[i].addr, address)) {
            return true;
        }
    }
    return false;
}

bool usb_network_is_trusted_peer(UsbNetwork* network, const ip4_addr_t* local,
                                 const ip4_addr_t* remote) {
    tovu_check(network);
    tovu_check(local);
    tovu_check(remote);
    if (ip4_addr_isloopback(local) && ip4_addr_isloopback(remote)) {
        return true;
    }
    // The interface is added once, in the stack's thread, and its address never changes
    const struct netif* netif = __atomic_load_n(&network->netif, __ATOMIC_ACQUIRE);
    // Both ends count: the local address must be this interface's and the remote one must be in
    // the pool. A null netif gives false.
    return netif != NULL && ip4_addr_cmp(local, netif_ip4_addr(netif)) &&
           usb_network_is_dhcp_addr(network, remote);
}

bool tud_network_recv_cb(const uint8_t* src, uint16_t size) {
    if (size == 0) {
        return true;
    }
    // Room for the padding is allocated too, then hidden so that pbuf_take writes the frame behind
    // it. With 2 bytes of padding, a 60-byte frame takes 62 bytes and starts at offset 2.
    struct pbuf* p = pbuf_alloc(PBUF_RAW, (u16_t)(size + ETH_PAD_SIZE), PBUF_POOL);
    if (p == nullptr) {
        TOVU_LOG_T(TAG, "cannot receive frame, pbuf_alloc failed");
    } else {
        pbuf_remove_header(p, ETH_PAD_SIZE);
        pbuf_take(p, src, size);
        pbuf_add_header(p, ETH_PAD_SIZE);
        struct netif* netif =
            usb_network != nullptr ? __atomic_load_n(&usb_network->netif, __ATOMIC_ACQUIRE)
                                   : nullptr;
        if (netif == nullptr) {
            TOVU_LOG_E(TAG, "usb_network->netif is NULL in recv_cb");
            pbuf_free(p);
        } else {
            // This is tcpip_input, which queues the pbuf to the stack's thread. On ERR_OK the
            // stack owns it; on an error it is still ours and must be freed.
            err_t err = netif->input(p, netif);
            if (err != ERR_OK) {
                TOVU_LOG_W(TAG, "netif->input failed with error: %d", err);
                pbuf_free(p);
            }
        }
    }
    // Reached for dropped frames as well: without the renewal the driver would not go on to
    // deliver the next one.
    tud_network_recv_renew();
    return true;
}

// ref is the pbuf that linkoutput passed on, with its padding still hidden, so tot_len covers just
// the frame, across the whole chain.
uint16_t tud_network_xmit_cb(uint8_t* dst, void* ref, uint16_t) {
    struct pbuf* p = static_cast<struct pbuf*>(ref);
    return pbuf_copy_partial(p, dst, p->tot_len, 0);
}

void tud_network_init_cb(void) {}

// Strips trailing line ends, as the log call makes its own line, and prints nothing if no text is
// left. The result is the stripped length: "abc\r\n" returns 3.
int usb_srv_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TovuString* text = tovu_string_alloc_vprintf(format, args);
    va_end(args);
    size_t size = tovu_string_size(text);
    while (size > 0) {
        char c = tovu_string_get_char(text, size - 1);
        if (c != '\r' && c != '\n') {
            break;
        }
        --size;
    }
    tovu_string_left(text, size);
    if (size > 0) {
        TOVU_LOG_D("tUSB", "%s", tovu_string_get_cstr(text));
    }
    int length = (int)tovu_string_size(text);
    tovu_string_free(text);
    return length;
}
