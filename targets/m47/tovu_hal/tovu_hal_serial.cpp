/*
 * Drives the chip's six serial ports by polling, by receive interrupt and by DMA.
 * tovu_hal_serial_init allocates a port's state, enters it in a table indexed by port id, claims
 * one DMA channel per direction and configures the port before enabling it. The transfer and
 * configuration calls look the state up through serial_get, so they need init first. Received
 * bytes are either polled from the data register or announced to the registered callback, from the
 * port's interrupt or from the end of a DMA block. tovu_hal_serial_deinit stops the port, then
 * gives the channels and the memory back.
 */
#include "tovu_hal_serial.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_dma.h"
#include "tovu_hal_resources.h"

#include "tovu/core/base.h"
#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/thread.h"

#include <stdlib.h>
#include <string.h>

#include <stm32u5xx.h>
#include <stm32u5xx_ll_dma.h>
#include <stm32u5xx_ll_usart.h>

// Indexed by port id, so the rows must keep the order of the ids, and so must kBus below. A NULL
// pin is skipped when the direction is set, and flow control is left alone unless both RTS and CTS
// are present, which here is the case for USART1 alone.
const TovuHalSerialResources tovu_hal_serial_resources[TovuHalSerialIdMax] = {
    {USART1,
     GpioAltFn7USART1,
     {&gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts},
     TovuHalInterruptIdUsart1,
     LL_GPDMA1_REQUEST_USART1_TX,
     LL_GPDMA1_REQUEST_USART1_RX},
    {USART2,
     GpioAltFn7USART2,
     {&gpio_usart2_tx, &gpio_usart2_rx, NULL, NULL},
     TovuHalInterruptIdUsart2,
     LL_GPDMA1_REQUEST_USART2_TX,
     LL_GPDMA1_REQUEST_USART2_RX},
    {USART3,
     GpioAltFn7USART3,
     {NULL, NULL, NULL, NULL},
     TovuHalInterruptIdUsart3,
     LL_GPDMA1_REQUEST_USART3_TX,
     LL_GPDMA1_REQUEST_USART3_RX},
    {UART4,
     GpioAltFn8UART4,
     {NULL, NULL, NULL, NULL},
     TovuHalInterruptIdUart4,
     LL_GPDMA1_REQUEST_UART4_TX,
     LL_GPDMA1_REQUEST_UART4_RX},
    {UART5,
     GpioAltFn8UART5,
     {NULL, NULL, NULL, NULL},
     TovuHalInterruptIdUart5,
     LL_GPDMA1_REQUEST_UART5_TX,
     LL_GPDMA1_REQUEST_UART5_RX},
    {USART6,
     GpioAltFn7USART6,
     {&gpio_log_usart_tx, &gpio_log_usart_rx, NULL, NULL},
     TovuHalInterruptIdUsart6,
     LL_GPDMA1_REQUEST_USART6_TX,
     LL_GPDMA1_REQUEST_USART6_RX},
};

// State of each initialised port. A NULL entry is what marks a port as not initialised: init
// requires it, deinit restores it, and serial_get crashes on it.
static TovuHalSerial* tovu_hal_serial[TovuHalSerialIdMax];

