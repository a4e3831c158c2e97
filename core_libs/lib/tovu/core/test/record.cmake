dolv_unit_test(tovu_core_record_test
    SOURCES test/record_test.cpp
    DEPS firmware_test_support)
