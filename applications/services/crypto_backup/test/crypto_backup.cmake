# The backup in the whole firmware, booted through main with the link and the simulated
# co-processor, read and set through the bench's commands.
dolv_unit_test(crypto_backup_test
    SOURCES test/crypto_backup_test.cpp
    DEPS board_boot_support chip_startup m47_main crypto_backup intercom cli sim_system sim_usart sim_board_chips
        coproc bench board_bench_support dolv_core_test firmware_test_support
    TIMEOUT 600)
