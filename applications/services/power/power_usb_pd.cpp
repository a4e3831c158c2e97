// The USB Power Delivery sink: a small sink-only protocol layer on the UCPD peripheral and two
// GPDMA channels. The interrupt reads the peripheral, sends GoodCRC and posts events; the power
// service's thread does the rest.

#include "power_usb_pd.h"

#include "power_i.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_dma.h"
#include "tovu_hal_gpio.h"
#include "tovu_hal_interrupt.h"
#include "tovu_hal_resources.h"

#include <stm32u5xx_ll_dma.h>

#include <stdlib.h>
#include <string.h>

#define TAG "UsbPD"

static_assert(sizeof(void*) != 4 || sizeof(PdMessage) == 40, "a message is 40 bytes on the device");

namespace {

// Message header fields.
constexpr unsigned kHeaderPowerRoleSource = 1U << 8;
constexpr unsigned kHeaderDataRoleDfp = 1U << 5;
constexpr unsigned kHeaderExtended = 1U << 15;
// Control messages.
constexpr unsigned kCtrlGoodCrc = 1, kCtrlAccept = 3, kCtrlReject = 4, kCtrlPsRdy = 6,
                   kCtrlGetSinkCap = 8, kCtrlWait = 12, kCtrlSoftReset = 13,
                   kCtrlNotSupported = 16;
// Data messages.
constexpr unsigned kDataSourceCapabilities = 1, kDataRequest = 2, kDataSinkCapabilities = 4;
constexpr uint8_t kRevision30 = 2;
constexpr uint32_t kSinkCapabilities[] = {0x0401912CU, 0x0402D12CU}; // 5 V 3 A, 9 V 3 A
constexpr uint32_t kCurrentMaxMa = 3000;

inline uint16_t header_of(const uint8_t* data) {
    return uint16_t(data[0] | data[1] << 8);
}
inline unsigned header_type(uint16_t h) {
    return h & 0x1FU;
}
inline unsigned header_count(uint16_t h) {
    return (h >> 12) & 7U;
}
inline uint8_t header_id(uint16_t h) {
    return uint8_t((h >> 9) & 7U);
}
inline uint8_t header_rev(uint16_t h) {
    return uint8_t((h >> 6) & 3U);
}
inline bool from_source_dfp(uint16_t h) {
    return (h & kHeaderPowerRoleSource) && (h & kHeaderDataRoleDfp);
}

uint32_t level_current(uint8_t level) {
    switch (level) {
        case PdCClineLevel1500ma:
            return PdCClineCurrent1500ma;
        case PdCClineLevel3000ma:
            return PdCClineCurrent3000ma;
        default:
            return PdCClineCurrentUsb500ma;
    }
}

// The attached line: exactly one line showing a level.
uint8_t line_of(uint8_t cc1, uint8_t cc2, uint8_t* level) {
    if (cc1 != PdCClineLevelNC && cc2 == PdCClineLevelNC) {
        *level = cc1;
        return 1;
    }
    if (cc2 != PdCClineLevelNC && cc1 == PdCClineLevelNC) {
        *level = cc2;
        return 2;
    }
    *level = PdCClineLevelNC;
    return 0;
}

// Whether a received message gets a GoodCRC: on SOP, from a source DFP, control types 2 to 24
// and data types 1 to 12 and 15.
bool needs_goodcrc(uint8_t ord_set, const uint8_t* data) {
    if (ord_set != UCPD_RXORDSET_SOP) {
        return false;
    }
    uint16_t h = header_of(data);
    if (!from_source_dfp(h) || (h & kHeaderExtended)) {
        return false;
    }
    unsigned type = header_type(h);
    if (header_count(h) == 0) {
        return type >= 2 && type <= 24;
    }
    return (type >= 1 && type <= 12) || type == 15;
}

void post(PowerUsbPd* pd, const PdMessage& message) {
    // Never waits: from the interrupt a full queue drops the event; the work asked for by the
    // thread and the timers is kept in `due`, so a dropped wake-up loses nothing (the queue is
    // full, so the handler runs soon).
    tovu_message_queue_put(pd->message_queue, &message, 0);
}

// Marks work due and wakes the handler (any thread or a timer callback, never waiting): the
// work is done when the wake-up comes to its turn, or, when it found the queue full, once the
// queue has drained.
void make_due(PowerUsbPd* pd, uint32_t bits, PdEventId event) {
    {
        TOVU_CRITICAL_ENTER();
        pd->due |= bits;
        TOVU_CRITICAL_EXIT();
    }
    PdMessage m = {};
    m.event = event;
    post(pd, m);
}

void cc_poll_callback(void* context) {
    make_due(static_cast<PowerUsbPd*>(context), PD_DUE_CC_POLL, PdEventIdCCPoll);
}

void keep_alive_callback(void* context) {
    make_due(static_cast<PowerUsbPd*>(context), PD_DUE_KEEP_ALIVE, PdEventIdPpsKeepAlive);
}

void response_callback(void* context) {
    make_due(static_cast<PowerUsbPd*>(context), PD_DUE_RESPONSE_TIMEOUT, PdEventIdResponseTimeout);
}

// ---- DMA and the transmitter -------------------------------------------------------------------

void rx_dma_arm(PowerUsbPd* pd) {
    tovu_hal_dma_stop_gpdma_channel(pd->rx_dma_ch);
    LL_DMA_SetBlkDataLength(GPDMA1, pd->rx_dma_ch, sizeof(pd->rx_msg.rx_done.data));
    LL_DMA_SetDestAddress(GPDMA1, pd->rx_dma_ch, uint32_t(uintptr_t(pd->rx_msg.rx_done.data)));
    tovu_hal_dma_start_gpdma_channel(pd->rx_dma_ch);
}

// Starts a transfer of `len` bytes at `data` on SOP (interrupts masked by the caller).
void tx_start(PowerUsbPd* pd, const uint8_t* data, uint8_t len) {
    tovu_hal_dma_stop_gpdma_channel(pd->tx_dma_ch);
    LL_DMA_SetBlkDataLength(GPDMA1, pd->tx_dma_ch, len);
    LL_DMA_SetSrcAddress(GPDMA1, pd->tx_dma_ch, uint32_t(uintptr_t(data)));
    tovu_hal_dma_start_gpdma_channel(pd->tx_dma_ch);
    UCPD1->TX_ORDSET = pd->tx_ord_set;
    UCPD1->TX_PAYSZ = len;
    UCPD1->CR = (UCPD1->CR & ~UCPD_CR_TXMODE) | UCPD_CR_TXSEND;
}

uint16_t make_header(PowerUsbPd* pd, unsigned type, unsigned count) {
    return uint16_t((type & 0x1FU) | (pd->src_rev_id & 3U) << 6 | (pd->tx_msg_id & 7U) << 9 |
                    (count & 7U) << 12); // sink, UFP
}

void take_transmitter(PowerUsbPd* pd) {
    if (tovu_semaphore_acquire(pd->tx_idle_sem, POWER_USB_PD_TX_TIMEOUT_MS) != TovuStatusOk) {
        // The last transmission never reported its end (discarded, or the peripheral was
        // stopped under it): the transmitter is taken back rather than waited for.
        TOVU_LOG_W(TAG, "Tx timeout");
    }
}

// Sends one message and waits for the GoodCRC that acknowledges it, sending it again (same
// message id) when it does not come; the interrupt advances tx_msg_id on that GoodCRC, so the
// next message carries the next id. A message never acknowledged uses up its id as well.
// False when no GoodCRC came.
bool send(PowerUsbPd* pd, unsigned type, const uint32_t* objects, unsigned count) {
    take_transmitter(pd);
    uint16_t h = make_header(pd, type, count);
    pd->tx_buf[0] = uint8_t(h);
    pd->tx_buf[1] = uint8_t(h >> 8);
    for (unsigned i = 0; i < count; ++i) {
        for (unsigned b = 0; b < 4; ++b) {
            pd->tx_buf[2 + 4 * i + b] = uint8_t(objects[i] >> (8 * b));
        }
    }
    pd->tx_len = uint8_t(2 + 4 * count);
    const unsigned retries = pd->src_rev_id >= kRevision30 ? POWER_USB_PD_RETRIES
                                                           : POWER_USB_PD_RETRIES + 1;
    for (unsigned attempt = 0;; ++attempt) {
        while (tovu_semaphore_acquire(pd->tx_done_sem, 0) == TovuStatusOk) {
        }
        {
            TOVU_CRITICAL_ENTER();
            pd->tx_acked = false;
            pd->tx_ack_wait = true;
            pd->tx_ord_set = UCPD_TX_ORDSET_SOP;
            tx_start(pd, pd->tx_buf, pd->tx_len);
            TOVU_CRITICAL_EXIT();
        }
        tovu_semaphore_acquire(pd->tx_done_sem, POWER_USB_PD_GOODCRC_TIMEOUT_MS);
        bool acked;
        {
            TOVU_CRITICAL_ENTER();
            pd->tx_ack_wait = false;
            acked = pd->tx_acked;
            TOVU_CRITICAL_EXIT();
        }
        if (acked) {
            return true;
        }
        if (attempt >= retries) {
            break;
        }
        take_transmitter(pd); // given back at the end of the last try
    }
    pd->tx_msg_id = uint8_t((pd->tx_msg_id + 1) % 8);
    TOVU_LOG_W(TAG, "No GoodCRC for msg %u", type);
    return false;
}

void send_not_supported(PowerUsbPd* pd) {
    send(pd, pd->src_rev_id >= kRevision30 ? kCtrlNotSupported : kCtrlReject, NULL, 0);
}

// ---- Interrupt ---------------------------------------------------------------------------------

void ucpd_irq_handler(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    uint32_t sr = UCPD1->SR;
    if (sr & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2)) {
        UCPD1->ICR = UCPD_ICR_TYPECEVT1CF | UCPD_ICR_TYPECEVT2CF;
        uint8_t cc1 = uint8_t((sr & UCPD_SR_TYPEC_VSTATE_CC1) >> UCPD_SR_TYPEC_VSTATE_CC1_Pos);
        uint8_t cc2 = uint8_t((sr & UCPD_SR_TYPEC_VSTATE_CC2) >> UCPD_SR_TYPEC_VSTATE_CC2_Pos);
        UCPD1->CR |= UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;
        uint8_t state = uint8_t(cc1 * 4 + cc2);
        if (pd->cc_first_wait) {
            // The start waits for this one: it takes the lines itself.
            pd->cc_first_wait = false;
            pd->cc_first_state = state;
            pd->cc_irq_last = state;
            tovu_semaphore_release(pd->cc_event_sem);
        } else if (state != pd->cc_irq_last) {
            pd->cc_irq_last = state;
            PdMessage m = {};
            m.event = PdEventIdCCState;
            m.cc_state.cc1 = cc1;
            m.cc_state.cc2 = cc2;
            post(pd, m);
        }
    }
    if (sr & UCPD_SR_TXMSGSENT) {
        UCPD1->ICR = UCPD_ICR_TXMSGSENTCF;
        tovu_semaphore_release(pd->tx_idle_sem);
    }
    if (sr & UCPD_SR_RXORDDET) {
        UCPD1->ICR = UCPD_ICR_RXORDDETCF;
        pd->rx_irq_ord_set = uint8_t(UCPD1->RX_ORDSET & UCPD_RX_ORDSET_RXORDSET);
    }
    if (sr & UCPD_SR_RXMSGEND) {
        UCPD1->ICR = UCPD_ICR_RXMSGENDCF;
        tovu_hal_dma_stop_gpdma_channel(pd->rx_dma_ch);
        if (sr & UCPD_SR_RXOVR) {
            UCPD1->ICR = UCPD_ICR_RXOVRCF;
        }
        PdMessage m = {};
        uint16_t rh = header_of(pd->rx_msg.rx_done.data);
        if (sr & UCPD_SR_RXERR) {
            m.event = PdEventIdRxError;
            post(pd, m);
        } else if (pd->rx_irq_ord_set == UCPD_RXORDSET_SOP && header_count(rh) == 0 &&
                   header_type(rh) == kCtrlGoodCrc && !(rh & kHeaderExtended) &&
                   from_source_dfp(rh)) {
            // The acknowledgement of the message in flight, taken here (never queued, so a
            // full queue cannot lose it): its id is used up before anything else is sent.
            if (pd->tx_ack_wait && header_id(rh) == pd->tx_msg_id) {
                pd->tx_msg_id = uint8_t((pd->tx_msg_id + 1) % 8);
                pd->tx_ack_wait = false;
                pd->tx_acked = true;
                tovu_semaphore_release(pd->tx_done_sem);
            }
        } else {
            m.event = PdEventIdRxDone;
            m.rx_done.ord_set_type = pd->rx_irq_ord_set;
            memcpy(m.rx_done.data, pd->rx_msg.rx_done.data, sizeof(m.rx_done.data));
            bool posted =
                tovu_message_queue_put(pd->message_queue, &m, 0) == TovuStatusOk;
            // A message that found no room is not acknowledged: the source repeats it. The
            // GoodCRC takes the transmitter too (without waiting): a transmission of the thread
            // started over it would mix their bytes; when the thread holds it, the GoodCRC is
            // not sent and the source repeats the message.
            if (posted && needs_goodcrc(m.rx_done.ord_set_type, m.rx_done.data) &&
                tovu_semaphore_acquire(pd->tx_idle_sem, 0) == TovuStatusOk) {
                uint16_t h = header_of(m.rx_done.data);
                pd->src_rev_id = header_rev(h);
                uint16_t g = uint16_t(kCtrlGoodCrc | (pd->src_rev_id & 3U) << 6 |
                                      header_id(h) << 9);
                pd->tx_goodcrc[0] = uint8_t(g);
                pd->tx_goodcrc[1] = uint8_t(g >> 8);
                pd->tx_ord_set = UCPD_TX_ORDSET_SOP;
                tx_start(pd, pd->tx_goodcrc, sizeof(pd->tx_goodcrc));
            }
        }
        rx_dma_arm(pd);
    }
    if (sr & UCPD_SR_RXHRSTDET) {
        UCPD1->ICR = UCPD_ICR_RXHRSTDETCF;
        PdMessage m = {};
        m.event = PdEventIdHrst;
        post(pd, m);
    }
    if (sr & (UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT | UCPD_SR_TXUND)) {
        // Nothing (or not all of it) went out: the transmitter is free, and the sender need not
        // wait for a GoodCRC that cannot come.
        UCPD1->ICR = UCPD_ICR_TXMSGDISCCF | UCPD_ICR_TXMSGABTCF | UCPD_ICR_TXUNDCF;
        tovu_semaphore_release(pd->tx_idle_sem);
        if (pd->tx_ack_wait) {
            pd->tx_ack_wait = false;
            tovu_semaphore_release(pd->tx_done_sem);
        }
    }
}

