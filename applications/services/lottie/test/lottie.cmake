# The service on the emulated core with the storage service and the card model; the generated
# animations are put on the card by each test. Frames are compared with test/ref/*.png
# (DOLV_UPDATE_REFERENCES=1 writes them; copies, and a differing frame as <name>.actual.png, go
# to $DOLV_TEST_OUTPUT/lottie) and with the renderer's own picture of the same frame.
dolv_unit_test(lottie_test
    SOURCES test/lottie_test.cpp test/lottie_test_util.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support lottie storage sim_system sim_sdmmc lvgl_frame_ref
    TIMEOUT 600)
if(TARGET lottie_test)
    add_dependencies(lottie_test lottie_assets)
    target_include_directories(lottie_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
    target_compile_definitions(lottie_test PRIVATE
        LOTTIE_ASSETS_DIR="${LOTTIE_ASSETS_DIR}"
        LOTTIE_TEST_REF_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/ref")
endif()

# Benchmark: render time of one frame for the two displays' canvas sizes (ctest label "bench").
dolv_host_executable(lottie_bench
    SOURCES test/lottie_bench.cpp test/lottie_test_util.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support lottie storage sim_system sim_sdmmc lvgl_frame_ref GTest::gtest_main)
if(TARGET lottie_bench)
    add_dependencies(lottie_bench lottie_assets)
    target_include_directories(lottie_bench PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
    target_compile_definitions(lottie_bench PRIVATE
        LOTTIE_ASSETS_DIR="${LOTTIE_ASSETS_DIR}"
        LOTTIE_TEST_REF_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/ref")
    add_test(NAME lottie.bench COMMAND lottie_bench)
    set_tests_properties(lottie.bench PROPERTIES LABELS "bench" TIMEOUT 600)
endif()
