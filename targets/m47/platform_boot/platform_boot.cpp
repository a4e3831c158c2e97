// The update boot path. It runs in the reset context before the kernel: the card's transfers are
// polled, and nothing is logged (no log output exists yet). Every failure returns quietly; the
// caller has set the boot mode back to Normal and resets the chip.

#include "platform_boot.h"

#include "toolbox/crc32_calc.h"
#include "fatfs_glue.h"
#include "ff.h"
#include "tovu_hal_clock.h"
#include "tovu_hal_cortex.h"
#include "tovu_hal_interrupt.h"
#include "tovu_hal_mpu.h"
#include "tovu_hal_sdmmc.h"

#include <stm32u5xx.h>

#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kDrivePathSize = 256;
constexpr uint32_t kPointerBufferSize = 256;
constexpr uint32_t kRamBase = SRAM1_BASE;
constexpr uint32_t kRamTop = SRAM1_BASE + SRAM_SIZE_MAX;

// A drive's work area: its volume object and its path ("0:/", "1:/").
struct MountPointArea {
    FATFS fs;
    char path[kDrivePathSize];
};

MountPointArea* mount_point[2] = {nullptr, nullptr};

constexpr const char* kDrives[2] = {"0:/", "1:/"};

// A stage starts with its vector table: the initial main stack pointer, which must lie in RAM
// (its top included: the stack grows down from it), and the reset address, a Thumb address
// (odd) inside the copied image. A file without one (a wrong file packaged with the right CRC)
// would fault at once and leave the device halted.
bool stage_vectors_valid(const uint8_t* image, size_t size) {
    if (size < 2 * sizeof(uint32_t)) {
        return false;
    }
    uint32_t stack;
    uint32_t entry;
    memcpy(&stack, image, sizeof stack);
    memcpy(&entry, image + sizeof stack, sizeof entry);
    if (stack <= kRamBase || stack > kRamTop) {
        return false;
    }
    uint32_t code = entry & ~1U;
    return (entry & 1U) != 0 && code >= kRamBase && code - kRamBase < size;
}

} // namespace

extern "C" {

void platform_boot_update_sys_init(void) {
    tovu_hal_mpu_init();
    tovu_hal_clock_init();
    tovu_hal_interrupt_init();
    tovu_hal_sdmmc_init(false);
    for (uint8_t unit = 0; unit < 2; ++unit) {
        mount_point[unit] = static_cast<MountPointArea*>(malloc(sizeof(MountPointArea)));
        if (mount_point[unit] == nullptr) {
            continue; // that drive will not mount
        }
        memset(mount_point[unit], 0, sizeof(MountPointArea));
        strncpy(mount_point[unit]->path, kDrives[unit], kDrivePathSize - 1);
        (void)fatfs_init(mount_point[unit]->path, unit);
    }
}

void platform_boot_update_sys_deinit(void) {
    for (int unit = 1; unit >= 0; --unit) {
        (void)f_unmount(kDrives[unit]);
        free(mount_point[unit]);
        mount_point[unit] = nullptr;
    }
}

bool platform_boot_update_mount_fs(void) {
    if (mount_point[0] == nullptr || mount_point[1] == nullptr || !tovu_hal_sdmmc_init_card()) {
        return false;
    }
    for (int unit = 0; unit < 2; ++unit) {
        if (f_mount(&mount_point[unit]->fs, mount_point[unit]->path, 1) != FR_OK) {
            return false;
        }
    }
    for (int unit = 0; unit < 2; ++unit) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        if (f_getfree(mount_point[unit]->path, &free_clusters, &fs) != FR_OK) {
            return false;
        }
    }
    return true;
}

TovuString* platform_boot_read_manifest_path(const char* pointer_file) {
    FIL file;
    char text[kPointerBufferSize];
    memset(text, 0, sizeof text);
    UINT read = 0;
    bool opened = f_open(&file, pointer_file, FA_READ) == FR_OK;
    bool accepted = opened && f_read(&file, text, kPointerBufferSize, &read) == FR_OK &&
                    read >= 1 && read <= kPointerBufferSize - 1;
    TovuString* path = nullptr;
    if (accepted) {
        text[read] = '\0';
        path = tovu_string_alloc_set_str(text);
        if (tovu_string_start_with_str(path, "/ext")) {
            tovu_string_replace_at(path, 0, 4, "1:/");
        } else if (tovu_string_start_with_str(path, "/bkp")) {
            tovu_string_replace_at(path, 0, 4, "0:/");
        }
    }
    if (opened) {
        f_close(&file);
    }
    return path;
}

