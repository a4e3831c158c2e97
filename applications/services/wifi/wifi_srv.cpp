/*
 * Serves Wi-Fi requests from firmware threads by passing them to a co-processor over the intercom
 * link, and gives lwIP a network interface whose Ethernet frames travel on a second channel of
 * that link. A public call puts a WifiMessage on its own stack, takes the access semaphore and
 * sleeps until the event loop completes the message, so one request is in flight at a time. The
 * link's receive thread copies a response into the shared buffer and wakes the loop, which applies
 * it. Start-up uses its own thread because it makes the same blocking calls.
 */
#include "wifi.h"
#include "wifi_settings.h"

#include "intercom.h"
#include "network.h"

#include "lwip/dhcp.h"
#include "lwip/etharp.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "netif/ethernet.h"

#include "tovu/core/check.h"
#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/thread.h"

#include <stdlib.h>
#include <string.h>

#define TAG "WifiSrv"

// The USB network's record: the Wi-Fi interface is added once it exists.
#define WIFI_RECORD_USB_NETWORK "usb_network"

#define WIFI_STARTUP_STACK 2048U
// A 1005-byte IP packet plus the 14-byte Ethernet header makes a frame of 1019 bytes. Raising this
// past what INTERCOM_FRAME_DATA_SIZE allows makes wifi_linkoutput refuse the longest frames.
#define WIFI_MTU 1005U
#define WIFI_DHCP_POLL_MS 1000U
// A data frame that the link does not take within this time is dropped, as on the air.
#define WIFI_DATA_SEND_TIMEOUT_MS 1000U

// Custom events of the service's loop.
#define WIFI_EVENT_REQUEST (1U << 0)
#define WIFI_EVENT_RESPONSE (1U << 1)

// These structures cross the link as raw bytes inside WifiRequest and WifiResponse, so a changed
// size shifts the fields behind them.
static_assert(sizeof(WifiIpConfig) == 64, "the IP configuration is 64 bytes");
static_assert(sizeof(WifiCredentials) == 99, "the credentials are 99 bytes");
static_assert(sizeof(WifiScanResult) == 36, "a scan result is 36 bytes");
static_assert(sizeof(WifiInfo) == 104, "the information is 104 bytes");

namespace {

// A caller's request inside the firmware.
struct WifiMessage {
    WifiRequestType request_type;
    WifiStatus status;
    // request_type selects the member in use; disconnect uses none. The pointers lead to the
    // caller's memory, which wifi_apply fills while that caller is still blocked.
    union {
        struct {
            WifiCredentials credentials;
            WifiIpConfig ip_config;
        } connect;
        struct {
            WifiScanResult* results;
            uint8_t* count;
            uint8_t max_count;
        } scan;
        struct {
            WifiInfo* info;
        } get_info;
        struct {
            WifiHardwareAddress* address;
        } get_hw_address;
    };
    TovuApiLock lock;
};

// The bytes sent for a request, packed so that no padding slips in: 1 type + 3 reserved + 99
// credentials + 1 reserved = 104, where the 64-byte configuration starts, 168 in all.
struct __attribute__((packed)) WifiRequest {
    WifiRequestType type;
    uint8_t reserved[3];
    WifiCredentials credentials;
    uint8_t reserved_credentials;
    WifiIpConfig ip_config;
};
static_assert(sizeof(WifiRequest) == 168, "a request frame is 168 bytes");
static_assert(offsetof(WifiRequest, ip_config) == 104, "the configuration starts at 104");

// The bytes of an answer; the type tells which union member is filled. The scan table is 28
// results of 36 bytes, 1008 in all, so after the 4-byte head its count lands at 1012.
struct __attribute__((packed)) WifiResponse {
    WifiRequestType type;
    WifiStatus status;
    uint8_t reserved[2];
    union {
        struct __attribute__((packed)) {
            WifiScanResult results[WIFI_SCAN_RESULTS_MAX];
            uint8_t count;
            uint8_t reserved[3];
        } scan;
        WifiInfo info;
        WifiHardwareAddress hw_address;
        uint8_t raw[1012];
    };
};
static_assert(sizeof(WifiResponse) == 1016, "a response frame is 1016 bytes");
static_assert(offsetof(WifiResponse, scan.count) == 1012, "the scan count sits at 1012");

} // namespace

