// Peripheral clocks and resets: the identifier picks its group's register pair, the table its
// bits.

#include "tovu_hal_bus.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <stm32u5xx.h>

// Bit masks in each group's clock-enable and reset registers, by identifier. The first entry of
// each group names the whole group.
const uint32_t tovu_hal_bus[TovuHalBusMAX] = {
    /* AHB1 */
    0,        /* AHB1_GRP1 */
    1U << 0,  /* GPDMA1 */
    1U << 1,  /* CORDIC */
    1U << 2,  /* FMAC */
    1U << 3,  /* MDF1 */
    1U << 8,  /* FLASH */
    1U << 12, /* CRC */
    1U << 16, /* TSC */
    1U << 17, /* RAMCFG */
    1U << 18, /* DMA2D */
    1U << 19, /* GFXMMU */
    1U << 20, /* GPU2D */
    1U << 21, /* DCACHE2 */
    1U << 24, /* GTZC1 */
    1U << 28, /* BKPSRAM */
    /* AHB2, first register */
    0,        /* AHB2_GRP1 */
    1U << 0,  /* GPIOA */
    1U << 1,  /* GPIOB */
    1U << 2,  /* GPIOC */
    1U << 3,  /* GPIOD */
    1U << 4,  /* GPIOE */
    1U << 5,  /* GPIOF */
    1U << 6,  /* GPIOG */
    1U << 7,  /* GPIOH */
    1U << 8,  /* GPIOI */
    1U << 9,  /* GPIOJ */
    1U << 10, /* ADC12 */
    1U << 12, /* DCMI_PSSI */
    1U << 14, /* OTG_HS */
    1U << 16, /* AES */
    1U << 15, /* USBPHY */
    1U << 18, /* RNG */
    0,        /* PKA */
    1U << 21, /* OCTOSPIM */
    0,        /* OTFDEC1 */
    1U << 27, /* SDMMC1 */
    1U << 28, /* SDMMC2 */
    1U << 30, /* SRAM2 */
    1U << 31, /* SRAM3 */
    /* AHB3 */
    0,        /* AHB3_GRP1 */
    1U << 0,  /* LPGPIO1 */
    1U << 2,  /* PWR */
    1U << 5,  /* ADC4 */
    1U << 6,  /* DAC1 */
    1U << 9,  /* LPDMA1 */
    1U << 10, /* ADF1 */
    1U << 12, /* GTZC2 */
    1U << 31, /* SRAM4 */
    /* AHB2, second register */
    0,        /* AHB2_GRP2 */
    1U << 0,  /* FSMC */
    1U << 4,  /* OCTOSPI1 */
    1U << 8,  /* OCTOSPI2 */
    1U << 12, /* HSPI1 */
    1U << 31, /* SRAM5 */
    /* APB1, first register */
    0xFFFFFFFFU, /* APB1_GRP1 */
    1U << 0,     /* TIM2 */
    1U << 1,     /* TIM3 */
    1U << 2,     /* TIM4 */
    1U << 3,     /* TIM5 */
    1U << 4,     /* TIM6 */
    1U << 5,     /* TIM7 */
    1U << 11,    /* WWDG */
    1U << 14,    /* SPI2 */
    1U << 17,    /* USART2 */
    1U << 18,    /* USART3 */
    1U << 19,    /* UART4 */
    1U << 20,    /* UART5 */
    1U << 21,    /* I2C1 */
    1U << 22,    /* I2C2 */
    1U << 24,    /* CRS */
    1U << 25,    /* USART6 */
    /* APB1, second register */
    0xFFFFFFFFU, /* APB1_GRP2 */
    1U << 1,     /* I2C4 */
    1U << 5,     /* LPTIM2 */
    1U << 9,     /* FDCAN1 */
    1U << 23,    /* UCPD1 */
    1U << 6,     /* I2C5 */
    1U << 7,     /* I2C6 */
    /* APB2 */
    0,        /* APB2_GRP1 */
    1U << 11, /* TIM1 */
    1U << 12, /* SPI1 */
    1U << 13, /* TIM8 */
    1U << 14, /* USART1 */
    1U << 16, /* TIM15 */
    1U << 17, /* TIM16 */
    1U << 18, /* TIM17 */
    1U << 21, /* SAI1 */
    1U << 22, /* SAI2 */
    /* APB3 */
    0xFFFFFFFFU, /* APB3_GRP1 */
    1U << 1,     /* SYSCFG */
    1U << 5,     /* SPI3 */
    1U << 6,     /* LPUART1 */
    1U << 7,     /* I2C3 */
    1U << 11,    /* LPTIM1 */
    1U << 12,    /* LPTIM3 */
    1U << 13,    /* LPTIM4 */
    1U << 14,    /* OPAMP */
    1U << 15,    /* COMP */
    1U << 20,    /* VREF */
    1U << 21,    /* RTCAPB */
};

