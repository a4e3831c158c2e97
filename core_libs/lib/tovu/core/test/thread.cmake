dolv_unit_test(tovu_core_thread_test
    SOURCES test/thread_test.cpp
    DEPS firmware_test_support)
dolv_unit_test(tovu_core_check_test
    SOURCES test/check_test.cpp
    DEPS firmware_test_support)
