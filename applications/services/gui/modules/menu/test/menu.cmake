# The menu on the emulated core, on the graphics library's test displays, fed key events through
# the widget base's input path.
dolv_unit_test(menu_test
    SOURCES test/menu_test.cpp
    DEPS firmware_test_support menu gui_widget assets_icons gui_widget_test_support)
