dolv_unit_test(tovu_hal_gpio_test
    SOURCES test/gpio_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system)
