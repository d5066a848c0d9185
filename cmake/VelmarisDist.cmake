# Lays out dist/ from the five deliverables' trees with their install rules'
# dist component (a tree not built yet is skipped with a note):
#   cmake -P cmake/VelmarisDist.cmake
# A DLL ships without its symbol table (a third of its size); the tree's copy
# keeps it for the linkage check.
cmake_minimum_required(VERSION 3.20)
get_filename_component(source_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(build_dir ${source_dir}/build)
# Stripping a DLL writes a time stamp into its header: the last commit's
# time, as the packages take it, so that the same sources give the same
# files wherever and whenever they are built.
include(${CMAKE_CURRENT_LIST_DIR}/VelmarisSourceDate.cmake)
velmaris_source_date(${source_dir})
foreach(tree i386 x86_64 aarch64 windows-x86 windows-x86_64)
  if(NOT EXISTS ${build_dir}/${tree}/cmake_install.cmake)
    message(STATUS "no tree at build/${tree}: dist/ is laid out without it")
    continue()
  endif()
  set(strip "")
  if(tree MATCHES "^windows-")
    set(strip --strip)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${build_dir}/${tree} --prefix ${source_dir}/dist
                          --component dist ${strip}
                  OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "installing build/${tree} into dist/ failed")
  endif()
endforeach()
