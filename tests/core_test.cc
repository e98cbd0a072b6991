// The client core: error recording and its accessors, the memory helpers, the transport
// record and its check, percent-encoding, the authorized URL and the two POST operations.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "kvdbx.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "recording_transport.h"

namespace {

using kvdbx_test::RecordingTransport;
using kvdbx_test::Reply;

// The URL tests build their expected text from this origin, so it must match what kvdbx_auth_url
// puts in front of a path. The form POST takes a complete URL from its caller, and its tests use a
// different host.
constexpr char kOrigin[] = "https://api.dropboxapi.com";

// Steps that must leave an earlier error alone are checked with kvdbx_test::record_marker and
// expect_marker on the default client.
using CoreBase = kvdbx_test::LibraryTest;

// ---- Error model and accessors -------------------------------------------------------------

class CoreErrors : public CoreBase {};

// A new state has an empty message rather than a null one, so a caller may print
// kvdbx_last_error() without checking it first.
TEST_F(CoreErrors, FreshStateReportsNothing) {
  EXPECT_STREQ("", kvdbx_last_error());
  EXPECT_EQ(0, kvdbx_last_code());
  EXPECT_EQ(0, kvdbx_last_http_code());
  EXPECT_EQ(0, kvdbx_retry_after_s());
  // This compares addresses, not text: the accessor hands out the state's own buffer. A caller
  // that keeps the pointer sees the text change with the next recorded error and must not free it.
  EXPECT_EQ(g_state.last_message, kvdbx_last_error());
}

TEST_F(CoreErrors, StrerrorNamesEveryCodeAndNothingElse) {
  struct Case {
    int code;
    const char *name;
  };
  // Codes 0 to 13 have names, and 14 is the first number past the end. -12 stands for the negated
  // codes that some functions return: kvdbx_strerror does not undo the sign, so a caller has to
  // negate such a result before asking for its name.
  const Case cases[] = {
      {0, "ok"},           {1, "auth"},          {2, "auth_expired"}, {3, "not_found"},
      {4, "rate_limited"}, {5, "transport"},     {6, "bad_request"},  {7, "unsupported"},
      {8, "cancelled"},    {9, "protocol"},      {10, "oom"},         {11, "invalid_arg"},
      {12, "bad_config"},  {13, "conflict"},     {14, "unknown"},     {-1, "unknown"},
      {-12, "unknown"},
      {100, "unknown"},    {INT_MAX, "unknown"}, {INT_MIN, "unknown"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    const char *name = kvdbx_strerror(c.code);
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ(c.name, name);
    // Static text: the same pointer every time.
    EXPECT_EQ(name, kvdbx_strerror(c.code));
  }
  // The constants carry the numbers that the names belong to.
  EXPECT_STREQ("ok", kvdbx_strerror(KVDBX_OK));
  EXPECT_STREQ("rate_limited", kvdbx_strerror(KVDBX_RATE_LIMITED));
  EXPECT_STREQ("bad_config", kvdbx_strerror(KVDBX_BAD_CONFIG));
}

TEST_F(CoreErrors, VersionIsFixedText) {
  // The project's version (project(VERSION)), as MAJOR.MINOR.PATCH.
  EXPECT_STREQ(KVDBX_PROJECT_VERSION, kvdbx_version());
  int major = -1, minor = -1, patch = -1, end = 0;
  // %n stores how many characters were read and does not count towards the 3. The character at
  // that offset must then be the terminator, so a version with anything behind the third number,
  // such as "1.2.3-x", fails on the next line.
  ASSERT_EQ(3, std::sscanf(kvdbx_version(), "%d.%d.%d%n", &major, &minor, &patch, &end));
  EXPECT_EQ('\0', kvdbx_version()[end]);
  EXPECT_EQ(kvdbx_version(), kvdbx_version());
}

TEST_F(CoreErrors, SetErrFormatsIntoTheFixedBuffer) {
  const char *before = kvdbx_last_error();
  // The format is handled as in printf, so the argument types must match it: %ld needs a long,
  // hence 409L. The checks after it use the bare number 3 to pin the value of KVDBX_NOT_FOUND as
  // well.
  kvdbx_set_err(&g_state, KVDBX_NOT_FOUND, "HTTP %ld at %s", 409L, "/a b");
  EXPECT_EQ(3, kvdbx_last_code());
  EXPECT_STREQ("HTTP 409 at /a b", kvdbx_last_error());
  EXPECT_EQ(before, kvdbx_last_error());
  // Outside text goes through "%s", so its percent signs stay as they are.
  kvdbx_set_err(&g_state, KVDBX_TRANSPORT, "%s", "100% %s %n");
  EXPECT_EQ(5, kvdbx_last_code());
  EXPECT_STREQ("100% %s %n", kvdbx_last_error());
  EXPECT_EQ(before, kvdbx_last_error());
}

TEST_F(CoreErrors, SetErrCutsLongMessagesTo511Bytes) {
  // 511 bytes is the longest message that fits beside its terminator. 510 and 511 must come
  // through whole, 512 is the first length to lose a byte, and 4096 goes far past the limit.
  const size_t lengths[] = {0, 1, 510, 511, 512, 513, 4096};
  for (size_t len : lengths) {
    SCOPED_TRACE(len);
    std::string message;
    // The letters run through the alphabet instead of repeating one, so a message that was shifted
    // or joined wrongly would differ from the expected prefix even if its length were right.
    for (size_t i = 0; i < len; i++) message.push_back(static_cast<char>('a' + i % 26));
    // Leave garbage behind the terminator of the previous message.
    std::memset(g_state.last_message, 'x', sizeof g_state.last_message);
    kvdbx_set_err(&g_state, KVDBX_PROTOCOL, "%s", message.c_str());
    EXPECT_EQ(KVDBX_PROTOCOL, kvdbx_last_code());
    EXPECT_EQ(message.substr(0, 511), std::string(kvdbx_last_error()));
    // The terminator sits at the message's length or at index 511, whichever is smaller: index 1
    // for one byte, index 511 for 513 bytes. As the buffer was filled with 'x' beforehand, the
    // zero found here must have been written by this call.
    EXPECT_EQ('\0', g_state.last_message[std::min<size_t>(len, 511)]);
  }
}

TEST_F(CoreErrors, SetErrWithNullFormatRecordsCodeAndEmptyMessage) {
  // An error is put in place first, so the empty message seen below has to come from the call with
  // the null format and not from a fresh state.
  kvdbx_test::record_marker(kvdbx_default_client());
  kvdbx_set_err(&g_state, KVDBX_UNSUPPORTED, nullptr);
  EXPECT_EQ(KVDBX_UNSUPPORTED, kvdbx_last_code());
  EXPECT_STREQ("", kvdbx_last_error());
}

// kvdbx_set_err does not treat KVDBX_OK as "nothing to do". It replaces both the code and the
// message, so recording code 0 wipes out the error that was there.
TEST_F(CoreErrors, CodeZeroIsRecordedLikeAnyOther) {
  kvdbx_test::record_marker(kvdbx_default_client());
  kvdbx_set_err(&g_state, KVDBX_OK, "ok");
  EXPECT_EQ(0, kvdbx_last_code());
  EXPECT_STREQ("ok", kvdbx_last_error());
}

TEST_F(CoreErrors, StrdupCopiesIntoFreshHeapBlocks) {
  EXPECT_EQ(nullptr, kvdbx_strdup(nullptr));
  // The last text mixes a two-byte UTF-8 character, a byte that is never valid in UTF-8 and a
  // control byte. The copy works on bytes up to the terminator and neither checks nor changes the
  // encoding.
  const char *texts[] = {"", "a", "Bearer abc", "\xc3\xa9\xff\x01 tail"};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    char *copy = kvdbx_strdup(text);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(text, copy);
    EXPECT_STREQ(text, copy);
    std::free(copy);
  }
}

TEST_F(CoreErrors, StrdupRecordsNothing) {
  kvdbx_test::record_marker(kvdbx_default_client());
  std::free(kvdbx_strdup("x"));
  EXPECT_EQ(nullptr, kvdbx_strdup(nullptr));
  kvdbx_test::expect_marker(kvdbx_default_client());
}

// The request to cancel is a flag and not a counter: two calls leave it at 1. Raising it records
// no error and works without a transport or a listing.
TEST_F(CoreErrors, CancelOnlyRaisesTheFlag) {
  kvdbx_test::record_marker(kvdbx_default_client());
  kvdbx_cancel();
  EXPECT_EQ(1, g_state.cancel_requested);
  kvdbx_cancel();
  EXPECT_EQ(1, g_state.cancel_requested);
  kvdbx_test::expect_marker(kvdbx_default_client());
  EXPECT_EQ(0, g_state.io_installed);
  EXPECT_EQ(nullptr, g_state.entries);
}

// ---- Clearing the entry table --------------------------------------------------------------

class CoreClearEntries : public CoreBase {
 protected:
  // Checks every field that clearing a listing must reset, and is shared by the tests below. There
  // are two cursors, one in the state and one in its backend, and both have to go. The helper
  // reads through g_state.backend, so the backend must still exist after the clearing.
  static void expect_listing_cleared() {
    EXPECT_EQ(nullptr, g_state.entries);
    EXPECT_EQ(0, g_state.entry_count);
    EXPECT_EQ(0, g_state.entry_capacity);
    EXPECT_EQ(nullptr, g_state.entry_texts.last);
    EXPECT_EQ(nullptr, g_state.cursor);
    EXPECT_EQ(0, g_state.has_more);
    EXPECT_EQ(nullptr, g_state.backend->cursor);
    EXPECT_EQ(nullptr, g_state.items_json);
  }
};

TEST_F(CoreClearEntries, EmptyStateStaysEmptyAndNothingIsRecorded) {
  kvdbx_test::record_marker(kvdbx_default_client());
  kvdbx_clear_entries(&g_state);
  expect_listing_cleared();
  // The second call runs on a table that has just been cleared, so clearing has to accept null
  // pointers and zero counts, and repeating it must not release anything twice.
  kvdbx_clear_entries(&g_state);
  expect_listing_cleared();
  kvdbx_test::expect_marker(kvdbx_default_client());
}

TEST_F(CoreClearEntries, ReleasesTheListingAndKeepsEverythingElse) {
  RecordingTransport transport;
  transport.install();
  kvdbx_set_token("tok");
  kvdbx_set_refresh("ref", "key");
  g_state.start_path = kvdbx_strdup("/Start");
  g_state.account_id = kvdbx_strdup("dbid:1");
  // These values all differ from the zeros of a fresh state. If clearing reset the whole state
  // instead of the listing alone, the checks at the end would notice.
  g_state.last_http_status = 207;
  g_state.retry_after_s = 60;
  g_state.cancel_requested = 1;
  kvdbx_test::record_marker(kvdbx_default_client());

  // Three slots, two in use; the entries' texts (some absent) lie in the table's arena.
  g_state.entries = static_cast<kvdbx_entry *>(std::calloc(3, sizeof(kvdbx_entry)));
  ASSERT_NE(nullptr, g_state.entries);
  g_state.entry_capacity = 3;
  g_state.entry_count = 2;
  // Names and paths go into the arena and not into blocks of their own, so they are released
  // together with it. Freeing one entry's text by itself would be wrong; the entry array is a
  // separate heap block.
  auto text = [](const char *t) { return kvdbx_arena_copy(&g_state.entry_texts, t); };
  g_state.entries[0] = {text("a"), text("/a"), text("/A"), text("id:1"), 1, -1, 0};
  g_state.entries[1] = {text("b"), text("id:2"), nullptr, text("id:2"), 0, 5, 0};
  // Both cursors and the items text are heap copies outside the arena, so each needs its own
  // release. Clearing only the arena and the entry array would leak these three.
  g_state.cursor = kvdbx_strdup("cur");
  g_state.has_more = 1;
  g_state.backend->cursor = kvdbx_strdup("bcur");
  g_state.items_json = kvdbx_strdup("{\"items\":[]}");

  kvdbx_clear_entries(&g_state);

  expect_listing_cleared();
  kvdbx_test::expect_marker(kvdbx_default_client());
  EXPECT_STREQ("tok", g_state.access_token);
  EXPECT_STREQ("ref", g_state.refresh_token);
  EXPECT_STREQ("key", g_state.app_key);
  EXPECT_STREQ("/Start", g_state.start_path);
  EXPECT_STREQ("dbid:1", g_state.account_id);
  EXPECT_EQ(1, g_state.io_installed);
  // The context still points at this transport object, so clearing a listing does not disconnect
  // the client and the next request can go out without another install.
  EXPECT_EQ(&transport, g_state.io.ctx);
  EXPECT_EQ(207, g_state.last_http_status);
  EXPECT_EQ(60, g_state.retry_after_s);
  EXPECT_EQ(1, g_state.cancel_requested);
}

// ---- Transport record and its check --------------------------------------------------------

class CoreTransport : public CoreBase {};

// The return value tells whether a transport is installed after the call: 1 for a record, 0 for
// null. Null also clears the context and the callbacks, so no pointer to the former host's data
// stays behind.
TEST_F(CoreTransport, SetIoCopiesTheRecordAndNullZeroesIt) {
  RecordingTransport transport;
  kelvaron_io host = transport.io();
  EXPECT_EQ(1, kvdbx_set_io(&host));
  // The host's record need not outlive the call.
  kelvaron_io expected = host;
  std::memset(&host, 0, sizeof host);
  EXPECT_EQ(1, g_state.io_installed);
  EXPECT_EQ(expected.ctx, g_state.io.ctx);
  EXPECT_EQ(expected.get, g_state.io.get);
  EXPECT_EQ(expected.post, g_state.io.post);
  EXPECT_EQ(expected.free, g_state.io.free);
  EXPECT_EQ(0, kvdbx_ensure_io(&g_state));

  EXPECT_EQ(0, kvdbx_set_io(nullptr));
  EXPECT_EQ(0, g_state.io_installed);
  EXPECT_EQ(nullptr, g_state.io.ctx);
  EXPECT_EQ(nullptr, g_state.io.get);
  EXPECT_EQ(nullptr, g_state.io.post);
  EXPECT_EQ(nullptr, g_state.io.free);
}

// Installing always succeeds for a non-null record, even one without a single callback. A missing
// post callback is noticed only when kvdbx_ensure_io looks at the record before a request, as the
// kPostNull setup below shows.
TEST_F(CoreTransport, SetIoInstallsWithoutExaminingTheWords) {
  kelvaron_io empty{};
  EXPECT_EQ(1, kvdbx_set_io(&empty));
  EXPECT_EQ(1, g_state.io_installed);
}

TEST_F(CoreTransport, EnsureIoPassesSilently) {
  RecordingTransport transport;
  transport.install();
  kvdbx_test::record_marker(kvdbx_default_client());
  EXPECT_EQ(0, kvdbx_ensure_io(&g_state));
  kvdbx_test::expect_marker(kvdbx_default_client());
}

// Every way of lacking a usable transport fails both POSTs the same way, before sending.
TEST_F(CoreTransport, MissingTransportFailsBothPostsWithBadConfig) {
  // The three ways are: no transport was ever installed, one was installed and taken away again,
  // and one is installed but has no post callback. In the last case io_installed is 1, so the
  // check has to look at the callback as well as the flag.
  enum Setup { kNever, kUninstalled, kPostNull };
  const Setup setups[] = {kNever, kUninstalled, kPostNull};
  for (Setup setup : setups) {
    for (bool form : {false, true}) {
      SCOPED_TRACE(testing::Message() << "setup " << setup << (form ? " form" : " json"));
      // Each round starts from a clean state. Otherwise the code and message left by the round
      // before would satisfy the checks even if this round recorded nothing.
      kvdbx_test::reset_library_state();
      RecordingTransport transport;
      if (setup == kUninstalled) {
        transport.install();
        EXPECT_EQ(0, kvdbx_set_io(nullptr));
      } else if (setup == kPostNull) {
        kelvaron_io rec = transport.io();
        rec.post = nullptr;
        EXPECT_EQ(1, kvdbx_set_io(&rec));
        EXPECT_EQ(1, g_state.io_installed);
      }
      kvdbx_set_token("tok");
      // The reply pointer and the status start with values that no result can have. Finding null
      // and 0 afterwards proves that the POST sets its outputs even when it fails before sending,
      // so a caller never frees or reads a leftover.
      char sentinel = 0;
      char *reply = &sentinel;
      int64_t status = 99;
      int rc = form ? kvdbx_http_post_form(&g_state, "https://example.invalid/t", "a=b", &reply, &status)
                    : kvdbx_http_post_json(&g_state, "/2/files/list_folder", "{}", &reply, &status);
      EXPECT_EQ(-1, rc);
      EXPECT_EQ(nullptr, reply);
      EXPECT_EQ(0, status);
      EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
      EXPECT_STREQ("no kelvaron_io installed", kvdbx_last_error());
      EXPECT_EQ(0u, transport.count());
      // The check also fails when called directly, so the POSTs' bad_config result does not depend
      // on anything specific to a request.
      EXPECT_EQ(-1, kvdbx_ensure_io(&g_state));
    }
  }
}

// ---- Percent-encoding ----------------------------------------------------------------------

class CorePctEncode : public CoreBase {};

TEST_F(CorePctEncode, EncodesEverythingButUnreservedCharacters) {
  struct Case {
    const char *in;
    const char *out;
  };
  // A space becomes %20 and not '+', hex digits are upper case, and a multi-byte character is
  // encoded byte by byte: the three bytes of the euro sign give %E2%82%AC. Text that is already
  // encoded is not recognised, so "%20" becomes "%2520" and encoding twice changes the value.
  const Case cases[] = {
      {"", ""},
      {"ABCXYZabcxyz0189-._~", "ABCXYZabcxyz0189-._~"},
      {" ", "%20"},
      {"%", "%25"},
      {"+/=", "%2B%2F%3D"},
      {"Bearer a+b/c=", "Bearer%20a%2Bb%2Fc%3D"},
      {"!*'();:@&$,?#[]", "%21%2A%27%28%29%3B%3A%40%26%24%2C%3F%23%5B%5D"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"\x01\x1f\x7f", "%01%1F%7F"},
      {"\x80\xff\xab", "%80%FF%AB"},
      {"k\xe2\x82\xacy", "k%E2%82%ACy"},
      {"%20", "%2520"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    char *out = pct_encode(c.in);
    ASSERT_NE(nullptr, out);
    EXPECT_STREQ(c.out, out);
    // The result is a new block even when nothing needed escaping, so the caller can free it in
    // every case without touching the input.
    EXPECT_NE(c.in, out);
    std::free(out);
  }
}

TEST_F(CorePctEncode, EveryByteValue) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Zero is left out because it ends the string. From 128 on, the byte may be negative as a char,
  // so the expected value is worked out from the int b, which stays between 1 and 255.
  for (int b = 1; b < 256; b++) {
    SCOPED_TRACE(b);
    const char in[2] = {static_cast<char>(b), '\0'};
    char *out = pct_encode(in);
    ASSERT_NE(nullptr, out);
    bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                      (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
    // The upper four bits pick the first digit and the lower four the second. For b = 0xAB, b >> 4
    // is 10 and b & 15 is 11, which gives "%AB".
    std::string expected = unreserved ? std::string(1, static_cast<char>(b))
                                      : std::string{'%', kHex[b >> 4], kHex[b & 15]};
    EXPECT_EQ(expected, std::string(out));
    std::free(out);
  }
}

TEST_F(CorePctEncode, NullGivesNullAndNothingIsRecorded) {
  kvdbx_test::record_marker(kvdbx_default_client());
  EXPECT_EQ(nullptr, pct_encode(nullptr));
  std::free(pct_encode("a b"));
  kvdbx_test::expect_marker(kvdbx_default_client());
}

// ---- URL of an authorized request ----------------------------------------------------------

class CoreAuthUrl : public CoreBase {};

TEST_F(CoreAuthUrl, ComposesOriginPathAndAuthorization) {
  struct Case {
    const char *token;  // null: none set
    const char *path;
    std::string url;
  };
  const std::string o = kOrigin;
  // The separator depends on whether the path contains a '?': without one the parameter starts
  // with '?', with one it is joined by '&', even directly after it as in "/a?&". The path goes in
  // unchanged and only the authorization value is encoded. A token that is missing and one that is
  // empty give the same URL, ending in "Bearer%20".
  const Case cases[] = {
      {"abc", "/2/files/list_folder", o + "/2/files/list_folder?authorization=Bearer%20abc"},
      {"abc", "/2/files/list_folder?x=1", o + "/2/files/list_folder?x=1&authorization=Bearer%20abc"},
      {"abc", "/a?", o + "/a?&authorization=Bearer%20abc"},
      {"abc", "", o + "?authorization=Bearer%20abc"},
      {nullptr, "/2/users/get_current_account",
       o + "/2/users/get_current_account?authorization=Bearer%20"},
      {"", "/p", o + "/p?authorization=Bearer%20"},
      {"a+b/c=d", "/p", o + "/p?authorization=Bearer%20a%2Bb%2Fc%3Dd"},
      {"sl.B x%y&z", "/p", o + "/p?authorization=Bearer%20sl.B%20x%25y%26z"},
      {"\xc3\xa9-_.~", "/p", o + "/p?authorization=Bearer%20%C3%A9-_.~"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.token ? c.token : "<none>") << " " << c.path);
    // Passing null here removes the token that the case before left in the state. If it did not,
    // the URL expected for a missing token would still carry "abc".
    kvdbx_set_token(c.token);
    char *url = kvdbx_auth_url(&g_state, c.path);
    ASSERT_NE(nullptr, url);
    EXPECT_EQ(c.url, std::string(url));
    std::free(url);
  }
}

TEST_F(CoreAuthUrl, NullPathGivesNullAndNothingIsRecorded) {
  kvdbx_set_token("abc");
  kvdbx_test::record_marker(kvdbx_default_client());
  EXPECT_EQ(nullptr, kvdbx_auth_url(&g_state, nullptr));
  kvdbx_test::expect_marker(kvdbx_default_client());
}

// "Bearer " plus the token is cut to 8191 bytes before it is encoded.
TEST_F(CoreAuthUrl, LongTokensAreCutBeforeEncoding) {
  struct Case {
    size_t token_len;
    char fill;
    size_t kept;
  };
  // "Bearer " takes 7 of the 8191 bytes, which leaves 8184 for the token: with 8185 one byte is
  // lost. The '+' rows show that the limit counts raw bytes, since 8184 of them grow to 24552
  // characters in the URL and all are there. A cut therefore never splits a %XX group.
  const Case cases[] = {
      {8184, 'a', 8184}, {8185, 'a', 8184}, {9000, 'a', 8184},
      {8183, '+', 8183}, {8184, '+', 8184}, {20000, '+', 8184},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.token_len << " x " << c.fill);
    kvdbx_set_token(std::string(c.token_len, c.fill).c_str());
    char *url = kvdbx_auth_url(&g_state, "/2/files/get_metadata");
    ASSERT_NE(nullptr, url);
    std::string encoded;
    for (size_t i = 0; i < c.kept; i++) encoded += c.fill == '+' ? "%2B" : "a";
    EXPECT_EQ(std::string(kOrigin) + "/2/files/get_metadata?authorization=Bearer%20" + encoded,
              std::string(url));
    std::free(url);
  }
}

