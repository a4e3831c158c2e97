# Module helpers.
#
# The tree has two kinds of code:
#  - firmware (core_libs/, lib/, targets/m47/, applications/): written for the device, built with
#    dolv_firmware_library() in both the host build and the compile-only device build;
#  - support (compat/ stand-ins and platform/ simulated board): built with dolv_support_library()
#    or dolv_host_library(). In the device build a support library only contributes its
#    headers, because the real library or the real chip takes its place there.
# Unit tests (dolv_unit_test) and host executables exist only in the host build.

set(DOLV_FIRMWARE_SYMBOLS "${CMAKE_CURRENT_LIST_DIR}/firmware_libc.syms")

set(DOLV_FIRMWARE_CXX_OPTIONS -Wall -Wextra -Werror -fno-exceptions -fno-rtti)
set(DOLV_FIRMWARE_C_OPTIONS -Wall -Wextra -Werror)
# Support code, host executables and tests: warnings on, and errors in the strict configuration
# (scripts/test), so that the build stays free of them.
set(DOLV_HOST_CXX_OPTIONS -Wall -Wextra)
if(DOLV_STRICT)
    list(APPEND DOLV_HOST_CXX_OPTIONS -Werror)
endif()

# Firmware code reaches the C library's allocation and output entry points that the firmware
# itself replaces (the runtime heap, the redirected standard output). On the device those are
# simply the firmware's definitions. In the host build the same firmware objects live in one
# process with the simulator, the test framework and the host's shared libraries, which must keep
# the host C library. So every firmware archive gets those symbols renamed (definitions and
# references alike) after it is built, from the one list in firmware_libc.syms. The renaming is
# done on the object code, so it also covers calls the compiler generates on its own (printf
# turned into puts, malloc and memset folded into calloc).
function(_dolv_redirect_libc target)
    if(DOLV_DEVICE)
        return()
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${DOLV_FIRMWARE_SYMBOLS} $<TARGET_FILE:${target}>
        COMMENT "Redirecting C library entry points of ${target} to the firmware"
        VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${DOLV_FIRMWARE_SYMBOLS})
endfunction()

