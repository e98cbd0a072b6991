// Credentials: the two setters and the settings loader.
#include <gtest/gtest.h>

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

using Text = std::optional<std::string>;

// The five stored values, for comparison in one go.
struct Stored {
  // Expected values are written as positional braces, so this order is part of every case: {"t",
  // "r", "k", "/Music", "dbid:AAB"} puts the path fourth and the account ID last. Since each type
  // here is the same, swapping two members would still compile and compare the wrong texts.
  Text access_token, refresh_token, app_key, start_path, account_id;
  // Each member compares as an optional, so an absent value and an empty one are unequal; the
  // loader cases depend on that difference.
  bool operator==(const Stored &) const = default;
};

// Null becomes an empty optional while "" becomes a present, empty text, so a cleared value can be
// told from one stored as empty.
Text text_of(const char *p) { return p ? Text(p) : std::nullopt; }

// Takes copies of the texts, so the snapshot stays valid when a later setter or load replaces the
// pointers in g_state.
Stored stored() {
  return {text_of(g_state.access_token), text_of(g_state.refresh_token),
          text_of(g_state.app_key), text_of(g_state.start_path), text_of(g_state.account_id)};
}

// Has to stand before the printer for Stored: Text is an alias of a std type, so
// argument-dependent lookup would search std and not this namespace. Present texts are quoted,
// which keeps the text "<null>" apart from an absent value.
std::ostream &operator<<(std::ostream &os, const Text &t) {
  return os << (t ? "\"" + *t + "\"" : std::string("<null>"));
}
// GoogleTest finds this through the type's own namespace and uses it when a comparison fails. The
// last two labels are the document's member names, Path and ID, rather than the field names.
std::ostream &operator<<(std::ostream &os, const Stored &s) {
  return os << "{access_token " << s.access_token << ", refresh_token " << s.refresh_token
            << ", app_key " << s.app_key << ", Path " << s.start_path << ", ID " << s.account_id
            << "}";
}

// Must hold the same five texts that store_previous() writes, since the rejection test compares
// the two directly.
const Stored kPrevious{"prev-tok", "prev-ref", "prev-key", "/prev", "dbid:prev"};

// Fills all five values, so that a load which forgets to clear or to keep one of them shows up in
// the comparison. The path and the account ID are written straight into g_state.
void store_previous() {
  kvdbx_set_token("prev-tok");
  kvdbx_set_refresh("prev-ref", "prev-key");
  // The tests call this once per case, so the texts left by the previous case are released before
  // the pointers are overwritten; free() accepts null on the first round.
  std::free(g_state.start_path);
  std::free(g_state.account_id);
  g_state.start_path = kvdbx_strdup("/prev");
  g_state.account_id = kvdbx_strdup("dbid:prev");
}

// Steps that must leave an earlier error alone are checked with kvdbx_test::record_marker and
// expect_marker on the default client.
using SettingsBase = kvdbx_test::LibraryTest;

// ---- Setters -------------------------------------------------------------------------------

class SettingsSetters : public SettingsBase {};

TEST_F(SettingsSetters, SetTokenStoresACopyAndNullClears) {
  kvdbx_test::record_marker(kvdbx_default_client());
  char source[] = "sl.ABC";
  kvdbx_set_token(source);
  ASSERT_NE(nullptr, g_state.access_token);
  // Compares addresses, not contents. The write to source[0] below then confirms it: a shared
  // buffer would read "Xl.ABC".
  EXPECT_NE(source, g_state.access_token);
  source[0] = 'X';
  EXPECT_STREQ("sl.ABC", g_state.access_token);

  kvdbx_set_token("second");
  EXPECT_STREQ("second", g_state.access_token);

  // An empty token is kept as an empty text by the setter; the loader differs and treats an empty
  // access_token as absent.
  kvdbx_set_token("");
  ASSERT_NE(nullptr, g_state.access_token);
  EXPECT_STREQ("", g_state.access_token);

  kvdbx_set_token(nullptr);
  EXPECT_EQ(nullptr, g_state.access_token);
  kvdbx_test::expect_marker(kvdbx_default_client());
  // Setting and clearing the token must not touch the refresh pair, which this test never sets.
  EXPECT_EQ(nullptr, g_state.refresh_token);
  EXPECT_EQ(nullptr, g_state.app_key);
}

