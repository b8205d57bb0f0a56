# The version source of a build from sources that are no git checkout names
# no commit; from the project's checkout it names the checkout's commit.
# Run as: cmake -DSCRIPT=... -DSOURCE_DIR=... -DWORK=... [-DGIT=...] -P version_info_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/plain")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/plain -DOUTPUT=${WORK}/plain.cpp -DVERSION=9.8.7
                        -DBUILD_TYPE=Release -DGIT=${GIT} -P ${SCRIPT} RESULT_VARIABLE rc)
file(READ "${WORK}/plain.cpp" plain)
if(NOT rc EQUAL 0 OR NOT plain MATCHES "kVersion = \"9.8.7\"" OR NOT plain MATCHES "kCommit = \"\""
   OR NOT plain MATCHES "kBuildType = \"Release\"")
  message(FATAL_ERROR "outside a checkout (status ${rc}):\n${plain}")
endif()
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD OUTPUT_VARIABLE head
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DOUTPUT=${WORK}/checkout.cpp -DVERSION=1.0.0
                            -DBUILD_TYPE=Debug -DGIT=${GIT} -P ${SCRIPT})
    file(READ "${WORK}/checkout.cpp" checkout)
    if(NOT checkout MATCHES "kCommit = \"${head}(-dirty)?\"")
      message(FATAL_ERROR "in the checkout at ${head}:\n${checkout}")
    endif()
  endif()
endif()
file(REMOVE_RECURSE "${WORK}")
