// The fixtures of the unit tests: each test starts from a freshly loaded library and leaves none
// of its state behind. Fixtures with more to set up call their base's SetUp() first (and its
// TearDown() last).
#ifndef KVDBX_TESTS_LIBRARY_TEST_H
#define KVDBX_TESTS_LIBRARY_TEST_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace kvdbx_test {

// The credentials client c holds, as the settings document it writes (kvdbx_client_credentials).
inline std::string credentials_of(kvdbx_client *c) {
  std::vector<char> doc(16384, '\0');  // holds any credentials (kvdbx_client_credentials)
  EXPECT_EQ(0, kvdbx_client_credentials(c, doc.data(), doc.size())) << kvdbx_client_last_error(c);
  return doc.data();
}

// The text of one credential in that document, "<none>" when it holds none (the tests' texts
// need no escapes).
inline std::string credential_of(kvdbx_client *c, const std::string &key) {
  const std::string doc = credentials_of(c);
  const std::string mark = "\"" + key + "\":\"";
  const size_t at = doc.find(mark);
  if (at == std::string::npos) return "<none>";
  const size_t from = at + mark.size();
  return doc.substr(from, doc.find('"', from) - from);
}

// A recognisable failure recorded on client c through the public interface, changing nothing
// else: an authorize URL asked for without an application key. Steps that must leave an earlier
// error alone are checked with expect_marker.
inline void record_marker(kvdbx_client *c) {
  char url[8];
  EXPECT_EQ(-KVDBX_INVALID_ARG,
            kvdbx_client_auth_url(c, nullptr, nullptr, nullptr, url, sizeof url));
}
inline void expect_marker(const kvdbx_client *c) {
  EXPECT_EQ(KVDBX_INVALID_ARG, kvdbx_client_last_code(c));
  EXPECT_STREQ("no app_key", kvdbx_client_last_error(c));
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_library_state(); }
  void TearDown() override { reset_library_state(); }
};

// A test on a client of its own with the access token "tok" set, made and released through the
// public interface; each test installs the transport it needs on client_.
class OwnClientTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    client_ = kvdbx_client_new();
    ASSERT_NE(nullptr, client_);
    kvdbx_client_set_token(client_, "tok");
  }
  void TearDown() override {
    kvdbx_client_free(client_);
    LibraryTest::TearDown();
  }
  kvdbx_client *client_ = nullptr;
};

// A test of requests on the default client (the flat API and the host tables run on it): the
// recording transport installed and the access token "tok" set. Every text the transport handed
// out has come back by the end of the test.
class RecordedRequestsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    rt.install();
    kvdbx_set_token("tok");
  }
  void TearDown() override {
    EXPECT_EQ(0, rt.outstanding());
    LibraryTest::TearDown();
  }
  RecordingTransport rt;
};

// A test of requests on a client of its own, made and set up through the public interface only:
// the recording transport installed on it and the access token "tok" set. Every text the
// transport handed out has come back by the end of the test.
class ClientRequestsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(new_client());
  }
  void TearDown() override {
    kvdbx_client_free(client);
    client = nullptr;
    EXPECT_EQ(0, rt.outstanding());
    LibraryTest::TearDown();
  }
  // Replaces the client with a new one set up the same way: a table's case that must start from
  // nothing the case before left (a retry hint, say).
  void new_client() {
    kvdbx_client_free(client);
    client = kvdbx_client_new();
    ASSERT_NE(nullptr, client);
    const kelvaron_io io = rt.io();
    ASSERT_EQ(1, kvdbx_client_set_io(client, &io));  // 1: installed
    kvdbx_client_set_token(client, "tok");
  }
  // The code the client makes of the service's answer to its account check: a reply of
  // `status` with `body` (none for a null body); 0 for a success.
  int answered(int64_t status, const char *body) {
    rt.push(http(status, body ? std::optional<std::string>(body) : std::nullopt));
    return -kvdbx_client_check(client);
  }
  // The code and message the client recorded last.
  void expect_recorded(int code, const char *message) const {
    EXPECT_EQ(code, kvdbx_client_last_code(client));
    EXPECT_STREQ(message, kvdbx_client_last_error(client));
  }
  RecordingTransport rt;
  kvdbx_client *client = nullptr;
};

}  // namespace kvdbx_test

#endif
