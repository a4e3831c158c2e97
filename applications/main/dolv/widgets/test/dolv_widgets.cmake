# The interval timer's widgets on the emulated core with the real storage service and the card
# model: the build's card files below "/ext/apps_assets/dolv/" put on a tool-made FAT32 card
# with mtools; both displays with the firmware's themes; the graphics library's timers and tick
# driven by the test; screenshots against test/ref.
dolv_unit_test(dolv_widgets_test
    SOURCES test/dolv_widgets_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support transition_overlay timer_card pause_overlay timer_indicator
         timer_label progress_bar progress_view overview_label anim_menu storage lvgl_addons
         gui_widget_test_support sim_system sim_sdmmc
    TIMEOUT 300)
if(TARGET dolv_widgets_test)
    target_include_directories(dolv_widgets_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
    target_compile_definitions(dolv_widgets_test PRIVATE
        DOLV_CARD_ASSETS_MANIFEST="${DOLV_CARD_ASSETS_MANIFEST}")
    add_dependencies(dolv_widgets_test dolv_card_assets)
    # The screenshots' references (as gui_widget_test_references gives them, which the GUI
    # service's folder defines after this one)
    target_compile_definitions(dolv_widgets_test PRIVATE
        GUI_WIDGET_TEST_REF_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/ref")
endif()

# The timer card in the whole firmware, booted through main with the GUI and the services it
# builds on (the GUI's own test board): the back panel read through the bench holds the doubled
# copy of the front matrix; and a benchmark of the card mirroring a front that changes at every
# refresh (real time), which only reports.
set(dolv_widgets_board_deps board_boot_support chip_startup m47_main gui storage l10n power input intercom
    front_display back_display light_sensor sim_system sim_usart sim_sdmmc sim_board_chips coproc
    bench board_bench_support dolv_core_test timer_card)
set(gui_board_dir ${PROJECT_SOURCE_DIR}/applications/services/gui/test)
dolv_unit_test(timer_card_board_test
    SOURCES test/timer_card_board_test.cpp ${gui_board_dir}/gui_board.cpp
    DEPS ${dolv_widgets_board_deps}
    TIMEOUT 300)
dolv_host_executable(timer_card_bench
    SOURCES test/timer_card_bench.cpp ${gui_board_dir}/gui_board.cpp
    DEPS ${dolv_widgets_board_deps})
foreach(t timer_card_board_test timer_card_bench)
    if(TARGET ${t})
        target_include_directories(${t} PRIVATE ${gui_board_dir})
    endif()
endforeach()
if(TARGET timer_card_bench)
    add_test(NAME timer_card.bench COMMAND timer_card_bench 10)
    set_tests_properties(timer_card.bench PROPERTIES LABELS "bench" TIMEOUT 300)
endif()
