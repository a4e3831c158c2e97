dolv_unit_test(tovu_hal_test
    SOURCES test/hal_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system)
