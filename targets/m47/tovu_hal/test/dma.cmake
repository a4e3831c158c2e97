dolv_unit_test(tovu_hal_dma_test
    SOURCES test/dma_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system)
