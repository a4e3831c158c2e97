# The networking library's text helpers on the emulated core: glob matching with captures, URL
# decoding and form variables, as tables of cases.
dolv_unit_test(mongoose_str_test
    SOURCES test/mongoose_str_test.cpp
    DEPS mongoose m47_mongoose firmware_test_support)

# The client's helpers: URLs split into their parts and response heads parsed.
dolv_unit_test(mongoose_client_test
    SOURCES test/mongoose_client_test.cpp
    DEPS mongoose m47_mongoose firmware_test_support)

# The JSON getters on the emulated core: paths, numbers, strings and the member walk, as tables
# of cases over sound, broken and hostile texts.
dolv_unit_test(mongoose_json_test
    SOURCES test/mongoose_json_test.cpp
    DEPS mongoose m47_mongoose firmware_test_support)
