# The I2C and SPI buses, against the I2C1 and SPI1 models and the chips behind them.
dolv_unit_test(tovu_hal_i2c_test
    SOURCES test/i2c_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system sim_board_chips)

dolv_unit_test(tovu_hal_spi_test
    SOURCES test/spi_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system sim_board_chips)
