// The host handler table: fixed values, the result numbering, the exact replies and the buffer
// sizes at which they fit, settings handling, folder choice, paging, stream URL requests, the
// error-message filter, and what the operations leave in the shared client state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#include "kvdbx_internal.h"
#include "kvrch.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;

// The smallest settings that load: a token and no refresh credentials, so a 401 is final and is
// not followed by a renewal.
constexpr char kSettings[] = R"({"access_token":"tok"})";
// With the refresh token and the application key present, a 401 leads to a token request and then
// to one repeat of the original request.
constexpr char kRefreshSettings[] =
    R"({"access_token":"tok","refresh_token":"rt","app_key":"key"})";
constexpr char kLink[] = "https://dl.example.com/t/a.txt";

// Repeats a whole text, which the std::string constructor can do only for a single character. The
// escaped forms below need it, as \" is two characters.
std::string repeat(const std::string &text, int times) {
  std::string out;
  for (int i = 0; i < times; i++) out += text;
  return out;
}

// Builds the expected reply without escaping, so it suits only messages free of quotes,
// backslashes and control characters. Tests with such messages spell the reply out.
std::string error_reply(const std::string &message) {
  return "{\"error\":\"" + message + "\"}";
}

// A caller's reply buffer, pre-filled with '#' so that untouched bytes can be told apart.
struct Out {
  // The checks for untouched bytes rely on the expected replies not containing the fill character.
  explicit Out(size_t n = 8192) : bytes(n, '#') {}
  char *data() { return bytes.data(); }
  // The handler functions take a signed 32-bit size, which is why some tests can also pass zero
  // and negative sizes.
  int32_t size() const { return static_cast<int32_t>(bytes.size()); }
  bool untouched() const {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '#'; });
  }
  // The NUL-terminated text at the start, or "<untouched>" when nothing was written.
  std::string text() const {
    // The terminator is searched for inside the buffer first. Building a string straight from the
    // pointer would read past the end when nothing had been written.
    if (std::find(bytes.begin(), bytes.end(), '\0') == bytes.end()) return "<untouched>";
    return std::string(bytes.data());
  }
  // True when nothing at or after byte `from` was written.
  bool untouched_from(size_t from) const {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                       [](char c) { return c == '#'; });
  }
  std::vector<char> bytes;
};

const kvrch_handler *H() { return kvrch_get(); }

class HandlerTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The transport is only prepared here and not installed. The handler gets it as an argument
    // with each call, and GoogleTest builds a new fixture object for each test, so queued replies
    // do not carry over.
    io = rt.io();
  }

  // The three helpers pass the true size of the buffer. Tests of size limits call the table
  // directly instead, with a size smaller than the real buffer, so that writes behind the stated
  // size land in bytes the test can inspect.
  int32_t validate(Out &out, const char *settings = kSettings) {
    return H()->validate(&io, settings, out.data(), out.size());
  }
  int32_t list(Out &out, const char *path, const char *settings = kSettings) {
    return H()->list(&io, settings, path, out.data(), out.size());
  }
  int32_t stream(Out &out, const char *request, const char *settings = kSettings) {
    return H()->stream_url(&io, settings, request, out.data(), out.size());
  }

  RecordingTransport rt;
  kelvaron_io io{};
};

// ---- The table ------------------------------------------------------------------------------

TEST_F(HandlerTest, TableHoldsItsFixedValuesAtOneAddress) {
  const kvrch_handler *t = kvrch_get();
  ASSERT_NE(nullptr, t);
  // Two calls must give the same address, so a host may keep the pointer instead of asking again.
  EXPECT_EQ(t, kvrch_get());
  EXPECT_STREQ("DROPBOX", t->provider);
  EXPECT_EQ(35, t->host_code);
  EXPECT_NE(nullptr, t->validate);
  EXPECT_NE(nullptr, t->list);
  EXPECT_NE(nullptr, t->stream_url);
  EXPECT_EQ(nullptr, t->reserved);
  // The size of the structure is pinned because host and library have to agree on its layout. The
  // number assumes 8-byte pointers.
  EXPECT_EQ(48u, sizeof(kvrch_handler));
  // Reading the table sends nothing and records nothing.
  EXPECT_EQ(0u, rt.count());
  EXPECT_EQ(0, kvdbx_last_code());
  EXPECT_STREQ("", kvdbx_last_error());
}

// ---- Settings -------------------------------------------------------------------------------

struct Op {
  // Gives the three operations one common shape, so that a test can run the same settings through
  // each of them. The wrappers below supply the extra argument that list and stream_url take.
  const char *name;
  int32_t (*call)(const kelvaron_io *io, const char *settings, char *out, int32_t out_size);
};

int32_t call_validate(const kelvaron_io *io, const char *settings, char *out, int32_t n) {
  return kvrch_get()->validate(io, settings, out, n);
}
int32_t call_list(const kelvaron_io *io, const char *settings, char *out, int32_t n) {
  return kvrch_get()->list(io, settings, "/f", out, n);
}
int32_t call_stream(const kelvaron_io *io, const char *settings, char *out, int32_t n) {
  // The request is a usable one, so that a failure in the settings tests can come only from the
  // settings.
  return kvrch_get()->stream_url(io, settings, R"({"path":"/f"})", out, n);
}

const Op kOps[] = {{"validate", call_validate}, {"list", call_list}, {"stream_url", call_stream}};

TEST_F(HandlerTest, NullSettingsAreBadConfigAndClearAnEarlierToken) {
  for (const Op &op : kOps) {
    SCOPED_TRACE(op.name);
    // A token and refresh credentials are stored first, anew for each operation, to show that null
    // settings remove both: the client's credentials are an empty object afterwards.
    kvdbx_set_token("set-before");
    kvdbx_set_refresh("r", "k");
    Out out(64);
    EXPECT_EQ(KVRCH_E_BAD_INPUT, op.call(&io, nullptr, out.data(), out.size()));
    EXPECT_EQ(error_reply("bad config"), out.text());
    // The sizeof of a literal includes its terminator, so this is 22 + 1 = 23, the first byte
    // behind the reply.
    EXPECT_TRUE(out.untouched_from(sizeof "{\"error\":\"bad config\"}"));
    EXPECT_EQ("{}", credentials_of(kvdbx_default_client()));
    // The reply is not recorded; the loader's own message is.
    EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
    EXPECT_STREQ("access_token required", kvdbx_last_error());
  }
  EXPECT_EQ(0u, rt.count());
}

