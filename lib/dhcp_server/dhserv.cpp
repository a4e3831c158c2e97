/*
 * Answers DHCP clients from a fixed address table, using one static buffer for both directions.
 * lwIP hands each datagram to dhserv_recv, which copies it into the buffer, checks it and passes
 * DISCOVER and REQUEST to their handlers. These pick a table entry, and send_reply then rewrites
 * the same buffer into the answer, so anything needed from the request's options must be copied
 * out before that. Only an acknowledged REQUEST binds a client to an entry.
 */
#include "dhserv.h"

#include "lwip/def.h"
#include "lwip/pbuf.h"
#include "lwip/udp.h"

#include <stddef.h>
#include <string.h>

namespace {

enum : uint8_t {
    DHCP_DISCOVER = 1,
    DHCP_OFFER = 2,
    DHCP_REQUEST = 3,
    DHCP_ACK = 5,
};

enum : uint8_t {
    DHCP_OPTION_PAD = 0,
    DHCP_OPTION_SUBNET_MASK = 1,
    DHCP_OPTION_ROUTER = 3,
    DHCP_OPTION_DNS = 6,
    DHCP_OPTION_DOMAIN = 15,
    DHCP_OPTION_REQUESTED_ADDRESS = 50,
    DHCP_OPTION_LEASE_TIME = 51,
    DHCP_OPTION_MESSAGE_TYPE = 53,
    DHCP_OPTION_SERVER_ID = 54,
    DHCP_OPTION_END = 255,
};

constexpr uint8_t kBootRequest = 1;
constexpr uint8_t kBootReply = 2;
constexpr uint8_t kMagicCookie[4] = {99, 130, 83, 99};

// The message as the server reads and writes it (BOOTP layout, fields big-endian).
struct __attribute__((packed)) DHCP_TYPE {
    uint8_t dp_op;
    uint8_t dp_htype;
    uint8_t dp_hlen;
    uint8_t dp_hops;
    uint8_t dp_xid[4];
    uint8_t dp_secs[2];
    uint8_t dp_flags[2];
    uint8_t dp_ciaddr[4];
    uint8_t dp_yiaddr[4];
    uint8_t dp_siaddr[4];
    uint8_t dp_giaddr[4];
    uint8_t dp_chaddr[16];
    uint8_t dp_legacy[192];
    uint8_t dp_magic[4];
    uint8_t dp_options[275];
    uint8_t unused;
};
static_assert(sizeof(DHCP_TYPE) == 516, "DHCP message layout");
static_assert(offsetof(DHCP_TYPE, dp_magic) == 236, "DHCP message layout");

// The fixed part up to and with the cookie: a datagram shorter than this is not a DHCP message.
constexpr size_t kMessageMinimum = offsetof(DHCP_TYPE, dp_options);

struct udp_pcb* pcb = nullptr;
const dhcp_config* config = nullptr;
DHCP_TYPE message;

// The record (type, length, value) of an option, or null. Pad is a single byte and end stops
// the walk; a record that runs past the area is absent.
const uint8_t* find_dhcp_option(const uint8_t* options, size_t size, uint8_t type) {
    size_t i = 0;
    while (i < size) {
        uint8_t code = options[i];
        if (code == DHCP_OPTION_END) {
            return nullptr;
        }
        if (code == DHCP_OPTION_PAD) {
            i++;
            continue;
        }
        if (i + 1 >= size) {
            return nullptr;
        }
        // Two header bytes plus the value: {53, 1, 1} at 0 ends at 3, while {53, 5, 1} would end
        // at 7 in an area of 3 and counts as absent. A returned record therefore has its whole
        // value inside the area.
        size_t end = i + options[i + 1] + 2;
        if (end > size) {
            return nullptr;
        }
        if (code == type) {
            return &options[i];
        }
        i = end;
    }
    return nullptr;
}

dhcp_entry* entry_by_mac(const uint8_t* mac) {
    for (int i = 0; i < config->num_entry; i++) {
        if (memcmp(config->entries[i].mac, mac, 6) == 0) {
            return &config->entries[i];
        }
    }
    return nullptr;
}

bool is_free(const dhcp_entry* entry) {
    static const uint8_t none[6] = {};
    return memcmp(entry->mac, none, 6) == 0;
}

dhcp_entry* free_entry() {
    for (int i = 0; i < config->num_entry; i++) {
        if (is_free(&config->entries[i])) {
            return &config->entries[i];
        }
    }
    return nullptr;
}

dhcp_entry* entry_by_addr(const ip4_addr_t* addr) {
    for (int i = 0; i < config->num_entry; i++) {
        if (ip4_addr_cmp(&config->entries[i].addr, addr)) {
            return &config->entries[i];
        }
    }
    return nullptr;
}

// Returns the place for the next record. No bounds are checked: the caller must have length + 2
// bytes left, and one more for the end marker.
uint8_t* put_option(uint8_t* at, uint8_t type, const void* value, uint8_t length) {
    at[0] = type;
    at[1] = length;
    memcpy(at + 2, value, length);
    return at + 2 + length;
}

// The four records that are always present come first and take 3 + 6 + 6 + 6 = 21 bytes. The
// clearing also wipes the request's options, so pointers from find_dhcp_option are stale
// afterwards.
void fill_options(uint8_t message_type, uint32_t lease) {
    uint8_t* at = message.dp_options;
    memset(message.dp_options, 0, sizeof(message.dp_options));
    at = put_option(at, DHCP_OPTION_MESSAGE_TYPE, &message_type, 1);
    at = put_option(at, DHCP_OPTION_SERVER_ID, netif_ip4_addr(config->netif), 4);
    // Options travel big-endian: a lease of 86400 goes out as 0, 1, 0x51, 0x80.
    uint32_t lease_be = lwip_htonl(lease);
    at = put_option(at, DHCP_OPTION_LEASE_TIME, &lease_be, 4);
    at = put_option(at, DHCP_OPTION_SUBNET_MASK, netif_ip4_netmask(config->netif), 4);
    if (!ip4_addr_isany_val(config->router)) {
        at = put_option(at, DHCP_OPTION_ROUTER, &config->router, 4);
    }
    if (config->domain != nullptr) {
        // What is left of the area after this record and the end marker bounds the text.
        size_t room = sizeof(message.dp_options) - (size_t)(at - message.dp_options) - 3;
        size_t length = strlen(config->domain);
        // Without a router 275 - 21 - 3 leaves 251 bytes, with one 245; a longer name is cut.
        if (length > room) {
            length = room;
        }
        if (length > 255) {
            length = 255;
        }
        at = put_option(at, DHCP_OPTION_DOMAIN, config->domain, (uint8_t)length);
    }
    // Six bytes of record and one for the end marker. After a domain that used up the room, the
    // DNS option is left out.
    if (!ip4_addr_isany_val(config->dns) &&
        (size_t)(at - message.dp_options) + 7 <= sizeof(message.dp_options)) {
        at = put_option(at, DHCP_OPTION_DNS, &config->dns, 4);
    }
    *at = DHCP_OPTION_END;
}

// Turns the request in the buffer into the reply and broadcasts it to the request's port.
// False when no transport buffer was available.
bool send_reply(uint8_t message_type, const ip4_addr_t* yiaddr, uint32_t lease, u16_t port) {
    // Fields not touched here, such as xid and chaddr, go back as the client sent them, which lets
    // it recognise its answer.
    message.dp_op = kBootReply;
    memset(message.dp_secs, 0, sizeof(message.dp_secs));
    memset(message.dp_flags, 0, sizeof(message.dp_flags));
    memcpy(message.dp_yiaddr, yiaddr, 4);
    memcpy(message.dp_magic, kMagicCookie, 4);
    fill_options(message_type, lease);

    struct pbuf* out = pbuf_alloc(PBUF_TRANSPORT, sizeof(message), PBUF_RAM);
    if (out == nullptr) {
        return false;
    }
    pbuf_take(out, &message, sizeof(message));
    // udp_sendto does not take over the buffer, so it is freed here whatever the send returned.
    // True means that the reply was handed to the stack, not that it went out.
    udp_sendto(pcb, out, IP4_ADDR_BROADCAST, port);
    pbuf_free(out);
    return true;
}

// A client that holds an entry is offered it again, any other the first free one. Nothing is
// recorded, so two clients can be offered the same address until one requests it.
void handle_discover(u16_t port) {
    dhcp_entry* entry = entry_by_mac(message.dp_chaddr);
    if (entry == nullptr) {
        entry = free_entry();
    }
    if (entry == nullptr) {
        return;
    }
    ip4_addr_t yiaddr = entry->addr;
    send_reply(DHCP_OFFER, &yiaddr, entry->lease, port);
}

void handle_request(const uint8_t* options, size_t size, u16_t port) {
    // A client that selects or reboots names the address in option 50; one that renews or
    // rebinds carries the address it holds in ciaddr instead.
    ip4_addr_t requested;
    const uint8_t* option = find_dhcp_option(options, size, DHCP_OPTION_REQUESTED_ADDRESS);
    if (option != nullptr) {
        if (option[1] != 4) {
            return;
        }
        memcpy(&requested, option + 2, 4);
    } else {
        memcpy(&requested, message.dp_ciaddr, 4);
        if (ip4_addr_isany_val(requested)) {
            return;
        }
    }

    dhcp_entry* held = entry_by_mac(message.dp_chaddr);
    if (held != nullptr) {
        memset(held->mac, 0, sizeof(held->mac));
    }
    dhcp_entry* entry = entry_by_addr(&requested);
    if (entry == nullptr || !is_free(entry)) {
        return;
    }
    uint8_t mac[6];
    memcpy(mac, message.dp_chaddr, sizeof(mac));
    // The binding is stored after the ACK got its buffer; without one the entry stays free.
    if (send_reply(DHCP_ACK, &requested, entry->lease, port)) {
        memcpy(entry->mac, mac, sizeof(mac));
    }
}

void dhserv_recv(void*, struct udp_pcb*, struct pbuf* p, const ip_addr_t*, u16_t port) {
    // The whole datagram, across its buffers; nothing of an earlier one stays behind.
    memset(&message, 0, sizeof(message));
    u16_t length = pbuf_copy_partial(p, &message, sizeof(message), 0);
    // The callback owns the buffer chain; freeing it right after the copy covers every return
    // below.
    pbuf_free(p);
    if (length < kMessageMinimum || message.dp_op != kBootRequest ||
        memcmp(message.dp_magic, kMagicCookie, 4) != 0) {
        return;
    }
    size_t options_size = length - kMessageMinimum;
    // A copy of the full 516 bytes gives 276 here, one more than dp_options holds, because of the
    // trailing byte of the struct.
    if (options_size > sizeof(message.dp_options)) {
        options_size = sizeof(message.dp_options);
    }
    const uint8_t* type =
        find_dhcp_option(message.dp_options, options_size, DHCP_OPTION_MESSAGE_TYPE);
    if (type == nullptr || type[1] < 1) {
        return;
    }
    switch (type[2]) {
    case DHCP_DISCOVER:
        handle_discover(port);
        break;
    case DHCP_REQUEST:
        handle_request(message.dp_options, options_size, port);
        break;
    default:
        break;
    }
}

} // namespace

err_t dhserv_init(const dhcp_config* c) {
    udp_init();
    dhserv_free();
    pcb = udp_new();
    if (pcb == nullptr) {
        return ERR_MEM;
    }
    udp_bind_netif(pcb, c->netif);
    err_t err = udp_bind(pcb, IP4_ADDR_ANY, c->port);
    if (err != ERR_OK) {
        dhserv_free();
        return err;
    }
    udp_recv(pcb, dhserv_recv, nullptr);
    // A failed start returns before this and leaves no connection whose callback could use the
    // pointer. Bindings already in the table survive a restart, as nothing here clears them.
    config = c;
    return ERR_OK;
}

void dhserv_free(void) {
    if (pcb != nullptr) {
        udp_remove(pcb);
        pcb = nullptr;
    }
}
