dolv_unit_test(tovu_core_event_loop_test
    SOURCES test/event_loop_test.cpp
    DEPS firmware_test_support)
dolv_unit_test(tovu_core_event_loop_timer_test
    SOURCES test/event_loop_timer_test.cpp
    DEPS firmware_test_support)

# Benchmark: events dispatched per second through one loop. It only reports.
dolv_host_executable(tovu_core_event_loop_bench
    SOURCES test/event_loop_bench.cpp
    DEPS firmware_test_support)
if(NOT DOLV_DEVICE)
    add_test(NAME tovu_core.event_loop.bench COMMAND tovu_core_event_loop_bench)
    set_tests_properties(tovu_core.event_loop.bench PROPERTIES LABELS "bench" TIMEOUT 300)
endif()
