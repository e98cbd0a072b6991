// The service's own word on a failure: the wait a 429 asks for, and the "error_summary" of the
// last failed reply, kept free of credentials.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;

// The status mapping through a client of the test's own: the service answers its account check.
using ErrorSummary = ClientRequestsTest;

std::string rate_limited(const std::string &retry_after) {
  return R"({"error_summary":"too_many_requests/..","error":{"reason":{".tag":)"
         R"("too_many_requests"},"retry_after":)" +
         retry_after + "}}";
}

TEST_F(ErrorSummary, RetryHintIsTheServicesWhenSane) {
  struct Case {
    std::string reply;
    int hint;
    bool given;  // the service's own wait, not the fallback
  };
  const Case cases[] = {
      {rate_limited("300"), 300, true},
      {rate_limited("2"), 2, true},
      {rate_limited("0"), 0, true},
      {rate_limited("86400"), 86400, true},
      {rate_limited("60"), 60, true},
      {rate_limited("86401"), 60, false},
      {rate_limited("-1"), 60, false},
      {rate_limited("2.5"), 60, false},
      {rate_limited("\"5\""), 60, false},
      {rate_limited("null"), 60, false},
      {rate_limited("99999999999999999999"), 60, false},
      // Only the first "retry_after" of the "error" object counts, and only there.
      {R"({"error":{"retry_after":"x","retry_after":5}})", 60, false},
      {R"({"error":{"retry_after":7,"retry_after":5}})", 7, true},
      {R"({"retry_after":5,"error":{}})", 60, false},
      {R"({"error":"too_many_requests","retry_after":5})", 60, false},
      {R"({"error":[{"retry_after":5}]})", 60, false},
      // A reply that is not strict JSON names no wait.
      {R"({"error":{"retry_after":5}} Retry-After: 5)", 60, false},
      {R"({"error":{"retry_after":5},})", 60, false},
      {"", 60, false},
      {"too many requests", 60, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    // A hint left by an earlier refusal is not kept.
    answered(429, rate_limited("12345").c_str());
    EXPECT_EQ(KVDBX_RATE_LIMITED, answered(429, c.reply.c_str()));
    EXPECT_EQ(c.hint, kvdbx_client_retry_after_s(client));
    EXPECT_EQ(c.given ? 1 : 0, kvdbx_client_retry_after_given(client));
    EXPECT_EQ(KVDBX_FAILURE_TRANSIENT, kvdbx_client_failure_class(client));
    EXPECT_EQ(KVDBX_RATE_LIMITED, kvdbx_client_last_code(client));
    EXPECT_EQ("rate limited; retry after " + std::to_string(c.hint) + "s",
              kvdbx_client_last_error(client));
  }
  EXPECT_EQ(KVDBX_RATE_LIMITED, answered(429, nullptr));
  EXPECT_EQ(60, kvdbx_client_retry_after_s(client));
  EXPECT_EQ(0, kvdbx_client_retry_after_given(client));
  EXPECT_STREQ("", kvdbx_client_last_error_summary(client));
  // Any other status still clears the hint.
  answered(429, rate_limited("2").c_str());
  EXPECT_EQ(1, kvdbx_client_retry_after_given(client));
  EXPECT_EQ(KVDBX_TRANSPORT, answered(500, rate_limited("2").c_str()));
  EXPECT_EQ(0, kvdbx_client_retry_after_s(client));
  EXPECT_EQ(0, kvdbx_client_retry_after_given(client));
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
    record_marker(client);
    EXPECT_EQ(c.code, answered(c.status, c.reply));
    EXPECT_EQ(c.code, kvdbx_client_last_code(client));
    EXPECT_STREQ(c.message, kvdbx_client_last_error(client));
    EXPECT_STREQ(c.summary, kvdbx_client_last_error_summary(client));
  }
}

TEST_F(ErrorSummary, SuccessRecordsNothingAndEveryOtherRecordedErrorEmptiesIt) {
  answered(409, R"({"error_summary":"path/not_file/.."})");
  EXPECT_EQ(KVDBX_OK, answered(200, R"({"error_summary":"other/"})"));
  EXPECT_STREQ("path/not_file/..", kvdbx_client_last_error_summary(client));
  // An error of the client's own ...
  record_marker(client);
  EXPECT_STREQ("", kvdbx_client_last_error_summary(client));
  answered(409, R"({"error_summary":"path/not_file/.."})");
  // ... and the "ok" of a successful listing.
  rt.push(ok(page("", nullptr, false)));
  ASSERT_EQ(0, kvdbx_client_list(client, "/a"));
  EXPECT_STREQ("ok", kvdbx_client_last_error(client));
  EXPECT_STREQ("", kvdbx_client_last_error_summary(client));
}

