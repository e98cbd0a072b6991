// The four service requests: their endpoints and exact bodies, and how they fail before
// anything is sent.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;

using Call = std::function<int(char **, int64_t *)>;

// The lambda copies the two pointers, not the text behind them, so whatever is passed as path or
// cursor must outlive the returned Call. The literals used in the tables below do. Nothing is sent
// until a loop runs the Call with its own reply and status.
Call list(const char *path, const char *cursor, int limit) {
  return [=](char **reply, int64_t *status) {
    return kvdbx_rpc_list_folder(&g_state, path, cursor, limit, reply, status);
  };
}
Call metadata(const char *path) {
  return [=](char **reply, int64_t *status) {
    return kvdbx_rpc_get_metadata(&g_state, path, reply, status);
  };
}
Call temp_link(const char *path) {
  return [=](char **reply, int64_t *status) {
    return kvdbx_rpc_get_temp_link(&g_state, path, reply, status);
  };
}
Call account() {
  return [](char **reply, int64_t *status) {
    return kvdbx_rpc_get_current_account(&g_state, reply, status);
  };
}

constexpr char kList[] = "/2/files/list_folder";
constexpr char kContinue[] = "/2/files/list_folder/continue";
constexpr char kMetadata[] = "/2/files/get_metadata";
constexpr char kTempLink[] = "/2/files/get_temporary_link";
constexpr char kAccount[] = "/2/users/get_current_account";

// One table row. A null body marks a row whose loop never looks at the body; a loop that compares
// c.body with the recorded std::string needs it set, since that comparison may not be given a null
// pointer.
struct Case {
  const char *what;
  Call call;
  const char *endpoint;
  const char *body;
};

// Each of the five requests once, for `path` where it takes one (the continuation sends the
// cursor "c"), in tables that check the outcome rather than the body.
std::vector<Case> each_request(const char *path) {
  return {
      {"list", list(path, nullptr, 2000), kList, nullptr},
      {"continue", list(nullptr, "c", 0), kContinue, nullptr},
      {"metadata", metadata(path), kMetadata, nullptr},
      {"link", temp_link(path), kTempLink, nullptr},
      {"account", account(), kAccount, nullptr},
  };
}

using RequestsBase = RecordedRequestsTest;

class RequestsBodies : public RequestsBase {};

