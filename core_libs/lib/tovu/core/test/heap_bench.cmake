# Benchmark: the runtime heap against the C library's allocator (time per allocation and free,
# fragmentation over time). It only reports.
dolv_host_executable(tovu_core_heap_bench
    SOURCES test/heap_bench.cpp
    DEPS firmware_test_support)
if(NOT DOLV_DEVICE)
    add_test(NAME tovu_core.heap.bench COMMAND tovu_core_heap_bench)
    set_tests_properties(tovu_core.heap.bench PROPERTIES LABELS "bench" TIMEOUT 300)
endif()
