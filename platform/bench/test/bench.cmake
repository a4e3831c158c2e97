# The bench's commands on the emulated core: what they do to the board's models, read back by the
# firmware's drivers.
dolv_unit_test(bench_test
    SOURCES test/bench_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS bench firmware_test_support drivers sim_system sim_board_chips sim_sdmmc coproc)
if(TARGET bench_test)
    target_include_directories(bench_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()