TEST_F(HandlerTest, SettingsThatCannotBeLoadedGiveBadConfig) {
  struct Case {
    const char *settings;
    const char *recorded;
    bool token_kept;  // texts that never parse leave the stored credentials alone
  };
  // Two kinds of failure are told apart. Text that is not a JSON object stops the loader before it
  // changes anything, so the earlier token stays. An object without a usable access_token has
  // already replaced the credentials, so none is left. The name is case-sensitive, and the first
  // of two equal names decides, so 5 is not passed over for "late".
  const Case cases[] = {
      {"", "empty settings", true},
      {"x", "settings not a JSON object", true},
      {"[1,2]", "settings not a JSON object", true},
      {R"({"access_token":"a"} x)", "settings not a JSON object", true},
      {"{}", "access_token required", false},
      {R"({"access_token":""})", "access_token required", false},
      {R"({"access_token":5,"access_token":"late"})", "access_token required", false},
      {R"({"Access_Token":"a"})", "access_token required", false},
  };
  for (const Op &op : kOps) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(op.name) + " settings=" + c.settings);
      kvdbx_set_token("before");
      Out out(64);
      // The reply is the same in all these cases. The exact reason can be read only from the last
      // error.
      EXPECT_EQ(KVRCH_E_BAD_INPUT, op.call(&io, c.settings, out.data(), out.size()));
      EXPECT_EQ(error_reply("bad config"), out.text());
      EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
      EXPECT_STREQ(c.recorded, kvdbx_last_error());
      EXPECT_EQ(c.token_kept ? "before" : "<none>",
                credential_of(kvdbx_default_client(), "access_token"));
    }
  }
  EXPECT_EQ(0u, rt.count());
}

TEST_F(HandlerTest, BadConfigReplyNeedsTwentyThreeBytesAndNeverFallsBack) {
  // {"error":"bad config"} is 22 characters. At 22 bytes nothing is written, not even the
  // shorter fixed reply.
  const std::string reply = error_reply("bad config");
  ASSERT_EQ(22u, reply.size());
  {
    Out out(64);
    // The real buffer has 64 bytes and only the stated size is 22, so an overrun by the terminator
    // would be visible. The result code is returned whether or not the reply fits.
    EXPECT_EQ(KVRCH_E_BAD_INPUT, H()->validate(&io, nullptr, out.data(), 22));
    EXPECT_TRUE(out.untouched());
  }
  {
    Out out(64);
    EXPECT_EQ(KVRCH_E_BAD_INPUT, H()->validate(&io, nullptr, out.data(), 23));
    EXPECT_EQ(reply, out.text());
    EXPECT_TRUE(out.untouched_from(23));
  }
  // A null buffer with a positive size is tolerated as well. The operation then just returns its
  // code.
  EXPECT_EQ(KVRCH_E_BAD_INPUT, H()->validate(&io, nullptr, nullptr, 64));
  Out out(64);
  EXPECT_EQ(KVRCH_E_BAD_INPUT, H()->validate(&io, nullptr, out.data(), 0));
  EXPECT_EQ(KVRCH_E_BAD_INPUT, H()->validate(&io, nullptr, out.data(), -1));
  EXPECT_TRUE(out.untouched());
}

// ---- Validate -------------------------------------------------------------------------------

TEST_F(HandlerTest, ValidateSendsTheAccountCheckAndRepliesEmptyObject) {
  rt.push(ok(R"({"account_id":"dbid:x"})"));
  Out out(64);
  EXPECT_EQ(KVRCH_OK, validate(out));
  EXPECT_EQ("{}", out.text());
  EXPECT_TRUE(out.untouched_from(3));
  ASSERT_EQ(1u, rt.count());
  EXPECT_EQ(api_url("/2/users/get_current_account"), rt.last().url);
  // The account check takes no arguments, and its body is the JSON value null rather than an empty
  // body or an empty object.
  EXPECT_EQ("null", rt.last().body);
  EXPECT_EQ("application/json", rt.last().content_type);
  EXPECT_EQ(0, rt.outstanding());
}

TEST_F(HandlerTest, ValidateReplyFitsFromThreeBytes) {
  struct Case {
    int32_t out_size;
    bool null_out;
    int32_t result;
  };
  // The reply {} needs two characters and a terminator, so 3 is the smallest size that works. A
  // smaller one, a negative one or a null buffer gives KVRCH_E_BUFFER, and no error text is
  // written in place of the reply.
  const Case cases[] = {
      {3, false, KVRCH_OK},      {4, false, KVRCH_OK},      {2, false, KVRCH_E_BUFFER},
      {1, false, KVRCH_E_BUFFER}, {0, false, KVRCH_E_BUFFER}, {-5, false, KVRCH_E_BUFFER},
      {64, true, KVRCH_E_BUFFER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out_size);
    rt.push(ok("{}"));
    // The count is taken before the call so that each case can be checked for exactly one new
    // request. The buffer is looked at only after the service has answered.
    size_t before = rt.count();
    Out out(64);
    EXPECT_EQ(c.result,
              H()->validate(&io, kSettings, c.null_out ? nullptr : out.data(), c.out_size));
    // The account check is sent in every case.
    EXPECT_EQ(before + 1, rt.count());
    if (c.result == KVRCH_OK) {
      EXPECT_EQ("{}", out.text());
      EXPECT_TRUE(out.untouched_from(3));
    } else {
      EXPECT_TRUE(out.untouched());
    }
  }
}

