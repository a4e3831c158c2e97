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
