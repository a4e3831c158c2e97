// The debug application "WiFi Adaptive Test": while Wi-Fi is connected, a worker sends one
// 977-byte UDP datagram after another, without pause, to port 5000 of the host whose address is
// the device's with the last byte 50, until a short Back (or the loader) ends the application.
// The back display shows both addresses, or why nothing is sent.

#include "debug_app_common.h"
#include "gui.h"
#include "label.h"
#include "network.h"
#include "per_test_app.h"
#include "wifi.h"

#include "lwip/inet.h"
#include "lwip/sockets.h"

#include "tovu/core/check.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// One heap object links three threads. The GUI thread's input callback only sets an event-loop
// bit; the application thread turns that bit into a stop flag and a loop stop; the worker polls
// the flag between datagrams. Both addresses are worked out before the worker starts, so it reads
// them without a lock. The teardown joins the worker before it frees anything. A failed send ends
// the worker alone: the loop and the display stay until the exit.
#define TAG "WifiAdaptiveTest"

namespace {

constexpr uint32_t WifiAdaptiveTestCustomEventExit = 1;
constexpr size_t kSendSize = 977;
constexpr uint16_t kTargetPort = 5000;
constexpr uint8_t kTargetLastByte = 50;
constexpr uint32_t kWorkerStack = 4096;

struct WifiAdaptiveTest {
    // Stays null unless Wi-Fi was up when the application began; the teardown reads that as
    // "nothing to join".
    TovuThread* worker_thread;
    TovuEventLoop* event_loop;
    Gui* gui;
    Label* label;
    // Filled once before the worker exists and only read afterwards, so every datagram carries the
    // same bytes.
    uint8_t send_buf[kSendSize];
    WifiIpv4 local_addr;
    WifiIpv4 remote_addr;
    // Set by the application thread, read by the worker before each datagram and not cleared
    // again: one worker runs per launch.
    volatile bool stop_worker;
    Image* image_front;
};

int32_t wifi_adaptive_test_worker(void* context) {
    WifiAdaptiveTest* app = static_cast<WifiAdaptiveTest*>(context);
    TOVU_LOG_I(TAG, "Worker started");
    Network* network = static_cast<Network*>(tovu_record_open(RECORD_NETWORK));
    // Comes before the socket calls and is paired with the deinit below on both paths, also when
    // no socket could be opened.
    network_init_current_thread(network);
    int sock = lwip_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock < 0) {
        TOVU_LOG_E(TAG, "Failed to create socket: %s", strerror(errno));
    } else {
        struct sockaddr_in target = {};
        target.sin_len = sizeof target;
        target.sin_family = AF_INET;
        // The port goes out in network byte order: 5000 is 0x1388, sent as 0x13 and then 0x88.
        target.sin_port = lwip_htons(kTargetPort);
        // The address bytes already stand first octet first, which is network order, so they are
        // copied without a swap.
        memcpy(&target.sin_addr.s_addr, app->remote_addr.bytes, sizeof app->remote_addr.bytes);
        while (!app->stop_worker) {
            // The flag is looked at only between sends, so a stop takes effect once the current
            // call has returned.
            if (lwip_sendto(sock, app->send_buf, sizeof app->send_buf, 0,
                            reinterpret_cast<const struct sockaddr*>(&target),
                            sizeof target) < 0) {
                TOVU_LOG_E(TAG, "UDP tx error: %s", strerror(errno));
                break;
            }
        }
        lwip_close(sock);
    }
    network_deinit_current_thread(network);
    tovu_record_close(RECORD_NETWORK);
    TOVU_LOG_I(TAG, "Worker stopped");
    return 0;
}

// GUI thread, lock held: only posts.
bool wifi_adaptive_test_input_callback(const InputEvent* event, void* context) {
    WifiAdaptiveTest* app = static_cast<WifiAdaptiveTest*>(context);
    tovu_check(event != nullptr && app != nullptr);
    // Everything but a short Back returns false and is left to other handlers.
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        tovu_event_loop_set_custom_event(app->event_loop, WifiAdaptiveTestCustomEventExit);
        return true;
    }
    return false;
}

