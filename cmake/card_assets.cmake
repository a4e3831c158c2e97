# Files that a new board's card carries: images, animations, sounds and other assets that the
# build makes from sources in the repository. Each module declares its files with
# dolv_card_asset(); the simulator copies every declared file onto the card when it makes a new
# one, so a fresh board starts with the assets a device's card would hold.
#
# The declarations end up in one manifest, ${DOLV_CARD_ASSETS_MANIFEST}: a first line
# "dolv-card-assets 1", then one line per file: its card path, a tab, the file in the build tree.
# The target dolv_card_assets builds every declared file.

set(DOLV_CARD_ASSETS_MANIFEST ${CMAKE_BINARY_DIR}/card_assets.manifest)

if(NOT DOLV_DEVICE)
    add_custom_target(dolv_card_assets)
endif()

# dolv_card_asset(<card path> <file> [DEPENDS <files or targets> ...])
#   card path  where the file lies on the card: "/ext/..." (second partition) or "/bkp/..."
#   file       the file in the build tree (relative paths: from the current binary folder),
#              usually the output of a custom command of the calling folder
function(dolv_card_asset card_path file)
    if(DOLV_DEVICE)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    if(NOT card_path MATCHES "^/(ext|bkp)/[^\t\r\n]+$" OR card_path MATCHES "//|/$"
       OR card_path MATCHES "(^|/)\\.\\.?(/|$)")
        message(FATAL_ERROR "dolv_card_asset: \"${card_path}\" is not a file path below /ext/ or /bkp/")
    endif()
    if(NOT IS_ABSOLUTE "${file}")
        set(file "${CMAKE_CURRENT_BINARY_DIR}/${file}")
    endif()
    get_property(paths GLOBAL PROPERTY DOLV_CARD_ASSET_PATHS)
    if(card_path IN_LIST paths)
        message(FATAL_ERROR "dolv_card_asset: \"${card_path}\" is declared twice")
    endif()
    set_property(GLOBAL APPEND PROPERTY DOLV_CARD_ASSET_PATHS "${card_path}")
    set_property(GLOBAL APPEND PROPERTY DOLV_CARD_ASSET_FILES "${file}")
    string(MAKE_C_IDENTIFIER "card_asset${card_path}" target)
    add_custom_target(${target} DEPENDS "${file}" ${ARG_DEPENDS})
    add_dependencies(dolv_card_assets ${target})
endfunction()

# Writes the manifest once every folder has declared its files (deferred to the end of the
# top-level folder); rewritten only when its contents change.
function(_dolv_write_card_assets_manifest)
    get_property(paths GLOBAL PROPERTY DOLV_CARD_ASSET_PATHS)
    get_property(files GLOBAL PROPERTY DOLV_CARD_ASSET_FILES)
    set(content "dolv-card-assets 1\n")
    foreach(card_path file IN ZIP_LISTS paths files)
        string(APPEND content "${card_path}\t${file}\n")
    endforeach()
    file(GENERATE OUTPUT "${DOLV_CARD_ASSETS_MANIFEST}" CONTENT "${content}")
endfunction()

if(NOT DOLV_DEVICE)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _dolv_write_card_assets_manifest)
endif()
