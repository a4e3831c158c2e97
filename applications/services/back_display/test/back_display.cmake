# The service on the emulated core with the OLED controller's model on SPI1 (and, for the
# automatic contrast, the light sensor service with the sensor's model on I2C1).
dolv_unit_test(back_display_test
    SOURCES test/back_display_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support back_display light_sensor sim_system sim_board_chips)
if(TARGET back_display_test)
    target_include_directories(back_display_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()