// The service's state and the handle behind RECORD_WIFI. The request buffer, request_sent and the
// timer are used on the event loop's thread; the receive thread fills response, guarded by
// response_full.
struct Wifi {
    TovuEventLoop* event_loop;
    TovuSemaphore* access_semaphore;
    Intercom* intercom;
    WifiMessage* current_message; // posted by the caller holding the semaphore
    struct netif netif;
    WifiRequest request;
    WifiResponse response;
    WifiSettings settings;
    // The current message's request has left: only then does a response answer it.
    bool request_sent;
    // The receive thread filled the response buffer and the service has not handled it yet:
    // further responses are dropped until it has.
    bool response_full;
    TovuEventLoopTimer* response_timer;
};

namespace {

// Posts a message and blocks until wifi_complete answers it. The semaphore taken here is released
// by the service, not by the caller. Called from the event loop's own thread this would wait for
// ever, since that thread produces the answer.
WifiStatus wifi_request(Wifi* wifi, WifiMessage* message) {
    message->lock = api_lock_alloc_locked();
    tovu_check(message->lock);
    tovu_check(tovu_semaphore_acquire(wifi->access_semaphore, TovuWaitForever) == TovuStatusOk);
    // The pointer must be in place before the event is set: wifi_send_request uses it without a
    // null check.
    __atomic_store_n(&wifi->current_message, message, __ATOMIC_RELEASE);
    tovu_event_loop_set_custom_event(wifi->event_loop, WIFI_EVENT_REQUEST);
    api_lock_wait_unlock_and_free(message->lock);
    return message->status;
}

// Answers the current message and lets the next caller in.
void wifi_complete(Wifi* wifi, WifiStatus status) {
    WifiMessage* message = wifi->current_message;
    tovu_check(message);
    tovu_event_loop_timer_stop(wifi->response_timer);
    wifi->request_sent = false;
    // Cleared before the semaphore is released. The next caller stores its own pointer as soon as
    // it gets in, and a later clear would wipe that out.
    __atomic_store_n(&wifi->current_message, nullptr, __ATOMIC_RELEASE);
    // Status and lock are handled while the caller still sleeps; after api_lock_unlock the message
    // on that caller's stack may be gone.
    message->status = status;
    TovuApiLock lock = message->lock;
    tovu_check(tovu_semaphore_release(wifi->access_semaphore) == TovuStatusOk);
    api_lock_unlock(lock);
}

// ---- Network interface -------------------------------------------------------------------------

err_t wifi_linkoutput(struct netif* netif, struct pbuf* p) {
    Wifi* wifi = static_cast<Wifi*>(netif->state);
    pbuf_remove_header(p, ETH_PAD_SIZE);
    err_t result = ERR_IF;
    // The stack hands each frame over in one buffer, and the MTU keeps it within a link frame.
    if (p->len == p->tot_len && p->len <= INTERCOM_FRAME_DATA_SIZE &&
        intercom_tx(wifi->intercom, IntercomChannelWifiData, static_cast<const uint8_t*>(p->payload),
                    p->len, WIFI_DATA_SEND_TIMEOUT_MS) == p->len) {
        result = ERR_OK;
    }
    pbuf_add_header(p, ETH_PAD_SIZE);
    return result;
}

// Called back by netif_add. The ETHARP flag makes tcpip_input treat received data as Ethernet
// frames rather than bare IP packets. The up and link-up flags are left out, so the interface
// stays idle until wifi_interface_up.
err_t wifi_netif_init(struct netif* netif) {
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = WIFI_MTU;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP;
    netif->output = etharp_output;
    netif->linkoutput = wifi_linkoutput;
    return ERR_OK;
}

// A data frame from the co-processor (link receive thread).
void wifi_data_rx(const uint8_t* data, size_t size, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    if (size == 0) {
        return;
    }
    struct pbuf* p = pbuf_alloc(PBUF_RAW, (u16_t)(size + ETH_PAD_SIZE), PBUF_POOL);
    if (p == nullptr) {
        TOVU_LOG_E(TAG, "cannot receive frame, pbuf_alloc failed");
        return;
    }
    // The padding is hidden so that the frame is copied in behind it, then uncovered because the
    // stack's Ethernet input expects it. A pool pbuf may be a chain, which pbuf_take fills part by
    // part.
    pbuf_remove_header(p, ETH_PAD_SIZE);
    pbuf_take(p, data, (u16_t)size);
    pbuf_add_header(p, ETH_PAD_SIZE);
    // On ERR_OK the stack has taken over the pbuf; on failure it still belongs to this function,
    // hence the free below.
    err_t err = wifi->netif.input(p, &wifi->netif);
    if (err != ERR_OK) {
        TOVU_LOG_W(TAG, "netif->input failed with error: %d", err);
        pbuf_free(p);
    }
}

// Takes the lwIP core lock itself, so the caller must not hold it; wifi_interface_up releases it
// before calling here.
void wifi_interface_down(Wifi* wifi) {
    LOCK_TCPIP_CORE();
    dhcp_stop(&wifi->netif);
    netif_set_down(&wifi->netif);
    netif_set_link_down(&wifi->netif);
    UNLOCK_TCPIP_CORE();
}

// Brings the interface up with the configuration; with DHCP returns once an address came, or
// false (the interface down again) when none came within the bound.
bool wifi_interface_up(Wifi* wifi, const WifiIpConfig* config) {
    struct netif* netif = &wifi->netif;
    bool dynamic = config->mgmt == WifiIpManagementDynamic;
    LOCK_TCPIP_CORE();
    ip4_addr_t address, mask, gateway;
    if (dynamic) {
        // The address of an earlier static configuration does not stay while DHCP runs.
        ip4_addr_set_zero(&address);
        ip4_addr_set_zero(&mask);
        ip4_addr_set_zero(&gateway);
    } else {
        memcpy(&address.addr, config->ip4.address.bytes, 4);
        memcpy(&mask.addr, config->ip4.mask.bytes, 4);
        memcpy(&gateway.addr, config->ip4.gateway.bytes, 4);
    }
    netif_set_addr(netif, &address, &mask, &gateway);
    // dhcp_start needs an interface that is already up, so link and interface are raised before
    // it.
    netif_set_link_up(netif);
    netif_set_up(netif);
    if (dynamic) {
        tovu_check(dhcp_start(netif) == ERR_OK);
    }
    UNLOCK_TCPIP_CORE();
    if (!dynamic) {
        return true;
    }
    // Blocks the service thread, so other requests wait meanwhile. The core lock is dropped
    // between polls to let the stack process DHCP replies. With a limit of 3000 ms the checks
    // would fall at 0, 1000, 2000 and 3000, the last one still accepting an address.
    for (uint32_t waited = 0;; waited += WIFI_DHCP_POLL_MS) {
        LOCK_TCPIP_CORE();
        bool bound = dhcp_supplied_address(netif) != 0;
        UNLOCK_TCPIP_CORE();
        if (bound) {
            return true;
        }
        if (waited >= WIFI_DHCP_TIMEOUT_MS) {
            TOVU_LOG_E(TAG, "No IP configuration within %lu s", (unsigned long)(waited / 1000U));
            wifi_interface_down(wifi);
            return false;
        }
        TOVU_LOG_D(TAG, "Waiting for IP configuration...");
        tovu_delay_ms(WIFI_DHCP_POLL_MS);
    }
}

void wifi_save(const WifiSettings* settings) {
    if (!wifi_settings_save(settings)) {
        TOVU_LOG_E(TAG, "Failed to save settings");
    }
}

// ---- Service thread ----------------------------------------------------------------------------

void wifi_send_request(Wifi* wifi) {
    WifiMessage* message = wifi->current_message;
    memset(&wifi->request, 0, sizeof wifi->request);
    wifi->request.type = message->request_type;
    if (message->request_type == WifiRequestTypeConnect) {
        wifi->request.credentials = message->connect.credentials;
        wifi->request.ip_config = message->connect.ip_config;
    }
    size_t sent = intercom_tx(wifi->intercom, IntercomChannelWifi,
                              reinterpret_cast<const uint8_t*>(&wifi->request),
                              sizeof wifi->request, WIFI_RESPONSE_TIMEOUT_MS);
    if (sent != sizeof wifi->request) {
        TOVU_LOG_E(TAG, "Request of type %d not sent", message->request_type);
        wifi_complete(wifi, WifiStatusError);
        return;
    }
    // An answer that arrives before this line is still accepted: the receive thread just posts an
    // event, and the loop handles it after this function has returned.
    wifi->request_sent = true;
    tovu_event_loop_timer_start(wifi->response_timer, WIFI_RESPONSE_TIMEOUT_MS);
}

// The response buffer answers the current message with Ok: act on it.
WifiStatus wifi_apply(Wifi* wifi, WifiMessage* message) {
    const WifiResponse* r = &wifi->response;
    switch (message->request_type) {
        case WifiRequestTypeScan: {
            uint8_t n = r->scan.count;
            // The smallest of reported count, caller's room and table size wins. A reported 28
            // with max_count 10 copies 10; a reported 200 with max_count 50 copies 28, which keeps
            // memcpy inside the response buffer.
            if (n > message->scan.max_count) {
                n = message->scan.max_count;
            }
            if (n > WIFI_SCAN_RESULTS_MAX) {
                n = WIFI_SCAN_RESULTS_MAX;
            }
            memcpy(message->scan.results, r->scan.results, n * sizeof(WifiScanResult));
            *message->scan.count = n;
            return WifiStatusOk;
        }
        case WifiRequestTypeConnect: {
            // The co-processor has accepted the connect, but the request succeeds only once the
            // interface is configured too. A DHCP timeout returns here, so the previous settings
            // stay stored.
            if (!wifi_interface_up(wifi, &message->connect.ip_config)) {
                return WifiStatusError;
            }
            WifiSettings joined = {message->connect.credentials, message->connect.ip_config};
            // Rejoining with the settings already held skips the write to storage.
            if (memcmp(&joined, &wifi->settings, sizeof joined) != 0) {
                wifi->settings = joined;
                wifi_save(&wifi->settings);
            }
            return WifiStatusOk;
        }
        case WifiRequestTypeDisconnect:
            wifi_interface_down(wifi);
            wifi_settings_init_defaults(&wifi->settings);
            wifi_save(&wifi->settings);
            return WifiStatusOk;
        case WifiRequestTypeGetInfo: {
            WifiInfo* info = message->get_info.info;
            *info = r->info;
            // The address fields are taken from lwIP, which holds the address in use, including
            // one that DHCP supplied; mgmt and type follow the settings held by the service.
            info->ip_config.mgmt = wifi->settings.ip_config.mgmt;
            info->ip_config.type = wifi->settings.ip_config.type;
            LOCK_TCPIP_CORE();
            memcpy(info->ip_config.ip4.address.bytes, &netif_ip4_addr(&wifi->netif)->addr, 4);
            memcpy(info->ip_config.ip4.mask.bytes, &netif_ip4_netmask(&wifi->netif)->addr, 4);
            memcpy(info->ip_config.ip4.gateway.bytes, &netif_ip4_gw(&wifi->netif)->addr, 4);
            UNLOCK_TCPIP_CORE();
            return WifiStatusOk;
        }
        case WifiRequestTypeGetHwAddress:
            *message->get_hw_address.address = r->hw_address;
            return WifiStatusOk;
    }
    return WifiStatusError;
}

// Matches the buffered response to the waiting request by type alone. A mismatch leaves the timer
// running, so the wait stays bounded by the original timeout.
void wifi_handle_response(Wifi* wifi) {
    WifiMessage* message = wifi->current_message;
    if (message == nullptr || !wifi->request_sent) {
        TOVU_LOG_W(TAG, "BUG: Rogue response of type %d", wifi->response.type);
    } else if (wifi->response.type != message->request_type) {
        // Not this request's answer: dropped unused, the request keeps waiting for its own.
        TOVU_LOG_W(TAG, "Response of type %d to a request of type %d dropped",
                   wifi->response.type, message->request_type);
    } else {
        tovu_event_loop_timer_stop(wifi->response_timer);
        WifiStatus status = wifi->response.status;
        if (status == WifiStatusOk) {
            status = wifi_apply(wifi, message);
        }
        wifi_complete(wifi, status);
    }
    // Released last, whichever branch ran; clearing it earlier would let the receive thread
    // overwrite the response while wifi_apply copies from it.
    __atomic_store_n(&wifi->response_full, false, __ATOMIC_RELEASE);
}

void wifi_custom_event(uint32_t events, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    // A response that came before a new request was taken belongs to no request of that one.
    if (events & WIFI_EVENT_RESPONSE) {
        wifi_handle_response(wifi);
    }
    if (events & WIFI_EVENT_REQUEST) {
        wifi_send_request(wifi);
    }
}

// The check covers a timer event that is handled after the message has already been completed.
void wifi_response_timeout(void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    if (wifi->current_message != nullptr && wifi->request_sent) {
        TOVU_LOG_E(TAG, "No response to the request of type %d",
                   wifi->current_message->request_type);
        wifi_complete(wifi, WifiStatusError);
    }
}

// A frame on the request channel (link receive thread).
void wifi_response_rx(const uint8_t* data, size_t size, void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    if (size != sizeof(WifiResponse)) {
        TOVU_LOG_W(TAG, "Response of %u bytes dropped", (unsigned)size);
        return;
    }
    // Claims the buffer in one step: a former value of false means this thread may fill it, true
    // means the loop has not finished with the last response.
    if (__atomic_exchange_n(&wifi->response_full, true, __ATOMIC_ACQ_REL)) {
        TOVU_LOG_W(TAG, "Response dropped: the last one is still handled");
        return;
    }
    memcpy(&wifi->response, data, sizeof wifi->response);
    tovu_event_loop_set_custom_event(wifi->event_loop, WIFI_EVENT_RESPONSE);
}

// ---- Start-up ----------------------------------------------------------------------------------

int32_t wifi_startup(void* context) {
    Wifi* wifi = static_cast<Wifi*>(context);
    WifiHardwareAddress hw_address;
    if (wifi_get_hw_address(wifi, &hw_address) != WifiStatusOk) {
        TOVU_LOG_E(TAG, "Failed to get hardware address");
        return 0;
    }

    (void)tovu_record_open(WIFI_RECORD_USB_NETWORK);
    LOCK_TCPIP_CORE();
    wifi->netif.hwaddr_len = 6;
    memcpy(wifi->netif.hwaddr, hw_address.bytes, 6);
    tovu_check(netif_add(&wifi->netif, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4, wifi,
                         wifi_netif_init, tcpip_input) != nullptr);
    netif_set_default(&wifi->netif);
    UNLOCK_TCPIP_CORE();
    // Registered after netif_add, which sets the input function that wifi_data_rx calls; before
    // that the pointer is null.
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifiData, wifi_data_rx, wifi);

