# The Lottie animation on the emulated core with the storage service, the card model and the
# Lottie service; the Lottie service's generated animations are put on the card by each test.
# Screenshots compare with test/ref/*.png.
set(lottie_animation_test_dir ${PROJECT_SOURCE_DIR}/applications/services)
dolv_unit_test(lottie_animation_test
    SOURCES test/lottie_animation_test.cpp
        ${lottie_animation_test_dir}/lottie/test/lottie_test_util.cpp
        ${lottie_animation_test_dir}/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support lottie_animation gui_widget_test_support lottie storage sim_system
         sim_sdmmc lodepng
    TIMEOUT 600)
gui_widget_test_references(lottie_animation_test)
if(TARGET lottie_animation_test)
    add_dependencies(lottie_animation_test lottie_assets)
    target_include_directories(lottie_animation_test PRIVATE
        ${lottie_animation_test_dir}/lottie/test
        ${lottie_animation_test_dir}/storage/test
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
    # The Lottie service's generated animations and reference folder (the latter unused here).
    target_compile_definitions(lottie_animation_test PRIVATE
        LOTTIE_ASSETS_DIR="${PROJECT_BINARY_DIR}/applications/services/lottie/assets"
        LOTTIE_TEST_REF_DIR="${lottie_animation_test_dir}/lottie/test/ref")
endif()
