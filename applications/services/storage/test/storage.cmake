# The service on the emulated core with the card model on an image in a board's state folder; the
# images are checked with the system's FAT tools.
dolv_unit_test(storage_test
    SOURCES test/storage_test.cpp test/storage_api_test.cpp test/storage_posix_test.cpp test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support storage sim_system sim_sdmmc
    TIMEOUT 600)
if(TARGET storage_test)
    target_include_directories(storage_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()

# Benchmark: sequential throughput through the client API (ctest label "bench").
dolv_host_executable(storage_bench
    SOURCES test/storage_bench.cpp test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support storage sim_system sim_sdmmc GTest::gtest_main)
if(TARGET storage_bench)
    target_include_directories(storage_bench PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
    add_test(NAME storage.bench COMMAND storage_bench)
    set_tests_properties(storage.bench PROPERTIES LABELS "bench" TIMEOUT 600)
endif()
