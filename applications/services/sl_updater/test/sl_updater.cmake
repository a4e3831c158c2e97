# The Kermit sender against the boot loader model's receiver.
dolv_unit_test(kermit_test
    SOURCES test/kermit_test.cpp
    DEPS sl_updater coproc firmware_test_support)

# The updater in the whole firmware, booted through main with the storage service, the link and
# the simulated co-processor's boot loader, read through the bench's commands.
dolv_unit_test(sl_updater_board_test
    SOURCES test/sl_updater_board_test.cpp
    DEPS chip_startup m47_main sl_updater storage intercom sim_system sim_usart sim_sdmmc
        sim_board_chips coproc bench board_bench_support dolv_core_test firmware_test_support
    TIMEOUT 600)
