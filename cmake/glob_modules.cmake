# Folders that several modules share (the hardware layer, the core runtime, the simulated
# board's models) take their sources and subfolders by globbing, so that modules landing at the
# same time do not edit one list.

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(dolv_add_subfolders)
    file(GLOB children CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    list(SORT children)
    foreach(child IN LISTS children)
        get_filename_component(dir ${child} DIRECTORY)
        add_subdirectory(${dir})
    endforeach()
endfunction()

# Includes every test/*.cmake of the current folder (each declares the tests of one module).
function(dolv_include_test_files)
    file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cmake)
    list(SORT files)
    foreach(f IN LISTS files)
        include(${f})
    endforeach()
endfunction()
