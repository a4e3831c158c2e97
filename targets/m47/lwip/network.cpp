// Network start-up and thread registration.

#include "network.h"

#include "lwip/api.h"
#include "lwip/tcpip.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"
#include "tovu/core/semaphore.h"

#define TAG "Network"

// Runs first in the stack's thread, once the stack has initialised itself.
static void network_tcpip_init_done(void* context) {
    tovu_assert(context != NULL);
    tovu_semaphore_release((TovuSemaphore*)context);
}

void network_on_system_start(void) {
    TovuSemaphore* started = tovu_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done, started);
    tovu_check(tovu_semaphore_acquire(started, TovuWaitForever) == TovuStatusOk);
    tovu_semaphore_free(started);
    tovu_record_create(RECORD_NETWORK, NULL);
}

void network_init_current_thread(Network* network) {
    (void)network;
    netconn_thread_init();
}

void network_deinit_current_thread(Network* network) {
    (void)network;
    netconn_thread_cleanup();
}