// The limit on the authorization text does not apply to the path: 20001 bytes come through whole,
// so the URL has to be sized from the path's real length.
TEST_F(CoreAuthUrl, LongPathsAreNotCut) {
  kvdbx_set_token("t");
  std::string path = "/" + std::string(20000, 'p');
  char *url = kvdbx_auth_url(&g_state, path.c_str());
  ASSERT_NE(nullptr, url);
  EXPECT_EQ(std::string(kOrigin) + path + "?authorization=Bearer%20t", std::string(url));
  std::free(url);
}

// ---- The two POST operations ---------------------------------------------------------------

class CorePost : public CoreBase {
 protected:
  // The token is set after the base class has prepared the state. It is fixed so that the JSON URL
  // is known in full: its query ends in "Bearer%20tok".
  void SetUp() override {
    CoreBase::SetUp();
    kvdbx_set_token("tok");
  }

  // One POST of either kind; records its results.
  struct Result {
    int rc;
    char *reply;
    int64_t status;
  };
  static Result post(bool form, const char *body, bool with_status = true) {
    // The status starts at -7, so a test can tell "not written" from any status it queued. The
    // reply belongs to the test, which has to free it; after a failure it is null, which free()
    // accepts.
    Result r{0, nullptr, -7};
    r.rc = form ? kvdbx_http_post_form(&g_state, "https://example.invalid/oauth2/token?x=1", body, &r.reply,
                                       with_status ? &r.status : nullptr)
                : kvdbx_http_post_json(&g_state, "/2/files/get_metadata", body, &r.reply,
                                       with_status ? &r.status : nullptr);
    return r;
  }
};

