# The service in the whole firmware, booted through main with the storage service on a card made
# with the system's FAT tools; a test service plays the files and reads the amplifier through
# the bench's commands, and the recordings are checked with sox and Python.
set(audio_board_sources test/audio_board.cpp)
set(audio_board_deps board_boot_support card_image_support chip_startup m47_main audio storage json_config sim_system sim_usart
    sim_sdmmc sim_board_chips sim_sai bench board_bench_support dolv_core_test)
dolv_unit_test(audio_board_test
    SOURCES test/audio_board_test.cpp ${audio_board_sources}
    DEPS ${audio_board_deps}
    TIMEOUT 600)
if(TARGET audio_board_test)
    target_compile_definitions(audio_board_test PRIVATE
        DOLV_AUDIO_CHECKER="${CMAKE_CURRENT_SOURCE_DIR}/test/check_recording.py")
endif()

# The contract violations of the API.
dolv_unit_test(audio_test
    SOURCES test/audio_test.cpp
    DEPS firmware_test_support audio)

# Benchmark: the refill delay and the service's processor share while a long sound plays, in
# virtual time. It only reports.
dolv_host_executable(audio_bench
    SOURCES test/audio_bench.cpp ${audio_board_sources}
    DEPS ${audio_board_deps} GTest::gtest)
if(TARGET audio_bench)
    target_link_options(audio_bench PRIVATE
        -Wl,--wrap=tovu_hal_sai_set_callback -Wl,--wrap=audio_buffer_fill)
    add_test(NAME audio.bench COMMAND audio_bench 10)
    set_tests_properties(audio.bench PROPERTIES LABELS "bench" TIMEOUT 300)
endif()
