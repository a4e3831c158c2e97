dolv_unit_test(m47_lwip_test
    SOURCES test/network_test.cpp
    DEPS m47_lwip firmware_test_support)
