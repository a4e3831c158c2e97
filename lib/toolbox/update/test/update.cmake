# The update manifest on the emulated core with the card model: manifests and stages that mtools
# put on a FAT32 volume, their validation, and the pointer file read back with mtools.
dolv_unit_test(toolbox_update_test
    SOURCES test/update_test.cpp
        ${PROJECT_SOURCE_DIR}/lib/toolbox/stream/test/card_util.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support toolbox_update storage sim_system sim_sdmmc
    TIMEOUT 600)
if(TARGET toolbox_update_test)
    target_include_directories(toolbox_update_test PRIVATE
        ${PROJECT_SOURCE_DIR}/lib/toolbox/stream/test
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
    target_compile_definitions(toolbox_update_test PRIVATE DOLV_TEST_TARGET=${DOLV_TARGET})
endif()