constexpr uint32_t kMessageInterrupts =
    UCPD_IMR_RXORDDETIE | UCPD_IMR_RXMSGENDIE | UCPD_IMR_TXMSGSENTIE | UCPD_IMR_TXMSGDISCIE |
    UCPD_IMR_TXMSGABTIE | UCPD_IMR_TXUNDIE;

// ---- Thread side -------------------------------------------------------------------------------

void report(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    power_on_usb_pd_update(pd->power, voltage_mv, current_ma);
}

// How a request ended, to the power service (which knows nothing of it before the start).
void request_done(PowerUsbPd* pd, uint32_t voltage_mv, bool supplied) {
    if (pd->power != NULL) {
        power_on_usb_pd_request_done(pd->power, voltage_mv, supplied);
    }
}

void receiver_off(PowerUsbPd* pd) {
    TOVU_CRITICAL_ENTER();
    UCPD1->CR &= ~UCPD_CR_PHYRXEN;
    tovu_hal_dma_stop_gpdma_channel(pd->rx_dma_ch);
    UCPD1->IMR &= ~kMessageInterrupts;
    TOVU_CRITICAL_EXIT();
}

void receiver_on() {
    UCPD1->CR |= UCPD_CR_PHYRXEN;
}

void pd_cc_line_change(PowerUsbPd* pd, uint8_t line, uint8_t level) {
    uint32_t passive;
    if (line != 0) {
        TOVU_CRITICAL_ENTER();
        UCPD1->CR = line == 2 ? (UCPD1->CR | UCPD_CR_PHYCCSEL) : (UCPD1->CR & ~UCPD_CR_PHYCCSEL);
        pd->tx_msg_id = 0;
        pd->src_rev_id = kRevision30;
        pd->rx_msg_id_last = -1;
        rx_dma_arm(pd);
        UCPD1->IMR |= kMessageInterrupts;
        TOVU_CRITICAL_EXIT();
        passive = level_current(level);
    } else {
        receiver_off(pd);
        passive = PdCClineCurrentUsb500ma;
    }
    tovu_check(tovu_mutex_acquire(pd->cap_mutex, TovuWaitForever) == TovuStatusOk);
    pd->caps.cc_line = line;
    pd->caps.passive_mode_current = passive;
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    tovu_mutex_release(pd->cap_mutex);
    report(pd, 5000, passive);
}

