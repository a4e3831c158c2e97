# The canvas on the emulated core, on both displays.
dolv_unit_test(canvas_test
    SOURCES test/canvas_test.cpp
    DEPS firmware_test_support canvas gui_widget_test_support)
gui_widget_test_references(canvas_test)
