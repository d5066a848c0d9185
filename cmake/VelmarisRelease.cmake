# The release as a user gets it, from the built trees and dist/: the
# packages and archives written into dist/packages, then checked by
# tests/package (installed into a scratch root, scanned by Ardour's scanner,
# removed), then ./run install and uninstall into a scratch home and prefix.
#   cmake -P cmake/VelmarisRelease.cmake
cmake_minimum_required(VERSION 3.20)
get_filename_component(source_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(build_dir ${source_dir}/build)

function(step what)
  message(STATUS "${what}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "failed: ${what}")
  endif()
endfunction()

# The project's version, as the x86-64 tree's cache holds it.
file(STRINGS ${build_dir}/x86_64/CMakeCache.txt version REGEX "^CMAKE_PROJECT_VERSION:")
string(REGEX REPLACE "^[^=]*=" "" version "${version}")

step("packages and archives into dist/packages"
     ${source_dir}/packaging/build-packages.sh ${source_dir} ${build_dir} ${source_dir}/dist/packages)
step("tests of the packages"
     ${source_dir}/tests/package/check_packages.sh ${source_dir}/dist/packages ${version})
step("tests of ./run install and uninstall" ${source_dir}/tests/package/check_install.sh ${source_dir})
