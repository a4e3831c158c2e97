dolv_unit_test(tovu_hal_cortex_test
    SOURCES test/cortex_test.cpp
    DEPS firmware_test_support)