void wifi_adaptive_test_custom_event_callback(uint32_t events, void* context) {
    WifiAdaptiveTest* app = static_cast<WifiAdaptiveTest*>(context);
    if (events & WifiAdaptiveTestCustomEventExit) {
        // The flag is raised before the loop is stopped, so the worker can already wind down while
        // the application thread leaves the loop.
        app->stop_worker = true;
        tovu_event_loop_stop(app->event_loop);
    }
}

// Asks the Wi-Fi service for its state; starts the worker when it is connected.
void wifi_adaptive_test_begin(WifiAdaptiveTest* app, Wifi* wifi) {
    WifiInfo info = {};
    WifiStatus status = wifi_get_info(wifi, &info);
    gui_lock(app->gui);
    if (status != WifiStatusOk) {
        label_set_text_fmt(app->label, "Wifi error: %d", int(status));
    } else if (info.state == WifiStateUp) {
        app->local_addr = info.ip_config.ip4.address;
        // Takes over the first three bytes and replaces the last: a device ending in 23 sends to
        // the host ending in 50. The netmask is not consulted.
        app->remote_addr = app->local_addr;
        app->remote_addr.bytes[3] = kTargetLastByte;
        const uint8_t* l = app->local_addr.bytes;
        const uint8_t* r = app->remote_addr.bytes;
        label_set_text_fmt(app->label,
                           "Device address:\n%hhu.%hhu.%hhu.%hhu\n\nTarget address:\n"
                           "%hhu.%hhu.%hhu.%hhu",
                           l[0], l[1], l[2], l[3], r[0], r[1], r[2], r[3]);
    } else {
        label_set_text(app->label, "Please connect to AP\nand restart the app");
    }
    gui_unlock(app->gui);
    // The same condition as above, tested again so that the thread starts with the GUI lock
    // released and remote_addr complete.
    if (status == WifiStatusOk && info.state == WifiStateUp) {
        app->worker_thread =
            tovu_thread_alloc_ex("WifiAdaptiveTestWorker", kWorkerStack, wifi_adaptive_test_worker,
                                 app);
        tovu_thread_start(app->worker_thread);
    }
}

} // namespace

int32_t wifi_adaptive_test_app(void* args) {
    (void)args;
    // The zeroed memory matters: it gives worker_thread its null and stop_worker its false.
    WifiAdaptiveTest* app = static_cast<WifiAdaptiveTest*>(calloc(1, sizeof(WifiAdaptiveTest)));
    tovu_check(app != nullptr);
    for (size_t i = 0; i < kSendSize; i++) {
        // The pattern runs from 0 to 254 and starts over: index 254 holds 254, index 255 holds 0,
        // and the last, 976, holds 211.
        app->send_buf[i] = uint8_t(i % 255);
    }
    app->event_loop = tovu_event_loop_alloc();
    debug_app_stop_on_exit_signal(app->event_loop);
    tovu_event_loop_set_custom_event_callback(app->event_loop,
                                              wifi_adaptive_test_custom_event_callback, app);
    app->gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    Wifi* wifi = static_cast<Wifi*>(tovu_record_open(RECORD_WIFI));

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    // Key presses can arrive from here on, so the event loop they post to has to exist already.
    gui_layer_add_input_callback(layer, wifi_adaptive_test_input_callback, app);
    app->label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    widget_set_align(label_get_base(app->label), AlignCenter);
    label_set_text(app->label, "Waiting for Wifi ...");
    app->image_front =
        lab_test_front_image_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), TAG);
    gui_unlock(app->gui);

    // Called with the GUI lock released, because it takes the lock itself to set the label.
    wifi_adaptive_test_begin(app, wifi);
    tovu_event_loop_run(app->event_loop);
    debug_app_clear_exit_signal();

    app->stop_worker = true; // also when the loader stopped the loop
    if (app->worker_thread != nullptr) {
        // The worker reads the flag, the buffer and the address out of app, so it must have ended
        // before app is freed.
        tovu_thread_join(app->worker_thread);
        tovu_thread_free(app->worker_thread);
    }
    gui_lock(app->gui);
    // Removed before the event loop is freed, since the callback posts to that loop.
    gui_layer_remove_input_callback(layer, wifi_adaptive_test_input_callback);
    label_free(app->label);
    image_free(app->image_front);
    gui_unlock(app->gui);
    tovu_record_close(RECORD_WIFI);
    tovu_record_close(RECORD_GUI);
    tovu_event_loop_free(app->event_loop);
    free(app);
    return 0;
}