TEST_F(HandlerTest, ValidateFailureMapsTheRecordedCode) {
  struct Case {
    const char *what;
    std::vector<Reply> replies;
    const char *settings;
    int code;
    const char *recorded;
    int32_t result;
  };
  // The recorded code determines the result: 1 and 2 become -1, 3 becomes -2, 4 becomes -3, 5
  // becomes -4, and both 6 and 9 become -5. In the refresh cases the outcome of the last exchange
  // counts. For "second rejection" the sequence is 401, a renewal giving "new", then 401 again,
  // and there is no second renewal.
  const std::vector<Case> cases = {
      {"401", {http(401, "{}")}, kSettings, 1, "invalid_access_token / unauthorized", -1},
      {"401 expired", {http(401, R"({"error":{".tag":"expired_access_token"}})")}, kSettings, 2,
       "expired_access_token", -1},
      {"400 authorization", {http(400, "Error in call: Invalid authorization value")}, kSettings,
       1, "invalid authorization (400 text/plain)", -1},
      {"409 not found", {http(409, R"({"error_summary":"path/not_found/"})")}, kSettings, 3,
       "path not found", -2},
      {"429", {http(429, "{}")}, kSettings, 4, "rate limited; retry after 60s", -3},
      {"500", {http(500, "")}, kSettings, 5, "HTTP 500", -4},
      {"503", {http(503, "")}, kSettings, 5, "HTTP 503", -4},
      {"no exchange", {broken("connect refused")}, kSettings, 5, "connect refused", -4},
      {"400", {http(400, "nope")}, kSettings, 6, "bad request", -5},
      {"409 conflict", {http(409, "{}")}, kSettings, 6, "conflict", -5},
      {"404", {http(404, "")}, kSettings, 6, "HTTP 404", -5},
      {"302", {http(302, "")}, kSettings, 6, "HTTP 302", -5},
      {"refresh refused", {http(401, "{}"), http(400, R"({"error":"invalid_grant"})")},
       kRefreshSettings, 2, "refresh invalid_grant: the login must be renewed", -1},
      {"refresh 201", {http(401, "{}"), http(201, "{}")}, kRefreshSettings, 1,
       "refresh failed HTTP 201", -1},
      {"refresh without token", {http(401, "{}"), ok(R"({"token_type":"bearer"})")},
       kRefreshSettings, 9, "refresh response missing access_token", -5},
      {"second rejection", {http(401, "{}"), ok(R"({"access_token":"new"})"), http(401, "{}")},
       kRefreshSettings, 1, "invalid_access_token / unauthorized", -1},
      {"retried 429", {http(401, "{}"), ok(R"({"access_token":"new"})"), http(429, "")},
       kRefreshSettings, 4, "rate limited; retry after 60s", -3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a reset state, since a renewed token or a recorded error would
    // otherwise reach the next one. It also has its own transport, so the request count belongs to
    // this case alone.
    kvdbx_test::reset_library_state();
    RecordingTransport t;
    for (const Reply &r : c.replies) t.push(r);
    kelvaron_io tio = t.io();
    Out out(64);
    EXPECT_EQ(c.result, H()->validate(&tio, c.settings, out.data(), out.size()));
    // Validation hides the reason from the reply, which reads "auth failed" even for a 500. The
    // list operation, in contrast, replies with the recorded message.
    EXPECT_EQ(error_reply("auth failed"), out.text());
    EXPECT_EQ(c.code, kvdbx_last_code());
    EXPECT_STREQ(c.recorded, kvdbx_last_error());
    // Each queued reply must have been used, which proves that a renewal and a repeat took place
    // exactly where the case lists them.
    EXPECT_EQ(c.replies.size(), t.count());
    EXPECT_EQ(0, t.outstanding());
  }
}

TEST_F(HandlerTest, ValidateAfterRenewalSucceeds) {
  rt.push(http(401, R"({"error":{".tag":"expired_access_token"}})"));
  rt.push(ok(R"({"access_token":"fresh"})"));
  rt.push(ok("{}"));
  Out out(8);
  EXPECT_EQ(KVRCH_OK, validate(out, kRefreshSettings));
  EXPECT_EQ("{}", out.text());
  ASSERT_EQ(3u, rt.count());
  // The three requests are the account check with the old token, the renewal, and the same check
  // again with the token from the renewal. The caller sees only the final success.
  EXPECT_EQ(std::string(kTokenUrl), rt.requests()[1].url);
  EXPECT_EQ(api_url("/2/users/get_current_account", "fresh"), rt.requests()[2].url);
}

// ---- List -----------------------------------------------------------------------------------

// The items document's member for the entry that file_meta(name, size) describes.
std::string file_item(const std::string &name, int64_t size) {
  // These entries have no id, so path is the lower-case path under /f, and the id and path_display
  // members are absent. The name is inserted without escaping.
  return R"({"name":")" + name + R"(","path":"/f/)" + name + R"(","folder":false,"size":)" +
         std::to_string(size) + "}";
}

TEST_F(HandlerTest, ListFetchesEveryPageInOneCall) {
  // One call does the work of kvdbx_list and all the kvdbx_list_next calls after it. It goes on
  // while has_more is true, so c1 and c2 are sent, while c3 from the last page is not.
  rt.push(ok(page(file_meta("a", 1) + "," + file_meta("b", 2), "c1", true)));
  rt.push(ok(page(file_meta("c", 3), "c2", true)));
  rt.push(ok(page(file_meta("d", 4), "c3", false)));
  Out out;
  EXPECT_EQ(KVRCH_OK, list(out, "/f"));
  const std::string expected = "{\"items\":[" + file_item("a", 1) + "," + file_item("b", 2) +
                               "," + file_item("c", 3) + "," + file_item("d", 4) + "]}";
  EXPECT_EQ(expected, out.text());
  ASSERT_EQ(3u, rt.count());
  EXPECT_EQ(api_url("/2/files/list_folder"), rt.requests()[0].url);
  EXPECT_EQ(R"({"path":"/f","limit":2000})", rt.requests()[0].body);
  EXPECT_EQ(api_url("/2/files/list_folder/continue"), rt.requests()[1].url);
  EXPECT_EQ(R"({"cursor":"c1"})", rt.requests()[1].body);
  EXPECT_EQ(api_url("/2/files/list_folder/continue"), rt.requests()[2].url);
  EXPECT_EQ(R"({"cursor":"c2"})", rt.requests()[2].body);
  EXPECT_EQ(0, rt.outstanding());
}

TEST_F(HandlerTest, ListChoosesTheFolder) {
  struct Case {
    const char *settings;
    const char *path;
    const char *sent_path;
  };
  // A path from the caller wins if it is neither null nor empty. Otherwise the Path member of the
  // settings is used, and without a usable one the root. A slash counts as given, so it leads to
  // the root even when a start folder is set. Path must be a text and is case-sensitive, and the
  // chosen value is normalized like other paths.
  const Case cases[] = {
      {R"({"access_token":"tok","Path":"/Music"})", nullptr, "/Music"},
      {R"({"access_token":"tok","Path":"/Music"})", "", "/Music"},
      {R"({"access_token":"tok","Path":"/Music"})", "/Other", "/Other"},
      {R"({"access_token":"tok","Path":"/Music"})", "/", ""},
      {R"({"access_token":"tok","Path":"Music"})", nullptr, "/Music"},
      {R"({"access_token":"tok","Path":"id:abc"})", nullptr, "id:abc"},
      {R"({"access_token":"tok","Path":""})", nullptr, ""},
      {R"({"access_token":"tok","path":"/lower"})", nullptr, ""},
      {R"({"access_token":"tok","Path":7})", "", ""},
      {kSettings, nullptr, ""},
      {kSettings, "", ""},
      {kSettings, "docs", "/docs"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " path=" + (c.path ? c.path : "<null>"));
    // A page without entries and without a cursor is a complete listing, so each case costs one
    // request. The check after the loop depends on that.
    rt.push(ok(page("", nullptr, false)));
    Out out(64);
    EXPECT_EQ(KVRCH_OK, list(out, c.path, c.settings));
    EXPECT_EQ(R"({"items":[]})", out.text());
    EXPECT_EQ("{\"path\":\"" + std::string(c.sent_path) + "\",\"limit\":2000}", rt.last().body);
  }
  EXPECT_EQ(std::size(cases), rt.count());
}

TEST_F(HandlerTest, ListStartFolderComesOnlyFromTheSettingsOfThisCall) {
  rt.push(ok(page("", nullptr, false)));
  rt.push(ok(page("", nullptr, false)));
  Out out(64);
  EXPECT_EQ(KVRCH_OK, list(out, nullptr, R"({"access_token":"tok","Path":"/Music"})"));
  // The start folder from the first call must not survive into this one, whose settings name none,
  // so the root is listed.
  EXPECT_EQ(KVRCH_OK, list(out, nullptr, kSettings));
  ASSERT_EQ(2u, rt.count());
  EXPECT_EQ(R"({"path":"/Music","limit":2000})", rt.requests()[0].body);
  EXPECT_EQ(R"({"path":"","limit":2000})", rt.requests()[1].body);
}

TEST_F(HandlerTest, ListItemsDocumentFitsAtExactlyItsLengthPlusOne) {
  const std::string body = page(file_meta("a", 1), nullptr, false);
  const std::string doc = "{\"items\":[" + file_item("a", 1) + "]}";
  const auto n = static_cast<int32_t>(doc.size());
  {
    rt.push(ok(body));
    // The 16 spare bytes make a write behind the stated size visible.
    Out out(doc.size() + 16);
    EXPECT_EQ(KVRCH_OK, H()->list(&io, kSettings, "/f", out.data(), n + 1));
    EXPECT_EQ(doc, out.text());
    EXPECT_TRUE(out.untouched_from(doc.size() + 1));
  }
  // A document of n characters needs n + 1 bytes, so n already fails. Nothing is written then,
  // neither a part of the document nor an error reply.
  for (int32_t size : {n, n - 1, 1, 0, -1}) {
    SCOPED_TRACE(size);
    rt.push(ok(body));
    Out out(doc.size() + 16);
    EXPECT_EQ(KVRCH_E_BUFFER, H()->list(&io, kSettings, "/f", out.data(), size));
    EXPECT_TRUE(out.untouched());
    // The listing itself took place and is in the shared state.
    EXPECT_EQ(1, kvdbx_count());
    // The caller can still get the document from the flat API without listing again.
    EXPECT_EQ(doc, kvdbx_result_json());
  }
  rt.push(ok(body));
  EXPECT_EQ(KVRCH_E_BUFFER, H()->list(&io, kSettings, "/f", nullptr, 4096));
}

TEST_F(HandlerTest, ListFailureMapsTheStatusAndRepliesTheMessage) {
  struct Case {
    const char *what;
    std::vector<Reply> replies;
    int code;
    const char *message;
    int32_t result;
  };
  // A first page that announces another, so that the failure can be placed on the continuation.
  const std::string more = page(file_meta("a", 1), "c1", true);
  // The mapping is the same as for validation, and it does not matter which page fails. When the
  // second page fails, the call as a whole fails and the reply holds only the error, not the
  // entries of the first page. Code 9 stands for replies that arrived but could not be understood,
  // and it ends as -5.
  const std::vector<Case> cases = {
      {"401", {http(401, "{}")}, 1, "invalid_access_token / unauthorized", -1},
      {"401 expired", {http(401, "expired_access_token")}, 2, "expired_access_token", -1},
      {"409 not found", {http(409, "path/not_found/")}, 3, "path not found", -2},
      {"429", {http(429, "")}, 4, "rate limited; retry after 60s", -3},
      {"500", {http(500, "")}, 5, "HTTP 500", -4},
      {"no exchange", {broken("socket closed")}, 5, "socket closed", -4},
      {"400", {http(400, "")}, 6, "bad request", -5},
      {"409 conflict", {http(409, "other")}, 6, "conflict", -5},
      {"not json", {ok("not json")}, 9, "list result not an object", -5},
      {"no entries", {ok("{}")}, 9, "list result missing entries[]", -5},
      {"second page 429", {ok(more), http(429, "")}, 4, "rate limited; retry after 60s", -3},
      {"second page 409", {ok(more), http(409, "path/not_found")}, 3, "path not found", -2},
      {"second page 401", {ok(more), http(401, "")}, 1, "invalid_access_token / unauthorized",
       -1},
      {"second page 503", {ok(more), http(503, "")}, 5, "HTTP 503", -4},
      {"second page broken", {ok(more), ok("[]")}, 9, "list result not an object", -5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kvdbx_test::reset_library_state();
    RecordingTransport t;
    for (const Reply &r : c.replies) t.push(r);
    kelvaron_io tio = t.io();
    Out out(128);
    EXPECT_EQ(c.result, H()->list(&tio, kSettings, "/f", out.data(), out.size()));
    EXPECT_EQ(error_reply(c.message), out.text());
    EXPECT_EQ(c.code, kvdbx_last_code());
    EXPECT_STREQ(c.message, kvdbx_last_error());
    EXPECT_EQ(c.replies.size(), t.count());
    EXPECT_EQ(0, t.outstanding());
  }
}

void cancel_from_transport(RecordingTransport *) { kvdbx_cancel(); }

TEST_F(HandlerTest, ListCancelledFromTheTransportStopsBeforeTheNextPage) {
  rt.push(ok(page(file_meta("a", 1), "c1", true)));
  // The flag goes up while page one is being fetched. That page is still taken in, and the flag is
  // noticed before the cursor c1 would be sent, so one request is all there is.
  rt.on_post = cancel_from_transport;
  Out out(64);
  EXPECT_EQ(KVRCH_E_FAILED, list(out, "/f"));
  EXPECT_EQ(error_reply("cancelled"), out.text());
  EXPECT_EQ(1u, rt.count());
  EXPECT_EQ(KVDBX_CANCELLED, kvdbx_last_code());
  // The first page stays in the table.
  EXPECT_EQ(1, kvdbx_count());
  EXPECT_STREQ("a", kvdbx_name(0));
}

TEST_F(HandlerTest, ListIgnoresACancelRaisedBeforeTheCall) {
  // A listing lowers the flag when it starts, so a cancel that comes too early is lost. Only one
  // raised during the call can stop it.
  kvdbx_cancel();
  rt.push(ok(page(file_meta("a", 1), "c1", true)));
  rt.push(ok(page(file_meta("b", 2), nullptr, false)));
  Out out(256);
  EXPECT_EQ(KVRCH_OK, list(out, "/f"));
  EXPECT_EQ("{\"items\":[" + file_item("a", 1) + "," + file_item("b", 2) + "]}", out.text());
  EXPECT_EQ(2u, rt.count());
}

TEST_F(HandlerTest, ListPathThatIsNotUtf8IsBadInput) {
  // A path that is not valid UTF-8 cannot be written into the request body.
  Out out(64);
  // The byte 0xff cannot occur in UTF-8, so writing the JSON body fails before anything is sent.
  // The failure is recorded as an invalid argument and comes back as bad input, not as a transport
  // error.
  EXPECT_EQ(KVRCH_E_BAD_INPUT, list(out, "/bad\xff"));
  EXPECT_EQ(error_reply("path not valid UTF-8"), out.text());
  EXPECT_EQ(KVDBX_INVALID_ARG, kvdbx_last_code());
  EXPECT_EQ(0u, rt.count());
}

TEST_F(HandlerTest, ListUnansweredByFixturesRepliesTheFixtureMessage) {
  // The only fixture is for the account check, so the list request finds no answer. The fixture
  // transport reports that as a failed exchange, and its text reaches the reply.
  ASSERT_EQ(0, kvdbx_fake_load(
                   R"([{"match":"/2/users/get_current_account","status":200,"body":"{}"}])"));
  kelvaron_io fake;
  kvdbx_io_fake(&fake);
  Out out(64);
  EXPECT_EQ(KVRCH_E_IO, H()->list(&fake, kSettings, "/f", out.data(), out.size()));
  EXPECT_EQ(R"({"error":"fake: no fixture matched"})", out.text());
  EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_last_code());
}

TEST_F(HandlerTest, ListOfThreePagesOverFixtures) {
  // The two continuation fixtures stand before the one for the first page, as in the flat API
  // tests, because the shorter address also occurs in the longer one.
  ASSERT_EQ(0, kvdbx_fake_load(R"([
    {"match":"/2/files/list_folder/continue","body_match":"\"p2\"","status":200,
     "body":"{\"entries\":[{\".tag\":\"folder\",\"name\":\"Sub\",\"path_lower\":\"/m/sub\",\"path_display\":\"/M/Sub\"}],\"cursor\":\"p3\",\"has_more\":true}"},
    {"match":"/2/files/list_folder/continue","body_match":"\"p3\"","status":200,
     "body":"{\"entries\":[{\".tag\":\"file\",\"name\":\"z\",\"id\":\"id:Z\",\"size\":0}],\"has_more\":false}"},
    {"match":"/2/files/list_folder","body_match":"\"/m\"","status":200,
     "body":"{\"entries\":[{\".tag\":\"file\",\"name\":\"a\",\"path_lower\":\"/m/a\",\"size\":5}],\"cursor\":\"p2\",\"has_more\":true}"}
  ])"));
  kelvaron_io fake;
  kvdbx_io_fake(&fake);
  Out out(512);
  // The path is null, so the folder comes from the settings. The first-page fixture answers only
  // if "/m" really appears in the body.
  EXPECT_EQ(KVRCH_OK, H()->list(&fake, R"({"access_token":"tok","Path":"/m"})", nullptr,
                                out.data(), out.size()));
  // The three items show how the path member is chosen: a and Sub have no id and use path_lower,
  // while z has nothing but an id and uses that. A size of 0 is a real size and is kept, in
  // contrast to the -1 of the folder.
  EXPECT_EQ(R"({"items":[{"name":"a","path":"/m/a","folder":false,"size":5},)"
            R"({"name":"Sub","path":"/m/sub","folder":true,"size":-1,"path_display":"/M/Sub"},)"
            R"({"name":"z","path":"id:Z","folder":false,"size":0,"id":"id:Z"}]})",
            out.text());
  EXPECT_EQ(3, kvdbx_count());
}

// ---- What the operations leave in the shared state ------------------------------------------

TEST_F(HandlerTest, ListLeavesTheListingForTheFlatApi) {
  rt.push(ok(page(R"({".tag":"file","name":"A.txt","id":"id:1","path_lower":"/f/a.txt",)"
                  R"("path_display":"/F/A.txt","size":12},)"
                  R"({".tag":"folder","name":"Sub","path_lower":"/f/sub"})",
                  "c1", true)));
  rt.push(ok(page(file_meta("b", 7), "c2", false)));
  Out out(512);
  ASSERT_EQ(KVRCH_OK, list(out, "/f"));
  ASSERT_EQ(3, kvdbx_count());
  EXPECT_STREQ("A.txt", kvdbx_name(0));
  EXPECT_STREQ("id:1", kvdbx_id(0));
  EXPECT_STREQ("/F/A.txt", kvdbx_path_display(0));
  EXPECT_EQ(12, kvdbx_size(0));
  EXPECT_EQ(0, kvdbx_is_folder(0));
  EXPECT_STREQ("Sub", kvdbx_name(1));
  EXPECT_EQ(1, kvdbx_is_folder(1));
  EXPECT_EQ(-1, kvdbx_size(1));
  EXPECT_STREQ("", kvdbx_id(1));
  EXPECT_STREQ("b", kvdbx_name(2));
  // The reply and the flat API's document are the same text, so either can be used after the call.
  EXPECT_EQ(out.text(), kvdbx_result_json());
  EXPECT_EQ(KVDBX_OK, kvdbx_last_code());
  EXPECT_STREQ("ok", kvdbx_last_error());
  // Every page was fetched: there is nothing left to continue.
  EXPECT_EQ(0, kvdbx_has_more());
  // The call returns 0 and the request count stays at 2, so the stored cursor c2 is not sent.
  EXPECT_EQ(0, kvdbx_list_next());
  EXPECT_EQ(2u, rt.count());
  // The transport given to the handler stays installed for the flat API.
  rt.push(ok(page(file_meta("x", 1), nullptr, false)));
  EXPECT_EQ(0, kvdbx_list("/f"));
  EXPECT_EQ(3u, rt.count());
  // The new listing replaces the three rows of the handler's listing instead of adding to them.
  EXPECT_EQ(1, kvdbx_count());
}

TEST_F(HandlerTest, SettingsReplaceCredentialsSetThroughTheFlatApi) {
  // Credentials from the flat API are set first, because each handler call has to replace the
  // whole set and not merge into it.
  kvdbx_set_token("flat-token");
  kvdbx_set_refresh("flat-refresh", "flat-key");
  rt.push(ok("{}"));
  Out out(8);
  EXPECT_EQ(KVRCH_OK, validate(out, R"({"access_token":"from-settings","ID":"dbid:1"})"));
  EXPECT_EQ(api_url("/2/users/get_current_account", "from-settings"), rt.last().url);
  // Only the token from the settings is left. A surviving refresh token would belong to a login
  // that these settings know nothing about.
  EXPECT_EQ(R"({"access_token":"from-settings"})", credentials_of(kvdbx_default_client()));
  // The account's id has no accessor.
  ASSERT_NE(nullptr, g_state.account_id);
  EXPECT_STREQ("dbid:1", g_state.account_id);
  // Without the refresh credentials a rejection is not renewed any more.
  rt.push(http(401, "{}"));
  // Had the refresh credentials been kept, the 401 would have caused a renewal request and the
  // count would be higher than 2.
  EXPECT_EQ(KVRCH_E_AUTH, validate(out, R"({"access_token":"from-settings"})"));
  EXPECT_EQ(2u, rt.count());
}

TEST_F(HandlerTest, NullTransportKeepsTheOneInstalledBefore) {
  rt.install();
  // The replies are queued in the order of the three calls below: the account check, an empty
  // listing, and a link.
  rt.push(ok("{}"));
  rt.push(ok(page("", nullptr, false)));
  rt.push(ok(R"({"link":"L"})"));
  Out out(64);
  // A null transport argument means that the installed one is used. All three operations have to
  // accept it.
  EXPECT_EQ(KVRCH_OK, H()->validate(nullptr, kSettings, out.data(), out.size()));
  EXPECT_EQ(KVRCH_OK, H()->list(nullptr, kSettings, "/f", out.data(), out.size()));
  EXPECT_EQ(KVRCH_OK,
            H()->stream_url(nullptr, kSettings, R"({"path":"/f"})", out.data(), out.size()));
  EXPECT_EQ(R"({"url":"L"})", out.text());
  EXPECT_EQ(3u, rt.count());
}

// ---- Stream URL -----------------------------------------------------------------------------

TEST_F(HandlerTest, StreamUrlChoosesTheLocatorAndTheSize) {
  struct Case {
    const char *request;
    const char *sent_path;
    const char *size;  // the "size" member of the reply, or null for none
  };
  // The locator is the first text found under path, then id, then Path, and for each name only its
  // first occurrence counts. So a numeric path followed by a text path still leads on to id. An
  // empty text is accepted and means the root. The size is copied into the reply only if it is an
  // integer of zero or more; 12.0 and 1e2 are reals and are dropped without an error.
  const Case cases[] = {
      {R"({"path":"/a.txt","size":12})", "/a.txt", "12"},
      {R"({"path":"/a.txt","size":0})", "/a.txt", "0"},
      {R"({"path":"/a.txt","size":-1})", "/a.txt", nullptr},
      {R"({"path":"/a.txt","size":-12})", "/a.txt", nullptr},
      {R"({"path":"/a.txt","size":12.5})", "/a.txt", nullptr},
      {R"({"path":"/a.txt","size":12.0})", "/a.txt", nullptr},
      {R"({"path":"/a.txt","size":1e2})", "/a.txt", nullptr},
      {R"({"path":"/a.txt","size":"12"})", "/a.txt", nullptr},
      {R"({"path":"/a.txt","size":null})", "/a.txt", nullptr},
      {R"({"path":"/a.txt","size":true})", "/a.txt", nullptr},
      {R"({"path":"/a.txt","size":9223372036854775807})", "/a.txt", "9223372036854775807"},
      // Integers beyond the signed range read as negative values; beyond 64 bits as reals.
      {R"({"path":"/a.txt","size":18446744073709551615})", "/a.txt", nullptr},
      {R"({"path":"/a.txt","size":100000000000000000000})", "/a.txt", nullptr},
      {R"({"path":"/a.txt","size":"x","size":5})", "/a.txt", nullptr},
      {R"({"path":"/a.txt","size":5,"size":"x"})", "/a.txt", "5"},
      {R"({"path":"/a.txt"})", "/a.txt", nullptr},
      {R"({"size":3,"path":"/a.txt"})", "/a.txt", "3"},
      {R"({"path":5,"id":"id:abc"})", "id:abc", nullptr},
      {R"({"id":7,"Path":"/a.txt"})", "/a.txt", nullptr},
      {R"({"Path":"/p","id":"id:q","path":"/r"})", "/r", nullptr},
      {R"({"Path":"/p","id":"id:q"})", "id:q", nullptr},
      {R"({"path":null,"id":false,"Path":"Music/x"})", "/Music/x", nullptr},
      {R"({"id":"abc"})", "/abc", nullptr},
      {R"({"path":"/first","path":"/second"})", "/first", nullptr},
      {R"({"path":1,"path":"/second","id":"id:z"})", "id:z", nullptr},
      {R"({"path":"","size":3})", "", "3"},
      {R"({"path":"/\"q\"\\b"})", R"(/\"q\"\\b)", nullptr},
  };
  // Each case is a request of its own: no link is kept from one case to the next.
  kvdbx_client_keep_links(kvdbx_default_client(), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    rt.push(ok(link_reply(kLink)));
    Out out(256);
    EXPECT_EQ(KVRCH_OK, stream(out, c.request));
    std::string expected = std::string(R"({"url":")") + kLink + "\"";
    // The size is compared as text, so the largest signed 64-bit value has to come back digit for
    // digit.
    if (c.size) expected += std::string(",\"size\":") + c.size;
    expected += "}";
    EXPECT_EQ(expected, out.text());
    EXPECT_EQ(api_url("/2/files/get_temporary_link"), rt.last().url);
    // The expected path is already in its JSON-escaped form, which is why the last case above is
    // written with backslashes.
    EXPECT_EQ(std::string("{\"path\":\"") + c.sent_path + "\"}", rt.last().body);
    EXPECT_EQ(KVDBX_OK, kvdbx_last_code());
  }
  EXPECT_EQ(std::size(cases), rt.count());
  EXPECT_EQ(0, rt.outstanding());
}

