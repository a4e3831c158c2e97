dolv_unit_test(tovu_hal_rtc_test
    SOURCES test/rtc_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system)
