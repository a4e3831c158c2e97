dolv_unit_test(m47_lwip_test
    SOURCES test/network_test.cpp test/loopback.cpp
    DEPS m47_lwip firmware_test_support)

# Benchmark: TCP throughput between two threads over the loopback interface. It only reports.
dolv_host_executable(m47_lwip_loopback_bench
    SOURCES test/loopback_bench.cpp test/loopback.cpp
    DEPS m47_lwip firmware_test_support GTest::gtest_main)
if(NOT DOLV_DEVICE)
    add_test(NAME m47_lwip.loopback.bench COMMAND m47_lwip_loopback_bench)
    set_tests_properties(m47_lwip.loopback.bench PROPERTIES LABELS "bench" TIMEOUT 300)
endif()
