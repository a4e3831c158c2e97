# The image on the emulated core, reading its pictures through the library's drive over the real
# storage service with the card model.
dolv_unit_test(image_test
    SOURCES test/image_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support image lvgl_addons storage gui_widget_test_support sim_system sim_sdmmc
    TIMEOUT 300)
if(TARGET image_test)
    target_include_directories(image_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
gui_widget_test_references(image_test)