void parse_source_capabilities(PowerUsbPd* pd, const uint8_t* data, unsigned count) {
    tovu_check(tovu_mutex_acquire(pd->cap_mutex, TovuWaitForever) == TovuStatusOk);
    uint8_t kept = 0;
    for (unsigned p = 1; p <= count && kept < POWER_USB_PD_CAP_MAX; ++p) {
        const uint8_t* o = data + 2 + 4 * (p - 1);
        uint32_t pdo = uint32_t(o[0]) | uint32_t(o[1]) << 8 | uint32_t(o[2]) << 16 |
                       uint32_t(o[3]) << 24;
        PowerUsbPdCap* cap = &pd->caps.cap[kept];
        unsigned kind = pdo >> 30;
        if (kind == 0) { // fixed supply
            uint32_t mv = ((pdo >> 10) & 0x3FFU) * 50;
            uint32_t ma = (pdo & 0x3FFU) * 10;
            *cap = {mv, mv, ma < kCurrentMaxMa ? ma : kCurrentMaxMa, uint8_t(p), true};
            ++kept;
        } else if (kind == 3 && ((pdo >> 28) & 3U) == 0) { // programmable (PPS)
            uint32_t ma = (pdo & 0x7FU) * 50;
            *cap = {((pdo >> 8) & 0xFFU) * 100, ((pdo >> 17) & 0xFFU) * 100,
                    ma < kCurrentMaxMa ? ma : kCurrentMaxMa, uint8_t(p), false};
            ++kept;
        }
        // Battery, variable and other augmented objects are skipped (their positions count).
    }
    pd->caps.cap_number = kept;
    tovu_mutex_release(pd->cap_mutex);
}

