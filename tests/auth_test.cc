// Logins through the client interface: the authorize URL and its refusals, the code's exchange
// and the token endpoint's answers to it, the credentials written as a settings document and
// read back, the serial that tells a host when to store them, revocation, and the account's name
// and e-mail address.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;

constexpr char kTokenUrl[] = "https://api.dropboxapi.com/oauth2/token";
constexpr char kVerifier[] = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";  // RFC 7636 app. B
// The unpadded base64url form of the verifier's SHA-256, as S256 asks. The two constants are a
// pair: changing the verifier without recomputing this breaks the comparison of the authorize URL.
constexpr char kChallenge[] = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// A full login answer. It carries token_type, scope and uid as well, which the credentials
// document leaves out, so the tests can see which fields are kept.
constexpr char kGranted[] =
    R"({"access_token":"sl.granted","token_type":"bearer","expires_in":14400,)"
    R"("refresh_token":"rt.granted","scope":"files.metadata.read","uid":"1"})";

// A client of the test's own that holds no credentials yet.
class Logins : public ClientRequestsTest {
 protected:
  // The base fixture has to run first, since the token is cleared on the client it sets up.
  // Clearing through a setter leaves the credentials serial at 0, the value from which the tests
  // below count.
  void SetUp() override {
    ClientRequestsTest::SetUp();
    kvdbx_client_set_token(client, nullptr);
  }
  std::string credentials() const { return credentials_of(client); }
  std::string held(const std::string &key) const { return credential_of(client, key); }
};

// ---- The authorize URL -------------------------------------------------------------------------

TEST_F(Logins, AuthorizeUrlCarriesTheChallenge) {
  char url[512];
  // The key holds a space to show percent-encoding: it must come out as %20, not as the plus sign
  // of form encoding. The null redirect leaves redirect_uri out of the URL altogether.
  ASSERT_EQ(0, kvdbx_client_auth_url(client, "app key", kVerifier, nullptr, url, sizeof url));
  EXPECT_STREQ(
      (std::string("https://www.dropbox.com/oauth2/authorize?client_id=app%20key"
                   "&response_type=code&code_challenge=") +
       kChallenge + "&code_challenge_method=S256&token_access_type=offline")
          .c_str(),
      url);
  ASSERT_EQ(0, kvdbx_client_auth_url(client, "k", kVerifier, "http://127.0.0.1:53682/", url,
                                     sizeof url));
  EXPECT_NE(nullptr, std::strstr(url, "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2F"));
  // The URL is put together locally. A request recorded here would mean that asking for the URL
  // already contacts the service.
  EXPECT_EQ(0u, rt.count());
  EXPECT_EQ(KVDBX_OK, kvdbx_client_last_code(client));
}

TEST_F(Logins, AuthorizeUrlRefusals) {
  const std::string longest(128, 'v');
  struct Case {
    const char *key;
    std::string verifier;
    const char *redirect;
    uint64_t size;
    const char *message;
  };
  // The verifiers sit just outside the rule: 42 characters, 129 characters, and 43 characters of
  // which the last is not allowed. An empty redirect is refused although a null one is accepted.
  // Sizes 150 and 183 both report the full need of 184 bytes, so a host can allocate from the
  // message.
  const Case cases[] = {
      {nullptr, kVerifier, nullptr, 512, "no app_key"},
      {"", kVerifier, nullptr, 512, "no app_key"},
      {"k", std::string(42, 'v'), nullptr, 512,
       "code_verifier must be 43 to 128 of the characters A-Z a-z 0-9 - . _ ~"},
      {"k", longest + "v", nullptr, 512,
       "code_verifier must be 43 to 128 of the characters A-Z a-z 0-9 - . _ ~"},
      {"k", std::string(42, 'v') + "+", nullptr, 512,
       "code_verifier must be 43 to 128 of the characters A-Z a-z 0-9 - . _ ~"},
      {"k", kVerifier, "", 512, "empty redirect_uri"},
      {"k", kVerifier, nullptr, 150, "buffer too small: the authorize URL needs 184 bytes"},
      {"k", kVerifier, nullptr, 183, "buffer too small: the authorize URL needs 184 bytes"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.message);
    // Filled with a marker so that the check for a terminator in the first byte proves that the
    // refusal wrote an empty string. The buffer is 512 bytes whatever size the case passes in.
    std::vector<char> buf(512, 'x');
    EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_auth_url(client, k.key, k.verifier.c_str(),
                                                        k.redirect, buf.data(), k.size));
    EXPECT_EQ('\0', buf[0]);
    EXPECT_EQ(KVDBX_INVALID_ARG, kvdbx_client_last_code(client));
    EXPECT_STREQ(k.message, kvdbx_client_last_error(client));
  }
  // The edges that fit: the longest verifier, a buffer of exactly the URL's size.
  char url[512];
  // The longest verifier does not lengthen the URL, because the challenge made from it is a
  // SHA-256 digest, which is 43 characters in base64url.
  EXPECT_EQ(0, kvdbx_client_auth_url(client, "k", longest.c_str(), nullptr, url, sizeof url));
  // With the one-letter key the URL is 51 bytes up to client_id=, 1 for the key, 19 for
  // response_type, 16 + 43 for the challenge, 27 for its method and 26 for the access type: 183,
  // and the terminator makes 184.
  EXPECT_EQ(0, kvdbx_client_auth_url(client, "k", kVerifier, nullptr, url, 184));
  EXPECT_EQ(183u, std::strlen(url));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_auth_url(nullptr, "k", kVerifier, nullptr, url, 512));
}

