# The label on the emulated core, on both displays with the firmware's themes.
dolv_unit_test(label_test
    SOURCES test/label_test.cpp
    DEPS firmware_test_support label lvgl_addons gui_widget_test_support)
gui_widget_test_references(label_test)
