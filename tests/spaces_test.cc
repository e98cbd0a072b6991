// The spaces besides the home folder: the path root and the header that carries it, the team's
// space from the account's root_info, and the service's refusals of a path root (422).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using kvdbx_test::http;
using kvdbx_test::RecordingTransport;

constexpr char kTeamRoot[] = R"({".tag":"root","root":"3235641"})";

class Spaces : public kvdbx_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    kvdbx_set_token("tok");
    c = kvdbx_default_client();
  }
  kvdbx_client *c = nullptr;
  RecordingTransport rec;
};

int ignore_bytes(void *, const void *, size_t) { return 0; }

// ---- The header -----------------------------------------------------------------------------

struct HeaderCase {
  const char *name;
  void (*run)(kvdbx_client *c);
  bool carries;  // the request goes to the api or content host
};

const HeaderCase kHeaderCases[] = {
    {"list", [](kvdbx_client *c) { kvdbx_client_list(c, "/a"); }, true},
    {"stat", [](kvdbx_client *c) { kvdbx_client_stat(c, "/a", nullptr, nullptr, nullptr, 0,
                                                     nullptr, 0); }, true},
    {"link", [](kvdbx_client *c) {
       char buf[64];
       kvdbx_client_locator(c, "/a", buf, sizeof buf);
     }, true},
    {"account", [](kvdbx_client *c) { kvdbx_client_check(c); }, true},
    {"download", [](kvdbx_client *c) { kvdbx_client_download(c, "/a", 0, ignore_bytes, nullptr); },
     true},
    {"revoke", [](kvdbx_client *c) { kvdbx_client_revoke(c); }, true},
    {"longpoll", [](kvdbx_client *c) { kvdbx_client_longpoll(c, "cur", 30, nullptr, nullptr); },
     false},
    {"refresh", [](kvdbx_client *c) {
       kvdbx_client_set_refresh(c, "ref", "key");
       kvdbx_try_refresh(c);
     }, false},
};

TEST_F(Spaces, EveryRequestToTheServiceHostsCarriesExactlyThePathRoot) {
  for (const HeaderCase &k : kHeaderCases) {
    SCOPED_TRACE(k.name);
    RecordingTransport t;
    t.set_fallback(http(200, "{}"));
    t.install_transport();
    ASSERT_EQ(0, kvdbx_client_set_path_root(c, "{ \".tag\" : \"root\", \"root\" : \"3235641\" }"));
    k.run(c);
    ASSERT_EQ(1u, t.count());
    int seen = 0;
    for (const auto &[name, value] : t.last().headers) {
      if (name != "Dropbox-API-Path-Root") continue;
      seen++;
      EXPECT_EQ(kTeamRoot, value);  // written compactly
    }
    EXPECT_EQ(k.carries ? 1 : 0, seen);
  }
}

TEST_F(Spaces, WithoutAPathRootNoHeaderGoes) {
  rec.set_fallback(http(200, "{}"));
  rec.install_transport();
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, ""));
  kvdbx_client_check(c);
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, nullptr));
  kvdbx_client_check(c);
  ASSERT_EQ(2u, rec.count());
  for (const auto &r : rec.requests()) EXPECT_EQ("<none>", r.header("Dropbox-API-Path-Root"));
}

TEST_F(Spaces, ATextRecordWithAPathRootSendsNothing) {
  rec.set_fallback(http(200, "{}"));
  rec.install();
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_client_list(c, "/a"));
  EXPECT_STREQ("a path root needs a kvdbx_transport", kvdbx_last_error());
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_client_check(c));
  EXPECT_EQ(-KVDBX_UNSUPPORTED,
            kvdbx_client_stat(c, "/a", nullptr, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(0u, rec.count());
  // The home space goes through the text record as ever.
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, nullptr));
  EXPECT_EQ(0, kvdbx_client_check(c));
  EXPECT_EQ(1u, rec.count());
}

TEST_F(Spaces, AnythingButAJsonObjectIsRefusedAndChangesNothing) {
  rec.set_fallback(http(200, "{}"));
  rec.install_transport();
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  for (const char *bad : {"[1]", "\"root\"", "{\"a\":", "{} x", "null", "{\"a\":\"\xc3\xa9\"}"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_set_path_root(c, bad));
    EXPECT_EQ(KVDBX_INVALID_ARG, kvdbx_last_code());
  }
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_set_path_root(nullptr, kTeamRoot));
  kvdbx_client_check(c);
  EXPECT_EQ(kTeamRoot, rec.last().header("Dropbox-API-Path-Root"));
}

// ---- The team's space -----------------------------------------------------------------------

std::string account(const char *root_info) {
  return std::string(R"({"account_id":"dbid:x","name":{"display_name":"A"},"root_info":)") +
         root_info + "}";
}

