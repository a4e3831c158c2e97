# The animated image on the emulated core with the real storage service and the card model: its
# ".anim" files put on a tool-made FAT32 card with mtools; the graphics library's timers and tick
# driven by the test, the frames read back from the canvas.
dolv_unit_test(anim_image_test
    SOURCES test/anim_image_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support anim_image storage gui_widget_test_support sim_system sim_sdmmc
    TIMEOUT 300)
if(TARGET anim_image_test)
    target_include_directories(anim_image_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
