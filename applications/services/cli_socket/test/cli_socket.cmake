# The telnet filter byte for byte (no core needed).
dolv_unit_test(cli_socket_telnet_test
    SOURCES test/cli_socket_telnet_test.cpp cli_socket_telnet.cpp)
if(TARGET cli_socket_telnet_test)
    target_include_directories(cli_socket_telnet_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()