TEST_F(SettingsSetters, SetRefreshReplacesBothValues) {
  struct Case {
    const char *refresh;
    const char *key;
  };
  // The order matters, because nothing is reset between cases: {"r2", null} must remove the "k1"
  // left by the first case, and {null, "k3"} must then remove "r2". The last case checks that
  // non-ASCII bytes and characters such as "/+=" are stored unchanged.
  const Case cases[] = {{"r1", "k1"}, {"r2", nullptr}, {nullptr, "k3"}, {"", ""},
                        {nullptr, nullptr}, {"r\xc3\xa9", "k/+="}};
  kvdbx_test::record_marker(kvdbx_default_client());
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.refresh ? c.refresh : "<null>") << " / "
                                    << (c.key ? c.key : "<null>"));
    kvdbx_set_refresh(c.refresh, c.key);
    EXPECT_EQ(text_of(c.refresh), text_of(g_state.refresh_token));
    EXPECT_EQ(text_of(c.key), text_of(g_state.app_key));
    // With a null argument both pointers are null and the inequality would fail, so the check for
    // a separate copy applies to real texts.
    if (c.refresh) {
      EXPECT_NE(c.refresh, g_state.refresh_token);
    }
    if (c.key) {
      EXPECT_NE(c.key, g_state.app_key);
    }
  }
  kvdbx_test::expect_marker(kvdbx_default_client());
  EXPECT_EQ(nullptr, g_state.access_token);
}

TEST_F(SettingsSetters, SettersLeaveTransportAndListingAlone) {
  RecordingTransport transport;
  transport.install();
  kvdbx_set_token("t0");
  transport.push(ok(page(file_meta("a", 1), "cur", true)));
  ASSERT_EQ(0, kvdbx_list("/f"));
  // The credentials change between two pages of one listing; cursor, entry count and has_more must
  // still describe the first page, and no request may be sent by the setters themselves.
  kvdbx_set_token("t");
  kvdbx_set_refresh("r", "k");
  EXPECT_STREQ("cur", kvdbx_client_cursor(kvdbx_default_client()));
  EXPECT_EQ(1, kvdbx_has_more());
  EXPECT_EQ(1, kvdbx_count());
  EXPECT_EQ(1u, transport.count());
  // The same transport carries the listing on.
  transport.push(ok(page("", nullptr, false)));
  EXPECT_EQ(0, kvdbx_list_next());
  EXPECT_EQ(2u, transport.count());
}

// A cleared application key means no refresh: the rejection goes back to the caller.
TEST_F(SettingsSetters, ClearedAppKeyStopsTheRefresh) {
  RecordingTransport transport;
  transport.install();
  kvdbx_set_token("t");
  kvdbx_set_refresh("r", "k");
  // The second call replaces the pair as a whole: the refresh token is still "r", but the key "k"
  // from the call before is gone.
  kvdbx_set_refresh("r", nullptr);
  transport.push(http(401, "{\"error_summary\":\"expired_access_token/\"}"));
  EXPECT_EQ(-KVDBX_AUTH_EXPIRED, kvdbx_client_check(kvdbx_default_client()));
  // One request means that neither a token request nor a retry followed the 401.
  EXPECT_EQ(1u, transport.count());
  EXPECT_EQ(KVDBX_AUTH_EXPIRED, kvdbx_last_code());
  // The reply's summary is "expired_access_token/"; the message leaves out the trailing slash.
  EXPECT_STREQ("expired_access_token", kvdbx_last_error());
}

// ---- Settings loader -----------------------------------------------------------------------

class SettingsLoader : public SettingsBase {};

