# The submenu on the emulated core, on the graphics library's test displays, fed key events
# through the widget base's input path.
dolv_unit_test(submenu_test
    SOURCES test/submenu_test.cpp
    DEPS firmware_test_support submenu gui_widget gui_widget_test_support)