namespace {

// A group's clock-enable and reset registers.
struct BusGroup {
    decltype(&RCC->AHB1ENR) enr;
    decltype(&RCC->AHB1RSTR) rstr;
    bool apb; // the strict life cycle applies
};

BusGroup group_of(TovuHalBus bus) {
    if (bus < TovuHalBusAHB2_GRP1) {
        return {&RCC->AHB1ENR, &RCC->AHB1RSTR, false};
    }
    if (bus < TovuHalBusAHB3_GRP1) {
        return {&RCC->AHB2ENR1, &RCC->AHB2RSTR1, false};
    }
    if (bus < TovuHalBusAHB2_GRP2) {
        return {&RCC->AHB3ENR, &RCC->AHB3RSTR, false};
    }
    if (bus < TovuHalBusAPB1_GRP1) {
        return {&RCC->AHB2ENR2, &RCC->AHB2RSTR2, false};
    }
    if (bus < TovuHalBusAPB1_GRP2) {
        return {&RCC->APB1ENR1, &RCC->APB1RSTR1, true};
    }
    if (bus < TovuHalBusAPB2_GRP1) {
        return {&RCC->APB1ENR2, &RCC->APB1RSTR2, true};
    }
    if (bus < TovuHalBusAPB3_GRP1) {
        return {&RCC->APB2ENR, &RCC->APB2RSTR, true};
    }
    return {&RCC->APB3ENR, &RCC->APB3RSTR, true};
}

bool clock_off_and_held_in_reset(const BusGroup& g, uint32_t mask) {
    return (*g.enr & mask) == 0U && (*g.rstr & mask) == mask;
}

bool clock_on_and_running(const BusGroup& g, uint32_t mask) {
    return (*g.enr & mask) == mask && (*g.rstr & mask) == 0U;
}

// The APB registers, both halves of APB1 first.
template <typename Fn>
void for_each_apb_group(Fn fn) {
    fn(RCC->APB1ENR1, RCC->APB1RSTR1);
    fn(RCC->APB1ENR2, RCC->APB1RSTR2);
    fn(RCC->APB2ENR, RCC->APB2RSTR);
    fn(RCC->APB3ENR, RCC->APB3RSTR);
}

// Changes the block's bits in a critical section, after checking that an APB block is in the
// state its life cycle expects (`expected`). An identifier without bits changes nothing.
template <typename Change>
void change_bus(TovuHalBus bus, bool (*expected)(const BusGroup&, uint32_t), Change change) {
    tovu_check(bus < TovuHalBusMAX);
    uint32_t mask = tovu_hal_bus[bus];
    if (mask == 0U) {
        return;
    }
    BusGroup g = group_of(bus);
    TOVU_CRITICAL_ENTER();
    if (g.apb) {
        tovu_check(expected(g, mask));
    }
    change(g, mask);
    TOVU_CRITICAL_EXIT();
}

} // namespace

void tovu_hal_bus_init_early(void) {
    TOVU_CRITICAL_ENTER();
    for_each_apb_group([](auto& enr, auto& rstr) {
        rstr = 0xFFFFFFFFU;
        enr = 0U;
    });
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_bus_deinit_early(void) {
    TOVU_CRITICAL_ENTER();
    for_each_apb_group([](auto& enr, auto& rstr) {
        enr = 0xFFFFFFFFU;
        rstr = 0U;
    });
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_bus_enable(TovuHalBus bus) {
    change_bus(bus, clock_off_and_held_in_reset, [](const BusGroup& g, uint32_t mask) {
        *g.enr |= mask;
        (void)(*g.enr & mask); // the read-back delays the first access until the clock runs
        *g.rstr &= ~mask;
    });
}

void tovu_hal_bus_reset(TovuHalBus bus) {
    change_bus(bus, clock_on_and_running, [](const BusGroup& g, uint32_t mask) {
        *g.rstr |= mask;
        *g.rstr &= ~mask;
    });
}

void tovu_hal_bus_disable(TovuHalBus bus) {
    change_bus(bus, clock_on_and_running, [](const BusGroup& g, uint32_t mask) {
        *g.rstr |= mask;
        *g.enr &= ~mask;
    });
}

void tovu_hal_bus_hand_over(TovuHalBus bus) {
    tovu_hal_bus_reset(bus); // the next program finds the block in its reset state
    uint32_t mask = tovu_hal_bus[bus];
    BusGroup g = group_of(bus);
    TOVU_CRITICAL_ENTER();
    *g.enr &= ~mask;
    TOVU_CRITICAL_EXIT();
}
