# Fails when a C++ file of the source tree is not laid out as .clang-format
# asks, naming each such file. Run as
#   cmake -DCLANG_FORMAT=<clang-format-14> -DSOURCE_DIR=<tree> -P check_format.cmake
# Only version 14 is accepted: other versions lay some lines out differently.
cmake_minimum_required(VERSION 3.20)
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format-14 is missing: install Debian's clang-format-14 "
                      "(./run test installs it), then configure again")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE version)
if(NOT version MATCHES "clang-format version 14\\.")
  message(FATAL_ERROR "${CLANG_FORMAT} is not clang-format 14: ${version}")
endif()

set(patterns *.cpp *.h *.inc)
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${SOURCE_DIR}/.git)
  # Tracked and new files alike; build trees and dist/ are ignored by git.
  execute_process(COMMAND ${GIT_EXECUTABLE} ls-files --cached --others --exclude-standard
                          -- ${patterns}
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE listed
                  RESULT_VARIABLE git_failed)
endif()
if(GIT_FOUND AND EXISTS ${SOURCE_DIR}/.git AND NOT git_failed)
  string(STRIP "${listed}" listed)
  string(REPLACE "\n" ";" files "${listed}")
else()
  # A tree without git, e.g. from a source archive.
  set(globs)
  foreach(pattern ${patterns})
    list(APPEND globs ${SOURCE_DIR}/${pattern})
  endforeach()
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${globs})
  list(FILTER files EXCLUDE REGEX "^(build|dist)/")
endif()

set(drifting)
foreach(file ${files})
  if(NOT EXISTS ${SOURCE_DIR}/${file})  # deleted but not yet committed
    continue()
  endif()
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${file}
                  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE drift
                  OUTPUT_QUIET ERROR_QUIET)
  if(drift)
    list(APPEND drifting ${file})
  endif()
endforeach()
list(LENGTH files checked)
if(drifting)
  list(JOIN drifting " " names)
  message(FATAL_ERROR "not laid out as .clang-format asks: ${names}\n"
                      "fix with: clang-format-14 -i ${names}")
endif()
message(STATUS "${checked} files laid out as .clang-format asks")
