# The service on the emulated core with the OLED controller's model on SPI1 (and, for the
# automatic contrast, the light sensor service with the sensor's model on I2C1).
# The settings file is the tests' own (test/back_display_test_config.cpp in place of
# back_display_config.cpp).
if(NOT DOLV_DEVICE)
    dolv_firmware_library(back_display_core
        SOURCES back_display.cpp test/back_display_test_config.cpp
        INCLUDES .
        DEPS tovu_core tovu_hal drivers light_sensor)
endif()
dolv_unit_test(back_display_test
    SOURCES test/back_display_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support back_display_core light_sensor sim_system sim_board_chips)
if(TARGET back_display_test)
    target_include_directories(back_display_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()

# Benchmark: host time of a frame's conversion and hand-over, and the host processor time the
# frame signal costs an idle board in real time. It only reports.
dolv_host_executable(back_display_bench
    SOURCES test/back_display_bench.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support back_display_core sim_system sim_board_chips)
if(TARGET back_display_bench)
    target_include_directories(back_display_bench PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
    add_test(NAME back_display.bench COMMAND back_display_bench)
    set_tests_properties(back_display.bench PROPERTIES LABELS "bench" TIMEOUT 300)
endif()