namespace {

constexpr uint32_t kBaudRateMin = 10;
constexpr uint32_t kBaudRateMax = 20000000;
// Oversampling by 16 needs a divisor of at least 16, so a 160 MHz clock reaches 160 / 16 = 10 MHz.
// Faster rates use oversampling by 8, which reaches 160 / 8 = 20 MHz.
constexpr uint32_t kOversampling16Max = 10000000;
constexpr uint32_t kDmaBlockMax = 0xFFFF; // BNDT is 16 bits

// Bound of the waits for the port's and the DMA channel's acknowledgements: far longer than any
// of them takes on the chip.
constexpr uint32_t kAcknowledgeTimeoutUs = 10000;

// The position in this table is the value written to the PRESC register, so the order is fixed by
// the hardware.
constexpr uint16_t kPrescalers[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

const TovuHalBus kBus[TovuHalSerialIdMax] = {
    TovuHalBusUSART1, TovuHalBusUSART2, TovuHalBusUSART3,
    TovuHalBusUART4,  TovuHalBusUART5,  TovuHalBusUSART6,
};

// A timeout in milliseconds on the cycle counter, for waits of any length (TovuWaitForever:
// none). Works in interrupts and before the scheduler runs.
// The limit of a call's timeout; TovuWaitForever waits without limit.
TovuHalWaitLimit call_limit(uint32_t timeout_ms) {
    return timeout_ms == TovuWaitForever ? chip_wait_limit_cycles(UINT64_MAX)
                                         : tovu_hal_wait_limit_ms(timeout_ms);
}

// Waits (bounded) until `done` holds; a port or channel that never answers is a hardware fault.
template <typename F>
void wait_acknowledge(F done) {
    tovu_hal_cortex_wait(done, kAcknowledgeTimeoutUs, tovu_hal_wait_crash("tovu_check failed"));
}

// Crashes on a null handle, an id out of range or a port without state. The interrupt handlers use
// it too, so a port's interrupt sources have to be off before its table entry is cleared.
TovuHalSerial* serial_get(TovuHalSerialHandle* handle) {
    tovu_check(handle != NULL);
    tovu_check(handle->id < TovuHalSerialIdMax);
    TovuHalSerial* serial = tovu_hal_serial[handle->id];
    tovu_check(serial != NULL);
    return serial;
}

// Indexes without a range check: callers have already validated the id, through serial_get or in
// tovu_hal_serial_init.
const TovuHalSerialResources& resources(TovuHalSerialHandle* handle) {
    return tovu_hal_serial_resources[handle->id];
}

// The enable bits and DMA request bits are also changed from interrupts (DMA completion):
// read-modify-writes run inside the runtime's critical section.
void modify_cr1(USART_TypeDef* usart, uint32_t clear, uint32_t set) {
    TOVU_CRITICAL_ENTER();
    MODIFY_REG(usart->CR1, clear, set);
    TOVU_CRITICAL_EXIT();
}

void modify_cr3(USART_TypeDef* usart, uint32_t clear, uint32_t set) {
    TOVU_CRITICAL_ENTER();
    MODIFY_REG(usart->CR3, clear, set);
    TOVU_CRITICAL_EXIT();
}

// Every port takes the system clock as kernel clock.
void serial_select_kernel_clock(TovuHalSerialId id) {
    TOVU_CRITICAL_ENTER();
    switch (id) {
        case TovuHalSerialIdUsart1:
            MODIFY_REG(RCC->CCIPR1, RCC_CCIPR1_USART1SEL, 1UL << RCC_CCIPR1_USART1SEL_Pos);
            break;
        case TovuHalSerialIdUsart2:
            MODIFY_REG(RCC->CCIPR1, RCC_CCIPR1_USART2SEL, 1UL << RCC_CCIPR1_USART2SEL_Pos);
            break;
        case TovuHalSerialIdUsart3:
            MODIFY_REG(RCC->CCIPR1, RCC_CCIPR1_USART3SEL, 1UL << RCC_CCIPR1_USART3SEL_Pos);
            break;
        case TovuHalSerialIdUart4:
            MODIFY_REG(RCC->CCIPR1, RCC_CCIPR1_UART4SEL, 1UL << RCC_CCIPR1_UART4SEL_Pos);
            break;
        case TovuHalSerialIdUart5:
            MODIFY_REG(RCC->CCIPR1, RCC_CCIPR1_UART5SEL, 1UL << RCC_CCIPR1_UART5SEL_Pos);
            break;
        case TovuHalSerialIdUsart6:
            MODIFY_REG(RCC->CCIPR2, RCC_CCIPR2_USART6SEL, 1UL << RCC_CCIPR2_USART6SEL_Pos);
            break;
        default:
            break;
    }
    TOVU_CRITICAL_EXIT();
}

bool serial_is_running(USART_TypeDef* usart) {
    return (usart->CR1 & USART_CR1_UE) != 0;
}

void serial_enable(USART_TypeDef* usart) {
    modify_cr1(usart, 0, USART_CR1_UE);
    // Only the directions that are on acknowledge.
    uint32_t cr1 = usart->CR1;
    // With both directions off the mask is 0, so the wait below ends at its first test instead of
    // running into the crash.
    uint32_t want = ((cr1 & USART_CR1_TE) ? USART_ISR_TEACK : 0U) |
                    ((cr1 & USART_CR1_RE) ? USART_ISR_REACK : 0U);
    wait_acknowledge([&] { return (usart->ISR & want) == want; });
}

// Clearing UE drops whatever is still being sent or received. A caller that needs the last bytes
// on the wire waits with tovu_hal_serial_tx_wait_complete first. Waiting for both acknowledge bits
// to fall ensures that the port has really stopped before its registers are rewritten.
void serial_disable(USART_TypeDef* usart) {
    modify_cr1(usart, USART_CR1_UE, 0);
    wait_acknowledge([&] { return (usart->ISR & (USART_ISR_TEACK | USART_ISR_REACK)) == 0; });
}

} // namespace

// ---- Interrupts -------------------------------------------------------------------------------

static void tovu_hal_serial_irq_callback(void* context) {
    TovuHalSerialHandle* handle = static_cast<TovuHalSerialHandle*>(context);
    TovuHalSerial* serial = serial_get(handle);
    USART_TypeDef* usart = serial->periph_ptr;
    // The events come from a single read of the status, so data and errors seen together reach the
    // callback in one call, as one mask.
    uint32_t isr = usart->ISR;
    uint32_t events = 0;
    if (isr & USART_ISR_RXNE_RXFNE) {
        events |= TovuHalSerialRxEventData;
    }
    if (isr & USART_ISR_FE) {
        // ICR clears the flags written as 1 and leaves the others as they are. An error flag left
        // set would raise the interrupt again as soon as the handler returns.
        usart->ICR = USART_ICR_FECF;
        events |= TovuHalSerialRxEventFrameError;
    }
    if (isr & USART_ISR_NE) {
        usart->ICR = USART_ICR_NECF;
        events |= TovuHalSerialRxEventNoiseError;
    }
    if (isr & USART_ISR_PE) {
        usart->ICR = USART_ICR_PECF;
        events |= TovuHalSerialRxEventParityError;
    }
    if (isr & USART_ISR_ORE) {
        usart->ICR = USART_ICR_ORECF;
        events |= TovuHalSerialRxEventOverrunError;
    }
    // The callback has to read the waiting bytes with tovu_hal_serial_rx: the data flag stays set
    // while the FIFO holds any, and the handler would be entered again at once.
    if (serial->rx_callback != NULL) {
        serial->rx_callback(handle, TovuHalSerialRxEvent(events), serial->callback_context);
    } else {
        // Nobody takes the bytes: drop them, or the level-triggered line would never rest.
        while (usart->ISR & USART_ISR_RXNE_RXFNE) {
            (void)usart->RDR;
        }
    }
}

static void tovu_hal_serial_dma_irq_callback(void* context) {
    // Both channels of a port use this handler with the same context, so each run tests both
    // completion flags. If both blocks have ended, one run serves both.
    TovuHalSerialHandle* handle = static_cast<TovuHalSerialHandle*>(context);
    TovuHalSerial* serial = serial_get(handle);
    if (LL_DMA_IsActiveFlag_TC(GPDMA1, serial->dma_rx_channel)) {
        LL_DMA_ClearFlag_TC(GPDMA1, serial->dma_rx_channel);
        // The flag is cleared and the channel stopped before the callback runs, so the callback
        // can start the next transfer on the same channel without this handler stopping it
        // afterwards.
        tovu_hal_dma_stop_gpdma_channel(serial->dma_rx_channel);
        if (serial->rx_callback != NULL) {
            serial->rx_callback(handle, TovuHalSerialRxEventData, serial->callback_context);
        }
    }
    // Completion means that the DMA has handed the last byte to the port, not that it has left the
    // pin. Before suspending or reconfiguring the port, wait with
    // tovu_hal_serial_tx_wait_complete.
    if (LL_DMA_IsActiveFlag_TC(GPDMA1, serial->dma_tx_channel)) {
        LL_DMA_ClearFlag_TC(GPDMA1, serial->dma_tx_channel);
        tovu_hal_dma_stop_gpdma_channel(serial->dma_tx_channel);
        if (serial->tx_callback != NULL) {
            serial->tx_callback(handle, TovuHalSerialTxEventComplete, serial->callback_context);
        }
    }
}

// ---- DMA channels -----------------------------------------------------------------------------

static uint32_t tovu_hal_serial_dma_channel_init(TovuHalSerial* serial, bool transmit) {
    // Sets what stays the same for every transfer: the direction, the port's data register as the
    // fixed end, and the request line that paces the channel. The memory address and the length
    // are written by each transfer start. serial->handle must be set already, since the resources
    // are found through it, and having no free channel is fatal.
    uint32_t channel = 0;
    tovu_check(tovu_hal_dma_allocate_gpdma_channel(&channel));
    const TovuHalSerialResources& res = resources(serial->handle);

    LL_DMA_InitTypeDef init;
    LL_DMA_StructInit(&init);
    // One byte per beat and a burst length of 1 make each request of the port move a single byte,
    // so the DMA neither overfills the transmit FIFO nor reads more than has arrived.
    init.BlkHWRequest = LL_DMA_HWREQUEST_SINGLEBURST;
    init.SrcBurstLength = 1;
    init.DestBurstLength = 1;
    init.SrcDataWidth = LL_DMA_SRC_DATAWIDTH_BYTE;
    init.DestDataWidth = LL_DMA_DEST_DATAWIDTH_BYTE;
    init.Priority = LL_DMA_LOW_PRIORITY_MID_WEIGHT;
    // The completion event comes at the end of a block, and a transfer here is one block, so the
    // handler runs once per transfer.
    init.TransferEventMode = LL_DMA_TCEM_BLK_TRANSFER;
    if (transmit) {
        init.Direction = LL_DMA_DIRECTION_MEMORY_TO_PERIPH;
        init.SrcIncMode = LL_DMA_SRC_INCREMENT;
        init.DestIncMode = LL_DMA_DEST_FIXED;
        init.DestAddress = LL_USART_DMA_GetRegAddr(res.periph, LL_USART_DMA_REG_DATA_TRANSMIT);
        init.Request = res.tx_dma_request;
        // The memory side goes through port 1 and the peripheral side through port 0. The receive
        // branch mirrors this, because its source and destination are swapped.
        init.SrcAllocatedPort = LL_DMA_SRC_ALLOCATED_PORT1;
        init.DestAllocatedPort = LL_DMA_DEST_ALLOCATED_PORT0;
    } else {
        init.Direction = LL_DMA_DIRECTION_PERIPH_TO_MEMORY;
        init.SrcIncMode = LL_DMA_SRC_FIXED;
        init.DestIncMode = LL_DMA_DEST_INCREMENT;
        init.SrcAddress = LL_USART_DMA_GetRegAddr(res.periph, LL_USART_DMA_REG_DATA_RECEIVE);
        init.Request = res.rx_dma_request;
        init.SrcAllocatedPort = LL_DMA_SRC_ALLOCATED_PORT0;
        init.DestAllocatedPort = LL_DMA_DEST_ALLOCATED_PORT1;
    }
    tovu_check(LL_DMA_Init(GPDMA1, channel, &init) == 0U); // SUCCESS
    LL_DMA_EnableIT_TC(GPDMA1, channel);
    tovu_hal_interrupt_set_isr(tovu_hal_dma_get_gpdma_interrupt_id(channel),
                               tovu_hal_serial_dma_irq_callback, serial->handle);
    return channel;
}

static void tovu_hal_serial_dma_tx_init(TovuHalSerial* serial) {
    serial->dma_tx_channel = tovu_hal_serial_dma_channel_init(serial, true);
}

static void tovu_hal_serial_dma_rx_init(TovuHalSerial* serial) {
    serial->dma_rx_channel = tovu_hal_serial_dma_channel_init(serial, false);
}

// ---- Life cycle -------------------------------------------------------------------------------

void tovu_hal_serial_init(TovuHalSerialHandle* handle, uint32_t baud_rate) {
    tovu_check(handle != NULL);
    if (handle->id >= TovuHalSerialIdMax) {
        tovu_crash("Invalid serial id");
    }
    // A second init without a deinit in between crashes here, before it could leak the first state
    // and its two channels.
    tovu_check(tovu_hal_serial[handle->id] == NULL);

    TovuHalSerial* serial = static_cast<TovuHalSerial*>(malloc(sizeof(TovuHalSerial)));
    tovu_check(serial != NULL);
    // Zeroing leaves both callbacks NULL, which the interrupt handlers accept, until
    // tovu_hal_serial_set_callback is called.
    memset(serial, 0, sizeof(*serial));
    serial->handle = handle;
    serial->periph_ptr = resources(handle).periph;
    // Must come before the setters below, because they find the port through this table.
    tovu_hal_serial[handle->id] = serial;

    tovu_hal_serial_dma_tx_init(serial);
    tovu_hal_serial_dma_rx_init(serial);

    serial_select_kernel_clock(handle->id);
    // The port's registers respond only once its bus clock is on, so every register write of this
    // function comes after this line.
    tovu_hal_bus_enable(kBus[handle->id]);

    USART_TypeDef* usart = serial->periph_ptr;
    // The settings are made before serial_enable because the frame format, rate, flow control and
    // FIFO bits can be written only while UE is clear.
    tovu_hal_serial_set_transfer_direction(handle, TovuHalSerialDirectionTxRx);
    tovu_hal_serial_set_config(handle, TovuHalSerialConfigDataBits8, TovuHalSerialConfigParityNone,
                               TovuHalSerialConfigStopBits_1);
    tovu_hal_serial_set_baud_rate(handle, baud_rate);
    tovu_hal_serial_set_hw_flow_control(handle, TovuHalSerialHwFlowControlNone);
    modify_cr3(usart, USART_CR3_TXFTCFG | USART_CR3_RXFTCFG, 0); // the lowest thresholds (1/8)
    modify_cr1(usart, 0, USART_CR1_FIFOEN);
    serial_enable(usart);
    tovu_hal_serial_clear(handle, TovuHalSerialDirectionTxRx);
}

void tovu_hal_serial_deinit(TovuHalSerialHandle* handle) {
    tovu_check(handle != NULL);
    // Unlike the other calls, this one accepts a port that was never initialised or is already
    // closed, and does nothing.
    if (handle->id >= TovuHalSerialIdMax || tovu_hal_serial[handle->id] == NULL) {
        return;
    }
    TovuHalSerial* serial = tovu_hal_serial[handle->id];
    USART_TypeDef* usart = serial->periph_ptr;

    // This enable bit is set only by tovu_hal_serial_async_rx_start, so it also tells whether
    // interrupt reception is active.
    if (usart->CR1 & USART_CR1_RXNEIE_RXFNEIE) {
        tovu_hal_serial_async_rx_stop(handle); // its interrupt slot must not outlive the port
    }
    serial_disable(usart);

    // The port stops asking for DMA before the channels are stopped, and the channels are stopped
    // before they are freed, so the next owner of a channel does not receive one that is still
    // moving this port's data.
    modify_cr3(usart, USART_CR3_DMAT | USART_CR3_DMAR, 0);
    TOVU_CRITICAL_ENTER();
    tovu_hal_dma_stop_gpdma_channel(serial->dma_tx_channel);
    tovu_hal_dma_stop_gpdma_channel(serial->dma_rx_channel);
    TOVU_CRITICAL_EXIT();
    tovu_hal_dma_free_gpdma_channel(serial->dma_tx_channel);
    tovu_hal_dma_free_gpdma_channel(serial->dma_rx_channel);

    // Needs both the table entry and the bus clock, as it goes through serial_get and writes CR1.
    // That is why the bus is disabled and the entry cleared only afterwards.
    tovu_hal_serial_set_transfer_direction(handle, TovuHalSerialDirectionNone);
    tovu_hal_bus_disable(kBus[handle->id]);

    tovu_hal_serial[handle->id] = NULL;
    free(serial);
}

bool tovu_hal_serial_is_enabled(TovuHalSerialHandle* handle) {
    return serial_is_running(serial_get(handle)->periph_ptr);
}

// Only UE changes: the format, rate, callbacks and DMA channels are kept, so
// tovu_hal_serial_resume needs no new configuration.
void tovu_hal_serial_suspend(TovuHalSerialHandle* handle) {
    serial_disable(serial_get(handle)->periph_ptr);
}

void tovu_hal_serial_resume(TovuHalSerialHandle* handle) {
    serial_enable(serial_get(handle)->periph_ptr);
}

// ---- Configuration ----------------------------------------------------------------------------

void tovu_hal_serial_set_transfer_direction(TovuHalSerialHandle* handle,
                                            TovuHalSerialDirection direction) {
    TovuHalSerial* serial = serial_get(handle);
    if (direction > TovuHalSerialDirectionTxRx) {
        tovu_crash("Serial: Invalid transfer direction");
    }
    const TovuHalSerialResources& res = resources(handle);
    const GpioPin* tx = res.gpio[TovuHalSerialPinTx];
    const GpioPin* rx = res.gpio[TovuHalSerialPinRx];
    // The direction is used as a bit mask, with TxRx as both bits together. A direction that is
    // off gets its pin set to analog, which releases the line.
    bool tx_on = (direction & TovuHalSerialDirectionTx) != 0;
    bool rx_on = (direction & TovuHalSerialDirectionRx) != 0;
    if (tx != NULL) {
        if (tx_on) {
            tovu_hal_gpio_init_ex(tx, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh,
                                  res.alt_fn);
        } else {
            tovu_hal_gpio_init_simple(tx, GpioModeAnalog);
        }
    }
    if (rx != NULL) {
        if (rx_on) {
            // An idle serial line is high. The pull-up keeps an unconnected input at that level,
            // so that it does not look like a start bit.
            tovu_hal_gpio_init_ex(rx, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedHigh,
                                  res.alt_fn);
        } else {
            tovu_hal_gpio_init_simple(rx, GpioModeAnalog);
        }
    }
    modify_cr1(serial->periph_ptr, USART_CR1_TE | USART_CR1_RE,
               (tx_on ? USART_CR1_TE : 0U) | (rx_on ? USART_CR1_RE : 0U));
}

void tovu_hal_serial_set_config(TovuHalSerialHandle* handle, TovuHalSerialConfigDataBits data_bits,
                                TovuHalSerialConfigParity parity,
                                TovuHalSerialConfigStopBits stop_bits) {
    TovuHalSerial* serial = serial_get(handle);
    // All three arguments are decoded into register bits before the port is touched, so an invalid
    // value crashes with the old format still in place.
    uint32_t word = 0;
    switch (data_bits) {
        case TovuHalSerialConfigDataBits7:
            word = USART_CR1_M1;
            break;
        case TovuHalSerialConfigDataBits8:
            word = 0;
            break;
        case TovuHalSerialConfigDataBits9:
            word = USART_CR1_M0;
            break;
        default:
            tovu_crash("Serial: Invalid data bits");
    }
    uint32_t parity_bits = 0;
    switch (parity) {
        case TovuHalSerialConfigParityNone:
            parity_bits = 0;
            break;
        case TovuHalSerialConfigParityEven:
            // The parity error interrupt is enabled together with parity. Parity errors can
            // therefore reach the receive handler even when tovu_hal_serial_async_rx_start was
            // told not to report errors, since that choice covers only the enable bit in CR3.
            parity_bits = USART_CR1_PCE | USART_CR1_PEIE;
            break;
        case TovuHalSerialConfigParityOdd:
            parity_bits = USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE;
            break;
        default:
            tovu_crash("Serial: Invalid parity");
    }
    uint32_t stop = 0;
    switch (stop_bits) {
        case TovuHalSerialConfigStopBits_0_5:
            stop = USART_CR2_STOP_0;
            break;
        case TovuHalSerialConfigStopBits_1:
            stop = 0;
            break;
        case TovuHalSerialConfigStopBits_1_5:
            stop = USART_CR2_STOP_0 | USART_CR2_STOP_1;
            break;
        case TovuHalSerialConfigStopBits_2:
            stop = USART_CR2_STOP_1;
            break;
        default:
            tovu_crash("Serial: Invalid stop bits");
    }
    USART_TypeDef* usart = serial->periph_ptr;
    // The state is remembered so that a suspended port stays suspended. On a running port the
    // disable drops bytes in flight, so finish sending before changing the format.
    bool running = serial_is_running(usart);
    if (running) {
        serial_disable(usart);
    }
    modify_cr1(usart, USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE,
               word | parity_bits);
    MODIFY_REG(usart->CR2, USART_CR2_STOP, stop);
    if (running) {
        serial_enable(usart);
    }
}

bool tovu_hal_serial_is_baud_rate_supported(TovuHalSerialHandle* handle, uint32_t baud_rate) {
    (void)handle;
    return baud_rate >= kBaudRateMin && baud_rate <= kBaudRateMax;
}

void tovu_hal_serial_set_baud_rate(TovuHalSerialHandle* handle, uint32_t baud_rate) {
    TovuHalSerial* serial = serial_get(handle);
    tovu_check(tovu_hal_serial_is_baud_rate_supported(handle, baud_rate));

    uint32_t clock = SystemCoreClock;
    uint32_t ratio = clock / baud_rate;
    // With oversampling by 8 the divisor is computed from twice the clock. It reaches the 16-bit
    // limit at half the ratio, hence the shift by 15 instead of 16.
    bool over8 = baud_rate > kOversampling16Max;
    uint32_t d = over8 ? ratio >> 15 : ratio >> 16;
    uint32_t index;
    // The index picks the smallest prescaler greater than d, which keeps the divisor within 16
    // bits at the finest resolution. For example, 160 MHz and 1200 baud give a ratio of 133333 and
    // d = 2, so index 2 divides by 4, and the divisor becomes 40000000 / 1200, about 33333.
    if (d == 0) {
        index = 0;
    } else if (d == 1) {
        index = 1;
    } else if (d <= 3) {
        index = 2;
    } else if (d <= 5) {
        index = 3;
    } else if (d <= 7) {
        index = 4;
    } else if (d <= 9) {
        index = 5;
    } else if (d <= 11) {
        index = 6;
    } else if (d <= 15) {
        index = 7;
    } else if (d <= 31) {
        index = 8;
    } else if (d <= 63) {
        index = 9;
    } else if (d <= 127) {
        index = 10;
    } else {
        index = 11;
    }

    uint32_t brr;
    // Adding half the rate before dividing rounds to the nearest divisor. A ratio of 65535.6 has d
    // = 0 but rounds to 65536, which does not fit, so the next prescaler is tried. Index 11 is the
    // last table entry and ends the loop in any case.
    for (;;) {
        uint32_t kernel = clock / kPrescalers[index];
        if (over8) {
            uint32_t v = (2U * kernel + baud_rate / 2U) / baud_rate;
            // With oversampling by 8 the low four bits of the divisor are stored shifted right by
            // one, and bit 3 stays clear. At 160 MHz and 16 Mbaud, v is 20 = 0x14, so the register
            // gets 0x10 | 2 = 0x12.
            brr = (v & 0xFFF0U) | ((v & 0xFU) >> 1);
            if (v <= 0xFFFFU || index == 11) {
                break;
            }
        } else {
            brr = (kernel + baud_rate / 2U) / baud_rate;
            if (brr <= 0xFFFFU || index == 11) {
                break;
            }
        }
        ++index; // rounding reached 2^16 at the edge of a prescaler's range
    }

    USART_TypeDef* usart = serial->periph_ptr;
    // The rate registers take writes only while the port is disabled.
    bool running = serial_is_running(usart);
    if (running) {
        serial_disable(usart);
    }
    modify_cr1(usart, USART_CR1_OVER8, over8 ? USART_CR1_OVER8 : 0U);
    usart->PRESC = index;
    usart->BRR = brr & 0xFFFFU;
    if (running) {
        serial_enable(usart);
    }
}

// Computes the rate from the registers, so it returns what the port really runs at and not the
// value requested. At 160 MHz a request for 115200 stores the divisor 1389, which reads back as
// 115190. A divisor of 0 returns 0 instead of dividing by zero.
uint32_t tovu_hal_serial_get_baud_rate(TovuHalSerialHandle* handle) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    uint32_t index = usart->PRESC & USART_PRESC_PRESCALER;
    // The register field can hold values up to 15 but the table ends at 11, so larger values are
    // read as the last prescaler.
    uint32_t presc = kPrescalers[index > 11 ? 11 : index];
    uint32_t brr = usart->BRR & USART_BRR_BRR;
    uint64_t kernel = SystemCoreClock / presc;
    if (usart->CR1 & USART_CR1_OVER8) {
        // Reverses the packing done when the rate was set: 0x12 becomes 0x10 | 4 = 20, and 2 * 160
        // MHz / 20 is 16 Mbaud again.
        uint32_t usartdiv = (brr & 0xFFF0U) | ((brr & 0x7U) << 1);
        return usartdiv == 0 ? 0 : uint32_t((2U * kernel) / usartdiv);
    }
    return brr == 0 ? 0 : uint32_t(kernel / brr);
}

