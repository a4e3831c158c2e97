/*
 * Shares SPI1 between device handles and sends bytes by polling. Bus and handle each react to
 * events through a callback: acquiring locks the bus, enables the peripheral, records the handle
 * as current and lets it load its preset and pull chip select low; releasing undoes this in
 * reverse order. tovu_hal_spi_config_init_early must run before the first acquire, since it
 * creates the mutex and sets up the pins. A send halts unless its handle is the current one.
 */
#include "tovu_hal_spi.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_resources.h"

#include "tovu/core/base.h"
#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/mutex.h"

#include <stm32u5xx.h>
#include <stm32u5xx_ll_spi.h>

#define TAG "TovuHalSpiConfig"

// Exists only between the bus's Init and Deinit events; Lock and Unlock depend on it.
static TovuMutex* tovu_hal_spi_bus_1_mutex;

TovuHalSpiBus tovu_hal_spi_bus_1 = {
    .spi = SPI1,
    .callback = tovu_hal_spi_bus_1_event_callback,
    .current_handle = NULL,
};

TovuHalSpiBusHandle tovu_hal_spi_bus_handle_back_display = {
    .bus = &tovu_hal_spi_bus_1,
    .callback = tovu_hal_spi_bus_handle_back_display_event_callback,
    .miso = NULL,
    .mosi = &gpio_back_display_spi_sdin,
    .sck = &gpio_back_display_spi_sclk,
    .cs = &gpio_back_display_cs,
};

// The clock idles high and data is sampled on its second edge, which is SPI mode 3. With the CRC
// disabled, crc_poly is never written to the peripheral.
const TovuHalSpiBusCfg tovu_hal_spi_preset_back_display = {
    .mode = TOVU_HAL_SPI_MODE_MASTER,
    .transfer_dir = TOVU_HAL_SPI_SIMPLEX_TX,
    .data_width = TOVU_HAL_SPI_DATAWIDTH_8BIT,
    .clk_polarity = TOVU_HAL_SPI_POLARITY_HIGH,
    .clk_phase = TOVU_HAL_SPI_PHASE_2EDGE,
    .nss_mode = TOVU_HAL_SPI_NSS_SOFT,
    .baud_prescaller = TOVU_HAL_SPI_BAUDRATEPRESCALER_2,
    .bit_order = TOVU_HAL_SPI_MSB_FIRST,
    .crc_mode = TOVU_HAL_SPI_CRC_DISABLE,
    .crc_poly = 7,
};

void tovu_hal_spi_bus_1_event_callback(TovuHalSpiBus* bus, TovuHalSpiBusEvent event) {
    switch (event) {
        case TovuHalSpiBusEventInit:
            tovu_hal_spi_bus_1_mutex = tovu_mutex_alloc(TovuMutexTypeNormal);
            bus->current_handle = NULL;
            break;
        case TovuHalSpiBusEventDeinit:
            tovu_mutex_free(tovu_hal_spi_bus_1_mutex);
            tovu_hal_spi_bus_1_mutex = NULL;
            break;
        // Waits without limit, so a second user blocks here until the current one releases the
        // bus.
        case TovuHalSpiBusEventLock:
            tovu_check(tovu_mutex_acquire(tovu_hal_spi_bus_1_mutex, TovuWaitForever) == TovuStatusOk);
            break;
        case TovuHalSpiBusEventUnlock:
            tovu_check(tovu_mutex_release(tovu_hal_spi_bus_1_mutex) == TovuStatusOk);
            break;
        case TovuHalSpiBusEventActivate:
            tovu_hal_bus_enable(TovuHalBusSPI1);
            break;
        case TovuHalSpiBusEventDeactivate:
            tovu_hal_bus_disable(TovuHalBusSPI1);
            break;
    }
}

