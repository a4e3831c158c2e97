#include "tovu_hal_power.h"

#include "tovu_hal_cortex.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

static TovuHalPower tovu_hal_power = {.insomnia = 0};

void tovu_hal_power_insomnia_enter(void) {
    TOVU_CRITICAL_ENTER();
    tovu_check(tovu_hal_power.insomnia < UINT8_MAX);
    tovu_hal_power.insomnia = (uint8_t)(tovu_hal_power.insomnia + 1U);
    TOVU_CRITICAL_EXIT();
}

void tovu_hal_power_insomnia_exit(void) {
    TOVU_CRITICAL_ENTER();
    tovu_check(tovu_hal_power.insomnia > 0U);
    tovu_hal_power.insomnia = (uint8_t)(tovu_hal_power.insomnia - 1U);
    TOVU_CRITICAL_EXIT();
}

bool tovu_hal_power_sleep_available(void) {
    return tovu_hal_power.insomnia == 0U;
}

void tovu_hal_power_reset(void) {
    tovu_hal_cortex_system_reset();
}
