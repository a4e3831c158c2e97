# The serial ports and the serial-control thread with the log port.

dolv_unit_test(tovu_hal_serial_test
    SOURCES test/serial_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system sim_usart)

dolv_unit_test(tovu_hal_serial_control_test
    SOURCES test/serial_control_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system sim_usart)
