dolv_unit_test(tovu_core_kernel_objects_test
    SOURCES test/kernel_objects_test.cpp
    DEPS firmware_test_support)
dolv_unit_test(tovu_core_heap_test
    SOURCES test/heap_test.cpp
    DEPS firmware_test_support)
