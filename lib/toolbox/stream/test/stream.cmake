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

# Benchmark: copy, checksums and delete-and-insert of a 1 MiB file (ctest label "bench").
dolv_host_executable(toolbox_stream_bench
    SOURCES test/stream_bench.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support toolbox_stream toolbox_files storage sim_system sim_sdmmc
        GTest::gtest_main)
if(TARGET toolbox_stream_bench)
    target_include_directories(toolbox_stream_bench PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
    add_test(NAME toolbox.stream.bench COMMAND toolbox_stream_bench)
    set_tests_properties(toolbox.stream.bench PROPERTIES LABELS "bench" TIMEOUT 600)
endif()
