# kiln_release_date(<out> <format>): the release date in string(TIMESTAMP)'s
# <format>, UTC, for the dates that go into files (the man page):
# SOURCE_DATE_EPOCH (which string(TIMESTAMP) honours), else the
# time of the last commit, else now.
function(kiln_release_date out format)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    find_package(Git QUIET)
    if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE git_rc ERROR_QUIET)
      if(git_rc EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
      endif()
    endif()
  endif()
  string(TIMESTAMP date "${format}" UTC)
  set(${out} "${date}" PARENT_SCOPE)
endfunction()
