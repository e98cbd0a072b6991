// Status mapping, the token refresh and the single retry of a rejected request.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "kvdbx.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;

constexpr char kTokenUrl[] = "https://api.dropboxapi.com/oauth2/token";
constexpr char kFormType[] = "application/x-www-form-urlencoded";
constexpr char kPath[] = "/2/files/get_metadata";
constexpr char kBody[] = "{\"path\":\"/a\"}";

// The 401 mapping looks for the bare word "expired_access_token" in the reply text, so this body
// maps to code 2 and kInvalid, under the same status, to code 1. Both lead the wrapper to a
// refresh.
constexpr char kExpired[] =
    "{\"error_summary\":\"expired_access_token/..\",\"error\":{\".tag\":\"expired_access_token\"}}";
constexpr char kInvalid[] =
    "{\"error_summary\":\"invalid_access_token/..\",\"error\":{\".tag\":\"invalid_access_token\"}}";

// The two raw literals join into one JSON object. "required_scope" is what the mapping adds to its
// message, giving "missing scope files.content.read", and this is the one 401 in these tests that
// must not lead to a refresh.
constexpr char kMissingScope[] =
    R"({"error_summary":"missing_scope/..","error":{".tag":"missing_scope",)"
    R"("required_scope":"files.content.read"}})";

// Steps that must leave an earlier error alone are checked with kvdbx_test::record_marker and
// expect_marker on the default client.
using RefreshBase = kvdbx_test::LibraryTest;

// ---- Status mapping ------------------------------------------------------------------------

// The mapping through a client of the test's own, whose account check the service answers (the
// request wrapper's test below runs on the default client).
using RefreshMapping = kvdbx_test::ClientRequestsTest;

TEST_F(RefreshMapping, MapsEveryStatusWithItsExactMessage) {
  struct Case {
    int64_t status;
    const char *reply;  // null: no reply text
    int code;
    const char *message;  // null: nothing recorded
    int retry_after;
  };
  const Case cases[] = {
      {400, "Error in call to API function \"files/list_folder\": Invalid authorization value",
       1, "invalid authorization (400 text/plain)", 0},
      {400, "Invalid authorization", 1, "invalid authorization (400 text/plain)", 0},
      {400, "bad authorization value in header", 1, "invalid authorization (400 text/plain)", 0},
      {400, "invalid authorization", 6, "bad request", 0},
      {400, "Authorization Value", 6, "bad request", 0},
      {400, "{\"error\":\"expired_access_token\"}", 6, "bad request", 0},
      {400, "", 6, "bad request", 0},
      {400, nullptr, 6, "bad request", 0},
      {401, kExpired, 2, "expired_access_token", 0},
      {401, "xexpired_access_tokenx", 2, "expired_access_token", 0},
      {401, kInvalid, 1, "invalid_access_token / unauthorized", 0},
      {401, "EXPIRED_ACCESS_TOKEN", 1, "invalid_access_token / unauthorized", 0},
      {401, kMissingScope, 1, "missing scope files.content.read", 0},
      {401, "missing_scope", 1, "missing scope", 0},
      {401, R"({"error":{".tag":"missing_scope","required_scope":"a b"}})", 1, "missing scope",
       0},
      {401, R"({"error":{".tag":"missing_scope","required_scope":7}})", 1, "missing scope", 0},
      {401, "expired access token", 1, "invalid_access_token / unauthorized", 0},
      {401, "", 1, "invalid_access_token / unauthorized", 0},
      {401, nullptr, 1, "invalid_access_token / unauthorized", 0},
      {409, "{\"error_summary\":\"path/not_found/.\"}", 3, "path not found", 0},
      {409, "not_found", 3, "path not found", 0},
      {409, "NOT_FOUND", 6, "conflict", 0},
      {409, "{\"error_summary\":\"path/conflict/file/\"}", 6, "conflict", 0},
      {409, nullptr, 6, "conflict", 0},
      {429, nullptr, 4, "rate limited; retry after 60s", 60},
      {429, "{\"error\":{\"retry_after\":5}} Retry-After: 5", 4, "rate limited; retry after 60s",
       60},
      {500, "Internal Server Error", 5, "HTTP 500", 0},
      {503, nullptr, 5, "HTTP 503", 0},
      {599, nullptr, 5, "HTTP 599", 0},
      {600, nullptr, 5, "HTTP 600", 0},
      {100000, nullptr, 5, "HTTP 100000", 0},
      {(int64_t{1} << 32) + 200, nullptr, 5, "HTTP 4294967496", 0},
      {INT64_MAX, nullptr, 5, "HTTP 9223372036854775807", 0},
      {200, nullptr, 0, nullptr, 0},
      {200, kExpired, 0, nullptr, 0},
      {201, nullptr, 0, nullptr, 0},
      {204, "", 0, nullptr, 0},
      {299, nullptr, 0, nullptr, 0},
      {199, nullptr, 6, "HTTP 199", 0},
      {100, nullptr, 6, "HTTP 100", 0},
      {300, nullptr, 6, "HTTP 300", 0},
      {302, "Found", 6, "HTTP 302", 0},
      {304, nullptr, 6, "HTTP 304", 0},
      {402, nullptr, 6, "HTTP 402", 0},
      {403, kInvalid, 6, "HTTP 403", 0},
      {404, "not_found", 6, "HTTP 404", 0},
      {408, nullptr, 6, "HTTP 408", 0},
      {410, nullptr, 6, "HTTP 410", 0},
      {428, nullptr, 6, "HTTP 428", 0},
      {430, nullptr, 6, "HTTP 430", 0},
      {499, nullptr, 6, "HTTP 499", 0},
      {0, nullptr, 6, "HTTP 0", 0},
      {-1, nullptr, 6, "HTTP -1", 0},
      {-500, nullptr, 6, "HTTP -500", 0},
      {INT64_MIN, nullptr, 6, "HTTP -9223372036854775808", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << (c.reply ? c.reply : "<null>"));
    // A previous 429 and a previous error: the mapping resets the one and, on success, keeps
    // the other.
    answered(429, nullptr);
    ASSERT_EQ(60, kvdbx_client_retry_after_s(client));
    record_marker(client);
    EXPECT_EQ(c.code, answered(c.status, c.reply));
    EXPECT_EQ(c.retry_after, kvdbx_client_retry_after_s(client));
    if (c.message) {
      expect_recorded(c.code, c.message);
    } else {
      expect_marker(client);
    }
  }
}

