// One renewal of the login for several clients: which refreshes reach the service, what the
// others are answered, and what the shared renewal then holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tool_renewal.h"

namespace {

using kvdbx_cli::shared_renewal;

// A refresh by a client whose refused request carried `used`; `service` is what the token
// endpoint answers if the refresh reaches it.
struct outcome {
  bool sent = false;
  bool answered = false;
  int rc = 0;
  int32_t status = 0;
  std::string body;
};

outcome refresh(shared_renewal &r, const std::string &used, int32_t status,
                const std::string &service) {
  outcome o;
  kvdbx_http_response resp{};
  resp.struct_size = sizeof resp;
  std::string reply = service;  // the service's body, which the transport would own
  o.rc = r.refresh(
      used, &resp,
      [&] {
        o.sent = true;
        resp.status = status;
        resp.body = reply.data();
        resp.body_size = reply.size();
        return 0;
      },
      o.answered);
  o.status = resp.status;
  if (resp.body) o.body.assign(static_cast<const char *>(resp.body), resp.body_size);
  if (o.answered) std::free(resp.body);
  return o;
}

TEST(SharedRenewal, OneRefreshReachesTheServiceAndTheOthersGetItsCredentials) {
  shared_renewal r;
  kvdbx_cli::renewal_tokens tokens;
  EXPECT_EQ(r.newest(tokens), 0u);
  const struct {
    const char *used;          // the access token the client's refused request carried
    int32_t status;            // the service's answer, if asked
    const char *service;
    bool sent;                 // whether the refresh reached the service
    const char *body;          // what the client was answered, when not by the service
    uint32_t renewals;         // then the renewals, and the newest tokens
    const char *access, *refresh;
  } steps[] = {
      // A refused refresh (another run rotated the login) renews nothing.
      {"a0", 400, R"({"error":"invalid_grant"})", true, nullptr, 0, "", ""},
      // The first renewal, with a rotated refresh token.
      {"a0", 200, R"({"access_token":"a1","token_type":"bearer","expires_in":14400,)"
                  R"("refresh_token":"r1"})",
       true, nullptr, 1, "a1", "r1"},
      // Another client refused with the login's first token: answered with the renewal.
      {"a0", 200, "unused", false,
       R"({"access_token":"a1","token_type":"bearer","refresh_token":"r1","expires_in":14400})",
       1, "a1", "r1"},
      // The renewed token expired in turn: renewed again, this time without a new refresh
      // token (the service keeps it), and without a lifetime.
      {"a1", 200, R"({"access_token":"a2","token_type":"bearer"})", true, nullptr, 2, "a2", "r1"},
      {"a1", 200, "unused", false,
       R"({"access_token":"a2","token_type":"bearer","refresh_token":"r1"})", 2, "a2", "r1"},
      // A reply that is no renewal (no access token) changes nothing.
      {"a2", 200, R"({"token_type":"bearer"})", true, nullptr, 2, "a2", "r1"},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(std::string(s.used) + " " + s.service);
    const outcome o = refresh(r, s.used, s.status, s.service);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.sent, s.sent);
    EXPECT_EQ(o.answered, !s.sent);
    EXPECT_EQ(o.status, s.sent ? s.status : 200);
    EXPECT_EQ(o.body, s.sent ? std::string(s.service) : std::string(s.body));
    EXPECT_EQ(r.newest(tokens), s.renewals);
    EXPECT_EQ(tokens.access, s.access);
    EXPECT_EQ(tokens.refresh, s.refresh);
  }
}

TEST(SharedRenewal, ClientsRefreshingAtOnceSendOneRefresh) {
  shared_renewal r;
  constexpr int kClients = 8;
  std::vector<outcome> outcomes(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      outcomes[i] = refresh(r, "a0", 200, R"({"access_token":"a1","refresh_token":"r1"})");
    });
  for (std::thread &t : clients) t.join();
  int sent = 0;
  for (const outcome &o : outcomes) {
    sent += o.sent ? 1 : 0;
    EXPECT_EQ(o.status, 200);
    EXPECT_NE(o.body.find(R"("access_token":"a1")"), std::string::npos) << o.body;
  }
  EXPECT_EQ(sent, 1);
  kvdbx_cli::renewal_tokens tokens;
  EXPECT_EQ(r.newest(tokens), 1u);
}

TEST(SharedRenewal, OnlyARefreshGrantToTheTokenEndpointIsOne) {
  const struct {
    const char *url;
    const char *body;
    bool refresh;
  } cases[] = {
      {"https://api.dropboxapi.com/oauth2/token", "grant_type=refresh_token&refresh_token=r",
       true},
      {"https://api.dropboxapi.com/oauth2/token", "refresh_token=r&grant_type=refresh_token",
       true},
      {"https://api.dropboxapi.com/oauth2/token", "grant_type=authorization_code&code=c", false},
      {"https://api.dropboxapi.com/oauth2/token", "grant_type=refresh_tokens", false},
      {"https://api.dropboxapi.com/oauth2/token", nullptr, false},
      {"https://api.dropboxapi.com/2/files/list_folder", "grant_type=refresh_token", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + (c.body ? c.body : "(none)"));
    kvdbx_http_request req{};
    req.struct_size = sizeof req;
    req.url = c.url;
    req.body = c.body;
    req.body_size = c.body ? std::strlen(c.body) : 0;
    EXPECT_EQ(shared_renewal::is_refresh(&req), c.refresh);
  }
}

}  // namespace
