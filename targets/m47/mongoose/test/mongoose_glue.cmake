# The hooks on the emulated core, and the file-system table on a card with the storage service.
dolv_unit_test(m47_mongoose_test
    SOURCES test/mongoose_glue_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support m47_mongoose storage sim_system sim_sdmmc sim_rng
    TIMEOUT 300)
if(TARGET m47_mongoose_test)
    target_include_directories(m47_mongoose_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
