# The DMA driver builds on the vendor-style DMA helpers.
target_link_libraries(tovu_hal PUBLIC ll_dma)

dolv_unit_test(tovu_hal_dma_test
    SOURCES test/dma_test.cpp test/board_test_util.cpp
    DEPS firmware_test_support sim_system)
