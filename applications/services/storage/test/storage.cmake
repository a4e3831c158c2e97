# The service on the emulated core with the card model on an image in a board's state folder; the
# images are checked with the system's FAT tools.
dolv_unit_test(storage_test
    SOURCES test/storage_test.cpp test/storage_api_test.cpp test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support storage sim_system sim_sdmmc
    TIMEOUT 600)
if(TARGET storage_test)
    target_include_directories(storage_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()
