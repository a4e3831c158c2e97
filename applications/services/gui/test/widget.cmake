# The widget base on the emulated core, on the graphics library's two test displays.
dolv_unit_test(widget_test
    SOURCES test/widget_test.cpp
    DEPS firmware_test_support gui lvgl_test_support)
