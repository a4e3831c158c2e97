dolv_unit_test(tovu_hal_nvm_test
    SOURCES test/nvm_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system)