bool tovu_hal_serial_set_auto_baud_rate(TovuHalSerialHandle* handle,
                                        TovuHalSerialAutoBaudRateMode mode, uint32_t timeout_ms) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    tovu_check(mode <= TovuHalSerialAutoBaudRateMode0x55Frame);
    // The mode is written while detection is off, then detection starts on the next frame.
    CLEAR_BIT(usart->CR2, USART_CR2_ABREN);
    MODIFY_REG(usart->CR2, USART_CR2_ABRMODE, uint32_t(mode) << USART_CR2_ABRMODE_Pos);
    SET_BIT(usart->CR2, USART_CR2_ABREN);
    usart->RQR = USART_RQR_ABRRQ;

    TovuHalWaitLimit limit = call_limit(timeout_ms);
    bool detected = tovu_hal_cortex_wait(
        [usart] {
            if (usart->ISR & USART_ISR_ABRF) {
                return true;
            }
            // Other threads run during the wait, but only where yielding is possible. Before the
            // scheduler starts, in an interrupt or with interrupts masked, the loop just spins.
            if (tovu_kernel_is_running() && !tovu_kernel_is_irq_or_masked()) {
                tovu_thread_yield();
            }
            return false;
        },
        limit, tovu_hal_wait_false());
    if (!detected) {
        return false; // no frame came: the rate is not known
    }
    // The hardware sets ABRF when a measurement ends, even if it failed, so the error flag decides
    // the result.
    return (usart->ISR & USART_ISR_ABRE) == 0;
}

