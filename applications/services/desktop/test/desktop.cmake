# The desktop in the whole firmware, booted through main with the services it builds on, the
# loader with tables of stand-in applications (test/desktop_test_apps.cpp) and the simulated
# co-processor; a card made as a new board's card is, with the desktop's two animations.
set(desktop_board_sources test/desktop_board.cpp test/desktop_test_apps.cpp
    ${PROJECT_SOURCE_DIR}/platform/simulator/card_format.cpp)
set(desktop_board_deps board_boot_support chip_startup m47_main desktop loader gui anim_image storage l10n power input
    intercom front_display back_display light_sensor sim_system sim_usart sim_sdmmc
    sim_board_chips coproc bench board_bench_support fatfs dolv_core_test)
set(desktop_assets "/ext/apps_assets/desktop/animations/switch_effect_transition_72x16.anim"
                   "/ext/apps_assets/desktop/animations/hosizontal_mask_transition_72x16.anim")

function(desktop_board_test name)
    dolv_unit_test(${name}
        SOURCES ${ARGN} ${desktop_board_sources}
        DEPS ${desktop_board_deps}
        TIMEOUT 900)
    if(NOT TARGET ${name})
        return()
    endif()
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/simulator)
    target_compile_definitions(${name} PRIVATE
        DOLV_CARD_ASSETS_MANIFEST="${DOLV_CARD_ASSETS_MANIFEST}")
    foreach(card_path IN LISTS desktop_assets)
        string(MAKE_C_IDENTIFIER "card_asset${card_path}" asset_target)
        add_dependencies(${name} ${asset_target})
    endforeach()
endfunction()

desktop_board_test(desktop_test test/desktop_test.cpp)
# The same tables without "message": what the desktop does when nothing can show an error.
desktop_board_test(desktop_no_message_test test/desktop_no_message_test.cpp)
if(TARGET desktop_no_message_test)
    target_compile_definitions(desktop_no_message_test PRIVATE DESKTOP_TEST_NO_MESSAGE)
endif()
# The same tables with the real message screen: its text, and the default's start after Back.
desktop_board_test(desktop_message_test test/desktop_message_test.cpp)
if(TARGET desktop_message_test)
    target_compile_definitions(desktop_message_test PRIVATE DESKTOP_TEST_MESSAGE_APP)
    target_link_libraries(desktop_message_test PRIVATE message)
endif()

dolv_unit_test(desktop_halt_test
    SOURCES test/desktop_halt_test.cpp
    DEPS firmware_test_support desktop lvgl_test_support)