    if (!wifi_settings_load(&wifi->settings)) {
        TOVU_LOG_W(TAG, "Failed to load settings, using defaults");
        wifi_settings_init_defaults(&wifi->settings);
        wifi_save(&wifi->settings);
    }
    // Published once interface and settings are ready, so a client that opens the record does not
    // meet them half set up.
    tovu_record_create(RECORD_WIFI, wifi);

    const WifiSettings stored = wifi->settings;
    const char* ssid = stored.credentials.ssid;
    if (ssid[0] == '\0') {
        TOVU_LOG_I(TAG, "No SSID specified");
        return 0;
    }
    // The field has no terminator when the name fills it.
    TOVU_LOG_I(TAG, "Connecting to \"%.*s\"", (int)WIFI_SSID_SIZE, ssid);
    if (wifi_connect(wifi, &stored.credentials, &stored.ip_config) != WifiStatusOk) {
        TOVU_LOG_E(TAG, "Failed to connect");
        return 0;
    }
    TOVU_LOG_I(TAG, "Connected to \"%.*s\"", (int)WIFI_SSID_SIZE, ssid);
    WifiInfo info;
    if (wifi_get_info(wifi, &info) != WifiStatusOk) {
        TOVU_LOG_E(TAG, "Failed to get info");
    }
    LOCK_TCPIP_CORE();
    ip4_addr_t address = *netif_ip4_addr(&wifi->netif);
    UNLOCK_TCPIP_CORE();
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&address.addr);
    TOVU_LOG_I(TAG, "IP: %hhu.%hhu.%hhu.%hhu", a[0], a[1], a[2], a[3]);
    return 0;
}

