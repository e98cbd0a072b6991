// The transport with headers and bytes: what each kind of request sends through it (URL,
// headers, body bytes), the response released once per exchange, the reply's bytes and its
// Retry-After, the records refused, and the two records replacing each other.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using kvdbx_test::http;
using kvdbx_test::RecordingTransport;
using kvdbx_test::Reply;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Fixture for tests that need one recorder. The table tests make a RecordingTransport of their own
// per case instead, so that their counts start from zero.
class Transport : public kvdbx_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Set after the base's set-up. The tables below expect exactly "Bearer tok", so another token
    // here breaks them.
    kvdbx_set_token("tok");
  }
  RecordingTransport rec;
};

// ---- What each kind of request sends -----------------------------------------------------------

struct RequestKind {
  const char *name;
  // A plain function pointer, so the lambdas capture nothing and reach the library through the
  // default client or g_state.
  void (*run)();
  const char *url;
  Headers headers;  // exactly these, in this order
  // Body text as the recorder keeps it. "null" for the account check is a real four-byte JSON
  // body, while the downloads expect the recorder's "<null>".
  const char *body;
};

// Download sink that drops what it is given; the table looks at the request alone.
int ignore_bytes(void *, const void *, size_t) { return 0; }

// Three differences matter here. The long poll and the refresh carry no Authorization header, the
// downloads move their JSON argument from the body into Dropbox-API-Arg, and a download from 0 has
// no Range where one from 5 has "bytes=5-". The last entry also passes "a.txt" and expects
// "/a.txt": the leading slash is added.
const RequestKind kKinds[] = {
    {"list", [] { kvdbx_list("/Music"); }, "https://api.dropboxapi.com/2/files/list_folder",
     {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}},
     R"({"path":"/Music","limit":2000})"},
    {"stat", [] { kvdbx_stat("/a.txt", nullptr, nullptr, nullptr, 0, nullptr, 0); },
     "https://api.dropboxapi.com/2/files/get_metadata",
     {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}},
     R"({"path":"/a.txt"})"},
    {"account", [] { kvdbx_client_check(kvdbx_default_client()); },
     "https://api.dropboxapi.com/2/users/get_current_account",
     {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}, "null"},
    {"longpoll",
     [] { kvdbx_client_longpoll(kvdbx_default_client(), "cur", 30, nullptr, nullptr); },
     "https://notify.dropboxapi.com/2/files/list_folder/longpoll",
     {{"Content-Type", "application/json"}}, R"({"cursor":"cur","timeout":30})"},
    {"refresh",
     [] {
       // These credentials stay set for the entries that follow. The reply to the refresh is "{}",
       // which names no new token, so the downloads after it must still send "Bearer tok".
       kvdbx_set_refresh("ref", "key");
       kvdbx_try_refresh(&g_state);
     },
     "https://api.dropboxapi.com/oauth2/token",
     {{"Content-Type", "application/x-www-form-urlencoded"}},
     "grant_type=refresh_token&refresh_token=ref&client_id=key"},
    {"download",
     [] { kvdbx_client_download(kvdbx_default_client(), "/a.txt", 0, ignore_bytes, nullptr); },
     "https://content.dropboxapi.com/2/files/download",
     {{"Authorization", "Bearer tok"}, {"Dropbox-API-Arg", R"({"path":"/a.txt"})"}}, "<null>"},
    {"download from byte 5",
     [] { kvdbx_client_download(kvdbx_default_client(), "a.txt", 5, ignore_bytes, nullptr); },
     "https://content.dropboxapi.com/2/files/download",
     {{"Authorization", "Bearer tok"},
      {"Dropbox-API-Arg", R"({"path":"/a.txt"})"},
      {"Range", "bytes=5-"}},
     "<null>"},
};

