dolv_unit_test(tovu_core_thread_list_test
    SOURCES test/thread_list_test.cpp
    DEPS firmware_test_support)