TEST_F(CorePost, SendsExactUrlBodyAndContentType) {
  struct Case {
    bool form;
    const char *body;
    const char *sent_body;
    const char *url;
    const char *content_type;
  };
  // The table below keeps only the pointer from c_str(), so this string has to live as long as the
  // table does.
  const std::string json_url =
      std::string(kOrigin) + "/2/files/get_metadata?authorization=Bearer%20tok";
  // A null body means something different for each kind: the JSON POST sends the text "null", a
  // valid JSON value, and the form POST sends an empty body. An empty body is not taken for a
  // missing one, so JSON with "" sends nothing. The form URL already has a query and goes out as
  // given, without the authorization parameter.
  const Case cases[] = {
      {false, "{\"path\":\"/a\"}", "{\"path\":\"/a\"}", json_url.c_str(), "application/json"},
      {false, nullptr, "null", json_url.c_str(), "application/json"},
      {false, "", "", json_url.c_str(), "application/json"},
      {true, "grant_type=x&y=%2B", "grant_type=x&y=%2B", "https://example.invalid/oauth2/token?x=1",
       "application/x-www-form-urlencoded"},
      {true, nullptr, "", "https://example.invalid/oauth2/token?x=1",
       "application/x-www-form-urlencoded"},
      {true, "null", "null", "https://example.invalid/oauth2/token?x=1",
       "application/x-www-form-urlencoded"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.form ? "form " : "json ")
                                    << (c.body ? c.body : "<null>"));
    RecordingTransport transport;
    transport.install();
    transport.push({200, std::string("{\"r\":1}"), std::nullopt, 0, true});
    Result r = post(c.form, c.body);
    EXPECT_EQ(0, r.rc);
    ASSERT_EQ(1u, transport.count());
    EXPECT_EQ(c.url, transport.last().url);
    EXPECT_EQ(c.sent_body, transport.last().body);
    EXPECT_EQ(c.content_type, transport.last().content_type);
    EXPECT_TRUE(transport.last().outs_cleared);
    ASSERT_NE(nullptr, r.reply);
    EXPECT_STREQ("{\"r\":1}", r.reply);
    EXPECT_EQ(200, r.status);
    std::free(r.reply);
    EXPECT_EQ(0, transport.outstanding());
  }
}

