# The service on the emulated core with the light sensor's model on I2C1; the light is set
# through the model, as the bench does.
dolv_unit_test(light_sensor_test
    SOURCES test/light_sensor_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support light_sensor sim_system sim_board_chips)
if(TARGET light_sensor_test)
    target_include_directories(light_sensor_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()
