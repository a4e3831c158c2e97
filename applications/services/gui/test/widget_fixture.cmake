# The common set-up of the widget modules' tests (widget_fixture.h) and their screenshots against
# reference pictures (widget_frames.h, which the tests of the whole firmware use alone).
if(NOT DOLV_DEVICE)
    add_library(gui_widget_frames STATIC test/widget_frames.cpp)
    target_compile_options(gui_widget_frames PRIVATE ${DOLV_HOST_CXX_OPTIONS})
    target_include_directories(gui_widget_frames PUBLIC test)
    target_link_libraries(gui_widget_frames PUBLIC lvgl_frame_ref)

    add_library(gui_widget_test_support STATIC test/widget_fixture.cpp)
    target_compile_options(gui_widget_test_support PRIVATE ${DOLV_HOST_CXX_OPTIONS})
    target_link_libraries(gui_widget_test_support PUBLIC gui_widget_frames gui_widget lvgl_addons
                          lvgl_test_support)
endif()

# gui_widget_test_references(<test target>): the target's screenshots compare with the pictures
# in its module's test/ref folder.
function(gui_widget_test_references target)
    if(TARGET ${target})
        target_compile_definitions(${target} PRIVATE
            GUI_WIDGET_TEST_REF_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/ref")
    endif()
endfunction()
