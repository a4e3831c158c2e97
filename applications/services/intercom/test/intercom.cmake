# The link on the emulated core with the co-processor peer attached.
dolv_unit_test(intercom_test
    SOURCES test/intercom_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support intercom coproc sim_system)
if(TARGET intercom_test)
    target_include_directories(intercom_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()
