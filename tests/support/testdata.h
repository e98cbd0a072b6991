// Test data that is not part of the checkout: it lives beside it (KVDBX_TESTDATA_DIR, by default
// ../shared/testdata), as on the project's CI machine. A clone on its own has none, so the tests
// that read it are skipped with one line that says what is missing and how to get it, and the run
// still passes; KVDBX_REQUIRE_TESTDATA=1 in the environment (CI's .ci/run sets it) turns that
// skip into a failure, so that data that went missing is noticed.
#ifndef KVDBX_TESTS_TESTDATA_H
#define KVDBX_TESTS_TESTDATA_H

#include <cstdlib>
#include <cstring>
#include <string>

namespace kvdbx_test {

// Whether missing test data fails the tests that need it instead of skipping them.
inline bool testdata_required() {
  const char *v = std::getenv("KVDBX_REQUIRE_TESTDATA");
  return v && *v && std::strcmp(v, "0") != 0;
}

// The one line for a missing JSON parsing conformance suite (cmake/testdata.cmake writes it).
#ifdef KVDBX_JSON_SUITE_MISSING
inline const char *json_suite_missing() { return KVDBX_JSON_SUITE_MISSING; }
#endif

}  // namespace kvdbx_test

// Skips the current test, or fails it where test data is required, with `what` as its line.
// For SetUp() and test bodies (both return void).
#define KVDBX_TESTDATA_MISSING(what)                                                  \
  do {                                                                               \
    if (::kvdbx_test::testdata_required()) {                                         \
      FAIL() << (what) << "; KVDBX_REQUIRE_TESTDATA is set, so it must be there";    \
    }                                                                                \
    GTEST_SKIP() << (what);                                                          \
  } while (0)

#endif
