# The access setting on a card image made by the system's tools, on the emulated core.
dolv_unit_test(api_access_test
    SOURCES test/api_access_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support api_access json_config storage sim_system sim_sdmmc
    TIMEOUT 600)
if(TARGET api_access_test)
    target_include_directories(api_access_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