// Success is about the exchange, not its status: nothing is recorded, whatever came back.
TEST_F(CorePost, AnyStatusIsASuccessfulExchangeThatRecordsNothing) {
  // 0 and -3 are not HTTP statuses at all, yet they count as a completed exchange: the callback's
  // result alone decides whether the POST succeeded. Judging the status is left to the caller.
  const int64_t statuses[] = {200, 204, 302, 401, 409, 429, 500, 0, -3};
  for (bool form : {false, true}) {
    for (int64_t st : statuses) {
      SCOPED_TRACE(testing::Message() << (form ? "form " : "json ") << st);
      RecordingTransport transport;
      transport.install();
      transport.push({st, std::string("reply"), std::nullopt, 0, true});
      g_state.retry_after_s = 60;
      kvdbx_test::record_marker(kvdbx_default_client());
      Result r = post(form, "b");
      EXPECT_EQ(0, r.rc);
      ASSERT_NE(nullptr, r.reply);
      EXPECT_STREQ("reply", r.reply);
      EXPECT_EQ(st, r.status);
      // The last status changes although the recorded error stays, so the two are kept apart:
      // after a success, kvdbx_last_http_code() can describe a later request than
      // kvdbx_last_code() does.
      EXPECT_EQ(static_cast<int>(st), kvdbx_last_http_code());
      EXPECT_EQ(60, kvdbx_retry_after_s());
      kvdbx_test::expect_marker(kvdbx_default_client());
      std::free(r.reply);
      EXPECT_EQ(0, transport.outstanding());
    }
  }
}