void tovu_hal_serial_set_hw_flow_control(TovuHalSerialHandle* handle,
                                         TovuHalSerialHwFlowControl flow_control) {
    TovuHalSerial* serial = serial_get(handle);
    const TovuHalSerialResources& res = resources(handle);
    const GpioPin* rts = res.gpio[TovuHalSerialPinRts];
    const GpioPin* cts = res.gpio[TovuHalSerialPinCts];
    // A port without both pins ignores the request, and init relies on this when it calls here for
    // every port. The return comes before the argument check, so the value is not validated on
    // such ports.
    if (rts == NULL || cts == NULL) {
        return;
    }
    tovu_check(flow_control <= TovuHalSerialHwFlowControlRtsCts);
    bool rts_on = flow_control == TovuHalSerialHwFlowControlRts ||
                  flow_control == TovuHalSerialHwFlowControlRtsCts;
    bool cts_on = flow_control == TovuHalSerialHwFlowControlCts ||
                  flow_control == TovuHalSerialHwFlowControlRtsCts;
    if (rts_on) {
        tovu_hal_gpio_init_ex(rts, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh,
                              res.alt_fn);
    } else {
        tovu_hal_gpio_init_simple(rts, GpioModeAnalog);
    }
    if (cts_on) {
        // The CTS input reaches the port only through its alternate function.
        tovu_hal_gpio_init_ex(cts, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedHigh,
                              res.alt_fn);
    } else {
        tovu_hal_gpio_init_simple(cts, GpioModeAnalog);
    }
    USART_TypeDef* usart = serial->periph_ptr;
    // RTSE and CTSE can be written only while the port is disabled. As in the other setters, a
    // port that was not running is left stopped.
    bool running = serial_is_running(usart);
    if (running) {
        serial_disable(usart);
    }
    modify_cr3(usart, USART_CR3_RTSE | USART_CR3_CTSE,
               (rts_on ? USART_CR3_RTSE : 0U) | (cts_on ? USART_CR3_CTSE : 0U));
    if (running) {
        serial_enable(usart);
    }
}