// Combines the preset's field values into whole register updates. transfer_dir carries bits of two
// registers, so each write masks out its own: half-duplex transmit puts COMM into CFG2 and HDDIR
// into CR1, while simplex transmit puts COMM_0 into CFG2 and leaves HDDIR clear.
void tovu_hal_spi_bus_set_config(SPI_TypeDef* spi, const TovuHalSpiBusCfg* cfg) {
    MODIFY_REG(spi->CFG1, SPI_CFG1_MBR | SPI_CFG1_CRCEN | SPI_CFG1_DSIZE,
               cfg->baud_prescaller | cfg->crc_mode | cfg->data_width);
    // Has to precede the CFG2 write: with software select, a master that sees its internal select
    // active raises a mode fault and drops out of master mode.
    if (cfg->nss_mode == TOVU_HAL_SPI_NSS_SOFT && cfg->mode == TOVU_HAL_SPI_MODE_MASTER) {
        SET_BIT(spi->CR1, SPI_CR1_SSI); // the internal select stays inactive for a master
    }
    MODIFY_REG(spi->CFG2,
               SPI_CFG2_SSM | SPI_CFG2_SSOE | SPI_CFG2_CPOL | SPI_CFG2_CPHA | SPI_CFG2_LSBFRST |
                   SPI_CFG2_MASTER | SPI_CFG2_COMM,
               cfg->nss_mode | cfg->clk_polarity | cfg->clk_phase | cfg->bit_order | cfg->mode |
                   (cfg->transfer_dir & SPI_CFG2_COMM));
    MODIFY_REG(spi->CR1, SPI_CR1_HDDIR, cfg->transfer_dir & SPI_CR1_HDDIR);
    if (cfg->crc_mode == TOVU_HAL_SPI_CRC_ENABLE) {
        WRITE_REG(spi->CRCPOLY, cfg->crc_poly);
    }
}

// A write of 1 to the low half of BSRR sets that pin and zeros change nothing, so other pins of
// the port need no read-modify-write.
static void cs_high(const GpioPin* cs) {
    cs->port->BSRR = cs->pin;
}

static void cs_low(const GpioPin* cs) {
    cs->port->BRR = cs->pin;
}

void tovu_hal_spi_bus_1_handle_event_callback(TovuHalSpiBusHandle* handle,
                                              TovuHalSpiBusHandleEvent event,
                                              const TovuHalSpiBusCfg* preset) {
    SPI_TypeDef* spi = handle->bus->spi;
    switch (event) {
        case TovuHalSpiBusHandleEventInit:
            if (handle->cs != NULL) {
                // The level is set before the pin becomes an output, so the device is not selected
                // for a moment during set-up.
                cs_high(handle->cs);
                tovu_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp,
                                   GpioSpeedMedium);
            }
            if (handle->mosi != NULL) {
                tovu_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo,
                                      GpioSpeedMedium, GpioAltFn5SPI1);
            }
            if (handle->sck != NULL) {
                tovu_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo,
                                      GpioSpeedMedium, GpioAltFn5SPI1);
            }
            if (handle->miso != NULL) {
                tovu_hal_gpio_init_ex(handle->miso, GpioModeAltFunctionPushPull, GpioPullNo,
                                      GpioSpeedMedium, GpioAltFn5SPI1);
            }
            break;
        case TovuHalSpiBusHandleEventDeinit:
            if (handle->cs != NULL) {
                cs_high(handle->cs);
                tovu_hal_gpio_init(handle->cs, GpioModeAnalog, GpioPullUp, GpioSpeedLow);
            }
            break;
        case TovuHalSpiBusHandleEventActivate:
            // The configuration registers are to be written only while SPE is clear. Deactivate
            // clears it, so the next acquire loads its own handle's preset.
            if (!(spi->CR1 & SPI_CR1_SPE)) {
                tovu_hal_spi_bus_set_config(spi, preset);
            }
            SET_BIT(spi->CR1, SPI_CR1_SPE);
            // A master starts only with CSTART, which can be set only once SPE is. The clock still
            // waits until there is data in the FIFO.
            if (preset->mode == TOVU_HAL_SPI_MODE_MASTER) {
                SET_BIT(spi->CR1, SPI_CR1_CSTART);
            }
            if (handle->cs != NULL) {
                cs_low(handle->cs);
            }
            break;
        case TovuHalSpiBusHandleEventDeactivate:
            // The device is deselected before the peripheral stops, so it ignores whatever the
            // clock and data lines do afterwards.
            if (handle->cs != NULL) {
                cs_high(handle->cs);
            }
            CLEAR_BIT(spi->CR1, SPI_CR1_SPE);
            break;
    }
}