// Rejected documents leave every stored value as it was.
TEST_F(SettingsLoader, RejectedDocumentsKeepTheStoredValues) {
  struct Case {
    const char *text;
    const char *message;
  };
  // Null and "" have a message of their own, while a single blank already counts as a failed
  // parse. Parsing is strict: comments, trailing commas, NaN, raw control characters and invalid
  // UTF-8 are refused. Several texts carry a good access_token before the fault, as in
  // {"access_token":"t"} {}, which shows that nothing is stored until the whole document has been
  // accepted.
  const Case cases[] = {
      {nullptr, "empty settings"},
      {"", "empty settings"},
      {" ", "settings not a JSON object"},
      {"[1,2]", "settings not a JSON object"},
      {"[]", "settings not a JSON object"},
      {"null", "settings not a JSON object"},
      {"1", "settings not a JSON object"},
      {"\"access_token\"", "settings not a JSON object"},
      {"true", "settings not a JSON object"},
      {"not json", "settings not a JSON object"},
      {"{", "settings not a JSON object"},
      {"{}}", "settings not a JSON object"},
      {"{} x", "settings not a JSON object"},
      {"{\"access_token\":\"t\"} {}", "settings not a JSON object"},
      {"{\"access_token\":\"t\",}", "settings not a JSON object"},
      {"{\"access_token\":'t'}", "settings not a JSON object"},
      {"{access_token:\"t\"}", "settings not a JSON object"},
      {"/*c*/{\"access_token\":\"t\"}", "settings not a JSON object"},
      {"{\"access_token\":\"t\"} // c", "settings not a JSON object"},
      {"{\"n\":NaN}", "settings not a JSON object"},
      {"{\"n\":Infinity}", "settings not a JSON object"},
      {"{\"access_token\":\"t\xff\"}", "settings not a JSON object"},
      {"{\"access_token\":\"a\tb\"}", "settings not a JSON object"},
  };
  // The flag makes no difference here, because the document is judged before the token is looked
  // for: "[]" reports the same message with either value, not "access_token required".
  for (int require : {1, 0}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "require " << require << " text "
                                      << (c.text ? c.text : "<null>"));
      store_previous();
      EXPECT_EQ(-1, kvdbx_load_settings(&g_state, c.text, require));
      EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
      EXPECT_STREQ(c.message, kvdbx_last_error());
      EXPECT_EQ(kPrevious, stored());
    }
  }
}

