# The canvas application on the whole firmware's GUI board (the GUI and the services it builds
# on, gui_board.cpp): the application runs in a thread of the test's service, which hands it
# elements as the draw endpoint does and presses Back through the bench, in virtual time.
dolv_unit_test(canvas_app_test
    SOURCES test/canvas_app_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/gui/test/gui_board.cpp
    DEPS canvas_app board_boot_support chip_startup m47_main gui storage l10n power input intercom front_display
        back_display light_sensor sim_system sim_usart sim_sdmmc sim_board_chips coproc bench
        board_bench_support dolv_core_test
    TIMEOUT 600)
if(TARGET canvas_app_test)
    target_include_directories(canvas_app_test PRIVATE
        ${PROJECT_SOURCE_DIR}/applications/services/gui/test)
endif()
