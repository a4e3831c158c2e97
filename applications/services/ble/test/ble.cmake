# The service in the whole firmware, booted through main with the link, the power service and
# the board's charger, against the simulated co-processor's GATT host read through the bench.
dolv_unit_test(ble_test
    SOURCES test/ble_test.cpp
    DEPS board_boot_support chip_startup m47_main ble power intercom version sim_system sim_usart sim_board_chips
        coproc bench board_bench_support dolv_core_test firmware_test_support
    TIMEOUT 600)