// ---- The answer to a Request -------------------------------------------------------------------

constexpr uint8_t kRequestNone = 0, kRequestAwaitAccept = 1, kRequestAwaitPsRdy = 2;

void response_wait(PowerUsbPd* pd, uint8_t state, uint32_t ms) {
    pd->request_state = state;
    pd->response_start = tovu_get_tick();
    pd->response_ms = ms;
    tovu_check(tovu_timer_start(pd->response_timer, ms) == TovuStatusOk);
}

// Ends the Request waiting for its answer (if any): supplied (PS_RDY came) or failed.
void request_end(PowerUsbPd* pd, bool supplied) {
    if (pd->request_state == kRequestNone) {
        return;
    }
    pd->request_state = kRequestNone;
    tovu_timer_stop(pd->response_timer);
    request_done(pd, pd->request_voltage, supplied);
}

void response_timeout(PowerUsbPd* pd) {
    // A stale expiry (the wait ended, or a newer one began since) is not one.
    if (pd->request_state == kRequestNone ||
        tovu_get_tick() - pd->response_start < pd->response_ms) {
        return;
    }
    TOVU_LOG_W(TAG, "Request %lu mV: no %s", (unsigned long)pd->request_voltage,
               pd->request_state == kRequestAwaitAccept ? "Accept" : "PS_RDY");
    request_end(pd, false);
}

