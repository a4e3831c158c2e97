# The service on the emulated core with the link up and the co-processor peer attached; the
# board's controls are acted on through the peer's input channel.
dolv_unit_test(input_test
    SOURCES test/input_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support input intercom coproc sim_system)
if(TARGET input_test)
    target_include_directories(input_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()