void wifi_startup_state(TovuThread* thread, TovuThreadState state, void*) {
    if (state == TovuThreadStateStopped) {
        tovu_thread_free(thread);
    }
}

} // namespace

// ---- Requests ----------------------------------------------------------------------------------

WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count) {
    tovu_check(wifi);
    tovu_check(results);
    tovu_check(count);
    tovu_check(max_count != 0);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeScan;
    message.scan.results = results;
    message.scan.count = count;
    message.scan.max_count = max_count;
    return wifi_request(wifi, &message);
}

// Both structures are copied into the message. The call blocks for the link's answer and, with
// dynamic addressing, for DHCP as well.
WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials,
                        const WifiIpConfig* ip_config) {
    tovu_check(wifi);
    tovu_check(credentials);
    tovu_check(ip_config);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeConnect;
    message.connect.credentials = *credentials;
    message.connect.ip_config = *ip_config;
    return wifi_request(wifi, &message);
}

WifiStatus wifi_disconnect(Wifi* wifi) {
    tovu_check(wifi);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeDisconnect;
    return wifi_request(wifi, &message);
}

WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info) {
    tovu_check(wifi);
    tovu_check(info);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeGetInfo;
    message.get_info.info = info;
    return wifi_request(wifi, &message);
}

WifiStatus wifi_get_hw_address(Wifi* wifi, WifiHardwareAddress* address) {
    tovu_check(wifi);
    tovu_check(address);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeGetHwAddress;
    message.get_hw_address.address = address;
    return wifi_request(wifi, &message);
}