void handle_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    tovu_check(tovu_mutex_acquire(pd->cap_mutex, TovuWaitForever) == TovuStatusOk);
    const PowerUsbPdCap* chosen = NULL;
    for (unsigned i = 0; i < pd->caps.cap_number; ++i) {
        const PowerUsbPdCap* c = &pd->caps.cap[i];
        if (c->is_fixed && c->voltage_min == voltage && c->current_max >= current) {
            chosen = c;
        }
    }
    if (chosen == NULL) {
        for (unsigned i = 0; i < pd->caps.cap_number; ++i) {
            const PowerUsbPdCap* c = &pd->caps.cap[i];
            if (!c->is_fixed && c->voltage_min <= voltage && voltage <= c->voltage_max &&
                c->current_max >= current) {
                chosen = c;
            }
        }
    }
    PowerUsbPdCap cap = {};
    if (chosen != NULL) {
        cap = *chosen;
    }
    tovu_mutex_release(pd->cap_mutex);
    request_end(pd, false); // a Request still unanswered is given up for this one
    if (chosen == NULL) {
        // Nothing offers it: the contract stays, and the asker hears of it.
        request_done(pd, voltage, false);
        return;
    }
    if (current == 0) {
        current = cap.current_max;
    }
    pd->req_voltage = voltage;
    pd->req_current = current;
    pd->req_cap_id = cap.pdo_id;
    uint32_t rdo = uint32_t(cap.pdo_id) << 28 | 1U << 25 | 1U << 24;
    if (cap.is_fixed) {
        TOVU_LOG_D(TAG, "Request fixed cap %u", (unsigned)cap.pdo_id);
        tovu_timer_stop(pd->pps_keep_alive_timer);
        pd->pps_keep_alive = false;
        rdo |= (current / 10 & 0x3FFU) << 10 | (current / 10 & 0x3FFU);
    } else {
        TOVU_LOG_D(TAG, "Request PPS cap %u", (unsigned)cap.pdo_id);
        rdo |= (voltage / 20 & 0xFFFU) << 9 | (current / 50 & 0x7FU);
        tovu_check(tovu_timer_start(pd->pps_keep_alive_timer, POWER_USB_PD_KEEP_ALIVE_MS) ==
                   TovuStatusOk);
    }
    pd->request_voltage = voltage;
    if (!send(pd, kDataRequest, &rdo, 1)) {
        TOVU_LOG_W(TAG, "Request %lu mV not acknowledged", (unsigned long)voltage);
        request_done(pd, voltage, false);
        return;
    }
    response_wait(pd, kRequestAwaitAccept, POWER_USB_PD_SENDER_RESPONSE_MS);
}

void handle_rx(PowerUsbPd* pd, const PdMessage* m) {
    if (pd->cc_line == 0) {
        return;
    }
    if (m->rx_done.ord_set_type != UCPD_RXORDSET_SOP) {
        TOVU_LOG_W(TAG, "Unknown Ordered Set type %u", (unsigned)m->rx_done.ord_set_type);
        return;
    }
    const uint8_t* data = m->rx_done.data;
    uint16_t h = header_of(data);
    if (!from_source_dfp(h)) {
        return;
    }
    unsigned type = header_type(h);
    unsigned count = header_count(h);
    bool good_crc = count == 0 && type == kCtrlGoodCrc && !(h & kHeaderExtended);
    if (!good_crc) {
        // A message the source repeated because our GoodCRC was lost was taken already.
        uint8_t id = header_id(h);
        if (id == pd->rx_msg_id_last && !(count == 0 && type == kCtrlSoftReset)) {
            return;
        }
        pd->rx_msg_id_last = int8_t(id);
    }
    if (h & kHeaderExtended) {
        send_not_supported(pd);
        TOVU_LOG_W(TAG, "Unsupported ext msg %u", type);
    } else if (count > 0) {
        if (type == kDataSourceCapabilities) {
            parse_source_capabilities(pd, data, count);
            power_usb_pd_request_power(pd, 5000, 0);
        } else {
            send_not_supported(pd);
            TOVU_LOG_W(TAG, "Unsupported data msg %u", type);
        }
    } else {
        switch (type) {
            case kCtrlGoodCrc:
                break; // taken by the interrupt (one that acknowledges nothing of ours)
            case kCtrlAccept:
                tovu_check(tovu_mutex_acquire(pd->cap_mutex, TovuWaitForever) == TovuStatusOk);
                pd->caps.cap_id_current = pd->req_cap_id;
                tovu_mutex_release(pd->cap_mutex);
                if (pd->request_state == kRequestAwaitAccept) {
                    response_wait(pd, kRequestAwaitPsRdy, POWER_USB_PD_PS_TRANSITION_MS);
                }
                break;
            case kCtrlPsRdy:
                if (pd->pps_keep_alive) {
                    pd->pps_keep_alive = false;
                } else {
                    report(pd, pd->req_voltage, pd->req_current);
                }
                request_end(pd, true);
                break;
            case kCtrlReject:
            case kCtrlWait:
                if (pd->request_state == kRequestAwaitAccept) {
                    TOVU_LOG_W(TAG, "Request %lu mV %s", (unsigned long)pd->request_voltage,
                               type == kCtrlReject ? "rejected" : "to wait");
                    request_end(pd, false);
                } else {
                    send_not_supported(pd);
                    TOVU_LOG_W(TAG, "Unsupported control msg %u", type);
                }
                break;
            case kCtrlGetSinkCap:
                send(pd, kDataSinkCapabilities, kSinkCapabilities, 2);
                break;
            default:
                send_not_supported(pd);
                TOVU_LOG_W(TAG, "Unsupported control msg %u", type);
                break;
        }
    }
}

