/*
 * Thread body that installs the USB interrupt handler, brings up TinyUSB as a device on port 0 and
 * then serves its events forever.
 */
#include "usb_network.h"

#include "tovu_hal_usb.h"

#include "tovu/core/thread.h"

#include <tusb.h>

namespace {

void usb_srv_isr(void*) {
    tusb_int_handler(0, true);
}

} // namespace

int32_t usb_srv(void*) {
    usb_network_init();
    tovu_hal_usb_set_irq(usb_srv_isr, nullptr);
    const tusb_rhport_init_t init = {TUSB_ROLE_DEVICE, TUSB_SPEED_AUTO};
    tusb_rhport_init(0, &init);
    tovu_thread_set_current_priority(TovuThreadPriorityHigh);
    for (;;) {
        // UINT32_MAX makes the call block until an event arrives.
        tud_task_ext(UINT32_MAX, false);
    }
    return 0;
}
