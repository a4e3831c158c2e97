# The title card on the emulated core, on both displays with the firmware's themes; its icons
# from the library's in-memory test drive.
dolv_unit_test(title_card_test
    SOURCES test/title_card_test.cpp
    DEPS firmware_test_support title_card lvgl_addons gui_widget_test_support)
gui_widget_test_references(title_card_test)