void tovu_hal_serial_set_callback(TovuHalSerialHandle* handle, TovuHalSerialTxCallback tx_callback,
                                  TovuHalSerialRxCallback rx_callback, void* context) {
    TovuHalSerial* serial = serial_get(handle);
    // The three fields change as one, so an interrupt cannot call a new callback with the old
    // context. NULL is allowed for either callback: interrupt reception then discards the bytes,
    // and DMA completions pass unreported.
    TOVU_CRITICAL_ENTER();
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
    TOVU_CRITICAL_EXIT();
}

// ---- Polled transfers -------------------------------------------------------------------------

size_t tovu_hal_serial_tx(TovuHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    tovu_check(buffer != NULL);
    // The loop below writes a byte before it compares the count, so a size of 0 would already send
    // buffer[0].
    tovu_check(size != 0);
    TovuHalWaitLimit limit = call_limit(timeout_ms);
    size_t sent = 0;
    // Each pass queues at most one byte, when the FIFO has room. On a timeout the result is the
    // number of bytes queued so far, which may be less than size, and some of them may still be in
    // the FIFO.
    tovu_hal_cortex_wait(
        [&] {
            if (usart->ISR & USART_ISR_TXE_TXFNF) {
                usart->TDR = buffer[sent++];
            }
            return sent == size;
        },
        limit, tovu_hal_wait_false());
    return sent;
}