TEST_F(HandlerTest, StreamUrlRequestThatCannotBeUsedIsBadInput) {
  struct Case {
    const char *request;
    const char *reply;
  };
  // There are three stages: a null request, a text that is not a JSON object, and an object with
  // no text under path, id or Path. The names are case-sensitive, so PATH and ID do not count. All
  // of this is found before anything is sent.
  const Case cases[] = {
      {nullptr, "no entry"},
      {"[]", "bad entry"},
      {"x", "bad entry"},
      {"", "bad entry"},
      {"null", "bad entry"},
      {R"("/a.txt")", "bad entry"},
      {R"({"path":"/a"} x)", "bad entry"},
      {R"({"path":"/a",})", "bad entry"},
      {"{}", "entry missing path"},
      {R"({"path":1,"id":null,"Path":["/a"]})", "entry missing path"},
      {R"({"PATH":"/a","ID":"id:x","size":3})", "entry missing path"},
      {R"({"size":3})", "entry missing path"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request ? c.request : "<null>");
    Out out(64);
    EXPECT_EQ(KVRCH_E_BAD_INPUT, stream(out, c.request));
    EXPECT_EQ(error_reply(c.reply), out.text());
    // These replies are not recorded as the last error.
    EXPECT_EQ(KVDBX_OK, kvdbx_last_code());
    EXPECT_STREQ("", kvdbx_last_error());
  }
  EXPECT_EQ(0u, rt.count());
}