TEST_F(Transport, EachRequestKindSendsItsUrlHeadersAndBodyBytes) {
  for (const RequestKind &k : kKinds) {
    SCOPED_TRACE(k.name);
    RecordingTransport t;
    t.set_fallback(http(200, "{}"));
    t.install_transport();
    k.run();
    // ASSERT, not EXPECT: without a recorded request there is nothing for last() to return.
    ASSERT_EQ(1u, t.count());
    const auto &r = t.last();
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ(k.url, r.url);
    // With headers available the token must not be in the URL too; the next test holds the
    // opposite for the text record.
    EXPECT_EQ(std::string::npos, r.url.find("authorization"));
    EXPECT_EQ(k.headers, r.headers);
    EXPECT_EQ(k.body, r.body);
    EXPECT_TRUE(r.outs_cleared);
    EXPECT_EQ(t.exchanges(), t.releases());
  }
}

TEST_F(Transport, ThroughTheTextRecordTheTokenStaysInTheUrl) {
  rec.set_fallback(http(200, "{}"));
  // install() puts in the text record, which has no headers to carry the token;
  // install_transport() would put in the one with headers.
  rec.install();
  kvdbx_client_check(kvdbx_default_client());
  ASSERT_EQ(1u, rec.count());
  EXPECT_EQ(kvdbx_test::api_url("/2/users/get_current_account"), rec.last().url);
}

// ---- Release once, whatever happened ---------------------------------------------------------

struct ReleaseCase {
  const char *name;
  Reply reply;
  // The positive code, as kvdbx_last_code() gives it; calls that return a code return it negated.
  int want_code;
};