bool tovu_hal_serial_tx_wait_complete(TovuHalSerialHandle* handle, uint32_t timeout_ms) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    // The FIFO empty and the last frame's stop bit out (TC), so the port may be reconfigured.
    constexpr uint32_t kDone = USART_ISR_TXFE | USART_ISR_TC;
    TovuHalWaitLimit limit = call_limit(timeout_ms);
    return tovu_hal_cortex_wait([usart] { return (usart->ISR & kDone) == kDone; }, limit,
                                tovu_hal_wait_false());
}

bool tovu_hal_serial_rx_available(TovuHalSerialHandle* handle) {
    return (serial_get(handle)->periph_ptr->ISR & USART_ISR_RXNE_RXFNE) != 0;
}

// Takes the next byte without waiting, so check tovu_hal_serial_rx_available first. Only the low 8
// bits are returned; with 9 data bits the ninth is dropped.
uint8_t tovu_hal_serial_rx(TovuHalSerialHandle* handle) {
    return uint8_t(serial_get(handle)->periph_ptr->RDR & 0xFFU);
}

// ---- Interrupt reception ----------------------------------------------------------------------

void tovu_hal_serial_async_rx_start(TovuHalSerialHandle* handle, bool report_errors) {
    TovuHalSerial* serial = serial_get(handle);
    USART_TypeDef* usart = serial->periph_ptr;
    TOVU_CRITICAL_ENTER();
    // The handler is installed before the interrupt is enabled, so a byte that is already waiting
    // finds it in place.
    tovu_hal_interrupt_set_isr(resources(handle).irq, tovu_hal_serial_irq_callback, handle);
    SET_BIT(usart->CR1, USART_CR1_RXNEIE_RXFNEIE);
    if (report_errors) {
        SET_BIT(usart->CR3, USART_CR3_EIE);
    }
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_serial_async_rx_stop(TovuHalSerialHandle* handle) {
    TovuHalSerial* serial = serial_get(handle);
    USART_TypeDef* usart = serial->periph_ptr;
    TOVU_CRITICAL_ENTER();
    // The reverse order of the start: the sources are switched off first, then the handler is
    // removed, all in one critical section so that no interrupt falls in between.
    CLEAR_BIT(usart->CR1, USART_CR1_RXNEIE_RXFNEIE);
    CLEAR_BIT(usart->CR3, USART_CR3_EIE);
    tovu_hal_interrupt_set_isr(resources(handle).irq, NULL, NULL);
    TOVU_CRITICAL_EXIT();
}

// ---- DMA transfers ----------------------------------------------------------------------------

void tovu_hal_serial_dma_tx(TovuHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    TovuHalSerial* serial = serial_get(handle);
    tovu_check(buffer != NULL);
    // The length must fit the channel's 16-bit block counter, so more than 65535 bytes have to be
    // split by the caller.
    tovu_check(size != 0 && size <= kDmaBlockMax);
    USART_TypeDef* usart = serial->periph_ptr;
    uint32_t channel = serial->dma_tx_channel;
    TOVU_CRITICAL_ENTER();
    // Requests are off and the channel is stopped while the length and address change, and the
    // request bit comes back last, when the channel is ready to serve it. A transfer still running
    // is abandoned. The call returns at once, so the buffer must stay valid and unchanged until
    // the transmit callback reports completion.
    CLEAR_BIT(usart->CR3, USART_CR3_DMAT);
    tovu_hal_dma_stop_gpdma_channel(channel);
    LL_DMA_SetBlkDataLength(GPDMA1, channel, uint32_t(size));
    LL_DMA_SetSrcAddress(GPDMA1, channel, uint32_t(uintptr_t(buffer)));
    tovu_hal_dma_start_gpdma_channel(channel);
    SET_BIT(usart->CR3, USART_CR3_DMAT);
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_serial_dma_rx_start(TovuHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    // The receive callback runs only once size bytes have arrived. A shorter message leaves the
    // transfer open until tovu_hal_serial_dma_rx_stop or a new start, and until then the DMA may
    // write to the buffer, so it must stay valid.
    TovuHalSerial* serial = serial_get(handle);
    tovu_check(buffer != NULL);
    tovu_check(size != 0 && size <= kDmaBlockMax);
    USART_TypeDef* usart = serial->periph_ptr;
    uint32_t channel = serial->dma_rx_channel;
    TOVU_CRITICAL_ENTER();
    CLEAR_BIT(usart->CR3, USART_CR3_DMAR);
    tovu_hal_dma_stop_gpdma_channel(channel);
    LL_DMA_SetBlkDataLength(GPDMA1, channel, uint32_t(size));
    LL_DMA_SetDestAddress(GPDMA1, channel, uint32_t(uintptr_t(buffer)));
    tovu_hal_dma_start_gpdma_channel(channel);
    SET_BIT(usart->CR3, USART_CR3_DMAR);
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_serial_dma_rx_stop(TovuHalSerialHandle* handle) {
    TovuHalSerial* serial = serial_get(handle);
    // The callback is not called from here. Once this returns, the channel is stopped and the
    // caller can reuse the buffer.
    TOVU_CRITICAL_ENTER();
    CLEAR_BIT(serial->periph_ptr->CR3, USART_CR3_DMAR);
    tovu_hal_dma_stop_gpdma_channel(serial->dma_rx_channel);
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_serial_clear(TovuHalSerialHandle* handle, TovuHalSerialDirection direction) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    // Flushing discards bytes that are queued but not yet sent, so this is no way to finish a
    // transmission. Each flush is confirmed by its FIFO reading empty, and a port that does not
    // confirm within the acknowledge limit ends in a crash.
    if (direction & TovuHalSerialDirectionTx) {
        usart->RQR = USART_RQR_TXFRQ;
        wait_acknowledge([&] { return (usart->ISR & USART_ISR_TXFE) != 0; });
    }
    if (direction & TovuHalSerialDirectionRx) {
        usart->RQR = USART_RQR_RXFRQ;
        wait_acknowledge([&] { return (usart->ISR & USART_ISR_RXNE_RXFNE) == 0; });
    }
}
