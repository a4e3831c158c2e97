# The navigation bar on the emulated core, on the graphics library's test displays.
dolv_unit_test(nav_bar_test
    SOURCES test/nav_bar_test.cpp
    DEPS firmware_test_support nav_bar gui_widget gui_widget_test_support)
