// KVDBX_API_ORIGIN: only an HTTPS origin on the loopback interface is taken, and only the
// service's origin is rewritten.
#include <gtest/gtest.h>

#include <string>

#include "tool_report.h"
#include "tool_reroute.h"

namespace {

TEST(LoopbackOrigin, AcceptsOnlyAnHttpsLoopbackOriginWithAnOptionalPort) {
  const struct {
    const char *origin;
    bool accepted;
  } cases[] = {
      {"https://127.0.0.1", true},
      {"https://localhost", true},
      {"https://[::1]", true},
      {"https://127.0.0.1:8443", true},
      {"https://localhost:1", true},
      {"https://[::1]:65535", true},
      // Other hosts that begin the same way.
      {"https://localhost.evil.example", false},
      {"https://127.0.0.1.evil.example", false},
      {"https://127.0.0.10", false},
      {"https://[::1].evil.example", false},
      {"https://localhostevil.example", false},
      // User information: the host is what follows the '@'.
      {"https://localhost@evil.example", false},
      {"https://127.0.0.1:443@evil.example", false},
      {"https://localhost:1@e", false},
      {"https://user:pass@localhost", false},
      // IPv6 forms other than [::1], and broken ones.
      {"https://[::ffff:127.0.0.1]", false},
      {"https://[0:0:0:0:0:0:0:1]", false},
      {"https://[::1", false},
      {"https://::1", false},
      {"https://[::2]", false},
      // Ports: a number of 1 to 65535, and nothing after it.
      {"https://127.0.0.1:", false},
      {"https://127.0.0.1:0", false},
      {"https://127.0.0.1:65536", false},
      {"https://127.0.0.1:99999", false},
      {"https://127.0.0.1:123456", false},
      {"https://127.0.0.1:+80", false},
      {"https://127.0.0.1:80a", false},
      {"https://127.0.0.1:8443/", false},
      {"https://127.0.0.1/", false},
      {"https://127.0.0.1:8443/path", false},
      {"https://127.0.0.1:8443?x", false},
      {"https://127.0.0.1:8443#x", false},
      {"https://localhost ", false},
      {"https://localhost\n", false},
      // Case: only the lower-case forms are taken.
      {"HTTPS://127.0.0.1", false},
      {"https://LOCALHOST", false},
      {"https://LocalHost:8443", false},
      {"https://LOCALHOST.evil.example", false},
      // Other schemes and hosts.
      {"http://127.0.0.1", false},
      {"http://localhost:8443", false},
      {"127.0.0.1:8443", false},
      {"https://127.1", false},
      {"https://0.0.0.0", false},
      {"https://example.com", false},
      {"https://api.dropboxapi.com", false},
      {"", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kvdbx_cli::loopback_origin(c.origin), c.accepted) << "[" << c.origin << "]";
  }
}

TEST(OriginRoute, RewritesTheServicesOriginOnly) {
  kvdbx_cli::relay route(kelvaron_io{}, "https://127.0.0.1:8443");
  EXPECT_EQ(route.reroute("https://api.dropboxapi.com/2/files/list_folder?authorization=x"),
            "https://127.0.0.1:8443/2/files/list_folder?authorization=x");
  // Downloads go to the content host, which the same stand-in serves.
  EXPECT_EQ(route.reroute("https://content.dropboxapi.com/2/files/download"),
            "https://127.0.0.1:8443/2/files/download");
  EXPECT_EQ(route.reroute("https://content.dropboxapi.com.example/2/files/download"),
            "https://content.dropboxapi.com.example/2/files/download");
  EXPECT_EQ(route.reroute("https://x.example/https://api.dropboxapi.com/"),
            "https://x.example/https://api.dropboxapi.com/");
  // The token endpoint and revocation lie on the same origin: logins reach the stand-in too.
  EXPECT_EQ(route.reroute("https://api.dropboxapi.com/oauth2/token"),
            "https://127.0.0.1:8443/oauth2/token");
  EXPECT_EQ(route.reroute("https://api.dropboxapi.com/2/auth/token/revoke?authorization=x"),
            "https://127.0.0.1:8443/2/auth/token/revoke?authorization=x");
  kvdbx_cli::relay plain(kelvaron_io{}, "");
  EXPECT_EQ(plain.reroute("https://api.dropboxapi.com/2/x"), "https://api.dropboxapi.com/2/x");
  EXPECT_EQ(plain.reroute("https://notify.dropboxapi.com/2/files/list_folder/longpoll"),
            "https://notify.dropboxapi.com/2/files/list_folder/longpoll");
  // Each host has its own origin; a longer host name that begins the same is neither.
  kvdbx_cli::relay both(kelvaron_io{}, "https://127.0.0.1:8443", "https://localhost:9443");
  EXPECT_EQ(both.reroute("https://notify.dropboxapi.com/2/files/list_folder/longpoll"),
            "https://localhost:9443/2/files/list_folder/longpoll");
  EXPECT_EQ(both.reroute("https://api.dropboxapi.com/2/x"), "https://127.0.0.1:8443/2/x");
  EXPECT_EQ(both.reroute("https://api.dropboxapi.com.example/2/x"),
            "https://api.dropboxapi.com.example/2/x");
  EXPECT_EQ(both.reroute("https://notify.dropboxapi.comx/2/x"), "https://notify.dropboxapi.comx/2/x");
  // Without an origin of its own, the content host goes to the API's stand-in.
  EXPECT_EQ(both.reroute("https://content.dropboxapi.com/2/files/get_thumbnail_batch"),
            "https://127.0.0.1:8443/2/files/get_thumbnail_batch");
  kvdbx_cli::relay all(kelvaron_io{}, "https://127.0.0.1:8443", "", "https://[::1]:7443");
  EXPECT_EQ(all.reroute("https://content.dropboxapi.com/2/files/get_thumbnail_batch?a=1"),
            "https://[::1]:7443/2/files/get_thumbnail_batch?a=1");
  EXPECT_EQ(all.reroute("https://content.dropboxapi.community/2/x"),
            "https://content.dropboxapi.community/2/x");
}

// The relay learns the credentials of every exchange, so that the output filter knows a token
// that a refresh or a login's exchange brought.
TEST(Relay, LearnsTheCredentialsItCarries) {
  kvdbx_cli::learn_credentials(
      "https://api.dropboxapi.com/2/files/list_folder?authorization=Bearer%20sl.Learnt%2FFrom"
      "TheUrl-0123456789",
      "{}", nullptr);
  kvdbx_cli::learn_credentials("https://api.dropboxapi.com/oauth2/token",
                               "grant_type=refresh_token&refresh_token=rt.Learnt%2BFromTheForm-"
                               "987654&client_id=app",
                               R"({"access_token":"sl.Renewed-ByTheRefresh-55555","token_type":"bearer"})");
  EXPECT_EQ(kvdbx_cli::redact("a sl.Learnt/FromTheUrl-0123456789 b"), "a [redacted] b");
  EXPECT_EQ(kvdbx_cli::redact("rt.Learnt+FromTheForm-987654"), "[redacted]");
  EXPECT_EQ(kvdbx_cli::redact("sl.renewed-bytherefresh-55555"), "[redacted]");
  // A login's exchange: both tokens of the answer.
  kvdbx_cli::learn_credentials(
      "https://api.dropboxapi.com/oauth2/token",
      "grant_type=authorization_code&code=the-code&client_id=app&code_verifier=v",
      R"({"access_token":"sl.Given-ByTheExchange-4242","token_type":"bearer",)"
      R"("expires_in":14400,"refresh_token":"rt.Given-ByTheExchange-2424"})");
  EXPECT_EQ(kvdbx_cli::redact("sl.Given-ByTheExchange-4242 rt.Given-ByTheExchange-2424"),
            "[redacted] [redacted]");
  // The app key is no credential; a reply of another endpoint teaches nothing.
  kvdbx_cli::learn_credentials("https://api.dropboxapi.com/2/users/get_current_account", "null",
                               R"({"access_token":"sl.NotAToken-FromAnotherEndpoint"})");
  EXPECT_EQ(kvdbx_cli::redact("client_id=app sl.NotAToken-FromAnotherEndpoint"),
            "client_id=app sl.NotAToken-FromAnotherEndpoint");
}

}  // namespace
