# The animated title card on the emulated core with the real storage service and the card model:
# the card's generated wave and an icon animation put on a tool-made FAT32 card with mtools; the
# graphics library's timers and tick driven by the test.
dolv_unit_test(anim_title_card_test
    SOURCES test/anim_title_card_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support anim_title_card storage gui_widget_test_support sim_system
         sim_sdmmc
    TIMEOUT 300)
if(TARGET anim_title_card_test)
    target_include_directories(anim_title_card_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
    # The generated files come from the card's assets (their manifest names the build's files)
    target_compile_definitions(anim_title_card_test PRIVATE
        DOLV_CARD_ASSETS_MANIFEST="${DOLV_CARD_ASSETS_MANIFEST}")
    foreach(card_path "/ext/apps_assets/gui/animations/wave_invitation_72x16.anim"
                      "/ext/apps_assets/settings/animations/settings_front_13x13.anim")
        string(MAKE_C_IDENTIFIER "card_asset${card_path}" asset_target)
        add_dependencies(anim_title_card_test ${asset_target})
    endforeach()
endif()
gui_widget_test_references(anim_title_card_test)
