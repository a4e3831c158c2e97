dolv_unit_test(pipe_test
    SOURCES test/pipe_test.cpp
    DEPS firmware_test_support containers)

# Benchmark: bytes per second between two threads through a 1024-byte pipe. It only reports.
dolv_host_executable(pipe_bench
    SOURCES test/pipe_bench.cpp
    DEPS firmware_test_support containers)
if(NOT DOLV_DEVICE)
    add_test(NAME containers.pipe.bench COMMAND pipe_bench)
    set_tests_properties(containers.pipe.bench PROPERTIES LABELS "bench" TIMEOUT 300)
endif()
