# The key routing of the supervisor's System-layer callback on the emulated core.
dolv_unit_test(supervisor_input_test
    SOURCES test/supervisor_input_test.cpp
    DEPS firmware_test_support supervisor lvgl_test_support)