// ---- The exchange ------------------------------------------------------------------------------

TEST_F(Logins, ExchangeStoresTheLoginsCredentials) {
  // An older login under another app key is in place first, so that the document compared below
  // shows every part of it replaced. These setters do not move the serial, which is why the
  // exchange alone brings it to 1.
  kvdbx_client_set_token(client, "an older login");
  kvdbx_client_set_refresh(client, "an older refresh", "other key");
  rt.push(ok(kGranted));
  ASSERT_EQ(0, kvdbx_client_auth_exchange(client, "my key", "the/code+1", kVerifier,
                                          "http://localhost/cb"));
  ASSERT_EQ(1u, rt.count());
  EXPECT_EQ(kTokenUrl, rt.last().url);
  EXPECT_EQ("application/x-www-form-urlencoded", rt.last().content_type);
  // The code's slash and plus are percent-encoded. A plus sent as it stands would be read as a
  // space by a form decoder, and the service would see another code.
  EXPECT_EQ(std::string("grant_type=authorization_code&code=the%2Fcode%2B1&client_id=my%20key"
                        "&code_verifier=") +
                kVerifier + "&redirect_uri=http%3A%2F%2Flocalhost%2Fcb",
            rt.last().body);
  // The app key is the one passed to the exchange, not the "other key" set before. It has to be
  // stored with the refresh token, since a later refresh sends both.
  EXPECT_EQ(R"({"access_token":"sl.granted","refresh_token":"rt.granted","app_key":"my key",)"
            R"("expires_in":14400})",
            credentials());
  EXPECT_EQ(1u, kvdbx_client_credentials_serial(client));

  // A login without a refresh token (an online one) leaves none of the older login's.
  rt.push(ok(R"({"access_token":"sl.online"})"));
  ASSERT_EQ(0, kvdbx_client_auth_exchange(client, "my key", "code2", kVerifier, nullptr));
  EXPECT_EQ(std::string("grant_type=authorization_code&code=code2&client_id=my%20key"
                        "&code_verifier=") +
                kVerifier,
            rt.last().body);
  // The lifetime of 14400 from the first login is gone too: an answer without expires_in must not
  // leave the new token with the old token's lifetime.
  EXPECT_EQ(R"({"access_token":"sl.online","app_key":"my key"})", credentials());
  EXPECT_EQ(2u, kvdbx_client_credentials_serial(client));
}

