# The OS layer and the themes on the emulated core.
dolv_unit_test(lvgl_addons_test
    SOURCES test/lvgl_addons_test.cpp
    DEPS firmware_test_support lvgl_addons menu submenu assets_icons)

# The file-system driver over the real storage service, with the card model.
dolv_unit_test(lvgl_addons_fs_test
    SOURCES test/lvgl_addons_fs_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support lvgl_addons storage sim_system sim_sdmmc
    TIMEOUT 600)
if(TARGET lvgl_addons_fs_test)
    target_include_directories(lvgl_addons_fs_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
