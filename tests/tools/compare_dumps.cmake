# Runs both math_dump programs and fails unless their outputs are identical.
# PEER_RUNNER (a list) runs the peer's, e.g. under an emulator; ARGUMENTS
# are given to both.
file(MAKE_DIRECTORY "${OUT}")
set(LOCAL_RUNNER "")
foreach(side LOCAL PEER)
  if(NOT EXISTS "${${side}}")
    message(FATAL_ERROR "math_dump not found: ${${side}}")
  endif()
  execute_process(COMMAND ${${side}_RUNNER} "${${side}}" ${ARGUMENTS} OUTPUT_FILE "${OUT}/math_dump_${side}.txt"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${${side}} failed: ${status}")
  endif()
endforeach()
file(SHA256 "${OUT}/math_dump_LOCAL.txt" local_hash)
file(SHA256 "${OUT}/math_dump_PEER.txt" peer_hash)
file(SIZE "${OUT}/math_dump_LOCAL.txt" local_size)
if(NOT local_hash STREQUAL peer_hash)
  message(FATAL_ERROR "the two builds differ: compare ${OUT}/math_dump_LOCAL.txt and ${OUT}/math_dump_PEER.txt")
endif()
message(STATUS "identical: ${local_size} bytes")
