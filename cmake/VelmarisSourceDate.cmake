# SOURCE_DATE_EPOCH, which dates what a release holds (the man page, the
# DLLs' headers, the packages' files): the environment's when set, else the
# last commit's time; outside a git checkout it stays unset.
#   include(VelmarisSourceDate.cmake) then velmaris_source_date(SOURCE_DIR)
#   cmake -DSOURCE_DIR=... -DSTAMP=FILE -P VelmarisSourceDate.cmake
#       writes the date into FILE, touching it only when it changed, so that
#       what depends on FILE is remade for a new commit and only then.
function(velmaris_source_date source_dir)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
  endif()
  execute_process(COMMAND git -C ${source_dir} log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(commit_time)
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED STAMP)
  velmaris_source_date(${SOURCE_DIR})
  set(date "$ENV{SOURCE_DATE_EPOCH}\n")
  set(old "")
  if(EXISTS ${STAMP})
    file(READ ${STAMP} old)
  endif()
  if(NOT old STREQUAL date)
    file(WRITE ${STAMP} "${date}")
  endif()
endif()