TEST_F(Logins, ExchangeFailuresKeepTheCredentials) {
  // The code is the positive error code; the call returns its negative, while the client's last
  // code keeps it positive. The summary is the service's own text, empty where there is none to
  // keep, and retry_after is in seconds, 0 when no wait was named.
  struct Case {
    Reply reply;
    int code;
    const char *message;
    const char *summary;
    int retry_after;
  };
  // Only invalid_grant asks for a new login; other refusals by the endpoint are KVDBX_AUTH, and a
  // 503 counts as a transport failure. For the long refresh token, a form of
  // grant_type=refresh_token (24 bytes), the token's field name (15), the token (4045) and
  // &client_id=k (12) comes to 4096 bytes, one over the limit.
  const Case cases[] = {
      {http(400, R"({"error":"invalid_grant","error_description":"code doesn't exist or has )"
                 R"(expired"})"),
       KVDBX_AUTH_EXPIRED, "login invalid_grant: the code was refused, log in again",
       "code doesn't exist or has expired", 0},
      {http(400, R"({"error":"invalid_request","error_description":"code_verifier expected"})"),
       KVDBX_AUTH, "login failed HTTP 400", "code_verifier expected", 0},
      {http(401, "unauthorized"), KVDBX_AUTH, "login failed HTTP 401", "", 0},
      // A description that repeats a credential the client holds is not kept.
      {http(400, R"({"error":"invalid_client","error_description":"kept-secret is unknown"})"),
       KVDBX_AUTH, "login failed HTTP 400", "", 0},
      {http(503, "Service Unavailable"), KVDBX_TRANSPORT, "token endpoint: HTTP 503", "", 0},
      {http(429, R"({"error_summary":"too_many_requests/..","error":{"retry_after":4}})"),
       KVDBX_RATE_LIMITED, "token endpoint: rate limited; retry after 4s",
       "too_many_requests/..", 4},
      {ok(R"({"token_type":"bearer"})"), KVDBX_PROTOCOL, "login response missing access_token",
       "", 0},
      {ok("not json"), KVDBX_PROTOCOL, "login response missing access_token", "", 0},
      // Credentials the client could not send: an empty access token, a refresh token that with
      // the app key "k" fills more than a refresh form's 4095 bytes.
      {ok(R"({"access_token":""})"), KVDBX_PROTOCOL, "login response missing access_token", "",
       0},
      {ok(R"({"access_token":"sl.a","refresh_token":")" + std::string(4045, 'r') + "\"}"),
       KVDBX_PROTOCOL, "login response refresh_token too long for a refresh form of 4095 bytes",
       "", 0},
      {broken("connection refused"), KVDBX_TRANSPORT, "connection refused", "", 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.message);
    // A new client for each case, so that no error text, summary or retry time is left from the
    // case before. The macro ends the test if the helper fails fatally, which would otherwise
    // return from the helper alone.
    ASSERT_NO_FATAL_FAILURE(new_client());
    // These values must outlive the failed exchange. The refresh token is also the text that one
    // of the replies repeats in its description, which is why that case expects an empty summary.
    kvdbx_client_set_token(client, "kept-token");
    kvdbx_client_set_refresh(client, "kept-secret", "kept key");
    rt.push(k.reply);
    EXPECT_EQ(-k.code, kvdbx_client_auth_exchange(client, "k", "code", kVerifier, nullptr));
    EXPECT_EQ(k.code, kvdbx_client_last_code(client));
    EXPECT_STREQ(k.message, kvdbx_client_last_error(client));
    EXPECT_STREQ(k.summary, kvdbx_client_last_error_summary(client));
    EXPECT_EQ(k.retry_after, kvdbx_client_retry_after_s(client));
    EXPECT_EQ(R"({"access_token":"kept-token","refresh_token":"kept-secret","app_key":"kept key"})",
              credentials());
    EXPECT_EQ(0u, kvdbx_client_credentials_serial(client));
  }
  // One request for each case, counted over all the clients: the exchange does not repeat itself,
  // not even after a 429 or a 503.
  EXPECT_EQ(sizeof cases / sizeof cases[0], rt.count());
}

TEST_F(Logins, ExchangeRefusesItsArgumentsBeforeSending) {
  struct Case {
    const char *key;
    const char *code;
    const char *verifier;
    const char *redirect;
    const char *message;
  };
  // A null verifier is reported like a malformed one, and a null code like an empty one. Each case
  // has a single bad argument, so the table says nothing of which message wins when several are
  // bad.
  const Case cases[] = {
      {"", "code", kVerifier, nullptr, "no app_key"},
      {"k", "", kVerifier, nullptr, "no code"},
      {"k", nullptr, kVerifier, nullptr, "no code"},
      {"k", "code", "short", nullptr,
       "code_verifier must be 43 to 128 of the characters A-Z a-z 0-9 - . _ ~"},
      {"k", "code", nullptr, nullptr,
       "code_verifier must be 43 to 128 of the characters A-Z a-z 0-9 - . _ ~"},
      {"k", "code", kVerifier, "", "empty redirect_uri"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.message);
    EXPECT_EQ(-KVDBX_INVALID_ARG,
              kvdbx_client_auth_exchange(client, k.key, k.code, k.verifier, k.redirect));
    EXPECT_STREQ(k.message, kvdbx_client_last_error(client));
  }
  EXPECT_EQ(0u, rt.count());
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_auth_exchange(nullptr, "k", "c", kVerifier, nullptr));
}