// The status goes out in full to the caller and as its low 32 bits into the last status,
// whether or not the exchange took place.
TEST_F(CorePost, StatusIsRecordedAsLow32BitsAlsoOnFailure) {
  struct Case {
    int64_t status;
    int low;
  };
  // Only the lower half of the 64-bit value is kept and read as a signed int. 2^32 + 200 keeps
  // 200, 0xFFFFFFFF has all bits set and reads as -1, INT64_MIN has an empty lower half and gives
  // 0, and INT64_MAX has a full one and gives -1.
  const Case cases[] = {
      {200, 200},
      {-1, -1},
      {(int64_t{1} << 32) + 200, 200},
      {int64_t{0xFFFFFFFF}, -1},
      {int64_t{0x7FFFFFFF}, INT_MAX},
      {int64_t{0x80000000}, INT_MIN},
      {INT64_MIN, 0},
      {INT64_MAX, -1},
  };
  for (bool form : {false, true}) {
    for (int result : {0, 1}) {
      for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (form ? "form " : "json ") << "result " << result
                                        << " status " << c.status);
        RecordingTransport transport;
        transport.install();
        transport.push({c.status, std::string("x"), std::nullopt, result, true});
        // This number matches none of the expected values, so a match below shows that the status
        // was written in this round.
        g_state.last_http_status = 12345;
        Result r = post(form, "b");
        EXPECT_EQ(result == 0 ? 0 : -1, r.rc);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.low, kvdbx_last_http_code());
        std::free(r.reply);
        EXPECT_EQ(0, transport.outstanding());
      }
    }
  }
}

