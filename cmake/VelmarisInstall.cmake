# Install rules for the deliverables, in two layouts from the same rules:
#
# - a system or user install, the components vst2 and cli:
#     cmake --install build/x86_64 --prefix /usr/local
#   gives <prefix>/lib/vst/Velmaris64.so and <prefix>/bin/velmaris;
#   the component lv2 gives <prefix>/lib/lv2/Velmaris.lv2/, the component
#   clap <prefix>/lib/clap/Velmaris.clap;
#   vst3 <prefix>/lib/vst3/Velmaris.vst3/ with this tree's library;
# - the dist layout, component dist (only when asked for by name):
#     cmake --install build/x86_64 --prefix dist --component dist
#   gives dist/linux-x86_64/Velmaris64.so, dist/linux-x86_64/Velmaris.lv2/
#   and dist/linux-x86_64/Velmaris.clap (linux-i386, windows-x86_64 and
#   windows-x86 from the other trees), and each tree's VST3 library into
#   dist/Velmaris.vst3/Contents/.
#
# The system destinations are cache variables, relative to the prefix, for
# packages that want them elsewhere.
include(GNUInstallDirs)
set(VELMARIS_INSTALL_VST2_DIR lib/vst CACHE STRING
    "folder of VST 2.4 plug-ins below the install prefix")
set(VELMARIS_INSTALL_LV2_DIR lib/lv2 CACHE STRING
    "folder of LV2 bundles below the install prefix")
set(VELMARIS_INSTALL_CLAP_DIR lib/clap CACHE STRING
    "folder of CLAP plug-ins below the install prefix")
set(VELMARIS_INSTALL_VST3_DIR lib/vst3 CACHE STRING
    "folder of VST3 bundles below the install prefix")
set(VELMARIS_INSTALL_BIN_DIR ${CMAKE_INSTALL_BINDIR} CACHE STRING
    "folder of the command-line host below the install prefix")

# The folder of this tree's deliverables below dist/.
if(WIN32)
  if(VELMARIS_ARCH STREQUAL x86_64)
    set(VELMARIS_DIST_PLATFORM windows-x86_64)
  else()
    set(VELMARIS_DIST_PLATFORM windows-x86)
  endif()
else()
  set(VELMARIS_DIST_PLATFORM linux-${VELMARIS_ARCH})
endif()

# An instrumented library, or one from another compiler, is no deliverable:
# such trees have no dist component.
if(VELMARIS_SANITIZE OR VELMARIS_TOOL_TREE)
  set(VELMARIS_HAS_DIST OFF)
else()
  set(VELMARIS_HAS_DIST ON)
endif()

# Everything the install rules take, and nothing else: ./run install and the
# packages build this instead of all the tests.
add_custom_target(velmaris_installables)

# velmaris_install(TARGETS <target>... | FILES <file>... | DIRECTORY <dir>...
#                  DESTINATION <folder below the prefix> COMPONENT <component>
#                  [DIST <folder below dist/<platform>, . for itself>])
# Installs into DESTINATION with COMPONENT; with DIST, also into the dist
# layout.
function(velmaris_install)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "DESTINATION;COMPONENT;DIST"
                        "TARGETS;FILES;DIRECTORY")
  if(arg_TARGETS)
    add_dependencies(velmaris_installables ${arg_TARGETS})
  endif()
  set(layouts "${arg_DESTINATION}|${arg_COMPONENT}|")
  if(DEFINED arg_DIST AND VELMARIS_HAS_DIST)
    cmake_path(APPEND VELMARIS_DIST_PLATFORM ${arg_DIST} OUTPUT_VARIABLE dist)
    cmake_path(NORMAL_PATH dist)
    string(REGEX REPLACE "/$" "" dist ${dist})
    list(APPEND layouts "${dist}|dist|EXCLUDE_FROM_ALL")
  endif()
  foreach(layout ${layouts})
    string(REPLACE "|" ";" layout "${layout}")
    list(GET layout 0 destination)
    list(GET layout 1 component)
    list(GET layout 2 exclude)
    if(arg_TARGETS)
      install(TARGETS ${arg_TARGETS}
              LIBRARY DESTINATION ${destination} COMPONENT ${component} ${exclude}
              RUNTIME DESTINATION ${destination} COMPONENT ${component} ${exclude})
    endif()
    if(arg_FILES)
      install(FILES ${arg_FILES} DESTINATION ${destination} COMPONENT ${component} ${exclude})
    endif()
    if(arg_DIRECTORY)
      install(DIRECTORY ${arg_DIRECTORY} DESTINATION ${destination} COMPONENT ${component}
              ${exclude})
    endif()
  endforeach()
endfunction()
