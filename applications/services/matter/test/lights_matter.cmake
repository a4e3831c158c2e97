# Both services in the whole firmware, booted through main with the link and the simulated
# co-processor, read through the bench's commands.
dolv_unit_test(lights_matter_test
    SOURCES test/lights_matter_test.cpp
    DEPS board_boot_support chip_startup m47_main matter status_lights intercom sim_system sim_usart
        sim_board_chips coproc bench board_bench_support dolv_core_test firmware_test_support
    TIMEOUT 600)
dolv_unit_test(lights_matter_halt_test
    SOURCES test/lights_matter_halt_test.cpp
    DEPS firmware_test_support matter status_lights)
