// The persistent record in backup SRAM.

#include "tovu_hal_nvm.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_debug.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"

#include <stm32u5xx.h>

#define TAG "TovuHalNvm"

// The record outlives a reset, so firmware with another layout would misread what an earlier one
// stored; a change here needs a new TOVU_HAL_NVM_VERSION as well.
static_assert(sizeof(NvmData) == 28, "the record's layout");

namespace {

constexpr uint32_t kBackupAccessTimeoutUs = 10000U;

NvmData* nvm() {
    return TOVU_HAL_NVM_DATA;
}

// Turns a flag's number into its mask, so StorageFormatInternal (2) gives 4; TovuHalNvmFlagCount
// and above halt.
uint32_t flag_bit(TovuHalNvmFlag flag) {
    tovu_check(flag < TovuHalNvmFlagCount);
    return 1U << flag;
}

} // namespace

void tovu_hal_nvm_init_early(void) {
    tovu_hal_bus_enable(TovuHalBusPWR);
    // The record lives in backup SRAM, which answers only with its clock on.
    tovu_hal_bus_enable(TovuHalBusBKPSRAM);
    // Backup SRAM ignores writes until this bit is set, so it has to come before the rebuild
    // below.
    PWR->DBPR |= PWR_DBPR_DBP;
    tovu_hal_cortex_wait([] { return (PWR->DBPR & PWR_DBPR_DBP) != 0U; }, kBackupAccessTimeoutUs,
                         tovu_hal_wait_crash("Backup domain access failed"));

    // Runs before the first flag read, so that arbitrary contents after a loss of backup power are
    // not taken for flags; a version mismatch discards the stored settings too.
    if (nvm()->header.magic != TOVU_HAL_NVM_MAGIC ||
        nvm()->header.version != TOVU_HAL_NVM_VERSION) {
        tovu_hal_nvm_reset();
    }

    if (tovu_hal_nvm_is_flag_set(TovuHalNvmFlagDebug)) {
        tovu_hal_debug_enable();
        tovu_log_set_level(TovuLogLevelDebug);
    } else {
        tovu_hal_debug_disable();
        tovu_log_set_level(TovuLogLevelDefault);
    }
}

void tovu_hal_nvm_init(void) {
    TOVU_LOG_I(TAG, "Init OK");
}

void tovu_hal_nvm_reset(void) {
    NvmData* d = nvm();
    // With the magic cleared first and the version written last, a reset part-way leaves a header
    // that fails the check in tovu_hal_nvm_init_early, and the next start rebuilds the record.
    d->header.magic = 0U;
    d->header.version = 0U;
    d->flags = 0U;
    d->boot_mode = 0U;
    for (auto& p : d->padding) {
        p = 0U;
    }
    d->fault_data = 0U;
    d->switch_pos = 0U;
    d->locale = 0U;
    d->header.magic = TOVU_HAL_NVM_MAGIC;
    d->header.version = TOVU_HAL_NVM_VERSION;
}

bool tovu_hal_nvm_is_flag_set(TovuHalNvmFlag flag) {
    return (nvm()->flags & flag_bit(flag)) != 0U;
}

void tovu_hal_nvm_set_flag(TovuHalNvmFlag flag) {
    uint32_t bit = flag_bit(flag);
    uint32_t value = nvm()->flags | bit;
    nvm()->flags = value;
    // Reads the record back, so a write that did not take effect trips here.
    tovu_assert(nvm()->flags == value);
}

void tovu_hal_nvm_reset_flag(TovuHalNvmFlag flag) {
    uint32_t bit = flag_bit(flag);
    uint32_t value = nvm()->flags & ~bit;
    nvm()->flags = value;
    tovu_assert(nvm()->flags == value);
}

TovuHalNvmBootMode tovu_hal_nvm_get_boot_mode(void) {
    return (TovuHalNvmBootMode)(uint8_t)nvm()->boot_mode;
}

void tovu_hal_nvm_set_boot_mode(TovuHalNvmBootMode mode) {
    nvm()->boot_mode = (uint8_t)mode;
}

uint32_t tovu_hal_nvm_get_locale(void) {
    return nvm()->locale;
}

void tovu_hal_nvm_set_locale(uint32_t locale) {
    nvm()->locale = locale;
}
