/*
 * Runs master transfers on I2C1 by polling its status register, with no interrupts or DMA. A
 * driver brackets its work with acquire and release: acquire takes the bus mutex, records the
 * handle as current, then activates the bus and the handle, and release undoes this in reverse.
 * Transfers in between check that their handle is current and end in tovu_hal_i2c_transaction,
 * which cuts the data into chunks the controller can count. tovu_hal_i2c_init_early creates the
 * mutex, so it has to run before the first acquire.
 */
#include "tovu_hal_i2c.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_resources.h"

#include "tovu/core/base.h"
#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/mutex.h"

#include <stm32u5xx.h>
#include <stm32u5xx_ll_i2c.h>

#define TAG "TovuHalI2c"

static TovuMutex* tovu_hal_i2c_bus_1_mutex;

TovuHalI2cBus tovu_hal_i2c_bus_1 = {
    .i2c = I2C1,
    .current_handle = NULL,
    .callback = tovu_hal_i2c_bus_1_event,
};

TovuHalI2cBusHandle tovu_hal_i2c_handle_1 = {
    .bus = &tovu_hal_i2c_bus_1,
    .callback = tovu_hal_i2c_bus_handle_1_event,
};

namespace {

constexpr uint32_t kTiming = 0x10F02A89; // about 400 kHz from the 160 MHz APB1 clock
constexpr size_t kChunkMax = 255;        // NBYTES is 8 bits wide

} // namespace

void tovu_hal_i2c_bus_1_event(TovuHalI2cBus* bus, TovuHalI2cBusEvent event) {
    switch (event) {
        case TovuHalI2cBusEventInit:
            tovu_hal_i2c_bus_1_mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
            bus->current_handle = NULL;
            break;
        case TovuHalI2cBusEventDeinit:
            tovu_mutex_free(tovu_hal_i2c_bus_1_mutex);
            tovu_hal_i2c_bus_1_mutex = NULL;
            break;
        case TovuHalI2cBusEventLock:
            tovu_check(tovu_mutex_acquire(tovu_hal_i2c_bus_1_mutex, TovuWaitForever) == TovuStatusOk);
            break;
        case TovuHalI2cBusEventUnlock:
            tovu_check(tovu_mutex_release(tovu_hal_i2c_bus_1_mutex) == TovuStatusOk);
            break;
        case TovuHalI2cBusEventActivate: {
            // CCIPR1 holds the clock selections of several peripherals and is changed by read,
            // modify and write; an interruption in the middle could undo another driver's change.
            TOVU_CRITICAL_ENTER();
            tovu_hal_bus_enable(TovuHalBusI2C1);
            MODIFY_REG(RCC->CCIPR1, RCC_CCIPR1_I2C1SEL, 0U); // PCLK1 as kernel clock
            TOVU_CRITICAL_EXIT();
            break;
        }
        case TovuHalI2cBusEventDeactivate:
            tovu_hal_bus_disable(TovuHalBusI2C1);
            break;
    }
}

void tovu_hal_i2c_bus_handle_1_event(TovuHalI2cBusHandle* handle, TovuHalI2cBusHandleEvent event) {
    I2C_TypeDef* i2c = handle->bus->i2c;
    if (event == TovuHalI2cBusHandleEventActivate) {
        // Open drain with no internal pull: the high level on both lines has to come from pull-ups
        // outside the chip.
        tovu_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo,
                              GpioSpeedLow, GpioAltFn4I2C1);
        tovu_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo,
                              GpioSpeedLow, GpioAltFn4I2C1);
        LL_I2C_InitTypeDef init = {
            .PeripheralMode = LL_I2C_MODE_I2C,
            .Timing = kTiming,
            .AnalogFilter = LL_I2C_ANALOGFILTER_ENABLE,
            .DigitalFilter = 0,
            .OwnAddress1 = 0,
            .TypeAcknowledge = LL_I2C_ACK,
            .OwnAddrSize = LL_I2C_OWNADDRESS1_7BIT,
        };
        LL_I2C_Init(i2c, &init);
        LL_I2C_EnableAutoEndMode(i2c);
        LL_I2C_SetOwnAddress2(i2c, 0, LL_I2C_OWNADDRESS2_NOMASK);
        LL_I2C_DisableOwnAddress2(i2c);
        LL_I2C_EnableClockStretching(i2c);
        LL_I2C_DisableGeneralCall(i2c);
    } else if (event == TovuHalI2cBusHandleEventDeactivate) {
        // Clearing the enable bit makes the controller release both lines and resets its state, so
        // it comes before the pins are touched.
        LL_I2C_Disable(i2c);
        // Both lines idle high before the pins let go of them.
        gpio_i2c_sda.port->BSRR = gpio_i2c_sda.pin;
        gpio_i2c_scl.port->BSRR = gpio_i2c_scl.pin;
        tovu_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
        tovu_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
    }
}

