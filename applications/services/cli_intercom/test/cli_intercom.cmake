# The bridge in the whole firmware, booted through main with the link, the input service and the
# simulated co-processor, read through the bench's commands.
dolv_unit_test(cli_intercom_test
    SOURCES test/cli_intercom_test.cpp
    DEPS board_boot_support chip_startup m47_main cli_intercom intercom input sim_system sim_usart
        sim_board_chips coproc bench board_bench_support dolv_core_test firmware_test_support
    TIMEOUT 600)
dolv_unit_test(cli_intercom_halt_test
    SOURCES test/cli_intercom_halt_test.cpp
    DEPS firmware_test_support cli_intercom)
