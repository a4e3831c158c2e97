# The stream calls over a stream of the test's own, and the file stream on the emulated core with
# the card model on an image whose FAT32 volumes the system's tools made and read back.
dolv_unit_test(toolbox_stream_test
    SOURCES test/stream_test.cpp test/card_util.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support toolbox_stream storage sim_system sim_sdmmc
    TIMEOUT 600)
if(TARGET toolbox_stream_test)
    target_include_directories(toolbox_stream_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
