dolv_unit_test(toolbox_test
    SOURCES test/toolbox_test.cpp
    DEPS toolbox firmware_test_support)

# CRC-32 and MD5 of random buffers, the firmware's against Python's zlib and hashlib.
dolv_host_executable(toolbox_checksum_tool
    SOURCES test/checksum_tool.cpp
    DEPS toolbox firmware_test_support)
if(NOT DOLV_DEVICE)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME toolbox.checksums_against_python
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test/checksums_test.py
                     $<TARGET_FILE:toolbox_checksum_tool>)
    set_tests_properties(toolbox.checksums_against_python PROPERTIES LABELS "unit" TIMEOUT 120)
endif()

# Benchmark: run-length encoding of screen frames (time per frame, encoded size). Reports only.
dolv_host_executable(toolbox_rle_bench
    SOURCES test/rle_bench.cpp
    DEPS toolbox firmware_test_support)
if(NOT DOLV_DEVICE)
    add_test(NAME toolbox.rle.bench COMMAND toolbox_rle_bench)
    set_tests_properties(toolbox.rle.bench PROPERTIES LABELS "bench" TIMEOUT 300)
endif()
