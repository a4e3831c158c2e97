# The flex layout on the emulated core, on both displays with the firmware's themes.
dolv_unit_test(flex_layout_test
    SOURCES test/flex_layout_test.cpp
    DEPS firmware_test_support flex_layout lvgl_addons gui_widget_test_support)
gui_widget_test_references(flex_layout_test)