TEST_F(Spaces, ATeamAccountGetsItsRootAsPathRoot) {
  rec.push(http(200, account(R"({".tag":"team","root_namespace_id":"3235641",)"
                             R"("home_namespace_id":"3235642","home_path":"/A"})")));
  rec.set_fallback(http(200, "{}"));
  rec.install_transport();
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, R"({".tag":"namespace_id","namespace_id":"9"})"));
  EXPECT_EQ(1, kvdbx_client_use_team_space(c));
  // The account is asked in no space.
  EXPECT_EQ("/2/users/get_current_account", rec.last().url.substr(26));
  EXPECT_EQ("<none>", rec.last().header("Dropbox-API-Path-Root"));
  EXPECT_STREQ("3235641", kvdbx_client_root_namespace_id(c));
  EXPECT_STREQ("3235642", kvdbx_client_home_namespace_id(c));
  kvdbx_client_list(c, "");
  EXPECT_EQ(kTeamRoot, rec.last().header("Dropbox-API-Path-Root"));
}

TEST_F(Spaces, AnAccountWithoutATeamSpaceClearsThePathRoot) {
  rec.push(http(200, account(R"({".tag":"user","root_namespace_id":"77",)"
                             R"("home_namespace_id":"77"})")));
  rec.set_fallback(http(200, "{}"));
  rec.install_transport();
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  EXPECT_EQ(0, kvdbx_client_use_team_space(c));
  EXPECT_STREQ("77", kvdbx_client_root_namespace_id(c));
  kvdbx_client_list(c, "");
  EXPECT_EQ("<none>", rec.last().header("Dropbox-API-Path-Root"));
}

struct BadAccountCase {
  const char *name;
  kvdbx_test::Reply reply;
  int want;
};

TEST_F(Spaces, AFailedAccountRequestKeepsThePathRootAndIds) {
  const BadAccountCase cases[] = {
      {"no root_info", http(200, R"({"account_id":"x"})"), -KVDBX_PROTOCOL},
      {"root_info not an object", http(200, account("7")), -KVDBX_PROTOCOL},
      {"id of another form",
       http(200, account(R"({"root_namespace_id":"1\"2","home_namespace_id":"3"})")),
       -KVDBX_PROTOCOL},
      {"refused", http(401, R"({"error_summary":"invalid_access_token/"})"), -KVDBX_AUTH},
  };
  for (const BadAccountCase &k : cases) {
    SCOPED_TRACE(k.name);
    RecordingTransport t;
    t.push(k.reply);
    t.set_fallback(http(200, "{}"));
    t.install_transport();
    ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
    EXPECT_EQ(k.want, kvdbx_client_use_team_space(c));
    EXPECT_STREQ("", kvdbx_client_root_namespace_id(c));
    kvdbx_client_check(c);
    EXPECT_EQ(kTeamRoot, t.last().header("Dropbox-API-Path-Root"));
  }
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_use_team_space(nullptr));
  EXPECT_STREQ("", kvdbx_client_home_namespace_id(nullptr));
}

// ---- The service's refusals of a path root --------------------------------------------------

struct RefusalCase {
  const char *name;
  const char *body;
  const char *message;
};

TEST_F(Spaces, A422SaysWhatHappenedAndTheNewRoot) {
  const RefusalCase cases[] = {
      {"invalid root",
       R"({"error_summary":"invalid_root/..","error":{".tag":"invalid_root","invalid_root":)"
       R"({".tag":"team","root_namespace_id":"4000","home_namespace_id":"4001",)"
       R"("home_path":"/A"}}})",
       "path root invalid: the account's root namespace is now 4000"},
      {"invalid root without an id", R"({"error":{".tag":"invalid_root"}})",
       "path root invalid"},
      {"no permission", R"({"error_summary":"no_permission/","error":{".tag":"no_permission"}})",
       "path root refused: no permission for that namespace"},
      {"other", R"({"error":{".tag":"other"}})", "path root refused"},
      {"not JSON", "Unprocessable", "path root refused"},
  };
  for (const RefusalCase &k : cases) {
    SCOPED_TRACE(k.name);
    RecordingTransport t;
    t.push(http(422, k.body));
    t.install_transport();
    ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
    EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_list(c, ""));
    EXPECT_STREQ(k.message, kvdbx_last_error());
    EXPECT_EQ(1u, t.count());  // no renewal of the token
  }
}

// ---- Through the fixture transport ------------------------------------------------------------

TEST_F(Spaces, AFixtureThatRequiresThePathRootAnswersOnlyTheTeamsRequests) {
  ASSERT_EQ(0, kvdbx_fake_load(
                   R"([{"match":"/2/files/list_folder","status":200,)"
                   R"("match_headers":{"dropbox-api-path-root":"{\".tag\":\"root\",)"
                   R"(\"root\":\"3235641\"}"},)"
                   R"("body":"{\"entries\":[{\".tag\":\"folder\",\"name\":\"Team\"}],)"
                   R"(\"has_more\":false}"}])"));
  kvdbx_transport t;
  kvdbx_set_transport(kvdbx_fake_http_transport(nullptr, &t));
  EXPECT_NE(0, kvdbx_client_list(c, ""));  // the home space: no fixture answers
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  ASSERT_EQ(0, kvdbx_client_list(c, "")) << kvdbx_last_error();
  ASSERT_EQ(1, kvdbx_client_count(c));
  EXPECT_STREQ("Team", kvdbx_client_name(c, 0));
}

}  // namespace