TEST_F(Transport, EveryExchangeIsReleasedExactlyOnce) {
  // A failed exchange that still fills headers and a body, so that there is something to give back
  // although the call fails.
  Reply failed = kvdbx_test::broken("[transient] refused");
  failed.headers = {{"X-Any", "1"}};
  failed.body = "partial";
  // The length is given because a plain literal would end at the NUL: 7 bytes of JSON, the NUL and
  // the x make 9.
  Reply nul = http(200, std::string("{\"a\":1}\0x", 9));
  nul.headers = {{"Retry-After", "3"}};
  const ReleaseCase cases[] = {
      {"success", http(200, R"({"link":"https://l"})"), KVDBX_OK},
      {"failed exchange with headers and body", failed, KVDBX_TRANSPORT},
      {"NUL in the reply", nul, KVDBX_PROTOCOL},
      {"error status", http(409, R"({"error_summary":"path/not_found/"})"), KVDBX_NOT_FOUND},
  };
  // Each case asks for a link of its own: none is handed out again from the kept ones.
  kvdbx_client_keep_links(kvdbx_default_client(), 0);
  for (const ReleaseCase &rc : cases) {
    SCOPED_TRACE(rc.name);
    kvdbx_test::record_marker(kvdbx_default_client());
    RecordingTransport t;
    t.push(rc.reply);
    t.install_transport();
    char buf[64];
    // The return value is left aside; kvdbx_last_code() covers success and failure alike.
    kvdbx_locator("/a", buf, sizeof buf);
    EXPECT_EQ(rc.want_code, kvdbx_last_code())
        << kvdbx_last_error();
    EXPECT_EQ(1, t.exchanges());
    EXPECT_EQ(1, t.releases());
  }
}

TEST_F(Transport, WithoutReleaseNothingIsHandedBack) {
  rec.push(http(200, R"({"link":"https://l"})"));
  // false leaves the release function out of the record. The link must still arrive, and nothing
  // is counted as released.
  rec.install_transport(false);
  char buf[64];
  EXPECT_EQ(0, kvdbx_locator("/a", buf, sizeof buf));
  EXPECT_STREQ("https://l", buf);
  EXPECT_EQ(0, rec.releases());
}

TEST_F(Transport, AFailedExchangeRecordsTheTransportsTextWithoutItsTag) {
  // The bracketed tag chooses the failure class and is cut from the text: "[timeout] no answer in
  // 30 s" gives KVDBX_FAILURE_TIMEOUT and "no answer in 30 s".
  rec.push(kvdbx_test::broken("[timeout] no answer in 30 s"));
  rec.install_transport();
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_client_check(kvdbx_default_client()));
  EXPECT_STREQ("no answer in 30 s", kvdbx_last_error());
  EXPECT_EQ(KVDBX_FAILURE_TIMEOUT, kvdbx_failure_class());
  EXPECT_EQ(1, rec.releases());
}

// ---- Replies ---------------------------------------------------------------------------------

TEST_F(Transport, AJsonReplyHoldingANulIsAProtocolError) {
  // The JSON before the NUL is complete, 20 bytes, so a reader that stopped there would accept the
  // link. With the NUL and "tail" the reply is 25 bytes.
  rec.push(http(200, std::string("{\"link\":\"https://a\"}\0tail", 25)));
  rec.install_transport();
  char buf[64];
  EXPECT_EQ(-KVDBX_PROTOCOL, kvdbx_locator("/a", buf, sizeof buf));
  EXPECT_STREQ("reply holds a NUL byte", kvdbx_last_error());
}

TEST_F(Transport, TheReplyIsBodySizeBytesNotATerminatedText) {
  // The transport's body has no NUL after it: only body_size bytes may be read.
  rec.push(http(200, R"({"link":"https://exact"})"));
  rec.install_transport();
  char buf[64];
  EXPECT_EQ(0, kvdbx_locator("/a", buf, sizeof buf));
  EXPECT_STREQ("https://exact", buf);
}

// One reply and the wait the library must report for it. want_given is 1 when the reply named a
// usable wait, and 0 when want_after is only the library's own value.
struct RetryCase {
  const char *name;
  int64_t status;
  const char *body;
  Headers headers;
  int want_code;
  int want_after;
  int want_given;
};

TEST_F(Transport, RetryAfterFromTheHeaderOrTheBody) {
  // The body's retry_after goes before the header: 4 against 9 gives 4. A 429 without a usable
  // number falls back to 60, not given; a date counts as unusable, and so does 86401, one second
  // more than a day. A 503 has no such fallback and reports 0, and a 500 ignores the header.
  const RetryCase cases[] = {
      {"429 header only", 429, "{}", {{"Retry-After", "7"}}, KVDBX_RATE_LIMITED, 7, 1},
      {"429 name in another case", 429, "{}", {{"rEtRy-AfTeR", "8"}}, KVDBX_RATE_LIMITED, 8, 1},
      {"429 body wins", 429, R"({"error":{"retry_after":4}})", {{"Retry-After", "9"}},
       KVDBX_RATE_LIMITED, 4, 1},
      {"429 body only", 429, R"({"error":{"retry_after":5}})", {}, KVDBX_RATE_LIMITED, 5, 1},
      {"429 plain text with header", 429, "too_many_requests", {{"Retry-After", "12"}},
       KVDBX_RATE_LIMITED, 12, 1},
      {"429 plain text alone", 429, "too_many_requests", {}, KVDBX_RATE_LIMITED, 60, 0},
      {"429 HTTP date", 429, "{}", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}},
       KVDBX_RATE_LIMITED, 60, 0},
      {"429 past a day", 429, "{}", {{"Retry-After", "86401"}}, KVDBX_RATE_LIMITED, 60, 0},
      {"503 header", 503, "unavailable", {{"Retry-After", "30"}}, KVDBX_TRANSPORT, 30, 1},
      {"503 body wins", 503, R"({"error":{"retry_after":2}})", {{"Retry-After", "30"}},
       KVDBX_TRANSPORT, 2, 1},
      {"503 without header", 503, "unavailable", {}, KVDBX_TRANSPORT, 0, 0},
      {"500 header ignored", 500, "x", {{"Retry-After", "30"}}, KVDBX_TRANSPORT, 0, 0},
  };
  for (const RetryCase &rc : cases) {
    SCOPED_TRACE(rc.name);
    RecordingTransport t;
    Reply r = http(rc.status, rc.body);
    r.headers = rc.headers;
    t.push(r);
    t.install_transport();
    EXPECT_EQ(-rc.want_code, kvdbx_client_check(kvdbx_default_client()));
    EXPECT_EQ(rc.want_after, kvdbx_retry_after_s());
    EXPECT_EQ(rc.want_given, kvdbx_retry_after_given());
  }
}

// ---- Installing ------------------------------------------------------------------------------

TEST_F(Transport, RefusedRecordsChangeNothing) {
  rec.set_fallback(http(200, "{}"));
  rec.install();
  kvdbx_transport t = rec.transport();
  // One byte short of the smallest size accepted.
  t.struct_size = KVDBX_TRANSPORT_MIN_SIZE - 1;
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_set_transport(&t));
  // Taken afresh, so that the missing exchange is the only reason for this refusal.
  t = rec.transport();
  t.exchange = nullptr;
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_set_transport(&t));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_set_transport(nullptr, &t));
  // The text record installed before still carries the requests.
  EXPECT_EQ(0, kvdbx_client_check(kvdbx_default_client()));
  // exchanges() counts calls through the transport record only, while count() takes in requests
  // through either record. 0 and 1 together show that the text record did the work.
  EXPECT_EQ(0, rec.exchanges());
  EXPECT_EQ(1u, rec.count());
}

