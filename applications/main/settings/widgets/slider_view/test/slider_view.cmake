# The slider view on the emulated core, on both displays with the firmware's themes, fed key
# events through the widget base's input path; its images from the library's in-memory drive.
dolv_unit_test(slider_view_test
    SOURCES test/slider_view_test.cpp
    DEPS firmware_test_support slider_view lvgl_addons gui_widget_test_support)
if(TARGET slider_view_test)
    # The screenshots' references (as gui_widget_test_references gives them, which the GUI
    # service's folder defines after this one)
    target_compile_definitions(slider_view_test PRIVATE
        GUI_WIDGET_TEST_REF_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/ref")
endif()
