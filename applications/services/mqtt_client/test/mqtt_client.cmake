# Topics against the table of allowed requests: the request line and the answer's topic of each,
# as a table of cases.
dolv_unit_test(mqtt_topic_test
    SOURCES test/mqtt_topic_test.cpp
    DEPS mqtt_topic firmware_test_support)

# The TLS files and the settings read from a card served by the storage service, on the
# emulated core.
dolv_unit_test(mqtt_client_test
    SOURCES test/mqtt_client_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS mqtt_client mongoose m47_mongoose firmware_test_support storage sim_system sim_sdmmc
    TIMEOUT 300)
if(TARGET mqtt_client_test)
    target_include_directories(mqtt_client_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
