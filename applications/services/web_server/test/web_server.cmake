# The test build of the simulator, dolv-sim-web: the whole firmware with the web server's root
# table replaced by test/web_test_routes.cpp (test rows, then the static route), for the
# dispatch tests in tests/integration/test_web_server.py.
set(web_test_routes "${CMAKE_CURRENT_SOURCE_DIR}/test/web_test_routes.cpp")
set_source_files_properties("${web_test_routes}" PROPERTIES
    COMPILE_OPTIONS "${DOLV_FIRMWARE_CXX_OPTIONS}")
dolv_host_executable(dolv-sim-web
    SOURCES ${PROJECT_SOURCE_DIR}/platform/simulator/main.cpp
            ${PROJECT_SOURCE_DIR}/platform/simulator/card_format.cpp
            "${web_test_routes}"
    DEPS web_server chip_startup m47_main sim_system sim_usart coproc sim_board_chips sim_sdmmc
         sim_state fatfs bench sim_usb_net sim_wifi_net)
if(TARGET dolv-sim-web)
    target_include_directories(dolv-sim-web PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(dolv-sim-web PRIVATE
        DOLV_CARD_ASSETS_MANIFEST="${DOLV_CARD_ASSETS_MANIFEST}")
    add_dependencies(dolv-sim-web dolv_card_assets)
endif()

# The check of client-given asset names, as a table of cases.
dolv_unit_test(http_api_names_test
    SOURCES test/http_api_names_test.cpp
    DEPS web_api_names mongoose m47_mongoose firmware_test_support)

# The status objects of the firmware itself and the uptime text, in virtual time.
dolv_unit_test(http_api_status_test
    SOURCES test/http_api_status_test.cpp
    DEPS web_server firmware_test_support)

# The Wi-Fi endpoints' connect body, address texts and status rows, as tables of cases.
dolv_unit_test(http_api_wifi_test OWN_NETWORK
    SOURCES test/http_api_wifi_test.cpp
    DEPS web_server firmware_test_support)