void handle_hard_reset(PowerUsbPd* pd) {
    request_end(pd, false);
    pd->req_voltage = 5000;
    pd->req_current = 0;
    pd->pps_keep_alive = false;
    tovu_timer_stop(pd->pps_keep_alive_timer);
    tovu_check(tovu_mutex_acquire(pd->cap_mutex, TovuWaitForever) == TovuStatusOk);
    pd->caps.cap_id_current = 0;
    tovu_mutex_release(pd->cap_mutex);
    pd->tx_msg_id = 0;
    pd->rx_msg_id_last = -1;
    TOVU_LOG_W(TAG, "HRST");
    if (++pd->hrst_count <= 2) {
        // The contract has ended: the source is back at 5 V and its Type-C current until it
        // has offered its capabilities again and a new contract is made, and the input limit
        // must not stay above that meanwhile.
        tovu_check(tovu_mutex_acquire(pd->cap_mutex, TovuWaitForever) == TovuStatusOk);
        pd->caps.cap_number = 0;
        uint32_t passive = pd->caps.passive_mode_current;
        tovu_mutex_release(pd->cap_mutex);
        report(pd, 5000, passive);
    } else {
        pd->hrst_count = 0;
        receiver_off(pd);
        tovu_check(tovu_mutex_acquire(pd->cap_mutex, TovuWaitForever) == TovuStatusOk);
        pd->caps.passive_mode_current = level_current(pd->cc_line_level);
        pd->caps.cap_number = 0;
        pd->caps.cap_id_current = 0;
        uint32_t passive = pd->caps.passive_mode_current;
        tovu_mutex_release(pd->cap_mutex);
        report(pd, 5000, passive);
        TOVU_LOG_I(TAG, "Fallback to passive mode");
    }
}

void handle_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t level = 0;
    uint8_t line = line_of(cc1, cc2, &level);
    if (line == pd->cc_line) {
        return;
    }
    pd->cc_line = line;
    pd->cc_line_level = level;
    TOVU_LOG_D(TAG, "CC change line:%u level:%u", (unsigned)line, (unsigned)level);
    request_end(pd, false);
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    pd->req_voltage = 5000;
    pd->req_current = 0;
    pd_cc_line_change(pd, line, level);
    if (line != 0) {
        receiver_on();
    }
}

uint32_t dma_channel(uint32_t request, bool transmit, uint32_t address) {
    uint32_t channel = 0;
    tovu_check(tovu_hal_dma_allocate_gpdma_channel(&channel));
    tovu_check(channel != 0);
    LL_DMA_InitTypeDef init;
    LL_DMA_StructInit(&init);
    init.BlkHWRequest = LL_DMA_HWREQUEST_SINGLEBURST;
    init.SrcDataWidth = LL_DMA_SRC_DATAWIDTH_BYTE;
    init.DestDataWidth = LL_DMA_DEST_DATAWIDTH_BYTE;
    init.Priority = LL_DMA_HIGH_PRIORITY;
    init.TransferEventMode = LL_DMA_TCEM_BLK_TRANSFER;
    init.Request = request;
    if (transmit) {
        init.Direction = LL_DMA_DIRECTION_MEMORY_TO_PERIPH;
        init.SrcIncMode = LL_DMA_SRC_INCREMENT;
        init.DestIncMode = LL_DMA_DEST_FIXED;
        init.DestAddress = address;
        init.SrcAllocatedPort = LL_DMA_SRC_ALLOCATED_PORT1;
        init.DestAllocatedPort = LL_DMA_DEST_ALLOCATED_PORT0;
    } else {
        init.Direction = LL_DMA_DIRECTION_PERIPH_TO_MEMORY;
        init.SrcIncMode = LL_DMA_SRC_FIXED;
        init.DestIncMode = LL_DMA_DEST_INCREMENT;
        init.SrcAddress = address;
        init.SrcAllocatedPort = LL_DMA_SRC_ALLOCATED_PORT0;
        init.DestAllocatedPort = LL_DMA_DEST_ALLOCATED_PORT1;
    }
    tovu_check(LL_DMA_Init(GPDMA1, channel, &init) == 0U);
    return channel;
}

