// The service's own word on a failure: the wait a 429 asks for, and the "error_summary" of the
// last failed reply, kept free of credentials.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kvdbx.h"
#include "kvdbx_internal.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;

class ErrorSummary : public ::testing::Test {
 protected:
  void SetUp() override { reset_library_state(); }
  void TearDown() override { reset_library_state(); }
};

std::string rate_limited(const std::string &retry_after) {
  return R"({"error_summary":"too_many_requests/..","error":{"reason":{".tag":)"
         R"("too_many_requests"},"retry_after":)" +
         retry_after + "}}";
}

TEST_F(ErrorSummary, RetryHintIsTheServicesWhenSane) {
  struct Case {
    std::string reply;
    int hint;
  };
  const Case cases[] = {
      {rate_limited("300"), 300},
      {rate_limited("2"), 2},
      {rate_limited("0"), 0},
      {rate_limited("86400"), 86400},
      {rate_limited("86401"), 60},
      {rate_limited("-1"), 60},
      {rate_limited("2.5"), 60},
      {rate_limited("\"5\""), 60},
      {rate_limited("null"), 60},
      {rate_limited("99999999999999999999"), 60},
      // Only the first "retry_after" of the "error" object counts, and only there.
      {R"({"error":{"retry_after":"x","retry_after":5}})", 60},
      {R"({"error":{"retry_after":7,"retry_after":5}})", 7},
      {R"({"retry_after":5,"error":{}})", 60},
      {R"({"error":"too_many_requests","retry_after":5})", 60},
      {R"({"error":[{"retry_after":5}]})", 60},
      // A reply that is not strict JSON names no wait.
      {R"({"error":{"retry_after":5}} Retry-After: 5)", 60},
      {R"({"error":{"retry_after":5},})", 60},
      {"", 60},
      {"too many requests", 60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    g_state.retry_after_s = 12345;
    EXPECT_EQ(KVDBX_RATE_LIMITED, kvdbx_map_http(&g_state, 429, c.reply.c_str()));
    EXPECT_EQ(c.hint, kvdbx_retry_after_s());
    EXPECT_EQ(KVDBX_RATE_LIMITED, kvdbx_last_code());
    EXPECT_EQ("rate limited; retry after " + std::to_string(c.hint) + "s", kvdbx_last_error());
  }
  EXPECT_EQ(KVDBX_RATE_LIMITED, kvdbx_map_http(&g_state, 429, nullptr));
  EXPECT_EQ(60, kvdbx_retry_after_s());
  EXPECT_STREQ("", kvdbx_last_error_summary());
  // Any other status still clears the hint.
  kvdbx_map_http(&g_state, 429, rate_limited("2").c_str());
  EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_map_http(&g_state, 500, rate_limited("2").c_str()));
  EXPECT_EQ(0, kvdbx_retry_after_s());
}

TEST_F(ErrorSummary, MappedErrorsKeepTheSummaryAndTheirMessages) {
  struct Case {
    int64_t status;
    const char *reply;
    int code;
    const char *message;
    const char *summary;
  };
  const std::string limited = rate_limited("1");
  const Case cases[] = {
      {409, R"({"error_summary":"path/not_file/..","error":{".tag":"path"}})", KVDBX_BAD_REQUEST,
       "conflict", "path/not_file/.."},
      {409, R"({"error_summary":"path/not_found/","error":{".tag":"path"}})", KVDBX_NOT_FOUND,
       "path not found", "path/not_found/"},
      {429, limited.c_str(), KVDBX_RATE_LIMITED, "rate limited; retry after 1s",
       "too_many_requests/.."},
      {401, R"({"error_summary":"expired_access_token/..","error":{}})", KVDBX_AUTH_EXPIRED,
       "expired_access_token", "expired_access_token/.."},
      {400, "Error in call to API function: Invalid authorization value", KVDBX_AUTH,
       "invalid authorization (400 text/plain)", ""},
      {500, R"({"error_summary":"internal/"})", KVDBX_TRANSPORT, "HTTP 500", "internal/"},
      {404, R"({"error_summary":"x/"})", KVDBX_BAD_REQUEST, "HTTP 404", "x/"},
      // No string summary, or no object.
      {409, R"({"error_summary":5})", KVDBX_BAD_REQUEST, "conflict", ""},
      {409, R"(["error_summary"])", KVDBX_BAD_REQUEST, "conflict", ""},
      {409, R"({"error_summary":"path/not_file/"} trailing)", KVDBX_BAD_REQUEST, "conflict",
       ""},
      {409, nullptr, KVDBX_BAD_REQUEST, "conflict", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply ? c.reply : "<null>");
    kvdbx_set_err(&g_state, KVDBX_INVALID_ARG, "marker");
    EXPECT_EQ(c.code, kvdbx_map_http(&g_state, c.status, c.reply));
    EXPECT_EQ(c.code, kvdbx_last_code());
    EXPECT_STREQ(c.message, kvdbx_last_error());
    EXPECT_STREQ(c.summary, kvdbx_last_error_summary());
  }
}

