# The benchmark's clock on the emulated core, in virtual time: across a wrap of the cycle counter.
dolv_unit_test(debug_app_storage_benchmark_clock_test
    SOURCES test/storage_benchmark_clock_test.cpp
    DEPS firmware_test_support debug_app_storage_benchmark)
