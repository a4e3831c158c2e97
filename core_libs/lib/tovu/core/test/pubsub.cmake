dolv_unit_test(tovu_core_pubsub_test
    SOURCES test/pubsub_test.cpp
    DEPS firmware_test_support)
