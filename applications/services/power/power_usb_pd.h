/**
 * @file power_usb_pd.h
 * The USB Power Delivery sink on the UCPD peripheral: CC detection and the Type-C current, hard
 * reset, GoodCRC sent from the interrupt, the source's capabilities, fixed and PPS requests with
 * the PPS keep-alive, PS_RDY; every change of the contract goes to the power service.
 *
 * All events go through the sink's queue and are handled by power_usb_pd_msg_handler in the
 * power service's thread (its loop subscribes to the queue handed out by power_usb_pd_alloc).
 */
#pragma once

#include "power.h"

#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"
#include "tovu/core/mutex.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/timer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_USB_PD_QUEUE_SIZE 16U
#define POWER_USB_PD_CC_POLL_MS 500U
#define POWER_USB_PD_KEEP_ALIVE_MS 10000U
/** How long the start waits for the first Type-C event. */
#define POWER_USB_PD_FIRST_EVENT_TIMEOUT_MS 100U
/** How long a transmission waits for the transmitter (one that is discarded never reports). */
#define POWER_USB_PD_TX_TIMEOUT_MS 20U
/** How long a sent message waits for the source's GoodCRC before it is sent again (the source
 *  answers within about 1 ms; the wait is counted in 1 ms ticks). */
#define POWER_USB_PD_GOODCRC_TIMEOUT_MS 3U
/** Retransmissions of a message whose GoodCRC does not come (revision 3.0; 2.0 allows three). */
#define POWER_USB_PD_RETRIES 2U
/** The source's answer to a Request (Accept or Reject), and its PS_RDY after the Accept. */
#define POWER_USB_PD_SENDER_RESPONSE_MS 30U
#define POWER_USB_PD_PS_TRANSITION_MS 550U

typedef enum __attribute__((packed)) {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
    PdEventIdResponseTimeout = 8, /**< the source did not answer a Request in time */
} PdEventId;

typedef enum __attribute__((packed)) {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
} PdCClineLevel;

typedef enum {
    PdCClineCurrentUsb500ma = 500,
    PdCClineCurrent1500ma = 1500,
    PdCClineCurrent3000ma = 3000,
} PdCClineCurrent;

typedef struct {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[32]; /**< the header and the data objects as received */
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma; /**< 0: the capability's own maximum */
        } request_power;
    };
} PdMessage;

/** What the sink knows of the source. */
typedef struct {
    uint32_t passive_mode_current; /**< mA, from the CC level */
    uint8_t cap_number;            /**< kept capabilities, at most 7 */
    uint8_t cc_line;               /**< 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id_current;        /**< position of the capability the source accepted, 0 none */
    PowerUsbPdCap cap[POWER_USB_PD_CAP_MAX];
} PowerUsbPdCapability;

typedef struct PowerUsbPd {
    TovuMessageQueue* message_queue; /**< PdMessage */
    TovuTimer* cc_poll_timer;        /**< periodic, 500 ms */
    TovuTimer* pps_keep_alive_timer; /**< one-shot, 10 s */
    TovuSemaphore* tx_idle_sem;      /**< given: the transmitter is free */
    TovuMutex* cap_mutex;            /**< guards caps */
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage; /**< mV */
    uint32_t req_current; /**< mA */
    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last; /**< CC1 level x 4 + CC2 level, last reported */
    PdMessage rx_msg;    /**< the receive DMA's target */
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[32];
    uint8_t tx_len;
    uint32_t tx_ord_set;
    uint8_t tx_msg_id;  /**< 0 to 7 */
    uint8_t src_rev_id; /**< 0 = 1.0, 1 = 2.0, 2 = 3.0 */
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
    /* Beyond the fields above: */
    uint8_t tx_goodcrc[2]; /**< the interrupt's own GoodCRC, apart from tx_buf */
    int8_t rx_msg_id_last; /**< id of the last message taken, -1 none: a repeat is dropped */
    Power* power;          /**< where the reports go (the record "power", opened at start) */
    /* Work asked for from the power thread, another thread or a timer callback: kept here (a
     * request: the newest wins) and done by the handler at its next call, so that nobody waits
     * for room in the queue; the event posted without waiting only wakes the handler. Guarded
     * by a critical section. */
    uint32_t due;                   /**< PD_DUE_* bits */
    uint32_t due_voltage;           /**< mV, of the request due */
    uint32_t due_current;           /**< mA, of the request due */
    /* The message in flight, acknowledged by the interrupt when its GoodCRC comes (which
     * advances tx_msg_id before anything else is sent). */
    TovuSemaphore* tx_done_sem;     /**< given by the interrupt: acknowledged or discarded */
    volatile bool tx_ack_wait;      /**< a message waits for its GoodCRC */
    volatile bool tx_acked;         /**< it came */
    /* The start's wait for the first Type-C event (given by the interrupt). */
    TovuSemaphore* cc_event_sem;
    volatile bool cc_first_wait;
    uint8_t cc_first_state;         /**< CC1 level x 4 + CC2 level of that event */
    /* The Request waiting for the source's answer. */
    TovuTimer* response_timer;      /**< one-shot: Accept, then PS_RDY, in time */
    uint8_t request_state;          /**< 0 none, 1 waiting for Accept, 2 for PS_RDY */
    uint32_t request_voltage;       /**< mV */
    uint32_t response_start;        /**< tick the wait began */
    uint32_t response_ms;           /**< how long it may take */
} PowerUsbPd;

#define PD_DUE_START (1U << 0)
#define PD_DUE_CC_POLL (1U << 1)
#define PD_DUE_KEEP_ALIVE (1U << 2)
#define PD_DUE_REQUEST (1U << 3)
#define PD_DUE_RESPONSE_TIMEOUT (1U << 4)

/** Creates the sink (not started) and hands out its queue for the power service's loop. */
PowerUsbPd* power_usb_pd_alloc(TovuMessageQueue** queue);
/** Posts PdEventIdStart (without waiting). */
void power_usb_pd_start(PowerUsbPd* pd);
/** Posts PdEventIdRequest (without waiting: the request is kept in the sink, a newer one
 *  replaces it); a current of 0 means the chosen capability's own maximum. How it ends (PS_RDY,
 *  or a failure) goes to power_on_usb_pd_request_done. */
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
/** Copies the capabilities under the mutex. */
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);
/** The loop's handler of the sink's queue (context: the sink); power service thread only. */
void power_usb_pd_msg_handler(TovuEventLoopObject object, void* context);

#ifdef __cplusplus
}
#endif