TEST_F(CorePost, StatusOutVariableIsOptional) {
  for (bool form : {false, true}) {
    SCOPED_TRACE(form);
    RecordingTransport transport;
    transport.install();
    // The queued replies are used in order: the first POST gets the 418 and succeeds, the second
    // gets the 503 together with a failing result. A null status pointer has to be accepted on
    // both paths, and the last status is still recorded.
    transport.push({418, std::string("teapot"), std::nullopt, 0, true});
    transport.push({503, std::nullopt, std::string("down"), 1, true});
    Result ok = post(form, "b", false);
    EXPECT_EQ(0, ok.rc);
    EXPECT_EQ(-7, ok.status);
    EXPECT_EQ(418, kvdbx_last_http_code());
    ASSERT_NE(nullptr, ok.reply);
    EXPECT_STREQ("teapot", ok.reply);
    std::free(ok.reply);
    Result bad = post(form, "b", false);
    EXPECT_EQ(-1, bad.rc);
    EXPECT_EQ(nullptr, bad.reply);
    EXPECT_EQ(503, kvdbx_last_http_code());
    EXPECT_EQ(0, transport.outstanding());
  }
}

TEST_F(CorePost, TransportFailureRecordsItsTextOrAFixedOne) {
  struct Case {
    std::optional<std::string> error;
    std::optional<std::string> body;
    bool touch_status;
    const char *message;
    int64_t status;
  };
  // An empty error text is not the same as none: "" is recorded as it is, and only a missing text
  // becomes "transport failure". Percent signs survive because the text is never used as a format.
  // A tag is taken off only when it is in lower case, stands at the very start and is followed by
  // a space, so "[timeout]x" stays whole.
  const Case cases[] = {
      {std::string("Could not resolve host"), std::nullopt, true, "Could not resolve host", 0},
      {std::string("50% of %s done %n %d"), std::string("partial"), true, "50% of %s done %n %d",
       0},
      {std::nullopt, std::nullopt, true, "transport failure", 0},
      {std::nullopt, std::string("partial"), true, "transport failure", 0},
      {std::string(""), std::nullopt, true, "", 0},
      {std::string("timeout"), std::nullopt, false, "timeout", 0},
      {std::nullopt, std::nullopt, false, "transport failure", 0},
      {std::string("reset after headers"), std::string("<html>"), true, "reset after headers",
       502},
      // A class tag in front is taken off.
      {std::string("[transient] connection refused"), std::nullopt, true, "connection refused", 0},
      {std::string("[timeout] request timed out"), std::nullopt, true, "request timed out", 0},
      {std::string("[permanent] bad certificate"), std::nullopt, true, "bad certificate", 0},
      {std::string("[permanent] "), std::nullopt, true, "", 0},
      {std::string("[Permanent] x"), std::nullopt, true, "[Permanent] x", 0},
      {std::string(" [timeout] x"), std::nullopt, true, " [timeout] x", 0},
      {std::string("[timeout]x"), std::nullopt, true, "[timeout]x", 0},
  };
  for (bool form : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << (form ? "form " : "json ") << c.message);
      RecordingTransport transport;
      transport.install();
      g_state.last_http_status = 777;
      // The result is -2 here and 1 in other tests: any value other than 0 is a failure. A partial
      // body that comes with it is dropped, so the caller gets a null reply.
      transport.push({c.status, c.body, c.error, -2, c.touch_status});
      Result r = post(form, "b");
      EXPECT_EQ(-1, r.rc);
      EXPECT_EQ(nullptr, r.reply);
      EXPECT_EQ(c.status, r.status);
      EXPECT_EQ(static_cast<int>(c.status), kvdbx_last_http_code());
      EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_last_code());
      EXPECT_STREQ(c.message, kvdbx_last_error());
      // The class the tag named; none without one.
      const std::string e = c.error.value_or("");
      // Searching backwards from position 0 can only match at the start, which makes this a test
      // for a prefix. A missing error text is treated as an empty one and so falls through to the
      // unclassified case.
      const int want = e.rfind("[transient] ", 0) == 0   ? KVDBX_FAILURE_TRANSIENT
                       : e.rfind("[timeout] ", 0) == 0   ? KVDBX_FAILURE_TIMEOUT
                       : e.rfind("[permanent] ", 0) == 0 ? KVDBX_FAILURE_PERMANENT
                                                         : KVDBX_FAILURE_UNCLASSIFIED;
      EXPECT_EQ(want, kvdbx_failure_class());
      EXPECT_EQ(0, transport.outstanding());
      // Each text that was handed over is given back on failure too, including a body the caller
      // never sees.
      EXPECT_EQ((c.error ? 1 : 0) + (c.body ? 1 : 0), transport.freed());
    }
  }
}

