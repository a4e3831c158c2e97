#include "tovu_hal_version.h"

#include <stm32u5xx.h>

namespace {

// The radio address: a fixed locally administered prefix, the rest from the chip's unique id.
uint8_t ble_mac[6] = {0x02, 0x80, 0xE1, 0x00, 0x00, 0x00};

uint32_t uid_word(unsigned n) {
    return *reinterpret_cast<const volatile uint32_t*>(uintptr_t(UID_BASE + 4U * n));
}

} // namespace

const Version* tovu_hal_version_get_firmware_version(void) {
    return version_get();
}

uint8_t tovu_hal_version_get_hw_target(void) {
    return version_get_target(version_get());
}

const uint8_t* tovu_hal_version_get_ble_mac(void) {
    uint32_t w0 = uid_word(0);
    uint32_t w1 = uid_word(1);
    ble_mac[3] = uint8_t(w0 >> 16);
    ble_mac[4] = uint8_t(w0);
    ble_mac[5] = uint8_t(w1 >> 16);
    return ble_mac;
}