TEST_F(HandlerTest, StreamUrlFailureMapsTheLocatorStatus) {
  struct Case {
    const char *what;
    Reply reply;
    int code;
    const char *message;
    int32_t result;
  };
  // The status mapping matches the other operations. A link member of the wrong type counts as
  // missing even if a text one follows. The 4096-byte link fails inside the handler with code 11,
  // before the caller's buffer matters, and that becomes -8, the same result as for other unusable
  // input.
  const Case cases[] = {
      {"401", http(401, ""), 1, "invalid_access_token / unauthorized", -1},
      {"401 expired", http(401, "expired_access_token"), 2, "expired_access_token", -1},
      {"409 not found", http(409, "path/not_found"), 3, "path not found", -2},
      {"429", http(429, ""), 4, "rate limited; retry after 60s", -3},
      {"500", http(500, ""), 5, "HTTP 500", -4},
      {"no exchange", broken("dns"), 5, "dns", -4},
      {"409 conflict", http(409, "unsupported_file"), 6, "conflict", -5},
      {"no link", ok("{}"), 9, "temporary link missing", -5},
      {"link not text", ok(R"({"link":5,"link":"L"})"), 9, "temporary link missing", -5},
      {"not json", ok("<html>"), 9, "temporary link missing", -5},
      {"link too long", ok(link_reply(std::string(4096, 'l'))), 11, "locator buffer too small", -8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rt.push(c.reply);
    Out out(64);
    // The request has a valid size, yet it does not appear in the reply, since a failure is
    // answered with the error member alone.
    EXPECT_EQ(c.result, stream(out, R"({"path":"/a.txt","size":3})"));
    EXPECT_EQ(error_reply(c.message), out.text());
    EXPECT_EQ(c.code, kvdbx_last_code());
  }
  EXPECT_EQ(std::size(cases), rt.count());
  EXPECT_EQ(0, rt.outstanding());
}

TEST_F(HandlerTest, StreamUrlTakesALinkOfUpTo4095Bytes) {
  // The longest link that works is 4095 bytes, which makes 4096 with its terminator. The failure
  // table above has the first length that does not.
  const std::string link(4095, 'k');
  rt.push(ok(link_reply(link)));
  Out out(8192);
  EXPECT_EQ(KVRCH_OK, stream(out, R"({"path":"/a"})"));
  EXPECT_EQ(R"({"url":")" + link + "\"}", out.text());
}

