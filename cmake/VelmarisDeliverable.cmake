# velmaris_deliverable(<target> LAYER <library>... SOURCES <file>...
#                      OUTPUT_NAME <name> [SUFFIX <file name suffix>]
#                      [OUTPUT_DIRECTORY <folder>]
#                      EXPORTS <version script (ELF)> [DEFINITIONS <.def (Windows)>]
#                      [RESOURCES <file>...]
#                      DESTINATION <folder below the prefix> COMPONENT <component>
#                      DIST <folder below dist/<platform>>)
# One deliverable of one format for this tree's architecture: the plug-in
# core and the format's layer (LAYER, with SOURCES holding its exported
# entries) in a loadable module that exports the format's entries and
# nothing else, installed with its component. Every deliverable is made
# here, so the editions cannot drift apart in how they are built.
function(velmaris_deliverable target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "OUTPUT_NAME;SUFFIX;OUTPUT_DIRECTORY;EXPORTS;DEFINITIONS;DESTINATION;COMPONENT;DIST"
    "LAYER;SOURCES;RESOURCES")
  add_library(${target} MODULE ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE velmaris_core ${arg_LAYER})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${arg_OUTPUT_NAME})
  if(arg_SUFFIX)
    set_target_properties(${target} PROPERTIES SUFFIX ${arg_SUFFIX})
  endif()
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()
  if(WIN32)
    # The module definition file names the exports (and only those); no time
    # stamp in the header: the same sources give the same file.
    target_sources(${target} PRIVATE ${arg_DEFINITIONS} ${arg_RESOURCES})
    target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,-O1 -Wl,--no-insert-timestamp)
  else()
    # Hidden visibility everywhere (the top level), the version script names
    # the exports; every symbol resolved at link time.
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${arg_EXPORTS})
    target_link_options(${target} PRIVATE -Wl,--version-script=${arg_EXPORTS}
                        -Wl,-z,defs -Wl,--as-needed -Wl,-O1)
  endif()
  velmaris_install(TARGETS ${target} DESTINATION ${arg_DESTINATION} COMPONENT ${arg_COMPONENT}
                   DIST ${arg_DIST})
endfunction()
