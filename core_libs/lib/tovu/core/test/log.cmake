dolv_unit_test(tovu_core_log_test
    SOURCES test/log_test.cpp
    DEPS firmware_test_support)
