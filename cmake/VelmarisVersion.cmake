# One version for everything: the plug-in's vendor version, velmaris
# --version, the packages and the Windows version resource all come from
# project(VERSION).
if(PROJECT_VERSION_MINOR GREATER 9 OR PROJECT_VERSION_PATCH GREATER 9)
  message(FATAL_ERROR "the vendor version holds one digit each for minor and patch")
endif()
math(EXPR VELMARIS_VENDOR_VERSION
     "${PROJECT_VERSION_MAJOR} * 1000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH} * 10")
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${PROJECT_BINARY_DIR}/generated/velmaris_version.h @ONLY)
add_library(velmaris_version INTERFACE)
target_include_directories(velmaris_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
