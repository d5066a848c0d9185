# Windows 32-bit x86 (Velmaris32.dll), cross-built with Debian's MinGW-w64:
# the same compilers and rules as cmake/mingw-x86_64.cmake. SSE2 arithmetic
# throughout, as in every 32-bit build: x87's extended precision would change
# results.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(VELMARIS_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