// ---- Credentials and their serial --------------------------------------------------------------

TEST_F(Logins, CredentialsAreWrittenAndReadBack) {
  struct Case {
    const char *settings;  // loaded first
    const char *written;   // the document written after loading
  };
  const Case cases[] = {
      {R"({"access_token":"sl.a","refresh_token":"rt.b","app_key":"k","expires_in":14400})",
       R"({"access_token":"sl.a","refresh_token":"rt.b","app_key":"k","expires_in":14400})"},
      {R"({"expires_in":60,"app_key":"k","access_token":"sl.a","Path":"/x","other":1})",
       R"({"access_token":"sl.a","app_key":"k","expires_in":60})"},
      {R"({"access_token":"t\"\\\u00e9\n","refresh_token":"","app_key":""})",
       "{\"access_token\":\"t\\\"\\\\\xc3\xa9\\n\",\"refresh_token\":\"\",\"app_key\":\"\"}"},
      {R"({"access_token":"sl.a","expires_in":-1})", R"({"access_token":"sl.a"})"},
      {R"({"access_token":"sl.a","expires_in":"60"})", R"({"access_token":"sl.a"})"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.settings);
    // The cases share one client, so loading must replace all that was held: the second case
    // expects no refresh_token although the first left "rt.b" behind.
    ASSERT_EQ(0, kvdbx_client_load_settings(client, k.settings));
    char doc[512];
    ASSERT_EQ(0, kvdbx_client_credentials(client, doc, sizeof doc));
    EXPECT_STREQ(k.written, doc);
    // Read back, the document gives itself again.
    ASSERT_EQ(0, kvdbx_client_load_settings(client, doc));
    char again[512];
    ASSERT_EQ(0, kvdbx_client_credentials(client, again, sizeof again));
    EXPECT_STREQ(doc, again);
    EXPECT_EQ(0u, kvdbx_client_credentials_serial(client));
  }
}

TEST_F(Logins, CredentialsRefusals) {
  ASSERT_EQ(0, kvdbx_client_load_settings(client, R"({"access_token":"sl.a","app_key":"k"})"));
  // The document is 37 characters, and the terminator makes the 38 bytes that the message below
  // names.
  const size_t need = std::strlen(R"({"access_token":"sl.a","app_key":"k"})") + 1;
  std::vector<char> buf(need, 'x');
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_credentials(client, buf.data(), need - 1));
  EXPECT_EQ('\0', buf[0]);
  EXPECT_STREQ("buffer too small: the credentials need 38 bytes", kvdbx_client_last_error(client));
  // A null buffer with size 0 is an error too, not a successful way to ask for the size.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_credentials(client, nullptr, 0));
  ASSERT_EQ(0, kvdbx_client_credentials(client, buf.data(), need));
  EXPECT_EQ(need - 1, std::strlen(buf.data()));
  // A text JSON cannot carry, set through a setter.
  kvdbx_client_set_refresh(client, "r\xff", "k");
  char doc[128] = "x";
  EXPECT_EQ(-KVDBX_BAD_CONFIG, kvdbx_client_credentials(client, doc, sizeof doc));
  EXPECT_STREQ("", doc);
  EXPECT_STREQ("refresh_token not valid UTF-8", kvdbx_client_last_error(client));
  // Nothing held: an empty object (which the loader refuses for want of a token).
  kvdbx_client *fresh = kvdbx_client_new();
  ASSERT_NE(nullptr, fresh);
  ASSERT_EQ(0, kvdbx_client_credentials(fresh, doc, sizeof doc));
  EXPECT_STREQ("{}", doc);
  kvdbx_client_free(fresh);
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_credentials(nullptr, doc, sizeof doc));
  EXPECT_EQ(0u, kvdbx_client_credentials_serial(nullptr));
}