void handle_start(PowerUsbPd* pd) {
    tovu_check(!pd->started);
    pd->power = static_cast<Power*>(tovu_record_open(RECORD_POWER));
    tovu_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    tovu_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    tovu_hal_bus_enable(TovuHalBusUCPD1);
    tovu_hal_bus_enable(TovuHalBusCRC);
    UCPD1->CFG1 = (1U << UCPD_CFG1_PSC_UCPDCLK_Pos) | (9U << UCPD_CFG1_TRANSWIN_Pos) |
                  (14U << UCPD_CFG1_IFRGAP_Pos) | (13U << UCPD_CFG1_HBITCLKDIV_Pos) |
                  UCPD_CFG1_RXORDSETEN_SOP | UCPD_CFG1_RXORDSETEN_HARD_RESET;
    UCPD1->CFG1 |= UCPD_CFG1_TXDMAEN | UCPD_CFG1_RXDMAEN;
    PWR->UCPDR |= PWR_UCPDR_UCPD_DBDIS; // no dead-battery pull-downs
    UCPD1->CFG1 |= UCPD_CFG1_UCPDEN;
    UCPD1->IMR = UCPD_IMR_TYPECEVT1IE | UCPD_IMR_TYPECEVT2IE | UCPD_IMR_RXHRSTDETIE;
    UCPD1->CR = UCPD_CR_ANAMODE | UCPD_CR_CCENABLE; // sink on both lines

    pd->rx_dma_ch = dma_channel(LL_GPDMA1_REQUEST_UCPD1_RX, false,
                                uint32_t(uintptr_t(&UCPD1->RXDR)));
    pd->tx_dma_ch = dma_channel(LL_GPDMA1_REQUEST_UCPD1_TX, true,
                                uint32_t(uintptr_t(&UCPD1->TXDR)));

    // The first Type-C event, taken by the interrupt: the thread sleeps meanwhile. Bounded,
    // since no cable (or a source that never drives CC) would otherwise hang the power service.
    {
        TOVU_CRITICAL_ENTER();
        pd->cc_first_wait = true;
        TOVU_CRITICAL_EXIT();
    }
    tovu_hal_interrupt_set_isr_ex(TovuHalInterruptIdUCPD1, TovuHalInterruptPriorityHighest,
                                  ucpd_irq_handler, pd);
    tovu_semaphore_acquire(pd->cc_event_sem, POWER_USB_PD_FIRST_EVENT_TIMEOUT_MS);
    uint8_t cc1, cc2;
    bool seen;
    {
        TOVU_CRITICAL_ENTER();
        seen = !pd->cc_first_wait;
        if (seen) {
            cc1 = uint8_t(pd->cc_first_state / 4);
            cc2 = uint8_t(pd->cc_first_state % 4);
        } else {
            // None came: the lines as they are (a cable without CC shows none).
            pd->cc_first_wait = false;
            uint32_t sr = UCPD1->SR;
            cc1 = uint8_t((sr & UCPD_SR_TYPEC_VSTATE_CC1) >> UCPD_SR_TYPEC_VSTATE_CC1_Pos);
            cc2 = uint8_t((sr & UCPD_SR_TYPEC_VSTATE_CC2) >> UCPD_SR_TYPEC_VSTATE_CC2_Pos);
            pd->cc_irq_last = uint8_t(cc1 * 4 + cc2);
        }
        TOVU_CRITICAL_EXIT();
    }
    if (!seen) {
        TOVU_LOG_W(TAG, "No Type-C event");
    }
    uint8_t level = 0;
    pd->cc_line = line_of(cc1, cc2, &level);
    pd->cc_line_level = level;
    pd_cc_line_change(pd, pd->cc_line, level);
    if (pd->cc_line != 0) {
        TOVU_CRITICAL_ENTER();
        UCPD1->CR |= UCPD_CR_TXHRST; // restart the negotiation
        TOVU_CRITICAL_EXIT();
        receiver_on();
    }
    UCPD1->CR |= UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS;
    tovu_check(tovu_timer_start(pd->cc_poll_timer, POWER_USB_PD_CC_POLL_MS) == TovuStatusOk);
    pd->req_voltage = 5000;
    pd->req_current = 0;
    pd->started = true;
}

} // namespace

