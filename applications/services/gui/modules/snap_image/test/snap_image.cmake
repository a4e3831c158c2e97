# The snap image on the emulated core, on both displays.
dolv_unit_test(snap_image_test
    SOURCES test/snap_image_test.cpp
    DEPS firmware_test_support snap_image gui_widget_test_support)
gui_widget_test_references(snap_image_test)