TEST_F(RefreshMapping, RetryHintLastsUntilTheNextMapping) {
  struct Step {
    int64_t status;
    int retry_after;
  };
  const Step steps[] = {{429, 60}, {429, 60}, {200, 0}, {429, 60}, {500, 0},
                        {429, 60}, {401, 0},  {0, 0},   {429, 60}};
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    SCOPED_TRACE(testing::Message() << "step " << i << " status " << steps[i].status);
    answered(steps[i].status, "x");
    EXPECT_EQ(steps[i].retry_after, kvdbx_client_retry_after_s(client));
  }
}

// Through the request wrapper: a 429 leaves 60, the next request's mapping clears it.
TEST_F(RefreshMapping, RetryHintAcrossRequests) {
  RecordingTransport transport;
  transport.install();
  kvdbx_set_token("t");
  // With usable refresh credentials in place, the single request counted below shows that a 429
  // itself stops the retry, not a lack of credentials.
  kvdbx_set_refresh("r", "k");
  transport.push(http(429, "{\"error\":\"too_many_requests\"}"));
  transport.push(ok("{}"));
  char *out = nullptr;
  int64_t status = 0;
  EXPECT_EQ(-1, rpc_with_refresh(&g_state, kPath, kBody, &out, &status));
  EXPECT_EQ(1u, transport.count());  // never retried
  EXPECT_EQ(429, status);
  EXPECT_EQ(KVDBX_RATE_LIMITED, kvdbx_last_code());
  EXPECT_STREQ("rate limited; retry after 60s", kvdbx_last_error());
  EXPECT_EQ(60, kvdbx_retry_after_s());
  // A rejected request still hands its reply text to the caller, who owns it and releases it with
  // std::free. It is released before the next call writes a new pointer to out.
  ASSERT_NE(nullptr, out);
  EXPECT_STREQ("{\"error\":\"too_many_requests\"}", out);
  std::free(out);
  EXPECT_EQ(0, rpc_with_refresh(&g_state, kPath, kBody, &out, &status));
  std::free(out);
  EXPECT_EQ(0, kvdbx_retry_after_s());
  // Success recorded nothing.
  EXPECT_EQ(KVDBX_RATE_LIMITED, kvdbx_last_code());
  EXPECT_STREQ("rate limited; retry after 60s", kvdbx_last_error());
  EXPECT_EQ(0, transport.outstanding());
}

// ---- Token refresh on its own --------------------------------------------------------------

class RefreshToken : public RefreshBase {
 protected:
  // The base is set up first, then the transport and credentials go on top. "old", "r" and "k" are
  // what the tests below expect to find again whenever a refresh must not store anything.
  void SetUp() override {
    RefreshBase::SetUp();
    transport.install();
    kvdbx_set_token("old");
    kvdbx_set_refresh("r", "k");
  }
  RecordingTransport transport;
};

