# The test build of the simulator: the firmware with the storage service, the co-processor link
# and its command-line bridge, the loader, the main registry with the general commands and
# crypto_backup, and a test service that runs a shell on the spare serial port (--aux-serial),
# for the terminal tests in tests/integration.
dolv_firmware_library(cli_shell_test_service
    SOURCES test/shell_test_service.cpp
    DEPS cli cli_m47 cli_commands_common storage tovu_core tovu_hal)
set(cli_shell_test_tables "${CMAKE_CURRENT_SOURCE_DIR}/test/shell_test_tables.cpp")
set_source_files_properties("${cli_shell_test_tables}" PROPERTIES
    COMPILE_OPTIONS "${DOLV_FIRMWARE_CXX_OPTIONS}")
dolv_host_executable(dolv-sim-test
    SOURCES ${PROJECT_SOURCE_DIR}/platform/simulator/main.cpp
            ${PROJECT_SOURCE_DIR}/platform/simulator/card_format.cpp
            "${cli_shell_test_tables}"
    DEPS cli_shell_test_service cli_m47 cli_commands_common crypto_backup storage cli_intercom intercom loader chip_startup m47_main sim_system sim_usart coproc
         sim_board_chips sim_sdmmc sim_state fatfs bench sim_usb_net sim_wifi_net)
if(TARGET dolv-sim-test)
    target_compile_definitions(dolv-sim-test PRIVATE
        DOLV_CARD_ASSETS_MANIFEST="${DOLV_CARD_ASSETS_MANIFEST}")
    add_dependencies(dolv-sim-test dolv_card_assets)
endif()