UpdateManifest* platform_boot_load_update_config(const char* path) {
    FIL file;
    if (f_open(&file, path, FA_READ) != FR_OK) {
        return nullptr;
    }
    UpdateManifest* manifest = nullptr;
    FSIZE_t size = f_size(&file);
    if (size >= 1 && size <= UPDATE_MANIFEST_SIZE_MAX) {
        uint8_t* text = static_cast<uint8_t*>(malloc(size_t(size) + 1));
        UINT read = 0;
        if (text != nullptr && f_read(&file, text, UINT(size), &read) == FR_OK && read == size) {
            text[size] = 0;
            manifest = updater_manifest_alloc();
            if (!updater_manifest_init_from_memory(manifest, text, uint32_t(size))) {
                updater_manifest_free(manifest);
                manifest = nullptr;
            }
        }
        free(text);
    }
    f_close(&file);
    return manifest;
}

bool platform_boot_load_and_verify_stage(const UpdateManifest* manifest, uint8_t** buffer,
                                         size_t* size) {
    *buffer = nullptr;
    *size = 0;
    const char* path = updater_manifest_get_path(manifest, UpdateManifestPathStage);
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    FIL file;
    if (f_open(&file, path, FA_READ) != FR_OK) {
        return false;
    }
    bool ok = false;
    FSIZE_t length = f_size(&file);
    if (length >= 1 && length <= UPDATE_STAGE_SIZE_MAX) {
        *size = size_t(length);
        *buffer = static_cast<uint8_t*>(malloc(*size));
        UINT read = 0;
        ok = *buffer != nullptr && f_read(&file, *buffer, UINT(length), &read) == FR_OK &&
             read == length &&
             crc32_calc_buffer(0, *buffer, *size) ==
                 updater_manifest_get_updater_stage_crc32(manifest) &&
             stage_vectors_valid(*buffer, *size);
    }
    f_close(&file);
    if (!ok) {
        free(*buffer);
        *buffer = nullptr;
        *size = 0;
    }
    return ok;
}

void platform_boot_jump_to_stage(uint8_t* buffer, size_t size) {
    __disable_irq();
    // The buffer lies in the heap, which the copy may overwrite: an overlapping move.
    memmove(reinterpret_cast<void*>(uintptr_t(kRamBase)), buffer, size);
    tovu_hal_cortex_jump(TovuHalCortexJumpSRAM);
}

void platform_boot_exec_update(TovuString** manifest_path, bool* mounted) {
    *mounted = false;
    if (!platform_boot_update_mount_fs()) {
        return;
    }
    *mounted = true;
    *manifest_path = platform_boot_read_manifest_path(PLATFORM_BOOT_POINTER_FILE);
    if (*manifest_path == nullptr) {
        return;
    }
    const char* path = tovu_string_get_cstr(*manifest_path);
    UpdateManifest* manifest = platform_boot_load_update_config(path);
    if (manifest == nullptr) {
        return;
    }
    // The manifest's paths are relative to its own folder.
    TovuString* folder = tovu_string_alloc_set(*manifest_path);
    size_t slash = tovu_string_search_rchar(folder, '/', 0);
    if (slash != TOVU_STRING_FAILURE) {
        tovu_string_left(folder, slash);
    }
    updater_manifest_prefix_paths(manifest, tovu_string_get_cstr(folder));
    tovu_string_free(folder);
    uint8_t* stage = nullptr;
    size_t size = 0;
    if (platform_boot_load_and_verify_stage(manifest, &stage, &size)) {
        platform_boot_jump_to_stage(stage, size);
    }
    updater_manifest_free(manifest);
}

void platform_boot_to_update(void) {
    platform_boot_update_sys_init();
    TovuString* manifest_path = nullptr;
    bool mounted = false;
    platform_boot_exec_update(&manifest_path, &mounted);
    if (mounted) {
        platform_boot_update_sys_deinit();
    }
    if (manifest_path != nullptr) {
        tovu_string_free(manifest_path);
    }
}

} // extern "C"
