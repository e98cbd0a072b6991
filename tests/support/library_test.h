// The base of every unit-test fixture: each test starts from a freshly loaded library and leaves
// none of its state behind. Fixtures with more to set up call LibraryTest::SetUp() first (and
// LibraryTest::TearDown() last).
#ifndef KVDBX_TESTS_LIBRARY_TEST_H
#define KVDBX_TESTS_LIBRARY_TEST_H

#include <gtest/gtest.h>

#include "recording_transport.h"

namespace kvdbx_test {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_library_state(); }
  void TearDown() override { reset_library_state(); }
};

}  // namespace kvdbx_test

#endif
