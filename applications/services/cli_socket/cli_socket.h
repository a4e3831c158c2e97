/**
 * @file cli_socket.h
 * The TCP command line: a listener on port 23 of every interface, in the TCP/IP thread on the
 * stack's raw interface, and per accepted connection a thread "CliSocketClient" that runs a
 * shell on the main registry and copies bytes between the connection and the shell's pipe. All
 * work on a connection happens in the TCP/IP thread, to which the client thread posts calls and
 * then waits.
 *
 * Four connections are served at a time; a further one gets one line and is closed. A
 * connection that arrived at the USB network's own address from one of its computers, or at the
 * loopback address from the device itself, gets its shell at once; any other only while the
 * access setting of the remote interfaces is in key mode, once the key has been typed at a
 * "Key: " prompt, and otherwise one line that refuses it. The setting is the web server's (the
 * record "api_access"), so a change made through the web API applies to the next connection.
 */
#pragma once

#include <stdbool.h>

struct tcp_pcb;

typedef struct CliSocketClient CliSocketClient;

/** Bits of a client's event flag. */
typedef enum {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
} CliSocketClientEvent;

/** Start hook: waits until the TCP/IP stack runs and posts the listener's set-up to its thread. */
void cli_socket_on_system_start(void);

/** TCP/IP thread: starts the thread of an accepted connection's client (made by the accept). */
void cli_socket_client_start(CliSocketClient* client);
