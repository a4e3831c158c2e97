# The chip drivers against the models of the chips on the simulated board's buses.
set(board_test_dir ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
dolv_unit_test(drivers_test
    SOURCES test/bh1730_test.cpp test/ns4168_test.cpp test/ssd1320_test.cpp test/bq25798_test.cpp
            ${board_test_dir}/board_test_util.cpp
    DEPS drivers firmware_test_support sim_system sim_board_chips)
if(TARGET drivers_test)
    target_include_directories(drivers_test PRIVATE ${board_test_dir})
endif()