TEST_F(Transport, ALaterHostsLargerRecordIsTaken) {
  rec.set_fallback(http(200, "{}"));
  // The known record comes first, so a pointer to it is also the start of the larger one;
  // struct_size covers both, and the extra field must not cause a refusal.
  struct Later {
    kvdbx_transport first;
    void *more;
  } later{rec.transport(), nullptr};
  later.first.struct_size = sizeof later;
  // Installing returns 1; uninstalling with NULL, in the next test, returns 0.
  EXPECT_EQ(1, kvdbx_set_transport(&later.first));
  std::memset(&later, 0, sizeof later);  // the record need not outlive the call
  EXPECT_EQ(0, kvdbx_client_check(kvdbx_default_client()));
  EXPECT_EQ(1, rec.exchanges());
}

TEST_F(Transport, TheLastRecordInstalledCarriesTheRequests) {
  rec.set_fallback(http(200, "{}"));
  kelvaron_io io = rec.io();
  kvdbx_transport t = rec.transport();
  auto check = [] { return kvdbx_client_check(kvdbx_default_client()); };

  EXPECT_EQ(1, kvdbx_set_io(&io));
  EXPECT_EQ(1, kvdbx_set_transport(&t));
  EXPECT_EQ(0, check());
  EXPECT_EQ(1, rec.exchanges());

  EXPECT_EQ(1, kvdbx_set_io(&io));
  EXPECT_EQ(0, check());
  EXPECT_EQ(1, rec.exchanges());  // through post
  EXPECT_EQ(2u, rec.count());

  // NULL to either uninstalls whichever is installed.
  EXPECT_EQ(0, kvdbx_set_transport(nullptr));
  // With neither record installed a request fails before anything is sent, which is why the count
  // is still 2 at the end.
  EXPECT_EQ(-KVDBX_BAD_CONFIG, check());
  EXPECT_EQ(1, kvdbx_set_transport(&t));
  EXPECT_EQ(0, kvdbx_set_io(nullptr));
  EXPECT_EQ(-KVDBX_BAD_CONFIG, check());
  EXPECT_EQ(2u, rec.count());
}

}  // namespace

namespace {

// In a header the CR LF would end the Authorization line and start a second header, X-Injected.
// The request is refused before any exchange.
TEST_F(Transport, ATokenWithALineBreakIsNeverPutInAHeader) {
  rec.install_transport();
  kvdbx_set_token("tok\r\nX-Injected: 1");
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_check(kvdbx_default_client()));
  EXPECT_EQ(0u, rec.count());
  // Through the text record it is percent-encoded into the URL, as ever.
  rec.set_fallback(http(200, "{}"));
  rec.install();
  EXPECT_EQ(0, kvdbx_client_check(kvdbx_default_client()));
  // %0D%0A is the CR LF, now harmless data inside the query.
  EXPECT_NE(std::string::npos, rec.last().url.find("tok%0D%0AX-Injected"));
}

}  // namespace
