dolv_unit_test(per_cli_test
    SOURCES test/per_cli_test.cpp
    DEPS debug_per_cli firmware_test_support)