TEST_F(ErrorSummary, SummaryThatMayHoldACredentialIsDropped) {
  kvdbx_client_set_token(client, "secret-access");
  // Without the application key a refused token is not renewed: the refusal is the reply's.
  kvdbx_client_set_refresh(client, "secret-refresh", nullptr);
  const char *dropped[] = {
      R"({"error_summary":"invalid_access_token/sl.AbCdEf.."})",
      R"({"error_summary":"sl."})",
      R"({"error_summary":"bad token secret-access/"})",
      R"({"error_summary":"x/secret-refresh"})",
  };
  for (const char *reply : dropped) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(KVDBX_AUTH, answered(401, reply));
    EXPECT_STREQ("", kvdbx_client_last_error_summary(client));
    EXPECT_STREQ("invalid_access_token / unauthorized", kvdbx_client_last_error(client));
  }
  // The application key is no secret, and an empty token matches nothing.
  kvdbx_client_set_refresh(client, "secret-refresh", "app");
  EXPECT_EQ(KVDBX_BAD_REQUEST, answered(409, R"({"error_summary":"app/"})"));
  EXPECT_STREQ("app/", kvdbx_client_last_error_summary(client));
  kvdbx_client_set_token(client, "");
  kvdbx_client_set_refresh(client, nullptr, nullptr);
  EXPECT_EQ(KVDBX_BAD_REQUEST, answered(409, R"({"error_summary":"path/x/"})"));
  EXPECT_STREQ("path/x/", kvdbx_client_last_error_summary(client));
}

TEST_F(ErrorSummary, LongSummaryIsCutOnACharacterBoundary) {
  std::string summary;
  while (summary.size() < 400) summary += "\xC3\xA9";  // é, two bytes each
  std::string reply = R"({"error_summary":")" + summary + "\"}";
  answered(409, reply.c_str());
  std::string kept = kvdbx_client_last_error_summary(client);
  EXPECT_EQ(254u, kept.size());
  EXPECT_EQ(summary.substr(0, 254), kept);
  summary = "a" + summary;
  reply = R"({"error_summary":")" + summary + "\"}";
  answered(409, reply.c_str());
  kept = kvdbx_client_last_error_summary(client);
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


// ---- Every form of every credential the client has held ----------------------------------------

// The client's credentials: a token with characters that percent-encoding changes, a refresh
// token, and those they replaced.
constexpr char kToken[] = "AbCdEfGhIjKlMnOp+QrSt/UvWxYz0123456789=";
constexpr char kRefresh[] = "Refresh-Token_0123456789abcdefXYZ";
constexpr char kOldToken[] = "OldAccessToken0123456789abcdefghijk";
constexpr char kOldRefresh[] = "OldRefreshToken0123456789abcdefgh";
constexpr char kRenewed[] = "RenewedAccessToken0123456789abcdefgh";