void tovu_hal_i2c_init_early(void) {
    tovu_hal_i2c_bus_1.callback(&tovu_hal_i2c_bus_1, TovuHalI2cBusEventInit);
}

void tovu_hal_i2c_deinit_early(void) {
    tovu_hal_i2c_bus_1.callback(&tovu_hal_i2c_bus_1, TovuHalI2cBusEventDeinit);
}

void tovu_hal_i2c_init(void) {
    TOVU_LOG_I(TAG, "Init OK");
}

// The mutex comes first, as current_handle may be judged only by its holder. The bus event then
// clocks the peripheral before the handle event writes its registers.
void tovu_hal_i2c_acquire(TovuHalI2cBusHandle* handle) {
    tovu_check(handle != NULL);
    TovuHalI2cBus* bus = handle->bus;
    bus->callback(bus, TovuHalI2cBusEventLock);
    tovu_check(bus->current_handle == NULL);
    bus->current_handle = handle;
    bus->callback(bus, TovuHalI2cBusEventActivate);
    handle->callback(handle, TovuHalI2cBusHandleEventActivate);
}

// The handle still needs the clock to shut the peripheral down, so it goes before the bus.
// current_handle is emptied before the unlock, or the next acquirer would fail its check.
void tovu_hal_i2c_release(TovuHalI2cBusHandle* handle) {
    tovu_check(handle != NULL);
    TovuHalI2cBus* bus = handle->bus;
    tovu_check(bus->current_handle == handle);
    handle->callback(handle, TovuHalI2cBusHandleEventDeactivate);
    bus->callback(bus, TovuHalI2cBusEventDeactivate);
    bus->current_handle = NULL;
    bus->callback(bus, TovuHalI2cBusEventUnlock);
}

