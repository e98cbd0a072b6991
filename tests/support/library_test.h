// The base of every unit-test fixture: each test starts from a freshly loaded library and leaves
// none of its state behind. Fixtures with more to set up call LibraryTest::SetUp() first (and
// LibraryTest::TearDown() last).
#ifndef KVDBX_TESTS_LIBRARY_TEST_H
#define KVDBX_TESTS_LIBRARY_TEST_H

#include <gtest/gtest.h>

#include "kvdbx.h"
#include "recording_transport.h"

namespace kvdbx_test {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_library_state(); }
  void TearDown() override { reset_library_state(); }
};

// A test of requests on the default client: the recording transport installed and the access
// token "tok" set.
class RecordedRequestsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    rt.install();
    kvdbx_set_token("tok");
  }
  RecordingTransport rt;
};

}  // namespace kvdbx_test

#endif