TEST_F(ErrorSummary, SuccessRecordsNothingAndEveryOtherRecordedErrorEmptiesIt) {
  kvdbx_map_http(&g_state, 409, R"({"error_summary":"path/not_file/.."})");
  EXPECT_EQ(KVDBX_OK, kvdbx_map_http(&g_state, 200, R"({"error_summary":"other/"})"));
  EXPECT_STREQ("path/not_file/..", kvdbx_last_error_summary());
  kvdbx_set_err(&g_state, KVDBX_PROTOCOL, "bad metadata");
  EXPECT_STREQ("", kvdbx_last_error_summary());
  kvdbx_map_http(&g_state, 409, R"({"error_summary":"path/not_file/.."})");
  kvdbx_set_err(&g_state, KVDBX_OK, "ok");
  EXPECT_STREQ("", kvdbx_last_error_summary());
}

TEST_F(ErrorSummary, SummaryThatMayHoldACredentialIsDropped) {
  kvdbx_set_token("secret-access");
  kvdbx_set_refresh("secret-refresh", "app");
  const char *dropped[] = {
      R"({"error_summary":"invalid_access_token/sl.AbCdEf.."})",
      R"({"error_summary":"sl."})",
      R"({"error_summary":"bad token secret-access/"})",
      R"({"error_summary":"x/secret-refresh"})",
  };
  for (const char *reply : dropped) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(KVDBX_AUTH, kvdbx_map_http(&g_state, 401, reply));
    EXPECT_STREQ("", kvdbx_last_error_summary());
    EXPECT_STREQ("invalid_access_token / unauthorized", kvdbx_last_error());
  }
  // The application key is no secret, and an empty token matches nothing.
  EXPECT_EQ(KVDBX_BAD_REQUEST, kvdbx_map_http(&g_state, 409, R"({"error_summary":"app/"})"));
  EXPECT_STREQ("app/", kvdbx_last_error_summary());
  kvdbx_set_token("");
  kvdbx_set_refresh(nullptr, nullptr);
  EXPECT_EQ(KVDBX_BAD_REQUEST, kvdbx_map_http(&g_state, 409, R"({"error_summary":"path/x/"})"));
  EXPECT_STREQ("path/x/", kvdbx_last_error_summary());
}

TEST_F(ErrorSummary, LongSummaryIsCutOnACharacterBoundary) {
  std::string summary;
  while (summary.size() < 400) summary += "\xC3\xA9";  // é, two bytes each
  std::string reply = R"({"error_summary":")" + summary + "\"}";
  kvdbx_map_http(&g_state, 409, reply.c_str());
  std::string kept = kvdbx_last_error_summary();
  EXPECT_EQ(254u, kept.size());
  EXPECT_EQ(summary.substr(0, 254), kept);
  summary = "a" + summary;
  reply = R"({"error_summary":")" + summary + "\"}";
  kvdbx_map_http(&g_state, 409, reply.c_str());
  kept = kvdbx_last_error_summary();
  EXPECT_EQ(255u, kept.size());
  EXPECT_EQ(summary.substr(0, 255), kept);
}

TEST_F(ErrorSummary, ThroughTheFlatApi) {
  RecordingTransport transport;
  transport.install();
  kvdbx_set_token("tok");
  transport.push(http(409, R"({"error_summary":"path/not_folder/..","error":{}})"));
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_list("/a.txt"));
  EXPECT_STREQ("path/not_folder/..", kvdbx_last_error_summary());
  transport.push(broken("could not connect to the server"));
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_list("/a"));
  EXPECT_STREQ("", kvdbx_last_error_summary());
  transport.push(http(409, R"({"error_summary":"path/not_file/..","error":{}})"));
  char link[64];
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_locator("/folder", link, sizeof link));
  EXPECT_STREQ("conflict", kvdbx_last_error());
  EXPECT_STREQ("path/not_file/..", kvdbx_last_error_summary());
  transport.push(ok(page("", nullptr, false)));
  EXPECT_EQ(0, kvdbx_list("/a"));
  EXPECT_STREQ("", kvdbx_last_error_summary());
  // The token refresh's own reply is not a service reply: its refusal keeps no summary.
  kvdbx_set_refresh("r", "k");
  transport.push(http(401, R"({"error_summary":"expired_access_token/.."})"));
  transport.push(http(400, R"({"error":"invalid_grant","error_summary":"grant/"})"));
  EXPECT_EQ(-KVDBX_AUTH_EXPIRED, kvdbx_list("/a"));
  EXPECT_STREQ("refresh invalid_grant: the login must be renewed", kvdbx_last_error());
  EXPECT_STREQ("", kvdbx_last_error_summary());
  EXPECT_EQ(0, transport.outstanding());
}

}  // namespace
