/**
 * @file dhserv.h
 * A minimal DHCP server for one network interface: DISCOVER is answered with OFFER and REQUEST
 * with ACK from a fixed table of addresses, each bound to at most one client hardware address.
 * No NAK, no lease timers; other message types are ignored.
 *
 * Runs entirely in the TCP/IP thread on the stack's raw UDP interface: dhserv_init and
 * dhserv_free must be called there (from a function queued to that thread).
 */
#pragma once

#include <stdint.h>

#include "lwip/err.h"
#include "lwip/ip4_addr.h"
#include "lwip/netif.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One address of the table; a mac of all zeros means the entry is free. */
typedef struct {
    uint8_t mac[6];
    ip4_addr_t addr;
    uint32_t lease; /**< seconds */
} dhcp_entry;

/** What the server hands out. The caller owns it and its entries; the server keeps a pointer. */
typedef struct {
    struct netif* netif; /**< the interface served (its address is the server identifier) */
    ip4_addr_t router;   /**< 0: none */
    uint16_t port;       /**< the server's UDP port */
    ip4_addr_t dns;      /**< 0: none */
    const char* domain;  /**< null: none */
    int num_entry;
    dhcp_entry* entries;
} dhcp_config;

/** Creates the server's UDP connection on the configuration's interface and port (dropping an
 *  earlier one). ERR_OK, ERR_MEM (-1) without a connection, else the bind error. */
err_t dhserv_init(const dhcp_config* config);

/** Removes the connection, if any. */
void dhserv_free(void);

#ifdef __cplusplus
}
#endif
