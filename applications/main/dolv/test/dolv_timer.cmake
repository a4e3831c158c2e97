# The model on the emulated core in virtual time.
dolv_unit_test(dolv_timer_test
    SOURCES test/dolv_timer_test.cpp
    DEPS firmware_test_support dolv_timer)
# The settings file through the storage service on FAT volumes that the system's tools made; the
# results are read out of the card image and parsed by Python.
dolv_unit_test(dolv_settings_test
    SOURCES test/dolv_settings_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support dolv_timer storage sim_system sim_sdmmc
    TIMEOUT 600)
if(TARGET dolv_settings_test)
    target_include_directories(dolv_settings_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