TEST_F(HandlerTest, StreamUrlReplyFitsAtExactlyItsLengthPlusOne) {
  const std::string reply = std::string(R"({"url":")") + kLink + R"(","size":1234})";
  const auto n = static_cast<int32_t>(reply.size());
  const char *request = R"({"path":"/a.txt","size":1234})";
  // Each case is a request of its own: no link is kept from one case to the next.
  kvdbx_client_keep_links(kvdbx_default_client(), 0);
  {
    rt.push(ok(link_reply(kLink)));
    Out out(reply.size() + 16);
    EXPECT_EQ(KVRCH_OK, H()->stream_url(&io, kSettings, request, out.data(), n + 1));
    EXPECT_EQ(reply, out.text());
    EXPECT_TRUE(out.untouched_from(reply.size() + 1));
  }
  // The size n lacks only the place for the terminator and fails like the smaller ones. The link
  // was fetched but is lost to the caller, and no error reply is written.
  for (int32_t size : {n, n - 1, 0, -1}) {
    SCOPED_TRACE(size);
    rt.push(ok(link_reply(kLink)));
    Out out(reply.size() + 16);
    EXPECT_EQ(KVRCH_E_BUFFER, H()->stream_url(&io, kSettings, request, out.data(), size));
    EXPECT_TRUE(out.untouched());
  }
  rt.push(ok(link_reply(kLink)));
  EXPECT_EQ(KVRCH_E_BUFFER, H()->stream_url(&io, kSettings, request, nullptr, 256));
  // One request for the fitting buffer, four for the loop and one for the null buffer make 6. Each
  // call asked the service again because keeping links is off.
  EXPECT_EQ(6u, rt.count());
}

TEST_F(HandlerTest, StreamUrlEscapesTheLink) {
  // The link is unescaped when the reply is read and escaped again when it is written. Quotes and
  // backslashes therefore come out as they went in, while slashes and UTF-8 letters are written as
  // they are.
  rt.push(ok(R"({"link":"https://h/a\"b\\c/é"})"));
  Out out(128);
  EXPECT_EQ(KVRCH_OK, stream(out, R"({"path":"/a","size":1})"));
  EXPECT_EQ(R"({"url":"https://h/a\"b\\c/é","size":1})", out.text());
}

// ---- Error replies --------------------------------------------------------------------------

constexpr char kWithheld[] = "transport failure (its text withheld: it may hold a credential)";

TEST_F(HandlerTest, ErrorReplyFiltersAndEscapesTheMessage) {
  const std::string fixed = R"({"error":"failed"})";
  struct Case {
    std::string message;
    std::string reply;
  };
  // A message is passed on when it is shorter than 80 bytes and valid UTF-8; otherwise the fixed
  // reply is used instead. The search for the token prefix is case-sensitive, finds it anywhere in
  // the text, and also sees it when it is percent-encoded, as in sl%2E. The replacement text has
  // 63 characters, so it stays under the limit itself. In the escaping cases 39 quotes and 40
  // letters are 79 bytes and pass, although the reply holds 118.
  const std::vector<Case> cases = {
      {std::string(79, 'm'), error_reply(std::string(79, 'm'))},
      {std::string(80, 'm'), fixed},
      {std::string(81, 'm'), fixed},
      {std::string(600, 'm'), fixed},
      // A transport's text with the prefix of short-lived tokens is withheld by the library
      // before the handler sees it.
      {"sl.", error_reply(kWithheld)},
      {"token sl.AbCdEf rejected", error_reply(kWithheld)},
      {"xsl.y", error_reply(kWithheld)},
      {"ends with sl.", error_reply(kWithheld)},
      {"token%20sl%2Eb", error_reply(kWithheld)},
      {"sl", error_reply("sl")},
      {"SL.x", error_reply("SL.x")},
      {"s.l.", error_reply("s.l.")},
      {"sl,x", error_reply("sl,x")},
      {"say \"hi\"", R"({"error":"say \"hi\""})"},
      {"back\\slash", R"({"error":"back\\slash"})"},
      {"a/b", R"({"error":"a/b"})"},
      {"tab\there", R"({"error":"tab\there"})"},
      {"nl\nx", R"({"error":"nl\nx"})"},
      {"caf\xc3\xa9", "{\"error\":\"caf\xc3\xa9\"}"},
      {"bad \xff utf8", fixed},
      // The limit counts the message's own bytes, before any escaping.
      {std::string(39, '"') + std::string(40, 'q'),
       "{\"error\":\"" + repeat("\\\"", 39) + std::string(40, 'q') + "\"}"},
      {std::string(40, '"') + std::string(40, 'q'), fixed},
      {std::string(79, '\\'), "{\"error\":\"" + repeat("\\\\", 79) + "\"}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    rt.push(broken(c.message));
    Out out(512);
    // The result depends on the kind of failure and not on its text, so it stays KVRCH_E_IO even
    // when the message is replaced.
    EXPECT_EQ(KVRCH_E_IO, list(out, "/f"));
    EXPECT_EQ(c.reply, out.text());
  }
}

TEST_F(HandlerTest, MultibyteMessageOf79BytesIsAccepted) {
  // One letter and 39 two-byte characters make 1 + 78 = 79 bytes but only 40 characters. Adding
  // one more letter reaches 80 bytes and brings the fixed reply, so the limit counts bytes and not
  // characters.
  std::string message = "a";
  for (int i = 0; i < 39; i++) message += "\xc3\xa9";
  ASSERT_EQ(79u, message.size());
  rt.push(broken(message));
  Out out(256);
  EXPECT_EQ(KVRCH_E_IO, list(out, "/f"));
  EXPECT_EQ(error_reply(message), out.text());
  message += "b";
  rt.push(broken(message));
  Out out2(256);
  EXPECT_EQ(KVRCH_E_IO, list(out2, "/f"));
  EXPECT_EQ(R"({"error":"failed"})", out2.text());
}

TEST_F(HandlerTest, FixedErrorReplyNeedsNineteenBytes) {
  const std::string fixed = R"({"error":"failed"})";
  ASSERT_EQ(18u, fixed.size());
  struct Case {
    int32_t out_size;
    bool written;
  };
  // The fixed reply has 18 characters and needs 19 bytes with its terminator. At 18 bytes or fewer
  // nothing is written, and the caller has only the result code.
  const Case cases[] = {{19, true}, {20, true}, {18, false}, {17, false}, {0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out_size);
    // A message of 100 bytes is over the limit, which forces the fixed reply.
    rt.push(broken(std::string(100, 'm')));
    Out out(64);
    EXPECT_EQ(KVRCH_E_IO, H()->list(&io, kSettings, "/f", out.data(), c.out_size));
    if (c.written) {
      EXPECT_EQ(fixed, out.text());
      EXPECT_TRUE(out.untouched_from(19));
    } else {
      EXPECT_TRUE(out.untouched());
    }
  }
}

TEST_F(HandlerTest, MessageReplyIsNeverCut) {
  // {"error":"HTTP 500"} is 20 characters: it needs 21 bytes, and at 20 (or 19) nothing is
  // written although the fixed reply would fit.
  const std::string reply = error_reply("HTTP 500");
  ASSERT_EQ(20u, reply.size());
  // The choice between the message and the fixed reply depends only on the message and never on
  // the room available. A caller with a small buffer thus gets no text at all rather than a less
  // precise one.
  for (int32_t size : {20, 19}) {
    SCOPED_TRACE(size);
    rt.push(http(500, ""));
    Out small(64);
    EXPECT_EQ(KVRCH_E_IO, H()->list(&io, kSettings, "/f", small.data(), size));
    EXPECT_TRUE(small.untouched());
  }
  rt.push(http(500, ""));
  Out exact(64);
  EXPECT_EQ(KVRCH_E_IO, H()->list(&io, kSettings, "/f", exact.data(), 21));
  EXPECT_EQ(reply, exact.text());
  EXPECT_TRUE(exact.untouched_from(21));
}

}  // namespace
