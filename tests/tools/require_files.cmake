# cmake "-DFILES=<file>;..." "-DHINT=<what to do>" -P require_files.cmake
# A test's setup: fails, with the hint, for each file that is not there, so
# that the tests which need them fail saying why (and a tree configured only
# to build, as ./run demo does, hears nothing of it).
set(missing "")
foreach(file ${FILES})
  if(NOT EXISTS ${file})
    string(APPEND missing "\n  ${file}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "missing:${missing}\n${HINT}")
endif()