// Accepted documents replace all five values; what a document does not supply is absent.
TEST_F(SettingsLoader, AcceptedDocumentsReplaceAllFiveValues) {
  struct Case {
    const char *text;
    Stored expected;
  };
  const Text none = std::nullopt;
  const Case cases[] = {
      {"{}", {none, none, none, none, none}},
      {"{\"access_token\":\"t\",\"refresh_token\":\"r\",\"app_key\":\"k\",\"Path\":\"/Music\","
       "\"ID\":\"dbid:AAB\"}",
       {"t", "r", "k", "/Music", "dbid:AAB"}},
      {"{\"ID\":\"i\",\"Path\":\"p\",\"app_key\":\"k\",\"refresh_token\":\"r\","
       "\"access_token\":\"t\"}",
       {"t", "r", "k", "p", "i"}},
      {"{\"access_token\":\"t\"}", {"t", none, none, none, none}},
      {"{\"access_token\":\"\",\"refresh_token\":\"\",\"app_key\":\"\",\"Path\":\"\",\"ID\":\"\"}",
       {none, "", "", "", ""}},
      {"{\"access_token\":5,\"access_token\":\"t\"}", {none, none, none, none, none}},
      {"{\"access_token\":\"\",\"access_token\":\"t\"}", {none, none, none, none, none}},
      {"{\"access_token\":\"a\",\"access_token\":\"b\"}", {"a", none, none, none, none}},
      {"{\"refresh_token\":null,\"refresh_token\":\"r\",\"app_key\":[\"k\"],\"app_key\":\"k\"}",
       {none, none, none, none, none}},
      {"{\"Path\":7,\"ID\":true,\"access_token\":{\"v\":\"t\"}}", {none, none, none, none, none}},
      {"{\"path\":\"/low\",\"id\":\"low\",\"PATH\":\"/up\",\"Id\":\"mixed\"}",
       {none, none, none, none, none}},
      {"{\"path\":\"/low\",\"Path\":\"/P\",\"id\":\"x\",\"ID\":\"I\"}",
       {none, none, none, "/P", "I"}},
      {"{\"Access_Token\":\"t\",\"access_token \":\"t\",\"appkey\":\"k\"}",
       {none, none, none, none, none}},
      {"{\"nested\":{\"access_token\":\"n\"},\"list\":[{\"app_key\":\"k\"}],\"x\":1,"
       "\"access_token\":\"t\"}",
       {"t", none, none, none, none}},
      {" \n\t{ \"access_token\" : \"t\" } \r\n", {"t", none, none, none, none}},
      {"{\"acc\\u0065ss_token\":\"t\\u00e9\\/x\",\"Path\":\"/a\\\\b\\\"c\"}",
       {"t\xc3\xa9/x", none, none, "/a\\b\"c", none}},
      {"{\"Path\":\"/M\xc3\xbcsik\"}", {none, none, none, "/M\xc3\xbcsik", none}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from five stored values makes each expected none meaningful: it shows that the old
    // text was removed, not that it was never there.
    store_previous();
    kvdbx_test::record_marker(kvdbx_default_client());
    EXPECT_EQ(0, kvdbx_load_settings(&g_state, c.text, 0));
    EXPECT_EQ(c.expected, stored());
    kvdbx_test::expect_marker(kvdbx_default_client());
  }
}

// A required token that the document does not supply fails, with the other values stored.
TEST_F(SettingsLoader, RequiredTokenMustBeANonEmptyString) {
  struct Case {
    const char *text;
    int rc;
    Stored expected;
  };
  const Text none = std::nullopt;
  // Unlike a rejected document, a missing token fails after the values are replaced: the second
  // case returns -1 and still stores "r", "k", "/p" and "i", with "prev-tok" gone rather than
  // kept. The token is not trimmed, so a single blank satisfies the requirement.
  const Case cases[] = {
      {"{}", -1, {none, none, none, none, none}},
      {"{\"access_token\":\"\",\"refresh_token\":\"r\",\"app_key\":\"k\",\"Path\":\"/p\","
       "\"ID\":\"i\"}",
       -1, {none, "r", "k", "/p", "i"}},
      {"{\"access_token\":null,\"Path\":\"/p\"}", -1, {none, none, none, "/p", none}},
      {"{\"access_token\":5,\"access_token\":\"t\"}", -1, {none, none, none, none, none}},
      {"{\"token\":\"t\",\"app_key\":\"\"}", -1, {none, none, "", none, none}},
      {"{\"access_token\":\" \"}", 0, {" ", none, none, none, none}},
      {"{\"access_token\":\"t\",\"refresh_token\":\"\"}", 0, {"t", "", none, none, none}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    store_previous();
    kvdbx_test::record_marker(kvdbx_default_client());
    EXPECT_EQ(c.rc, kvdbx_load_settings(&g_state, c.text, 1));
    EXPECT_EQ(c.expected, stored());
    // A success must leave the marker in place, whereas a failure must overwrite it with its own
    // code and message.
    if (c.rc == 0) {
      kvdbx_test::expect_marker(kvdbx_default_client());
    } else {
      EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
      EXPECT_STREQ("access_token required", kvdbx_last_error());
    }
  }
}

TEST_F(SettingsLoader, AnyNonZeroFlagRequiresTheToken) {
  // The value -1 separates a test for non-zero from one for a positive flag, and 2 from a
  // comparison with 1.
  for (int flag : {1, 2, -1}) {
    SCOPED_TRACE(flag);
    EXPECT_EQ(-1, kvdbx_load_settings(&g_state, "{}", flag));
    EXPECT_STREQ("access_token required", kvdbx_last_error());
  }
}

TEST_F(SettingsLoader, SuccessAfterFailureKeepsTheEarlierError) {
  EXPECT_EQ(-1, kvdbx_load_settings(&g_state, "[1,2]", 1));
  EXPECT_EQ(0, kvdbx_load_settings(&g_state, "{\"access_token\":\"t\"}", 1));
  // The last error outlives a successful load, so a caller has to judge a load by its return value
  // and not by kvdbx_last_code().
  EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
  EXPECT_STREQ("settings not a JSON object", kvdbx_last_error());
  EXPECT_STREQ("t", g_state.access_token);
}

TEST_F(SettingsLoader, StoredTextsAreCopiesOfTheDocument) {
  std::string doc = "{\"access_token\":\"tok\",\"Path\":\"/p\"}";
  EXPECT_EQ(0, kvdbx_load_settings(&g_state, doc.c_str(), 1));
  // The new content has the same length and fits the existing buffer, so a stored pointer into the
  // document would now read "xxx".
  doc.assign(doc.size(), 'x');
  EXPECT_STREQ("tok", g_state.access_token);
  EXPECT_STREQ("/p", g_state.start_path);
}

TEST_F(SettingsLoader, LeavesTransportAndListingAlone) {
  RecordingTransport transport;
  transport.install();
  kvdbx_set_token("t0");
  transport.push(ok(page(file_meta("a", 1), "cur", true)));
  ASSERT_EQ(0, kvdbx_list("/f"));
  // Raises the cancel flag before the loads, so that the check further down can tell whether any
  // of them cleared it.
  kvdbx_cancel();
  kvdbx_client *d = kvdbx_default_client();
  EXPECT_EQ(0, kvdbx_client_load_settings(d, "{\"access_token\":\"t\"}"));
  // The client's loader insists on a token and returns the negated code, where kvdbx_load_settings
  // returns -1. This call and the next cover both failures: "{}" replaces the values and drops the
  // token, "x" is rejected and changes nothing.
  EXPECT_EQ(-KVDBX_BAD_CONFIG, kvdbx_client_load_settings(d, "{}"));
  EXPECT_EQ(-KVDBX_BAD_CONFIG, kvdbx_client_load_settings(d, "x"));
  EXPECT_STREQ("cur", kvdbx_client_cursor(d));
  EXPECT_EQ(1, kvdbx_has_more());
  EXPECT_EQ(1, kvdbx_count());
  // The cancel flag has no accessor.
  EXPECT_EQ(1, g_state.cancel_requested.load());
  EXPECT_EQ(1u, transport.count());
  // The same transport is still installed (the token is gone with "{}": the request is refused
  // before it is sent, for want of one, not of a transport).
  EXPECT_EQ(0, kvdbx_client_load_settings(d, "{\"access_token\":\"t\"}"));
  transport.push(ok("{}"));
  // The check succeeds although the cancel flag was still set after the loads above.
  EXPECT_EQ(0, kvdbx_client_check(d));
  EXPECT_EQ(2u, transport.count());
}

// The loaded values are what the requests use: the token in the URL, the refresh pair in the
// token request; values from the setters that the document leaves out are gone.
TEST_F(SettingsLoader, LoadedCredentialsDriveTheRequests) {
  RecordingTransport transport;
  transport.install();
  kvdbx_set_token("setter-tok");
  kvdbx_set_refresh("setter-ref", "setter-key");
  ASSERT_EQ(0, kvdbx_client_load_settings(
                   kvdbx_default_client(),
                   R"({"access_token":"a/b","refresh_token":"r+1","app_key":"k 2"})"));
  // The three replies serve one check: the rejection, the token request that yields "n", and the
  // repeated call.
  transport.push(http(401, "expired_access_token"));
  transport.push(ok("{\"access_token\":\"n\"}"));
  transport.push(ok("{}"));
  EXPECT_EQ(0, kvdbx_client_check(kvdbx_default_client()));
  // Stops the test here if a request is missing, since the lines below index into the recorded
  // requests.
  ASSERT_EQ(3u, transport.count());
  EXPECT_EQ(
      "https://api.dropboxapi.com/2/users/get_current_account?authorization=Bearer%20a%2Fb",
      transport.requests()[0].url);
  // Values are percent-encoded in the form body, so "r+1" becomes r%2B1 and the blank in "k 2"
  // becomes %20, not a plus sign.
  EXPECT_EQ("grant_type=refresh_token&refresh_token=r%2B1&client_id=k%202",
            transport.requests()[1].body);

  // A document without refresh values takes them away: no refresh is attempted any more.
  ASSERT_EQ(0, kvdbx_client_load_settings(kvdbx_default_client(), "{\"access_token\":\"t2\"}"));
  transport.push(http(401, "expired_access_token"));
  EXPECT_EQ(-KVDBX_AUTH_EXPIRED, kvdbx_client_check(kvdbx_default_client()));
  EXPECT_EQ(4u, transport.count());
  // The URL carries "t2", so the load also displaced the token "n" that the refresh had obtained.
  EXPECT_EQ(
      "https://api.dropboxapi.com/2/users/get_current_account?authorization=Bearer%20t2",
      transport.last().url);
  EXPECT_EQ(KVDBX_AUTH_EXPIRED, kvdbx_last_code());
  // Every text the transport handed out, including those of the rejected calls, has been given
  // back.
  EXPECT_EQ(0, transport.outstanding());
}

// Empty refresh values are stored, and the refresh then declines without a token request.
TEST_F(SettingsLoader, EmptyRefreshValuesAreStoredButNotUsed) {
  RecordingTransport transport;
  transport.install();
  ASSERT_EQ(0, kvdbx_client_load_settings(
                   kvdbx_default_client(),
                   R"({"access_token":"t","refresh_token":"","app_key":""})"));
  // The empty texts appear as "" here, so the missing token request below comes from their being
  // empty, not from their being dropped on load.
  EXPECT_EQ(R"({"access_token":"t","refresh_token":"","app_key":""})",
            credentials_of(kvdbx_default_client()));
  transport.push(http(401, "invalid_access_token"));
  EXPECT_EQ(-KVDBX_AUTH,
            kvdbx_stat("/a", nullptr, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(1u, transport.count());
  // An invalid token is reported as KVDBX_AUTH, while the expired one in the tests above gives
  // KVDBX_AUTH_EXPIRED.
  EXPECT_EQ(KVDBX_AUTH, kvdbx_last_code());
  EXPECT_STREQ("invalid_access_token / unauthorized", kvdbx_last_error());
}

}  // namespace
