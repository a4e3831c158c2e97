# The installation lock and the open without waiting, on the emulated core with the card model.
dolv_unit_test(update_install_test
    SOURCES test/update_install_test.cpp
        ${PROJECT_SOURCE_DIR}/lib/toolbox/stream/test/card_util.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support update_install storage sim_system sim_sdmmc
    TIMEOUT 300)
if(TARGET update_install_test)
    target_include_directories(update_install_test PRIVATE
        ${PROJECT_SOURCE_DIR}/lib/toolbox/stream/test
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
    target_compile_definitions(update_install_test PRIVATE DOLV_TEST_TARGET=${DOLV_TARGET})
endif()
