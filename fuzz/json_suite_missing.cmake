# The replay over the JSON parsing conformance suite where the suite is not there: skipped (the
# test's SKIP_REGULAR_EXPRESSION matches the line printed here), or a failure where the
# environment sets KVDBX_REQUIRE_TESTDATA, as CI does.
#   cmake "-DMISSING=LINE" -P json_suite_missing.cmake   (LINE: cmake/testdata.cmake's)
set(what "${MISSING}")
if(DEFINED ENV{KVDBX_REQUIRE_TESTDATA} AND NOT "$ENV{KVDBX_REQUIRE_TESTDATA}" STREQUAL ""
   AND NOT "$ENV{KVDBX_REQUIRE_TESTDATA}" STREQUAL "0")
  message(FATAL_ERROR "${what}; KVDBX_REQUIRE_TESTDATA is set, so it must be there")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${what}")
