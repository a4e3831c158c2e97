# The networking library's text helpers on the emulated core: glob matching with captures, URL
# decoding and form variables, as tables of cases.
dolv_unit_test(mongoose_str_test
    SOURCES test/mongoose_str_test.cpp
    DEPS mongoose m47_mongoose firmware_test_support)

# The client's helpers: URLs split into their parts and response heads parsed.
dolv_unit_test(mongoose_client_test OWN_NETWORK
    SOURCES test/mongoose_client_test.cpp
    DEPS mongoose m47_mongoose firmware_test_support)

# The JSON getters on the emulated core: paths, numbers, strings and the member walk, as tables
# of cases over sound, broken and hostile texts.
dolv_unit_test(mongoose_json_test
    SOURCES test/mongoose_json_test.cpp
    DEPS mongoose m47_mongoose firmware_test_support)

# Address texts (mg_aton), IPv4 and IPv6, as a table of cases.
dolv_unit_test(mongoose_aton_test OWN_NETWORK
    SOURCES test/mongoose_aton_test.cpp
    DEPS mongoose m47_mongoose firmware_test_support)

# Wake-ups of the manager from the kernel's timer thread, on the emulated core with the stack.
dolv_unit_test(mongoose_wakeup_test
    SOURCES test/mongoose_wakeup_test.cpp ${PROJECT_SOURCE_DIR}/targets/m47/lwip/test/loopback.cpp
    DEPS mongoose m47_mongoose m47_lwip firmware_test_support)
if(TARGET mongoose_wakeup_test)
    target_include_directories(mongoose_wakeup_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/lwip/test)
endif()

# Timers of the manager: periods, moved expiries, one-shot and run-now timers, removal.
dolv_unit_test(mongoose_timer_test
    SOURCES test/mongoose_timer_test.cpp
    DEPS mongoose m47_mongoose m47_lwip firmware_test_support)

# The SNTP client against a responder socket on the loopback interface: the replies it takes and
# those it refuses, as a table of cases, and the close without a reply.
dolv_unit_test(mongoose_sntp_test
    SOURCES test/mongoose_sntp_test.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS mongoose m47_mongoose m47_lwip firmware_test_support sim_system sim_rng)
if(TARGET mongoose_sntp_test)
    target_include_directories(mongoose_sntp_test PRIVATE ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test)
endif()

# The MQTT client and the HTTP client's responses against peers scripted byte by byte over the
# stack's loopback, and the manager's timers, on the emulated core.
dolv_unit_test(mongoose_scripted_peer_test
    SOURCES test/mongoose_scripted_peer_test.cpp
    DEPS mongoose m47_mongoose m47_lwip firmware_test_support)