std::string upper(std::string s) {
  for (char &ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}
std::string lower(std::string s) {
  for (char &ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}
// Percent-encoding of everything but letters and digits, in upper- or lower-case hexadecimal,
// with '+' for a space where a form would carry one.
std::string encoded(const std::string &s, bool lower_hex, bool plus_for_space = false) {
  const char *hex = lower_hex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      out += static_cast<char>(ch);
    } else if (ch == ' ' && plus_for_space) {
      out += '+';
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// The texts in which a service or transport may echo a credential.
std::vector<std::string> echoes_of(const std::string &secret) {
  const std::string bearer = "Bearer " + secret;
  return {
      secret,
      "x/" + secret + "/..",
      encoded(secret, false),
      encoded(secret, true),
      encoded(bearer, false),               // Bearer%20..., as the URL carries it
      encoded(bearer, true, true),          // Bearer+..., as a form would carry it
      "authorization=" + encoded(encoded(bearer, false), false),  // encoded twice
      upper(secret),
      lower(secret),
      "bad " + secret.substr(0, secret.size() - 1) + " x",  // cut short by its last character
      secret.substr(1),                                    // and by its first
      "mid " + secret.substr(4, 16) + " mid",               // 16 characters from its middle
      "refresh_token=" + encoded(secret, false) + "&client_id=app",
  };
}

// A summary the service sends, as an error reply of a 409.
std::string summary_reply(const std::string &summary) {
  std::string escaped;
  for (char ch : summary) {
    if (ch == '"' || ch == '\\') escaped += '\\';
    escaped += ch;
  }
  return R"({"error_summary":")" + escaped + R"(","error":{".tag":"other"}})";
}

// The flat API and a client of its own: the same rule on both faces.
struct SecretFace {
  const char *name;
  kvdbx_client *(*client)();
};
const SecretFace kSecretFaces[] = {
    {"flat", [] { return kvdbx_default_client(); }},
    {"client", [] { return kvdbx_client_new(); }},
};

class Credentials : public LibraryTest {
 protected:
  // A client that held kOldToken and kOldRefresh before kToken and kRefresh, and then had its
  // token renewed to kRenewed by a refresh.
  kvdbx_client *holding_credentials(const SecretFace &face) {
    kvdbx_client *c = face.client();
    rt = RecordingTransport();
    io = rt.io();
    kvdbx_client_set_io(c, &io);
    EXPECT_EQ(0, kvdbx_client_load_settings(
                     c, (std::string(R"({"access_token":")") + kOldToken +
                         R"(","refresh_token":")" + kOldRefresh + R"(","app_key":"app"})")
                            .c_str()));
    kvdbx_client_set_refresh(c, kRefresh, "app");
    kvdbx_client_set_token(c, kToken);
    rt.push(http(401, R"({"error_summary":"expired_access_token/"})"));
    rt.push(ok(std::string(R"({"access_token":")") + kRenewed + "\"}"));
    rt.push(ok("{}"));
    EXPECT_EQ(0, kvdbx_client_check(c));
    EXPECT_EQ(3u, rt.count());
    return c;
  }
  void release(kvdbx_client *c) { kvdbx_client_free(c); }

  RecordingTransport rt;
  kelvaron_io io{};
};

// A summary or a transport's text holding any form of a credential that the client holds or
// held is never passed on; the same text without it is.
TEST_F(Credentials, NoFormOfACredentialPasses) {
  for (const SecretFace &face : kSecretFaces) {
    SCOPED_TRACE(face.name);
    kvdbx_client *c = holding_credentials(face);
    ASSERT_NE(nullptr, c);
    for (const char *secret : {kToken, kRefresh, kOldToken, kOldRefresh, kRenewed}) {
      for (const std::string &echo : echoes_of(secret)) {
        SCOPED_TRACE(echo);
        rt.push(http(409, summary_reply("path/" + echo)));
        EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_stat(c, "/a", nullptr, nullptr, nullptr, 0,
                                                        nullptr, 0));
        EXPECT_STREQ("", kvdbx_client_last_error_summary(c));
        EXPECT_STREQ("conflict", kvdbx_client_last_error(c));
        rt.push(broken("failed for " + echo));
        EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_client_check(c));
        EXPECT_STREQ("transport failure (its text withheld: it may hold a credential)",
                     kvdbx_client_last_error(c));
      }
    }
    // What holds no credential passes, 15 characters of one included.
    const std::string short_run = std::string(kRenewed).substr(0, 15);
    for (const std::string &text : {std::string("path/not_file/.."), "x " + short_run + " x",
                                    std::string("app/"), lower(short_run)}) {
      SCOPED_TRACE(text);
      rt.push(http(409, summary_reply(text)));
      EXPECT_EQ(-KVDBX_BAD_REQUEST,
                kvdbx_client_stat(c, "/a", nullptr, nullptr, nullptr, 0, nullptr, 0));
      EXPECT_EQ(text, kvdbx_client_last_error_summary(c));
      rt.push(broken(text));
      EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_client_check(c));
      EXPECT_EQ(text, kvdbx_client_last_error(c));
    }
    EXPECT_EQ(0, rt.outstanding());
    release(c);
  }
}

// A short credential (a test's, a host's own) counts whole, as a word of its own: inside a
// longer word it is no credential.
TEST_F(Credentials, ShortCredentialCountsAsAWord) {
  kvdbx_set_token("tok");
  RecordingTransport t;
  t.install();
  const struct {
    const char *text;
    bool withheld;
  } cases[] = {
      {"no access_token", false}, {"stokes", false},     {"token tok rejected", true},
      {"Bearer%20TOK", true},     {"Bearer+tok", true},  {"x/tok/..", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    t.push(http(409, summary_reply(c.text)));
    EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_list("/a"));
    EXPECT_STREQ(c.withheld ? "" : c.text, kvdbx_last_error_summary());
  }
}

// The client remembers the 16 credentials it held last; releasing it releases them (the
// sanitizers' leak check watches).
TEST_F(Credentials, FormerCredentialsAreBounded) {
  kvdbx_client *c = kvdbx_client_new();
  ASSERT_NE(nullptr, c);
  RecordingTransport t;
  kelvaron_io tio = t.io();
  kvdbx_client_set_io(c, &tio);
  // Tokens that share no run of 16 characters, as random ones do not.
  std::vector<std::string> tokens;
  uint32_t seed = 12345;
  for (int i = 0; i < 20; i++) {
    std::string token;
    for (int k = 0; k < 24; k++) {
      seed = seed * 1103515245u + 12345u;
      token += "abcdefghijklmnopqrstuvwxyz0123456789"[(seed >> 16) % 36];
    }
    tokens.push_back(token);
    kvdbx_client_set_token(c, tokens.back().c_str());
    kvdbx_client_set_token(c, tokens.back().c_str());  // the same again is remembered once
  }
  kvdbx_client_set_token(c, "CURRENT-TOKEN-NOW-HELD");
  for (int i = 0; i < 20; i++) {
    SCOPED_TRACE(i);
    t.push(http(409, summary_reply("x/" + tokens[static_cast<size_t>(i)])));
    EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_check(c));
    // The four oldest have been forgotten.
    EXPECT_EQ(i < 4 ? "x/" + tokens[static_cast<size_t>(i)] : "",
              std::string(kvdbx_client_last_error_summary(c)));
  }
  kvdbx_client_free(c);
}

}  // namespace