TEST_F(CorePost, ErrorTextWithSuccessfulExchangeIsHandedBackNotRecorded) {
  for (bool form : {false, true}) {
    SCOPED_TRACE(form);
    RecordingTransport transport;
    transport.install();
    transport.push({200, std::string("{}"), std::string("warning: 100% slow"), 0, true});
    kvdbx_test::record_marker(kvdbx_default_client());
    Result r = post(form, "b");
    EXPECT_EQ(0, r.rc);
    ASSERT_NE(nullptr, r.reply);
    EXPECT_STREQ("{}", r.reply);
    std::free(r.reply);
    kvdbx_test::expect_marker(kvdbx_default_client());
    // Two texts came from the transport, the body and the warning. The warning reaches neither the
    // caller nor the error record, but it must still be released.
    EXPECT_EQ(2, transport.handed_out());
    EXPECT_EQ(2, transport.freed());
  }
}

TEST_F(CorePost, MissingReplyGivesAnEmptyHeapText) {
  for (bool form : {false, true}) {
    SCOPED_TRACE(form);
    RecordingTransport transport;
    transport.install();
    transport.push({200, std::nullopt, std::nullopt, 0, true});
    Result r = post(form, "b");
    EXPECT_EQ(0, r.rc);
    ASSERT_NE(nullptr, r.reply);
    EXPECT_STREQ("", r.reply);
    std::free(r.reply);
    // The transport gave nothing, so the empty reply was allocated by the library. The caller can
    // rely on a non-null text after a success and frees it as usual, and the free callback must
    // not be called for a text that never existed.
    EXPECT_EQ(0, transport.handed_out());
    EXPECT_EQ(0, transport.freed());
  }
}

// Whatever the transport hands over goes back exactly once: through its free callback when set
// (which aborts on a foreign or repeated pointer), else through free() (double or missing
// releases show up under the sanitizers).
TEST_F(CorePost, TransportTextsAreHandedBackExactlyOnce) {
  struct Case {
    std::optional<std::string> body;
    std::optional<std::string> error;
    int result;
  };
  // These are all eight combinations of body, error text and result. Run with and without the free
  // callback and for both kinds of POST, they make 32 rounds.
  const Case cases[] = {
      {std::string("r"), std::nullopt, 0},       {std::string("r"), std::string("e"), 0},
      {std::nullopt, std::string("e"), 0},       {std::nullopt, std::nullopt, 0},
      {std::string("r"), std::string("e"), 1},   {std::string("r"), std::nullopt, 1},
      {std::nullopt, std::string("e"), 1},       {std::nullopt, std::nullopt, 1},
  };
  for (bool with_free : {true, false}) {
    for (bool form : {false, true}) {
      for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "free " << with_free << (form ? " form" : " json")
                                        << " body " << c.body.has_value() << " error "
                                        << c.error.has_value() << " result " << c.result);
        RecordingTransport transport;
        transport.install(with_free);
        transport.push({200, c.body, c.error, c.result, true});
        Result r = post(form, "b");
        EXPECT_EQ(c.result == 0 ? 0 : -1, r.rc);
        std::free(r.reply);
        int given = (c.body ? 1 : 0) + (c.error ? 1 : 0);
        EXPECT_EQ(given, transport.handed_out());
        // Without the callback the library releases the texts with free(), which the transport
        // cannot count, so its counter stays at 0.
        EXPECT_EQ(with_free ? given : 0, transport.freed());
      }
    }
  }
}

// The reply belongs to the caller: it is a copy, and stays valid after the transport's text
// went back.
TEST_F(CorePost, ReplyIsACopyOwnedByTheCaller) {
  RecordingTransport transport;
  transport.install();
  transport.push({200, std::string("{\"entries\":[]}"), std::nullopt, 0, true});
  Result r = post(false, "b");
  ASSERT_EQ(0, r.rc);
  // The transport's text has already been released before the reply is read below. A reply that
  // pointed into it would be read after its release.
  EXPECT_EQ(1, transport.freed());
  ASSERT_NE(nullptr, r.reply);
  EXPECT_STREQ("{\"entries\":[]}", r.reply);
  std::free(r.reply);
}

