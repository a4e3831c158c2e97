# The fonts read back through the library's glyph interface; specimens as PNG pictures.
dolv_unit_test(lvgl_fonts_test
    SOURCES test/fonts_test.cpp
    DEPS lvgl_fonts firmware_test_support lodepng)
