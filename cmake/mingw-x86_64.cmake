# Windows x86-64 (Velmaris64.dll), cross-built with Debian's MinGW-w64.
# The posix-thread compilers: GCC 12's win32 thread model has no std::thread,
# which the concurrency tests need, and one compiler builds the DLL and the
# programs that test it. The DLL uses no threads; the thread library that
# libstdc++ needs is linked in statically with the rest of the runtime.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VELMARIS_MINGW_TRIPLE x86_64-w64-mingw32)
# The engine's AVX2 and AVX-512 lanes spill 32- and 64-byte vectors to the
# stack, which MinGW's GCC cannot align beyond 16 bytes: the assembler writes
# every aligned vector move as an unaligned one (as fast on aligned data), so
# no spill can fault.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
