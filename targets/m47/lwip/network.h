/**
 * @file network.h
 * Network start-up: the TCP/IP stack starts once, from a start hook, and the record "network"
 * exists from then on (it holds no data: opening it only waits for the stack). Every thread
 * registers itself before it uses the stack's connections or sockets, and unregisters before it
 * ends.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_NETWORK "network"

/** The record "network": its handle only says that the stack runs. */
typedef struct Network Network;

/** Registers the calling thread with the stack's connection interface (its own semaphore). */
void network_init_current_thread(Network* network);

/** Releases the calling thread's registration. */
void network_deinit_current_thread(Network* network);

#ifdef __cplusplus
}
#endif

/**
 * Start hook (a row of the loader's start-hook table, which declares it as a C++ function):
 * starts the stack, waits until its thread has started and publishes "network".
 */
void network_on_system_start(void);
