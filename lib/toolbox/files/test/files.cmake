# The directory walk, creating directories and the file checksums on the emulated core with the
# card model on an image whose FAT32 volumes the system's tools made and read back; checksums
# compared with Python's zlib and hashlib and with md5sum.
dolv_unit_test(toolbox_files_test
    SOURCES test/files_test.cpp
        ${PROJECT_SOURCE_DIR}/lib/toolbox/stream/test/card_util.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support toolbox_files toolbox_stream storage sim_system sim_sdmmc
    TIMEOUT 600)
if(TARGET toolbox_files_test)
    target_include_directories(toolbox_files_test PRIVATE
        ${PROJECT_SOURCE_DIR}/lib/toolbox/stream/test
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
    target_compile_definitions(toolbox_files_test PRIVATE
        DIGESTS_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/test/digests.py")
endif()
