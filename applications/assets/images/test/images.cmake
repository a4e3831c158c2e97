# The generated images on the emulated core: each put on a card and shown by the image widget
# (and a menu) through the library's drive over the real storage service, with the card model.
dolv_unit_test(card_images_test
    SOURCES test/card_images_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support image menu lvgl_addons storage lvgl_test_support sim_system sim_sdmmc
    TIMEOUT 300)
if(TARGET card_images_test)
    add_dependencies(card_images_test card_images)
    target_compile_definitions(card_images_test PRIVATE CARD_IMAGES_DIR="${image_out_dir}")
    target_include_directories(card_images_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