TEST_F(CorePost, FailedExchangeLeavesCredentialsAndListingAlone) {
  RecordingTransport transport;
  transport.install();
  kvdbx_set_refresh("ref", "key");
  g_state.cursor = kvdbx_strdup("cur");
  g_state.has_more = 1;
  transport.push({0, std::nullopt, std::string("down"), 1, true});
  Result r = post(false, "b");
  EXPECT_EQ(-1, r.rc);
  EXPECT_STREQ("tok", g_state.access_token);
  EXPECT_STREQ("ref", g_state.refresh_token);
  EXPECT_STREQ("key", g_state.app_key);
  EXPECT_STREQ("cur", g_state.cursor);
  EXPECT_EQ(1, g_state.has_more);
  EXPECT_EQ(1, g_state.io_installed);
}

// Without a URL there is nothing to send; the JSON POST reports it as a failed allocation.
TEST_F(CorePost, JsonPostWithoutPathFailsWithOom) {
  // A working transport is installed so that the failure cannot come from the transport check.
  // With a null path kvdbx_auth_url returns null, and the POST cannot tell this from running out
  // of memory.
  RecordingTransport transport;
  transport.install();
  char sentinel = 0;
  char *reply = &sentinel;
  int64_t status = 3;
  EXPECT_EQ(-1, kvdbx_http_post_json(&g_state, nullptr, "{}", &reply, &status));
  EXPECT_EQ(nullptr, reply);
  EXPECT_EQ(0, status);
  EXPECT_EQ(KVDBX_OOM, kvdbx_last_code());
  EXPECT_STREQ("oom", kvdbx_last_error());
  EXPECT_EQ(0u, transport.count());
}

TEST_F(CorePost, ContextReachesTheCallbacks) {
  RecordingTransport first;
  RecordingTransport second;
  first.install();
  second.install();
  // The second install replaces the first. Both the request and the release of the two texts must
  // reach the second object, so the context has to be passed to the free callback as well as to
  // post.
  second.push({200, std::string("x"), std::string("y"), 0, true});
  Result r = post(false, "b");
  EXPECT_EQ(0, r.rc);
  std::free(r.reply);
  EXPECT_EQ(0u, first.count());
  EXPECT_EQ(1u, second.count());
  EXPECT_EQ(2, second.freed());
}

}  // namespace

namespace {

// The class of a recorded error, by what recorded it: the code's own class, and a successful
// request records nothing, so the class stays that of the failure before.
TEST(FailureClass, FollowsTheRecordedCode) {
  // This test has no fixture, so it resets the shared state itself, here and again at its end, to
  // keep its errors from reaching other tests.
  kvdbx_test::reset_library_state();
  EXPECT_EQ(KVDBX_FAILURE_NONE, kvdbx_failure_class());
  // Server errors and 429 may pass if the request is tried again, so they are transient. The other
  // failures, an unfollowed redirect (302) included, would come back the same and are permanent.
  const struct {
    int64_t status;
    int failure_class;
  } statuses[] = {{500, KVDBX_FAILURE_TRANSIENT}, {503, KVDBX_FAILURE_TRANSIENT},
                  {429, KVDBX_FAILURE_TRANSIENT}, {409, KVDBX_FAILURE_PERMANENT},
                  {401, KVDBX_FAILURE_PERMANENT}, {400, KVDBX_FAILURE_PERMANENT},
                  {404, KVDBX_FAILURE_PERMANENT}, {302, KVDBX_FAILURE_PERMANENT}};
  for (const auto &c : statuses) {
    SCOPED_TRACE(c.status);
    kvdbx_map_http(&g_state, c.status, "{}");
    EXPECT_EQ(c.failure_class, kvdbx_failure_class());
    // Both accessors read the same record because g_state is the default client's state.
    EXPECT_EQ(c.failure_class, kvdbx_client_failure_class(&g_state));
    EXPECT_EQ(KVDBX_OK, kvdbx_map_http(&g_state, 200, "{}"));
    EXPECT_EQ(c.failure_class, kvdbx_failure_class());
  }
  // Recording KVDBX_OK explicitly does clear the class, unlike the successful request in the loop
  // above, which leaves the earlier class in place.
  kvdbx_set_err(&g_state, KVDBX_OK, "ok");
  EXPECT_EQ(KVDBX_FAILURE_NONE, kvdbx_failure_class());
  // The loop relies on the error codes being consecutive from KVDBX_AUTH (1) to KVDBX_CONFLICT
  // (13). A code added after KVDBX_CONFLICT is not covered until the upper bound moves.
  for (int code = KVDBX_AUTH; code <= KVDBX_CONFLICT; code++) {
    kvdbx_set_err(&g_state, code, "x");
    // A transport error recorded by its code alone is transient. A failed POST without a tag
    // records the same code but ends up unclassified, so the class cannot always be worked out
    // from the code.
    const bool transient = code == KVDBX_RATE_LIMITED || code == KVDBX_TRANSPORT;
    EXPECT_EQ(transient ? KVDBX_FAILURE_TRANSIENT : KVDBX_FAILURE_PERMANENT,
              kvdbx_failure_class())
        << code;
  }
  // No transport is a bad configuration, which no retry mends.
  EXPECT_EQ(-KVDBX_BAD_CONFIG, kvdbx_client_check(&g_state));
  EXPECT_EQ(KVDBX_FAILURE_PERMANENT, kvdbx_failure_class());
  // A null client does not stand for the default one, whose class is permanent at this point. It
  // gives the neutral answers instead: no failure and no retry time.
  EXPECT_EQ(KVDBX_FAILURE_NONE, kvdbx_client_failure_class(nullptr));
  EXPECT_EQ(0, kvdbx_client_retry_after_given(nullptr));
  kvdbx_test::reset_library_state();
}

}  // namespace