// Ties this device to its preset; a further device on the bus would need a similar wrapper.
void tovu_hal_spi_bus_handle_back_display_event_callback(TovuHalSpiBusHandle* handle,
                                                         TovuHalSpiBusHandleEvent event) {
    tovu_hal_spi_bus_1_handle_event_callback(handle, event, &tovu_hal_spi_preset_back_display);
}

void tovu_hal_spi_bus_init(TovuHalSpiBus* bus) {
    tovu_check(bus != NULL);
    bus->callback(bus, TovuHalSpiBusEventInit);
}

void tovu_hal_spi_bus_handle_init(TovuHalSpiBusHandle* handle) {
    tovu_check(handle != NULL);
    handle->callback(handle, TovuHalSpiBusHandleEventInit);
}

void tovu_hal_spi_config_init_early(void) {
    tovu_hal_spi_bus_init(&tovu_hal_spi_bus_1);
    tovu_hal_spi_bus_handle_init(&tovu_hal_spi_bus_handle_back_display);
}

void tovu_hal_spi_config_init(void) {
    TOVU_LOG_I(TAG, "Init OK");
}

void tovu_hal_spi_acquire(TovuHalSpiBusHandle* handle) {
    tovu_check(handle != NULL);
    TovuHalSpiBus* bus = handle->bus;
    bus->callback(bus, TovuHalSpiBusEventLock);
    // The peripheral has to be enabled before the handle's callback touches its registers.
    bus->callback(bus, TovuHalSpiBusEventActivate);
    tovu_check(bus->current_handle == NULL);
    bus->current_handle = handle;
    handle->callback(handle, TovuHalSpiBusHandleEventActivate);
}

void tovu_hal_spi_release(TovuHalSpiBusHandle* handle) {
    tovu_check(handle != NULL);
    TovuHalSpiBus* bus = handle->bus;
    // Only the handle that acquired the bus may release it; a second release halts here.
    tovu_check(bus->current_handle == handle);
    handle->callback(handle, TovuHalSpiBusHandleEventDeactivate);
    // Cleared before the unlock, because the next owner checks for NULL as soon as it has the
    // lock.
    bus->current_handle = NULL;
    bus->callback(bus, TovuHalSpiBusEventDeactivate);
    bus->callback(bus, TovuHalSpiBusEventUnlock);
}

bool tovu_hal_spi_bus_tx(TovuHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
                         uint32_t timeout) {
    tovu_check(handle != NULL);
    tovu_check(handle->bus->current_handle == handle);
    tovu_check(buffer != NULL);
    tovu_check(size > 0);
    SPI_TypeDef* spi = handle->bus->spi;
    TovuHalWaitLimit limit = tovu_hal_wait_limit_ms(timeout);
    bool sent = tovu_hal_cortex_wait(
        [&] {
            // Each poll writes at most one byte, when the FIFO has room. buffer and size are
            // captured by reference and so advance between polls: for 3 bytes, the third
            // successful poll brings size to 0 and ends the wait.
            if (spi->SR & SPI_SR_TXP) {
                LL_SPI_TransmitData8(spi, *buffer++);
                size--;
            }
            return size == 0;
        },
        limit, tovu_hal_wait_false());
    // An empty buffer only means that the last byte is in the FIFO. Waiting for TXC keeps a
    // following release from raising chip select in the middle of it.
    if (!sent ||
        !tovu_hal_cortex_wait([spi] { return (spi->SR & SPI_SR_TXC) != 0U; }, limit,
                              tovu_hal_wait_false())) {
        return false;
    }
    // Nothing here reads received data, so an overrun flag is cleared rather than left for the
    // next transfer.
    WRITE_REG(spi->IFCR, SPI_IFCR_OVRC);
    return true;
}

// Looks only at TXC, without checking that the handle is current. After a successful
// tovu_hal_spi_bus_tx the flag is normally set already.
bool tovu_hal_spi_bus_end_txrx(TovuHalSpiBusHandle* handle, uint32_t timeout) {
    tovu_check(handle != NULL);
    SPI_TypeDef* spi = handle->bus->spi;
    TovuHalWaitLimit limit = tovu_hal_wait_limit_ms(timeout);
    return tovu_hal_cortex_wait([spi] { return (spi->SR & SPI_SR_TXC) != 0U; }, limit,
                                tovu_hal_wait_false());
}
