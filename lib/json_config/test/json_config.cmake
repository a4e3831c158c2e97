# Settings files on FAT volumes made by the system's tools, read and written by the firmware on
# the emulated core; the results are read out of the card image and parsed by Python.
dolv_unit_test(json_config_test
    SOURCES test/json_config_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support json_config storage sim_system sim_sdmmc
    TIMEOUT 600)
if(TARGET json_config_test)
    target_include_directories(json_config_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