PowerUsbPd* power_usb_pd_alloc(TovuMessageQueue** queue) {
    tovu_check(queue != NULL);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(calloc(1, sizeof(PowerUsbPd)));
    tovu_check(pd != NULL);
    pd->message_queue = tovu_message_queue_alloc(POWER_USB_PD_QUEUE_SIZE, sizeof(PdMessage));
    pd->cc_poll_timer = tovu_timer_alloc(cc_poll_callback, TovuTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = tovu_timer_alloc(keep_alive_callback, TovuTimerTypeOnce, pd);
    pd->response_timer = tovu_timer_alloc(response_callback, TovuTimerTypeOnce, pd);
    pd->tx_idle_sem = tovu_semaphore_alloc(1, 1);
    pd->tx_done_sem = tovu_semaphore_alloc(1, 0);
    pd->cc_event_sem = tovu_semaphore_alloc(1, 0);
    pd->cap_mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
    pd->caps.passive_mode_current = PdCClineCurrentUsb500ma;
    pd->src_rev_id = kRevision30;
    pd->rx_msg_id_last = -1;
    *queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    tovu_check(pd != NULL);
    tovu_check(!pd->started && !(pd->due & PD_DUE_START)); // started once (power thread)
    make_due(pd, PD_DUE_START, PdEventIdStart);
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    tovu_check(pd != NULL);
    bool replaced;
    uint32_t replaced_mv;
    {
        TOVU_CRITICAL_ENTER();
        replaced = (pd->due & PD_DUE_REQUEST) != 0 && pd->due_voltage != voltage_mv;
        replaced_mv = pd->due_voltage;
        pd->due_voltage = voltage_mv;
        pd->due_current = current_ma;
        TOVU_CRITICAL_EXIT();
    }
    if (replaced) {
        request_done(pd, replaced_mv, false); // never sent
    }
    make_due(pd, PD_DUE_REQUEST, PdEventIdRequest);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    tovu_check(pd != NULL && caps != NULL);
    tovu_check(tovu_mutex_acquire(pd->cap_mutex, TovuWaitForever) == TovuStatusOk);
    *caps = pd->caps;
    tovu_mutex_release(pd->cap_mutex);
}

namespace {

// The work of `kinds` kept in `due`: the start first, a timeout before a new request.
void run_due(PowerUsbPd* pd, uint32_t kinds) {
    uint32_t due;
    uint32_t voltage, current;
    {
        TOVU_CRITICAL_ENTER();
        due = pd->due & kinds;
        pd->due &= ~kinds;
        voltage = pd->due_voltage;
        current = pd->due_current;
        TOVU_CRITICAL_EXIT();
    }
    if (due & PD_DUE_START) {
        handle_start(pd);
    }
    if (!pd->started) {
        if (due & PD_DUE_REQUEST) {
            request_done(pd, voltage, false);
        }
        return; // nothing else runs before the start
    }
    if (due & PD_DUE_CC_POLL) {
        UCPD1->CR &= ~(UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
    }
    if (due & PD_DUE_RESPONSE_TIMEOUT) {
        response_timeout(pd);
    }
    if (due & PD_DUE_KEEP_ALIVE) {
        pd->pps_keep_alive = true;
        handle_request(pd, pd->req_voltage, pd->req_current);
    }
    if (due & PD_DUE_REQUEST) {
        handle_request(pd, voltage, current);
    }
}

} // namespace

void power_usb_pd_msg_handler(TovuEventLoopObject object, void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    tovu_check(object == pd->message_queue);
    PdMessage m;
    tovu_check(tovu_message_queue_get(pd->message_queue, &m, 0) == TovuStatusOk);
    switch (m.event) {
        case PdEventIdCCState:
            handle_cc_state(pd, m.cc_state.cc1, m.cc_state.cc2);
            break;
        case PdEventIdRxDone:
            handle_rx(pd, &m);
            break;
        case PdEventIdRxError:
            TOVU_LOG_W(TAG, "Rx error");
            break;
        case PdEventIdHrst:
            handle_hard_reset(pd);
            break;
        // Wake-ups: the work of their kind, in its place among the events (a request after the
        // messages received before it, so that their answers do not cross the source's).
        case PdEventIdCCPoll:
            run_due(pd, PD_DUE_CC_POLL);
            return;
        case PdEventIdStart:
            run_due(pd, PD_DUE_START);
            return;
        case PdEventIdRequest:
            run_due(pd, PD_DUE_REQUEST);
            return;
        case PdEventIdPpsKeepAlive:
            run_due(pd, PD_DUE_KEEP_ALIVE);
            return;
        case PdEventIdResponseTimeout:
            run_due(pd, PD_DUE_RESPONSE_TIMEOUT);
            return;
        default:
            tovu_crash(NULL);
    }
    // Work whose wake-up found the queue full is done once the queue has drained.
    if (tovu_message_queue_get_count(pd->message_queue) == 0) {
        run_due(pd, ~0U);
    }
}
