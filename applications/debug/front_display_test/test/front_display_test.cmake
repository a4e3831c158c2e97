# The drawing's halts on bad indexes and a null canvas, on a bare core with the graphics library.
dolv_unit_test(debug_app_front_display_test_test
    SOURCES test/front_display_test_test.cpp
    DEPS firmware_test_support debug_app_front_display_test gui_widget_test_support)