namespace {

// Waits until any of `flags` is set in ISR; false when the limit is reached first.
bool wait_flag(I2C_TypeDef* i2c, uint32_t flags, TovuHalWaitLimit& limit) {
    return tovu_hal_cortex_wait([i2c, flags] { return (i2c->ISR & flags) != 0U; }, limit,
                                tovu_hal_wait_false());
}

// Performs one message or a part of one. True means that the bytes of all chunks moved and no
// refusal was seen; on false, part of the data may already have been sent or stored.
bool tovu_hal_i2c_transaction(I2C_TypeDef* i2c, uint16_t address, bool ten_bit, bool read,
                              uint8_t* rx, const uint8_t* tx, size_t size, TovuHalI2cBegin begin,
                              TovuHalI2cEnd end, TovuHalWaitLimit& limit) {
    uint32_t start_bits = 0;
    // Resume leaves start_bits at 0 and feeds more bytes to a transfer that an earlier Pause left
    // open. A restarted 10-bit read sets HEAD10R, so that only the address header goes out again
    // after the full address of the preceding write.
    if (begin == TovuHalI2cBeginStart) {
        start_bits = I2C_CR2_START;
    } else if (begin == TovuHalI2cBeginRestart) {
        start_bits = I2C_CR2_START | ((ten_bit && read) ? I2C_CR2_HEAD10R : 0U);
    }

    // Only a fresh start waits for a free bus. Before a restart or resume this controller itself
    // holds the bus, so BUSY stays set and the wait would run to its limit.
    if (begin == TovuHalI2cBeginStart &&
        !tovu_hal_cortex_wait([i2c] { return (i2c->ISR & I2C_ISR_BUSY) == 0U; }, limit,
                              tovu_hal_wait_false())) {
        return false;
    }

    size_t done = 0;
    // The body runs once even for size 0: with a stop at the end, NBYTES is 0, no data moves, and
    // the result tells whether the device acknowledged its address.
    do {
        size_t left = size - done;
        size_t chunk = left > kChunkMax ? kChunkMax : left;
        uint32_t end_bits;
        // 600 bytes with a stop go out as 255 and 255 with RELOAD, then 90 with AUTOEND. RELOAD
        // makes the controller hold the clock low after the chunk until a new count is written,
        // which is also how Pause keeps a transfer open.
        if (left > kChunkMax || end == TovuHalI2cEndPause) {
            end_bits = I2C_CR2_RELOAD;
        } else if (end == TovuHalI2cEndStop) {
            end_bits = I2C_CR2_AUTOEND;
        } else {
            end_bits = 0; // software end: transfer complete, then a restart
        }
        // In 7-bit mode the device address sits in bits 7 to 1 of SADD, hence the shifted form:
        // device 0x50 is passed as 0xA0.
        uint32_t cr2 = (address & I2C_CR2_SADD) | (ten_bit ? I2C_CR2_ADD10 : 0U) |
                       (read ? I2C_CR2_RD_WRN : 0U) | ((uint32_t)chunk << I2C_CR2_NBYTES_Pos) |
                       end_bits | start_bits;
        // Count, ending and START go in with one write, because START launches the transfer with
        // what the register holds. The mask also clears the previous chunk's bits, and a new
        // nonzero count lets a reloaded transfer go on.
        MODIFY_REG(i2c->CR2,
                   I2C_CR2_SADD | I2C_CR2_ADD10 | I2C_CR2_RD_WRN | I2C_CR2_HEAD10R |
                       I2C_CR2_NBYTES | I2C_CR2_RELOAD | I2C_CR2_AUTOEND | I2C_CR2_START |
                       I2C_CR2_STOP,
                   cr2);
        // START belongs to the first chunk; set again, it would put a restart in the middle of the
        // data.
        start_bits = 0;

        // Each byte as the controller asks for it, until the chunk is done or the controller
        // ended the transfer with a stop (a byte not acknowledged).
        size_t moved = 0;
        bool refused = false;
        // The wait's result is dropped because comparing moved with chunk covers both a refusal
        // and a timeout.
        tovu_hal_cortex_wait(
            [&] {
                uint32_t isr = i2c->ISR;
                // RXNE is tested before STOPF, since the stop after the last byte can be up while
                // that byte is still unread.
                if (read && (isr & I2C_ISR_RXNE)) {
                    rx[done + moved] = LL_I2C_ReceiveData8(i2c);
                    moved++;
                } else if (!read && (isr & I2C_ISR_TXIS)) {
                    LL_I2C_TransmitData8(i2c, tx[done + moved]);
                    moved++;
                } else if ((isr & I2C_ISR_STOPF) && !(isr & (I2C_ISR_TC | I2C_ISR_TCR))) {
                    refused = true;
                }
                return moved == chunk || refused;
            },
            limit, tovu_hal_wait_false());
        bool ok = moved == chunk;
        if (ok) {
            // A last byte to send has only been handed over at this point, so the chunk's end is
            // awaited: STOPF under AUTOEND, TC for a software end, TCR under RELOAD.
            ok = wait_flag(i2c, (end_bits & I2C_CR2_AUTOEND) ? I2C_ISR_STOPF
                                                              : (I2C_ISR_TC | I2C_ISR_TCR),
                           limit);
            if (i2c->ISR & I2C_ISR_NACKF) {
                // The last byte was refused (the stop came all the same).
                wait_flag(i2c, I2C_ISR_STOPF, limit);
                LL_I2C_ClearFlag_NACK(i2c);
                ok = false;
            }
        } else {
            // A refused byte ends with the controller's own stop: wait for the bus to be free
            // and take the refusal off, so the next transfer starts clean.
            wait_flag(i2c, I2C_ISR_STOPF, limit);
            LL_I2C_ClearFlag_NACK(i2c);
        }
        // A STOPF left over would make the next transfer look refused.
        LL_I2C_ClearFlag_STOP(i2c);
        if (!ok) {
            return false;
        }
        done += chunk;
    } while (done < size);
    return true;
}

void check_current(TovuHalI2cBusHandle* handle) {
    tovu_check(handle != NULL);
    tovu_check(handle->bus->current_handle == handle);
}

} // namespace

