dolv_unit_test(tovu_hal_interrupt_test
    SOURCES test/interrupt_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system)