TEST_F(RequestsBodies, EachRequestSendsItsExactBodyToItsEndpoint) {
  const Case cases[] = {
      {"root, no limit", list(nullptr, nullptr, 0), kList, "{\"path\":\"\"}"},
      {"root, limit", list(nullptr, nullptr, 2000), kList, "{\"path\":\"\",\"limit\":2000}"},
      {"empty path", list("", nullptr, 2000), kList, "{\"path\":\"\",\"limit\":2000}"},
      {"folder, limit", list("/Music", nullptr, 2000), kList,
       "{\"path\":\"/Music\",\"limit\":2000}"},
      {"folder, limit 0", list("/Music", nullptr, 0), kList, "{\"path\":\"/Music\"}"},
      {"limit 1", list("/Music", nullptr, 1), kList, "{\"path\":\"/Music\",\"limit\":1}"},
      {"limit max", list("/Music", nullptr, INT_MAX), kList,
       "{\"path\":\"/Music\",\"limit\":2147483647}"},
      {"limit -1", list("/Music", nullptr, -1), kList, "{\"path\":\"/Music\"}"},
      {"limit min", list("/Music", nullptr, INT_MIN), kList, "{\"path\":\"/Music\"}"},
      {"id locator", list("id:a4ayc_80_OEAAAAAAAAAXw", nullptr, 25), kList,
       "{\"path\":\"id:a4ayc_80_OEAAAAAAAAAXw\",\"limit\":25}"},
      {"empty cursor", list("/Music", "", 7), kList, "{\"path\":\"/Music\",\"limit\":7}"},
      {"empty cursor, no limit", list(nullptr, "", 0), kList, "{\"path\":\"\"}"},
      {"cursor", list("/Music", "AAGv3x", 7), kContinue, "{\"cursor\":\"AAGv3x\"}"},
      {"cursor, no path", list(nullptr, "c1", 0), kContinue, "{\"cursor\":\"c1\"}"},
      {"cursor escaped", list("", "a/b+c=\"d\\e", -3), kContinue,
       "{\"cursor\":\"a/b+c=\\\"d\\\\e\"}"},
      {"metadata", metadata("/Music/a.mp3"), kMetadata, "{\"path\":\"/Music/a.mp3\"}"},
      {"metadata null", metadata(nullptr), kMetadata, "{\"path\":\"\"}"},
      {"metadata id", metadata("id:abc"), kMetadata, "{\"path\":\"id:abc\"}"},
      {"metadata escaped", metadata("/say \"hi\"\\now"), kMetadata,
       "{\"path\":\"/say \\\"hi\\\"\\\\now\"}"},
      {"link", temp_link("/Music/a.mp3"), kTempLink, "{\"path\":\"/Music/a.mp3\"}"},
      {"link null", temp_link(nullptr), kTempLink, "{\"path\":\"\"}"},
      {"link id", temp_link("id:xyz"), kTempLink, "{\"path\":\"id:xyz\"}"},
      {"link escaped", temp_link("/q\"\\"), kTempLink, "{\"path\":\"/q\\\"\\\\\"}"},
      {"account", account(), kAccount, "null"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RecordingTransport local;
    local.install();
    local.push(ok("{\"ok\":true}"));
    char *reply = nullptr;
    int64_t status = 0;
    EXPECT_EQ(0, c.call(&reply, &status));
    ASSERT_EQ(1u, local.count());
    EXPECT_EQ(api_url(c.endpoint), local.last().url);
    EXPECT_EQ(c.body, local.last().body);
    EXPECT_EQ("application/json", local.last().content_type);
    ASSERT_NE(nullptr, reply);
    EXPECT_STREQ("{\"ok\":true}", reply);
    EXPECT_EQ(200, status);
    std::free(reply);
    EXPECT_EQ(0, local.outstanding());
  }
  rt.install();
}

// Slashes and non-ASCII UTF-8 go out as they are; control characters are escaped.
TEST_F(RequestsBodies, StringValuesAreWrittenAsCompactJson) {
  const Case cases[] = {
      {"utf-8", metadata("/Mus\xc3\xadk/\xe2\x82\xac/\xf0\x9f\x8e\xb5"), kMetadata,
       "{\"path\":\"/Mus\xc3\xadk/\xe2\x82\xac/\xf0\x9f\x8e\xb5\"}"},
      {"controls", temp_link("/a\tb\nc\x01\x1f\x7f"), kTempLink,
       "{\"path\":\"/a\\tb\\nc\\u0001\\u001F\x7f\"}"},
      {"slashes", list("/a/b/c", nullptr, 0), kList, "{\"path\":\"/a/b/c\"}"},
      {"cursor utf-8", list(nullptr, "\xc3\xa9\t", 0), kContinue,
       "{\"cursor\":\"\xc3\xa9\\t\"}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rt.push(ok("{}"));
    char *reply = nullptr;
    int64_t status = 0;
    EXPECT_EQ(0, c.call(&reply, &status));
    std::free(reply);
    EXPECT_EQ(api_url(c.endpoint), rt.last().url);
    EXPECT_EQ(c.body, rt.last().body);
  }
}

TEST_F(RequestsBodies, LongPathIsSentWhole) {
  std::string path = "/" + std::string(9000, 'x');
  rt.push(ok("{}"));
  char *reply = nullptr;
  int64_t status = 0;
  EXPECT_EQ(0, kvdbx_rpc_get_metadata(&g_state, path.c_str(), &reply, &status));
  std::free(reply);
  EXPECT_EQ("{\"path\":\"" + path + "\"}", rt.last().body);
}

// A text that is not valid UTF-8 cannot travel in a JSON body: the caller's argument is refused
// before anything is sent.
TEST_F(RequestsBodies, InvalidUtf8IsRefusedAndSendsNothing) {
  const Case cases[] = {
      {"list path", list("/\xff", nullptr, 2000), kList, nullptr},
      {"list path, no limit", list("/a\xc3", nullptr, 0), kList, nullptr},
      {"empty cursor, bad path", list("\xc0\xaf", "", 3), kList, nullptr},
      {"cursor", list("/ok", "c\xe2\x82", 0), kContinue, nullptr},
      {"surrogate cursor", list(nullptr, "\xed\xa0\x80", 0), kContinue, nullptr},
      {"metadata", metadata("/\xc3\x28"), kMetadata, nullptr},
      {"metadata beyond U+10FFFF", metadata("/\xf4\x90\x80\x80"), kMetadata, nullptr},
      {"link", temp_link("/\x80"), kTempLink, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kvdbx_set_err(&g_state, KVDBX_OK, "ok");
    char sentinel = 0;
    char *reply = &sentinel;
    int64_t status = 55;
    EXPECT_EQ(-1, c.call(&reply, &status));
    EXPECT_EQ(KVDBX_INVALID_ARG, kvdbx_last_code());
    EXPECT_STREQ(std::string(c.endpoint) == kContinue ? "cursor not valid UTF-8" : "path not valid UTF-8",
                 kvdbx_last_error());
    EXPECT_EQ(nullptr, reply);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, rt.count());
  }
}

// The path is ignored when a cursor continues the listing, even one that could not be written.
TEST_F(RequestsBodies, CursorRequestIgnoresAnUnwritablePath) {
  rt.push(ok("{}"));
  char *reply = nullptr;
  int64_t status = 0;
  EXPECT_EQ(0, kvdbx_rpc_list_folder(&g_state, "/\xff", "cur", 99, &reply, &status));
  std::free(reply);
  ASSERT_EQ(1u, rt.count());
  EXPECT_EQ(api_url(kContinue), rt.last().url);
  EXPECT_EQ("{\"cursor\":\"cur\"}", rt.last().body);
}

// ---- Results and the wrapper underneath ----------------------------------------------------

class RequestsResults : public RequestsBase {};

TEST_F(RequestsResults, FailedRequestsHandBackTheErrorReply) {
  const std::vector<Case> cases = each_request("/gone");
  const char *error_reply = "{\"error_summary\":\"path/not_found/...\"}";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rt.push(http(409, error_reply));
    char *reply = nullptr;
    int64_t status = 0;
    EXPECT_EQ(-1, c.call(&reply, &status));
    EXPECT_EQ(KVDBX_NOT_FOUND, kvdbx_last_code());
    EXPECT_STREQ("path not found", kvdbx_last_error());
    EXPECT_EQ(409, status);
    ASSERT_NE(nullptr, reply);
    EXPECT_STREQ(error_reply, reply);
    std::free(reply);
  }
}

TEST_F(RequestsResults, TransportFailureLeavesNoReply) {
  const std::vector<Case> cases = each_request("/a");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rt.push(broken("no route to host"));
    char *reply = nullptr;
    int64_t status = 0;
    EXPECT_EQ(-1, c.call(&reply, &status));
    EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_last_code());
    EXPECT_STREQ("no route to host", kvdbx_last_error());
    EXPECT_EQ(nullptr, reply);
  }
}

