/**
 * @file lwipopts.h
 * The TCP/IP stack's build options for this board: IPv4 only, run by its own thread
 * ("LwipWorker") with core locking, on the operating-system layer of sys_arch.cpp.
 */
#pragma once

/* ---- Operating system ------------------------------------------------------------------- */

#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
/* Calls from other threads take the core lock (the stack's mutex) or post to its thread. */
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
/* Each thread that uses connections or sockets has its own semaphore (network_init_current_thread).
 */
#define LWIP_NETCONN_SEM_PER_THREAD 1
#define LWIP_NETCONN_FULLDUPLEX 0

#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 8192
#define TCPIP_THREAD_PRIO 16
#define TCPIP_MBOX_SIZE 64
#define DEFAULT_RAW_RECVMBOX_SIZE 8
#define DEFAULT_UDP_RECVMBOX_SIZE 16
#define DEFAULT_TCP_RECVMBOX_SIZE 16
#define DEFAULT_ACCEPTMBOX_SIZE 8
#define DEFAULT_THREAD_STACKSIZE 2048
#define DEFAULT_THREAD_PRIO 16

/* Every raw-interface entry checks the core lock; the stack's thread marks itself. */
#define LWIP_ASSERT_CORE_LOCKED() sys_check_core_locking()
#define LWIP_MARK_TCPIP_THREAD() sys_mark_tcpip_thread()

/* ---- Memory ------------------------------------------------------------------------------ */

/* The stack's own heap and pools (static): running out is an error result, never a halt. */
#define MEM_LIBC_MALLOC 0
#define MEMP_MEM_MALLOC 0
/* The pointer size: 4 on the device's core; where pointers are wider (the simulated board's
 * host), the stack's pools hold pointers that need their own alignment. */
#define MEM_ALIGNMENT __SIZEOF_POINTER__
#define MEM_SIZE (48 * 1024)
#define MEMP_NUM_PBUF 32
#define MEMP_NUM_RAW_PCB 4
#define MEMP_NUM_UDP_PCB 8
#define MEMP_NUM_TCP_PCB 16
#define MEMP_NUM_TCP_PCB_LISTEN 8
#define MEMP_NUM_TCP_SEG 64
#define MEMP_NUM_NETBUF 16
#define MEMP_NUM_NETCONN 24
#define MEMP_NUM_TCPIP_MSG_API 16
#define MEMP_NUM_TCPIP_MSG_INPKT 32
#define MEMP_NUM_SYS_TIMEOUT (LWIP_NUM_SYS_TIMEOUT_INTERNAL + 8)
#define PBUF_POOL_SIZE 24

/* ---- Interfaces -------------------------------------------------------------------------- */

/* Two bytes in front of every Ethernet header, so that the IP header is word-aligned. */
#define ETH_PAD_SIZE 2
/* A frame leaves in one buffer (the interface drivers copy it whole). */
#define LWIP_NETIF_TX_SINGLE_PBUF 1
#define LWIP_NETIF_HOSTNAME 1
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_LINK_CALLBACK 1
#define LWIP_NUM_NETIF_CLIENT_DATA 1
/* The loopback interface (127.0.0.1) and loopback of an interface's own address. */
#define LWIP_HAVE_LOOPIF 1
#define LWIP_NETIF_LOOPBACK 1
#define LWIP_LOOPBACK_MAX_PBUFS 32

/* ---- Protocols --------------------------------------------------------------------------- */

#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define LWIP_ARP 1
#define ETHARP_SUPPORT_STATIC_ENTRIES 0
#define IP_REASSEMBLY 1
#define IP_FRAG 1
#define LWIP_ICMP 1
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_TCP 1
#define LWIP_DHCP 1
/* The offered address is checked with ARP before it is taken. */
#define DHCP_DOES_ARP_CHECK 1
#define LWIP_AUTOIP 0
#define LWIP_IGMP 1
/* Names are looked up with the DNS servers that DHCP gives (the HTTP clients' hosts). */
#define LWIP_DNS 1
/* DNS query ids come from the hardware random generator; one query at a time per name. (No
 * LWIP_RAND: the stack would also draw its first TCP and UDP ports from it when it starts.) */
#ifdef __cplusplus
extern "C"
#endif
unsigned int m47_lwip_rand(void);
#define DNS_RAND_TXID() m47_lwip_rand()
#define LWIP_DNS_SECURE (LWIP_DNS_SECURE_RAND_XID | LWIP_DNS_SECURE_NO_MULTIPLE_OUTSTANDING)

#define TCP_MSS 1460
#define TCP_WND (8 * TCP_MSS)
#define TCP_SND_BUF (8 * TCP_MSS)
#define TCP_SND_QUEUELEN ((4 * TCP_SND_BUF) / TCP_MSS)
#define TCP_LISTEN_BACKLOG 1
#define LWIP_TCP_KEEPALIVE 1
#define SO_REUSE 1

/* ---- Programming interfaces -------------------------------------------------------------- */

#define LWIP_NETCONN 1
#define LWIP_SOCKET 1
/* The firmware calls the lwip_ names: no macros for the BSD names, which would rewrite every
 * identifier spelt like a socket call (read, close, send, ...). */
#define LWIP_COMPAT_SOCKETS 0
#define LWIP_POSIX_SOCKETS_IO_NAMES 0
#define LWIP_SO_RCVTIMEO 1
#define LWIP_SO_SNDTIMEO 1
#define LWIP_SO_RCVBUF 1
#define LWIP_SOCKET_SELECT 1
#define LWIP_SOCKET_POLL 1
#define LWIP_ERRNO_STDINCLUDE 1

/* ---- Applications ------------------------------------------------------------------------ */

#define LWIP_MDNS_RESPONDER 1
#define MDNS_MAX_SERVICES 2

/* ---- Statistics and diagnostics ---------------------------------------------------------- */

/* The system statistics count the operating-system layer's objects (used, maximum, errors). */
#define LWIP_STATS 1
#define SYS_STATS 1
#define LWIP_STATS_DISPLAY 0
/* Diagnostic output goes to the log (lwip_glue_log); every module's own tracing is off. */
#define LWIP_DEBUG 1
#define LWIP_DBG_MIN_LEVEL LWIP_DBG_LEVEL_ALL
#define LWIP_DBG_TYPES_ON LWIP_DBG_ON