// begin and end let a message span several calls: end with Pause and go on with Resume, or end
// with AwaitRestart and open the next call with Restart to change direction without a stop.
bool tovu_hal_i2c_tx_ext(TovuHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         const uint8_t* data, size_t size, TovuHalI2cBegin begin, TovuHalI2cEnd end,
                         uint32_t timeout) {
    check_current(handle);
    TovuHalWaitLimit limit = tovu_hal_wait_limit_ms(timeout);
    return tovu_hal_i2c_transaction(handle->bus->i2c, address, ten_bit, false, NULL, data, size,
                                    begin, end, limit);
}

bool tovu_hal_i2c_rx_ext(TovuHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         uint8_t* data, size_t size, TovuHalI2cBegin begin, TovuHalI2cEnd end,
                         uint32_t timeout) {
    check_current(handle);
    TovuHalWaitLimit limit = tovu_hal_wait_limit_ms(timeout);
    return tovu_hal_i2c_transaction(handle->bus->i2c, address, ten_bit, true, data, NULL, size,
                                    begin, end, limit);
}

bool tovu_hal_i2c_tx(TovuHalI2cBusHandle* handle, uint8_t address, const uint8_t* data,
                     size_t size, uint32_t timeout) {
    tovu_check(timeout != 0);
    return tovu_hal_i2c_tx_ext(handle, address, false, data, size, TovuHalI2cBeginStart,
                               TovuHalI2cEndStop, timeout);
}

// The write ends with a stop and the read opens with a new start, so the device must keep its
// register pointer across a stop. Each half gets the full timeout: with 50 ms the pair may take
// about 100 ms.
bool tovu_hal_i2c_trx(TovuHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
                      size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    if (!tovu_hal_i2c_tx_ext(handle, address, false, tx_data, tx_size, TovuHalI2cBeginStart,
                             TovuHalI2cEndStop, timeout)) {
        return false;
    }
    return tovu_hal_i2c_rx_ext(handle, address, false, rx_data, rx_size, TovuHalI2cBeginStart,
                               TovuHalI2cEndStop, timeout);
}

bool tovu_hal_i2c_read_reg_8(TovuHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                             uint8_t* data, uint32_t timeout) {
    tovu_check(handle != NULL);
    return tovu_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout);
}

bool tovu_hal_i2c_read_mem(TovuHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr,
                           uint8_t* data, size_t len, uint32_t timeout) {
    tovu_check(handle != NULL);
    return tovu_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

bool tovu_hal_i2c_write_reg_8(TovuHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                              uint8_t data, uint32_t timeout) {
    tovu_check(handle != NULL);
    uint8_t tx[2] = {reg_addr, data};
    return tovu_hal_i2c_tx(handle, i2c_addr, tx, sizeof(tx), timeout);
}

bool tovu_hal_i2c_write_reg_16(TovuHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                               uint16_t data, uint32_t timeout) {
    tovu_check(handle != NULL);
    // High byte first: 0x1234 for register 5 goes out as 05 12 34, in one message.
    uint8_t tx[3] = {reg_addr, (uint8_t)(data >> 8), (uint8_t)(data & 0xFF)};
    return tovu_hal_i2c_tx(handle, i2c_addr, tx, sizeof(tx), timeout);
}
