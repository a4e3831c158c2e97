dolv_unit_test(dhcp_server_test OWN_NETWORK
    SOURCES test/dhserv_test.cpp
    DEPS dhcp_server m47_lwip firmware_test_support)
