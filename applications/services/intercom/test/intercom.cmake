# The link on the emulated core with the co-processor peer attached.
dolv_unit_test(intercom_test
    SOURCES test/intercom_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support intercom coproc sim_system)
if(TARGET intercom_test)
    target_include_directories(intercom_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()

# Benchmark: frames per second each way and both ways against the wire's limit. It only reports.
dolv_host_executable(intercom_bench
    SOURCES test/intercom_bench.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support intercom coproc sim_system)
if(TARGET intercom_bench)
    target_include_directories(intercom_bench PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
    add_test(NAME intercom.bench COMMAND intercom_bench)
    set_tests_properties(intercom.bench PROPERTIES LABELS "bench" TIMEOUT 600)
endif()
