# The pure battery functions on the host, and the service on the emulated core with the charger
# and battery models of the board.
set(board_test_dir ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
dolv_unit_test(power_test
    SOURCES test/power_test.cpp ${board_test_dir}/board_test_util.cpp
    DEPS firmware_test_support power drivers sim_system sim_board_chips)
if(TARGET power_test)
    target_include_directories(power_test PRIVATE ${board_test_dir})
endif()

# The USB PD sink with the power service, against the UCPD model and a USB PD source model
# behind the board's USB-C plug.
dolv_unit_test(power_usb_pd_test
    SOURCES test/power_usb_pd_test.cpp ${board_test_dir}/board_test_util.cpp
    DEPS firmware_test_support power drivers sim_system sim_board_chips)
if(TARGET power_usb_pd_test)
    target_include_directories(power_usb_pd_test PRIVATE ${board_test_dir})
endif()