// Creates what the callbacks use before registering them; calloc leaves no current message and the
// response buffer free. The start-up thread may post its first request before the loop runs, and
// then waits for the loop entered at the end.
int32_t wifi_srv(void*) {
    Wifi* wifi = static_cast<Wifi*>(calloc(1, sizeof(Wifi)));
    tovu_check(wifi);
    wifi->event_loop = tovu_event_loop_alloc();
    wifi->access_semaphore = tovu_semaphore_alloc(1, 1);
    wifi->intercom = static_cast<Intercom*>(tovu_record_open(RECORD_INTERCOM));
    (void)tovu_record_open(RECORD_NETWORK);
    wifi->response_timer = tovu_event_loop_timer_alloc(wifi->event_loop, wifi_response_timeout,
                                                       TovuEventLoopTimerTypeOnce, wifi);
    tovu_event_loop_set_custom_event_callback(wifi->event_loop, wifi_custom_event, wifi);
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifi, wifi_response_rx, wifi);

    TovuThread* startup =
        tovu_thread_alloc_ex("WifiStartup", WIFI_STARTUP_STACK, wifi_startup, wifi);
    // Set before the thread starts, so that even an immediate end leads to its being freed.
    tovu_thread_set_state_callback(startup, wifi_startup_state);
    tovu_thread_start(startup);

    tovu_event_loop_run(wifi->event_loop);
    return 0;
}
