# The settings pages' conversions between the services' values and the percentages shown.
dolv_unit_test(settings_convert_test
    SOURCES test/settings_convert_test.cpp
    DEPS firmware_test_support settings_convert)
