# The Kermit sender against the boot loader model's receiver.
dolv_unit_test(kermit_test
    SOURCES test/kermit_test.cpp
    DEPS sl_updater coproc firmware_test_support)

# The updater in the whole firmware, booted through main with the storage service, the link and
# the simulated co-processor's boot loader, read through the bench's commands.
dolv_unit_test(sl_updater_board_test
    SOURCES test/sl_updater_board_test.cpp
    DEPS board_boot_support card_image_support chip_startup m47_main sl_updater storage intercom sim_system sim_usart sim_sdmmc
        sim_board_chips coproc bench board_bench_support dolv_core_test firmware_test_support
    TIMEOUT 600)

# Benchmark: a 1 MiB image at 921600 baud, the Kermit phase's time and share of the line, in
# virtual time. It only reports.
dolv_host_executable(sl_updater_bench
    SOURCES test/sl_updater_board_test.cpp
    DEPS board_boot_support card_image_support chip_startup m47_main sl_updater storage intercom sim_system sim_usart sim_sdmmc
        sim_board_chips coproc bench board_bench_support dolv_core_test firmware_test_support
        GTest::gtest_main)
if(TARGET sl_updater_bench)
    target_compile_definitions(sl_updater_bench PRIVATE SL_UPDATER_BENCH=1)
    add_test(NAME sl_updater.bench COMMAND sl_updater_bench)
    set_tests_properties(sl_updater.bench PROPERTIES LABELS "bench" TIMEOUT 600)
endif()

dolv_unit_test(sl_updater_halt_test
    SOURCES test/sl_updater_halt_test.cpp
    DEPS firmware_test_support sl_updater)
