dolv_unit_test(tovu_hal_flash_test
    SOURCES test/flash_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system)

dolv_unit_test(tovu_hal_random_test
    SOURCES test/random_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system)
