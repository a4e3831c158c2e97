# Generated tables: services, applications, start hooks and command-line commands.
#
# A module that contributes rows keeps a manifest, manifest.toml, beside its CMakeLists.txt and
# declares it after its library:
#
#     dolv_firmware_library(storage SOURCES storage.cpp INCLUDES .)
#     dolv_module_manifest(storage manifest.toml)
#
# Its rows take their place in the tables in the order listed in
# lib/firmware_applications_m47/tables.order; a new row is added there too. The manifest format
# is described at the top of cmake/gen_tables.py.
#
# Once every folder has been added, the top-level CMakeLists.txt calls dolv_generate_tables(),
# which generates the tables' source from all declared manifests at build time (again whenever a
# manifest, the order file or the generator changes) and compiles it into the library of
# lib/firmware_applications_m47/, which then links every module whose functions it names.

find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)

set(DOLV_TABLES_GENERATOR "${CMAKE_CURRENT_LIST_DIR}/gen_tables.py")
set(DOLV_TABLES_SOURCE "${CMAKE_BINARY_DIR}/generated/glimmet_tables.cpp")
set(DOLV_AUTORUN_APP_NAME "" CACHE STRING
    "Display name or id of the application the loader starts at boot (empty: none)")

# dolv_module_manifest(<target> <manifest>): <target>'s module contributes the rows of <manifest>.
function(dolv_module_manifest target manifest)
    if(NOT TARGET ${target})
        message(FATAL_ERROR "dolv_module_manifest: no target '${target}'; declare the module's "
                            "library before its manifest")
    endif()
    get_filename_component(path "${manifest}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "dolv_module_manifest: ${target}: no manifest ${path}")
    endif()
    get_property(done GLOBAL PROPERTY DOLV_TABLES_GENERATED)
    if(done)
        message(FATAL_ERROR "dolv_module_manifest: ${target}: the tables were already generated")
    endif()
    set_property(GLOBAL APPEND PROPERTY DOLV_TABLE_MANIFESTS "${path}")
    set_property(GLOBAL APPEND PROPERTY DOLV_TABLE_MODULES ${target})
endfunction()

# dolv_table_source(OUTPUT <file> ORDER <order file> [AUTORUN <name>] [MANIFESTS ...])
# A build rule that generates a tables source; used for the firmware's tables and by tests on
# fixture manifests. The output must be a source of a target in the calling directory.
function(dolv_table_source)
    cmake_parse_arguments(ARG "" "OUTPUT;ORDER;AUTORUN" "MANIFESTS" ${ARGN})
    get_filename_component(order "${ARG_ORDER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(manifests)
    foreach(m IN LISTS ARG_MANIFESTS)
        get_filename_component(m "${m}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND manifests "${m}")
    endforeach()
    file(RELATIVE_PATH shown "${CMAKE_BINARY_DIR}" "${ARG_OUTPUT}")
    add_custom_command(OUTPUT "${ARG_OUTPUT}"
        COMMAND Python3::Interpreter "${DOLV_TABLES_GENERATOR}"
                --order "${order}" --output "${ARG_OUTPUT}" "--autorun=${ARG_AUTORUN}"
                --source-root "${PROJECT_SOURCE_DIR}" ${manifests}
        DEPENDS "${DOLV_TABLES_GENERATOR}" "${order}" ${manifests}
        COMMENT "Generating ${shown} from ${order} and the module manifests"
        VERBATIM)
endfunction()

# dolv_generate_tables(): called once by the top-level CMakeLists.txt after every folder.
function(dolv_generate_tables)
    if(NOT TARGET firmware_applications_m47)
        message(FATAL_ERROR "dolv_generate_tables: lib/firmware_applications_m47 is not in the build")
    endif()
    get_property(manifests GLOBAL PROPERTY DOLV_TABLE_MANIFESTS)
    get_property(modules GLOBAL PROPERTY DOLV_TABLE_MODULES)
    get_target_property(module_dir firmware_applications_m47 SOURCE_DIR)
    dolv_table_source(OUTPUT "${DOLV_TABLES_SOURCE}"
        ORDER "${module_dir}/tables.order"
        AUTORUN "${DOLV_AUTORUN_APP_NAME}"
        MANIFESTS ${manifests})
    # The rule lives in this directory and the library in its own: a custom target carries it.
    add_custom_target(glimmet_tables_source DEPENDS "${DOLV_TABLES_SOURCE}")
    add_dependencies(firmware_applications_m47 glimmet_tables_source)
    if(modules)
        target_link_libraries(firmware_applications_m47 PUBLIC ${modules})
    endif()
    set_property(GLOBAL PROPERTY DOLV_TABLES_GENERATED TRUE)
endfunction()
