dolv_unit_test(tovu_hal_bus_test
    SOURCES test/bus_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system)