TEST_F(RefreshToken, PostsTheGrantFormToTheTokenEndpoint) {
  transport.push(ok("{\"access_token\":\"new\",\"token_type\":\"bearer\"}"));
  kvdbx_test::record_marker(kvdbx_default_client());
  EXPECT_EQ(0, kvdbx_try_refresh(&g_state));
  ASSERT_EQ(1u, transport.count());
  EXPECT_EQ(kTokenUrl, transport.last().url);
  EXPECT_EQ("grant_type=refresh_token&refresh_token=r&client_id=k", transport.last().body);
  EXPECT_EQ(kFormType, transport.last().content_type);
  EXPECT_EQ(std::string::npos, transport.last().url.find("authorization"));
  EXPECT_EQ("new", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
  EXPECT_EQ("r", kvdbx_test::credential_of(kvdbx_default_client(), "refresh_token"));
  EXPECT_EQ("k", kvdbx_test::credential_of(kvdbx_default_client(), "app_key"));
  kvdbx_test::expect_marker(kvdbx_default_client());
  EXPECT_EQ(0, transport.outstanding());
}

// Both values go into a form body, where a raw "&" or "=" would start a new field and a raw "+"
// would be read as a space.
TEST_F(RefreshToken, PercentEncodesBothCredentials) {
  struct Case {
    const char *refresh;
    const char *key;
    const char *body;
  };
  // Encoding works byte by byte: the three UTF-8 bytes of the euro sign become %E2%82%AC. A space
  // becomes %20 rather than "+", "%" itself becomes %25, and letters, digits and "-._~" pass
  // unchanged.
  const Case cases[] = {
      {"a+b/c=d e&f", "k\xe2\x82\xacy",
       "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3Dd%20e%26f&client_id=k%E2%82%ACy"},
      {"-._~AZaz09", "%", "grant_type=refresh_token&refresh_token=-._~AZaz09&client_id=%25"},
      {"x", "=&?#", "grant_type=refresh_token&refresh_token=x&client_id=%3D%26%3F%23"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    // A transport for this row alone, so count() starts at zero and last() can only be this row's
    // request.
    RecordingTransport local;
    local.install();
    kvdbx_set_refresh(c.refresh, c.key);
    local.push(ok("{\"access_token\":\"n\"}"));
    EXPECT_EQ(0, kvdbx_try_refresh(&g_state));
    ASSERT_EQ(1u, local.count());
    EXPECT_EQ(kTokenUrl, local.last().url);
    EXPECT_EQ(c.body, local.last().body);
    EXPECT_EQ(kFormType, local.last().content_type);
  }
}

// Credentials are never sent cut short: a form body that would not fit its 4096 bytes declines
// the refresh, as absent credentials do, and the longest body that fits is sent whole.
TEST_F(RefreshToken, FormBodyTooLongForItsBufferDeclines) {
  const std::string prefix = "grant_type=refresh_token&refresh_token=";
  const std::string suffix = "&client_id=k";
  const std::string fits(4095 - prefix.size() - suffix.size(), 'r');
  kvdbx_set_refresh((fits + "r").c_str(), "k");
  kvdbx_test::record_marker(kvdbx_default_client());
  EXPECT_EQ(-1, kvdbx_try_refresh(&g_state));
  EXPECT_EQ(0u, transport.count());
  kvdbx_test::expect_marker(kvdbx_default_client());

  kvdbx_set_refresh(fits.c_str(), "k");
  transport.push(ok("{\"access_token\":\"n\"}"));
  EXPECT_EQ(0, kvdbx_try_refresh(&g_state));
  ASSERT_EQ(1u, transport.count());
  EXPECT_EQ(prefix + fits + suffix, transport.last().body);
}

TEST_F(RefreshToken, DeclinesSilentlyWithoutBothCredentials) {
  struct Case {
    const char *refresh;
    const char *key;
  };
  const Case cases[] = {{nullptr, "k"}, {"r", nullptr}, {nullptr, nullptr},
                        {"", "k"},      {"r", ""},      {"", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.refresh ? c.refresh : "<null>") << " / "
                                    << (c.key ? c.key : "<null>"));
    kvdbx_set_refresh(c.refresh, c.key);
    kvdbx_test::record_marker(kvdbx_default_client());
    EXPECT_EQ(-1, kvdbx_try_refresh(&g_state));
    kvdbx_test::expect_marker(kvdbx_default_client());
    EXPECT_EQ(0u, transport.count());
    EXPECT_EQ("old", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
  }
}

TEST_F(RefreshToken, RejectionsByStatus) {
  // A busy or failing token endpoint (429, 5xx) is the service's failure, mapped as any reply
  // (a 429 with its hint); the other refusals are the credentials', with the reply's
  // "error_description" as the summary, and leave the hint as it was.
  constexpr int kHintBefore = 60;
  // A summary holding a stored credential is never kept: a refresh token that no text holds.
  kvdbx_set_refresh("refresh-secret", "k");
  struct Case {
    int64_t status;
    std::optional<std::string> body;
    int code;
    const char *message;
    const char *summary;
    int retry_after;
  };
  const Case cases[] = {
      {400, std::string("{\"error\":\"invalid_grant\",\"error_description\":\"refresh token is "
                        "malformed\"}"),
       2, "refresh invalid_grant: the login must be renewed", "refresh token is malformed",
       kHintBefore},
      {401, std::string("invalid_grant"), 2, "refresh invalid_grant: the login must be renewed",
       "", kHintBefore},
      {201, std::string("{\"access_token\":\"new\"}"), 1, "refresh failed HTTP 201", "",
       kHintBefore},
      {204, std::nullopt, 1, "refresh failed HTTP 204", "", kHintBefore},
      {299, std::string("invalid_grant"), 2, "refresh invalid_grant: the login must be renewed",
       "", kHintBefore},
      {400, std::string("{\"error\":\"invalid_client\",\"error_description\":\"unknown app\"}"),
       1, "refresh failed HTTP 400", "unknown app", kHintBefore},
      {400, std::string("INVALID_GRANT"), 1, "refresh failed HTTP 400", "", kHintBefore},
      {400, std::nullopt, 1, "refresh failed HTTP 400", "", kHintBefore},
      {429, std::nullopt, 4, "token endpoint: rate limited; retry after 60s", "", 60},
      {429,
       std::string("{\"error_summary\":\"too_many_requests/..\",\"error\":{\"retry_after\":7}}"),
       4, "token endpoint: rate limited; retry after 7s", "too_many_requests/..", 7},
      {500, std::string("oops"), 5, "token endpoint: HTTP 500", "", 0},
      {503, std::string("Service Unavailable"), 5, "token endpoint: HTTP 503", "", 0},
      {0, std::nullopt, 1, "refresh failed HTTP 0", "", kHintBefore},
      {-1, std::nullopt, 1, "refresh failed HTTP -1", "", kHintBefore},
      {(int64_t{1} << 32) + 200, std::nullopt, 5, "token endpoint: HTTP 4294967496", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.body.value_or("<null>"));
    transport.push(http(c.status, c.body));
    g_state.retry_after_s = kHintBefore;
    const uint32_t serial = kvdbx_client_credentials_serial(kvdbx_default_client());
    EXPECT_EQ(-1, kvdbx_try_refresh(&g_state));
    EXPECT_EQ(c.code, kvdbx_last_code());
    EXPECT_STREQ(c.message, kvdbx_last_error());
    EXPECT_STREQ(c.summary, kvdbx_last_error_summary());
    EXPECT_EQ(c.retry_after, kvdbx_retry_after_s());
    EXPECT_EQ("old", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
    EXPECT_EQ("refresh-secret", kvdbx_test::credential_of(kvdbx_default_client(), "refresh_token"));
    EXPECT_EQ("k", kvdbx_test::credential_of(kvdbx_default_client(), "app_key"));
    EXPECT_EQ(serial, kvdbx_client_credentials_serial(kvdbx_default_client()));
    EXPECT_EQ(static_cast<int>(c.status), kvdbx_last_http_code());
  }
  EXPECT_EQ(0, transport.outstanding());
}

TEST_F(RefreshToken, ReplyWithoutUsableTokenIsAProtocolError) {
  const std::optional<std::string> bodies[] = {
      std::string("{\"access_token\":5,\"access_token\":\"x\"}"),
      std::string("{\"access_token\":null}"),
      std::string("{\"access_token\":[\"x\"]}"),
      std::string("{\"access_token\":{\"v\":\"x\"}}"),
      std::string("{}"),
      std::string("{\"token\":\"x\"}"),
      std::string("{\"Access_Token\":\"x\"}"),
      std::string("{\"nested\":{\"access_token\":\"x\"}}"),
      std::string("[{\"access_token\":\"x\"}]"),
      std::string("\"access_token\""),
      std::string("null"),
      std::string("{\"access_token\":\"x\"} trailing"),
      std::string("{\"access_token\":\"x\",}"),
      std::string("{'access_token':'x'}"),
      std::string("/*c*/{\"access_token\":\"x\"}"),
      std::string("access_token=x"),
      std::string(""),
      std::nullopt,
  };
  for (const auto &body : bodies) {
    SCOPED_TRACE(body.value_or("<null>"));
    transport.push(http(200, body));
    EXPECT_EQ(-1, kvdbx_try_refresh(&g_state));
    EXPECT_EQ(KVDBX_PROTOCOL, kvdbx_last_code());
    EXPECT_STREQ("refresh response missing access_token", kvdbx_last_error());
    EXPECT_EQ("old", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
  }
  EXPECT_EQ(0, transport.outstanding());
}

// The reply's access token, and its lifetime and new refresh token when it brings them; each
// stored credential that changed moves the serial on once.
TEST_F(RefreshToken, TakesTheTokenItsLifetimeAndANewRefreshToken) {
  struct Case {
    const char *body;
    const char *token;
    const char *refresh;  // the refresh token afterwards
    int64_t expires_in;   // -1: none given
  };
  const Case cases[] = {
      {"{\"access_token\":\"a\",\"access_token\":\"b\"}", "a", "r", -1},
      {"{\"refresh_token\":\"r2\",\"expires_in\":14400,\"access_token\":\"sl.X\"}", "sl.X", "r2",
       14400},
      {"{\"access_token\":\"n\",\"expires_in\":0}", "n", "r", 0},
      {"{\"access_token\":\"n\",\"refresh_token\":\"\",\"expires_in\":-5}", "n", "r", -1},
      {"{\"access_token\":\"n\",\"refresh_token\":7,\"expires_in\":\"14400\"}", "n", "r", -1},
      {" {\"access_token\" : \"a\\/b\\u00e9\"}\n", "a/b\xc3\xa9", "r", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    kvdbx_set_token("old");
    kvdbx_set_refresh("r", "k");
    g_state.expires_in = -1;
    const uint32_t serial = kvdbx_client_credentials_serial(kvdbx_default_client());
    transport.push(ok(c.body));
    EXPECT_EQ(0, kvdbx_try_refresh(&g_state));
    EXPECT_EQ(c.token, kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
    EXPECT_EQ(c.refresh, kvdbx_test::credential_of(kvdbx_default_client(), "refresh_token"));
    EXPECT_EQ("k", kvdbx_test::credential_of(kvdbx_default_client(), "app_key"));
    EXPECT_EQ(c.expires_in, g_state.expires_in);
    EXPECT_EQ(serial + 1, kvdbx_client_credentials_serial(kvdbx_default_client()));
  }
  EXPECT_EQ(0, transport.outstanding());
}

// The longest refresh token a refresh form carries with the app key "k": the form is
// "grant_type=refresh_token&refresh_token=" (39 bytes), the token percent-encoded,
// "&client_id=k" (12 bytes), 4095 bytes in all.
constexpr std::size_t kLongestRefresh = 4095 - 39 - 12;

// The longest refresh token is taken, and sent whole by the next refresh.
TEST_F(RefreshToken, TheLongestRefreshTokenAFormCarriesIsTakenAndSent) {
  const std::string longest(kLongestRefresh, 'r');
  transport.push(ok("{\"access_token\":\"n\",\"refresh_token\":\"" + longest + "\"}"));
  ASSERT_EQ(0, kvdbx_try_refresh(&g_state));
  EXPECT_EQ(longest, kvdbx_test::credential_of(kvdbx_default_client(), "refresh_token"));
  transport.push(ok("{\"access_token\":\"n2\"}"));
  ASSERT_EQ(0, kvdbx_try_refresh(&g_state));
  EXPECT_EQ(4095u, transport.last().body.size());
  EXPECT_EQ("n2", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
}

// A token that could not be sent as it came (empty, cut at a NUL, too long for the
// authorization value, or a refresh token too long for the refresh form, percent-encoded) is
// refused rather than stored.
TEST_F(RefreshToken, UnsendableTokensAreAProtocolError) {
  const std::string too_long(kMaxTokenLength + 1, 't');
  auto with_refresh = [](const std::string &refresh) {
    return "{\"access_token\":\"n\",\"refresh_token\":\"" + refresh + "\"}";
  };
  const char *const kTooLong =
      "refresh response refresh_token too long for a refresh form of 4095 bytes";
  const struct {
    std::string body;
    const char *message;
  } cases[] = {
      {"{\"access_token\":\"\"}", "refresh response missing access_token"},
      {"{\"access_token\":\"a\\u0000b\"}", "refresh response missing access_token"},
      {"{\"access_token\":\"" + too_long + "\"}", "refresh response missing access_token"},
      {"{\"access_token\":\"n\",\"refresh_token\":\"r\\u0000x\"}",
       "refresh response refresh_token unusable"},
      {with_refresh(std::string(kLongestRefresh + 1, 'r')), kTooLong},
      // Short as it comes, each byte three in the form.
      {with_refresh(std::string(kLongestRefresh / 3 + 1, '/')), kTooLong},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.body.substr(0, 60));
    transport.push(ok(k.body));
    EXPECT_EQ(-1, kvdbx_try_refresh(&g_state));
    EXPECT_EQ(KVDBX_PROTOCOL, kvdbx_last_code());
    EXPECT_STREQ(k.message, kvdbx_last_error());
    EXPECT_EQ("old", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
    EXPECT_EQ("r", kvdbx_test::credential_of(kvdbx_default_client(), "refresh_token"));
  }
  EXPECT_EQ(0u, kvdbx_client_credentials_serial(kvdbx_default_client()));
}

TEST_F(RefreshToken, TransportFailureIsRecordedByThePost) {
  transport.push(broken("Could not resolve host"));
  EXPECT_EQ(-1, kvdbx_try_refresh(&g_state));
  EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_last_code());
  EXPECT_STREQ("Could not resolve host", kvdbx_last_error());
  EXPECT_EQ("old", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));

  kvdbx_set_io(nullptr);
  EXPECT_EQ(-1, kvdbx_try_refresh(&g_state));
  EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
  EXPECT_STREQ("no kelvaron_io installed", kvdbx_last_error());
  EXPECT_EQ(1u, transport.count());
  EXPECT_EQ(0, transport.outstanding());
}

// ---- The retry wrapper ---------------------------------------------------------------------

// A transport of one table case's own, installed while the case runs: call() sends the request
// through the wrapper, and the reply it hands back is released with the case.
struct CaseTransport : RecordingTransport {
  // Declaring a CaseTransport is enough to route the requests that follow to it, in place of the
  // fixture's transport.
  CaseTransport() { install(); }
  // The destructor frees reply, so a copy would free the same text twice.
  CaseTransport(const CaseTransport &) = delete;
  CaseTransport &operator=(const CaseTransport &) = delete;
  ~CaseTransport() { std::free(reply); }
  // Each case calls this once. A second call would write over reply while the first text is still
  // owned here.
  int call() { return rpc_with_refresh(&g_state, kPath, kBody, &reply, &status); }
  char *reply = nullptr;
  int64_t status = 0;
};

class RefreshRetry : public RefreshBase {
 protected:
  void SetUp() override {
    RefreshBase::SetUp();
    transport.install();
    kvdbx_set_token("old");
    kvdbx_set_refresh("r", "k");
  }

  int call() { return rpc_with_refresh(&g_state, kPath, kBody, &out, &status); }
  // Frees the caller's reply first (null is fine for std::free), then checks that the wrapper
  // released the transport's texts on whatever path the test took, and only then tears down the
  // base.
  void TearDown() override {
    std::free(out);
    EXPECT_EQ(0, transport.outstanding());
    RefreshBase::TearDown();
  }

  void expect_service_request(size_t i, const std::string &encoded_token) {
    ASSERT_LT(i, transport.count());
    const auto &req = transport.requests()[i];
    EXPECT_EQ(api_url(kPath, encoded_token), req.url);
    EXPECT_EQ(kBody, req.body);
    EXPECT_EQ("application/json", req.content_type);
  }
  void expect_token_request(size_t i) {
    ASSERT_LT(i, transport.count());
    const auto &req = transport.requests()[i];
    EXPECT_EQ(kTokenUrl, req.url);
    EXPECT_EQ("grant_type=refresh_token&refresh_token=r&client_id=k", req.body);
    EXPECT_EQ(kFormType, req.content_type);
  }
  // A case's request that ended with `code` and `message`: no reply for the caller, the old
  // token kept, and every text of the case's transport released.
  static void expect_ended_without_reply(const CaseTransport &local, int code,
                                         const char *message) {
    EXPECT_EQ(code, kvdbx_last_code());
    EXPECT_STREQ(message, kvdbx_last_error());
    EXPECT_EQ(nullptr, local.reply);
    EXPECT_EQ("old", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
    EXPECT_EQ(0, local.outstanding());
  }

  RecordingTransport transport;
  char *out = nullptr;
  int64_t status = 0;
};

TEST_F(RefreshRetry, ExpiredTokenIsRenewedAndTheRequestRepeated) {
  transport.push(http(401, kExpired));
  transport.push(ok("{\"access_token\":\"new+tok\"}"));
  transport.push(ok("{\"name\":\"a\"}"));
  EXPECT_EQ(0, call());
  ASSERT_EQ(3u, transport.count());
  expect_service_request(0, "old");
  expect_token_request(1);
  expect_service_request(2, "new%2Btok");
  EXPECT_EQ("new+tok", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
  EXPECT_EQ("r", kvdbx_test::credential_of(kvdbx_default_client(), "refresh_token"));
  EXPECT_EQ("k", kvdbx_test::credential_of(kvdbx_default_client(), "app_key"));
  ASSERT_NE(nullptr, out);
  EXPECT_STREQ("{\"name\":\"a\"}", out);
  EXPECT_EQ(200, status);
  EXPECT_EQ(200, kvdbx_last_http_code());
  // Success records nothing: the first rejection is still what is reported.
  EXPECT_EQ(KVDBX_AUTH_EXPIRED, kvdbx_last_code());
  EXPECT_STREQ("expired_access_token", kvdbx_last_error());
}

TEST_F(RefreshRetry, AuthorizationRejectionsTriggerTheRefresh) {
  struct Case {
    int64_t status;
    const char *body;
    int code;
    const char *message;
  };
  // The refresh follows code 1 as well as code 2, and a 400 that maps to code 1 as well as a 401.
  // An absent reply text doesn't prevent it.
  const Case cases[] = {
      {401, kExpired, 2, "expired_access_token"},
      {401, kInvalid, 1, "invalid_access_token / unauthorized"},
      {401, nullptr, 1, "invalid_access_token / unauthorized"},
      {400, "Error in call to API function: Invalid authorization value", 1,
       "invalid authorization (400 text/plain)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << (c.body ? c.body : "<null>"));
    CaseTransport local;
    // The previous case stored "new", while the first request of this one is expected to carry
    // "old".
    kvdbx_set_token("old");
    local.push(http(c.status, c.body ? std::optional<std::string>(c.body) : std::nullopt));
    local.push(ok("{\"access_token\":\"new\"}"));
    local.push(ok("{}"));
    EXPECT_EQ(0, local.call());
    ASSERT_EQ(3u, local.count());
    EXPECT_EQ(api_url(kPath, "old"), local.requests()[0].url);
    EXPECT_EQ(kTokenUrl, local.requests()[1].url);
    EXPECT_EQ(api_url(kPath, "new"), local.requests()[2].url);
    EXPECT_EQ(local.requests()[0].body, local.requests()[2].body);
    EXPECT_EQ(c.code, kvdbx_last_code());
    EXPECT_STREQ(c.message, kvdbx_last_error());
    // The caller's reply is still held at this point, so it isn't among the texts that
    // outstanding() counts.
    EXPECT_EQ(0, local.outstanding());
  }
  // The last case's transport is gone by now, so the fixture's own is put back before TearDown.
  transport.install();
}

TEST_F(RefreshRetry, SecondRejectionIsReturnedWithoutAnotherRefresh) {
  transport.push(http(401, kExpired));
  transport.push(ok("{\"access_token\":\"new\"}"));
  transport.push(http(401, kInvalid));
  transport.set_fallback(ok("{\"access_token\":\"newer\"}"));
  EXPECT_EQ(-1, call());
  ASSERT_EQ(3u, transport.count());
  expect_service_request(0, "old");
  expect_token_request(1);
  expect_service_request(2, "new");
  EXPECT_EQ(KVDBX_AUTH, kvdbx_last_code());
  EXPECT_STREQ("invalid_access_token / unauthorized", kvdbx_last_error());
  EXPECT_EQ("new", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
  ASSERT_NE(nullptr, out);
  EXPECT_STREQ(kInvalid, out);
  EXPECT_EQ(401, status);
}

// The limit of one refresh doesn't depend on the kind of rejection: a second expired_access_token
// would call for a renewal too, but is returned.
TEST_F(RefreshRetry, SecondExpiredRejectionIsReturnedToo) {
  transport.push(http(401, kExpired));
  transport.push(ok("{\"access_token\":\"new\"}"));
  transport.push(http(401, kExpired));
  EXPECT_EQ(-1, call());
  EXPECT_EQ(3u, transport.count());
  EXPECT_EQ(KVDBX_AUTH_EXPIRED, kvdbx_last_code());
  EXPECT_STREQ("expired_access_token", kvdbx_last_error());
}

// The repetition is mapped like a first request, so its "path not found" replaces the expired
// token as the recorded error, and its reply and status reach the caller.
TEST_F(RefreshRetry, RepetitionFailingOtherwiseIsReturned) {
  transport.push(http(401, kExpired));
  transport.push(ok("{\"access_token\":\"new\"}"));
  transport.push(http(409, "{\"error_summary\":\"path/not_found/\"}"));
  EXPECT_EQ(-1, call());
  EXPECT_EQ(3u, transport.count());
  EXPECT_EQ(KVDBX_NOT_FOUND, kvdbx_last_code());
  EXPECT_STREQ("path not found", kvdbx_last_error());
  ASSERT_NE(nullptr, out);
  EXPECT_STREQ("{\"error_summary\":\"path/not_found/\"}", out);
  EXPECT_EQ(409, status);
}

TEST_F(RefreshRetry, WithoutRefreshCredentialsTheRejectionIsHandedToTheCaller) {
  struct Case {
    const char *refresh;
    const char *key;
  };
  // With a null credential the wrapper never starts a refresh, so the rejected reply is not
  // released and goes to the caller.
  const Case cases[] = {{nullptr, nullptr}, {"r", nullptr}, {nullptr, "k"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.refresh ? c.refresh : "<null>") << " / "
                                    << (c.key ? c.key : "<null>"));
    CaseTransport local;
    kvdbx_set_refresh(c.refresh, c.key);
    local.push(http(401, kInvalid));
    EXPECT_EQ(-1, local.call());
    EXPECT_EQ(1u, local.count());
    EXPECT_EQ(KVDBX_AUTH, kvdbx_last_code());
    EXPECT_STREQ("invalid_access_token / unauthorized", kvdbx_last_error());
    ASSERT_NE(nullptr, local.reply);
    EXPECT_STREQ(kInvalid, local.reply);
    EXPECT_EQ(401, local.status);
    EXPECT_EQ(0, local.outstanding());
  }
  transport.install();
}

// Present but empty credentials reach the refresh, which declines: the rejection stays, and
// the reply was already released.
TEST_F(RefreshRetry, EmptyRefreshCredentialsSendNoTokenRequest) {
  struct Case {
    const char *refresh;
    const char *key;
    const char *body;
    int code;
    const char *message;
  };
  const Case cases[] = {
      {"r", "", kInvalid, 1, "invalid_access_token / unauthorized"},
      {"", "k", kExpired, 2, "expired_access_token"},
      {"", "", kExpired, 2, "expired_access_token"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    CaseTransport local;
    kvdbx_set_refresh(c.refresh, c.key);
    local.push(http(401, c.body));
    EXPECT_EQ(-1, local.call());
    EXPECT_EQ(1u, local.count());
    expect_ended_without_reply(local, c.code, c.message);
  }
  transport.install();
}

TEST_F(RefreshRetry, FailedRefreshEndsTheRequest) {
  struct Case {
    Reply token_reply;
    int code;
    const char *message;
  };
  // The refresh's own error replaces the rejection recorded before it: a 503 from the token
  // endpoint gives 5, not the 2 of the expired token. Code 9 is KVDBX_PROTOCOL. The last row fails
  // without an error text, and the message falls back to "transport failure".
  const Case cases[] = {
      {http(400, "{\"error\":\"invalid_grant\"}"), 2, "refresh invalid_grant: the login must be renewed"},
      {http(201, "{\"access_token\":\"new\"}"), 1, "refresh failed HTTP 201"},
      {http(503, std::nullopt), 5, "token endpoint: HTTP 503"},
      {http(429, "{\"error\":{\"retry_after\":3}}"), 4,
       "token endpoint: rate limited; retry after 3s"},
      {ok("{\"access_token\":7,\"access_token\":\"new\"}"), 9,
       "refresh response missing access_token"},
      {ok("not json"), 9, "refresh response missing access_token"},
      {broken("TLS handshake failed"), 5, "TLS handshake failed"},
      {Reply{0, std::nullopt, std::nullopt, 1, true}, 5, "transport failure"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    CaseTransport local;
    kvdbx_set_token("old");
    local.push(http(401, kExpired));
    local.push(c.token_reply);
    // A repetition sent in spite of the failed refresh would succeed on this reply, and show as a
    // third request and a result of 0.
    local.set_fallback(ok("{}"));
    EXPECT_EQ(-1, local.call());
    ASSERT_EQ(2u, local.count());
    EXPECT_EQ(api_url(kPath, "old"), local.requests()[0].url);
    EXPECT_EQ(kTokenUrl, local.requests()[1].url);
    expect_ended_without_reply(local, c.code, c.message);
  }
  transport.install();
}

// An empty token cannot be sent: the refresh fails and the request is not repeated.
TEST_F(RefreshRetry, EmptyNewTokenEndsTheRequest) {
  transport.push(http(401, kExpired));
  transport.push(ok("{\"access_token\":\"\"}"));
  EXPECT_EQ(-1, call());
  EXPECT_EQ(2u, transport.count());
  EXPECT_EQ(KVDBX_PROTOCOL, kvdbx_last_code());
  EXPECT_EQ("old", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
}

TEST_F(RefreshRetry, TransportFailureOfTheRepetition) {
  transport.push(http(401, kExpired));
  transport.push(ok("{\"access_token\":\"new\"}"));
  transport.push(Reply{0, std::string("half"), std::string("connection reset"), 1, true});
  EXPECT_EQ(-1, call());
  EXPECT_EQ(3u, transport.count());
  EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_last_code());
  EXPECT_STREQ("connection reset", kvdbx_last_error());
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ("new", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
}

TEST_F(RefreshRetry, TransportFailureOfTheFirstRequest) {
  // Neither a body nor an error text. The failure is final: no refresh follows, out stays null and
  // status stays 0.
  transport.push(Reply{0, std::nullopt, std::nullopt, 7, false});
  EXPECT_EQ(-1, call());
  EXPECT_EQ(1u, transport.count());
  EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_last_code());
  EXPECT_STREQ("transport failure", kvdbx_last_error());
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, status);
}

TEST_F(RefreshRetry, OtherFailuresAreNeverRetried) {
  struct Case {
    int64_t status;
    const char *body;
    int code;
    const char *message;
  };
  const Case cases[] = {
      {409, "{\"error_summary\":\"path/not_found/..\"}", 3, "path not found"},
      {409, "{\"error_summary\":\"path/malformed_path/\"}", 6, "conflict"},
      {429, "", 4, "rate limited; retry after 60s"},
      {500, "", 5, "HTTP 500"},
      {503, "", 5, "HTTP 503"},
      {400, "expired_access_token", 6, "bad request"},
      {403, kExpired, 6, "HTTP 403"},
      {302, "", 6, "HTTP 302"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    CaseTransport local;
    local.push(http(c.status, c.body));
    EXPECT_EQ(-1, local.call());
    EXPECT_EQ(1u, local.count());
    EXPECT_EQ(c.code, kvdbx_last_code());
    EXPECT_STREQ(c.message, kvdbx_last_error());
    ASSERT_NE(nullptr, local.reply);
    EXPECT_STREQ(c.body, local.reply);
    EXPECT_EQ(c.status, local.status);
    EXPECT_EQ("old", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
    EXPECT_EQ(0, local.outstanding());
  }
  transport.install();
}

// A renewed token has the scopes of the old one: a missing scope is reported, not refreshed,
// and the summary names the scope.
TEST_F(RefreshRetry, MissingScopeIsNotRefreshed) {
  kvdbx_set_refresh("refresh-secret", "k");
  transport.push(http(401, kMissingScope));
  transport.set_fallback(ok("{\"access_token\":\"new\"}"));
  EXPECT_EQ(-1, call());
  EXPECT_EQ(1u, transport.count());
  EXPECT_EQ(KVDBX_AUTH, kvdbx_last_code());
  EXPECT_STREQ("missing scope files.content.read", kvdbx_last_error());
  EXPECT_STREQ("missing_scope/files.content.read", kvdbx_last_error_summary());
  EXPECT_EQ("old", kvdbx_test::credential_of(kvdbx_default_client(), "access_token"));
  ASSERT_NE(nullptr, out);
  EXPECT_STREQ(kMissingScope, out);
}

TEST_F(RefreshRetry, SuccessLeavesTheEarlierErrorRecorded) {
  kvdbx_test::record_marker(kvdbx_default_client());
  transport.push(ok("{}"));
  EXPECT_EQ(0, call());
  EXPECT_EQ(1u, transport.count());
  kvdbx_test::expect_marker(kvdbx_default_client());
  ASSERT_NE(nullptr, out);
  EXPECT_STREQ("{}", out);
}

// Each rejected request gets its own single refresh.
TEST_F(RefreshRetry, EachRequestRefreshesAtMostOnce) {
  // Queues two full rounds of rejection, grant and success, one for each of the two calls below.
  for (const char *token : {"t1", "t2"}) {
    transport.push(http(401, kExpired));
    transport.push(ok(std::string("{\"access_token\":\"") + token + "\"}"));
    transport.push(ok("{}"));
  }
  EXPECT_EQ(0, call());
  // The first reply is released before the second call. Clearing the pointer keeps TearDown from
  // freeing it again should that call leave out unwritten.
  std::free(out);
  out = nullptr;
  EXPECT_EQ(0, call());
  ASSERT_EQ(6u, transport.count());
  expect_service_request(0, "old");
  expect_token_request(1);
  expect_service_request(2, "t1");
  // The second request starts with "t1", the token the first one stored. Having refreshed before
  // doesn't count against it, as the limit holds for one call of the wrapper.
  expect_service_request(3, "t1");
  expect_token_request(4);
  expect_service_request(5, "t2");
}

// The missing transport is found before anything is sent. It isn't an authorization failure, so no
// refresh is tried although credentials are set.
TEST_F(RefreshRetry, NoTransportFailsBeforeSending) {
  kvdbx_set_io(nullptr);
  EXPECT_EQ(-1, call());
  EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
  EXPECT_STREQ("no kelvaron_io installed", kvdbx_last_error());
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0u, transport.count());
}

}  // namespace
