# Writes the source that tells the program its version (run by the build,
# `cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -DBUILD_TYPE=... [-DGIT=...] -P`):
# the project version, the commit of the git checkout the sources are in
# (with "-dirty" when tracked files differ from it; nothing when the sources
# are no checkout or git is missing) and the build type. The file is
# rewritten only when its text changes, so an unchanged build recompiles nothing.
set(commit "")
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Only the project's own checkout counts, not one the sources happen to lie in.
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" src)
    if(top STREQUAL src)
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                      OUTPUT_VARIABLE commit RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT rc EQUAL 0)
        set(commit "")
      else()
        execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                        OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET)
        if(rc EQUAL 0 AND NOT changes STREQUAL "")
          set(commit "${commit}-dirty")
        endif()
      endif()
    endif()
  endif()
endif()
set(text "// Written by cmake/version_info.cmake at build time; not kept in the sources.
namespace orvo::cmd::build_info {
extern const char* const kVersion = \"${VERSION}\";
extern const char* const kCommit = \"${commit}\";
extern const char* const kBuildType = \"${BUILD_TYPE}\";
}  // namespace orvo::cmd::build_info
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
