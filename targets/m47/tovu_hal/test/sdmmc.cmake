# The card interface on the SDMMC1 model with SD cards and eMMC devices.
dolv_unit_test(tovu_hal_sdmmc_test
    SOURCES test/sdmmc_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system sim_sdmmc)
