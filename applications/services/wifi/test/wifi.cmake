# The settings file on a card served by the storage service, and the whole service on the
# emulated core with the link, the TCP/IP stack and the co-processor's Wi-Fi side (acted on
# through the bench's "wifi" command).
dolv_unit_test(wifi_test OWN_NETWORK
    SOURCES test/wifi_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support wifi intercom storage m47_lwip coproc bench board_bench_support
         sim_system sim_sdmmc cjson_package
    TIMEOUT 300)
if(TARGET wifi_test)
    target_include_directories(wifi_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
