# Test data that lives beside the checkout, not in it (as on the project's CI machine): the JSON
# parsing conformance suite, read by the unit tests (tests/json_suite_test.cc) and the fuzz
# corpus replays. A clone on its own has none: the tests that read it are then skipped with the
# line KVDBX_JSON_SUITE_MISSING, said once here at configure time too; KVDBX_REQUIRE_TESTDATA=1
# in the tests' environment (CI's .ci/run sets it) makes them fail instead.
set(KVDBX_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata" CACHE PATH
    "Directory of shared test data")
set(KVDBX_JSON_SUITE ${KVDBX_TESTDATA_DIR}/json-test-suite/test_parsing)
set(KVDBX_JSON_SUITE_MISSING
    "JSON conformance suite missing: ${KVDBX_JSON_SUITE} (the test_parsing folder of JSONTestSuite, https://github.com/nst/JSONTestSuite: put it there, or configure with -DKVDBX_TESTDATA_DIR=DIR holding json-test-suite/test_parsing)")
# Included by each directory that needs these variables; the notice is said once.
get_property(_kvdbx_testdata_said GLOBAL PROPERTY KVDBX_TESTDATA_SAID)
if(NOT IS_DIRECTORY ${KVDBX_JSON_SUITE} AND NOT _kvdbx_testdata_said)
  set_property(GLOBAL PROPERTY KVDBX_TESTDATA_SAID TRUE)
  message(NOTICE "kvdbx: ${KVDBX_JSON_SUITE_MISSING}; the tests that read it are skipped")
endif()
