# The test build of the simulator, dolv-sim-shell: the whole firmware with the test shell's
# service (lib/cli's, a shell with the main registry on the spare serial port, --aux-serial)
# after the firmware's own services, for the device commands' tests in tests/integration.
set(device_shell_tables "${CMAKE_CURRENT_SOURCE_DIR}/test/device_shell_tables.cpp")
set_source_files_properties("${device_shell_tables}" PROPERTIES
    COMPILE_OPTIONS "${DOLV_FIRMWARE_CXX_OPTIONS}")
dolv_host_executable(dolv-sim-shell
    SOURCES ${PROJECT_SOURCE_DIR}/platform/simulator/main.cpp
            ${PROJECT_SOURCE_DIR}/platform/simulator/card_format.cpp
            "${device_shell_tables}"
    DEPS cli_shell_test_service firmware_applications_m47 chip_startup m47_main sim_system
         sim_usart coproc sim_board_chips sim_sdmmc sim_state fatfs bench sim_usb_net sim_wifi_net)
if(TARGET dolv-sim-shell)
    target_compile_definitions(dolv-sim-shell PRIVATE
        DOLV_CARD_ASSETS_MANIFEST="${DOLV_CARD_ASSETS_MANIFEST}")
    add_dependencies(dolv-sim-shell dolv_card_assets)
endif()