TEST_F(RequestsResults, NoTransportFailsWithBadConfig) {
  kvdbx_set_io(nullptr);
  const std::vector<Case> cases = each_request("/a");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    char *reply = nullptr;
    int64_t status = 5;
    EXPECT_EQ(-1, c.call(&reply, &status));
    EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
    EXPECT_STREQ("no kelvaron_io installed", kvdbx_last_error());
    EXPECT_EQ(nullptr, reply);
    EXPECT_EQ(0, status);
  }
  EXPECT_EQ(0u, rt.count());
}

// After a refresh the request goes out again with the same endpoint and body, under the new
// token.
TEST_F(RequestsResults, RepetitionAfterRefreshSendsTheSameBody) {
  const Case cases[] = {
      {"list", list("/Music", nullptr, 2000), kList, "{\"path\":\"/Music\",\"limit\":2000}"},
      {"continue", list(nullptr, "AAE\"x", 0), kContinue, "{\"cursor\":\"AAE\\\"x\"}"},
      {"metadata", metadata("id:q"), kMetadata, "{\"path\":\"id:q\"}"},
      {"link", temp_link("/a b"), kTempLink, "{\"path\":\"/a b\"}"},
      {"account", account(), kAccount, "null"},
  };
  kvdbx_set_refresh("r", "k");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RecordingTransport local;
    local.install();
    kvdbx_set_token("tok");
    local.push(http(401, "{\"error_summary\":\"expired_access_token/\"}"));
    local.push(ok("{\"access_token\":\"fresh\"}"));
    local.push(ok("{\"done\":1}"));
    char *reply = nullptr;
    int64_t status = 0;
    EXPECT_EQ(0, c.call(&reply, &status));
    ASSERT_EQ(3u, local.count());
    const auto &first = local.requests()[0];
    const auto &token = local.requests()[1];
    const auto &again = local.requests()[2];
    EXPECT_EQ(api_url(c.endpoint), first.url);
    EXPECT_EQ(c.body, first.body);
    EXPECT_EQ("https://api.dropboxapi.com/oauth2/token", token.url);
    EXPECT_EQ(api_url(c.endpoint, "fresh"), again.url);
    EXPECT_EQ(c.body, again.body);
    EXPECT_EQ("application/json", again.content_type);
    ASSERT_NE(nullptr, reply);
    EXPECT_STREQ("{\"done\":1}", reply);
    EXPECT_EQ(200, status);
    std::free(reply);
    EXPECT_EQ(0, local.outstanding());
  }
  rt.install();
}

TEST_F(RequestsResults, SuccessRecordsNothing) {
  kvdbx_set_err(&g_state, KVDBX_CANCELLED, "cancelled");
  rt.set_fallback(ok("{}"));
  char *reply = nullptr;
  int64_t status = 0;
  EXPECT_EQ(0, kvdbx_rpc_list_folder(&g_state, "/a", nullptr, 10, &reply, &status));
  std::free(reply);
  EXPECT_EQ(0, kvdbx_rpc_get_current_account(&g_state, &reply, &status));
  std::free(reply);
  EXPECT_EQ(KVDBX_CANCELLED, kvdbx_last_code());
  EXPECT_STREQ("cancelled", kvdbx_last_error());
  EXPECT_EQ(2u, rt.count());
}

}  // namespace
