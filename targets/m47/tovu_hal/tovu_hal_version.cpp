#include "tovu_hal_version.h"

const Version* tovu_hal_version_get_firmware_version(void) {
    return version_get();
}

uint8_t tovu_hal_version_get_hw_target(void) {
    return version_get_target(version_get());
}