// The serial moves exactly when the library replaces a credential: not for the host's own
// setters and settings, not for a failed or declined refresh, not for a refresh that brings
// back what the client holds.
TEST_F(Logins, SerialChangesExactlyWhenACredentialChanges) {
  kvdbx_client_set_token(client, "expired-a");
  kvdbx_client_set_refresh(client, "rt.1", "k");
  // The settings replace the token "expired-a" with "a", which is what the steps start from.
  // Neither the setters nor this load count, so the serial is still 0.
  ASSERT_EQ(0, kvdbx_client_load_settings(client, R"({"access_token":"a","refresh_token":"rt.1",)"
                                             R"("app_key":"k"})"));
  // This answer to a request is what makes the client try a refresh; the next queued reply then
  // goes to the token endpoint.
  const char kExpired[] = R"({"error":{".tag":"expired_access_token"}})";
  struct Step {
    std::vector<Reply> replies;  // the request, then the token endpoint's and the repetition's
    uint32_t serial;
    const char *token;
    const char *refresh;
  };
  // The steps build on each other and cannot be reordered. Bringing "b" again with the same
  // lifetime leaves the serial at 1; "b" with a new refresh token makes it 2, and "c" makes it 3.
  // The last step brings "c" again but without expires_in, and losing the lifetime 10 counts as a
  // change: 4.
  const Step steps[] = {
      {{ok("{}")}, 0, "a", "rt.1"},
      {{http(401, kExpired), http(503, "")}, 0, "a", "rt.1"},
      {{http(401, kExpired), http(400, R"({"error":"invalid_grant"})")}, 0, "a", "rt.1"},
      {{http(401, kExpired), ok(R"({"access_token":"b","expires_in":10})"), ok("{}")}, 1, "b",
       "rt.1"},
      {{http(401, kExpired), ok(R"({"access_token":"b","expires_in":10})"), ok("{}")}, 1, "b",
       "rt.1"},
      {{http(401, kExpired), ok(R"({"access_token":"b","refresh_token":"rt.2",)"
                                R"("expires_in":10})"),
        ok("{}")},
       2, "b", "rt.2"},
      {{http(401, kExpired), ok(R"({"access_token":"c","expires_in":10})"), ok("{}")}, 3, "c",
       "rt.2"},
      {{http(401, kExpired), ok(R"({"access_token":"c"})"), ok("{}")}, 4, "c", "rt.2"},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    SCOPED_TRACE(testing::Message() << "step " << i);
    for (const Reply &r : steps[i].replies) rt.push(r);
    // The result is not checked, because two of the steps fail by design; what matters here is
    // what the client holds afterwards.
    kvdbx_client_check(client);
    EXPECT_EQ(steps[i].serial, kvdbx_client_credentials_serial(client));
    EXPECT_EQ(steps[i].token, held("access_token"));
    EXPECT_EQ(steps[i].refresh, held("refresh_token"));
  }
  kvdbx_client_set_token(client, "set by the host");
  kvdbx_client_set_refresh(client, nullptr, nullptr);
  EXPECT_EQ(4u, kvdbx_client_credentials_serial(client));
}

// ---- Revocation --------------------------------------------------------------------------------

TEST_F(Logins, RevokeForgetsTheTokens) {
  kvdbx_client_set_token(client, "sl.live");
  kvdbx_client_set_refresh(client, "rt.live", "k");
  rt.push(ok("null"));
  ASSERT_EQ(0, kvdbx_client_revoke(client));
  ASSERT_EQ(1u, rt.count());
  EXPECT_EQ(api_url("/2/auth/token/revoke", "sl.live"), rt.last().url);
  EXPECT_EQ("null", rt.last().body);
  EXPECT_EQ("application/json", rt.last().content_type);
  // The app key stays, as it belongs to the app and not to the login. The serial moves to 1, which
  // tells the host to store the document without the tokens.
  EXPECT_EQ(R"({"app_key":"k"})", credentials());
  EXPECT_EQ(1u, kvdbx_client_credentials_serial(client));
  // Nothing left to revoke: nothing sent.
  EXPECT_EQ(-KVDBX_AUTH, kvdbx_client_revoke(client));
  EXPECT_STREQ("no access_token", kvdbx_client_last_error(client));
  EXPECT_EQ(1u, rt.count());
}

