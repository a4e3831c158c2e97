# The variable item list in the whole firmware (its texts come from the GUI's localisation
# context), fed key events through the widget base's input path; the halts on a bare core.
dolv_unit_test(var_item_list_test
    SOURCES test/var_item_list_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/gui/test/gui_board.cpp
    DEPS var_item_list board_boot_support chip_startup m47_main gui storage l10n power input
         intercom front_display back_display light_sensor sim_system sim_usart sim_sdmmc
         sim_board_chips coproc bench board_bench_support dolv_core_test menu assets_icons gui_widget_frames
    TIMEOUT 600)
if(TARGET var_item_list_test)
    target_include_directories(var_item_list_test PRIVATE
        ${PROJECT_SOURCE_DIR}/applications/services/gui/test)
endif()
gui_widget_test_references(var_item_list_test)

# The range and step halts, on a bare core: they come before the item is made.
dolv_unit_test(var_item_list_halt_test
    SOURCES test/var_item_list_halt_test.cpp
    DEPS firmware_test_support var_item_list gui_widget_test_support)
