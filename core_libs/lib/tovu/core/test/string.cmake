dolv_unit_test(tovu_core_string_test
    SOURCES test/string_test.cpp
    DEPS firmware_test_support)
