# The audio output on the SAI1, GPDMA1 and amplifier models.
dolv_unit_test(tovu_hal_sai_test
    SOURCES test/sai_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system sim_board_chips)
