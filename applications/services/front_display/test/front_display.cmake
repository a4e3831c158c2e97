# The driver on the emulated core with the LED matrix model: what the LEDs show.
dolv_unit_test(front_display_driver_test
    SOURCES test/front_display_driver_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support front_display_driver sim_system sim_board_chips)
if(TARGET front_display_driver_test)
    target_include_directories(front_display_driver_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()

# The service on the emulated core, with the LED matrix and its supply; the power service, the
# settings file and the light sensor are the tests' own (test/front_display_test_seam.cpp in
# place of front_display_seam.cpp).
if(NOT DOLV_DEVICE)
    dolv_firmware_library(front_display_core
        SOURCES front_display.cpp test/front_display_test_seam.cpp
        INCLUDES .
        DEPS tovu_core tovu_hal front_display_driver)
endif()
dolv_unit_test(front_display_test
    SOURCES test/front_display_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support front_display_core sim_system sim_board_chips)
if(TARGET front_display_test)
    target_include_directories(front_display_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()

# Benchmark: the encoder's time per frame, the frame transfer and the scanning against the
# device's budget. It only reports.
dolv_host_executable(front_display_bench
    SOURCES test/front_display_bench.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support front_display_driver sim_system sim_board_chips)
if(TARGET front_display_bench)
    target_include_directories(front_display_bench PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
    add_test(NAME front_display.bench COMMAND front_display_bench)
    set_tests_properties(front_display.bench PROPERTIES LABELS "bench" TIMEOUT 600)
endif()
