# The canvas on the emulated core, on both displays.
dolv_unit_test(canvas_test
    SOURCES test/canvas_test.cpp
    DEPS firmware_test_support canvas lvgl_test_support)
