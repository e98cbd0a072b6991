// Runs tests once for each SHA-256 implementation this machine has: a test suite derives from
// Sha256ImplTest and is instantiated with KVDBX_EACH_SHA256_IMPL; a test of an implementation the
// processor lacks (the SHA extensions on an older x86-64 processor, or under valgrind, which
// hides them) is skipped with a note.
#ifndef KVDBX_TESTS_SHA256_IMPLS_H
#define KVDBX_TESTS_SHA256_IMPLS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kvdbx_sha256.h"

// How a failed test names the implementation it ran with (found by argument lookup).
inline void PrintTo(kvdbx_sha256_impl impl, std::ostream *os) {
  *os << kvdbx_sha256_impl_name(impl);
}

namespace kvdbx_test {

// Makes every hash run with impl for as long as it lives, then restores the one in use before.
class UsingSha256Impl {
 public:
  explicit UsingSha256Impl(kvdbx_sha256_impl impl)
      : before_(kvdbx_sha256_current_impl()), used_(kvdbx_sha256_use_impl(impl)) {}
  ~UsingSha256Impl() { kvdbx_sha256_use_impl(before_); }
  UsingSha256Impl(const UsingSha256Impl &) = delete;
  UsingSha256Impl &operator=(const UsingSha256Impl &) = delete;
  // False when the machine cannot run the implementation (nothing was changed then).
  bool used() const { return used_; }

 private:
  kvdbx_sha256_impl before_;
  bool used_;
};

class Sha256ImplTest : public testing::TestWithParam<kvdbx_sha256_impl> {
 protected:
  void SetUp() override {
    if (!using_.used()) {
      GTEST_SKIP() << kvdbx_sha256_impl_name(GetParam()) << " is not available on this machine";
    }
  }

 private:
  UsingSha256Impl using_{GetParam()};
};

// The implementation's name as a test name ("portable", "sha_ni").
inline std::string sha256_impl_test_name(const testing::TestParamInfo<kvdbx_sha256_impl> &info) {
  std::string name = kvdbx_sha256_impl_name(info.param);
  for (char &c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

}  // namespace kvdbx_test

#define KVDBX_EACH_SHA256_IMPL(suite)                                                    \
  INSTANTIATE_TEST_SUITE_P(EachImpl, suite, testing::ValuesIn(kSha256Impls),            \
                           kvdbx_test::sha256_impl_test_name)

#endif  // KVDBX_TESTS_SHA256_IMPLS_H