TEST_F(Logins, FailedRevocationKeepsTheTokens) {
  struct Case {
    Reply reply;
    int code;
  };
  const Case cases[] = {
      {http(401, R"({"error":{".tag":"invalid_access_token"}})"), KVDBX_AUTH},
      {http(500, ""), KVDBX_TRANSPORT},
      {broken("no route to host"), KVDBX_TRANSPORT},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.code);
    // Set again for each case so that one case losing the token cannot affect the next. The setter
    // leaves the serial alone, so the 0 below speaks for the failed revocations.
    kvdbx_client_set_token(client, "sl.live");
    rt.push(k.reply);
    // The token is kept even when the service calls it invalid: only a revocation that succeeded
    // clears it.
    EXPECT_EQ(-k.code, kvdbx_client_revoke(client));
    EXPECT_EQ("sl.live", held("access_token"));
    EXPECT_EQ(0u, kvdbx_client_credentials_serial(client));
  }
}

// ---- The account -------------------------------------------------------------------------------

TEST_F(Logins, AccountNameAndEmail) {
  kvdbx_client_set_token(client, "sl.live");
  // The second literal has a delimiter of its own because the display name ends in a parenthesis
  // followed by a quote, which would close a plain raw string early.
  rt.push(ok(R"({"account_id":"dbid:1","name":{"given_name":"F","display_name":)"
                    R"j("Franz Ferdinand (Personal)"},"email":"franz@example.com"})j"));
  char name[64] = "x";
  char email[64] = "x";
  ASSERT_EQ(0, kvdbx_client_account(client, name, sizeof name, email, sizeof email));
  EXPECT_EQ(api_url("/2/users/get_current_account", "sl.live"), rt.last().url);
  EXPECT_STREQ("Franz Ferdinand (Personal)", name);
  EXPECT_STREQ("franz@example.com", email);

  struct Case {
    Reply reply;
    uint64_t name_size;
    int rc;
    const char *name;
    const char *email;
  };
  // "Ann" needs 4 bytes with its terminator. With 3 the call fails and empties both texts, though
  // the e-mail address had room. A name that is not an object gives empty texts and still
  // succeeds. A NUL inside the name is refused, since a C string would end at "A". The missing
  // scope must stay the last case, as its summary is read after the loop.
  const Case cases[] = {
      {ok(R"({"name":{"display_name":"Ann"},"email":"a@b"})"), 4, 0, "Ann", "a@b"},
      {ok(R"({"name":{"display_name":"Ann"},"email":"a@b"})"), 3, -KVDBX_INVALID_ARG, "", ""},
      {ok(R"({"name":"Ann"})"), 64, 0, "", ""},
      {ok(R"({"name":{"display_name":"A\u0000nn"},"email":"a@b"})"), 64, -KVDBX_PROTOCOL, "",
       ""},
      {ok("[]"), 64, -KVDBX_PROTOCOL, "", ""},
      {http(401, R"({"error_summary":"missing_scope/..","error":{".tag":"missing_scope",)"
                 R"("required_scope":"account_info.read"}})"),
       64, -KVDBX_AUTH, "", ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.rc);
    // Both buffers are refilled for each case, so an empty text afterwards was written by this
    // call and is not left from an earlier one.
    std::memset(name, 'x', sizeof name);
    std::memset(email, 'x', sizeof email);
    rt.push(k.reply);
    EXPECT_EQ(k.rc, kvdbx_client_account(client, name, k.name_size, email, sizeof email));
    EXPECT_STREQ(k.name, name);
    EXPECT_STREQ(k.email, email);
  }
  // The summary names the scope that the login lacks, put together from the error's tag and
  // required_scope, in place of the service's "missing_scope/..".
  EXPECT_STREQ("missing_scope/account_info.read", kvdbx_client_last_error_summary(client));
  // Neither text asked for: the check alone.
  rt.push(ok("{}"));
  // Null buffers of size 0 are accepted here, unlike in the credentials call, and the reply may
  // lack both texts.
  EXPECT_EQ(0, kvdbx_client_account(client, nullptr, 0, nullptr, 0));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_account(nullptr, name, 1, email, 1));
}

}  // namespace
