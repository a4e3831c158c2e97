# The fonts read back through the library's glyph interface; specimens as PNG pictures.
dolv_unit_test(lvgl_fonts_test
    SOURCES test/fonts_test.cpp
    DEPS lvgl_fonts firmware_test_support lodepng)

# The generator on small fonts of its own: what it writes and the faults it stops on.
if(NOT DOLV_DEVICE)
    add_test(NAME lvgl_fonts.generator
             COMMAND ${LVGL_FONTS_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test/gen_font_test.py ${LVGL_FONT_TOOL})
    set_tests_properties(lvgl_fonts.generator PROPERTIES LABELS "unit" TIMEOUT 120)
endif()
