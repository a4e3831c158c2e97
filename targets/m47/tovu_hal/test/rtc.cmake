# The real-time clock driver builds on the vendor-style RTC helpers and the date conversions.
target_link_libraries(tovu_hal PUBLIC ll_rtc datetime)

dolv_unit_test(tovu_hal_rtc_test
    SOURCES test/rtc_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system)
