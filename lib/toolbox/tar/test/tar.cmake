# Tar archives and the stream decompressor on the emulated core with the card model: packages made
# by GNU tar and Python's tarfile (and compressed by the tests' own heatshrink encoder) put on a
# FAT32 volume with mtools, unpacked by the firmware and compared with what GNU tar unpacks;
# hostile and damaged archives; a volume that fills up.
dolv_unit_test(toolbox_tar_test
    SOURCES test/tar_test.cpp
        ${PROJECT_SOURCE_DIR}/lib/toolbox/stream/test/card_util.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support toolbox_tar toolbox_files storage sim_system sim_sdmmc
        heatshrink_test_encoder
    TIMEOUT 600)
if(TARGET toolbox_tar_test)
    target_include_directories(toolbox_tar_test PRIVATE
        ${PROJECT_SOURCE_DIR}/lib/toolbox/stream/test
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
    target_compile_definitions(toolbox_tar_test PRIVATE
        MAKE_ARCHIVES_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/test/make_archives.py"
        THS_PACK="$<TARGET_FILE:ths_pack>")
    add_dependencies(toolbox_tar_test ths_pack)
endif()

# Unpack throughput of a plain and a compressed package on the card model (virtual time).
dolv_host_executable(tar_bench
    SOURCES test/tar_bench.cpp
        ${PROJECT_SOURCE_DIR}/lib/toolbox/stream/test/card_util.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support toolbox_tar storage sim_system sim_sdmmc heatshrink_test_encoder
        GTest::gtest_main)
if(TARGET tar_bench)
    target_include_directories(tar_bench PRIVATE
        ${PROJECT_SOURCE_DIR}/lib/toolbox/stream/test
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
    add_test(NAME tar.bench COMMAND tar_bench)
    set_tests_properties(tar.bench PROPERTIES LABELS "bench" TIMEOUT 300)
endif()
