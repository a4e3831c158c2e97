# The service and its contexts on the emulated core; a settings file and table files in memory
# stand for the card (test/l10n_test_storage.cpp in place of l10n_storage.cpp). Its tables are
# the firmware's and the card tables of test/tables/, whose files the tests write themselves.
if(NOT DOLV_DEVICE)
    set(l10n_test_tables "${CMAKE_CURRENT_BINARY_DIR}/generated/l10n_test_tables.cpp")
    l10n_generate_tables("${l10n_test_tables}"
                         SOURCES ${l10n_sources} test/tables/fallback.toml test/tables/format.toml
                         test/tables/hostile.toml test/tables/plain.toml)
    dolv_firmware_library(l10n_core
        SOURCES ${l10n_core_sources} "${l10n_test_tables}"
        INCLUDES . ../storage
        DEPS tovu_core tovu_hal)
endif()
dolv_unit_test(l10n_test
    SOURCES test/l10n_test.cpp test/l10n_test_storage.cpp
            ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support l10n_core sim_system)
if(TARGET l10n_test)
    target_include_directories(l10n_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()

# The generator's checks of the string table sources, and the sources themselves.
if(NOT DOLV_DEVICE)
    add_test(NAME l10n.gen_tables
             COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/test/gen_l10n_tables_test.py")
    set_tests_properties(l10n.gen_tables PROPERTIES LABELS "generator")
endif()

# The service's own storage calls over the real storage service, on volumes the system's FAT
# tools made.
dolv_unit_test(l10n_storage_test
    SOURCES test/l10n_storage_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support l10n storage sim_system sim_sdmmc)
if(TARGET l10n_storage_test)
    target_include_directories(l10n_storage_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
