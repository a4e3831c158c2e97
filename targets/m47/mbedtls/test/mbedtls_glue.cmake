dolv_unit_test(m47_mbedtls_test
    SOURCES test/mbedtls_glue_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support m47_mbedtls sim_system)
if(TARGET m47_mbedtls_test)
    target_include_directories(m47_mbedtls_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()
