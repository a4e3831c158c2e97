# The service in the whole firmware, booted through main with the services it builds on; a test
# service of the test's own plays the application and acts through the bench's commands.
set(gui_board_deps board_boot_support chip_startup m47_main gui storage l10n power input intercom front_display
    back_display light_sensor sim_system sim_usart sim_sdmmc sim_board_chips coproc bench board_bench_support
    dolv_core_test)
dolv_unit_test(gui_test
    SOURCES test/gui_test.cpp test/gui_board.cpp
    DEPS ${gui_board_deps}
    TIMEOUT 600)

# Benchmark: the GUI thread's processor share and each display's frames per second while both
# displays change every frame (real time). It only reports.
dolv_host_executable(gui_bench
    SOURCES test/gui_bench.cpp test/gui_board.cpp
    DEPS ${gui_board_deps})
if(TARGET gui_bench)
    add_test(NAME gui.bench COMMAND gui_bench 10)
    set_tests_properties(gui.bench PROPERTIES LABELS "bench" TIMEOUT 300)
endif()
