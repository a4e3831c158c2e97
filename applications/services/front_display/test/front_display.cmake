# The driver on the emulated core with the LED matrix model: what the LEDs show.
dolv_unit_test(front_display_driver_test
    SOURCES test/front_display_driver_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support front_display_driver sim_system sim_board_chips)
if(TARGET front_display_driver_test)
    target_include_directories(front_display_driver_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()

# The service on the emulated core, with the LED matrix and its supply.
dolv_unit_test(front_display_test
    SOURCES test/front_display_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support front_display sim_system sim_board_chips)
if(TARGET front_display_test)
    target_include_directories(front_display_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()
