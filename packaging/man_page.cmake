# velmaris.1.gz from velmaris --help by help2man, dated by the date in
# DATE_FILE (cmake/VelmarisSourceDate.cmake wrote it: the last commit's), so
# that the same commit gives the same page in any month it is built:
#   cmake -DHELP2MAN=... -DPROGRAM=... -DVERSION=... -DINCLUDE=FILE.h2m
#         -DDATE_FILE=... -DOUTPUT=velmaris.1 -P man_page.cmake
cmake_minimum_required(VERSION 3.20)
file(STRINGS ${DATE_FILE} date LIMIT_COUNT 1)
if(date)
  set(ENV{SOURCE_DATE_EPOCH} ${date})
endif()
# help2man names the month in the C locale's words.
set(ENV{LC_ALL} C)
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${VERSION}
          "--name=run VST 2.4 effects over audio files, or Velmaris live"
          --include=${INCLUDE} ${PROGRAM}
          --output=${OUTPUT}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
execute_process(COMMAND gzip -9nf ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