function(_dolv_includes target scope)
    foreach(dir IN LISTS ARGN)
        if(IS_ABSOLUTE "${dir}")
            target_include_directories(${target} ${scope} "${dir}")
        else()
            target_include_directories(${target} ${scope} "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
        endif()
    endforeach()
endfunction()

# dolv_firmware_library(<name> [SOURCES ...] [INCLUDES ...] [DEPS ...] [HOST_DEPS ...])
#   INCLUDES   public include folders, relative to the module folder
#   DEPS       libraries this module builds on (firmware or support)
#   HOST_DEPS  libraries linked only in the host build (the simulated board behind a driver)
function(dolv_firmware_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;DEPS;HOST_DEPS" ${ARGN})
    if(ARG_SOURCES)
        add_library(${name} STATIC ${ARG_SOURCES})
        target_compile_options(${name} PRIVATE
            $<$<COMPILE_LANGUAGE:CXX>:${DOLV_FIRMWARE_CXX_OPTIONS}>
            $<$<COMPILE_LANGUAGE:C>:${DOLV_FIRMWARE_C_OPTIONS}>)
        _dolv_includes(${name} PUBLIC ${ARG_INCLUDES})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
        if(NOT DOLV_DEVICE)
            target_link_libraries(${name} PUBLIC ${ARG_HOST_DEPS})
        endif()
        _dolv_redirect_libc(${name})
    else()
        add_library(${name} INTERFACE)
        _dolv_includes(${name} INTERFACE ${ARG_INCLUDES})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        if(NOT DOLV_DEVICE)
            target_link_libraries(${name} INTERFACE ${ARG_HOST_DEPS})
        endif()
    endif()
    set_property(GLOBAL APPEND PROPERTY DOLV_FIRMWARE_TARGETS ${name})
endfunction()

# Libraries compiled into the firmware from Debian's source packages (lwIP, Mbed TLS):
# scripts/setup fetches them (scripts/fetch-sources) and unpacks each below this folder.
set(DOLV_PACKAGE_SOURCES "${PROJECT_SOURCE_DIR}/build/sources" CACHE PATH
    "Folder of the unpacked source packages the firmware compiles")

# dolv_package_source(<variable> <package>): the folder of a fetched source package.
function(dolv_package_source variable package)
    set(dir "${DOLV_PACKAGE_SOURCES}/${package}")
    if(NOT EXISTS "${dir}/.dolv-source-version")
        message(FATAL_ERROR "The source package ${package} is missing from ${DOLV_PACKAGE_SOURCES}: "
                            "run scripts/setup (it fetches it with scripts/fetch-sources)")
    endif()
    set(${variable} "${dir}" PARENT_SCOPE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${dir}/.dolv-source-version")
endfunction()

# dolv_package_library(<name> SOURCES ... [INCLUDES ...] [DEPS ...])
# A library of a source package, compiled as firmware (both builds, the runtime heap and the
# redirected C library entry points) with our configuration; the package's own code keeps its
# warnings, which are not ours to fix. INCLUDES are absolute or relative to the module folder.
function(dolv_package_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -w)
    foreach(dir IN LISTS ARG_INCLUDES)
        if(NOT IS_ABSOLUTE "${dir}")
            set(dir "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
        endif()
        target_include_directories(${name} SYSTEM PUBLIC "${dir}")
    endforeach()
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    _dolv_redirect_libc(${name})
    set_property(GLOBAL APPEND PROPERTY DOLV_FIRMWARE_TARGETS ${name})
endfunction()

# dolv_support_library(<name> [SOURCES ...] [INCLUDES ...] [DEPS ...] [DEVICE_DEPS ...])
# A stand-in below the firmware (compat/, platform/): full C++ in the host build; in the device
# build only its headers, which must therefore stay portable.
function(dolv_support_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;DEPS;DEVICE_DEPS" ${ARGN})
    if(DOLV_DEVICE OR NOT ARG_SOURCES)
        add_library(${name} INTERFACE)
        _dolv_includes(${name} INTERFACE ${ARG_INCLUDES})
        if(DOLV_DEVICE)
            target_link_libraries(${name} INTERFACE ${ARG_DEVICE_DEPS})
        else()
            target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        endif()
        return()
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${DOLV_HOST_CXX_OPTIONS})
    _dolv_includes(${name} PUBLIC ${ARG_INCLUDES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# dolv_host_library(<name> SOURCES ... [INCLUDES ...] [DEPS ...]): simulator-only code.
function(dolv_host_library name)
    if(DOLV_DEVICE)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${DOLV_HOST_CXX_OPTIONS})
    _dolv_includes(${name} PUBLIC ${ARG_INCLUDES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Test helpers that many test programs list among their sources. Each is compiled once per
# configuration, into an object library of its own made when a program first names it; every
# program that names it takes those objects (and the libraries whose headers the helper
# includes) instead of compiling it again. An entry: the helper's path below the project, a
# colon, then those libraries (or other helpers, by path), separated by commas.
set(DOLV_SHARED_TEST_HELPERS
    "targets/m47/tovu_hal/test/board_test_util.cpp:firmware_test_support,sim_system,sim_board,tovu_hal"
    "applications/services/storage/test/storage_test_util.cpp:targets/m47/tovu_hal/test/board_test_util.cpp,firmware_test_support,card_image_support,storage,sim_sdmmc,sim_board,tovu_hal")

# Sets <out> to the object library of the helper at <relative> (made now if need be), or to
# nothing when <relative> is no shared helper.
function(_dolv_test_helper relative out)
    set(${out} "" PARENT_SCOPE)
    foreach(entry IN LISTS DOLV_SHARED_TEST_HELPERS)
        string(FIND "${entry}" ":" colon)
        string(SUBSTRING "${entry}" 0 ${colon} helper_path)
        if(NOT helper_path STREQUAL relative)
            continue()
        endif()
        get_filename_component(stem "${helper_path}" NAME_WE)
        set(helper dolv_test_helper_${stem})
        if(NOT TARGET ${helper})
            math(EXPR rest "${colon} + 1")
            string(SUBSTRING "${entry}" ${rest} -1 deps)
            string(REPLACE "," ";" deps "${deps}")
            set(libraries)
            foreach(dep IN LISTS deps)
                if(dep MATCHES "\\.cpp$")
                    _dolv_test_helper("${dep}" dep)
                endif()
                list(APPEND libraries ${dep})
            endforeach()
            set(path "${PROJECT_SOURCE_DIR}/${helper_path}")
            add_library(${helper} OBJECT "${path}")
            target_compile_options(${helper} PRIVATE ${DOLV_HOST_CXX_OPTIONS})
            get_filename_component(folder "${path}" DIRECTORY)
            target_include_directories(${helper} PUBLIC "${folder}")
            target_link_libraries(${helper} PUBLIC ${libraries} GTest::gtest)
        endif()
        set(${out} ${helper} PARENT_SCOPE)
        return()
    endforeach()
endfunction()

function(_dolv_share_test_helpers target)
    get_target_property(sources ${target} SOURCES)
    set(kept)
    foreach(src IN LISTS sources)
        get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
        _dolv_test_helper("${relative}" helper)
        if(helper)
            target_link_libraries(${target} PRIVATE ${helper})
        else()
            list(APPEND kept "${src}")
        endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()

# dolv_host_executable(<name> SOURCES ... [DEPS ...])
function(dolv_host_executable name)
    if(DOLV_DEVICE)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${DOLV_HOST_CXX_OPTIONS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    _dolv_share_test_helpers(${name})
endfunction()

# Pictures and other files that tests make for a person to look at (screenshots, font
# specimens) go below this folder; tests read it from the environment variable DOLV_TEST_OUTPUT.
set(DOLV_TEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/test-output)

# dolv_unit_test(<name> SOURCES ... [DEPS ...] [NO_GTEST_MAIN] [LABELS ...] [TIMEOUT s])
# A GoogleTest executable whose tests are registered one by one with CTest (label "unit").
function(dolv_unit_test name)
    if(DOLV_DEVICE)
        return()
    endif()
    cmake_parse_arguments(ARG "NO_GTEST_MAIN;OWN_NETWORK" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
    # Several people work in one tree: a test whose sources are not there yet is skipped with a
    # warning, except in the strict configuration that scripts/test (and so CI) uses.
    foreach(src IN LISTS ARG_SOURCES)
        if(NOT IS_ABSOLUTE "${src}" AND NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
            if(DOLV_STRICT)
                message(FATAL_ERROR "test ${name}: missing source ${src}")
            endif()
            message(WARNING "test ${name} skipped: missing source ${src}")
            return()
        endif()
    endforeach()
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${DOLV_HOST_CXX_OPTIONS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest)
    _dolv_share_test_helpers(${name})
    if(NOT ARG_NO_GTEST_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # OWN_NETWORK: a test whose stack uses network addresses runs (and is listed) inside a network
    # namespace of its own, never beside the machine's network
    if(ARG_OWN_NETWORK)
        find_program(DOLV_UNSHARE unshare REQUIRED)
        set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                     ${DOLV_UNSHARE} --user --map-root-user --net)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "unit;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
                   ENVIRONMENT "DOLV_TEST_OUTPUT=${DOLV_TEST_OUTPUT_DIR}")
endfunction()

# dolv_integration_test(<name> COMMAND ... [LABELS ...] [TIMEOUT s])
# A test that boots the whole simulated board (label "integration"); not run under sanitizers.
function(dolv_integration_test name)
    if(DOLV_DEVICE OR DOLV_SANITIZE)
        return()
    endif()
    cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${ARG_COMMAND})
    set_tests_properties(${name} PROPERTIES LABELS "integration;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
                         ENVIRONMENT "DOLV_TEST_OUTPUT=${DOLV_TEST_OUTPUT_DIR}")
endfunction()

# Files that a new board's card carries (dolv_card_asset).
include(${CMAKE_CURRENT_LIST_DIR}/card_assets.cmake)
