# The test build of the simulator, dolv-sim-dolv: the whole firmware with the interval timer's
# shell over the test scenes of test/dolv_test_scenes.cpp in place of its own scene table (the
# object defines dolv_scenes, so the library's own table and scenes are not linked), for the
# application's tests in tests/integration.
set(dolv_test_scenes "${CMAKE_CURRENT_SOURCE_DIR}/test/dolv_test_scenes.cpp")
set_source_files_properties("${dolv_test_scenes}" PROPERTIES
    COMPILE_OPTIONS "${DOLV_FIRMWARE_CXX_OPTIONS}")
dolv_host_executable(dolv-sim-dolv
    SOURCES ${PROJECT_SOURCE_DIR}/platform/simulator/main.cpp
            ${PROJECT_SOURCE_DIR}/platform/simulator/card_format.cpp
            "${dolv_test_scenes}"
    DEPS dolv chip_startup m47_main sim_system sim_usart coproc sim_board_chips
         sim_sdmmc sim_state fatfs bench sim_usb_net sim_wifi_net)
if(TARGET dolv-sim-dolv)
    target_compile_definitions(dolv-sim-dolv PRIVATE
        DOLV_CARD_ASSETS_MANIFEST="${DOLV_CARD_ASSETS_MANIFEST}")
    add_dependencies(dolv-sim-dolv dolv_card_assets)
endif()

# Deferred calls on the emulated core: cancelled before, after and from inside their call.
dolv_unit_test(run_later_test
    SOURCES test/run_later_test.cpp
    DEPS firmware_test_support run_later)
