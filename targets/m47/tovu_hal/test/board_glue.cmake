# Resets, debug bits, the display power pin, the light-sensor naming and the USB set-up.
dolv_unit_test(tovu_hal_board_glue_test
    SOURCES test/board_glue_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system sim_board_chips)
