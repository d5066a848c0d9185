# The tree of the whole test run (the preset "test"): one test per step of
# VELMARIS_TEST_STEPS, in the order given. A tree's step runs that tree's
# workflow preset (configure, build, test); the step dist lays out dist/
# from the deliverables' trees, the step release builds the packages and
# checks them and ./run install. A step starts only once the one before it
# has passed, so the x86-64 tree finds the trees it compares itself with;
# the fuzzing trees run side by side at the end, each for its fixed time.
enable_testing()
set(previous "")
foreach(step ${VELMARIS_TEST_STEPS})
  if(step STREQUAL dist)
    set(command ${CMAKE_COMMAND} -P ${CMAKE_SOURCE_DIR}/cmake/VelmarisDist.cmake)
  elseif(step STREQUAL release)
    set(command ${CMAKE_COMMAND} -P ${CMAKE_SOURCE_DIR}/cmake/VelmarisRelease.cmake)
  else()
    set(command ${CMAKE_COMMAND} --workflow --preset ${step})
  endif()
  add_test(NAME ${step} COMMAND ${command} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${step} PROPERTIES FIXTURES_SETUP ${step} FIXTURES_REQUIRED "${previous}")
  if(NOT step MATCHES "^fuzz-")
    set_tests_properties(${step} PROPERTIES RUN_SERIAL ON)
    set(previous ${step})
  endif()
endforeach()
