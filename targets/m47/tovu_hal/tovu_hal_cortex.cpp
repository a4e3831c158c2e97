/*
 * Turns the core's free-running cycle counter into delays and timeouts, and hands the core to a
 * reset or another image. The early set-up must come first, since the timing reads the counter it
 * starts. Microseconds become cycles through SystemCoreClock, so a timer keeps the length computed
 * from the clock at its creation. A jump quiets interrupts, tick and cache before the switch loads
 * the new stack and reset address.
 */
#include "tovu_hal_cortex.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <stm32u5xx.h>

void tovu_hal_cortex_init_early(void) {
    // TRCENA powers the trace block that holds the cycle counter, so it comes before the DWT
    // accesses.
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk;
    DWT->CYCCNT = 0U;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    FLASH->ACR |= FLASH_ACR_PRFTEN;
    // The way selection can be written only while the cache is off, hence before EN.
    ICACHE->CR &= ~ICACHE_CR_WAYSEL; // direct mapped
    ICACHE->CR |= ICACHE_CR_EN;
}

uint32_t tovu_hal_cortex_instructions_per_microsecond(void) {
    return SystemCoreClock / 1000000U;
}

void tovu_hal_cortex_delay_us(uint32_t microseconds) {
    uint32_t per_us = tovu_hal_cortex_instructions_per_microsecond();
    // Keeps the product within 32 bits: at 160 cycles per microsecond the limit is 26843545 us,
    // about 26.8 s.
    tovu_check(microseconds < 0xFFFFFFFFU / per_us);
    TovuHalWaitLimit limit = chip_wait_limit_cycles((uint64_t)microseconds * per_us);
    chip_wait([] { return false; }, limit);
}

TovuHalCortexTimer tovu_hal_cortex_timer_get(uint32_t timeout_us) {
    uint32_t per_us = tovu_hal_cortex_instructions_per_microsecond();
    tovu_check(timeout_us < 0xFFFFFFFFU / per_us);
    TovuHalCortexTimer timer;
    timer.start = DWT->CYCCNT;
    timer.value = timeout_us * per_us;
    return timer;
}

bool tovu_hal_cortex_timer_is_expired(TovuHalCortexTimer timer) {
    // Unsigned subtraction survives a counter wrap: from 0xFFFFFF00 to 0x100 gives 0x200, or 512
    // cycles.
    return (DWT->CYCCNT - timer.start) >= timer.value;
}

void tovu_hal_cortex_wait_failed(TovuHalWaitRule rule) {
    switch (rule.fail) {
        case TovuHalWaitFailCrash:
            tovu_crash(rule.text);
        case TovuHalWaitFailLog:
            TOVU_LOG_E(rule.tag, "%s", rule.text);
            break;
        default:
            break;
    }
}

void tovu_hal_cortex_system_reset(void) {
    NVIC_SystemReset();
}

uint32_t tovu_hal_interrupt_get_time_in_isr_total(void) {
    return 0;
}

void tovu_hal_cortex_switch(void* vector_table) {
    const volatile uint32_t* vectors = (const volatile uint32_t*)vector_table;
    __set_BASEPRI(0U);
    __set_CONTROL(0U); // main stack, privileged
    __DSB();
    __ISB();
    __set_MSP(vectors[0]);
    void (*reset)(void) = (void (*)(void))(uintptr_t)vectors[1];
    reset();
    for (;;) {
    }
}

void tovu_hal_cortex_jump(TovuHalCortexJumpType type) {
    __disable_irq();
    SysTick->CTRL = 0U;
    // Five registers of 32 bits cover interrupts 0 to 159, disabled and no longer pending for the
    // next image.
    for (uint32_t i = 0; i < 5U; ++i) {
        NVIC->ICER[i] = 0xFFFFFFFFU;
        NVIC->ICPR[i] = 0xFFFFFFFFU;
    }
    PWR->UCPDR &= ~PWR_UCPDR_UCPD_DBDIS; // the dead-battery pull-downs return for the boot loader
    ICACHE->CR &= ~ICACHE_CR_EN;
    ICACHE->CR |= ICACHE_CR_CACHEINV;
    uint32_t base = 0;
    switch (type) {
        case TovuHalCortexJumpDFU:
            base = SYSTEM_MEMORY_BASE;
            break;
        case TovuHalCortexJumpSRAM:
            base = SRAM1_BASE;
            break;
        case TovuHalCortexJumpFlash:
            base = FLASH_BASE;
            break;
        default:
            tovu_crash("Invalid parameter");
    }
    SCB->VTOR = base;
    tovu_hal_cortex_switch((void*)(uintptr_t)base);
    tovu_crash("Jump failed");
}
